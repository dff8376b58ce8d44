// Writes an archive in the layout format.h gives:
// the archive header, then each entry header followed by a file's data, every
// integer big-endian, field by field.
//
// An archive at a path is written to a temporary file beside it and only
// renamed into place by commit(), so a failed or abandoned run leaves no
// half-written archive and an existing one untouched. An archive written
// to a stream already open (a pipe) goes straight to it.
#pragma once

#include "archive/filestream.h"
#include "archive/format.h"

#include <cstddef>
#include <string>

class archivewriter {
public:
    archivewriter() = default;
    archivewriter(const archivewriter&) = delete;
    archivewriter& operator=(const archivewriter&) = delete;
    ~archivewriter();

    // Creates the temporary file for the archive at `path`, with the mode a
    // new file gets (0666 less the umask); false, with errno set, when it
    // cannot be created.
    bool create(const std::string& path);
    // Writes the archive to `fd`, which it then owns; false, with errno
    // set, when it cannot.
    bool open(int fd);

    // The file written to, so that a walk can recognise it.
    int descriptor() const;

    // Each is false, with errno set, once a write has failed: the archive
    // can then no longer be written.
    bool writeheader(const archiveheader& header);
    // The name must be at most 256 bytes; a shorter one is padded with NULs.
    bool writeentry(const entryheader& entry);
    bool writedata(const unsigned char* data, std::size_t size);

    // Flushes and closes the archive; one at a path is synced first and
    // renamed into place. False, with errno set, when any write or step
    // failed; the temporary file is then gone.
    bool commit();

private:
    bool writebytes(const void* bytes, std::size_t size);

    filestream stream;
    std::string path;
    std::string temporary;
    bool failed = false;
    int error = 0;
};
