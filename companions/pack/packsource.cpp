#include "companions/pack/packsource.h"

#include "common/descriptor.h"
#include "common/freshfile.h"
#include "common/messages.h"
#include "common/report.h"
#include "companions/pack/packmessages.h"

#include <algorithm>
#include <archive.h>
#include <archive_entry.h>
#include <cerrno>
#include <clocale>
#include <cstdint>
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

// The first bytes of a pipe are kept in memory while its format is not
// known: a tar or cpio is known by its first block, after a pax header of
// at most the MiB libarchive takes. Past this many (a format that keeps
// its headers at the end), they go on in a spool.
constexpr std::size_t keptinmemory = 2 << 20;

// libarchive's own text; the system's when it gives only an error number;
// and when it gives neither (a zip cut at its central directory, a cpio or
// 7z cut short), never the "Success" of errno 0.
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

// The source as libarchive reads it. A pipe is read through `readpipe`,
// which, while `keeping`, keeps every byte it hands over: in memory, then
// past keptinmemory bytes in a spool. Once the format is known, a tar, cpio
// or ar goes on as a stream and nothing more is kept; a format that must
// seek reads the pipe whole from the spool.
struct sourcestream {
    int fd;
    bool keeping;
    std::vector<unsigned char> memory;
    descriptor spool;
    int spoolerror; // why the spool failed, 0 while it has not
    std::vector<unsigned char> block;
};

// Makes the spool of what was kept in memory; false, with errno set, when
// it cannot be made or written.
bool startspool(sourcestream& stream)
{
    stream.spool = makespool();
    if (!stream.spool.valid() ||
        !writeall(stream.spool.get(), stream.memory.data(), stream.memory.size(), stream.memory.size()))
        return false;
    stream.memory = std::vector<unsigned char>();
    return true;
}

bool keep(sourcestream& stream, std::size_t size)
{
    if (!stream.spool.valid() && stream.memory.size() + size <= keptinmemory) {
        stream.memory.insert(stream.memory.end(), stream.block.begin(),
                             stream.block.begin() + static_cast<std::ptrdiff_t>(size));
        return true;
    }
    return (stream.spool.valid() || startspool(stream)) &&
        writeall(stream.spool.get(), stream.block.data(), size, size);
}

