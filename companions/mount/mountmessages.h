// The texts kolvatra-mount writes beyond those it shares with kolvatra and
// kolvatra-list (common/messages.h): what an archive holds that extracting
// it would meet is reported in their words, and the last lines of the help
// are theirs too.
#pragma once

constexpr char mountusage[] = "Usage: kolvatra-mount [OPTION]... ARCHIVE MOUNTPOINT\n";
constexpr char mounthelp[] = "Shows ARCHIVE, a .qvr archive, at MOUNTPOINT, an empty directory, as a read-only\n"
                             "tree of what kolvatra would extract from it into an empty directory. It runs in\n"
                             "the background once the tree is mounted; fusermount3 -u MOUNTPOINT ends it.\n"
                             "  -f               stay in the foreground\n"
                             "  -o OPTIONS       mount options for FUSE, such as allow_other, and\n"
                             "                   cacheahead=MIB, the page cache small files fill\n"
                             "                   ahead of their reads (default 256)\n"
                             "  --names=bytes    names as stored, byte for byte (the default)\n"
                             "  --names=latin1   names taken as Latin-1 and shown as UTF-8\n";
constexpr char mountnotfile[] = "Not a file that can be mounted (%s)\n";
constexpr char mountnotempty[] = "Mount point not an empty directory (%s)\n";
constexpr char mountsymlink[] = "Mount point a symbolic link (%s)\n";
constexpr char mountdead[] = "Mount point a dead mount (%s): end it with fusermount3 -u %s\n";
constexpr char mountinuse[] = "Mount point already a mount point (%s)\n";
constexpr char mountnofuse[] = "No /dev/fuse: %s\n";
constexpr char mountrefused[] = "Not allowed to mount (%s): %s\n";
constexpr char mountfailed[] = "FUSE error: %s\n";
