// An open file descriptor, closed when it goes out of scope unless closed
// before through close(), whose result is the close call's.
#pragma once

#include <cstddef>

class descriptor {
public:
    explicit descriptor(int opened = -1)
        : fd(opened)
    {
    }
    descriptor(descriptor&& other) noexcept
        : fd(other.fd)
    {
        other.fd = -1;
    }
    descriptor& operator=(descriptor&& other) noexcept;
    descriptor(const descriptor&) = delete;
    descriptor& operator=(const descriptor&) = delete;
    ~descriptor();

    int get() const { return fd; }
    bool valid() const { return fd >= 0; }
    bool close();

private:
    int fd;
};

// Writes all `size` bytes to `fd` in writes of at most `piece` bytes, going
// on after a short write or an interruption; false, with errno set, when a
// write fails.
bool writeall(int fd, const unsigned char* data, std::size_t size, std::size_t piece);
