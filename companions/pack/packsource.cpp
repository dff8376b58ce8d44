#include "companions/pack/packsource.h"

#include "common/descriptor.h"
#include "common/messages.h"
#include "common/report.h"
#include "companions/pack/packmessages.h"

#include <algorithm>
#include <archive.h>
#include <archive_entry.h>
#include <cerrno>
#include <clocale>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

struct archivefree {
    void operator()(archive* reading) const { archive_read_free(reading); }
};
using archivehandle = std::unique_ptr<archive, archivefree>;

constexpr std::size_t sourceblock = 1 << 16;

// libarchive's own text; the system's when it gives only an error number;
// and when it gives neither (a zip cut at its central directory), never
// the "Success" of errno 0.
bool sourcefailure(const std::string& source, archive* reading)
{
    const char* reason = archive_error_string(reading);
    if (!reason)
        reason = archive_errno(reading) != 0 ? std::strerror(archive_errno(reading)) : packsourcedamaged;
    report(packreaderror, reportedname(source).c_str(), reason);
    return false;
}

bool spoolfailure(const std::string& name)
{
    const char* reason = std::strerror(errno);
    report(packspoolerror, reportedname(name).c_str(), reason);
    return false;
}

// An unnamed file in the temporary directory (TMPDIR, else /tmp) that is
// gone with its descriptor; where the file system has no unnamed files, a
// named one removed at once.
descriptor spoolfile()
{
    const char* directory = std::getenv("TMPDIR");
    const std::string place = directory && *directory ? directory : "/tmp";
    descriptor spool(::open(place.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600));
    if (spool.valid() || (errno != EOPNOTSUPP && errno != EISDIR))
        return spool;
    std::string pattern = place + "/.kolvatra-pack.XXXXXX";
    spool = descriptor(::mkostemp(pattern.data(), O_CLOEXEC));
    if (spool.valid())
        ::unlink(pattern.c_str());
    return spool;
}

// The source as libarchive reads it. A pipe is read through `readpipe`,
// which keeps every byte it hands over in `kept` until the format is known:
// a format that must seek then reads the pipe whole from there.
struct sourcestream {
    int fd;
    descriptor kept;
    std::vector<unsigned char> block;
};

la_ssize_t readpipe(archive* reading, void* data, const void** buffer)
{
    auto* stream = static_cast<sourcestream*>(data);
    for (;;) {
        const ssize_t got = ::read(stream->fd, stream->block.data(), stream->block.size());
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            archive_set_error(reading, errno, "%s", std::strerror(errno));
            return -1;
        }
        const auto size = static_cast<std::size_t>(got);
        if (stream->kept.valid() && !writeall(stream->kept.get(), stream->block.data(), size, size)) {
            archive_set_error(reading, errno, "%s", std::strerror(errno));
            return -1;
        }
        *buffer = stream->block.data();
        return got;
    }
}

// `seeking`: the second reading, of a source that can seek, where a zip is
// read only through its central directory. Read front to back, a zip cut
// inside that directory still ends cleanly, and gives its links and every
// other entry the central directory would type as plain files.
archivehandle newreader(bool seeking)
{
    archivehandle reading(archive_read_new());
    if (!reading)
        return reading;
    archive_read_support_filter_all(reading.get());
    // Every format libarchive reads but mtree: an mtree text takes its files'
    // contents from this system's own paths, so a hostile one would copy
    // local files into the archive.
    // Tar comes first: with ISO 9660 ahead of it, libarchive takes a tar
    // cut inside a header for its end. No "empty" format either: a source
    // of no bytes at all is a failed producer, not an archive (an empty tar
    // is its two zero blocks).
    for (int (*support)(archive*) :
         {archive_read_support_format_tar, archive_read_support_format_7zip, archive_read_support_format_ar,
          archive_read_support_format_cab, archive_read_support_format_cpio, archive_read_support_format_iso9660,
          archive_read_support_format_lha, archive_read_support_format_rar, archive_read_support_format_rar5,
          archive_read_support_format_warc, archive_read_support_format_xar,
          seeking ? archive_read_support_format_zip_seekable : archive_read_support_format_zip})
        support(reading.get());
    return reading;
}

// Formats read front to back, whose names are the bytes of their headers:
// tar (pax's UTF-8 names included), cpio and ar. Every other format is read
// from a file that can seek (zip says what an entry is only in its central
// directory at the end, 7z keeps its headers there), and keeps its names as
// Unicode.
bool streamformat(archive* reading)
{
    const int base = archive_format(reading) & ARCHIVE_FORMAT_BASE_MASK;
    return base == ARCHIVE_FORMAT_TAR || base == ARCHIVE_FORMAT_CPIO || base == ARCHIVE_FORMAT_AR;
}

