#include "command/outputpath.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

bool leavesdirectory(const std::string& name)
{
    if (!name.empty() && name.front() == '/')
        return true;
    std::string::size_type start = 0;
    while (start <= name.size()) {
        std::string::size_type end = name.find('/', start);
        if (end == std::string::npos)
            end = name.size();
        if (name.compare(start, end - start, "..") == 0)
            return true;
        start = end + 1;
    }
    return false;
}

descriptor::~descriptor()
{
    if (fd >= 0)
        ::close(fd);
}

bool descriptor::close()
{
    const int closing = fd;
    fd = -1;
    return ::close(closing) == 0;
}

descriptor openoutput(const std::string& name)
{
    if (leavesdirectory(name)) {
        errno = EACCES;
        return descriptor();
    }
    return descriptor(::open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
}

mkdiroutcome makedirectory(const std::string& name)
{
    if (leavesdirectory(name)) {
        errno = EACCES;
        return mkdiroutcome::failed;
    }
    if (::mkdir(name.c_str(), 0755) == 0)
        return mkdiroutcome::created;
    const int error = errno;
    struct stat status;
    const bool isdirectory = error == EEXIST && ::stat(name.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
    errno = error;
    return isdirectory ? mkdiroutcome::existingdirectory : mkdiroutcome::failed;
}
