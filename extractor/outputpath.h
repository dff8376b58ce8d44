// Where extracted entries land: below the current directory, never outside
// it, and never through a symbolic link.
#pragma once

#include "common/descriptor.h"
#include "common/extractplan.h"
#include "common/walkarchive.h"

#include <cstddef>
#include <optional>
#include <string>
#include <sys/types.h>

// Opens `path` relative to the current directory like openat(), but fails
// (ELOOP or EXDEV) instead of resolving any component, the last one
// included, through a symbolic link, and for a path that leads out of the
// current directory.
descriptor openbeneath(const std::string& path, int flags, mode_t mode);

// The same by walking the path one component at a time. openbeneath uses it
// for the whole run when the system has no openat2 (ENOSYS) or a sandbox
// refuses it (EPERM).
// Declared here for tests, which compare its answers with openat2's.
descriptor walkbeneath(const std::string& path, int flags, mode_t mode);

// The output file of a file entry while it is written. A name where nothing
// is yet is created as itself, exclusively. A regular file already at the
// name is never written through: the data goes into a fresh file in the
// same directory, which takes the name in finish(). Other hard links to the
// old file then keep their content, the old file's mode never carries over,
// and an output that fails leaves the old file as it was.
// The fresh file of a replacement is unnamed (O_TMPFILE), so that a run
// killed in the middle leaves nothing behind, where the file system has such
// files; else it has a short hidden name.
class outputfile {
public:
    outputfile() = default;
    outputfile(const outputfile&) = delete;
    outputfile& operator=(const outputfile&) = delete;
    // A fresh file that never took the name is removed.
    ~outputfile();

    // Opens the output of the entry `name`, new files with mode 0666 less
    // the umask. False, with errno set, when the name is unsafe, a
    // component is missing or a link, or something other than a regular
    // file is at the name; it never waits for a reader of a FIFO.
    bool open(const std::string& name);

    int get() const { return file.get(); }

    // Whether open() found a regular file at the name, which finish()
    // replaces.
    bool replaces() const { return replacing; }

    // Closes the file and puts a replacement in place of the old file.
    // False when either fails; a replacement is then removed and the old
    // file left as it was.
    bool finish();

private:
    void removehidden();
    int at() const;

    descriptor file;
    descriptor parent; // the directory of a replacement, when not the current one
    std::string leaf; // the name of a replacement within it
    std::string hidden; // the fresh file's name, while it has one of its own
    bool replacing = false;
};

enum class mkdiroutcome { created, existingdirectory, failed };

// Creates the directory of a directory entry with permission bits 0755. When
// it is not created, errno tells why: a permission failure for an unsafe
// name, or for a path through a symbolic link; EEXIST for anything already
// at the name, a symbolic link included.
mkdiroutcome makedirectory(const std::string& name);

// kolvatra's target for the plan: the current directory, asked by making
// each name in it, so that the answer costs no system call of its own. A
// file's claim opens its output, which the disk keeps and writes once the
// file is decided made.
class extractdisk final : public extracttarget {
public:
    claimed claimfile(const walkentry& entry) override;
    claimed claimdirectory(const walkentry& entry) override;

    // Writes the file the last claim opened: the `piece.held` bytes of
    // `data` the archive holds, then the `piece.zeros` past them, as a hole;
    // then gives it its name. False when either fails, the old file at the
    // name then left as it was.
    bool write(const unsigned char* data, datapiece piece);

private:
    std::optional<outputfile> output;
};
