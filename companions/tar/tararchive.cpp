#include "companions/tar/tararchive.h"

#include "archive/archivereader.h"
#include "common/descriptor.h"
#include "common/messages.h"
#include "common/options.h"
#include "common/report.h"
#include "companions/tar/readahead.h"
#include "companions/tar/tarmessages.h"

#include <archive.h>
#include <archive_entry.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// The archive is read through a stream buffer of this size. It is small, so
// that most data is read straight into its place in the walk's blocks
// rather than copied out of the buffer.
constexpr std::size_t readbuffersize = 16 * 1024;

// Data cut short is made up with zero bytes from a buffer of this size.
constexpr std::size_t zerossize = 64 * 1024;

// The tar stream leaves through a buffer of this size, which gathers
// headers, padding and small pieces of data; a piece of at least
// `directwrite` bytes is written as it is, without a copy.
constexpr std::size_t streambuffersize = 64 * 1024;
constexpr std::size_t directwrite = 8 * 1024;
static_assert(directwrite <= streambuffersize, "a piece that is not written directly must fit the buffer");

struct tarcloser {
    void operator()(archive* tar) const { archive_write_free(tar); }
};
using tarwriter = std::unique_ptr<archive, tarcloser>;

struct entrycloser {
    void operator()(archive_entry* entry) const { archive_entry_free(entry); }
};
using tarentry = std::unique_ptr<archive_entry, entrycloser>;

// What every entry of one run shares. One tar header is filled afresh for
// each entry.
struct converter {
    readahead& walk;
    archive* tar;
    archive_entry* header;
    std::time_t mtime;
    std::vector<unsigned char> zeros;
    bool readfailed;
};

struct tarstream {
    std::vector<unsigned char> buffer;
    std::size_t used;
    bool abandoned; // nothing more is written
};

bool flush(tarstream& out)
{
    const bool written = writeall(STDOUT_FILENO, out.buffer.data(), out.used, out.used);
    out.used = 0;
    return written;
}

// libarchive's writes. A failure carries the system's text, which the error
// line shows.
la_ssize_t writestream(archive* tar, void* stream, const void* data, std::size_t size)
{
    tarstream& out = *static_cast<tarstream*>(stream);
    if (out.abandoned) {
        archive_set_error(tar, ECANCELED, "%s", std::strerror(ECANCELED));
        return -1;
    }
    const auto bytes = static_cast<const unsigned char*>(data);
    bool written = true;
    if (size >= directwrite || out.used + size > out.buffer.size())
        written = flush(out);
    if (written && size >= directwrite) {
        written = writeall(STDOUT_FILENO, bytes, size, size);
    } else if (written) {
        std::memcpy(out.buffer.data() + out.used, bytes, size);
        out.used += size;
    }
    if (written)
        return static_cast<la_ssize_t>(size);
    archive_set_error(tar, errno, "%s", std::strerror(errno));
    return -1;
}

int writefailure(archive* tar)
{
    report(tarwriteerror, archive_error_string(tar));
    return statusended;
}

bool writedata(converter& c, const unsigned char* data, std::size_t size)
{
    return archive_write_data(c.tar, data, size) == static_cast<la_ssize_t>(size);
}

// Entries that could not be stored in a tar stream, or that no tar tool
// should create, are passed over with a message.
bool refused(const entryheader& entry)
{
    if (entry.name.empty()) {
        report(tarnoname);
        return true;
    }
    if (leavesdirectory(entry.name)) {
        report(nameleaves, reportedname(entry.name).c_str());
        return true;
    }
    return false;
}

// The tar header of an entry: owner 0/0 with no names, the archive's own
// modification time and no other time, so that the same archive always
// gives the same tar bytes.
int writeheader(converter& c, const entryheader& entry, mode_t type, mode_t permissions, std::size_t size)
{
    archive_entry* header = archive_entry_clear(c.header);
    archive_entry_copy_pathname(header, entry.name.c_str());
    archive_entry_set_filetype(header, type);
    archive_entry_set_perm(header, permissions);
    archive_entry_set_uid(header, 0);
    archive_entry_set_gid(header, 0);
    archive_entry_set_size(header, static_cast<la_int64_t>(size));
    archive_entry_set_mtime(header, c.mtime, 0);
    // A warning only says that a name is not UTF-8 and went in as raw bytes.
    return archive_write_header(c.tar, header);
}

int convertfile(converter& c, const entryheader& entry)
{
    // A negative size has no data to convert, and passes over nothing.
    if (entry.size < 0) {
        report(memallocerror, static_cast<int>(entry.size));
        return statusreported;
    }
    const auto size = static_cast<std::size_t>(entry.size);
    // A name that kolvatra can never create as a file (a trailing slash, a
    // last component ".") would make tar tools take the entry for a
    // directory and its data for headers.
    const bool notfile = !entry.name.empty() && namesnofile(entry.name);
    if (notfile)
        report(tarnotfile, reportedname(entry.name).c_str());
    const bool passover = notfile || refused(entry);
    if (!passover && writeheader(c, entry, AE_IFREG, 0644, size) < ARCHIVE_WARN)
        return writefailure(c.tar);

    // The data arrives in pieces, until the entry's size is reached or one
    // comes short at the end of the archive.
    std::size_t left = size;
    bool cut = false;
    while (left > 0 && !cut) {
        const walkstep piece = c.walk.next();
        if (piece.failed) {
            c.readfailed = true;
            return statusended;
        }
        if (!passover && !writedata(c, piece.bytes, piece.got))
            return writefailure(c.tar);
        left -= piece.got;
        cut = piece.ateof;
    }
    if (cut)
        report(inputtruncated, reportedname(entry.name).c_str());
    if (passover)
        return statusreported;

    // Data cut short by the end of the archive reads as zero bytes, as
    // kolvatra writes it: the entry keeps its declared size.
    while (left > 0) {
        const std::size_t zeros = std::min(left, c.zeros.size());
        if (!writedata(c, c.zeros.data(), zeros))
            return writefailure(c.tar);
        left -= zeros;
    }
    return cut ? statusreported : statusclean;
}

