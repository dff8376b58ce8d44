#include "common/freshfile.h"

#include <cerrno>
#include <fcntl.h>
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

} // namespace

descriptor makefresh(int at, int flags, bool unnamed, std::string& hidden)
{
    // An unnamed file is linked into place through /proc/self/fd, which a
    // chroot may lack.
    static const bool linkable = ::access("/proc/self/fd", F_OK) == 0;
    hidden.clear();
    if (unnamed && linkable) {
        descriptor file(::openat(at, ".", O_TMPFILE | flags | O_CLOEXEC, 0666));
        // File systems without unnamed files answer one of these.
        if (file.valid() || (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL))
            return file;
    }
    descriptor file;
    takehiddenname(hidden, [&](const std::string& name) {
        file = descriptor(::openat(at, name.c_str(), flags | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
        return file.valid();
    });
    return file;
}

bool namefresh(int fd, int at, std::string& hidden)
{
    const std::string self = "/proc/self/fd/" + std::to_string(fd);
    return takehiddenname(hidden, [&](const std::string& name) {
        return ::linkat(AT_FDCWD, self.c_str(), at, name.c_str(), AT_SYMLINK_FOLLOW) == 0;
    });
}
