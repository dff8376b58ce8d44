// Packs the files and directories of another archive (@SOURCE), in any
// format libarchive reads. Only in a build with libarchive.
#pragma once

#include "companions/pack/packer.h"

#include <string>

// Adds the regular files and directories of the archive at `source` ("-"
// for the standard input) in their order, each file's data streamed into
// the archive. Names are stored as a tree's are, with their missing parent
// directories first; links, devices and FIFOs are passed over.
bool packsource(packer& p, const std::string& source);
