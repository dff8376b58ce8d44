// The page's way to what an archive holds, called from its worker:
// kolvatra-list's own body for the listing, and a walk that tells the page
// what kolvatra would extract and where each file's data lies. The worker
// reads the archive lazily from the File the user chose (WORKERFS), so
// nothing here holds more of it than one read at a time.
#include "archive/archivereader.h"
#include "common/status.h"
#include "companions/list/listarchive.h"
#include "companions/pack/packer.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <unordered_map>

// What becomes of an entry when kolvatra extracts the archive into an empty
// directory and goes on past every name it refuses, as kolvatra-list does.
enum entryfate : int {
    fatemade = 0, // the file is written or the directory made
    faterefused = 1, // kolvatra-list reports it: the name or the size can never be extracted
    fatenodirectory = 2, // the directory it goes in was not made before it
    fatetaken = 3, // an entry of the other kind was made at its name
    fatereplaced = 4, // a later file entry of the same name replaces it
    fateexisting = 5, // a directory entry for a directory made already
};

// Provided by the worker (weblibrary.js): each file or directory entry in
// the archive's order, its name as stored and as kolvatra resolves it, its
// data's offset in the archive, the size it declares and the bytes the
// archive holds of it; and a later change of an earlier entry's fate.
extern "C" void webentry(const char* name, std::size_t namelength, const char* resolved, std::size_t resolvedlength,
                         int kind, double offset, double size, double held, int fate);
extern "C" void webfate(std::size_t index, int fate);

namespace {

// The parent of a normalised name, "" for a name in the top directory.
std::string parentof(const std::string& name)
{
    const std::string::size_type slash = name.rfind('/');
    return slash == std::string::npos ? std::string() : name.substr(0, slash);
}

// The names kolvatra would have made so far, by normalised name.
struct madename {
    bool directory;
    std::size_t index; // the entry that made it
};

using extraction = std::unordered_map<std::string, madename>;

bool isdirectory(const extraction& made, const std::string& name)
{
    if (name.empty())
        return true;
    const auto found = made.find(name);
    return found != made.end() && found->second.directory;
}

entryfate filefate(extraction& made, const entryheader& entry, const std::string& name, std::size_t index)
{
    if (leavesdirectory(entry.name) || namesnofile(entry.name) || entry.size < 0)
        return faterefused;
    if (!isdirectory(made, parentof(name)))
        return fatenodirectory;
    const auto found = made.find(name);
    if (found != made.end()) {
        if (found->second.directory)
            return fatetaken;
        webfate(found->second.index, fatereplaced);
    }
    made[name] = {false, index};
    return fatemade;
}

entryfate directoryfate(extraction& made, const entryheader& entry, const std::string& name, std::size_t index)
{
    if (leavesdirectory(entry.name) || entry.name.empty())
        return faterefused;
    // A last component "." names the directory above it, which is made
    // already or not at all.
    if (namecomponents(std::string(withouttrailingslashes(entry.name))).back() == "." || name.empty())
        return isdirectory(made, name) ? fateexisting : fatenodirectory;
    if (!isdirectory(made, parentof(name)))
        return fatenodirectory;
    const auto found = made.find(name);
    if (found != made.end())
        return found->second.directory ? fateexisting : fatetaken;
    made[name] = {true, index};
    return fatemade;
}

} // namespace

extern "C" {

// Lists the archive at `path` as kolvatra-list does, on the standard output
// and error; returns kolvatra-list's status.
int weblist(const char* path)
{
    char command[] = "kolvatra-list";
    std::string argument = path;
    char* argv[] = {command, argument.data(), nullptr};
    const int status = listarchive(2, argv);
    std::fflush(stdout);
    std::fflush(stderr);
    return status;
}

// Walks the archive at `path` as kolvatra-list does, silently, and hands
// every file and directory entry to the page (webentry). Returns the number
// of entries handed over.
std::size_t webscan(const char* path)
{
    struct stat status;
    archivereader reader;
    if (::stat(path, &status) != 0 || !reader.openarchive(path))
        return 0;
    const auto filesize = static_cast<std::uint64_t>(status.st_size);
    reader.readheader();
    // Where the next entry header starts: what the reader consumed so far.
    std::uint64_t position = archiveheadersize;
    extraction made;
    std::size_t index = 0;
    while (const std::optional<entryheader> entry = reader.readentry()) {
        // An entry cut short in its size or kind ends the walk, as a read
        // error does.
        if (reader.failed() || reader.ateof())
            break;
        position += entryheadersize;
        if (entry->kind != filekind && entry->kind != directorykind)
            continue;
        const std::string name = normalisedname(entry->name);
        std::uint64_t held = 0;
        entryfate fate;
        if (entry->kind == filekind) {
            // A negative size passes over nothing.
            if (entry->size > 0) {
                const auto size = static_cast<std::uint64_t>(entry->size);
                held = std::min(size, filesize - position);
                reader.skipdata(static_cast<std::size_t>(size));
                if (reader.failed())
                    break;
            }
            fate = filefate(made, *entry, name, index);
        } else {
            fate = directoryfate(made, *entry, name, index);
        }
        webentry(entry->name.data(), entry->name.size(), name.data(), name.size(), entry->kind,
                 static_cast<double>(position), static_cast<double>(entry->size), static_cast<double>(held), fate);
        position += held;
        ++index;
    }
    return index;
}
}
