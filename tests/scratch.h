// A fresh temporary directory per test, removed afterwards, and file helpers.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

class scratchdirectory {
public:
    scratchdirectory();
    explicit scratchdirectory(const std::filesystem::path& base); // made inside `base`
    scratchdirectory(const scratchdirectory&) = delete;
    scratchdirectory& operator=(const scratchdirectory&) = delete;
    ~scratchdirectory();

    const std::filesystem::path& path() const { return root; }

private:
    std::filesystem::path root;
};

// Where scratch directories can be made on file systems of different kinds,
// which differ for example in whether they have unnamed files (O_TMPFILE):
// the temporary directory, and /dev/shm when it is a tmpfs and the
// temporary directory is not. Each is named by its kind.
struct scratchplace {
    std::string kind; // "tmpfs" or "disk"
    std::filesystem::path base;
};
std::vector<scratchplace> scratchplaces();

void writefile(const std::filesystem::path& path, const std::string& bytes);
std::string readfile(const std::filesystem::path& path);

// The permission bits of what is at `path`, not following a link.
unsigned permissionbits(const std::filesystem::path& path);

// The user an unprivileged run drops to (runoptions::unprivileged).
constexpr unsigned unprivilegeduid = 65534;

// When run as root: gives `directory` and what is in it to the unprivileged
// user, and lets that user pass through the directories above it up to
// `through`. Does nothing for any other user.
void handover(const std::filesystem::path& directory, const std::filesystem::path& through);
