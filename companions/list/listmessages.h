// The texts kolvatra-list writes beyond kolvatra's own: the listing and the
// reports of what extraction would meet are kolvatra's (command/messages.h).
#pragma once

constexpr char listusage[] = "Usage: kolvatra-list ARCHIVE\n";
constexpr char listleaves[] = "Name leaves the directory (%s)\n";
