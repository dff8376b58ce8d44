// The texts that more than one command writes: the listing of an archive,
// the errors met while reading one, and what becomes of a name no command
// creates. One archive then reads the same in every command.
#pragma once

constexpr char headerlisting[] = "%d\n";
constexpr char filelisting[] = "FILE: %10d %s\n";
constexpr char directorylisting[] = "DIR:             %s\n";
constexpr char totallisting[] = "allsize: %d\n";

constexpr char inputopenerror[] = "Input file open error (%s)\n";
constexpr char inputreaderror[] = "Input file read error (%s)\n";
constexpr char inputtruncated[] = "Input file truncated (%s)\n";
constexpr char memallocerror[] = "Mem alloc error (%d bytes)\n";
constexpr char outopenerror[] = "Out file open error (%s)\n";
constexpr char listingwriteerror[] = "Listing write error\n";
constexpr char nameleaves[] = "Name leaves the directory (%s)\n";
// kolvatra's line for a directory it cannot make, with the system's reason,
// as the commands that tell what kolvatra would meet give it.
constexpr char mkdirerror[] = "mkdir: %s\n";
// A name kolvatra makes, which the chosen form of names cannot show.
constexpr char longcomponent[] = "Name component longer than 255 bytes, passed over (%s)\n";

// The companions' command line.
// The last lines of a companion's --help, after its own options.
constexpr char helpoptions[] = "  -h, --help       this text\n"
                               "  --version        the version\n";
constexpr char unknownoption[] = "Unknown option (%s)\n";
constexpr char optionwithoutvalue[] = "Option without its value (%s)\n";
constexpr char stdinterminal[] = "Not reading an archive from a terminal: redirect or pipe the input\n";
