// Where extracted entries land, run twice by CTest: as the system is, and
// as nounnamed.* with tests/notmpfile.cpp preloaded, so that each
// replacement takes a hidden name as on a file system without unnamed files.
#include "extractor/outputpath.h"

#include "scratch.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <set>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Runs each test inside a fresh directory that holds links pointing in and out.
class beneath : public ::testing::Test {
protected:
    scratchdirectory scratch;
    // Taken while the fixture is constructed, before SetUp changes the current directory.
    std::filesystem::path previous = std::filesystem::current_path();

    void SetUp() override
    {
        namespace fs = std::filesystem;
        fs::create_directory(scratch.path() / "outside");
        writefile(scratch.path() / "outside" / "keep", "keep");
        const fs::path work = scratch.path() / "work";
        fs::create_directory(work);
        fs::create_directory(work / "d");
        writefile(work / "d" / "f", "f");
        // An absolute link to a directory outside work, while lf below is a relative link to a
        // file outside and dl a link that stays inside. Links are refused wherever they lead, so
        // both kinds are needed.
        fs::create_directory_symlink(scratch.path() / "outside", work / "out");
        // A relative target is resolved from the directory holding the link, so from work/d two
        // steps up reach the directory that contains outside.
        fs::create_symlink("../../outside/keep", work / "d" / "lf");
        fs::create_directory_symlink("d", work / "dl");
        fs::current_path(work);
    }

    // Runs before the fixture's members are destroyed, so the process has left the work directory
    // by the time scratch goes away.
    void TearDown() override { std::filesystem::current_path(previous); }
};

// Both functions must give the same errno for the same path: ELOOP for a link at any position,
// even one leading back inside like dl, and EXDEV for an absolute path or a climb out through
// "..". A trailing slash or "/." demands a directory, so d/f/ is ENOTDIR even with O_PATH.
TEST_F(beneath, openatwoandthewalkagree)
{
    // A component longer than the others, between short ones.
    std::filesystem::create_directories("d/a-component-of-thirty-bytes/s");
    writefile("d/a-component-of-thirty-bytes/s/f", "f");
    struct {
        const char* path;
        int flags;
        int error; // 0 when it opens
    } const cases[] = {
        {"d/f", O_RDONLY, 0},
        {"d", O_PATH | O_DIRECTORY, 0},
        {"d/", O_PATH | O_DIRECTORY, 0},
        {"d//f", O_RDONLY, 0},
        {"./d/./f", O_RDONLY, 0},
        {"d/a-component-of-thirty-bytes/s/f", O_RDONLY, 0},
        {"d/a-component-of-thirty-bytes//s/", O_PATH | O_DIRECTORY, 0},
        {".", O_PATH | O_DIRECTORY, 0},
        {"d/.", O_PATH | O_DIRECTORY, 0},
        {"d//", O_PATH | O_DIRECTORY, 0},
        {".//d/f", O_RDONLY, 0},
        {"d/f/.", O_RDONLY, ENOTDIR},
        {"out/keep", O_RDONLY, ELOOP},
        {"out", O_PATH | O_DIRECTORY, ELOOP},
        {"out/", O_PATH | O_DIRECTORY, ELOOP},
        {"d/lf", O_WRONLY | O_CREAT, ELOOP},
        {"d/lf", O_RDONLY, ELOOP},
        {"dl/f", O_RDONLY, ELOOP},
        {"dl", O_PATH | O_DIRECTORY, ELOOP},
        {"../outside/keep", O_RDONLY, EXDEV},
        {"d/../../outside/keep", O_RDONLY, EXDEV},
        {"/etc/hostname", O_RDONLY, EXDEV},
        {"missing/f", O_RDONLY, ENOENT},
        {"d/f/x", O_RDONLY, ENOTDIR},
        {"d/f/", O_RDONLY, ENOTDIR},
        {"d/f/", O_WRONLY, ENOTDIR},
        {"d/f/", O_PATH, ENOTDIR},
        {"", O_RDONLY, ENOENT},
    };
    for (const auto& c : cases) {
        for (const bool walk : {false, true}) {
            SCOPED_TRACE(std::string(c.path) + (walk ? " (walk)" : " (openat2)"));
            errno = 0;
            const descriptor opened = walk ? walkbeneath(c.path, c.flags, 0644) : openbeneath(c.path, c.flags, 0644);
            EXPECT_EQ(opened.valid() ? 0 : errno, c.error) << std::strerror(errno);
        }
    }
    EXPECT_EQ(readfile(std::filesystem::path("..") / "outside" / "keep"), "keep");
}

