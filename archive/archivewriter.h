// Writes an archive in the layout format.h gives:
// the archive header, then each entry header followed by a file's data, every
// integer big-endian, field by field.
//
// The archive is written to a temporary file beside its final path and only
// renamed into place by commit(), so a failed or abandoned run leaves no
// half-written archive and an existing one untouched.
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

    // Creates the temporary file for the archive at `path`; false, with
    // errno set, when it cannot be created.
    bool create(const std::string& path);

    // The temporary file, so that a walk can recognise it.
    int descriptor() const;

    void writeheader(const archiveheader& header);
    // The name must be at most 256 bytes; a shorter one is padded with NULs.
    void writeentry(const entryheader& entry);
    void writedata(const unsigned char* data, std::size_t size);

    // Flushes, syncs and closes the temporary file and renames it onto the
    // archive's path; false, with errno set, when any write or step failed.
    bool commit();

private:
    void writebytes(const void* bytes, std::size_t size);

    filestream stream;
    std::string path;
    std::string temporary;
    bool failed = false;
    int error = 0;
};
