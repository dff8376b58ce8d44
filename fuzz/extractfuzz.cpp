// Runs the whole extraction of arbitrary bytes in a fresh scratch directory,
// then checks that nothing was created or changed outside it, the archive
// included, and that every regular file it created has the size an entry
// with its name declared. A second extraction, into an empty directory,
// must make what the plan of what kolvatra makes says (common/extractplan.h,
// on the names made so far), as the page and kolvatra-mount show it.
//
// The command takes the archive by its path, as users give it, so the bytes
// are written to a file beside the extraction directory (on /dev/shm where
// there is one, so in memory).
#include "archive/archivereader.h"
#include "archive/bigendian.h"
#include "archivebytes.h"
#include "common/extractplan.h"
#include "common/extractsite.h"
#include "common/walkarchive.h"
#include "extractor/extractarchive.h"
#include "fuzzscratch.h"

#include <algorithm>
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
// base/work is the extraction directory, with links into outside waiting,
// and base/archive.qvr is the archive.
struct scratch {
    fuzzdirectory directory;
    fs::path base = directory.path;
    fs::path work = base / "work";
    fs::path outside = base / "outside";
    fs::path archive = base / "archive.qvr";
    fs::path empty = base / "empty";
    fs::path previous = fs::current_path();

    scratch()
    {
        fs::create_directory(outside);
        fs::create_directory(empty);
        writewhole(outside / "keep", "keep");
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

    // An empty directory to extract into, the current one.
    void freshempty() const
    {
        fs::current_path(base);
        fs::remove_all(empty);
        fs::create_directory(empty);
        fs::current_path(empty);
    }

    void leave() const { fs::current_path(previous); }

    void checkoutside(const std::string& bytes) const
    {
        std::set<fs::path> found;
        for (const auto& entry : fs::directory_iterator(base))
            found.insert(entry.path());
        for (const auto& entry : fs::recursive_directory_iterator(outside))
            found.insert(entry.path());
        if (found != std::set<fs::path>{work, outside, outside / "keep", archive, empty} ||
            fs::symlink_status(outside / "keep").type() != fs::file_type::regular ||
            fs::symlink_status(archive).type() != fs::file_type::regular || readwhole(outside / "keep") != "keep")
            fail("something changed outside the extraction directory");
        if (readwhole(archive) != bytes)
            fail("the archive changed");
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

// The buffers of files larger than this may fail to allocate under the
// fuzzer's limit (fuzz/run), which no plan knows of: an archive that holds
// such a file is not held against the plan.
constexpr std::int32_t largestplanned = 16 * 1024 * 1024;

// What the plan says kolvatra makes of the archive at `path` in an empty
// directory, each name with "<dir>" or a file's size, and the run's status;
// false when the archive holds a file too large to be planned.
bool planned(const fs::path& path, std::map<std::string, std::string>& made, int& status)
{
    archivewalk walk(walkoptions{});
    if (!walk.open(path.c_str()))
        fail("the plan cannot open the archive");
    extractsite names;
    status = 0;
    while (const walkentry* entry = walk.next()) {
        const entryheader& header = entry->header;
        if (header.kind == filekind && header.size > largestplanned)
            return false;
        const extractdecision decision = decide(*entry, names);
        if (decision.action == actionmade || decision.action == actionreplaces) {
            made[normalisedname(header.name)] =
                header.kind == filekind ? std::to_string(header.size) : std::string("<dir>");
        } else if (decision.action == actionends) {
            // kolvatra's run ends at a file it cannot open.
            status = 2;
            return true;
        } else if (decision.reason != reasonexists) {
            status = 1;
        }
        walk.passdata();
        if (entry->met == walkmet::cutshort)
            status = std::max(status, 1);
    }
    // What the walk met that kolvatra reports: a read error ends its run.
    if (walk.failed())
        status = 2;
    else if (walk.entry().met == walkmet::headercut || !walk.headerwhole())
        status = std::max(status, 1);
    walk.end();
    return true;
}

void extractandplan(const scratch& place)
{
    std::map<std::string, std::string> made;
    int planstatus = 0;
    if (!planned(place.archive, made, planstatus))
        return;
    std::string path = place.archive.string();
    place.freshempty();
    char program[] = "kolvatra";
    char* argv[] = {program, path.data(), nullptr};
    const int status = extractarchive(2, argv);
    std::fflush(stdout);
    place.leave();
    std::map<std::string, std::string> found;
    for (auto it = fs::recursive_directory_iterator(place.empty); it != fs::recursive_directory_iterator(); ++it) {
        const std::string name = it->path().lexically_relative(place.empty).string();
        const fs::file_type type = it->symlink_status().type();
        found[name] = type == fs::file_type::directory ? "<dir>"
            : type == fs::file_type::regular           ? std::to_string(fs::file_size(it->path()))
                                                       : "<other>";
    }
    if (found != made)
        fail("kolvatra made " + std::to_string(found.size()) + " names, the plan " + std::to_string(made.size()));
    if (status != planstatus)
        fail("kolvatra ended with " + std::to_string(status) + ", the plan with " + std::to_string(planstatus));
}

void extractandcheck(const std::uint8_t* data, std::size_t size)
{
    static const scratch place;

    const archivemodel m = model(data, size);
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    writewhole(place.archive, bytes);
    std::string path = place.archive.string();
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

    place.checkoutside(bytes);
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
    extractandplan(place);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    // The listing goes nowhere; error lines stay for the fuzzer to hide.
    const int null = ::open("/dev/null", O_WRONLY);
    if (null < 0 || ::dup2(null, STDOUT_FILENO) < 0)
        std::abort();
    ::close(null);
    // The command settles some things once in a process: whether openat2
    // works, how a file is replaced, whether the streams are terminals. It
    // also numbers the hidden names of replaced files across the process, so
    // an input would reach code of its own whenever the number gains a
    // digit. A first extraction, before any input is measured, meets them
    // all and takes the number to five digits, which the replacements of a
    // merge never take to six: then every input reaches the same code
    // whichever inputs ran before it.
    archivebytes first;
    // The first d/f is created and each of the 10000 after it replaces it.
    first.header().directory("d");
    for (int i = 0; i <= 10000; ++i)
        first.file("d/f", "");
    // A refused name ends the run, so it comes last.
    first.file("../f", "");
    extractandcheck(reinterpret_cast<const std::uint8_t*>(first.bytes.data()), first.bytes.size());
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    extractandcheck(data, size);
    return 0;
}