// Where the bytes of the files stored from one source can be read again,
// for the hard links that name them: the archive being written, or where
// that is a pipe, a spool that every file's data is copied to as well.
struct keptbytes {
    int fd;
    descriptor spool;
    std::uint64_t spoolsize;
};

// One file of the source, under all its names.
struct linkedfile {
    bool stored; // its bytes are kept at `offset`
    bool passed; // its bytes went by under a name passed over: never stored
    std::uint64_t offset;
    std::int32_t size;
    std::vector<std::string> waiting; // names whose bytes come with a later link
};

// The files of the source by each of their names as the source gives them,
// normalised: a hard link names one of these.
struct sourcefiles {
    std::map<std::string, std::size_t> byname;
    std::vector<linkedfile> files;
};

// What reading one source needs besides the packer.
struct sourcerun {
    packer& p;
    archive* reading;
    const std::string& source;
    keptbytes kept;
    sourcefiles links;
    bool unicodenames; // names that libarchive gives in Unicode's composed form
};

bool writedata(sourcerun& s, const unsigned char* data, std::size_t size)
{
    if (!s.p.writer.writedata(data, size))
        return writefailure(s.p.archivename);
    if (s.kept.spool.valid()) {
        if (!writeall(s.kept.spool.get(), data, size, size))
            return spoolfailure(s.source);
        s.kept.spoolsize += size;
    }
    return true;
}

// Where the next data written will be kept.
std::uint64_t keptoffset(const sourcerun& s) { return s.kept.spool.valid() ? s.kept.spoolsize : s.p.writer.written(); }

bool writezeros(sourcerun& s, std::uint64_t count)
{
    static const unsigned char zeros[sourceblock] = {};
    while (count > 0) {
        const std::size_t piece = static_cast<std::size_t>(std::min<std::uint64_t>(count, sizeof zeros));
        if (!writedata(s, zeros, piece))
            return false;
        count -= piece;
    }
    return true;
}

// Streams the entry's data into the archive: exactly the size its header
// gave, or the source is not what it says. The holes of a sparse file,
// the last one and a file that is all hole included, are its zeros.
bool copyentrydata(sourcerun& s, const std::string& name, la_int64_t size, bool sparse)
{
    la_int64_t at = 0;
    for (;;) {
        const void* block = nullptr;
        std::size_t length = 0;
        la_int64_t offset = 0;
        const int got = archive_read_data_block(s.reading, &block, &length, &offset);
        if (got == ARCHIVE_EOF)
            break;
        if (got != ARCHIVE_OK && got != ARCHIVE_WARN)
            return sourcefailure(s.source, s.reading);
        if (offset < at || offset > size || static_cast<la_int64_t>(length) > size - offset)
            return fail(packchanged, name);
        if (!writezeros(s, static_cast<std::uint64_t>(offset - at)) ||
            !writedata(s, static_cast<const unsigned char*>(block), length))
            return false;
        at = offset + static_cast<la_int64_t>(length);
    }
    if (at < size && !sparse)
        return fail(packchanged, name);
    return writezeros(s, static_cast<std::uint64_t>(size - at));
}

// Copies the kept bytes of a file stored already into the archive.
bool copykeptbytes(sourcerun& s, const linkedfile& file, const std::string& name)
{
    if (!s.kept.spool.valid() && !s.p.writer.flush())
        return writefailure(s.p.archivename);
    std::uint64_t offset = file.offset;
    for (auto left = static_cast<std::size_t>(file.size); left > 0;) {
        const ssize_t got =
            ::pread(s.kept.fd, s.p.buffer.data(), std::min(left, s.p.buffer.size()), static_cast<off_t>(offset));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return got < 0 ? spoolfailure(name) : fail(packchanged, name);
        const auto piece = static_cast<std::size_t>(got);
        if (!s.p.writer.writedata(s.p.buffer.data(), piece))
            return writefailure(s.p.archivename);
        offset += piece;
        left -= piece;
    }
    return true;
}

// The name a file entry is stored under, its Latin-1 form checked when
// the entry was read; empty when it clashes and is passed over.
std::string fileplace(sourcerun& s, const std::string& name)
{
    std::string stored;
    if (!storedname(s.p, name, stored))
        return "";
    if (clashes(s.p, stored, false)) {
        passover(s.p, packclash, name);
        return "";
    }
    return stored;
}

