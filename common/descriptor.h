// An open file descriptor, closed when it goes out of scope unless closed
// before through close(), whose result is the close call's.
#pragma once

#include <cstddef>
#include <cstdio>
#include <sys/types.h>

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

// Reads `size` bytes from `fd` into `data`, from `offset` where it is not
// negative (pread), else from the file's position, going on after a short
// read or an interruption: the count read, fewer than `size` only at the end
// of the file; -1, with errno set, when a read fails.
ssize_t readall(int fd, unsigned char* data, std::size_t size, off_t offset = -1);

// A stream of its own over a copy of `fd` (above the standard streams, closed
// on exec), for reading; closing it leaves `fd` open. Null, with errno set,
// when either fails.
std::FILE* streamofcopy(int fd);
