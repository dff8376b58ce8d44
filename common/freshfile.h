// A fresh file in a directory that takes a name only when it is whole: made
// unnamed (O_TMPFILE) where the file system has such files, so that a run
// killed in the middle leaves nothing behind; else, or when asked for, under
// a short hidden name in the same directory, removed by its maker when the
// file never takes its name.
#pragma once

#include "common/descriptor.h"

#include <string>

// Makes the fresh file in the directory `at` (AT_FDCWD for the current
// one) with `flags` (O_WRONLY or O_RDWR) and mode 0666 less the umask:
// unnamed where possible, else under a hidden name given back in `hidden`
// (left empty for an unnamed file).
descriptor makefresh(int at, int flags, std::string& hidden);

// A spool: a file of the temporary directory ($TMPDIR, else /tmp), mode
// 0600, that only its descriptor names: unnamed where the file system has
// such files, else made under a hidden name that is removed at once.
// Invalid, with errno set, when it cannot be made.
descriptor makespool();

// Gives the unnamed file `fd` a hidden name in `at`, so that it can be
// renamed over the name it is for: a link cannot take a name in use.
bool namefresh(int fd, int at, std::string& hidden);
