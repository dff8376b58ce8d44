// Every text of kolvatra-tar's own. The texts it shares with kolvatra (open,
// read and truncation errors, a negative size) come from
// common/messages.h, so that the same archive reads the same in both, and
// so do the last lines of the help.
#pragma once

constexpr char tarusage[] = "Usage: kolvatra-tar [OPTION]... ARCHIVE\n";
constexpr char tarhelp[] = "Writes ARCHIVE, a .qvr archive, to the standard output as a POSIX tar stream.\n"
                           "An ARCHIVE of - is the standard input.\n"
                           "  --names=bytes    names stored byte for byte (the default)\n"
                           "  --names=latin1   names taken as Latin-1 and stored as UTF-8\n";
constexpr char tarterminal[] = "Not writing a tar stream to a terminal: redirect or pipe the output\n";
constexpr char tarnoname[] = "Entry without a name, passed over\n";
constexpr char tarnotfile[] = "Not a file name, passed over (%s)\n";
constexpr char tarwriteerror[] = "Tar write error: %s\n";
