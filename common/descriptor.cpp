#include "common/descriptor.h"

#include <algorithm>
#include <cerrno>
#include <unistd.h>

descriptor::~descriptor()
{
    if (fd >= 0)
        ::close(fd);
}

descriptor& descriptor::operator=(descriptor&& other) noexcept
{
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

bool descriptor::close()
{
    const int closing = fd;
    fd = -1;
    return ::close(closing) == 0;
}
