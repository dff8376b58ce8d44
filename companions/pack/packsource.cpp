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
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace {

struct archivefree {
    void operator()(archive* reading) const { archive_read_free(reading); }
};
using archivehandle = std::unique_ptr<archive, archivefree>;

constexpr std::size_t sourceblock = 1 << 16;

bool sourcefailure(const std::string& source, archive* reading)
{
    const char* reason = archive_error_string(reading);
    const std::string shown = reason ? reason : std::strerror(archive_errno(reading));
    report(packreaderror, reportedname(source).c_str(), shown.c_str());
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

// A file whose size the source gives only after its data (a zip entry read
// from a pipe): the entry header needs the size first, so the data is held
// in a spool file, at most the largest size an entry can hold.
bool packunsized(packer& p, archive* reading, const std::string& name, const std::string& source)
{
    descriptor spool = spoolfile();
    if (!spool.valid())
        return spoolfailure(name);
    std::size_t size = 0;
    for (;;) {
        const la_ssize_t got = archive_read_data(reading, p.buffer.data(), p.buffer.size());
        if (got < 0)
            return sourcefailure(source, reading);
        if (got == 0)
            break;
        const auto piece = static_cast<std::size_t>(got);
        size += piece;
        if (size > static_cast<std::size_t>(largestsize))
            return fail(packtoolarge, name);
        if (!writeall(spool.get(), p.buffer.data(), piece, piece))
            return spoolfailure(name);
    }
    if (::lseek(spool.get(), 0, SEEK_SET) != 0)
        return spoolfailure(name);
    return writeparents(p, name) && writeentry(p, {name, static_cast<std::int32_t>(size), filekind}) &&
        packdata(p, spool.get(), name, size);
}

// Streams the entry's data into the archive: exactly the size its header
// gave, or the source is not what it says.
bool packsized(packer& p, archive* reading, const std::string& name, const std::string& source, la_int64_t size)
{
    if (size > largestsize)
        return fail(packtoolarge, name);
    if (!writeparents(p, name) || !writeentry(p, {name, static_cast<std::int32_t>(size), filekind}))
        return false;
    for (la_int64_t left = size; left > 0;) {
        const std::size_t piece = static_cast<std::size_t>(std::min(left, static_cast<la_int64_t>(p.buffer.size())));
        const la_ssize_t got = archive_read_data(reading, p.buffer.data(), piece);
        if (got < 0)
            return sourcefailure(source, reading);
        if (got == 0)
            return fail(packchanged, name);
        if (!p.writer.writedata(p.buffer.data(), static_cast<std::size_t>(got)))
            return writefailure(p.archivename);
        left -= got;
    }
    unsigned char more;
    const la_ssize_t past = archive_read_data(reading, &more, 1);
    if (past < 0)
        return sourcefailure(source, reading);
    return past == 0 || fail(packchanged, name);
}

bool packsourceentry(packer& p, archive* reading, archive_entry* entry, const std::string& source)
{
    // Null when libarchive could not convert the name; its warning says so.
    const char* pathname = archive_entry_pathname(entry);
    if (!pathname)
        return sourcefailure(source, reading);
    const std::string given = pathname;
    if (leavesdirectory(given))
        return fail(nameleaves, given);
    const std::string name = normalisedname(given);
    // An entry with no file type but no link either is a plain file, as
    // libarchive's own disk writer takes it: binutils' ar in its
    // deterministic mode stores its members as mode 644 and nothing more.
    const bool link = archive_entry_hardlink(entry) || archive_entry_symlink(entry);
    mode_t type = archive_entry_filetype(entry);
    if (type == 0 && !link)
        type = AE_IFREG;
    if (link || (type != AE_IFREG && type != AE_IFDIR)) {
        passover(p, packnotfile, name.empty() ? given : name);
        return true;
    }
    if (name.size() > longestname)
        return fail(packlongname, name);
    // The source's own top ("." or "./") adds nothing; a file named so would
    // be created nowhere beneath the directory.
    if (name.empty())
        return type == AE_IFDIR || fail(nameleaves, given);
    if (clashes(p, name, type == AE_IFDIR)) {
        passover(p, packclash, name);
        return true;
    }
    if (type == AE_IFDIR) {
        // A directory the archive holds already, as a parent or an earlier
        // entry, adds nothing.
        return haveentry(p, name) || (writeparents(p, name) && writedirectory(p, name));
    }
    if (!archive_entry_size_is_set(entry))
        return packunsized(p, reading, name, source);
    return packsized(p, reading, name, source, archive_entry_size(entry));
}

} // namespace

bool packsource(packer& p, const std::string& source)
{
    // Names that a format keeps as Unicode (zip, 7z, Joliet) come out of
    // libarchive in the locale's encoding: UTF-8 whatever the user's locale,
    // so the same source always gives the same names. The names of a format
    // that keeps bytes (tar, cpio, ar) come as they are.
    std::setlocale(LC_CTYPE, "C.UTF-8");
    archivehandle reading(archive_read_new());
    if (!reading) {
        errno = ENOMEM;
        return readfailure(source);
    }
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
          archive_read_support_format_warc, archive_read_support_format_xar, archive_read_support_format_zip})
        support(reading.get());

    descriptor file;
    if (source != "-") {
        file = descriptor(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
        if (!file.valid())
            return readfailure(source);
        // libarchive would only say that reading it failed.
        struct stat status;
        if (::fstat(file.get(), &status) == 0 && S_ISDIR(status.st_mode)) {
            errno = EISDIR;
            return readfailure(source);
        }
    }
    if (archive_read_open_fd(reading.get(), file.valid() ? file.get() : STDIN_FILENO, sourceblock) != ARCHIVE_OK)
        return sourcefailure(source, reading.get());
    for (;;) {
        archive_entry* entry = nullptr;
        const int got = archive_read_next_header(reading.get(), &entry);
        if (got == ARCHIVE_EOF)
            return true;
        if (got != ARCHIVE_OK && got != ARCHIVE_WARN)
            return sourcefailure(source, reading.get());
        if (!packsourceentry(p, reading.get(), entry, source))
            return false;
    }
}
