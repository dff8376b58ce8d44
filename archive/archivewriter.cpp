#include "archive/archivewriter.h"

#include "archive/bigendian.h"

#include <cerrno>
#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

archivewriter::~archivewriter()
{
    if (!temporary.empty()) {
        stream.reset();
        ::unlink(temporary.c_str());
    }
}

bool archivewriter::create(const std::string& archivepath)
{
    path = archivepath;
    const std::string::size_type slash = path.rfind('/');
    const std::string directory = slash == std::string::npos ? "" : path.substr(0, slash + 1);
    const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
    std::string pattern = directory + "." + base + ".XXXXXX";
    const int fd = ::mkstemp(pattern.data());
    if (fd < 0)
        return false;
    temporary = pattern;
    // mkstemp gives 0600; the archive gets the mode a newly created file would.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    ::fchmod(fd, 0666 & ~mask);
    return open(fd);
}

bool archivewriter::open(int fd)
{
    stream.reset(::fdopen(fd, "wb"));
    if (!stream) {
        const int cause = errno;
        ::close(fd);
        errno = cause;
        return false;
    }
    return true;
}

int archivewriter::descriptor() const { return ::fileno(stream.get()); }

bool archivewriter::writebytes(const void* bytes, std::size_t size)
{
    if (!failed && std::fwrite(bytes, 1, size, stream.get()) != size) {
        failed = true;
        error = errno;
    }
    if (failed)
        errno = error;
    return !failed;
}

bool archivewriter::writeheader(const archiveheader& header)
{
    unsigned char bytes[archiveheadersize];
    putbe16(bytes, header.hdrword);
    putbe32(bytes + 2, header.hdrlong);
    return writebytes(bytes, sizeof bytes);
}

bool archivewriter::writeentry(const entryheader& entry)
{
    unsigned char bytes[entryheadersize] = {};
    entry.name.copy(reinterpret_cast<char*>(bytes), namewidth);
    putbe32(bytes + namewidth, entry.size);
    putbe16(bytes + namewidth + sizewidth, entry.kind);
    return writebytes(bytes, sizeof bytes);
}

bool archivewriter::writedata(const unsigned char* data, std::size_t size) { return writebytes(data, size); }

bool archivewriter::commit()
{
    // A pipe cannot be synced; only an archive at a path is.
    if (!failed && (std::fflush(stream.get()) != 0 || (!temporary.empty() && ::fsync(descriptor()) != 0))) {
        failed = true;
        error = errno;
    }
    if (std::fclose(stream.release()) != 0 && !failed) {
        failed = true;
        error = errno;
    }
    if (!failed && !temporary.empty() && std::rename(temporary.c_str(), path.c_str()) != 0) {
        failed = true;
        error = errno;
    }
    if (failed) {
        if (!temporary.empty())
            ::unlink(temporary.c_str());
        temporary.clear();
        errno = error;
        return false;
    }
    temporary.clear();
    return true;
}
