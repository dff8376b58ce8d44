// The archive format and its reader.
//
// An archive is read once from front to back: a 6-byte archive header, then
// entries one after another until the file ends. There is no magic number, no
// version, no entry count and no checksum; every integer is big-endian.
//
// Archive header, 6 bytes at offset 0:
//
//   offset  width  field    type
//        0      2  hdrword  signed 16-bit   shown, plays no other part
//        2      4  hdrlong  signed 32-bit   shown, does not bound the entries
//
// Entry header, 262 bytes, the first at offset 6:
//
//   offset  width  field    type
//        0    256  name     bytes           path, ends at the first NUL byte
//      256      4  size     signed 32-bit   data bytes of a file entry
//      260      2  kind     signed 16-bit   0 file, 1 directory, else skipped
//
// The 32-bit field comes before the 16-bit one here, unlike in the archive
// header. Only a file entry is followed by data: exactly `size` bytes, with
// the next entry header directly after the last of them. A directory entry or
// an entry of any other kind has no data, whatever its size field holds.
//
// End rule: the reader keeps one sticky end-of-file flag, set by any read
// that asked for more bytes than the file still held (a read that takes
// exactly the last bytes leaves it clear) and by a read error. readentry
// reports the end of the archive when the flag is already set, or when
// reading the 256-byte name sets it; a partial name is discarded. So an
// archive ends where the file ends, and a trailing fragment shorter than a
// name is ignored.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>

constexpr std::size_t archiveheadersize = 6;
constexpr std::size_t namewidth = 256;
constexpr std::size_t sizewidth = 4;
constexpr std::size_t kindwidth = 2;
constexpr std::size_t entryheadersize = namewidth + sizewidth + kindwidth;

constexpr std::int16_t filekind = 0;
constexpr std::int16_t directorykind = 1;

struct archiveheader {
    std::int16_t hdrword;
    std::int32_t hdrlong;
};

struct entryheader {
    std::string name;
    std::int32_t size;
    std::int16_t kind;
};

class archivereader {
public:
    archivereader() = default;
    archivereader(const archivereader&) = delete;
    archivereader& operator=(const archivereader&) = delete;

    // Opens the archive for reading as stored bytes; false when it cannot be
    // opened.
    bool openarchive(const char* path);

    // Reads the archive header. Bytes missing at the end of the file count
    // as zero; ateof() then tells that the header was cut short.
    archiveheader readheader();

    // The next entry header, or nullopt at the end of the archive. An entry
    // returned while ateof() is set had its size or kind cut short.
    std::optional<entryheader> readentry();

    // Reads up to `size` data bytes of the current file entry into `buffer`
    // in one read and returns how many arrived; fewer than `size` only when
    // the file ended (ateof) or a read failed (failed).
    std::size_t readdata(unsigned char* buffer, std::size_t size);

    // Passes over up to `size` data bytes of the current file entry by
    // reading them, so that it works on streams that cannot seek and stops
    // at the end of the file as a read would.
    void skipdata(std::size_t size);

    void close();

    bool ateof() const { return eof; }
    bool failed() const { return error; }

private:
    std::size_t readbytes(unsigned char* buffer, std::size_t size);

    static constexpr std::size_t readahead = 64 * 1024;

    struct streamcloser {
        void operator()(std::FILE* stream) const { std::fclose(stream); }
    };
    // Declared before the stream, so that it outlives the stream using it.
    std::unique_ptr<char[]> readbuffer;
    std::unique_ptr<std::FILE, streamcloser> stream;
    bool eof = false;
    bool error = false;
};
