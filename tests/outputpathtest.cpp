#include "command/outputpath.h"

#include "scratch.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>

namespace {

// Runs each test inside a fresh directory that holds links pointing in and out.
class beneath : public ::testing::Test {
protected:
    scratchdirectory scratch;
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
        fs::create_directory_symlink(scratch.path() / "outside", work / "out");
        fs::create_symlink("../../outside/keep", work / "d" / "lf");
        fs::create_directory_symlink("d", work / "dl");
        fs::current_path(work);
    }

    void TearDown() override { std::filesystem::current_path(previous); }
};

TEST_F(beneath, openatwoandthewalkagree)
{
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

TEST_F(beneath, outputfilesareregularandneverthroughlinks)
{
    ASSERT_EQ(::mkfifo("fifo", 0644), 0);
    struct {
        const char* name;
        bool opens;
    } const cases[] = {
        {"new", true},   {"d/f", true},     {"d/lf", false}, {"out/keep", false}, {"dl/f", false},
        {"fifo", false}, {"d", false},      {"d/", false},   {"/tmp/x", false},   {"../x", false},
        {"", false},     {"missing/f", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        descriptor output = openoutput(c.name);
        EXPECT_EQ(output.valid(), c.opens) << std::strerror(errno);
    }
    // An existing regular file is truncated; the target of a link is not.
    EXPECT_EQ(readfile("d/f"), "");
    EXPECT_EQ(readfile(std::filesystem::path("..") / "outside" / "keep"), "keep");
}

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
        {"dl", mkdiroutcome::failed, EACCES},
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
        EXPECT_EQ(outcome == mkdiroutcome::created ? 0 : errno, c.error) << std::strerror(errno);
    }
    EXPECT_TRUE(std::filesystem::is_directory("d/new"));
    EXPECT_TRUE(std::filesystem::is_directory("d/deeper"));
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::path("..") / "outside" / "x"));
}

} // namespace
