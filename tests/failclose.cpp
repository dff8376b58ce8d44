// A test-only library, preloaded into the command: closing a regular file
// that is open for writing closes it but fails with EIO, as closing a file
// on NFS does when its data could not be written back.
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

extern "C" int close(int fd)
{
    struct stat status;
    const int flags = ::fcntl(fd, F_GETFL);
    const bool written =
        flags >= 0 && (flags & O_ACCMODE) == O_WRONLY && ::fstat(fd, &status) == 0 && S_ISREG(status.st_mode);
    const long closed = ::syscall(SYS_close, fd);
    if (closed == 0 && written) {
        errno = EIO;
        return -1;
    }
    return static_cast<int>(closed);
}
