// The walk of an archive: the one owner of how entries follow each other,
// for every command that reads an archive (kolvatra, kolvatra-list,
// kolvatra-tar, kolvatra-mount) and for the page. The caller pulls: it opens
// the walk, takes one entry after another with next(), reads the current
// file's data with read() if it wants it, and ends with end(), which gives
// the total. The walk applies the format's rules; the caller decides only
// what to do with each file and directory it is handed.
//
//     walkoptions options;
//     options.listing = true;
//     archivewalk walk(options);
//     if (!walk.open(path))
//         return statusended;
//     while (const walkentry* entry = walk.next()) {
//         ... walk.read(buffer, size) ...
//     }
//     return std::max(status, walk.end());
//
// The rules, each with kolvatra's line for it:
// - The archive ends where the file ends (the end rule of archivereader.h).
// - An entry whose size or kind is cut short is reported ("Input file
//   truncated (NAME)") and not handed out; the walk ends with it.
// - A file's data cut short is reported the same way, when it is read or
//   passed over; the walk ends after that entry.
// - A file entry of a negative size has no data: it is reported as kolvatra
//   fails to allocate it ("Mem alloc error (SIZE bytes)") when it is handed
//   out, and passes over nothing.
// - An entry of a kind other than file and directory has no data and is
//   passed over without a word; next() never hands it out.
// - An entry header of zeros, which is what zero-filled space holds (a
//   wiped disk, padding, /dev/zero), can never be a real entry (zeroentry):
//   it is handed out, and the walk ends with it. kolvatra cannot open its
//   empty name and ends its run there.
// - Data the caller leaves unread is passed over by the next call of next()
//   or end(), or by passdata().
// - A read error ends the walk ("Input file read error (PATH)"), reported by
//   end(), which then writes no total line.
//
// The listing, for the callers that write one: the two header values when
// the walk is opened, one line per file or directory entry when next()
// hands it out, before anything else is said of it, and the total of the
// file entries' sizes, a 32-bit value that wraps, at end().
//
// Every error line of the walk goes to one reporter: the standard error, as
// it is met, or a function the caller gives, for a walk on a thread of its
// own (kolvatra-tar), whose lines must reach the standard error in order
// with the caller's.
#pragma once

#include "archive/archivereader.h"
#include "archive/format.h"
#include "common/status.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>

// Filled by name at the call; what is not set is off.
struct walkoptions {
    // The walk writes the listing on the standard output.
    bool listing = false;
    // --names=latin1: names are Latin-1, and converted (walkentry::converted)
    // is their UTF-8 form. Else converted is the name as stored.
    bool latin1 = false;
    // Takes each error line, whole, with its newline. Empty: each goes to
    // the standard error as it is met (report()).
    std::function<void(std::string line)> reporter;
};

// A file or directory entry as the walk hands it out.
struct walkentry {
    // As stored: the name that kolvatra creates, its size and kind.
    entryheader header;
    // The name as the command shows it, in the listing and the error lines,
    // and stores it in another format (walkoptions::latin1).
    std::string converted;
    // Where the entry's data begins in the archive: right after its header.
    // A directory's, or a file's of size 0 or less, holds no bytes there.
    std::uint64_t offset;
    // How many bytes of the data the archive holds: the size, or fewer when
    // the archive ends first; 0 for a directory and for a negative size.
    // Data past `held` reads as zeros in what kolvatra writes.
    // For an archive in a regular file the walk knows it when it hands the
    // entry out, from the file's size. A pipe's length is not known ahead:
    // there it is the size until the data has been read to its end or
    // passed over (read() coming short, passdata()), and the bytes that came
    // after that.
    std::uint64_t held;
};

class archivewalk {
public:
    explicit archivewalk(walkoptions given);
    archivewalk(const archivewalk&) = delete;
    archivewalk& operator=(const archivewalk&) = delete;

    // Opens the archive at `path` and takes its header; false, reported
    // ("Input file open error (PATH)"), when it cannot be opened.
    bool open(const char* path);
    // The same for an archive stream already open, such as the standard
    // input or bytes in memory, which the walk takes over and closes; `path`
    // names it in error lines.
    void open(std::FILE* opened, const char* path);

    // The archive's header, once the walk is open.
    const archiveheader& header() const { return archive; }

    // Whether the read of the header brought all its bytes: not after a
    // read error, nor from an archive, file or pipe alike, that ended first.
    bool headerwhole() const { return whole; }

    // The next file or directory entry, or null at the end of the walk. The
    // data of the entry before, whatever of it was not read, is passed over
    // first. The entry stays valid until the next call.
    const walkentry* next();

    // The entry next() handed out last.
    const walkentry& entry() const { return current; }

    // Reads up to `size` more bytes of the current file entry's data into
    // `buffer` and returns how many came; 0 once all of it was read. Fewer
    // come only at the end of the archive, which is reported here as the
    // data cut short, or when a read fails (failed()).
    std::size_t read(unsigned char* buffer, std::size_t size);

    // Passes over what is left of the current file entry's data, so that
    // its `held` is known also for a pipe.
    void passdata();

    // Whether a read of the archive failed. next() then hands out nothing
    // more, and end() reports it.
    bool failed() const { return reader.failed(); }

    // Ends the walk: passes over what is left, closes the archive and writes
    // the total line. Returns the walk's status: the worst of what it met
    // (statusreported for a line it reported), or statusended, with no
    // total line, after a read error or when the listing could not be
    // written.
    int end();

    // The total of the file entries' sizes so far, wrapped to 32 bits.
    std::int32_t total() const { return static_cast<std::int32_t>(allsize); }

private:
    friend void walkreport(archivewalk& walk, const char* format, ...);

    void start();
    void cutshort();
    bool takeentry();
    void raise(int worse);

    walkoptions options;
    archivereader reader;
    const char* path = nullptr;
    archiveheader archive{};
    bool whole = false; // the header was read whole
    walkentry current{};
    std::uint64_t position = 0; // the bytes of the archive consumed
    std::uint64_t length = 0; // the archive file's size; 0 when not known
    bool known = false; // whether the archive has a size to go by
    std::size_t left = 0; // bytes of the current file's data still to come
    bool ended = false; // the walk met its end
    std::uint32_t allsize = 0;
    int status = statusclean;
};

// Writes an error line through the walk's reporter, where the walk writes
// its own.
[[gnu::format(printf, 2, 3)]] void walkreport(archivewalk& walk, const char* format, ...);
