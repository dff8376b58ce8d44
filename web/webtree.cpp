// The page's way to what an archive holds, called from its worker:
// kolvatra-list's own body for the listing (weblist), and the walk and the
// plan of what kolvatra makes for the tree (webscan), so that the page's
// tree, zip and downloads hold what kolvatra extracts into an empty
// directory, decided by kolvatra's own code. The worker reads the archive
// lazily from the File the user chose (WORKERFS), so nothing here holds more
// of it than one read at a time.
//
// The interface with the worker (weblibrary.js hands each call on to the
// handler of that name the worker sets on Module):
//
//   weblist(path) -> status
//       kolvatra-list on the archive at `path`: its listing on the standard
//       output, its messages on the standard error, its status (0, 1, 2).
//
//   webscan(path) -> count
//       Walks the archive at `path` as every command walks it, silently, and
//       decides each file and directory entry as kolvatra does in an empty
//       directory (common/extractplan.h), going on past every entry that
//       would end kolvatra's run, as kolvatra-list does; the walk's own ends
//       (an entry of zeros, the end of the data, a read error) end it. Each
//       entry, in the archive's order, numbered from 0, goes to
//         Module.onentry(name, resolved, kind, offset, size, held, action, reason)
//       name: the bytes stored (Uint8Array); resolved: the name normalised
//       as kolvatra's directory holds it (no empty or "." components; ""
//       for the directory itself); kind: 0 file, 1 directory; offset: where
//       its data begins in the archive; size: the size it declares (a
//       directory's is whatever its field holds); held: the bytes of data
//       the archive holds (fewer than size when it is cut short: the rest
//       reads as zeros; 0 for a directory or a negative size); action and
//       reason: the plan's decision, extractaction and extractreason of
//       common/extractplan.h. The entry is in the tree when action is
//       actionmade or actionreplaces. When a later file of the same name
//       replaces an earlier one, before the later one's onentry:
//         Module.onchange(index, actionreplaced)
//       for the earlier one, which then leaves the tree. Returns the number
//       of entries handed over.
#include "common/extractplan.h"
#include "common/walkarchive.h"
#include "companions/list/listarchive.h"

#include <cstdio>
#include <string>

// Provided by the worker through weblibrary.js.
extern "C" void webentry(const char* name, std::size_t namelength, const char* resolved, std::size_t resolvedlength,
                         int kind, double offset, double size, double held, int action, int reason);
extern "C" void webchange(std::size_t index, int action);

extern "C" {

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

std::size_t webscan(const char* path)
{
    // The messages are weblist's; nothing here writes what the walk met.
    archivewalk walk(walkoptions{});
    if (!walk.open(path))
        return 0;
    madenames made;
    std::size_t index = 0;
    while (const walkentry* entry = walk.next()) {
        const entryheader& header = entry->header;
        made.entry = index;
        const extractdecision decision = decide(header, made);
        if (decision.action == actionreplaces)
            webchange(made.replaced, actionreplaced);
        const std::string resolved = normalisedname(header.name);
        webentry(header.name.data(), header.name.size(), resolved.data(), resolved.size(), header.kind,
                 static_cast<double>(entry->offset), static_cast<double>(header.size), static_cast<double>(entry->held),
                 decision.action, decision.reason);
        ++index;
    }
    walk.end();
    return index;
}
}
