// The command line of a companion that reads one archive (kolvatra-list,
// kolvatra-tar), as tar's users know it:
//
//   COMMAND [--names=bytes|latin1] [--] ARCHIVE
//   COMMAND -h | --help | --version
//
// Options may come before or after ARCHIVE, and "--" ends them, so that an
// archive whose name starts with '-' is given after it (or as ./-x). -h,
// --help and --version are taken alone. An ARCHIVE of "-" is the standard
// input.
#pragma once

#include <cstdio>

struct companiontexts {
    const char* command; // the command's name, for --version
    const char* usage;
    const char* help;
};

struct commandline {
    const char* archive;
    // --names=latin1: the archive's names are Latin-1, and the command shows
    // and stores them as UTF-8. --names=bytes, the default: byte for byte.
    bool latin1;
};

// Reads the arguments into `line`; false when the run ends here, with
// `status`: help or the version answered on the standard output, or a usage
// error reported (an unknown option named, then the usage line).
bool readcommandline(int argc, char** argv, const companiontexts& texts, commandline& line, int& status);

// Opens ARCHIVE for reading, "-" as the standard input. Null, reported,
// when it cannot be opened, or when "-" is a terminal, on which no archive
// is typed.
std::FILE* openarchivefile(const char* archive);
