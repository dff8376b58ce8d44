// The page's way to what an archive holds, called from its worker:
// kolvatra-list's own body for the listing, and the walk and the plan of
// what kolvatra makes for the tree, in one walk (webopen), so that the
// page's listing is kolvatra-list's and its tree, zip and downloads hold
// what kolvatra extracts into an empty directory, decided by kolvatra's own
// code. The worker reads the archive lazily from the File the user chose
// (WORKERFS), so nothing here holds more of it than one read at a time.
//
// The interface with the worker (webtree.h):
//
//   webopen(path) -> status
//       kolvatra-list on the archive at `path`: its listing on the standard
//       output, its messages on the standard error, each name in them in
//       the page's form (common/report.h, pagename), its status (0, 1, 2);
//       and, in the same walk, each entry taken for the page's tree, which
//   webopened()
//       then makes, as webscan would have made it, so that the page has the
//       listing before the tree is made.
//
//   webscan(path) -> whether it opened
//       Walks the archive at `path` as every command walks it, silently,
//       decides each file and directory entry as kolvatra does in an empty
//       directory (common/extractplan.h), going on past every entry that
//       would end kolvatra's run, as kolvatra-list does (the walk's own
//       ends, an entry of zeros, the end of the data, a read error, end
//       it), and keeps the page's tree of it (web/pagetree.h) for the
//       worker to take:
//   webtreepart(part) -> where the part begins, webtreebytes(part) -> its
//       length in bytes, webpassedcount() -> pagetree::passedcount
//       Each part, a `treepart`, one array of the tree's slots, or of
//       pagetree's own; the worker copies them out one after another, each
//       made when it is asked for and let go when the next one is, so that
//       the module holds one of them at a time beside the tree, then calls
//   webtreedone()
//       which lets the tree go.
//
//   webheaderdigest(header) -> the headerdigest (web/pagetree.h) of the
//       entry header whose 262 bytes are at `header`, read as the walk
//       reads one, for the jobs that check a file's header against the
//       tree's (treeheaders) before they take its data.
#include "web/webtree.h"

#include "archive/bigendian.h"
#include "archive/format.h"
#include "common/report.h"
#include "companions/list/listarchive.h"
#include "web/pagetree.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace {

pagetree scanned;
// The part made last, and its bytes.
int madepart = -1;
std::string made;
std::unique_ptr<pagescan> opened; // by webopen, for webopened

template <typename element> std::pair<const void*, std::size_t> whole(const std::vector<element>& values)
{
    return {values.data(), values.size() * sizeof(element)};
}

std::pair<const void*, std::size_t> whole(const std::string& bytes) { return {bytes.data(), bytes.size()}; }

// Makes a part of one value of each slot, from its node.
template <typename element, typename valuation> void makeofnodes(valuation valueof)
{
    made.resize(scanned.nodes.size() * sizeof(element));
    for (std::size_t slot = 0; slot < scanned.nodes.size(); ++slot) {
        const element value = valueof(scanned.site.nodes()[scanned.nodes[slot]]);
        std::memcpy(&made[slot * sizeof(element)], &value, sizeof(element));
    }
}

void makenames(bool ends)
{
    std::uint32_t end = 0;
    if (ends) {
        made.resize(scanned.nodes.size() * sizeof(end));
    } else {
        // Sized first: grown by doubling, the part of long names took up to
        // twice their bytes, and the module's memory never shrinks.
        std::size_t total = 0;
        for (std::size_t slot = 0; slot < scanned.nodes.size(); ++slot)
            total += slotname(scanned, slot).size();
        made.reserve(total);
    }
    for (std::size_t slot = 0; slot < scanned.nodes.size(); ++slot) {
        const std::string name = slotname(scanned, slot);
        end += static_cast<std::uint32_t>(name.size());
        if (ends)
            std::memcpy(&made[slot * sizeof(end)], &end, sizeof(end));
        else
            made += name;
    }
}

// The part made of the slots' nodes, made now.
std::pair<const void*, std::size_t> make(int part)
{
    if (part != madepart) {
        std::string().swap(made);
        madepart = part;
        switch (part) {
        case treekinds:
            makeofnodes<std::uint8_t>([](const sitenode& node) {
                return static_cast<std::uint8_t>(node.directory ? directorykind : filekind);
            });
            break;
        case treenames:
        case treenameends:
            makenames(part == treenameends);
            break;
        case treesizes:
            makeofnodes<std::uint32_t>([](const sitenode& node) { return node.size; });
            break;
        case treeheld:
            makeofnodes<std::uint32_t>([](const sitenode& node) { return node.held; });
            break;
        case treeoffsets:
            makeofnodes<double>([](const sitenode& node) { return static_cast<double>(node.offset); });
            break;
        }
    }
    return whole(made);
}

std::pair<const void*, std::size_t> partof(int part)
{
    switch (part) {
    case treekinds:
    case treenames:
    case treenameends:
    case treesizes:
    case treeheld:
    case treeoffsets:
        return make(part);
    case treeparents:
        return whole(scanned.parents);
    case treelatin1:
        return whole(scanned.latin1);
    case treeshownslots:
        return whole(scanned.shownslots);
    case treeshown:
        return whole(scanned.shown);
    case treeshownends:
        return whole(scanned.shownends);
    case treepassednames:
        return whole(scanned.passednames);
    case treepassedends:
        return whole(scanned.passedends);
    case treepassedkinds:
        return whole(scanned.passedkinds);
    case treepassedactions:
        return whole(scanned.passedactions);
    case treepassedreasons:
        return whole(scanned.passedreasons);
    case treepassedrules:
        return whole(scanned.passedrules);
    case treeheaders:
        return whole(scanned.headers);
    }
    return {nullptr, 0};
}

} // namespace

extern "C" {

int webopen(const char* path)
{
    namesforpage();
    char command[] = "kolvatra-list";
    std::string argument = path;
    char* argv[] = {command, argument.data(), nullptr};
    opened = std::make_unique<pagescan>();
    const listfollower follower{
        [](const walkentry& entry, void* context) { static_cast<pagescan*>(context)->take(entry); }, opened.get()};
    const int status = listarchive(2, argv, nullptr, &follower);
    std::fflush(stdout);
    std::fflush(stderr);
    return status;
}

void webopened()
{
    webtreedone();
    opened->make(scanned);
    opened.reset();
}

bool webscan(const char* path)
{
    webtreedone();
    return readpagetree(path, scanned);
}

const void* webtreepart(int part) { return partof(part).first; }

std::size_t webtreebytes(int part) { return partof(part).second; }

std::uint32_t webheaderdigest(const unsigned char* header)
{
    const void* nul = std::memchr(header, '\0', namewidth);
    const std::size_t length =
        nul ? static_cast<std::size_t>(static_cast<const unsigned char*>(nul) - header) : namewidth;
    return headerdigest(entryheader{std::string(reinterpret_cast<const char*>(header), length),
                                    getbe32(header + namewidth), getbe16(header + namewidth + sizewidth)});
}

double webpassedcount() { return static_cast<double>(scanned.passedcount); }

void webtreedone()
{
    scanned = pagetree();
    madepart = -1;
    std::string().swap(made);
}
}
