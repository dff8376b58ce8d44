#include "companions/tar/tararchive.h"

#include "archive/filestream.h"
#include "common/describe.h"
#include "common/descriptor.h"
#include "common/extractplan.h"
#include "common/listing.h"
#include "common/messages.h"
#include "common/options.h"
#include "common/report.h"
#include "common/status.h"
#include "common/walkarchive.h"
#include "companions/tar/tarmessages.h"
#include "companions/tar/tarname.h"
#include "companions/tar/walkthread.h"

#include <archive.h>
#include <archive_entry.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>
#include <vector>

namespace {

// The archive is read through a stream buffer of this size. It is small,
// smaller than the pieces of data the walk's blocks take, so that most data
// is read straight into its place in a block rather than copied out of the
// buffer.
constexpr std::size_t readbuffersize = 4 * 1024;

// Data cut short is made up with zero bytes from a buffer of this size.
constexpr std::size_t zerossize = 64 * 1024;

// The tar stream leaves through a buffer that gathers headers, padding and
// small pieces, and goes out together with the start of the next large
// piece in one write. Into a pipe every write is of `pipewrite` bytes, the
// rest of a large piece written as it is in writes of that size and its
// end gathered: the reader takes each while it is still in the processor's
// caches, where larger writes make both sides wait on memory. Into a file
// or a device a piece of at least `directwrite` bytes goes out whole, after
// what the buffer holds, without a copy: fewer and larger writes cost less.
constexpr std::size_t pipewrite = 16 * 1024;
constexpr std::size_t filebuffer = 64 * 1024;
constexpr std::size_t directwrite = 8 * 1024;
static_assert(directwrite <= filebuffer, "a piece that is not written directly must fit the buffer");

// The walk hands its data on in blocks of this size: into a pipe, of one
// write, so that a piece goes from the archive into the pipe while it is
// still in the cache of the processor that read it; else large ones, which
// the two threads pass between them less often.
constexpr std::size_t pipeblock = pipewrite;
constexpr std::size_t fileblock = 256 * 1024;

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
    walkthread& ahead;
    archive* tar;
    archive_entry* header;
    std::time_t mtime;
    std::vector<unsigned char> zeros;
};

// Filled by name; the buffer is given its size.
struct tarstream {
    bool pipe = false; // writes of pipewrite bytes each, all but the last
    std::vector<unsigned char> buffer;
    std::size_t used = 0;
    bool abandoned = false; // nothing more is written
};

bool flush(tarstream& out)
{
    const bool written = writeall(STDOUT_FILENO, out.buffer.data(), out.used, out.used);
    out.used = 0;
    return written;
}

// Writes what the buffer holds and then the first `size` bytes of `bytes`,
// in one write where the output takes them all at once.
bool flushwith(tarstream& out, const unsigned char* bytes, std::size_t size)
{
    iovec parts[2] = {{out.buffer.data(), out.used}, {const_cast<unsigned char*>(bytes), size}};
    ssize_t written;
    while ((written = ::writev(STDOUT_FILENO, parts, 2)) < 0 && errno == EINTR) { }
    if (written < 0)
        return false;
    auto done = static_cast<std::size_t>(written);
    const std::size_t buffered = std::min(done, out.used);
    const bool rest = writeall(STDOUT_FILENO, out.buffer.data() + buffered, out.used - buffered, out.used) &&
        writeall(STDOUT_FILENO, bytes + (done - buffered), size - (done - buffered), size);
    out.used = 0;
    return rest;
}

// Into a pipe: writes of the buffer's size.
bool writepipe(tarstream& out, const unsigned char* bytes, std::size_t size)
{
    const std::size_t writesize = out.buffer.size();
    bool written = true;
    while (written && size > 0) {
        if (out.used == 0 && size >= writesize) {
            const std::size_t whole = size - size % writesize;
            written = writeall(STDOUT_FILENO, bytes, whole, writesize);
            bytes += whole;
            size -= whole;
        } else if (out.used + size >= writesize) {
            const std::size_t taken = writesize - out.used;
            written = flushwith(out, bytes, taken);
            bytes += taken;
            size -= taken;
        } else {
            std::memcpy(out.buffer.data() + out.used, bytes, size);
            out.used += size;
            size = 0;
        }
    }
    return written;
}

// Into a file or a device: large pieces whole.
bool writefile(tarstream& out, const unsigned char* bytes, std::size_t size)
{
    if (size >= directwrite)
        return flushwith(out, bytes, size);
    if (out.used + size > out.buffer.size() && !flush(out))
        return false;
    std::memcpy(out.buffer.data() + out.used, bytes, size);
    out.used += size;
    return true;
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
    if (out.pipe ? writepipe(out, bytes, size) : writefile(out, bytes, size))
        return static_cast<la_ssize_t>(size);
    archive_set_error(tar, errno, "%s", std::strerror(errno));
    return -1;
}

