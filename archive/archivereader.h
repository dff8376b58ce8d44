// The archive reader: walks an archive from front to back, one entry at a
// time, in the layout format.h gives.
//
// End rule: the reader keeps one sticky end-of-file flag, set by any read
// that asked for more bytes than the file still held (a read that takes
// exactly the last bytes leaves it clear) and by a read error. readentry
// reports the end of the archive when the flag is already set, or when
// reading the 256-byte name sets it; a partial name is discarded. So an
// archive ends where the file ends, and a trailing fragment shorter than a
// name is ignored.
#pragma once

#include "archive/filestream.h"
#include "archive/format.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>

class archivereader {
public:
    archivereader() = default;
    archivereader(const archivereader&) = delete;
    archivereader& operator=(const archivereader&) = delete;

    // Opens the archive for reading as stored bytes; false when it cannot be
    // opened.
    bool openarchive(const char* path);

    // Reads the archive from a stream that is already open, such as one over
    // bytes in memory; the reader takes the stream over and closes it.
    void openstream(std::FILE* opened);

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

    // Passes over up to `size` data bytes of the current file entry and
    // returns how many there were. It stops at the end of the file and sets
    // ateof() as a read would. A regular file is passed over by seeking; a
    // pipe, or a stream that cannot seek, is read and dropped.
    std::size_t skipdata(std::size_t size);

    void close();

    // The archive's size in bytes, when it is a regular file; a pipe or a
    // device has none to go by.
    std::optional<std::uint64_t> regularsize() const;

    bool ateof() const { return eof; }
    bool failed() const { return error; }

private:
    std::size_t readbytes(unsigned char* buffer, std::size_t size);
    bool seekover(std::size_t size, std::size_t& passed);

    // The size of the stream's buffer, which entry headers and small files
    // are read through.
    static constexpr std::size_t readbuffersize = 64 * 1024;

    // Declared before the stream, so that it outlives the stream using it.
    std::unique_ptr<char[]> readbuffer;
    filestream stream;
    bool eof = false;
    bool error = false;
};
