// The file system of a mount: FUSE's low-level operations over a mounttree.
// Directories are 0755, files 0644, every node the mounting user's and of
// the archive's own time; a file's data is read with pread from the archive
// at its offset, in the pieces the kernel asks for, and what the archive
// does not hold of it reads as zeros. Nothing can be written: the mount is
// read-only, so the kernel refuses every write, create and rename with EROFS.
#pragma once

#include "companions/mount/mounttree.h"

#define FUSE_USE_VERSION 34
#include <fuse_lowlevel.h>

#include <ctime>
#include <sys/types.h>
#include <vector>

struct mountfilesystem {
    mounttree tree;
    int archive = -1; // open for pread, owned by the caller
    timespec time{}; // the archive's time
    uid_t owner = 0;
    gid_t group = 0;
    bool noopen = false; // the kernel reads files without opening them
    unsigned maxread = 0; // the largest read the user asked for (-o max_read=N), 0 for none
    // In the background, the pipe on which the command waits for the file
    // system to answer the kernel's first request, and for the reason it
    // ended before that; -1 with -f.
    int ready = -1;
    std::vector<char> piece; // the buffer of the answer being made
};

// What the file system writes on `ready` when it has started.
constexpr char mountready = 1;

// The operations; their user data is the mountfilesystem.
const fuse_lowlevel_ops& mountoperations();
