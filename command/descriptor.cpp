/*
 * Closes descriptors with their owner, -1 meaning none held.
 */
#include "command/descriptor.h"

#include <fcntl.h>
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

void holdstandardstreams()
{
    for (int fd = 0; fd <= 2; ++fd) {
        // open returns the lowest free number, which going upwards is this one.
        if (::fcntl(fd, F_GETFD) < 0)
            ::open("/dev/null", O_RDONLY);
    }
}

bool descriptor::close()
{
    const int closing = fd;
    // Cleared first so the destructor cannot close it again.
    fd = -1;
    return ::close(closing) == 0;
}
