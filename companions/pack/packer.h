// One run of kolvatra-pack, and the steps that a tree operand and an
// archive source share: names, the missing parent directories, entries and
// data into the archive. Each step that fails writes its error line; a step
// that returns false ends the run with no archive.
#pragma once

#include "archive/archivewriter.h"
#include "common/status.h"

#include <cstdint>
#include <set>
#include <string>
#include <sys/stat.h>
#include <vector>

// A file by its device and inode, or none when not known.
struct fileid {
    bool known;
    dev_t device;
    ino_t inode;
};

fileid idof(const struct stat& status);
bool matches(const fileid& id, const struct stat& status);

struct packer {
    // Packs into `into`, whose name in messages is `name`, with names in
    // Latin-1 when `inlatin1`. No file is known to be left out and none
    // can be read back, as for an archive written to a pipe, until the
    // command sets `temporary`, `archive` and `readback` for a file.
    packer(archivewriter& into, const std::string& name, bool inlatin1);

    archivewriter& writer;
    std::string archivename; // ARCHIVE as given
    fileid temporary{false, 0, 0}; // the file being written, never packed
    fileid archive{false, 0, 0}; // what was at ARCHIVE when the run began
    // The file being written, open for reading too, so that the bytes of a
    // file stored can be copied for its other names; -1 for a pipe.
    int readback = -1;
    // Names are stored in Latin-1 (--names=latin1), else as they are.
    bool latin1;
    std::vector<unsigned char> buffer;
    // The name of every entry written, by kind. Every directory above a
    // name has its entry (in `directories`), and no name is both.
    std::set<std::string> files;
    std::set<std::string> directories;
    int status;
};

// The name `name` is stored under: itself, or with --names=latin1 its
// Latin-1 form. False, with the name passed over, when it has none.
bool storedname(packer& p, const std::string& name, std::string& stored);

bool fail(const char* format, const std::string& name);
bool readfailure(const std::string& name);
// The archive being written could not be written (`archivename` as given).
bool archivefailure(const std::string& archivename);
// Notes something left out of the archive; the run goes on.
void passover(packer& p, const char* format, const std::string& name);

// Whether the directory `name` has its entry already.
bool haveentry(const packer& p, const std::string& name);
// Whether an entry `name` of that kind cannot be extracted after the
// entries written: a directory where a file is, a file where a directory
// is, or anything beneath a file. A file written twice replaces itself.
bool clashes(const packer& p, const std::string& name, bool directory);
// The entries for the parent directories of `name` that no earlier entry
// gave, outermost first, so that the archive extracts in an empty directory.
bool writeparents(packer& p, const std::string& name);
bool writedirectory(packer& p, const std::string& name);
// Writes the entry's header and notes its name.
bool writeentry(packer& p, const entryheader& entry);
// Copies exactly `size` bytes of the open file into the archive; a file
// that holds fewer or more bytes changed while it was packed.
bool packdata(packer& p, int fd, const std::string& name, std::size_t size);

// The pack step of a walk (of the file system, or of what the page was
// given), in two parts around the opening of what is at the name, met as
// `name` and stored as `stored`. First the checks of the stored name: one
// too long ends the run (false); one that clashes is passed over (`clear`
// false).
bool namefits(packer& p, const std::string& stored, const std::string& name, bool directory, bool& clear);
// Then, once it is open: an operand's missing parents, and a file's entry
// with its `size` bytes read from `fd`, or a directory's entry; the walk
// goes on into the directory's children itself.
bool packopened(packer& p, const std::string& stored, const std::string& name, bool directory, bool operand, int fd,
                std::uint64_t size);

// The pack run: the header with `header`, then every operand, through
// `packoperands`, then the archive's end. Ends with statusclean when the
// archive was written, statusreported when it was written with something
// passed over, statusended when it was not.
template <typename packing> int packrun(packer& p, const archiveheader& header, packing packoperands)
{
    if (!p.writer.writeheader(header)) {
        archivefailure(p.archivename);
        return statusended;
    }
    if (!packoperands())
        return statusended;
    if (!p.writer.commit()) {
        archivefailure(p.archivename);
        return statusended;
    }
    return p.status;
}
