// A second user who swaps a directory of the tree for a symbolic link while
// kolvatra-pack walks it, at one exact step of the walk rather than by a
// race. Loaded into the real command with LD_PRELOAD, it renames the
// directory KOLVATRA_SWAP_DIRECTORY to the same name with ".moved" added
// and puts a link to KOLVATRA_SWAP_TARGET in its place, once:
//   KOLVATRA_SWAP_STEP=listed   when the walk has read the directory's names
//                               (at the closedir of its listing);
//   KOLVATRA_SWAP_STEP=opening  right before the walk opens the directory's
//                               name (at open or openat of that name).
// Both the plain and the 64-bit names are defined here, which the headers
// would otherwise fold into one; stat64 keeps large inode numbers on a
// 32-bit system.
#undef _FILE_OFFSET_BITS

#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

bool swapped = false;

const char* setting(const char* name)
{
    const char* value = std::getenv(name);
    return value ? value : "";
}

bool atstep(const char* step)
{
    return !swapped && *setting("KOLVATRA_SWAP_DIRECTORY") != '\0' &&
        std::strcmp(setting("KOLVATRA_SWAP_STEP"), step) == 0;
}

void swap()
{
    swapped = true;
    const std::string directory = setting("KOLVATRA_SWAP_DIRECTORY");
    if (::rename(directory.c_str(), (directory + ".moved").c_str()) != 0 ||
        ::symlink(setting("KOLVATRA_SWAP_TARGET"), directory.c_str()) != 0)
        std::abort();
}

// Whether `path`'s last component is the swapped directory's.
bool namesdirectory(const char* path)
{
    const std::string directory = setting("KOLVATRA_SWAP_DIRECTORY");
    const char* last = std::strrchr(path, '/');
    return directory.substr(directory.rfind('/') + 1) == (last ? last + 1 : path);
}

template <typename function> function real(const char* name)
{
    return reinterpret_cast<function>(::dlsym(RTLD_NEXT, name));
}

// The mode argument, there only with O_CREAT or O_TMPFILE.
mode_t modeof(int flags, std::va_list arguments)
{
    return (flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE ? static_cast<mode_t>(va_arg(arguments, int)) : 0;
}

// Swaps first when it is time, then opens as `name` (openat, openat64)
// would, relative to `dirfd`.
int opened(const char* name, int dirfd, const char* path, int flags, mode_t mode)
{
    if (atstep("opening") && namesdirectory(path))
        swap();
    return real<int (*)(int, const char*, int, ...)>(name)(dirfd, path, flags, mode);
}

} // namespace

extern "C" {

int closedir(DIR* directory)
{
    struct stat64 listed, wanted;
    const bool swapnow = atstep("listed") && ::fstat64(::dirfd(directory), &listed) == 0 &&
        ::stat64(setting("KOLVATRA_SWAP_DIRECTORY"), &wanted) == 0 && listed.st_dev == wanted.st_dev &&
        listed.st_ino == wanted.st_ino;
    const int result = real<int (*)(DIR*)>("closedir")(directory);
    if (swapnow)
        swap();
    return result;
}

// Every way the command opens a name.
int openat(int dirfd, const char* path, int flags, ...)
{
    std::va_list arguments;
    va_start(arguments, flags);
    const mode_t mode = modeof(flags, arguments);
    va_end(arguments);
    return opened("openat", dirfd, path, flags, mode);
}

int openat64(int dirfd, const char* path, int flags, ...)
{
    std::va_list arguments;
    va_start(arguments, flags);
    const mode_t mode = modeof(flags, arguments);
    va_end(arguments);
    return opened("openat64", dirfd, path, flags, mode);
}

int open(const char* path, int flags, ...)
{
    std::va_list arguments;
    va_start(arguments, flags);
    const mode_t mode = modeof(flags, arguments);
    va_end(arguments);
    return opened("openat", AT_FDCWD, path, flags, mode);
}

int open64(const char* path, int flags, ...)
{
    std::va_list arguments;
    va_start(arguments, flags);
    const mode_t mode = modeof(flags, arguments);
    va_end(arguments);
    return opened("openat64", AT_FDCWD, path, flags, mode);
}
}
