// The command's body: extracts the archive named by its one argument below
// the current directory and lists what it met.
//
// Ends with statusclean when the total line was written and nothing went
// wrong, statusreported when the total line was written but something was
// reported, statusended when the run ended early or the listing was lost.
#pragma once

#include "common/status.h"

int extractarchive(int argc, char** argv);
