// Every text the command writes: the listing on the standard output and the
// error lines on the standard error.
#pragma once

#include <string>

constexpr char headerlisting[] = "%d\n";
constexpr char filelisting[] = "FILE: %10d %s\n";
constexpr char directorylisting[] = "DIR:             %s\n";
constexpr char totallisting[] = "allsize: %d\n";

constexpr char usageerror[] = "Please specify \".qvr\" filename and no more\n";
constexpr char inputopenerror[] = "Input file open error (%s)\n";
constexpr char inputreaderror[] = "Input file read error (%s)\n";
constexpr char inputtruncated[] = "Input file truncated (%s)\n";
constexpr char memallocerror[] = "Mem alloc error (%d bytes)\n";
constexpr char outopenerror[] = "Out file open error (%s)\n";
constexpr char outwriteerror[] = "Out file write error (%s)\n";
constexpr char listingwriteerror[] = "Listing write error\n";
constexpr char mkdirprefix[] = "mkdir";

// kolvatra-pack
constexpr char packusage[] = "Usage: kolvatra-pack [-w HDRWORD] [-l HDRLONG] ARCHIVE PATH...\n";
constexpr char packhelp[] =
    "Writes ARCHIVE, a .qvr archive, from the given files and directories, directories\n"
    "walked recursively in byte-wise order, names stored relative as given.\n"
    "  -w HDRWORD  the header's 16-bit value (default 0)\n"
    "  -l HDRLONG  the header's 32-bit value (default 0)\n"
    "  -h          this text\n";
constexpr char packbadvalue[] = "Bad header value (%s)\n";
constexpr char packleaves[] = "Name leaves the directory (%s)\n";
constexpr char packlongname[] = "Name longer than 255 bytes (%s)\n";
constexpr char packtoolarge[] = "File larger than 2147483647 bytes (%s)\n";
constexpr char packchanged[] = "File changed while packing (%s)\n";
constexpr char packnotfile[] = "Not a regular file or directory, passed over (%s)\n";
constexpr char packarchiveinside[] = "Archive inside the tree, passed over (%s)\n";
constexpr char packreaderror[] = "Read error (%s): %s\n";
constexpr char packwriteerror[] = "Archive write error (%s): %s\n";

// A name as it is shown in the listing (listedname) or in an error line
// (reportedname): byte for byte, except on a terminal, where control bytes
// appear as a backslash and three octal digits so that a name cannot drive
// the terminal.
std::string listedname(const std::string& name);
std::string reportedname(const std::string& name);

// Writes one error line. The listing is flushed first, so that when both
// streams go to one place the lines appear in the order of events.
[[gnu::format(printf, 1, 2)]] void report(const char* format, ...);

// Writes the perror-form line for the current errno, listing flushed first.
void reportsystem(const char* prefix);
