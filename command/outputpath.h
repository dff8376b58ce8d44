// Where extracted entries land: below the current directory, never outside.
#pragma once

#include <string>

// True when the name is absolute or has a ".." component; such a name is
// never created.
bool leavesdirectory(const std::string& name);

// An open file descriptor, closed when it goes out of scope unless closed
// before through close(), whose result is the close call's.
class descriptor {
public:
    explicit descriptor(int fd = -1) : fd(fd) {}
    descriptor(const descriptor&) = delete;
    descriptor& operator=(const descriptor&) = delete;
    ~descriptor();

    int get() const { return fd; }
    bool valid() const { return fd >= 0; }
    bool close();

private:
    int fd;
};

// Opens the output file of a file entry for writing, created or truncated.
// Invalid, with errno set, when it cannot be opened or the name is unsafe.
descriptor openoutput(const std::string& name);

enum class mkdiroutcome { created, existingdirectory, failed };

// Creates the directory of a directory entry with permission bits 0755. When
// it is not created, errno tells why (a permission failure for an unsafe
// name).
mkdiroutcome makedirectory(const std::string& name);
