/*
 * Encodes archive records into byte arrays and sends them, like file data, through one buffered
 * stream. The first failure is latched with its errno, so later writes skip the stream and report
 * that same cause.
 */
#include "archive/archivewriter.h"

#include "archive/bigendian.h"

#include <cerrno>
#include <unistd.h>

bool archivewriter::open(int fd)
{
    stream.reset(::fdopen(fd, "wb"));
    if (!stream) {
        // Saved first, because close may overwrite errno; no stream took the descriptor over, so
        // it is closed here.
        error = errno;
        ::close(fd);
        errno = error;
        return false;
    }
    failed = false;
    return true;
}

bool archivewriter::writebytes(const void* bytes, std::size_t size)
{
    if (!failed && std::fwrite(bytes, 1, size, stream.get()) != size) {
        failed = true;
        error = errno;
    }
    if (failed)
        errno = error;
    else
        count += size;
    return !failed;
}

bool archivewriter::writeheader(const archiveheader& header)
{
    unsigned char bytes[archiveheadersize];
    putbe16(bytes, header.hdrword);
    putbe32(bytes + 2, header.hdrlong);
    return writebytes(bytes, sizeof bytes);
}

bool archivewriter::writeentry(const entryheader& entry)
{
    // Zeroed so that a name under 256 bytes ends up NUL-padded.
    unsigned char bytes[entryheadersize] = {};
    entry.name.copy(reinterpret_cast<char*>(bytes), namewidth);
    putbe32(bytes + namewidth, entry.size);
    putbe16(bytes + namewidth + sizewidth, entry.kind);
    return writebytes(bytes, sizeof bytes);
}

bool archivewriter::writedata(const unsigned char* data, std::size_t size) { return writebytes(data, size); }

bool archivewriter::flush()
{
    if (!failed && std::fflush(stream.get()) != 0) {
        failed = true;
        error = errno;
    }
    if (failed)
        errno = error;
    return !failed;
}

bool archivewriter::commit()
{
    flush();
    // Closes even after a failed write; release gives up ownership first, so the stream is not
    // closed twice.
    if (stream && std::fclose(stream.release()) != 0 && !failed) {
        failed = true;
        error = errno;
    }
    if (failed)
        errno = error;
    return !failed;
}
