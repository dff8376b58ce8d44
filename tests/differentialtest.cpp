// kolvatra's real extraction into an empty directory against the plan of
// what it makes (common/extractplan.h), run on the names made so far, for
// the same bytes: every archive of the extractor's fuzz corpus and a seeded
// set of generated ones (zero headers, long names, names that clash in kind,
// "." and empty components, cut data). The page, kolvatra-mount and the tests
// take their trees from that plan; where it parts from kolvatra, this shows
// it at once, with the archive that does.
//
// Each run compares kolvatra's standard error, status and tree with what the
// walk and the plan say: the walk's lines, kolvatra's line for each decision
// ("mkdir: REASON", "Out file open error (NAME)"), the run's end at the
// first file it cannot open, and each directory and file made, with its
// size and the first bytes of its data.
#include "archivebytes.h"
#include "common/extractplan.h"
#include "common/extractsite.h"
#include "common/listing.h"
#include "common/status.h"
#include "common/walkarchive.h"
#include "runcommand.h"
#include "scratch.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

using tree = std::map<std::string, std::string>;

// The bytes of each file that are compared; past them only the size counts,
// so that a sparse file of a large declared size costs no more than this.
constexpr std::size_t comparedbytes = 64 * 1024;

std::string filevalue(std::uint64_t size, const std::string& start)
{
    return "<file " + std::to_string(size) + "> " + start;
}

// What is below `root`, each file by its size and its first bytes.
tree extracted(const fs::path& root)
{
    tree found;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
        const std::string relative = it->path().lexically_relative(root).string();
        struct stat status;
        if (::lstat(it->path().c_str(), &status) != 0) {
            found[relative] = "<gone>";
        } else if (S_ISDIR(status.st_mode)) {
            char mode[8];
            std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(status.st_mode & 07777));
            found[relative] = std::string("<dir ") + mode + ">";
        } else if (S_ISREG(status.st_mode)) {
            std::string start(std::min<std::uint64_t>(static_cast<std::uint64_t>(status.st_size), comparedbytes), '\0');
            const int fd = ::open(it->path().c_str(), O_RDONLY | O_CLOEXEC);
            const ssize_t got = fd >= 0 ? ::read(fd, start.data(), start.size()) : -1;
            if (fd >= 0)
                ::close(fd);
            start.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
            found[relative] = filevalue(static_cast<std::uint64_t>(status.st_size), start);
        } else {
            found[relative] = "<other>";
        }
    }
    return found;
}

struct outcome {
    std::string err;
    int status;
    tree made;
};

// The smallest buffer a test machine may fail to allocate: a 32-bit process,
// the PowerPC build's under qemu-ppc, has 4 GiB of addresses for its
// program, libraries, stack and heap, and may find no gibibyte free in one
// piece. Every smaller buffer every test machine allocates.
constexpr std::int32_t unallocatablesize = 1 << 30;

// What kolvatra does with the archive at `path` in an empty directory, by the
// walk and the plan. A buffer kolvatra could not allocate is the one outcome
// the plan leaves to the machine: where kolvatra's lines in `seen` say so at
// that point for a size of at least unallocatablesize, the entry is taken as
// passed over, as kolvatra passes it.
outcome planned(const fs::path& path, const std::string& seen)
{
    outcome o{"", statusclean, {}};
    archivewalk walk(walkoptions{});
    if (!walk.open(path.c_str()))
        return {"Input file open error (" + path.string() + ")\n", statusended, {}};
    extractsite made;
    int status = statusclean;
    // kolvatra's lines for what the walk met.
    const auto met = [&o, &status](const std::string& line) {
        o.err += line;
        status = std::max(status, line.empty() ? statusclean : statusreported);
    };
    met(openedline(walk, path.c_str()));
    while (const walkentry* entry = walk.next()) {
        const entryheader& header = entry->header;
        met(handedline(*entry));
        std::string data;
        if (header.kind == filekind && header.size > 0) {
            const std::string unallocated = "Mem alloc error (" + std::to_string(header.size) + " bytes)\n";
            if (header.size >= unallocatablesize && seen.size() >= o.err.size() &&
                seen.compare(o.err.size(), unallocated.size(), unallocated) == 0) {
                met(unallocated);
                walk.passdata();
                met(cutline(*entry));
                continue;
            }
            data.resize(std::min<std::size_t>(static_cast<std::size_t>(header.size), comparedbytes));
            data.resize(walk.read(reinterpret_cast<unsigned char*>(data.data()), data.size()));
            walk.passdata();
            if (walk.failed())
                continue;
            met(cutline(*entry));
            // What the archive does not hold is written as zeros.
            data.resize(std::min<std::size_t>(static_cast<std::size_t>(header.size), comparedbytes), '\0');
        }
        const extractdecision decision = decide(*entry, made);
        switch (decision.action) {
        case actionmade:
        case actionreplaces:
            o.made[normalisedname(header.name)] =
                header.kind == filekind ? filevalue(static_cast<std::uint64_t>(header.size), data) : "<dir 0755>";
            break;
        case actionpassed:
            if (decision.reason != reasonnegativesize)
                o.err += std::string("mkdir: ") + std::strerror(decision.error) + "\n";
            if (decision.reason != reasonexists)
                status = std::max(status, statusreported);
            break;
        case actionends:
            o.err += "Out file open error (" + header.name + ")\n";
            o.status = statusended;
            return o;
        }
    }
    const bool failed = walk.failed();
    met(endedline(walk, path.c_str()));
    walk.end();
    o.status = failed ? statusended : status;
    return o;
}