// Writes the header of a file stored under `name`, with its missing
// parents, and tells where its data will be kept; nothing when the name is
// passed over (`placed` false).
bool startfile(sourcerun& s, const std::string& name, std::int32_t size, bool& placed, std::uint64_t& offset)
{
    const std::string stored = fileplace(s, name);
    placed = !stored.empty();
    if (!placed)
        return true;
    if (!writeparents(s.p, stored) || !writeentry(s.p, {stored, size, filekind}))
        return false;
    offset = keptoffset(s);
    return true;
}

// Stores the entry's own data under `name` and notes where it is kept;
// `placed` tells whether the name was stored or passed over.
bool storeown(sourcerun& s, const std::string& name, la_int64_t size, bool sparse, std::size_t index, bool& placed)
{
    if (size > largestsize)
        return fail(packtoolarge, name);
    std::uint64_t offset = 0;
    if (!startfile(s, name, static_cast<std::int32_t>(size), placed, offset))
        return false;
    if (!placed)
        return true;
    if (!copyentrydata(s, name, size, sparse))
        return false;
    s.links.files[index] = {true, false, offset, static_cast<std::int32_t>(size),
                            std::move(s.links.files[index].waiting)};
    return true;
}

// Stores `name` with the kept bytes of the file `index`.
bool storecopy(sourcerun& s, const std::string& name, std::size_t index)
{
    const std::string stored = fileplace(s, name);
    if (stored.empty())
        return true;
    return writeparents(s.p, stored) && writeentry(s.p, {stored, s.links.files[index].size, filekind}) &&
        copykeptbytes(s, s.links.files[index], name);
}

// The names that waited for the bytes of the file `index`, now kept.
bool storewaiting(sourcerun& s, std::size_t index)
{
    std::vector<std::string> waiting;
    waiting.swap(s.links.files[index].waiting);
    for (const std::string& name : waiting) {
        if (!storecopy(s, name, index))
            return false;
    }
    return true;
}

// A file whose size the source gives only after its data: the entry header
// needs the size first, so the data is held in a spool file, at most the
// largest size an entry can hold.
bool storeunsized(sourcerun& s, const std::string& name, std::size_t index, bool& placed)
{
    descriptor spool = spoolfile();
    if (!spool.valid())
        return spoolfailure(name);
    std::size_t size = 0;
    for (;;) {
        const la_ssize_t got = archive_read_data(s.reading, s.p.buffer.data(), s.p.buffer.size());
        if (got < 0)
            return sourcefailure(s.source, s.reading);
        if (got == 0)
            break;
        const auto piece = static_cast<std::size_t>(got);
        size += piece;
        if (size > static_cast<std::size_t>(largestsize))
            return fail(packtoolarge, name);
        if (!writeall(spool.get(), s.p.buffer.data(), piece, piece))
            return spoolfailure(name);
    }
    std::uint64_t offset = 0;
    if (!startfile(s, name, static_cast<std::int32_t>(size), placed, offset))
        return false;
    if (!placed)
        return true;
    std::uint64_t at = 0;
    for (std::size_t left = size; left > 0;) {
        const ssize_t got =
            ::pread(spool.get(), s.p.buffer.data(), std::min(left, s.p.buffer.size()), static_cast<off_t>(at));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return spoolfailure(name);
        if (!writedata(s, s.p.buffer.data(), static_cast<std::size_t>(got)))
            return false;
        at += static_cast<std::size_t>(got);
        left -= static_cast<std::size_t>(got);
    }
    s.links.files[index] = {true, false, offset, static_cast<std::int32_t>(size), {}};
    return true;
}

// Stores the bytes a link carries under the first of the file's names that
// can be stored, the link's own first, then those that waited for them.
bool storecarried(sourcerun& s, const std::string& name, la_int64_t size, bool sparse, std::size_t index)
{
    std::vector<std::string> names{name};
    std::vector<std::string>& waiting = s.links.files[index].waiting;
    names.insert(names.end(), waiting.begin(), waiting.end());
    waiting.clear();
    for (std::size_t i = 0; i < names.size(); ++i) {
        bool placed = false;
        if (!storeown(s, names[i], size, sparse, index, placed))
            return false;
        if (placed) {
            s.links.files[index].waiting.assign(names.begin() + static_cast<std::ptrdiff_t>(i) + 1, names.end());
            return storewaiting(s, index);
        }
    }
    s.links.files[index].passed = !s.links.files[index].stored;
    return true;
}

