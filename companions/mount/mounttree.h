// The tree a mount shows: what kolvatra makes of an archive in an empty
// directory, as nodes that the file system answers from. Each node is a
// directory or a file; a file names where its data lies in the archive.
// Nothing of the data is held: a read takes it from the archive.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

// The node at index 0 is the mount's root; a node's inode number is its
// index plus one, as FUSE numbers the root 1. A name is held once, as the
// key of its directory's children, which `listed` points into: a node is
// moved, never copied, so the keys stay where they are.
struct mountnode {
    mountnode() = default;
    mountnode(mountnode&&) = default;
    mountnode& operator=(mountnode&&) = default;
    mountnode(const mountnode&) = delete;
    mountnode& operator=(const mountnode&) = delete;

    using childnames = std::map<std::string, std::uint32_t>; // of a directory, by name as shown
    std::uint32_t parent = 0;
    bool directory = false;
    std::uint32_t subdirectories = 0; // for the link count of a directory
    std::uint64_t offset = 0; // of a file's data in the archive
    std::uint64_t size = 0; // a file's declared size
    std::uint64_t held = 0; // how much of it the archive holds; the rest reads as zeros
    childnames children;
    std::vector<childnames::const_iterator> listed; // the same, in the order they were placed
};

struct mounttree {
    std::vector<mountnode> nodes;
};

// A tree of the root alone.
mounttree emptytree();

// Puts a directory or a file at `path`, a normalised name (format.h), as
// shown, below the root, as the plan of what kolvatra makes decided it: its
// parent is a directory of the tree, and a file takes the place of a file
// of its name. A path the tree cannot hold is left out.
void placedirectory(mounttree& tree, const std::string& path);
void placefile(mounttree& tree, const std::string& path, std::uint64_t offset, std::uint64_t size, std::uint64_t held);
