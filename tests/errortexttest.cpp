// The words of the system errors kolvatra's lines carry (common/errortext.h):
// each the GNU C library's, which the commands print on Linux, so that the
// page, whose C library words some otherwise, says what they say.
#include "common/errortext.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace {

TEST(errortext, thegnuclibraryswords)
{
    struct {
        int error;
        const char* want;
    } const cases[] = {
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
        // Past the table: the C library's own.
        {EPIPE, "Broken pipe"},
    };
    for (const auto& c : cases) {
        EXPECT_STREQ(errortext(c.error), c.want) << "errno " << c.error;
        // The machine's C library, glibc, words it the same.
        EXPECT_STREQ(errortext(c.error), std::strerror(c.error)) << "errno " << c.error;
    }
}

} // namespace