bool storefile(sourcerun& s, archive_entry* entry, const std::string& name)
{
    const char* link = archive_entry_hardlink(entry);
    // A file of this source again, where libarchive gives names in
    // Unicode's composed form: the two names may have differed in the
    // source, so neither replaces the other.
    if (s.unicodenames && !link && s.links.byname.count(name) != 0) {
        passover(s.p, packclash, name);
        return true;
    }
    const bool sized = archive_entry_size_is_set(entry) != 0;
    const la_int64_t size = sized ? archive_entry_size(entry) : 0;
    const bool sparse = archive_entry_sparse_count(entry) > 0;
    if (link) {
        // The file the link names, as this source stored it or is to.
        const std::string target = link;
        const auto found = target.empty() || leavesdirectory(target) ? s.links.byname.end()
                                                                     : s.links.byname.find(normalisedname(target));
        if (found == s.links.byname.end()) {
            passover(s.p, packnotfile, name);
            return true;
        }
        const std::size_t index = found->second;
        s.links.byname[name] = index;
        // A link that carries the bytes (the last of cpio's newc and crc,
        // every one of odc) stores them, for itself and the names before.
        if (sized && size > 0)
            return storecarried(s, name, size, sparse, index);
        // The file's bytes went by with a name that was passed over.
        if (s.links.files[index].passed) {
            passover(s.p, packnotfile, name);
            return true;
        }
        if (s.links.files[index].stored)
            return storecopy(s, name, index);
        s.links.files[index].waiting.push_back(name);
        return true;
    }
    const std::size_t index = s.links.files.size();
    s.links.byname[name] = index;
    s.links.files.push_back({false, false, 0, 0, {}});
    // A file of several names with no bytes here may get them with a later
    // name (cpio's newc and crc put them on the last).
    if (archive_entry_nlink(entry) > 1 && sized && size == 0) {
        s.links.files[index].waiting.push_back(name);
        return true;
    }
    bool placed = false;
    if (!(sized ? storeown(s, name, size, sparse, index, placed) : storeunsized(s, name, index, placed)))
        return false;
    s.links.files[index].passed = !placed;
    return true;
}

// The files whose every name came without bytes are empty.
bool storeemptywaiting(sourcerun& s)
{
    for (std::size_t index = 0; index < s.links.files.size(); ++index) {
        linkedfile& file = s.links.files[index];
        if (file.waiting.empty())
            continue;
        file.stored = true;
        file.size = 0;
        if (!storewaiting(s, index))
            return false;
    }
    return true;
}

// The bookkeeping members of ar: GNU ar's symbol index ("/", "/SYM64/") and
// table of long names ("//").
bool arbookkeeping(archive* reading, const std::string& given)
{
    return (archive_format(reading) & ARCHIVE_FORMAT_BASE_MASK) == ARCHIVE_FORMAT_AR &&
        (given == "/" || given == "//" || given == "/SYM64/");
}

bool storeentry(sourcerun& s, archive_entry* entry)
{
    // Null when libarchive could not convert the name; its warning says so.
    const char* pathname = archive_entry_pathname(entry);
    if (!pathname)
        return sourcefailure(s.source, s.reading);
    const std::string given = pathname;
    if (arbookkeeping(s.reading, given))
        return true;
    if (leavesdirectory(given))
        return fail(nameleaves, given);
    const std::string name = normalisedname(given);
    // An entry with no file type but no symbolic link is a plain file, as
    // libarchive's own disk writer takes it: binutils' ar in its
    // deterministic mode stores its members as mode 644 and nothing more,
    // and a tar's hard link has no type of its own. In a tar, every other
    // entry has its type: one without is a hard link with an empty name.
    const bool symlink = archive_entry_symlink(entry) != nullptr;
    const bool tar = (archive_format(s.reading) & ARCHIVE_FORMAT_BASE_MASK) == ARCHIVE_FORMAT_TAR;
    mode_t type = archive_entry_filetype(entry);
    if (type == 0 && !symlink && (!tar || archive_entry_hardlink(entry)))
        type = AE_IFREG;
    if (symlink || (type != AE_IFREG && type != AE_IFDIR)) {
        passover(s.p, packnotfile, name.empty() ? given : name);
        return true;
    }
    // The source's own top ("." or "./") adds nothing; a file named so would
    // be created nowhere beneath the directory.
    if (name.empty())
        return type == AE_IFDIR || fail(nameleaves, given);
    std::string stored;
    if (!storedname(s.p, name, stored))
        return true;
    if (stored.size() > longestname)
        return fail(packlongname, name);
    if (type == AE_IFREG)
        return storefile(s, entry, name);
    if (clashes(s.p, stored, true)) {
        passover(s.p, packclash, name);
        return true;
    }
    // A directory the archive holds already, as a parent or an earlier
    // entry, adds nothing.
    return haveentry(s.p, stored) || (writeparents(s.p, stored) && writedirectory(s.p, stored));
}