la_ssize_t readpipe(archive* reading, void* data, const void** buffer)
{
    auto* stream = static_cast<sourcestream*>(data);
    const ssize_t got = readall(stream->fd, stream->block.data(), stream->block.size());
    if (got < 0) {
        archive_set_error(reading, errno, "%s", std::strerror(errno));
        return -1;
    }
    if (stream->keeping && !keep(*stream, static_cast<std::size_t>(got))) {
        stream->spoolerror = errno;
        archive_set_error(reading, errno, "%s", std::strerror(errno));
        return -1;
    }
    *buffer = stream->block.data();
    return got;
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

// Bytes set aside in an unnamed file of the temporary directory, made when
// the first of them come.
struct spool {
    descriptor file;
    std::uint64_t size;
    int broken; // why it takes no more bytes, 0 while it does
};

// Appends to the spool; false, with errno set, when it cannot be made or
// written.
bool spoolwrite(spool& to, const unsigned char* data, std::size_t size)
{
    if (to.broken != 0) {
        errno = to.broken;
        return false;
    }
    if (!to.file.valid())
        to.file = makespool();
    if (!to.file.valid() || !writeall(to.file.get(), data, size, size))
        return false;
    to.size += size;
    return true;
}

// Gives up what a failed write left past `at`, so that the room is free for
// what comes next, which goes where the spool's size says. Where that cannot
// be done, the spool takes nothing more; what it holds stays readable.
void spoolcut(spool& to, std::uint64_t at)
{
    if (to.file.valid() &&
        (::ftruncate(to.file.get(), static_cast<off_t>(at)) != 0 ||
         ::lseek(to.file.get(), static_cast<off_t>(at), SEEK_SET) < 0))
        to.broken = errno;
    to.size = at;
}

// One file of the source, under all its names.
struct linkedfile {
    bool kept; // its bytes can be read again, from `fd` at `offset`
    int lost; // why its bytes could not be set aside, 0 if they were or need not be
    int fd;
    std::uint64_t offset;
    std::int32_t size;
    std::vector<std::string> waiting; // names written empty, whose bytes come with a later link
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
    // Where an archive written to a pipe cannot be read back: the bytes of
    // the files stored that a later hard link may name.
    spool kept;
    // The bytes of a file whose size the source gives only after its data,
    // and those of a file passed over under a name, which a later link may
    // give another.
    spool held;
    sourcefiles links;
    bool unicodenames; // names that libarchive gives in Unicode's composed form
    // The entries read so far, the current one included: where libarchive
    // gives no name, the entry's place says which it is, as bsdtar -t lists.
    std::uint64_t entries;
};

// Where the data of the entry being copied goes: into the archive, and
// with `keep` into `s.kept` as well; or with `hold` into `s.held` alone.
// Setting them aside may fail (`error`): only a later link that needs them
// says so.
struct datacopy {
    bool hold;
    bool keep;
    int error; // why they could not be set aside, 0 while they could
};

bool putdata(sourcerun& s, datacopy& c, const unsigned char* data, std::size_t size)
{
    if (!c.hold && !s.p.writer.writedata(data, size))
        return archivefailure(s.p.archivename);
    if ((c.hold || c.keep) && c.error == 0 && !spoolwrite(c.hold ? s.held : s.kept, data, size))
        c.error = errno;
    return true;
}

bool writezeros(sourcerun& s, datacopy& c, std::uint64_t count)
{
    static const unsigned char zeros[sourceblock] = {};
    while (count > 0) {
        const std::size_t piece = static_cast<std::size_t>(std::min<std::uint64_t>(count, sizeof zeros));
        if (!putdata(s, c, zeros, piece))
            return false;
        count -= piece;
    }
    return true;
}

// The bytes of data the sparse map of the entry gives, at most its size;
// -1 for a file without a map.
la_int64_t mappedbytes(archive_entry* entry, la_int64_t size)
{
    if (archive_entry_sparse_count(entry) == 0)
        return -1;
    la_int64_t mapped = 0;
    la_int64_t offset = 0;
    la_int64_t length = 0;
    archive_entry_sparse_reset(entry);
    while (archive_entry_sparse_next(entry, &offset, &length) == ARCHIVE_OK)
        mapped = length < size - mapped ? mapped + length : size;
    return mapped;
}

// Streams the entry's data where `c` says: exactly the size its header
// gave, or for a sparse file the bytes its map gives (`mapped`, -1 without
// a map), or the source is not what it says. The holes of a sparse file,
// the last one and a file that is all hole included, are its zeros. Data
// that ends short ends the run: written to a pipe, the archive holds what
// came.
bool copyentrydata(sourcerun& s, const std::string& name, la_int64_t size, la_int64_t mapped, datacopy& c)
{
    la_int64_t at = 0;
    la_int64_t data = 0;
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
        if (!writezeros(s, c, static_cast<std::uint64_t>(offset - at)) ||
            !putdata(s, c, static_cast<const unsigned char*>(block), length))
            return false;
        at = offset + static_cast<la_int64_t>(length);
        data += static_cast<la_int64_t>(length);
    }
    if (mapped < 0 ? at < size : data < mapped)
        return fail(packchanged, name);
    return writezeros(s, c, static_cast<std::uint64_t>(size - at));
}

// Copies the kept bytes of a file into the archive.
bool copykeptbytes(sourcerun& s, const linkedfile& file, const std::string& name)
{
    if (file.fd == s.p.readback && !s.p.writer.flush())
        return archivefailure(s.p.archivename);
    std::uint64_t offset = file.offset;
    for (auto left = static_cast<std::size_t>(file.size); left > 0;) {
        const ssize_t got =
            readall(file.fd, s.p.buffer.data(), std::min(left, s.p.buffer.size()), static_cast<off_t>(offset));
        if (got <= 0)
            return got < 0 ? spoolfailure(name) : fail(packchanged, name);
        const auto piece = static_cast<std::size_t>(got);
        if (!s.p.writer.writedata(s.p.buffer.data(), piece))
            return archivefailure(s.p.archivename);
        offset += piece;
        left -= piece;
    }
    return true;
}

// The name a file entry `name` is stored under, in `stored`: empty when it
// is passed over (no Latin-1 form, a clash). False when the run ends.
bool fileplace(sourcerun& s, const std::string& name, std::string& stored)
{
    if (!storedname(s.p, name, stored)) {
        stored.clear();
        return true;
    }
    bool clear = false;
    if (!namefits(s.p, stored, name, false, clear))
        return false;
    if (!clear)
        stored.clear();
    return true;
}

