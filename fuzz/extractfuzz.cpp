// Runs the whole extraction of arbitrary bytes in a fresh scratch directory,
// then checks that nothing was created or changed outside it and that every
// regular file it created has the size an entry with its name declared.
#include "archive/archivereader.h"
#include "archive/bigendian.h"
#include "command/extractarchive.h"
#include "memoryfile.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

[[noreturn]] void fail(const std::string& what)
{
    std::fprintf(stderr, "extractfuzz: %s\n", what.c_str());
    std::abort();
}

// The scratch layout: base/outside holds one file that must stay as it is,
// base/work is the extraction directory, with links into outside waiting.
struct scratch {
    fs::path base;
    fs::path work;
    fs::path outside;
    fs::path previous = fs::current_path();

    scratch()
    {
        const fs::path root = fs::exists("/dev/shm") ? fs::path("/dev/shm") : fs::temp_directory_path();
        std::string pattern = (root / "kolvatra-fuzz-XXXXXX").string();
        if (!::mkdtemp(pattern.data()))
            fail("mkdtemp");
        base = fs::canonical(pattern);
        work = base / "work";
        outside = base / "outside";
        fs::create_directory(outside);
        writekeep();
    }

    void writekeep() const
    {
        std::FILE* keep = std::fopen((outside / "keep").c_str(), "wb");
        if (!keep || std::fputs("keep", keep) < 0 || std::fclose(keep) != 0)
            fail("cannot write keep");
    }

    void fresh() const
    {
        fs::current_path(base);
        fs::remove_all(work);
        fs::create_directory(work);
        fs::create_directory_symlink("../outside", work / "out");
        fs::create_symlink("../outside/keep", work / "keep");
        fs::current_path(work);
    }

    void leave() const { fs::current_path(previous); }

    void checkoutside() const
    {
        std::set<fs::path> found;
        for (const auto& entry : fs::directory_iterator(base))
            found.insert(entry.path());
        for (const auto& entry : fs::recursive_directory_iterator(outside))
            found.insert(entry.path());
        std::error_code ignored;
        if (found != std::set<fs::path>{work, outside, outside / "keep"} || fs::file_size(outside / "keep", ignored) != 4)
            fail("something changed outside the extraction directory");
    }
};

// The file entries of an archive by the layout, and the names that would
// lead out of the extraction directory.
struct archivemodel {
    std::map<std::string, std::set<std::int64_t>> filesizes;
    std::set<std::string> escaping;
};

bool escapes(const std::string& name)
{
    if (!name.empty() && name.front() == '/')
        return true;
    for (const auto& component : fs::path(name))
        if (component == "..")
            return true;
    return false;
}

archivemodel model(const std::uint8_t* data, std::size_t size)
{
    archivemodel m;
    std::size_t at = archiveheadersize;
    while (at + entryheadersize <= size) {
        const char* field = reinterpret_cast<const char*>(data + at);
        const void* nul = std::memchr(field, '\0', namewidth);
        const std::string name(field, nul ? static_cast<const char*>(nul) - field : namewidth);
        const std::int32_t length = getbe32(data + at + namewidth);
        const std::int16_t kind = getbe16(data + at + namewidth + sizewidth);
        at += entryheadersize;
        if (escapes(name))
            m.escaping.insert(name);
        if (kind == filekind) {
            m.filesizes[fs::path(name).lexically_normal().string()].insert(length);
            if (length > 0)
                at += static_cast<std::size_t>(length);
        }
    }
    return m;
}

// Whether something is at the place outside the directory that a name leads
// to, with links and ".." resolved as the system resolves them. A name with
// ".." may well lead back inside, where other entries made things.
bool presentoutside(const fs::path& work, const std::string& name)
{
    std::error_code ignored;
    const fs::path destination = fs::weakly_canonical(work / name, ignored);
    const std::string inside = work.string() + "/";
    if (destination == work || destination.string().compare(0, inside.size(), inside) == 0)
        return false;
    struct stat status;
    return ::lstat(destination.c_str(), &status) == 0;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static memoryfile file;
    static const scratch place;
    static const int quiet = [] {
        // The listing goes nowhere; error lines stay for the fuzzer to hide.
        const int null = ::open("/dev/null", O_WRONLY);
        return ::dup2(null, STDOUT_FILENO);
    }();
    (void)quiet;

    const archivemodel m = model(data, size);
    std::string path = file.hold(data, size);
    place.fresh();
    std::set<std::string> existedbefore;
    for (const std::string& name : m.escaping)
        if (presentoutside(place.work, name))
            existedbefore.insert(name);

    char program[] = "kolvatra";
    char* argv[] = {program, path.data(), nullptr};
    const int status = extractarchive(2, argv);
    std::fflush(stdout);
    place.leave();
    if (status < 0 || status > 2)
        fail("exit status " + std::to_string(status));

    place.checkoutside();
    for (const std::string& name : m.escaping)
        if (presentoutside(place.work, name) && !existedbefore.count(name))
            fail("created outside: " + name);
    for (auto it = fs::recursive_directory_iterator(place.work); it != fs::recursive_directory_iterator(); ++it) {
        if (it->symlink_status().type() != fs::file_type::regular)
            continue;
        const std::string name = it->path().lexically_relative(place.work).string();
        const auto sizes = m.filesizes.find(name);
        const auto actual = static_cast<std::int64_t>(fs::file_size(it->path()));
        if (sizes == m.filesizes.end() || !sizes->second.count(actual))
            fail("file " + name + " of " + std::to_string(actual) + " bytes matches no entry");
    }
    return 0;
}
