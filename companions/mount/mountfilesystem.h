// The file system of a mount: FUSE's low-level operations over the tree of
// what kolvatra makes (common/extractsite.h), as it is, less what it leaves
// out.
// Directories are 0755, files 0644, every node the mounting user's and of
// the archive's own time; a file's data is read with pread from the archive
// at its offset, in the pieces the kernel asks for, and what the archive
// does not hold of it reads as zeros. Nothing can be written: the mount is
// read-only, so the kernel refuses every write, create and rename with EROFS.
//
// The bytes of small files are stored into the kernel's cache ahead of
// their reads, once the kernel knows their inodes from a listing or a
// lookup, so that reading them costs no request at all; a thread of its own
// stores them while the file system goes on answering, as a store waits for
// any read of the same pages the kernel has asked for. The page cache they
// fill over the mount's life is bounded by a budget (-o cacheahead=MIB).
#pragma once

#include "common/extractsite.h"

#define FUSE_USE_VERSION 34
#include <fuse_lowlevel.h>

#include <condition_variable>
#include <cstdint>
#include <ctime>
#include <mutex>
#include <string>
#include <sys/types.h>
#include <thread>
#include <vector>

// The page cache filled ahead by default, in MiB; files of at most
// `storedfilesize` bytes are stored, the size the kernel reads in one
// request.
constexpr unsigned defaultcacheahead = 256;
constexpr std::uint64_t storedfilesize = 128 * 1024;

// The files to store, in the order the kernel came to know them: at most
// `queuedfiles`, and a file that finds the queue full is read as any other.
struct storequeue {
    static constexpr std::size_t queuedfiles = 4096;
    std::uint64_t budget = 0; // bytes of page cache left to fill
    std::vector<fuse_ino_t> files = std::vector<fuse_ino_t>(queuedfiles); // a ring
    std::size_t first = 0;
    std::size_t count = 0;
    bool stopping = false;
    bool storing = false; // a file is being stored
    std::mutex lock;
    std::condition_variable wake;
    std::thread storer;
};

struct mountfilesystem {
    extractsite tree;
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
    fuse_session* session = nullptr; // which the stores go to
    storequeue ahead;
};

// What the file system writes on `ready` when it has started.
constexpr char mountready = 1;

// Stops the storing thread, once the loop has stopped answering and before
// the unmount; the file system's end does the same, if nothing did before.
void stopstoring(mountfilesystem& fs);

// The operations; their user data is the mountfilesystem.
const fuse_lowlevel_ops& mountoperations();