int writefailure(archive* tar)
{
    report(tarwriteerror, archive_error_string(tar));
    return statusended;
}

bool writetardata(converter& conversion, const unsigned char* data, std::size_t size)
{
    return archive_write_data(conversion.tar, data, size) == static_cast<la_ssize_t>(size);
}

// The tar header of an entry: owner 0/0 with no names, the archive's own
// modification time and no other time, so that the same archive always
// gives the same tar bytes.
int writeheader(converter& conversion, const std::string& name, mode_t type, mode_t permissions, std::size_t size)
{
    archive_entry* header = archive_entry_clear(conversion.header);
    archive_entry_copy_pathname(header, name.c_str());
    archive_entry_set_filetype(header, type);
    archive_entry_set_perm(header, permissions);
    archive_entry_set_uid(header, 0);
    archive_entry_set_gid(header, 0);
    archive_entry_set_size(header, static_cast<la_int64_t>(size));
    archive_entry_set_mtime(header, conversion.mtime, 0);
    // A warning only says that a name is not UTF-8 and went in as raw bytes.
    return archive_write_header(conversion.tar, header);
}

// Builds and writes the tar stream of the steps the walk gives; the status
// of the walk's end, or statusended when the stream cannot be written.
int convert(converter& conversion)
{
    for (;;) {
        const walkstep step = conversion.ahead.next();
        switch (step.kind) {
        case walkstep::filestep:
            if (writeheader(conversion, step.text, AE_IFREG, 0644, step.size) < ARCHIVE_WARN)
                return writefailure(conversion.tar);
            break;
        case walkstep::directorystep:
            // libarchive ends a directory's name with a slash, as tar tools
            // expect.
            if (writeheader(conversion, step.text, AE_IFDIR, 0755, 0) < ARCHIVE_WARN)
                return writefailure(conversion.tar);
            break;
        case walkstep::piecestep:
            if (!writetardata(conversion, step.bytes, step.size))
                return writefailure(conversion.tar);
            break;
        case walkstep::zerosstep:
            for (std::size_t left = step.size; left > 0;) {
                const std::size_t zeros = std::min(left, conversion.zeros.size());
                if (!writetardata(conversion, conversion.zeros.data(), zeros))
                    return writefailure(conversion.tar);
                left -= zeros;
            }
            break;
        case walkstep::reportstep:
            report("%s", step.text.c_str());
            break;
        case walkstep::endstep:
            return step.status;
        }
    }
}

// The walk on its own thread and what it is given. The thread is stopped
// before the stream would be closed here.
struct tarwalk {
    filestream stream; // until the walk takes it over
    const char* path;
    walkoptions options;
    walkthread ahead;
};

// Gives a line, when there is one, as a step, in its place among the
// entries: statusreported then, else statusclean.
int say(walkthread& ahead, const std::string& line)
{
    if (line.empty())
        return statusclean;
    ahead.push({walkstep::reportstep, line, nullptr, 0, 0});
    return statusreported;
}

// The line for an entry that cannot be stored in a tar stream, or that no
// tar tool should create, which is then passed over; empty for one that
// goes in. The rules of the name alone are the plan's (decidename), in its
// order, with the stream's own among them where a name meets two, so that
// it keeps the line it has always had: a file's name that names no file is
// said so before the plan's rule of a name that leaves, and a name that
// names the directory the stream is extracted into before the plan's rule
// of a long component.
std::string refusal(const walkentry& entry)
{
    const entryheader& header = entry.header;
    // The name as it goes into the stream, and into the messages.
    const std::string shown = reportedname(entry.shown);
    // A name that kolvatra can never create as a file (a trailing slash, a
    // last component ".") would make tar tools take the entry for a
    // directory and its data for headers.
    if (header.kind == filekind && !header.name.empty() && namesnofile(header.name))
        return formatted(tarnotfile, shown.c_str());
    const extractdecision decision = decidename(header);
    // Zeros, where the walk ends, get the line kolvatra ends its run with.
    if (entry.met == walkmet::zeros || decision.reason == reasonleaves)
        return describe(decision, shown);
    if (decision.reason == reasonnoname)
        return formatted(tarnoname);
    // A stream never names the directory it is extracted into, whose mode
    // and time are the user's.
    if (namesextractiondirectory(streamname(entry.shown, header.kind == directorykind)))
        return formatted(tarnotfile, shown.c_str());
    // Neither kolvatra nor a tar tool can ever create such a name; one
    // converted to UTF-8 may be longer than the name as stored.
    if (decision.reason == reasonlongcomponent || componenttoolong(entry.shown))
        return formatted(longcomponent, shown.c_str());
    return std::string();
}

// Passes an entry over, with its line, and with the data's cut when it
// meets one.
int passover(archivewalk& walk, const walkentry& entry, const std::string& line, walkthread& ahead)
{
    say(ahead, line);
    walk.passdata();
    say(ahead, cutline(entry));
    return statusreported;
}

