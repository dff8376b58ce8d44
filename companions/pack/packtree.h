// Packs a tree of the file system: a file or a directory with all it holds.
#pragma once

#include "companions/pack/packer.h"

#include <string>

// Packs what `name` (normalised, "" for the directory's own contents)
// names beneath the open directory `top`, its missing parents first. No
// symbolic link is followed, on the way to it or inside it: each step opens
// a single name in the directory already open, so a directory swapped for
// a link while the walk runs is never entered.
bool packtree(packer& p, int top, const std::string& name);