// Writes the header of a file of `size` bytes stored as `stored`, with
// its missing parents.
bool startfile(sourcerun& s, const std::string& stored, std::int32_t size)
{
    return writeparents(s.p, stored) && writeentry(s.p, {stored, size, filekind});
}

// Stores the entry's own data under `name` and notes where it is kept: in
// the archive where that can be read back, else, for a file that may not be
// alone in having its bytes (`maylink`), aside in `s.kept`; a name passed
// over has them held aside (`s.held`) for the names a later link gives it.
bool storeown(sourcerun& s, const std::string& name, la_int64_t size, la_int64_t mapped, std::size_t index,
              bool maylink)
{
    if (size > largestsize)
        return fail(packtoolarge, name);
    std::string stored;
    if (!fileplace(s, name, stored))
        return false;
    const bool hold = stored.empty();
    if (hold && !maylink)
        return true;
    if (!hold && !startfile(s, stored, static_cast<std::int32_t>(size)))
        return false;
    datacopy c{hold, !hold && s.p.readback < 0 && maylink, 0};
    spool& aside = hold ? s.held : s.kept;
    const std::uint64_t offset = c.hold || c.keep ? aside.size : s.p.writer.written();
    if (!copyentrydata(s, name, size, mapped, c))
        return false;
    linkedfile& file = s.links.files[index];
    if (c.error != 0) {
        // Only a later link would need them: it says so, if one comes.
        spoolcut(aside, offset);
        file.kept = false;
        file.lost = c.error;
        return true;
    }
    // A file of no bytes set aside may have no spool: none is read.
    file.kept = true;
    file.lost = 0;
    file.fd = c.hold || c.keep ? aside.file.get() : s.p.readback;
    file.offset = offset;
    file.size = static_cast<std::int32_t>(size);
    return true;
}

// Stores `name` with the kept bytes of the file `index`.
bool storecopy(sourcerun& s, const std::string& name, std::size_t index)
{
    std::string stored;
    if (!fileplace(s, name, stored))
        return false;
    if (stored.empty())
        return true;
    return startfile(s, stored, s.links.files[index].size) && copykeptbytes(s, s.links.files[index], name);
}

// Writes `name` of the file `index` empty, where the source has it, until
// a later link brings its bytes.
bool storeempty(sourcerun& s, const std::string& name, std::size_t index)
{
    std::string stored;
    if (!fileplace(s, name, stored))
        return false;
    if (stored.empty())
        return true;
    s.links.files[index].waiting.push_back(name);
    return startfile(s, stored, 0);
}

// A file whose size the source gives only after its data: the entry header
// needs the size first, so the data is held aside, at most the largest
// size an entry can hold, and then copied.
bool storeunsized(sourcerun& s, const std::string& name, std::size_t index)
{
    const std::uint64_t offset = s.held.size;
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
        if (!spoolwrite(s.held, s.p.buffer.data(), piece))
            return spoolfailure(name);
    }
    linkedfile& file = s.links.files[index];
    file = {true, 0, s.held.file.get(), offset, static_cast<std::int32_t>(size), {}};
    std::string stored;
    if (!fileplace(s, name, stored))
        return false;
    return stored.empty() || (startfile(s, stored, file.size) && copykeptbytes(s, file, name));
}