// A file entry of a size of 0 or more, and its data, as steps.
int takefile(archivewalk& walk, const walkentry& entry, walkthread& ahead)
{
    const std::string refused = refusal(entry);
    if (!refused.empty())
        return passover(walk, entry, refused, ahead);
    const auto size = static_cast<std::size_t>(entry.header.size);
    if (!ahead.push({walkstep::filestep, entry.shown, nullptr, size, 0}))
        return statusended;

    // The data follows in pieces, until the entry's size is reached or the
    // archive ends, past which the data reads as zero bytes, as kolvatra
    // writes it: the entry keeps its declared size.
    for (std::size_t left = size; left > 0;) {
        std::size_t got = 0;
        datapiece piece{0, 0};
        const bool taken = ahead.readpiece(left, got, [&walk, &piece](unsigned char* bytes, std::size_t room) {
            piece = walk.readpadded(bytes, room);
            return piece.held;
        });
        if (!taken)
            return statusended;
        // After a read error the walk hands out nothing more, and its end
        // reports it; the stream stays unfinished: nothing is made up for
        // what was never read.
        if (walk.failed())
            return statusclean;
        left -= got + piece.zeros;
        if (piece.zeros > 0) {
            const int status = say(ahead, cutline(entry));
            return ahead.push({walkstep::zerosstep, {}, nullptr, piece.zeros, 0}) ? status : statusended;
        }
    }
    return statusclean;
}

int takedirectory(archivewalk& walk, const walkentry& entry, walkthread& ahead)
{
    const std::string refused = refusal(entry);
    if (!refused.empty())
        return passover(walk, entry, refused, ahead);
    return ahead.push({walkstep::directorystep, entry.shown, nullptr, 0, 0}) ? statusclean : statusended;
}

// The walk, run on the walking thread: each entry it hands out and each
// line for what it met become steps, in the archive's order.
int walkahead(tarwalk& walking)
{
    walkthread& ahead = walking.ahead;
    archivewalk walk(walking.options);
    walk.open(walking.stream.release());
    int status = say(ahead, openedline(walk, walking.path));
    while (const walkentry* entry = walk.next()) {
        status = std::max(status, say(ahead, handedline(*entry)));
        int outcome = statusclean;
        // A negative size has no data, and its line is said.
        if (entry->header.kind == directorykind)
            outcome = takedirectory(walk, *entry, ahead);
        else if (entry->header.size >= 0)
            outcome = takefile(walk, *entry, ahead);
        if (outcome == statusended)
            return statusended;
        status = std::max(status, outcome);
    }
    status = std::max(status, say(ahead, endedline(walk, walking.path)));
    const bool failed = walk.failed();
    walk.end();
    return failed ? statusended : status;
}

// Ends the tar stream unfinished after a run that ended early: without the
// end-of-archive blocks that libarchive would write when the writer is
// freed, so that the stream does not pass for a whole one.
int abandon(tarstream& out)
{
    out.abandoned = true;
    return statusended;
}

const std::string tarhelptext = std::string(tarhelp) + helpoptions;

} // namespace

int tararchive(int argc, char** argv)
{
    commandline line;
    int answered = statusclean;
    if (!readcommandline(argc, argv, {"kolvatra-tar", tarusage, tarhelptext.c_str()}, line, answered))
        return answered;
    if (::isatty(STDOUT_FILENO) == 1) {
        report(tarterminal);
        return statusended;
    }
    const char* path = line.archive;
    std::FILE* opened = openarchivefile(path);
    if (!opened)
        return statusended;
    // Every entry gets the archive file's own modification time. A pipe or a
    // device has none that stays the same from run to run: its entries get
    // 0, the epoch.
    struct stat status;
    const std::time_t mtime = ::fstat(::fileno(opened), &status) == 0 && S_ISREG(status.st_mode) ? status.st_mtime : 0;

    // Declared before the walk, so that it outlives the stream using it.
    std::vector<char> readbuffer(readbuffersize);
    std::setvbuf(opened, readbuffer.data(), _IOFBF, readbuffer.size());
    struct stat output;
    const bool pipe = ::fstat(STDOUT_FILENO, &output) == 0 && S_ISFIFO(output.st_mode);
    walkoptions options;
    options.latin1 = line.latin1;
    tarwalk walking{filestream(opened), path, options, walkthread(pipe ? pipeblock : fileblock)};

    tarstream out;
    out.pipe = pipe;
    out.buffer.resize(pipe ? pipewrite : filebuffer);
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

    if (const int error = walking.ahead.start([&walking] { return walkahead(walking); })) {
        report(tarwriteerror, std::strerror(error));
        return abandon(out);
    }
    converter conversion{walking.ahead, tar.get(), header.get(), mtime, std::vector<unsigned char>(zerossize)};
    const int result = convert(conversion);
    if (result == statusended)
        return abandon(out);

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
