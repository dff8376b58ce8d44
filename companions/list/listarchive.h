// kolvatra-list's body: prints the listing kolvatra prints for the archive
// named by its one argument, and reports what extracting it would meet,
// without creating or writing anything.
//
// Ends with statusclean when the total line was written and nothing was
// reported, statusreported when something was, statusended when the run
// ended early (usage, open or read error) or the listing was lost.
#pragma once

#include "common/extractplan.h"
#include "common/status.h"
#include "common/walkarchive.h"

#include <cstdint>

// What writes the listing in another form (--json, listjson.h): each entry,
// with the plan's decision on its name; then the end, with the archive's
// header, or null when it was never read whole (a read error, or an archive
// shorter than its header).
struct listwriter {
    void (*entry)(const walkentry& entry, const extractdecision& decision);
    void (*end)(const archiveheader* header, std::int32_t allsize, int status);
};

// What takes each entry beside the listing, in the same walk, once its data
// was passed over: the page's tree (web/webtree.cpp), which the page makes
// as it lists.
struct listfollower {
    void (*entry)(const walkentry& entry, void* context);
    void* context;
};

// With a writer, the walk writes no listing of its own.
int listarchive(int argc, char** argv, const listwriter* writer = nullptr, const listfollower* follower = nullptr);
