// The walk of an archive: the one owner of how entries follow each other,
// for every command that reads an archive (kolvatra, kolvatra-list,
// kolvatra-tar, kolvatra-mount) and for the page. The caller pulls: it opens
// the walk, takes one entry after another with next(), reads the current
// file's data with read() or readpadded(), or passes it over with
// passdata(), and ends with end(). The walk applies the format's rules and
// says what it met as values; it writes nothing. Each caller writes what it
// chooses of it: the listing and kolvatra's lines for what the walk met
// (common/listing.h).
//
//     archivewalk walk(walkoptions{});
//     if (!walk.open(path))
//         ... "Input file open error (PATH)" ...
//     ... headerwhole(): the header was read whole ...
//     while (const walkentry* entry = walk.next()) {
//         ... entry->met: at once negativesize or zeros ...
//         ... walk.readpadded(buffer, size) or walk.passdata() ...
//         ... entry->met: cutshort once the data came short ...
//     }
//     ... walk.entry().met: headercut, or walk.failed() ...
//     walk.end();
//
// The rules, each with what the walk says of it:
// - The archive ends where the file ends (the end rule of archivereader.h).
// - The archive's header cut short: headerwhole() is false, and the walk
//   goes on to find no entry.
// - An entry whose size or kind is cut short is not handed out: next()
//   returns null, and entry() is that entry, met as headercut.
// - A file's data cut short: the entry is met as cutshort by the read() or
//   passdata() that comes to the archive's end, and the walk ends after it.
//   Past the bytes the archive holds, the data reads as zeros: readpadded()
//   says how many, heldpiece() where.
// - A file entry of a negative size has no data: it is handed out met as
//   negativesize, and passes over nothing.
// - An entry of a kind other than file and directory has no data and is
//   passed over without a word; next() never hands it out.
// - An entry header of zeros, which is what zero-filled space holds (a
//   wiped disk, padding, /dev/zero), can never be a real entry (zeroentry):
//   it is handed out, met as zeros, and the walk ends with it. kolvatra
//   cannot open its empty name and ends its run there.
// - Data the caller leaves unread is passed over by the next call of next()
//   or end(); a caller that reports data cut short passes it over itself
//   first (passdata()), as only that tells it.
// - A read error ends the walk: failed() holds, and the entry being read is
//   met as readerror.
#pragma once

#include "archive/archivereader.h"
#include "archive/format.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

// Filled by name at the call; what is not set is off.
struct walkoptions {
    // --names=latin1: names are Latin-1, and shown (walkentry::shown) is
    // their UTF-8 form. Else shown is the name as stored.
    bool latin1 = false;
};

// What the walk met at an entry, besides the entry itself.
enum class walkmet {
    nothing,
    negativesize, // a file of a negative size, which has no data
    zeros, // a header of zeros: the last entry handed out
    cutshort, // the data ends with the archive before the entry's size
    headercut, // the size or kind cut short: never handed out
    readerror, // a read of the archive failed
};

// A file or directory entry as the walk hands it out.
struct walkentry {
    // As stored: the name that kolvatra creates, its size and kind.
    entryheader header;
    // The name as the command shows it, in the listing and the error lines,
    // and stores it in another format (walkoptions::latin1).
    std::string shown;
    // Where the entry's data begins in the archive: right after its header.
    // A directory's, or a file's of size 0 or less, holds no bytes there.
    std::uint64_t offset;
    // How many bytes of the data the archive holds: the size, or fewer when
    // the archive ends first; 0 for a directory and for a negative size.
    // Data past `held` reads as zeros (heldpiece()).
    // For an archive in a regular file the walk knows it when it hands the
    // entry out, from the file's size. A pipe's length is not known ahead:
    // there it is the size until the data has been read to its end or
    // passed over (read() coming short, passdata()), and the bytes that came
    // after that.
    std::uint64_t held;
    walkmet met;
};

// A piece of a file's data: `held` bytes that the archive holds, then
// `zeros` bytes that it does not, which read as zeros.
struct datapiece {
    std::size_t held;
    std::size_t zeros;
};

// The piece of `count` bytes of a file's data from `start`, where the
// archive holds the data's first `held` bytes: the one rule of the bytes
// past `held`, for the walk and for the positioned reads of kolvatra-mount.
datapiece heldpiece(std::uint64_t held, std::uint64_t start, std::size_t count);

class archivewalk {
public:
    explicit archivewalk(walkoptions given);
    archivewalk(const archivewalk&) = delete;
    archivewalk& operator=(const archivewalk&) = delete;

    // Opens the archive at `path` and takes its header; false when it cannot
    // be opened.
    bool open(const char* path);
    // The same for an archive stream already open, such as the standard
    // input or bytes in memory, which the walk takes over and closes.
    void open(std::FILE* opened);

    // The archive's header, once the walk is open.
    const archiveheader& header() const { return archive; }

    // Whether the read of the header brought all its bytes: not after a
    // read error, nor from an archive, file or pipe alike, that ended first.
    bool headerwhole() const { return whole; }

    // The next file or directory entry, or null at the end of the walk. The
    // data of the entry before, whatever of it was not read, is passed over
    // first. The entry stays valid until the next call.
    const walkentry* next();

    // The entry next() handed out last, or the one whose header it found
    // cut short (walkmet::headercut).
    const walkentry& entry() const { return current; }

    // Reads up to `size` more bytes of the current file entry's data into
    // `buffer` and returns how many came; 0 once all of it was read. Fewer
    // come only at the end of the archive, where the entry is met as
    // cutshort, or when a read fails (failed()).
    std::size_t read(unsigned char* buffer, std::size_t size);

    // Reads up to `size` more bytes of the current file entry's data into
    // `buffer`, as read() does, and says how many zeros follow them: none
    // until the read that comes to the archive's end, which gives the rest
    // of the data, to the entry's size, as zeros. Zeros are not written into
    // `buffer`: each caller makes them its own way.
    datapiece readpadded(unsigned char* buffer, std::size_t size);

    // Passes over what is left of the current file entry's data, so that
    // its `held` is known also for a pipe, and so is whether it was cut
    // short.
    void passdata();

    // Whether a read of the archive failed. next() then hands out nothing
    // more.
    bool failed() const { return reader.failed(); }

    // Ends the walk: passes over what is left and closes the archive.
    void end();

    // The total of the file entries' sizes so far, wrapped to 32 bits.
    std::int32_t total() const { return static_cast<std::int32_t>(allsize); }

private:
    void start();
    void cutshort();
    bool takeentry();

    walkoptions options;
    archivereader reader;
    archiveheader archive{};
    bool whole = false; // the header was read whole
    walkentry current{};
    std::uint64_t position = 0; // the bytes of the archive consumed
    std::uint64_t length = 0; // the archive file's size; 0 when not known
    bool known = false; // whether the archive has a size to go by
    std::size_t left = 0; // bytes of the current file's data still to come
    std::size_t padleft = 0; // bytes of it still to come, held or zeros (readpadded)
    bool ended = false; // the walk met its end
    std::uint32_t allsize = 0;
};
