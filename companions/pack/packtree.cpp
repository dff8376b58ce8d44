#include "companions/pack/packtree.h"

#include "common/descriptor.h"
#include "companions/pack/packmessages.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr int directoryflags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
constexpr int fileflags = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
// A directory on the way to an operand is only looked in, as a path is:
// it needs no read permission.
constexpr int wayflags = O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// The names in an open directory, in byte-wise order (char_traits<char>
// compares as unsigned char); false when it cannot be read. The directory
// stays open for the walk beneath it.
bool childrenof(int directoryfd, std::vector<std::string>& children)
{
    const int listing = ::dup(directoryfd);
    if (listing < 0)
        return false;
    DIR* directory = ::fdopendir(listing);
    if (!directory) {
        ::close(listing);
        return false;
    }
    errno = 0;
    while (const dirent* child = ::readdir(directory)) {
        if (std::strcmp(child->d_name, ".") != 0 && std::strcmp(child->d_name, "..") != 0)
            children.emplace_back(child->d_name);
    }
    const int error = errno;
    ::closedir(directory);
    errno = error;
    if (error != 0)
        return false;
    std::sort(children.begin(), children.end());
    return true;
}

bool packchild(packer& p, int parent, const std::string& child, const std::string& name, bool operand);

// Packs everything in the open directory stored as `name`.
bool packchildren(packer& p, int directoryfd, const std::string& name)
{
    std::vector<std::string> children;
    if (!childrenof(directoryfd, children))
        return readfailure(name.empty() ? "." : name);
    for (const std::string& child : children) {
        if (!packchild(p, directoryfd, child, name.empty() ? child : name + "/" + child, false))
            return false;
    }
    return true;
}

// Packs the file or directory `child` of the open directory `parent`,
// stored as `name`; an operand gets its missing parents first.
bool packchild(packer& p, int parent, const std::string& child, const std::string& name, bool operand)
{
    struct stat status;
    if (::fstatat(parent, child.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0)
        return readfailure(name);
    if (matches(p.temporary, status))
        return true;
    if (matches(p.archive, status)) {
        passover(p, packarchiveinside, name);
        return true;
    }
    if (!S_ISDIR(status.st_mode) && !S_ISREG(status.st_mode)) {
        passover(p, packnotfile, name);
        return true;
    }
    // A name with no Latin-1 form is passed over, a directory with all it
    // holds; the checks below are for the name as it is stored.
    std::string stored;
    if (!storedname(p, name, stored))
        return true;
    const bool isdirectory = S_ISDIR(status.st_mode);
    bool clear = false;
    if (!namefits(p, stored, name, isdirectory, clear))
        return false;
    if (!clear)
        return true;

    // The name is opened once more, alone and without following a link:
    // what opens must be what fstatat saw, or the tree changed in between.
    // O_NONBLOCK keeps a FIFO put in a file's place from stalling the run.
    descriptor fd(::openat(parent, child.c_str(), isdirectory ? directoryflags : fileflags));
    if (!fd.valid())
        return errno == ELOOP || errno == ENOTDIR ? fail(packchanged, name) : readfailure(name);
    struct stat opened;
    if (::fstat(fd.get(), &opened) != 0)
        return readfailure(name);
    if (!matches(idof(status), opened))
        return fail(packchanged, name);
    return packopened(p, stored, name, isdirectory, operand, fd.get(), static_cast<std::uint64_t>(opened.st_size)) &&
        (!isdirectory || packchildren(p, fd.get(), name));
}

} // namespace

bool packtree(packer& p, int top, const std::string& name)
{
    if (name.empty()) {
        descriptor directory(::openat(top, ".", directoryflags));
        if (!directory.valid())
            return readfailure(".");
        return packchildren(p, directory.get(), name);
    }
    descriptor directory(::openat(top, ".", wayflags));
    if (!directory.valid())
        return readfailure(name);
    // Down to the operand's own directory one component at a time; a link on
    // the way is passed over as the walk passes over any link.
    const std::vector<std::string> components = namecomponents(name);
    std::string reached;
    for (std::size_t i = 0; i + 1 < components.size(); ++i) {
        reached += (reached.empty() ? "" : "/") + components[i];
        descriptor next(::openat(directory.get(), components[i].c_str(), wayflags));
        if (!next.valid()) {
            const int error = errno;
            struct stat status;
            if (error == ENOTDIR &&
                ::fstatat(directory.get(), components[i].c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0 &&
                S_ISLNK(status.st_mode)) {
                passover(p, packnotfile, reached);
                return true;
            }
            errno = error;
            return readfailure(name);
        }
        directory = std::move(next);
    }
    return packchild(p, directory.get(), components.back(), name, true);
}
