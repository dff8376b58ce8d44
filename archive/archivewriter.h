// Writes an archive in the layout format.h gives:
// the archive header, then each entry header followed by a file's data, every
// integer big-endian, field by field, to a stream already open. Where that
// stream leads (a fresh file that takes ARCHIVE's name at the end, a pipe)
// is the caller's.
#pragma once

#include "archive/filestream.h"
#include "archive/format.h"

#include <cerrno>
#include <cstddef>
#include <cstdint>

class archivewriter {
public:
    archivewriter() = default;
    archivewriter(const archivewriter&) = delete;
    archivewriter& operator=(const archivewriter&) = delete;

    // Writes the archive to `fd`, which it then owns; false, with errno
    // set, when it cannot. Until an open succeeds, every call below fails
    // with the error of the last open (EBADF before the first).
    bool open(int fd);

    // Each is false, with errno set, once a write has failed: the archive
    // can then no longer be written.
    bool writeheader(const archiveheader& header);
    // The name must be at most 256 bytes; a shorter one is padded with NULs.
    bool writeentry(const entryheader& entry);
    bool writedata(const unsigned char* data, std::size_t size);

    // The bytes written so far, which is where the next one goes.
    std::uint64_t written() const { return count; }
    // Hands what is buffered to the descriptor, so that it can be read
    // back from there; false, with errno set, when a write has failed.
    bool flush();

    // Flushes and closes the archive. False, with errno set, when any
    // write or the close failed.
    bool commit();

private:
    bool writebytes(const void* bytes, std::size_t size);

    filestream stream;
    std::uint64_t count = 0;
    bool failed = true;
    int error = EBADF;
};
