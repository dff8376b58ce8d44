// The walk that kolvatra and kolvatra-list share: the archive opened, its
// header listed, each entry taken in turn, and the total line at the end,
// with the same texts and statuses for both.
#pragma once

#include "archive/archivereader.h"

#include <cstdint>

// What a command does with the entries of the archive it walks. Each
// handler returns a status; statusended ends the run there, without the
// total line.
struct entryhandlers {
    // A file entry; its size is added to the running total.
    int (*file)(archivereader& reader, const entryheader& entry, std::uint32_t& allsize);
    int (*directory)(const entryheader& entry);
    // Whether the walk ends once the listing cannot be written, when the
    // listing is the command's whole work.
    bool listingonly;
};

// Walks the archive at `path`: lists its header values, hands each file and
// directory entry to its handler (other kinds have no data and are passed
// over), and lists the total. An archive that cannot be opened or read, and
// an entry whose size or kind is cut short, are reported here. Returns the
// run's status.
int walkarchive(const char* path, const entryhandlers& handlers);
