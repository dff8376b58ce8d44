// Where extracted entries land: below the current directory, never outside
// it, and never through a symbolic link.
#pragma once

#include "command/descriptor.h"

#include <string>
#include <sys/types.h>

// Opens `path` relative to the current directory like openat(), but fails
// (ELOOP or EXDEV) instead of resolving any component, the last one
// included, through a symbolic link, and for a path that leads out of the
// current directory.
descriptor openbeneath(const std::string& path, int flags, mode_t mode);

// The same by walking the path one component at a time; openbeneath falls
// back to it where the system has no openat2.
descriptor walkbeneath(const std::string& path, int flags, mode_t mode);

// Opens the output file of a file entry for writing, created, or truncated
// when it exists as a regular file. Invalid, with errno set, when it cannot
// be opened, the name is unsafe, or something other than a regular file is
// there; it never waits for a reader of a FIFO.
descriptor openoutput(const std::string& name);

enum class mkdiroutcome { created, existingdirectory, failed };

// Creates the directory of a directory entry with permission bits 0755. When
// it is not created, errno tells why: a permission failure for an unsafe
// name, or for a path through a symbolic link.
mkdiroutcome makedirectory(const std::string& name);