// The names in a directory, to see that no fresh file is left behind.
std::set<std::string> names(const std::filesystem::path& directory)
{
    std::set<std::string> found;
    // The iterator leaves out "." and "..", does not descend, and lists a link under its own name.
    for (const auto& entry : std::filesystem::directory_iterator(directory))
        found.insert(entry.path().filename().string());
    return found;
}

bool writeall(int fd, const std::string& bytes)
{
    // One write must take everything: a short count or -1 both compare unequal and give false.
    return ::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
}

TEST_F(beneath, outputfilesareregularandneverthroughlinks)
{
    ASSERT_EQ(::mkfifo("fifo", 0644), 0);
    struct {
        const char* name;
        bool opens;
    } const cases[] = {
        {"new", true},     {"d/f", true},   {"d//f", true}, {"d/lf", false},      {"out/keep", false}, {"dl/f", false},
        {"fifo", false},   {"d", false},    {"d/", false},  {"d/f/", false},      {".", false},        {"d/.", false},
        {"/tmp/x", false}, {"../x", false}, {"", false},    {"missing/f", false},
    };
    // Twice, so that the second time each name that opens is replaced.
    for (int round = 0; round < 2; ++round) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.name) + " (round " + std::to_string(round) + ")");
            outputfile output;
            EXPECT_EQ(output.open(c.name), c.opens) << std::strerror(errno);
            if (c.opens) {
                ASSERT_TRUE(writeall(output.get(), c.name));
                EXPECT_TRUE(output.finish());
                EXPECT_EQ(readfile(c.name), c.name);
            }
        }
        std::filesystem::remove("new");
    }
    // What was refused is as it was, the target of a link included, and no
    // fresh file is left anywhere.
    EXPECT_EQ(readfile(std::filesystem::path("..") / "outside" / "keep"), "keep");
    EXPECT_EQ(names("."), (std::set<std::string>{"d", "dl", "fifo", "out"}));
    EXPECT_EQ(names("d"), (std::set<std::string>{"f", "lf"}));
}

TEST_F(beneath, existingfilesarereplaced)
{
    namespace fs = std::filesystem;
    const std::string longname(255, 'n');
    const mode_t oldmask = ::umask(027);
    for (const std::string& name : {std::string("d/f"), longname}) {
        SCOPED_TRACE(name.substr(0, 8));
        writefile(name, "old");
        fs::permissions(name, fs::perms(04755));
        fs::remove("../outside/other");
        fs::create_hard_link(name, "../outside/other");
        const std::set<std::string> before = names("d"), beforetop = names(".");

        // Until it is finished, the old file is there as it was.
        {
            outputfile unfinished;
            ASSERT_TRUE(unfinished.open(name)) << std::strerror(errno);
            ASSERT_TRUE(writeall(unfinished.get(), "never"));
            EXPECT_EQ(readfile(name), "old");
        }
        EXPECT_EQ(readfile(name), "old");
        EXPECT_EQ(names("d"), before);
        EXPECT_EQ(names("."), beforetop);

        outputfile output;
        ASSERT_TRUE(output.open(name)) << std::strerror(errno);
        ASSERT_TRUE(writeall(output.get(), "new"));
        EXPECT_TRUE(output.finish()) << std::strerror(errno);
        EXPECT_EQ(readfile(name), "new");
        EXPECT_EQ(readfile("../outside/other"), "old");
        EXPECT_EQ(fs::hard_link_count(name), 1u);
        EXPECT_EQ(permissionbits(name), 0640u);
        EXPECT_EQ(names("d"), before);
        EXPECT_EQ(names("."), beforetop);
    }
    fs::remove(longname);
    ::umask(oldmask);
}

