// The page's way to kolvatra-pack's rules, called from its worker: the files
// and directories the user chose, read lazily from their File objects
// (WORKERFS), packed with the checks and messages of kolvatra-pack.
#include "archive/archivewriter.h"
#include "common/descriptor.h"
#include "common/latin1.h"
#include "common/report.h"
#include "common/status.h"
#include "companions/pack/packer.h"
#include "companions/pack/packmessages.h"

#include <cstdint>
#include <fcntl.h>
#include <map>
#include <string>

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
    bool clear = false;
    if (!namefits(p, name, name, node.directory, clear))
        return false;
    if (!clear)
        return true;
    descriptor fd;
    if (!node.directory) {
        fd = descriptor(::open(node.source.c_str(), O_RDONLY | O_CLOEXEC));
        if (!fd.valid())
            return readfailure(name);
    }
    if (!packopened(p, name, name, node.directory, operand, fd.get(), node.size))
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
        archivefailure(archivename);
        return statusended;
    }
    // The names are stored as chosen, in ISO-8859-1 already where asked; the
    // archive is written to the worker's device, which cannot be read back.
    packer p(writer, archivename, false);
    p.status = status;
    return packrun(p, {0, 0}, [&] {
        for (const auto& [name, node] : operands.children) {
            if (!packchosen(p, node, name, true))
                return false;
        }
        return true;
    });
}
}
