#include "common/freshfile.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Names taken by something else are passed over this many times before a
// fresh file gives up: more means someone is taking them on purpose.
constexpr int hiddenattempts = 100;

// Gives a fresh file a hidden name through `make`, which creates or links
// the file at the name it is given and fails with EEXIST when that is taken.
// The name is short, so that it fits wherever a 255-byte name does; the
// process id and a count keep runs and files apart.
template <typename making> bool takehiddenname(std::string& hidden, making make)
{
    static const std::string prefix = ".qvr" + std::to_string(::getpid()) + ".";
    static unsigned count = 0;
    for (int attempt = 0; attempt < hiddenattempts; ++attempt) {
        std::string name = prefix + std::to_string(count++);
        if (make(name)) {
            hidden = std::move(name);
            return true;
        }
        if (errno != EEXIST)
            return false;
    }
    return false;
}

// Whether an open with O_TMPFILE failed with `error` because the file
// system has no unnamed files: each of these is the answer of one.
bool nounnamedfiles(int error) { return error == EOPNOTSUPP || error == EISDIR || error == EINVAL; }

descriptor makeat(int at, int flags, mode_t mode, bool unnamed, std::string& hidden)
{
    hidden.clear();
    if (unnamed) {
        descriptor file(::openat(at, ".", O_TMPFILE | flags | O_CLOEXEC, mode));
        if (file.valid() || !nounnamedfiles(errno))
            return file;
    }
    descriptor file;
    takehiddenname(hidden, [&](const std::string& name) {
        file = descriptor(::openat(at, name.c_str(), flags | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
        return file.valid();
    });
    return file;
}

} // namespace

descriptor makefresh(int at, int flags, std::string& hidden)
{
    // An unnamed file is linked into place through /proc/self/fd, which a
    // chroot may lack.
    static const bool linkable = ::access("/proc/self/fd", F_OK) == 0;
    return makeat(at, flags, 0666, linkable, hidden);
}

descriptor makespool()
{
    const char* temporary = std::getenv("TMPDIR");
    const descriptor directory(::open(temporary && *temporary ? temporary : "/tmp", O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!directory.valid())
        return descriptor();
    std::string hidden;
    descriptor spool = makeat(directory.get(), O_RDWR, 0600, true, hidden);
    if (spool.valid() && !hidden.empty())
        ::unlinkat(directory.get(), hidden.c_str(), 0);
    return spool;
}

bool namefresh(int fd, int at, std::string& hidden)
{
    const std::string self = "/proc/self/fd/" + std::to_string(fd);
    return takehiddenname(hidden, [&](const std::string& name) {
        return ::linkat(AT_FDCWD, self.c_str(), at, name.c_str(), AT_SYMLINK_FOLLOW) == 0;
    });
}