// Stores the bytes a link carries under its own name, and again under the
// names written empty before, each where it still names this file: a later
// entry of the same name replaced it, as in kolvatra's extraction.
bool storecarried(sourcerun& s, const std::string& name, la_int64_t size, la_int64_t mapped, std::size_t index)
{
    if (!storeown(s, name, size, mapped, index, true))
        return false;
    std::vector<std::string> waiting;
    waiting.swap(s.links.files[index].waiting);
    for (const std::string& earlier : waiting) {
        if (s.links.byname[earlier] != index)
            continue;
        // Written empty, that name would lose the bytes unsaid.
        if (s.links.files[index].lost != 0) {
            errno = s.links.files[index].lost;
            return spoolfailure(earlier);
        }
        if (!storecopy(s, earlier, index))
            return false;
    }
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
    const la_int64_t mapped = mappedbytes(entry, size);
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
            return storecarried(s, name, size, mapped, index);
        // The bytes went by, and could not be set aside.
        if (s.links.files[index].lost != 0) {
            errno = s.links.files[index].lost;
            return spoolfailure(name);
        }
        if (s.links.files[index].kept)
            return storecopy(s, name, index);
        return storeempty(s, name, index);
    }
    const std::size_t index = s.links.files.size();
    s.links.byname[name] = index;
    s.links.files.push_back({false, 0, -1, 0, 0, {}});
    // A file of several names with no bytes here may get them with a later
    // name (cpio's newc and crc put them on the last).
    if (archive_entry_nlink(entry) > 1 && sized && size == 0)
        return storeempty(s, name, index);
    // cpio and ISO 9660 say how many names a file has; tar says nothing;
    // zip, 7z, ar, cab and warc have no hard links.
    const int base = archive_format(s.reading) & ARCHIVE_FORMAT_BASE_MASK;
    const bool maylink = archive_entry_nlink(entry) != 1 && base != ARCHIVE_FORMAT_ZIP && base != ARCHIVE_FORMAT_7ZIP &&
        base != ARCHIVE_FORMAT_AR && base != ARCHIVE_FORMAT_CAB && base != ARCHIVE_FORMAT_WARC;
    return sized ? storeown(s, name, size, mapped, index, maylink) : storeunsized(s, name, index);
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
    // Null when libarchive could not convert the name (a zip's UTF-8 flag
    // on bytes that are not UTF-8); its warning says why.
    const char* pathname = archive_entry_pathname(entry);
    if (!pathname) {
        const char* reason = archive_error_string(s.reading);
        report(packunreadablename, std::to_string(s.entries).c_str(), reportedname(s.source).c_str(),
               reason ? reason : packsourcedamaged);
        s.p.status = statusreported;
        return true;
    }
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
    // A file is noted under its name even when that is passed over: a link
    // may give it another.
    if (type == AE_IFREG)
        return storefile(s, entry, name);
    std::string stored;
    if (!storedname(s.p, name, stored))
        return true;
    bool clear = false;
    if (!namefits(s.p, stored, name, true, clear))
        return false;
    // A directory the archive holds already, as a parent or an earlier
    // entry, adds nothing.
    return !clear || haveentry(s.p, stored) || (writeparents(s.p, stored) && writedirectory(s.p, stored));
}

bool readentries(sourcerun& s, int got, archive_entry* entry)
{
    for (;;) {
        if (got == ARCHIVE_EOF)
            return true;
        if (got != ARCHIVE_OK && got != ARCHIVE_WARN)
            return sourcefailure(s.source, s.reading);
        ++s.entries;
        if (!storeentry(s, entry))
            return false;
        got = archive_read_next_header(s.reading, &entry);
    }
}

// Copies what is left of the pipe after the bytes kept of it, into the
// spool.
bool spoolrest(sourcestream& stream, const std::string& source)
{
    if (!stream.spool.valid() && !startspool(stream))
        return spoolfailure(source);
    for (;;) {
        const ssize_t got = readall(stream.fd, stream.block.data(), stream.block.size());
        if (got < 0)
            return readfailure(source);
        if (got == 0)
            return true;
        const auto size = static_cast<std::size_t>(got);
        if (!writeall(stream.spool.get(), stream.block.data(), size, size))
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
    sourcestream stream{fd, start < 0, {}, descriptor(), 0, std::vector<unsigned char>(sourceblock)};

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
    archive_entry* entry = nullptr;
    int got = opened == ARCHIVE_OK ? archive_read_next_header(reading.get(), &entry) : ARCHIVE_FATAL;
    if (stream.spoolerror != 0) {
        errno = stream.spoolerror;
        return spoolfailure(source);
    }
    if (opened != ARCHIVE_OK)
        return sourcefailure(source, reading.get());
    const bool header = got == ARCHIVE_OK || got == ARCHIVE_WARN;
    bool unicodenames = false;
    // A tar, cpio or ar whose first header fails is read no further: read
    // again, it would fail there again, after the whole pipe was spooled.
    if (!streamformat(reading.get()) && (header || (got != ARCHIVE_EOF && start < 0))) {
        // Read again from the start, from a file that can seek: the pipe's
        // bytes kept whole, in a spool, read in small pieces. The names of
        // these formats are Unicode, which libarchive gives only as UTF-8.
        if (start < 0) {
            if (!spoolrest(stream, source))
                return false;
            fd = stream.spool.get();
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
        stream.keeping = false;
        stream.memory = std::vector<unsigned char>();
        stream.spool = descriptor();
    }

    sourcerun s{p, reading.get(), source, {descriptor(), 0, 0}, {descriptor(), 0, 0}, {}, unicodenames, 0};
    return readentries(s, got, entry);
}
