#include "command/descriptor.h"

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

bool descriptor::close()
{
    const int closing = fd;
    fd = -1;
    return ::close(closing) == 0;
}
