// A file system without unnamed files, as the command meets it: loaded with
// LD_PRELOAD, every open that asks for O_TMPFILE fails with EOPNOTSUPP, as
// on such a file system, and every other open goes on as usual. Both the
// plain and the 64-bit names are defined, which the headers would otherwise
// fold into one.
#undef _FILE_OFFSET_BITS

#include <cerrno>
#include <cstdarg>
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/types.h>

namespace {

int opened(const char* name, int dirfd, const char* path, int flags, std::va_list arguments)
{
    const bool tmpfile = (flags & O_TMPFILE) == O_TMPFILE;
    if (tmpfile) {
        errno = EOPNOTSUPP;
        return -1;
    }
    const mode_t mode = (flags & O_CREAT) ? static_cast<mode_t>(va_arg(arguments, int)) : 0;
    using openatcall = int (*)(int, const char*, int, ...);
    return reinterpret_cast<openatcall>(::dlsym(RTLD_NEXT, name))(dirfd, path, flags, mode);
}

} // namespace

extern "C" {

int openat(int dirfd, const char* path, int flags, ...)
{
    std::va_list arguments;
    va_start(arguments, flags);
    const int fd = opened("openat", dirfd, path, flags, arguments);
    va_end(arguments);
    return fd;
}

int openat64(int dirfd, const char* path, int flags, ...)
{
    std::va_list arguments;
    va_start(arguments, flags);
    const int fd = opened("openat64", dirfd, path, flags, arguments);
    va_end(arguments);
    return fd;
}

int open(const char* path, int flags, ...)
{
    std::va_list arguments;
    va_start(arguments, flags);
    const int fd = opened("openat", AT_FDCWD, path, flags, arguments);
    va_end(arguments);
    return fd;
}

int open64(const char* path, int flags, ...)
{
    std::va_list arguments;
    va_start(arguments, flags);
    const int fd = opened("openat64", AT_FDCWD, path, flags, arguments);
    va_end(arguments);
    return fd;
}
}
