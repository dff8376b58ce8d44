// Where extracted entries land: below the current directory, never outside
// it, and never through a symbolic link.
#pragma once

#include <string>
#include <sys/types.h>

// True when the name is absolute or has a ".." component; such a name is
// never created.
bool leavesdirectory(const std::string& name);

// An open file descriptor, closed when it goes out of scope unless closed
// before through close(), whose result is the close call's.
class descriptor {
public:
    explicit descriptor(int fd = -1) : fd(fd) {}
    descriptor(descriptor&& other) noexcept : fd(other.fd) { other.fd = -1; }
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

// Opens `path` relative to the current directory like openat(), but fails
// (ELOOP or EXDEV) instead of resolving any component, the last one
// included, through a symbolic link, and for a path that leads out of the
// current directory.
descriptor openbeneath(const std::string& path, int flags, mode_t mode);

// The same by walking the path one component at a time; openbeneath falls
// back to it where the system has no openat2.
descriptor walkbeneath(const std::string& path, int flags, mode_t mode);

// Opens the output file of a file entry for writing, created, or truncated
// when it exists as a regular file. Invalid, with errno set, when it cannot
// be opened, the name is unsafe, or something other than a regular file is
// there; it never waits for a reader of a FIFO.
descriptor openoutput(const std::string& name);

enum class mkdiroutcome { created, existingdirectory, failed };

// Creates the directory of a directory entry with permission bits 0755. When
// it is not created, errno tells why: a permission failure for an unsafe
// name, or for a path through a symbolic link.
mkdiroutcome makedirectory(const std::string& name);
