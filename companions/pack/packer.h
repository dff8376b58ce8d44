// One run of kolvatra-pack, and the steps that a tree operand and an
// archive source share: names, the missing parent directories, entries and
// data into the archive. Each step that fails writes its error line; a step
// that returns false ends the run with no archive.
#pragma once

#include "archive/archivewriter.h"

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
    archivewriter& writer;
    std::string archivename; // ARCHIVE as given
    fileid temporary;        // the file being written, never packed
    fileid archive;          // what was at ARCHIVE when the run began
    std::vector<unsigned char> buffer;
    // Trees walked whole, "" for the current directory: every directory
    // beneath them has its entry already.
    std::vector<std::string> walked;
    // Every other directory entry written.
    std::set<std::string> written;
    int status;
};

// The name a path or a source entry is stored under: its components less
// empty and "." ones, so that "s/.", "./x" and "x//y/" read "s", "x" and
// "x/y"; "" when it names the directory itself. Names that leave the
// directory are refused before (leavesdirectory).
std::string normalisedname(const std::string& name);

bool fail(const char* format, const std::string& name);
bool readfailure(const std::string& name);
bool writefailure(const std::string& archivename);
// Notes something left out of the archive; the run goes on.
void passover(packer& p, const char* format, const std::string& name);

// Whether the directory `name` has its entry already, from a walk of a tree
// that holds it or as an entry of its own.
bool haveentry(const packer& p, const std::string& name);
// The entries for the parent directories of `name` that no earlier entry
// gave, outermost first, so that the archive extracts in an empty directory.
bool writeparents(packer& p, const std::string& name);
bool writedirectory(packer& p, const std::string& name);
bool writeentry(packer& p, const entryheader& entry);
// Copies exactly `size` bytes of the open file into the archive; a file
// that holds fewer or more bytes changed while it was packed.
bool packdata(packer& p, int fd, const std::string& name, std::size_t size);
