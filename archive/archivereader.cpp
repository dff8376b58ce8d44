#include "archive/archivereader.h"

#include "archive/bigendian.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <new>
#include <sys/stat.h>

bool archivereader::openarchive(const char* path)
{
    std::FILE* opened = std::fopen(path, "rb");
    if (!opened) {
        stream.reset();
        return false;
    }
    openstream(opened);
    // Entry headers and small files come from one read per 64 KiB; data
    // larger than what is buffered is read straight into the caller's
    // buffer. The stream is given the buffer, as without one it would pick
    // its own default size.
    if (!readbuffer)
        readbuffer.reset(new (std::nothrow) char[readbuffersize]);
    if (readbuffer)
        std::setvbuf(stream.get(), readbuffer.get(), _IOFBF, readbuffersize);
    return true;
}

void archivereader::openstream(std::FILE* opened)
{
    stream.reset(opened);
    eof = false;
    error = false;
}

std::size_t archivereader::readbytes(unsigned char* buffer, std::size_t size)
{
    const std::size_t got = std::fread(buffer, 1, size, stream.get());
    if (got < size) {
        eof = true;
        if (std::ferror(stream.get()))
            error = true;
    }
    return got;
}

archiveheader archivereader::readheader()
{
    unsigned char bytes[archiveheadersize] = {};
    readbytes(bytes, sizeof bytes);
    return archiveheader{getbe16(bytes), getbe32(bytes + 2)};
}

std::optional<entryheader> archivereader::readentry()
{
    if (eof)
        return std::nullopt;

    unsigned char name[namewidth];
    readbytes(name, sizeof name);
    if (eof)
        return std::nullopt;

    // Size and kind are read one after the other; a field cut short by the
    // end of the file counts its missing bytes as zero and leaves eof set.
    unsigned char size[sizewidth] = {};
    readbytes(size, sizeof size);
    unsigned char kind[kindwidth] = {};
    if (!eof)
        readbytes(kind, sizeof kind);

    // A name with no NUL byte takes the whole field.
    const void* nul = std::memchr(name, '\0', sizeof name);
    const std::size_t length =
        nul ? static_cast<std::size_t>(static_cast<const unsigned char*>(nul) - name) : sizeof name;

    return entryheader{std::string(reinterpret_cast<const char*>(name), length), getbe32(size), getbe16(kind)};
}

std::size_t archivereader::readdata(unsigned char* buffer, std::size_t size) { return readbytes(buffer, size); }

// A seek past the end of a file succeeds and would never set the flag, so
// the file's size decides first whether the skip reaches the end. Only a
// regular file has a size to go by. False when the stream is no regular
// file or cannot seek; else `passed` tells how far it went.
bool archivereader::seekover(std::size_t size, std::size_t& passed)
{
    std::FILE* file = stream.get();
    const int fd = ::fileno(file);
    struct stat status;
    if (fd < 0 || ::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode))
        return false;
    const off_t here = ::ftello(file);
    if (here < 0)
        return false;
    if (here >= status.st_size || size > static_cast<std::uintmax_t>(status.st_size - here)) {
        if (::fseeko(file, 0, SEEK_END) != 0)
            return false;
        eof = true;
        passed = here >= status.st_size ? 0 : static_cast<std::size_t>(status.st_size - here);
        return true;
    }
    if (::fseeko(file, here + static_cast<off_t>(size), SEEK_SET) != 0)
        return false;
    passed = size;
    return true;
}

std::size_t archivereader::skipdata(std::size_t size)
{
    // A skip within the buffer costs at most the one buffer fill that the
    // next entry header needs anyway; reading it saves the system calls.
    std::size_t passed = 0;
    if (size > readbuffersize && !eof && seekover(size, passed))
        return passed;
    unsigned char scratch[16384];
    while (passed < size && !eof) {
        const std::size_t piece = std::min(size - passed, sizeof scratch);
        passed += readbytes(scratch, piece);
    }
    return passed;
}

void archivereader::close() { stream.reset(); }

std::optional<std::uint64_t> archivereader::regularsize() const
{
    struct stat status;
    const int fd = stream ? ::fileno(stream.get()) : -1;
    if (fd < 0 || ::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode))
        return std::nullopt;
    return static_cast<std::uint64_t>(status.st_size);
}
