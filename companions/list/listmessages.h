// The texts kolvatra-list writes beyond kolvatra's own: the listing and the
// reports of what extraction would meet are kolvatra's (common/messages.h),
// and so are the last lines of the help.
#pragma once

constexpr char listusage[] = "Usage: kolvatra-list [OPTION]... ARCHIVE\n";
constexpr char listhelp[] = "Prints the listing kolvatra prints for ARCHIVE, a .qvr archive, without\n"
                            "extracting it, and reports what extracting it would meet. An ARCHIVE of -\n"
                            "is the standard input.\n"
                            "  --names=bytes    names as stored, byte for byte (the default)\n"
                            "  --names=latin1   names taken as Latin-1 and shown as UTF-8\n"
                            "  --json           the listing as JSON Lines, an object per entry and one at the end\n";
