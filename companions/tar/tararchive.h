// kolvatra-tar's body: writes the archive named by its one argument to the
// standard output as a POSIX tar stream (pax interchange format).
//
// Ends with statusclean when the whole stream was written and nothing went
// wrong, statusreported when it was written but an entry was passed over or
// cut short, statusended when the run ended early or the stream was lost.
#pragma once

#include "common/status.h"

int tararchive(int argc, char** argv);
