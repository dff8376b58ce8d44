// The companions' command line, as tar's users know it: -h, --help,
// --version and --names=bytes|latin1 for every companion, and options of a
// companion's own. Options may come before, between and after the
// operands, and "--" ends them, so that an operand whose name starts with
// '-' is given after it (or as ./-x). -h, --help and --version are taken
// alone. A companion that reads one archive (kolvatra-list, kolvatra-tar)
// takes exactly one operand:
//
//   COMMAND [--names=bytes|latin1] [--] ARCHIVE
//   COMMAND -h | --help | --version
//
// An ARCHIVE of "-" is the standard input.
#pragma once

#include <cstdio>
#include <vector>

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

// A word of the command line besides the options every companion has: an
// operand (`option` 0), or one of the command's own options with its value
// (null for an option that takes none).
struct commandword {
    char option;
    const char* value;
};

struct parsedline {
    bool latin1; // as in commandline
    std::vector<commandword> words; // in the order given
};

// Reads the arguments into `parsed`; `own` holds the letters of the
// command's own options in getopt's form, a colon after each that takes a
// value ("w:l:C:", "fo:"). False when
// the run ends here, with `status`: help or the version answered on the
// standard output, or a usage error reported (an unknown option, or one
// without its value, named, then the usage line).
bool parsecommandline(int argc, char** argv, const companiontexts& texts, const char* own, parsedline& parsed,
                      int& status);

// Reads the arguments of a companion that reads one archive into `line`; false when the run ends here, with
// `status`: help or the version answered on the standard output, or a usage
// error reported (an unknown option named, then the usage line).
bool readcommandline(int argc, char** argv, const companiontexts& texts, commandline& line, int& status);

// Opens ARCHIVE for reading, "-" as the standard input. Null, reported,
// when it cannot be opened, or when "-" is a terminal, on which no archive
// is typed.
std::FILE* openarchivefile(const char* archive);
