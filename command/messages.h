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
