// The walk of an archive: the one owner of how entries follow each other,
// for every command that reads an archive (kolvatra, kolvatra-list,
// kolvatra-tar). It opens the archive, takes its header and each entry in
// turn, applies the format's rules to them, and ends with the total. A
// command says only what it does with a file's data and with a directory.
//
// The rules, each with kolvatra's line for it:
// - The archive ends where the file ends (the end rule of archivereader.h).
// - An entry whose size or kind is cut short is reported ("Input file
//   truncated (NAME)") and not handed on; the walk ends with it.
// - A file's data cut short is reported the same way, when it is read or
//   passed over; the walk ends after that entry.
// - A file entry of a negative size has no data: it is reported as kolvatra
//   fails to allocate it ("Mem alloc error (SIZE bytes)"), passes over
//   nothing and never reaches the file handler.
// - An entry of a kind other than file and directory has no data and is
//   passed over without a word.
// - An entry header of zeros, which is what zero-filled space holds (a
//   wiped disk, padding, /dev/zero), can never be a real entry: the walk
//   ends with it, once it is handed on. kolvatra cannot open its empty name
//   and ends its run there.
// - A read error ends the walk ("Input file read error (PATH)"), without the
//   total line.
//
// The listing, for the commands that write one: the two header values, one
// line per file or directory entry before it is handed on, and the total of
// the file entries' sizes, a 32-bit value that wraps.
#pragma once

#include "archive/format.h"

#include <cstddef>
#include <cstdio>
#include <string>

struct archivewalk;

// What a command does with the entries of the archive it walks. Each
// function is given `context` and returns a status: statusended ends the
// walk at once, without the total line.
struct walkhandlers {
    // Whether the walk writes the listing on the standard output.
    bool listing;
    // What a name is shown as, in the listing and the error lines, and
    // stored as by a command that converts the archive. Null: as stored.
    std::string (*names)(const std::string& stored);
    void* context;
    // A file entry (of a size of 0 or more). It takes the data with
    // readentrydata; what is left of the data when it returns is passed
    // over. Null: all of it is passed over.
    int (*file)(void* context, archivewalk& walk, const entryheader& entry);
    // A directory entry. Null: nothing is done.
    int (*directory)(void* context, archivewalk& walk, const entryheader& entry);
    // Every file and directory entry, once the walk and the handler above
    // are done with it and its data. Null: nothing more is done.
    int (*done)(void* context, archivewalk& walk, const entryheader& entry);
    // Takes each error line of the walk and of walkreport, for a walk that
    // runs on a thread of its own. Null: each goes to the standard error as
    // it is met.
    void (*reported)(void* context, std::string line);
};

// Walks the archive at `path`, an archive that cannot be opened reported
// here. Returns the run's status: the worst of what the walk met and what
// the handlers returned.
int walkarchive(const char* path, const walkhandlers& handlers);

// The same for an archive stream already open, which the walk takes over
// and closes; `path` names it in error lines.
int walkstream(std::FILE* opened, const char* path, const walkhandlers& handlers);

// Reads up to `size` more bytes of the current file entry's data into
// `buffer` and returns how many came. Fewer come only at the end of the
// archive, which is reported here as the data cut short, or when a read
// fails (readfailed).
std::size_t readentrydata(archivewalk& walk, unsigned char* buffer, std::size_t size);

// The current entry's name as the command shows it (walkhandlers::names).
const std::string& shownname(const archivewalk& walk);

// Whether a read of the archive failed. The walk then ends with the read
// error, and a handler does nothing more with the entry.
bool readfailed(const archivewalk& walk);

// Writes an error line where the walk writes its own.
[[gnu::format(printf, 2, 3)]] void walkreport(archivewalk& walk, const char* format, ...);

// True for what an entry header of 262 zero bytes reads as: a file entry
// without a name and of size 0.
bool zeroentry(const entryheader& entry);

// True when a component of the name is longer than the 255 bytes that a
// file system takes for one: kolvatra can never create it, nor a tar tool.
bool componenttoolong(const std::string& name);
