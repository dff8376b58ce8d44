/*
 * Owns file descriptors and moves whole buffers through raw ones. A descriptor object holds -1
 * when it owns nothing, the state that a move or close() leaves behind, so that one number is not
 * closed twice.
 */
#include "common/descriptor.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

descriptor::~descriptor()
{
    if (fd >= 0)
        ::close(fd);
}

descriptor& descriptor::operator=(descriptor&& other) noexcept
{
    // Without this test, a move onto itself would close the file and then lose its number.
    if (this != &other) {
        if (fd >= 0)
            ::close(fd);
        fd = other.fd;
        other.fd = -1;
    }
    return *this;
}

bool writeall(int fd, const unsigned char* data, std::size_t size, std::size_t piece)
{
    while (size > 0) {
        // A size of 10 with a piece of 4 is written as 4, 4 and 2 when no write falls short.
        const ssize_t written = ::write(fd, data, std::min(size, piece));
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        data += written;
        size -= static_cast<std::size_t>(written);
    }
    return true;
}

ssize_t readall(int fd, unsigned char* data, std::size_t size, off_t offset)
{
    std::size_t got = 0;
    while (got < size) {
        const ssize_t read = offset < 0 ? ::read(fd, data + got, size - got)
                                        : ::pread(fd, data + got, size - got, offset + static_cast<off_t>(got));
        if (read < 0 && errno == EINTR)
            continue;
        if (read < 0)
            return -1;
        if (read == 0)
            break;
        got += static_cast<std::size_t>(read);
    }
    return static_cast<ssize_t>(got);
}

bool descriptor::close()
{
    const int closing = fd;
    // Cleared first, so that the destructor does not close the number again, even after a failed
    // close.
    fd = -1;
    return ::close(closing) == 0;
}

std::FILE* streamofcopy(int fd)
{
    // The copy shares its file position with `fd`: reading the stream moves both.
    const int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
    std::FILE* stream = copy >= 0 ? ::fdopen(copy, "rb") : nullptr;
    if (!stream && copy >= 0) {
        // Keeps the error of fdopen from being overwritten by the close.
        const int error = errno;
        ::close(copy);
        errno = error;
    }
    return stream;
}