bool readentries(sourcerun& s, int got, archive_entry* entry)
{
    for (;;) {
        if (got == ARCHIVE_EOF)
            return storeemptywaiting(s);
        if (got != ARCHIVE_OK && got != ARCHIVE_WARN)
            return sourcefailure(s.source, s.reading);
        if (!storeentry(s, entry))
            return false;
        got = archive_read_next_header(s.reading, &entry);
    }
}

// Copies what is left of the pipe into the bytes kept of it.
bool spoolrest(sourcestream& stream, const std::string& source)
{
    for (;;) {
        const ssize_t got = ::read(stream.fd, stream.block.data(), stream.block.size());
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return readfailure(source);
        if (got == 0)
            return true;
        const auto size = static_cast<std::size_t>(got);
        if (!writeall(stream.kept.get(), stream.block.data(), size, size))
            return spoolfailure(source);
    }
}

} // namespace

bool packsource(packer& p, int at, const std::string& source)
{
    descriptor file;
    int fd = STDIN_FILENO;
    if (source != "-") {
        file = descriptor(::openat(at, source.c_str(), O_RDONLY | O_CLOEXEC));
        if (!file.valid())
            return readfailure(source);
        // libarchive would only say that reading it failed.
        struct stat status;
        if (::fstat(file.get(), &status) == 0 && S_ISDIR(status.st_mode)) {
            errno = EISDIR;
            return readfailure(source);
        }
        fd = file.get();
    }
    // A pipe (or a FIFO) is read once: what is read of it is kept until its
    // format is known.
    off_t start = ::lseek(fd, 0, SEEK_CUR);
    sourcestream stream{fd, descriptor(), std::vector<unsigned char>(sourceblock)};
    if (start < 0) {
        stream.kept = spoolfile();
        if (!stream.kept.valid())
            return spoolfailure(source);
    }

    // In the C locale libarchive converts no name: those of tar, cpio and
    // ar come as their headers hold them, pax's UTF-8 ones included, which
    // it would otherwise fold to Unicode's composed form.
    std::setlocale(LC_CTYPE, "C");
    archivehandle reading = newreader(false);
    if (!reading) {
        errno = ENOMEM;
        return readfailure(source);
    }
    const int opened = start >= 0 ? archive_read_open_fd(reading.get(), fd, sourceblock)
                                  : archive_read_open(reading.get(), &stream, nullptr, readpipe, nullptr);
    if (opened != ARCHIVE_OK)
        return sourcefailure(source, reading.get());
    archive_entry* entry = nullptr;
    int got = archive_read_next_header(reading.get(), &entry);
    const bool header = got == ARCHIVE_OK || got == ARCHIVE_WARN;
    bool unicodenames = false;
    if ((header && !streamformat(reading.get())) || (!header && got != ARCHIVE_EOF && start < 0)) {
        // Read again from the start, from a file that can seek: the pipe's
        // bytes kept whole, in a spool, read in small pieces. The names of
        // these formats are Unicode, which libarchive gives only as UTF-8.
        if (start < 0) {
            if (!spoolrest(stream, source))
                return false;
            fd = stream.kept.get();
            start = 0;
        }
        if (::lseek(fd, start, SEEK_SET) != start)
            return readfailure(source);
        std::setlocale(LC_CTYPE, "C.UTF-8");
        const bool zip = header && (archive_format(reading.get()) & ARCHIVE_FORMAT_BASE_MASK) == ARCHIVE_FORMAT_ZIP;
        reading = newreader(true);
        if (!reading) {
            errno = ENOMEM;
            return readfailure(source);
        }
        if (archive_read_open_fd(reading.get(), fd, sourceblock) != ARCHIVE_OK) {
            // A zip without the end of its central directory.
            if (!zip)
                return sourcefailure(source, reading.get());
            report(packreaderror, reportedname(source).c_str(), packsourcedamaged);
            return false;
        }
        got = archive_read_next_header(reading.get(), &entry);
        unicodenames = !streamformat(reading.get());
    } else {
        // Read as a stream: nothing more is kept.
        stream.kept = descriptor();
    }

    sourcerun s{p, reading.get(), source, {p.readback, descriptor(), 0}, {}, unicodenames};
    if (p.readback < 0) {
        s.kept.spool = spoolfile();
        if (!s.kept.spool.valid())
            return spoolfailure(source);
        s.kept.fd = s.kept.spool.get();
    }
    return readentries(s, got, entry);
}
