// Packs a tree of the file system: a file or a directory with all it holds.
#pragma once

#include "companions/pack/packer.h"

#include <string>

// Packs what `name` (normalised, "" for the current directory's contents)
// names beneath the current directory, its missing parents first. No
// symbolic link is followed, on the way to it or inside it: each step opens
// a single name in the directory already open, so a directory swapped for
// a link while the walk runs is never entered.
bool packtree(packer& p, const std::string& name);
