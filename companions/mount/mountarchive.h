// kolvatra-mount's body: shows an archive at a mount point as a read-only
// tree of what kolvatra would extract from it into an empty directory, with
// FUSE, until it is unmounted or told to end.
//
// Ends with statusclean once the tree is mounted and nothing was reported,
// statusreported when the archive holds something that extracting it would
// meet (reported, as kolvatra-list reports it) or a name the chosen form
// cannot show, and statusended when nothing was mounted (usage, the archive,
// the mount point, FUSE) or the file system failed while it ran. In the
// background the status is given once the mount is in place; with -f, once
// it has ended.
#pragma once

#include "common/status.h"

int mountarchive(int argc, char** argv);
