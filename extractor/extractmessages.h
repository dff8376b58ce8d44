// The texts of kolvatra's own; those it shares with the companions are in
// common/messages.h.
#pragma once

constexpr char usageerror[] = "Please specify \".qvr\" filename and no more\n";
constexpr char outwriteerror[] = "Out file write error (%s)\n";