int convertdirectory(converter& c, const entryheader& entry)
{
    if (refused(entry))
        return statusreported;
    // libarchive ends a directory's name with a slash, as tar tools expect.
    if (writeheader(c, entry, AE_IFDIR, 0755, 0) < ARCHIVE_WARN)
        return writefailure(c.tar);
    return statusclean;
}

// Ends the tar stream unfinished after a run that ended early: without the
// end-of-archive blocks that libarchive would write when the writer is
// freed, so that the stream does not pass for a whole one.
int abandon(tarstream& out)
{
    out.abandoned = true;
    return statusended;
}

} // namespace

int tararchive(int argc, char** argv)
{
    int answered = statusclean;
    if (argc == 2 && answeredoption(argv[1], tarusage, tarhelp, "kolvatra-tar", answered))
        return answered;
    if (argc != 2) {
        report(tarusage);
        return statusended;
    }
    if (::isatty(STDOUT_FILENO) == 1) {
        report(tarterminal);
        return statusended;
    }
    const char* path = argv[1];

    std::FILE* opened = std::fopen(path, "rb");
    if (!opened) {
        report(inputopenerror, path);
        return statusended;
    }
    // Every entry gets the archive file's own modification time. A pipe or a
    // device has none that stays the same from run to run: its entries get
    // 0, the epoch.
    struct stat status;
    const std::time_t mtime = ::fstat(::fileno(opened), &status) == 0 && S_ISREG(status.st_mode) ? status.st_mtime : 0;

    // Declared before the reader, so that it outlives the stream using it.
    std::vector<char> readbuffer(readbuffersize);
    archivereader reader;
    reader.openstream(opened);
    std::setvbuf(opened, readbuffer.data(), _IOFBF, readbuffer.size());

    tarstream out{std::vector<unsigned char>(streambuffersize), 0, false};
    const tarwriter tar(archive_write_new());
    const tarentry header(archive_entry_new());
    if (!tar || !header) {
        report(tarwriteerror, std::strerror(ENOMEM));
        return statusended;
    }
    // The restricted pax format writes a plain ustar header wherever one
    // holds the entry, and adds a pax extended header only for what ustar
    // cannot hold: a name too long for it, or one that is not ASCII.
    // Unblocked, as the stream's own buffer gathers the writes; the stream
    // ends right after its two end-of-archive blocks.
    if (archive_write_set_format_pax_restricted(tar.get()) != ARCHIVE_OK ||
        archive_write_set_bytes_per_block(tar.get(), 0) != ARCHIVE_OK ||
        archive_write_open(tar.get(), &out, nullptr, writestream, nullptr) != ARCHIVE_OK) {
        report(tarwriteerror, archive_error_string(tar.get()));
        return statusended;
    }

    reader.readheader();
    if (reader.failed()) {
        report(inputreaderror, path);
        return abandon(out);
    }
    int result = statusclean;
    if (reader.ateof()) {
        report(inputtruncated, path);
        result = statusreported;
    }

    readahead walk(reader);
    if (const int error = walk.start()) {
        report(tarwriteerror, std::strerror(error));
        return abandon(out);
    }
    converter c{walk, tar.get(), header.get(), mtime, std::vector<unsigned char>(zerossize), false};
    for (;;) {
        const walkstep step = walk.next();
        if (step.kind == walkstep::endstep || step.failed) {
            c.readfailed = step.failed;
            break;
        }
        // An entry whose size or kind was cut short is not converted; the
        // walk ends with it.
        if (step.ateof) {
            report(inputtruncated, reportedname(step.header.name).c_str());
            result = statusreported;
            break;
        }
        int outcome = statusclean;
        switch (step.header.kind) {
        case filekind:
            outcome = convertfile(c, step.header);
            break;
        case directorykind:
            outcome = convertdirectory(c, step.header);
            break;
        default:
            // Entries of any other kind have no data and are passed over,
            // as kolvatra passes them over.
            break;
        }
        if (c.readfailed)
            break;
        if (outcome == statusended)
            return abandon(out);
        result = std::max(result, outcome);
    }
    if (c.readfailed) {
        report(inputreaderror, path);
        return abandon(out);
    }

    if (archive_write_close(tar.get()) != ARCHIVE_OK)
        return writefailure(tar.get());
    // What is left in the buffer goes out here: libarchive would not tell
    // of a failure to write it from its closing callback.
    if (!flush(out)) {
        report(tarwriteerror, std::strerror(errno));
        return statusended;
    }
    return result;
}
