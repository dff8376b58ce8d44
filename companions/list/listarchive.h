// kolvatra-list's body: prints the listing kolvatra prints for the archive
// named by its one argument, and reports what extracting it would meet,
// without creating or writing anything.
//
// Ends with statusclean when the total line was written and nothing was
// reported, statusreported when something was, statusended when the run
// ended early (usage, open or read error) or the listing was lost.
#pragma once

#include "common/status.h"

int listarchive(int argc, char** argv);
