/*
 * Puts entries and file data into the archive and keeps the record of names that stops it from
 * contradicting itself. A name is first turned into its stored form, then checked for length and
 * clashes, and only then written, parents before the entry and the entry before its data. The two
 * name sets in the packer are filled as entries are written and decide later clashes. A failed
 * write or read ends the run, while a name passed over only changes the final status.
 */
#include "companions/pack/packer.h"

#include "common/descriptor.h"
#include "common/latin1.h"
#include "common/report.h"
#include "common/status.h"
#include "companions/pack/packmessages.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <unistd.h>

packer::packer(archivewriter& into, const std::string& name, bool inlatin1)
    : writer(into)
    , archivename(name)
    , latin1(inlatin1)
    , buffer(1 << 20)
    , status(statusclean)
{
}

fileid idof(const struct stat& status) { return {true, status.st_dev, status.st_ino}; }

bool matches(const fileid& id, const struct stat& status)
{
    // An unknown id matches nothing, even a file whose device and inode are both 0.
    return id.known && status.st_dev == id.device && status.st_ino == id.inode;
}

bool storedname(packer& p, const std::string& name, std::string& stored)
{
    if (!p.latin1) {
        stored = name;
        return true;
    }
    if (utf8tolatin1(name, stored))
        return true;
    passover(p, packnotlatin1, name);
    return false;
}

bool fail(const char* format, const std::string& name)
{
    report(format, reportedname(name).c_str());
    return false;
}

// The reason is taken first: showing the name may look at the terminal,
// which sets errno.
bool systemfailure(const char* format, const std::string& name)
{
    const char* reason = std::strerror(errno);
    report(format, reportedname(name).c_str(), reason);
    return false;
}

bool readfailure(const std::string& name) { return systemfailure(packreaderror, name); }

bool archivefailure(const std::string& archivename) { return systemfailure(packwriteerror, archivename); }

void passover(packer& p, const char* format, const std::string& name)
{
    report(format, reportedname(name).c_str());
    p.status = statusreported;
}

bool haveentry(const packer& p, const std::string& name) { return p.directories.count(name) != 0; }

bool clashes(const packer& p, const std::string& name, bool directory)
{
    // Only the other kind counts: a file "a" after a file "a" passes, a directory "a" after it
    // does not.
    if ((directory ? p.files : p.directories).count(name) != 0)
        return true;
    // Up from the nearest parent: once one is a directory, so are all above
    // it. In a tree walk that is the first, the directory being walked.
    for (std::string::size_type slash = name.rfind('/'); slash != std::string::npos && slash > 0;
         slash = name.rfind('/', slash - 1)) {
        const std::string parent = name.substr(0, slash);
        // Stopping here relies on writeparents having run before each nested entry: if "a/b" is a
        // directory, "a" cannot be a file.
        if (p.directories.count(parent) != 0)
            return false;
        if (p.files.count(parent) != 0)
            return true;
    }
    return false;
}

bool writedirectory(packer& p, const std::string& name) { return writeentry(p, {name, 0, directorykind}); }

bool writeparents(packer& p, const std::string& name)
{
    // Goes left to right: "a/b/c" gives "a", then "a/b", and leaves "a/b/c" itself to the caller.
    for (std::string::size_type slash = name.find('/'); slash != std::string::npos; slash = name.find('/', slash + 1)) {
        const std::string parent = name.substr(0, slash);
        if (!haveentry(p, parent) && !writedirectory(p, parent))
            return false;
    }
    return true;
}

bool writeentry(packer& p, const entryheader& entry)
{
    (entry.kind == directorykind ? p.directories : p.files).insert(entry.name);
    return p.writer.writeentry(entry) || archivefailure(p.archivename);
}

bool packdata(packer& p, int fd, const std::string& name, std::size_t size)
{
    while (size > 0) {
        // Takes at most one buffer, 1 MiB, a round: a file of 2.5 MiB needs three.
        const ssize_t got = readall(fd, p.buffer.data(), std::min(size, p.buffer.size()));
        if (got < 0)
            return readfailure(name);
        // The header already promises the full size, so a file that ends early cannot just be
        // stored shorter.
        if (got == 0)
            return fail(packchanged, name);
        if (!p.writer.writedata(p.buffer.data(), static_cast<std::size_t>(got)))
            return archivefailure(p.archivename);
        size -= static_cast<std::size_t>(got);
    }
    // Probes for one byte past the end; an empty file skips the loop and gets only this check. A
    // read error here also counts as a change.
    unsigned char more;
    if (readall(fd, &more, 1) != 0)
        return fail(packchanged, name);
    return true;
}

bool namefits(packer& p, const std::string& stored, const std::string& name, bool directory, bool& clear)
{
    // Measures the stored form: 200 letters of two UTF-8 bytes each make 400 bytes, but 200 in
    // Latin-1.
    if (stored.size() > longestname)
        return fail(packlongname, name);
    clear = !clashes(p, stored, directory);
    if (!clear)
        passover(p, packclash, name);
    return true;
}

bool packopened(packer& p, const std::string& stored, const std::string& name, bool directory, bool operand, int fd,
                std::uint64_t size)
{
    if (operand && !writeparents(p, stored))
        return false;
    if (directory)
        return writedirectory(p, stored);
    // Must come before the cast to 32 bits below, which could not hold a larger size.
    if (size > static_cast<std::uint64_t>(largestsize))
        return fail(packtoolarge, name);
    return writeentry(p, {stored, static_cast<std::int32_t>(size), filekind}) &&
        packdata(p, fd, name, static_cast<std::size_t>(size));
}
