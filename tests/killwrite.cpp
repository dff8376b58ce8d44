// A test-only library, preloaded into the command: the first write to a
// regular file open for writing kills the process, as a run killed in the
// middle of a file is.
#include <csignal>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

extern "C" ssize_t write(int fd, const void* data, size_t size)
{
    struct stat status;
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0 && (flags & O_ACCMODE) == O_WRONLY && ::fstat(fd, &status) == 0 && S_ISREG(status.st_mode))
        ::kill(::getpid(), SIGKILL);
    return ::syscall(SYS_write, fd, data, size);
}
