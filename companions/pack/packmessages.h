// Every text kolvatra-pack writes of its own; the last lines of the help
// are every companion's (common/messages.h).
#pragma once

constexpr char packusage[] = "Usage: kolvatra-pack [OPTION]... ARCHIVE PATH...\n";
constexpr char packhelp[] = "Writes ARCHIVE, a .qvr archive, from the given files and directories:\n"
                            "directories walked recursively in byte-wise order, names stored relative,\n"
                            "as given, less a leading '/'. An ARCHIVE of - is the standard output.\n"
                            "Options may come before and between the operands; -- ends them.\n";
// Only in a build that reads other archives.
constexpr char packhelpsources[] = "A PATH of @SOURCE adds the files and directories of another archive (tar,\n"
                                   "cpio, zip, 7z, ISO 9660, ar, compressed or not); @- reads the standard input.\n";
constexpr char packhelpoptions[] = "  -w HDRWORD       the header's 16-bit value (default 0)\n"
                                   "  -l HDRLONG       the header's 32-bit value (default 0)\n"
                                   "  -C DIR           read the PATHs that follow in DIR\n"
                                   "  --names=latin1   store names in ISO-8859-1, converted from UTF-8\n"
                                   "  --names=bytes    store names as they are (the default)\n";
constexpr char packversion[] = "kolvatra-pack %s\n";
constexpr char packbadvalue[] = "Bad header value (%s)\n";
constexpr char packleadingslash[] = "Leading '/' removed from names\n";
constexpr char packnotlatin1[] = "Name not in Latin-1, passed over (%s)\n";
constexpr char packlongname[] = "Name longer than 255 bytes (%s)\n";
constexpr char packtoolarge[] = "File larger than 2147483647 bytes (%s)\n";
constexpr char packchanged[] = "File changed while packing (%s)\n";
constexpr char packnotfile[] = "Not a regular file or directory, passed over (%s)\n";
constexpr char packunreadablename[] = "Name not readable, passed over (entry %s of %s): %s\n";
constexpr char packclash[] = "Name clashes with an earlier entry, passed over (%s)\n";
constexpr char packarchiveinside[] = "Archive inside the tree, passed over (%s)\n";
constexpr char packreaderror[] = "Read error (%s): %s\n";
constexpr char packwriteerror[] = "Archive write error (%s): %s\n";
// The REASON of packwriteerror when something else than a file is at ARCHIVE.
constexpr char packnotregular[] = "Not a regular file";
// The REASON of packreaderror when libarchive gives no reason of its own.
constexpr char packsourcedamaged[] = "Damaged or cut short";
// The REASON of packreaderror for @- with the standard input on a terminal.
constexpr char packstdinterminal[] = "Standard input is a terminal";
constexpr char packterminal[] = "Not writing an archive to a terminal: redirect or pipe the output\n";
constexpr char packspoolerror[] = "Temporary file error (%s): %s\n";
constexpr char packnosources[] = "No @SOURCE in this build, which was made without libarchive (%s)\n";
