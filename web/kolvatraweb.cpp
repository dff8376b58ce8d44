// The page's way into the system, called from its worker: kolvatra-list's own
// body for the listing, a walk that tells the page what kolvatra would
// extract and where each file's data lies, and kolvatra-pack's rules for
// making an archive. The worker reads the archive and the files to pack
// lazily from the File objects the user chose (WORKERFS), so nothing here
// holds more of them than one read at a time.
#include "archive/archivereader.h"
#include "archive/archivewriter.h"
#include "common/descriptor.h"
#include "common/latin1.h"
#include "common/report.h"
#include "common/status.h"
#include "companions/list/listarchive.h"
#include "companions/pack/packer.h"
#include "companions/pack/packmessages.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <fcntl.h>
#include <map>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <unordered_map>
#include <vector>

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

namespace {

// A file or directory chosen to be packed, and what it holds.
struct packnode {
    bool directory;
    std::string source; // where the worker mounted a file's data
    std::uint64_t size;
    std::map<std::string, packnode> children; // in byte-wise order, as kolvatra-pack walks them
};

// What webchoose gathered for the next webpack, and whether it passed
// something over.
packnode chosen{true, {}, 0, {}};
bool passedchosen = false;

// Packs a chosen file or directory stored as `name`, as kolvatra-pack packs
// one met in its walk: the same checks in the same order, the same
// messages; an operand gets its missing parents first.
bool packchosen(packer& p, const packnode& node, const std::string& name, bool operand)
{
    if (name.size() > longestname)
        return fail(packlongname, name);
    if (clashes(p, name, node.directory)) {
        passover(p, packclash, name);
        return true;
    }
    if (operand && !writeparents(p, name))
        return false;
    if (!node.directory) {
        if (node.size > static_cast<std::uint64_t>(largestsize))
            return fail(packtoolarge, name);
        const descriptor fd(::open(node.source.c_str(), O_RDONLY | O_CLOEXEC));
        if (!fd.valid())
            return readfailure(name);
        const auto size = static_cast<std::int32_t>(node.size);
        return writeentry(p, {name, size, filekind}) && packdata(p, fd.get(), name, static_cast<std::size_t>(size));
    }
    if (!writedirectory(p, name))
        return false;
    for (const auto& [child, childnode] : node.children) {
        if (!packchosen(p, childnode, name + "/" + child, false))
            return false;
    }
    return true;
}

} // namespace

extern "C" {

// Adds a chosen file (with the path its data is mounted at) or directory
// (source null) under `path`, relative with '/' between its components;
// with `latin1`, the name is stored in ISO-8859-1. A name that cannot be is
// reported and passed over; the status of the pack then says so.
void webchoose(const char* path, const char* source, double size, int latin1)
{
    std::string name = normalisedname(path);
    std::string converted;
    if (latin1) {
        if (!utf8tolatin1(name, converted)) {
            report(packnotlatin1, reportedname(path).c_str());
            passedchosen = true;
            return;
        }
        name = converted;
    }
    if (name.empty())
        return;
    packnode* node = &chosen;
    for (const std::string& component : namecomponents(name))
        node = &node->children.try_emplace(component, packnode{true, {}, 0, {}}).first->second;
    if (source) {
        node->directory = false;
        node->source = source;
        node->size = static_cast<std::uint64_t>(size);
    }
}

// Writes the archive of everything chosen to `output`, a device of the
// worker, and forgets the choice; `archivename` is the archive's name in
// messages. Returns kolvatra-pack's status.
int webpack(const char* output, const char* archivename)
{
    const packnode operands = std::move(chosen);
    const int status = passedchosen ? statusreported : statusclean;
    chosen = packnode{true, {}, 0, {}};
    passedchosen = false;
    archivewriter writer;
    if (!writer.open(::open(output, O_WRONLY | O_CLOEXEC))) {
        writefailure(archivename);
        return statusended;
    }
    // The names are stored as chosen, in ISO-8859-1 already where asked; the
    // archive is written to the worker's device, which cannot be read back.
    packer p{writer, archivename, {false, 0, 0}, {false, 0, 0}, -1, false, std::vector<unsigned char>(1 << 20),
             {},     {},          status};
    if (!writer.writeheader({0, 0})) {
        writefailure(archivename);
        return statusended;
    }
    for (const auto& [name, node] : operands.children) {
        if (!packchosen(p, node, name, true))
            return statusended;
    }
    if (!writer.commit()) {
        writefailure(archivename);
        return statusended;
    }
    return p.status;
}
}
