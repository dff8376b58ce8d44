// What the commands write of a walk (common/walkarchive.h), which writes
// nothing itself: kolvatra's listing, for the commands that write it
// (kolvatra, kolvatra-list), and kolvatra's lines for what the walk met,
// which every command writes where the walk meets it, so that one archive
// reads the same in every command.
//
// The listing, on the standard output: the two header values once the
// walk is open, one line per file or directory entry when next() hands it
// out, before anything else is said of it, and the total of the file
// entries' sizes, a 32-bit value that wraps, at the end.
#pragma once

#include "common/walkarchive.h"

#include <string>

// The header lines; none after a read error, which left nothing to show.
void listheader(const archivewalk& walk);
void listentry(const walkentry& entry);
// The total line, with the listing flushed; false when the listing could
// not be written.
bool listtotal(const archivewalk& walk);

// kolvatra's line for what the walk met, whole, with its newline; empty
// where it met nothing to say.
// Once the walk is open: its header cut short ("Input file truncated
// (PATH)").
std::string openedline(const archivewalk& walk, const char* path);
// As next() hands an entry out: a negative size ("Mem alloc error (SIZE
// bytes)"), which kolvatra cannot allocate.
std::string handedline(const walkentry& entry);
// Once the entry's data was read or passed over: the data cut short
// ("Input file truncated (NAME)").
std::string cutline(const walkentry& entry);
// Once next() handed out nothing more: an entry whose size or kind was cut
// short ("Input file truncated (NAME)"), or a read error ("Input file read
// error (PATH)").
std::string endedline(const archivewalk& walk, const char* path);

// Writes `line` as an error line, when there is one: statusreported then,
// else statusclean.
int reportmet(const std::string& line);

// Ends the walk after its last entry, with kolvatra's line for how it
// ended; statusended after a read error, else the status of that line.
int endwalk(archivewalk& walk, const char* path);