class differential : public ::testing::Test {
protected:
    scratchdirectory scratch;
    fs::path work = scratch.path() / "work";
    fs::path archive = scratch.path() / "a.qvr";

    // kolvatra on `bytes` in an empty directory, against the plan.
    void compare(const std::string& bytes)
    {
        fs::remove_all(work);
        fs::create_directory(work);
        writefile(archive, bytes);
        runoptions options;
        options.cwd = work;
        const runresult real = runkolvatra({archive.string()}, options);
        const outcome plan = planned(archive, real.err);
        EXPECT_EQ(real.err, plan.err);
        EXPECT_EQ(real.status, plan.status);
        EXPECT_EQ(extracted(work), plan.made);
    }
};

// The names the generated archives draw from: names that clash in kind and
// in spelling ("a", "./a", "a//b", "a/./b"), that name no file ("", "a/",
// "a/."), that leave the directory, and names near and over the limits of a
// component (255 bytes) and of the field (256 bytes, no NUL).
const std::vector<std::string>& generatednames()
{
    static const std::vector<std::string> names = {
        "a",
        "b",
        "a/b",
        "a/b/c",
        "b/a",
        "./a",
        "a/./b",
        "a//b",
        "a/b/",
        "a/.",
        ".",
        "./",
        "a/",
        "",
        "../a",
        "a/../b",
        "/a",
        "c",
        "c/d",
        "b/c/d",
        std::string(255, 'l'),
        std::string(256, 'l'),
        std::string(255, 'l') + "/x",
        "a/" + std::string(254, 'm'),
        std::string(256, 'm'),
    };
    return names;
}

std::string generated(std::uint32_t seed)
{
    std::mt19937 random(seed);
    const auto below = [&random](std::size_t bound) { return static_cast<std::size_t>(random() % bound); };
    const std::vector<std::string>& names = generatednames();
    archivebytes a;
    a.header();
    const std::size_t count = 1 + below(12);
    for (std::size_t i = 0; i < count; ++i) {
        const std::string& name = names[below(names.size())];
        const std::size_t choice = below(20);
        if (choice < 10)
            a.file(name, variedbytes(below(40), seed * 31 + static_cast<std::uint32_t>(i)));
        else if (choice < 16)
            a.directory(name, static_cast<std::int32_t>(below(3)));
        else if (choice < 18)
            a.entry(name, -1 - static_cast<std::int32_t>(below(5)), filekind);
        else if (choice < 19)
            a.entry("", 0, filekind);
        else
            a.entry(name, 9, 2);
    }
    // A quarter of them cut short somewhere: in an entry's data, in its
    // header, or in the archive header.
    if (below(4) == 0)
        a.bytes.resize(below(a.bytes.size() + 1));
    return a.bytes;
}

TEST_F(differential, everyarchiveofthefuzzcorpus)
{
    std::vector<fs::path> corpus;
    for (const auto& entry : fs::directory_iterator(KOLVATRA_EXTRACT_CORPUS))
        corpus.push_back(entry.path());
    std::sort(corpus.begin(), corpus.end());
    ASSERT_FALSE(corpus.empty());
    for (const fs::path& path : corpus) {
        SCOPED_TRACE(path.filename().string());
        compare(readfile(path));
    }
}

TEST_F(differential, seededgeneratedarchives)
{
    for (std::uint32_t seed = 1; seed <= 400; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        compare(generated(seed));
        if (HasFailure())
            return;
    }
}

// The three cases in which the page's tree once parted from kolvatra, each
// against kolvatra and with what kolvatra makes of it spelled out.
TEST_F(differential, driftcases)
{
    const std::string longname(256, 'n');
    const std::string longdirectory(256, 'd');
    struct {
        const char* what;
        std::string bytes;
        tree made;
        std::string err;
    } const cases[] = {
        {"a zero header ends the walk, the file after it is not made",
         archivebytes{}.header().file("a", "x").entry("", 0, filekind).file("b", "y").bytes,
         {{"a", filevalue(1, "x")}},
         "Out file open error ()\n"},
        {"a file name of all 256 bytes ends the run",
         archivebytes{}.header().file("a", "x").file(longname, "data").file("b", "y").bytes,
         {{"a", filevalue(1, "x")}},
         "Out file open error (" + longname + ")\n"},
        {"a directory name of 256 bytes is not made, the run goes on",
         archivebytes{}.header().directory(longdirectory).file("b", "y").bytes,
         {{"b", filevalue(1, "y")}},
         "mkdir: File name too long\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        compare(c.bytes);
        const outcome plan = planned(archive, "");
        EXPECT_EQ(plan.made, c.made);
        EXPECT_EQ(plan.err, c.err);
    }
}

} // namespace

// The walk shows names for a terminal as kolvatra does on one; kolvatra here
// writes its lines to a pipe, and so must the walk in this process.
int main(int argc, char** argv)
{
    if (::isatty(STDERR_FILENO) == 1) {
        const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
        if (null >= 0)
            ::dup2(null, STDERR_FILENO);
    }
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
