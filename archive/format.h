// The archive format: its records, field widths and kinds, and the rule for
// names that every command applies.
//
// An archive is read once from front to back: a 6-byte archive header, then
// entries one after another until the file ends. There is no magic number, no
// version, no entry count and no checksum; every integer is big-endian, two's
// complement (see bigendian.h).
//
// Archive header, 6 bytes at offset 0:
//
//   offset  width  field    type
//        0      2  hdrword  signed 16-bit   shown, plays no other part
//        2      4  hdrlong  signed 32-bit   shown, does not bound the entries
//
// Entry header, 262 bytes, the first at offset 6:
//
//   offset  width  field    type
//        0    256  name     bytes           path, ends at the first NUL byte
//      256      4  size     signed 32-bit   data bytes of a file entry
//      260      2  kind     signed 16-bit   0 file, 1 directory, else skipped
//
// The 32-bit field comes before the 16-bit one here, unlike in the archive
// header. Only a file entry is followed by data: exactly `size` bytes, with
// the next entry header directly after the last of them. A directory entry or
// an entry of any other kind has no data, whatever its size field holds.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

constexpr std::size_t archiveheadersize = 6;
constexpr std::size_t namewidth = 256;
constexpr std::size_t sizewidth = 4;
constexpr std::size_t kindwidth = 2;
constexpr std::size_t entryheadersize = namewidth + sizewidth + kindwidth;

// The longest component of a name that a file system takes (NAME_MAX).
constexpr std::size_t longestcomponent = 255;

// A name fills at most the whole field; one that ends before it ends at a
// NUL byte, so the longest such name has 255 bytes.
constexpr std::size_t longestname = namewidth - 1;
// The largest size an entry can declare.
constexpr std::int32_t largestsize = INT32_MAX;

constexpr std::int16_t filekind = 0;
constexpr std::int16_t directorykind = 1;

struct archiveheader {
    std::int16_t hdrword;
    std::int32_t hdrlong;
};

struct entryheader {
    std::string name;
    std::int32_t size;
    std::int16_t kind;
};

// The components of a name between its slashes, empty ones included: "a//b/"
// gives "a", "", "b", "".
std::vector<std::string> namecomponents(const std::string& name);

// The name less its trailing slashes; a name of slashes alone stays as it is.
std::string_view withouttrailingslashes(std::string_view name);

// True when a file entry's name can name no file, whatever the disk holds:
// it is empty, ends in a slash, or ends in a "." component.
bool namesnofile(const std::string& name);

// True when the name is absolute or has a ".." component: such a name would
// lead out of the directory an archive is extracted in, and no command
// creates or stores it.
bool leavesdirectory(const std::string& name);

// True when a component of the name is longer than the longestcomponent
// bytes that a file system takes for one: kolvatra can never create it,
// nor a tar tool.
bool componenttoolong(const std::string& name);

// The name a path or an entry stands for once its empty and "." components
// are left out, so that "s/.", "./x" and "x//y/" read "s", "x" and "x/y";
// "" when it names the directory itself. Names that leave the directory are
// refused before (leavesdirectory).
std::string normalisedname(const std::string& name);

// True for what an entry header of 262 zero bytes reads as: a file entry
// without a name and of size 0. Zero-filled space holds such headers; the
// walk of an archive ends with the first one.
bool zeroentry(const entryheader& entry);
