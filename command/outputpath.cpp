#include "command/outputpath.h"

#include "archive/format.h"

#include <cerrno>
#include <cstdint>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

// Opens one component below `at` without following it when it is a link; a
// link then fails with ELOOP, as openat2 says it.
descriptor openasitself(int at, const std::string& component, int flags, mode_t mode)
{
    descriptor opened(::openat(at, component.c_str(), flags | O_NOFOLLOW | O_CLOEXEC, mode));
    struct stat status;
    if (!opened.valid() && errno == ENOTDIR &&
        ::fstatat(at, component.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(status.st_mode))
        errno = ELOOP;
    return opened;
}

} // namespace

descriptor walkbeneath(const std::string& path, int flags, mode_t mode)
{
    if (!path.empty() && path.front() == '/') {
        errno = EXDEV;
        return descriptor();
    }
    // A trailing slash asks for a directory; it is dropped from the name so
    // that it cannot make the last lookup follow a link.
    const std::string trimmed = withouttrailingslashes(path);
    const bool trailing = trimmed.size() < path.size();
    const std::vector<std::string> components = namecomponents(trimmed);

    // Each directory on the way is opened as itself, never through a link,
    // and so is the last component.
    descriptor directory;
    for (std::size_t i = 0;; ++i) {
        const std::string& component = components[i];
        if (component == "..") {
            errno = EXDEV;
            return descriptor();
        }
        const int at = directory.valid() ? directory.get() : AT_FDCWD;
        if (i + 1 == components.size())
            return openasitself(at, component, flags | (trailing ? O_DIRECTORY : 0), mode);
        if (component.empty() || component == ".")
            continue;
        descriptor next = openasitself(at, component, O_PATH | O_DIRECTORY, 0);
        if (!next.valid())
            return next;
        directory = std::move(next);
    }
}

descriptor openbeneath(const std::string& path, int flags, mode_t mode)
{
    open_how how{};
    how.flags = static_cast<std::uint64_t>(flags | O_CLOEXEC);
    how.mode = (flags & O_CREAT) ? mode : 0;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS;
    const long fd = ::syscall(SYS_openat2, AT_FDCWD, path.c_str(), &how, sizeof how);
    if (fd >= 0)
        return descriptor(static_cast<int>(fd));
    if (errno != ENOSYS)
        return descriptor();
    return walkbeneath(path, flags, mode);
}

descriptor openoutput(const std::string& name)
{
    if (leavesdirectory(name)) {
        errno = EACCES;
        return descriptor();
    }
    // A file created here is new and regular. Something already there is
    // opened without blocking and without truncating, and truncated only
    // once it has been seen to be a regular file.
    descriptor output = openbeneath(name, O_WRONLY | O_CREAT | O_EXCL, 0666);
    if (output.valid() || errno != EEXIST)
        return output;
    output = openbeneath(name, O_WRONLY | O_NONBLOCK | O_NOCTTY, 0);
    if (!output.valid())
        return output;
    struct stat status;
    if (::fstat(output.get(), &status) != 0)
        return descriptor();
    if (!S_ISREG(status.st_mode)) {
        errno = EINVAL;
        return descriptor();
    }
    if (::ftruncate(output.get(), 0) != 0)
        return descriptor();
    return output;
}

namespace {

// The directory that holds the last component of a name, and that component.
struct placement {
    descriptor parent;
    std::string leaf;
};

bool place(const std::string& name, placement& where)
{
    const std::string trimmed = withouttrailingslashes(name);
    const std::string::size_type slash = trimmed.rfind('/');
    if (slash == std::string::npos) {
        where.leaf = trimmed;
        return true;
    }
    where.leaf = trimmed.substr(slash + 1);
    const std::string parent = trimmed.substr(0, trimmed.find_last_not_of('/', slash) + 1);
    where.parent = openbeneath(parent, O_PATH | O_DIRECTORY, 0);
    return where.parent.valid();
}

} // namespace

mkdiroutcome makedirectory(const std::string& name)
{
    if (leavesdirectory(name)) {
        errno = EACCES;
        return mkdiroutcome::failed;
    }
    placement where;
    if (!place(name, where)) {
        // A parent reached through a link is refused as an unsafe name is.
        if (errno == ELOOP || errno == EXDEV)
            errno = EACCES;
        return mkdiroutcome::failed;
    }
    const int at = where.parent.valid() ? where.parent.get() : AT_FDCWD;
    if (::mkdirat(at, where.leaf.c_str(), 0755) == 0)
        return mkdiroutcome::created;
    const int error = errno;
    struct stat status;
    if (error == EEXIST && ::fstatat(at, where.leaf.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0) {
        if (S_ISDIR(status.st_mode)) {
            errno = error;
            return mkdiroutcome::existingdirectory;
        }
        if (S_ISLNK(status.st_mode)) {
            errno = EACCES;
            return mkdiroutcome::failed;
        }
    }
    errno = error;
    return mkdiroutcome::failed;
}
