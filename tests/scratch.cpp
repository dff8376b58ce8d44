/*
 * Gives tests directories that vanish with their object, whole-file reads and writes, and a way to
 * pass a tree to the unprivileged user. Failures are thrown as exceptions, except during cleanup.
 */
#include "scratch.h"

#include <cstdlib>
#include <fstream>
#include <linux/magic.h>
#include <stdexcept>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <system_error>
#include <unistd.h>

scratchdirectory::scratchdirectory()
    : scratchdirectory(std::filesystem::temp_directory_path())
{
}

scratchdirectory::scratchdirectory(const std::filesystem::path& base)
{
    std::string pattern = (base / "kolvatra-test-XXXXXX").string();
    // mkdtemp replaces the X's in place, so pattern holds the real path only after this call.
    if (!::mkdtemp(pattern.data()))
        throw std::runtime_error("mkdtemp failed");
    root = pattern;
}

scratchdirectory::~scratchdirectory()
{
    // The error_code overload reports a failed removal here instead of throwing out of the
    // destructor.
    std::error_code ignored;
    std::filesystem::remove_all(root, ignored);
}

namespace {

bool ontmpfs(const std::filesystem::path& path)
{
    struct statfs status;
    return ::statfs(path.c_str(), &status) == 0 && status.f_type == TMPFS_MAGIC;
}

} // namespace

std::vector<scratchplace> scratchplaces()
{
    const std::filesystem::path temporary = std::filesystem::temp_directory_path();
    std::vector<scratchplace> places = {{ontmpfs(temporary) ? "tmpfs" : "disk", temporary}};
    // Added only when the temporary directory is not itself on tmpfs, so tmpfs is never listed
    // twice.
    if (!ontmpfs(temporary) && ontmpfs("/dev/shm") && ::access("/dev/shm", W_OK) == 0)
        places.push_back({"tmpfs", "/dev/shm"});
    return places;
}

void writefile(const std::filesystem::path& path, const std::string& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out)
        throw std::runtime_error("cannot write " + path.string());
}

std::string readfile(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw std::runtime_error("cannot read " + path.string());
    std::string bytes(static_cast<std::size_t>(std::filesystem::file_size(path)), '\0');
    in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return bytes;
}

unsigned permissionbits(const std::filesystem::path& path)
{
    struct stat status;
    // lstat describes a symbolic link itself, not its target.
    if (::lstat(path.c_str(), &status) != 0)
        throw std::runtime_error("cannot stat " + path.string());
    return static_cast<unsigned>(status.st_mode & 07777);
}

void handover(const std::filesystem::path& directory, const std::filesystem::path& through)
{
    // Only root can give files away; for other users the tree stays as it is.
    if (::geteuid() != 0)
        return;
    // For example, /a/b relative to /a/c is ../b and is refused.
    const std::string below = directory.lexically_relative(through).string();
    if (below.empty() || below.rfind("..", 0) == 0)
        throw std::runtime_error(directory.string() + " is not below " + through.string());
    // With through /a and directory /a/b/c, search permission goes to /a/b, then /a; the test
    // comes after the change so that through is included.
    for (std::filesystem::path up = directory.parent_path();; up = up.parent_path()) {
        std::filesystem::permissions(up, std::filesystem::perms::others_exec, std::filesystem::perm_options::add);
        if (up == through)
            break;
    }
    if (::chown(directory.c_str(), unprivilegeduid, unprivilegeduid) != 0)
        throw std::runtime_error("cannot hand over " + directory.string());
    // lchown changes a link's own owner, leaving a target outside the tree alone.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(directory))
        if (::lchown(entry.path().c_str(), unprivilegeduid, unprivilegeduid) != 0)
            throw std::runtime_error("cannot hand over " + entry.path().string());
}
