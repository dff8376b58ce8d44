// The fuzz input as a file the command can open by path, kept in memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <sys/mman.h>
#include <unistd.h>

class memoryfile {
public:
    memoryfile() : fd(::memfd_create("archive", MFD_CLOEXEC))
    {
        if (fd < 0)
            std::abort();
    }
    memoryfile(const memoryfile&) = delete;
    memoryfile& operator=(const memoryfile&) = delete;
    ~memoryfile() { ::close(fd); }

    // Replaces the contents and returns a path that opens them from the start.
    std::string hold(const std::uint8_t* data, std::size_t size)
    {
        if (::ftruncate(fd, 0) != 0 || ::pwrite(fd, data, size, 0) != static_cast<ssize_t>(size))
            std::abort();
        return "/proc/self/fd/" + std::to_string(fd);
    }

private:
    int fd;
};
