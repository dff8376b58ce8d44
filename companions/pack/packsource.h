// Packs the files and directories of another archive (@SOURCE), in any
// format libarchive reads. Only in a build with libarchive.
#pragma once

#include "companions/pack/packer.h"

#include <string>

// Adds the regular files and directories of the archive at `source` ("-"
// for the standard input), taken in the open directory `at`, in their
// order, each file's data streamed into the archive. Names are stored as a
// tree's are, byte for byte, with their missing parent directories first.
// A hard link becomes a file of its own with the bytes of the file it
// names; symbolic links, devices and FIFOs are passed over.
bool packsource(packer& p, int at, const std::string& source);
