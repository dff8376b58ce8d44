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
//       Each part, a `treepart`, one array of pagetree; the worker
//       copies them out, then calls
//   webtreedone()
//       which lets the tree go.
#include "web/webtree.h"

#include "common/report.h"
#include "companions/list/listarchive.h"
#include "web/pagetree.h"

#include <cstdio>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace {

pagetree scanned;
std::unique_ptr<pagescan> opened; // by webopen, for webopened

template <typename element> std::pair<const void*, std::size_t> whole(const std::vector<element>& values)
{
    return {values.data(), values.size() * sizeof(element)};
}

std::pair<const void*, std::size_t> whole(const std::string& bytes) { return {bytes.data(), bytes.size()}; }

std::pair<const void*, std::size_t> partof(int part)
{
    switch (part) {
    case treekinds:
        return whole(scanned.kinds);
    case treeparents:
        return whole(scanned.parents);
    case treenames:
        return whole(scanned.names);
    case treenameends:
        return whole(scanned.nameends);
    case treelatin1:
        return whole(scanned.latin1);
    case treesizes:
        return whole(scanned.sizes);
    case treeheld:
        return whole(scanned.held);
    case treeoffsets:
        return whole(scanned.offsets);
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
    opened->make(scanned);
    opened.reset();
}

bool webscan(const char* path) { return readpagetree(path, scanned); }

const void* webtreepart(int part) { return partof(part).first; }

std::size_t webtreebytes(int part) { return partof(part).second; }

double webpassedcount() { return static_cast<double>(scanned.passedcount); }

void webtreedone() { scanned = pagetree(); }
}
