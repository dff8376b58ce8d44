/*
 * Looks an error number up in a fixed table by a linear scan and falls back on the C library for a
 * number not listed. The table is keyed by the errno macros, so it holds where the numbers differ.
 */
#include "common/errortext.h"

#include <cerrno>
#include <cstring>

namespace {

struct errorword {
    int error;
    const char* text;
};

// What mkdir and the opens on the way to it can fail with, in the GNU C
// library's words.
constexpr errorword errorwords[] = {
    {EPERM, "Operation not permitted"},
    {ENOENT, "No such file or directory"},
    {EIO, "Input/output error"},
    {EBADF, "Bad file descriptor"},
    {ENOMEM, "Cannot allocate memory"},
    {EACCES, "Permission denied"},
    {EFAULT, "Bad address"},
    {EEXIST, "File exists"},
    {ENOTDIR, "Not a directory"},
    {EISDIR, "Is a directory"},
    {EINVAL, "Invalid argument"},
    {ENOSPC, "No space left on device"},
    {EROFS, "Read-only file system"},
    {EMLINK, "Too many links"},
    {ENAMETOOLONG, "File name too long"},
    {ELOOP, "Too many levels of symbolic links"},
    {EOVERFLOW, "Value too large for defined data type"},
    {EDQUOT, "Disk quota exceeded"},
};

} // namespace

const char* errortext(int error)
{
    for (const errorword& word : errorwords)
        if (word.error == error)
            return word.text;
    // Unlike the table's literals, this text may sit in a buffer that a later strerror call
    // overwrites, so callers should use or copy it at once.
    return std::strerror(error);
}
