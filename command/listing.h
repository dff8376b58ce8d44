// The walk that kolvatra and kolvatra-list share: the archive opened, its
// header listed, each entry taken in turn, and the total line at the end,
// with the same texts and statuses for both.
#pragma once

#include "archive/archivereader.h"

#include <cstdint>
#include <optional>

// Ignores SIGPIPE and SIGXFSZ, so that a reader of the listing that goes
// away (`| head`, a pager quit) or a file size limit makes a write fail
// instead of killing the process, and writes the listing in large blocks
// off a terminal; it is still flushed before every error line.
void preparelisting();

// Opens the archive and lists its two header values. False when the run
// ends here, reported: the archive cannot be opened or read.
bool listheader(archivereader& reader, const char* path, int& status);

// The next entry to handle, or nullopt when the walk ends: at the end of the
// archive, after a read error (left for listtotal to report), or at an entry
// whose size or kind is cut short, which is reported and not handled.
std::optional<entryheader> nextentry(archivereader& reader, int& status);

// Ends the walk: reports a read error, or closes the archive and lists the
// total. Returns the run's status.
int listtotal(archivereader& reader, const char* path, std::uint32_t allsize, int status);