TEST_F(beneath, replacementthatcannottaketheplace)
{
    // Something other than a file takes the name while the replacement is
    // written: the replacement fails and is removed, and what took the name
    // stays.
    writefile("d/g", "old");
    outputfile output;
    ASSERT_TRUE(output.open("d/g")) << std::strerror(errno);
    ASSERT_TRUE(writeall(output.get(), "new"));
    std::filesystem::remove("d/g");
    std::filesystem::create_directory("d/g");
    writefile("d/g/inside", "inside");
    EXPECT_FALSE(output.finish());
    EXPECT_EQ(readfile("d/g/inside"), "inside");
    EXPECT_EQ(names("d"), (std::set<std::string>{"f", "g", "lf"}));
    std::filesystem::remove_all("d/g");
}

TEST_F(beneath, hiddennamesnevertakenover)
{
    // Links set up under the hidden names this process would pick, pointing
    // outside: none is followed, whether the replacement then finds a name
    // of its own or gives up.
    namespace fs = std::filesystem;
    const std::string prefix = ".qvr" + std::to_string(::getpid()) + ".";
    for (int count = 0; count < 1000; ++count)
        fs::create_symlink("../outside/taken", prefix + std::to_string(count));
    writefile("old", "old");
    {
        // An unnamed replacement takes its hidden name in finish(), one
        // made under it in open().
        outputfile output;
        if (output.open("old") && writeall(output.get(), "new") && output.finish()) {
            EXPECT_EQ(readfile("old"), "new");
        } else {
            EXPECT_EQ(errno, EEXIST);
            EXPECT_EQ(readfile("old"), "old");
        }
    }
    EXPECT_FALSE(fs::exists("../outside/taken"));
    for (int count = 0; count < 1000; ++count)
        EXPECT_TRUE(fs::is_symlink(prefix + std::to_string(count)));
}

// The errors differ from those for opening: a parent reached through a link or outside the
// directory gives EACCES here. A link as the last component, as in dl, is EEXIST with failed,
// although it points to a directory; only a real directory counts as existingdirectory.
TEST_F(beneath, directoriesneverthroughlinks)
{
    struct {
        const char* name;
        mkdiroutcome outcome;
        int error;
    } const cases[] = {
        {"new", mkdiroutcome::created, 0},
        {"d/new/", mkdiroutcome::created, 0},
        {"d//deeper", mkdiroutcome::created, 0},
        {"d", mkdiroutcome::existingdirectory, EEXIST},
        {"d/.", mkdiroutcome::existingdirectory, EEXIST},
        {"d/f", mkdiroutcome::failed, EEXIST},
        {"out/x", mkdiroutcome::failed, EACCES},
        {"dl/x", mkdiroutcome::failed, EACCES},
        {"dl", mkdiroutcome::failed, EEXIST},
        {"dl/", mkdiroutcome::failed, EEXIST},
        {"d/lf", mkdiroutcome::failed, EEXIST},
        {"../x", mkdiroutcome::failed, EACCES},
        {"/tmp/x", mkdiroutcome::failed, EACCES},
        {"missing/x", mkdiroutcome::failed, ENOENT},
        {"d/f/x", mkdiroutcome::failed, ENOTDIR},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        errno = 0;
        const mkdiroutcome outcome = makedirectory(c.name);
        EXPECT_EQ(outcome, c.outcome);
        // An existing directory still has to leave EEXIST in errno, so errno is passed over only
        // for created.
        EXPECT_EQ(outcome == mkdiroutcome::created ? 0 : errno, c.error) << std::strerror(errno);
    }
    EXPECT_TRUE(std::filesystem::is_directory("d/new"));
    EXPECT_TRUE(std::filesystem::is_directory("d/deeper"));
    // This is where out/x would have landed had the link been followed.
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::path("..") / "outside" / "x"));
}

} // namespace
