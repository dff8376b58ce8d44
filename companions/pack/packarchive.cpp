#include "companions/pack/packarchive.h"

#include "archive/archivewriter.h"
#include "command/descriptor.h"
#include "command/report.h"
#include "command/status.h"
#include "companions/pack/packmessages.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

bool parsevalue(const char* text, long minimum, long maximum, long& value)
{
    errno = 0;
    char* end = nullptr;
    value = std::strtol(text, &end, 0);
    return errno == 0 && end != text && *end == '\0' && value >= minimum && value <= maximum;
}

struct fileid {
    dev_t device;
    ino_t inode;
    bool matches(const struct stat& status) const { return status.st_dev == device && status.st_ino == inode; }
};

// One run's walk: where it writes, what it must not pack, and how it went.
struct packer {
    archivewriter& writer;
    fileid temporary;
    bool hasarchive;
    fileid archive;
    std::vector<unsigned char> buffer;
    int status;
};

bool fail(const char* format, const std::string& name)
{
    report(format, name.c_str());
    return false;
}

bool readfailure(const std::string& name)
{
    report(packreaderror, name.c_str(), std::strerror(errno));
    return false;
}

// Copies exactly `size` bytes of the open file into the archive.
bool packdata(packer& p, int fd, const std::string& name, std::size_t size)
{
    while (size > 0) {
        const std::size_t piece = std::min(size, p.buffer.size());
        const ssize_t got = ::read(fd, p.buffer.data(), piece);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return readfailure(name);
        if (got == 0)
            return fail(packchanged, name);
        p.writer.writedata(p.buffer.data(), static_cast<std::size_t>(got));
        size -= static_cast<std::size_t>(got);
    }
    unsigned char more;
    if (::read(fd, &more, 1) != 0)
        return fail(packchanged, name);
    return true;
}

// The names in an open directory, which it closes, in byte-wise order
// (char_traits<char> compares as unsigned char); false when it cannot be
// read.
bool childrenof(int directoryfd, std::vector<std::string>& children)
{
    DIR* directory = ::fdopendir(directoryfd);
    if (!directory) {
        ::close(directoryfd);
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

// Packs one path under its name; false when the run must end unwritten.
bool packpath(packer& p, const std::string& name, bool top)
{
    struct stat status;
    if (::lstat(name.c_str(), &status) != 0)
        return readfailure(name);
    if (p.temporary.matches(status))
        return true;
    if (p.hasarchive && p.archive.matches(status)) {
        report(packarchiveinside, name.c_str());
        p.status = statusreported;
        return true;
    }
    if (!S_ISDIR(status.st_mode) && !S_ISREG(status.st_mode)) {
        report(packnotfile, name.c_str());
        p.status = statusreported;
        return true;
    }
    // "." given as a path packs what it holds, without an entry of its own.
    const bool itself = top && name == ".";
    if (!itself && name.size() > longestname)
        return fail(packlongname, name);

    const int flags = O_RDONLY | O_NOFOLLOW | O_CLOEXEC | (S_ISDIR(status.st_mode) ? O_DIRECTORY : 0);
    const int fd = ::open(name.c_str(), flags);
    if (fd < 0)
        return readfailure(name);

    if (S_ISREG(status.st_mode)) {
        descriptor file(fd);
        if (status.st_size > largestsize)
            return fail(packtoolarge, name);
        p.writer.writeentry({name, static_cast<std::int32_t>(status.st_size), filekind});
        return packdata(p, file.get(), name, static_cast<std::size_t>(status.st_size));
    }

    if (!itself)
        p.writer.writeentry({name, 0, directorykind});
    std::vector<std::string> children;
    if (!childrenof(fd, children))
        return readfailure(name);
    for (const std::string& child : children) {
        if (!packpath(p, itself ? child : name + "/" + child, false))
            return false;
    }
    return true;
}

} // namespace

int packarchive(int argc, char** argv)
{
    long hdrword = 0, hdrlong = 0;
    int option;
    ::opterr = 0;
    while ((option = ::getopt(argc, argv, "+hw:l:")) != -1) {
        switch (option) {
        case 'h':
            std::printf("%s%s", packusage, packhelp);
            return std::fflush(stdout) == 0 ? statusclean : statusended;
        case 'w':
            if (!parsevalue(::optarg, INT16_MIN, INT16_MAX, hdrword)) {
                report(packbadvalue, ::optarg);
                return statusended;
            }
            break;
        case 'l':
            if (!parsevalue(::optarg, INT32_MIN, INT32_MAX, hdrlong)) {
                report(packbadvalue, ::optarg);
                return statusended;
            }
            break;
        default:
            report(packusage);
            return statusended;
        }
    }
    if (argc - ::optind < 2) {
        report(packusage);
        return statusended;
    }
    const std::string archivepath = argv[::optind];

    // Names are stored as given, less trailing slashes, and must stay below
    // the directory the archive is extracted in.
    std::vector<std::string> names;
    for (int i = ::optind + 1; i < argc; ++i) {
        const std::string name = withouttrailingslashes(argv[i]);
        if (leavesdirectory(name)) {
            report(packleaves, argv[i]);
            return statusended;
        }
        names.push_back(name);
    }

    archivewriter writer;
    if (!writer.create(archivepath)) {
        report(packwriteerror, archivepath.c_str(), std::strerror(errno));
        return statusended;
    }
    struct stat status;
    ::fstat(writer.descriptor(), &status);
    packer p{writer, {status.st_dev, status.st_ino}, false, {}, std::vector<unsigned char>(1 << 20), statusclean};
    if (::stat(archivepath.c_str(), &status) == 0) {
        p.hasarchive = true;
        p.archive = {status.st_dev, status.st_ino};
    }

    writer.writeheader({static_cast<std::int16_t>(hdrword), static_cast<std::int32_t>(hdrlong)});
    for (const std::string& name : names) {
        if (!packpath(p, name, true))
            return statusended;
    }
    if (!writer.commit()) {
        report(packwriteerror, archivepath.c_str(), std::strerror(errno));
        return statusended;
    }
    return p.status;
}
