#include "extractor/outputpath.h"

#include "archive/format.h"
#include "common/freshfile.h"

#include <cerrno>
#include <cstdint>
#include <fcntl.h>
#include <linux/openat2.h>
#include <string_view>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <utility>

namespace {

// Opens one component below `at` without following it when it is a link; a
// link then fails with ELOOP, as openat2 says it.
descriptor openasitself(int at, const std::string& component, int flags, mode_t mode)
{
    descriptor opened(::openat(at, component.c_str(), flags | O_NOFOLLOW | O_CLOEXEC, mode));
    struct stat status;
    if (!opened.valid() && errno == ENOTDIR && ::fstatat(at, component.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISLNK(status.st_mode))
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
    const std::string_view trimmed = withouttrailingslashes(path);
    const bool trailing = trimmed.size() < path.size();

    // Each directory on the way is opened as itself, never through a link,
    // and so is the last component. Each component is copied from the name
    // into one string, which keeps its room from one to the next.
    descriptor directory;
    std::string component;
    for (std::string_view::size_type start = 0;;) {
        const std::string_view::size_type slash = trimmed.find('/', start);
        component.assign(trimmed, start, slash - start);
        if (component == "..") {
            errno = EXDEV;
            return descriptor();
        }
        const int at = directory.valid() ? directory.get() : AT_FDCWD;
        if (slash == std::string_view::npos)
            return openasitself(at, component, flags | (trailing ? O_DIRECTORY : 0), mode);
        start = slash + 1;
        if (component.empty() || component == ".")
            continue;
        descriptor next = openasitself(at, component, O_PATH | O_DIRECTORY, 0);
        if (!next.valid())
            return next;
        directory = std::move(next);
    }
}

namespace {

// Whether openat2 resolves the paths of this run, decided once at the first
// call. A system without it answers ENOSYS, and some container sandboxes
// answer EPERM; either way every path of the run takes the walk.
bool openat2works()
{
    open_how how{};
    how.flags = O_PATH | O_DIRECTORY | O_CLOEXEC;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS;
    const descriptor probe(static_cast<int>(::syscall(SYS_openat2, AT_FDCWD, ".", &how, sizeof how)));
    return probe.valid() || (errno != ENOSYS && errno != EPERM);
}

} // namespace

descriptor openbeneath(const std::string& path, int flags, mode_t mode)
{
    static const bool resolving = openat2works();
    if (!resolving)
        return walkbeneath(path, flags, mode);
    open_how how{};
    how.flags = static_cast<decltype(how.flags)>(static_cast<unsigned>(flags | O_CLOEXEC));
    how.mode = (flags & O_CREAT) ? mode : 0;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS;
    return descriptor(static_cast<int>(::syscall(SYS_openat2, AT_FDCWD, path.c_str(), &how, sizeof how)));
}

namespace {

// The directory that holds the last component of a name, opened beneath the
// current directory (left invalid for the current directory itself), and
// that component.
bool place(const std::string& name, descriptor& parent, std::string& leaf)
{
    const std::string_view trimmed = withouttrailingslashes(name);
    const std::string_view::size_type slash = trimmed.rfind('/');
    if (slash == std::string_view::npos) {
        leaf = trimmed;
        return true;
    }
    leaf = trimmed.substr(slash + 1);
    parent =
        openbeneath(std::string(trimmed.substr(0, trimmed.find_last_not_of('/', slash) + 1)), O_PATH | O_DIRECTORY, 0);
    return parent.valid();
}

} // namespace

outputfile::~outputfile() { removehidden(); }

void outputfile::removehidden()
{
    if (!hidden.empty())
        ::unlinkat(at(), hidden.c_str(), 0);
    hidden.clear();
}

int outputfile::at() const { return parent.valid() ? parent.get() : AT_FDCWD; }

bool outputfile::open(const std::string& name)
{
    if (leavesdirectory(name)) {
        errno = EACCES;
        return false;
    }
    // A trailing slash names a directory, never a file to write.
    if (!name.empty() && name.back() == '/') {
        errno = EISDIR;
        return false;
    }
    // The common case, a new name, is one exclusive create.
    file = openbeneath(name, O_WRONLY | O_CREAT | O_EXCL, 0666);
    if (file.valid() || errno != EEXIST)
        return file.valid();

    // What is there is looked at without opening it, so that a FIFO never
    // makes the run wait; only a regular file is replaced.
    if (!place(name, parent, leaf))
        return false;
    struct stat status;
    if (::fstatat(at(), leaf.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0)
        return false;
    if (!S_ISREG(status.st_mode)) {
        errno = S_ISLNK(status.st_mode) ? ELOOP : EINVAL;
        return false;
    }
    replacing = true;
    file = makefresh(at(), O_WRONLY, hidden);
    return file.valid();
}

bool outputfile::finish()
{
    if (!replacing)
        return file.close();
    // A link cannot take a name that is in use, so an unnamed file is
    // linked under a hidden name first and renamed over the old file from
    // there, like a file that had a hidden name from the start.
    if (hidden.empty() && !namefresh(file.get(), at(), hidden))
        return false;
    if (!file.close() || ::renameat(at(), hidden.c_str(), at(), leaf.c_str()) != 0) {
        const int error = errno;
        removehidden();
        errno = error;
        return false;
    }
    hidden.clear();
    return true;
}

mkdiroutcome makedirectory(const std::string& name)
{
    if (leavesdirectory(name)) {
        errno = EACCES;
        return mkdiroutcome::failed;
    }
    descriptor parent;
    std::string leaf;
    if (!place(name, parent, leaf)) {
        // A parent reached through a link is refused as an unsafe name is.
        if (errno == ELOOP || errno == EXDEV)
            errno = EACCES;
        return mkdiroutcome::failed;
    }
    const int at = parent.valid() ? parent.get() : AT_FDCWD;
    if (::mkdirat(at, leaf.c_str(), 0755) == 0)
        return mkdiroutcome::created;
    const int error = errno;
    struct stat status;
    // mkdir does not follow a link at the name; a link there, even to a
    // directory, is something else that exists.
    if (error == EEXIST && ::fstatat(at, leaf.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(status.st_mode)) {
        errno = error;
        return mkdiroutcome::existingdirectory;
    }
    errno = error;
    return mkdiroutcome::failed;
}

claimed extractdisk::claimfile(const walkentry& entry)
{
    output.emplace();
    if (output->open(entry.header.name))
        return {output->replaces() ? standing::file : standing::nothing};
    const int error = errno;
    output.reset();
    switch (error) {
    case ENOENT:
        return {standing::noparent};
    case ENOTDIR:
        return {standing::notdirectory};
    case EINVAL: // a directory, a FIFO or a device at the name
    case ELOOP: // a symbolic link at the name or on the way to it
        return {standing::other};
    default:
        return {standing::failed, error};
    }
}

claimed extractdisk::claimdirectory(const walkentry& entry)
{
    switch (makedirectory(entry.header.name)) {
    case mkdiroutcome::created:
        return {standing::nothing};
    case mkdiroutcome::existingdirectory:
        return {standing::directory};
    case mkdiroutcome::failed:
        break;
    }
    switch (errno) {
    case EEXIST:
        return {standing::other};
    case ENOENT:
        return {standing::noparent};
    case ENOTDIR:
        return {standing::notdirectory};
    default:
        return {standing::failed, errno};
    }
}

namespace {

// Output is written in pieces of this size: file systems such as ext4 take
// them faster than one huge write, and tmpfs takes them as fast.
constexpr std::size_t writepiece = 256 * 1024;

} // namespace

bool extractdisk::write(const unsigned char* data, datapiece piece)
{
    const bool written = writeall(output->get(), data, piece.held, writepiece) &&
        (piece.zeros == 0 || ::ftruncate(output->get(), static_cast<off_t>(piece.held + piece.zeros)) == 0) &&
        output->finish();
    output.reset();
    return written;
}
