// kolvatra-pack: round trips through kolvatra, stable output, refusals, the
// archive path, the walk under a changing tree, signals and limits.
#include "archivebytes.h"
#include "pipeline.h"
#include "runcommand.h"
#include "scratch.h"

#include <gtest/gtest.h>

#include <chrono>
#include <set>
#include <thread>

#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <map>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;
using tree = std::map<std::string, std::string>;

namespace {

class pack : public ::testing::Test {
protected:
    scratchdirectory scratch;
    fs::path source = scratch.path() / "source";
    fs::path target = scratch.path() / "target";
    fs::path archive = scratch.path() / "a.qvr";

    void SetUp() override
    {
        fs::create_directory(source);
        fs::create_directory(target);
    }

    void directory(const std::string& name)
    {
        fs::create_directory(source / name);
        fs::permissions(source / name, fs::perms(0755));
    }

    runresult packing(const std::vector<std::string>& arguments, runoptions options = {})
    {
        if (options.cwd.empty())
            options.cwd = source;
        return runpack(arguments, options);
    }

    void expectnoleftovers()
    {
        for (const auto& entry : fs::directory_iterator(scratch.path()))
            EXPECT_NE(entry.path().filename().string().front(), '.') << "left behind: " << entry.path();
    }
};

TEST_F(pack, roundtrip)
{
    directory("docs");
    directory("docs/deep");
    directory("docs/deep/er");
    directory("empty dir");
    writefile(source / "docs" / "readme", std::string(42, 'r'));
    writefile(source / "docs" / "deep" / "er" / "bin", allbytevalues() + allbytevalues());
    writefile(source / "docs" / "empty", "");
    writefile(source / "with space.txt", "spaced");
    writefile(source / "gr\xc3\xbc\xc3\x9f", "non-ASCII");
    writefile(source / "raw\xff\x01", "raw bytes");

    const runresult packed = packing({archive.string(), "."});
    EXPECT_EQ(packed.err, "");
    ASSERT_EQ(packed.status, 0);

    runoptions options;
    options.cwd = target;
    const runresult r = runkolvatra({archive.string()}, options);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(snapshot(target), snapshot(source));
}

TEST_F(pack, listingandstablebytes)
{
    directory("b");
    directory("B");
    writefile(source / "b" / "z", "zz");
    writefile(source / "b" / "a", "a");
    writefile(source / "b" / "\xc3\xa9", "e");
    writefile(source / "B" / "x", std::string(1000, 'x'));
    writefile(source / "top", "");

    const fs::path again = scratch.path() / "again.qvr";
    ASSERT_EQ(packing({"-w", "-2", "-l", "70000", archive.string(), "top", "b/", "B"}).status, 0);
    ASSERT_EQ(packing({"-w", "-2", "-l", "70000", again.string(), "top", "b/", "B"}).status, 0);
    EXPECT_EQ(readfile(archive), readfile(again));

    // Directories before their contents, contents in byte-wise order, names
    // as given less trailing slashes, paths in the order given.
    const std::string want = archivebytes{}
                                 .header(-2, 70000)
                                 .file("top", "")
                                 .directory("b")
                                 .file("b/a", "a")
                                 .file("b/z", "zz")
                                 .file("b/\xc3\xa9", "e")
                                 .directory("B")
                                 .file("B/x", std::string(1000, 'x'))
                                 .bytes;
    EXPECT_EQ(readfile(archive), want);

    runoptions options;
    options.cwd = target;
    const runresult r = runkolvatra({archive.string()}, options);
    EXPECT_EQ(r.out,
              "-2\n70000\n"
              "FILE:          0 top\n"
              "DIR:             b\n"
              "FILE:          1 b/a\n"
              "FILE:          2 b/z\n"
              "FILE:          1 b/\xc3\xa9\n"
              "DIR:             B\n"
              "FILE:       1000 B/x\n"
              "allsize: 1004\n");
    EXPECT_EQ(r.status, 0);
}

TEST_F(pack, passesoverwhatitcannothold)
{
    writefile(source / "file", "f");
    fs::create_symlink("/etc", source / "link");
    ASSERT_EQ(::mkfifo((source / "fifo").c_str(), 0644), 0);
    // An archive already in the tree, from an earlier run.
    writefile(source / "old.qvr", "old");

    const runresult r = packing({"old.qvr", "."});
    EXPECT_EQ(r.err,
              "Not a regular file or directory, passed over (fifo)\n"
              "Not a regular file or directory, passed over (link)\n"
              "Archive inside the tree, passed over (old.qvr)\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(readfile(source / "old.qvr"), archivebytes{}.header().file("file", "f").bytes);

    // The archive being written is never packed into itself.
    fs::remove(source / "old.qvr");
    const runresult fresh = packing({"new.qvr", "file", "."});
    EXPECT_EQ(fresh.status, 1);
    EXPECT_EQ(readfile(source / "new.qvr"), archivebytes{}.header().file("file", "f").file("file", "f").bytes);
}

TEST_F(pack, refusals)
{
    directory("d");
    writefile(source / "d" / "ok", "ok");
    const std::string longname = "d/" + std::string(254, 'n');
    struct {
        const char* what;
        std::vector<std::string> arguments;
        std::string err;
    } const cases[] = {
        {"absolute path with dot-dot",
         {archive.string(), "d", (source / ".." / "source" / "d").string()},
         "Leading '/' removed from names\nName leaves the directory (" + (source / ".." / "source" / "d").string() +
             ")\n"},
        {"dot-dot path", {archive.string(), "../source/d"}, "Name leaves the directory (../source/d)\n"},
        {"long name", {archive.string(), "d"}, "Name longer than 255 bytes (" + longname + ")\n"},
        {"missing path", {archive.string(), "missing"}, "Read error (missing): No such file or directory\n"},
        {"bad hdrword", {"-w", "32768", archive.string(), "d"}, "Bad header value (32768)\n"},
        {"bad hdrlong", {"-l", "12x", archive.string(), "d"}, "Bad header value (12x)\n"},
        {"no path", {archive.string()}, "Usage: kolvatra-pack [OPTION]... ARCHIVE PATH...\n"},
        {"unknown option",
         {"-x", archive.string(), "d"},
         "Unknown option (-x)\nUsage: kolvatra-pack [OPTION]... ARCHIVE PATH...\n"},
        {"unknown option after an operand",
         {archive.string(), "d", "--bogus", "d"},
         "Unknown option (--bogus)\nUsage: kolvatra-pack [OPTION]... ARCHIVE PATH...\n"},
        {"unknown option in a group",
         {archive.string(), "-Cd", "-q", "ok"},
         "Unknown option (-q)\nUsage: kolvatra-pack [OPTION]... ARCHIVE PATH...\n"},
        // Named as kolvatra-list and kolvatra-tar name them, each with its
        // own words.
        {"-C without its value",
         {archive.string(), "d", "-C"},
         "Option without its value (-C)\nUsage: kolvatra-pack [OPTION]... ARCHIVE PATH...\n"},
        {"-w without its value",
         {archive.string(), "d", "-w"},
         "Option without its value (-w)\nUsage: kolvatra-pack [OPTION]... ARCHIVE PATH...\n"},
        {"--names without its value",
         {archive.string(), "d", "--names"},
         "Option without its value (--names)\nUsage: kolvatra-pack [OPTION]... ARCHIVE PATH...\n"},
        {"bad names value",
         {"--names=utf8", archive.string(), "d"},
         "Unknown option (--names=utf8)\nUsage: kolvatra-pack [OPTION]... ARCHIVE PATH...\n"},
        {"-C to a missing directory",
         {archive.string(), "d", "-C", "missing", "ok"},
         "Read error (missing): No such file or directory\n"},
        {"-C to a file", {archive.string(), "-C", "d/ok", "x"}, "Read error (d/ok): Not a directory\n"},
        {"archive in a missing directory",
         {(scratch.path() / "nodir" / "a.qvr").string(), "d"},
         "Archive write error (" + (scratch.path() / "nodir" / "a.qvr").string() + "): No such file or directory\n"},
    };
    writefile(source / longname, "long");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        writefile(archive, "an older archive");
        const runresult r = packing(c.arguments);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(readfile(archive), "an older archive");
        expectnoleftovers();
    }
}

TEST_F(pack, toolargeandunreadable)
{
    // A sparse file one byte past the largest size an entry can hold.
    writefile(source / "big", "");
    fs::resize_file(source / "big", 2147483648u);
    const runresult big = packing({archive.string(), "big"});
    EXPECT_EQ(big.err, "File larger than 2147483647 bytes (big)\n");
    EXPECT_EQ(big.status, 2);
    EXPECT_FALSE(fs::exists(archive));

    // Refused permissions need an unprivileged user; the archive goes
    // where that user may write.
    fs::permissions(scratch.path(), fs::perms(0777));
    fs::permissions(source, fs::perms(0777));
    writefile(source / "secret", "s");
    fs::permissions(source / "secret", fs::perms::none);
    directory("closed");
    fs::permissions(source / "closed", fs::perms::none);
    runoptions unprivileged;
    unprivileged.unprivileged = true;
    for (const char* name : {"secret", "closed"}) {
        SCOPED_TRACE(name);
        const runresult r = packing({archive.string(), name}, unprivileged);
        EXPECT_EQ(r.err, std::string("Read error (") + name + "): Permission denied\n");
        EXPECT_EQ(r.status, 2);
        EXPECT_FALSE(fs::exists(archive));
        expectnoleftovers();
    }
}

TEST_F(pack, help)
{
    const runresult r = packing({"-h"});
    EXPECT_EQ(r.out.rfind("Usage: kolvatra-pack [OPTION]... ARCHIVE PATH...\n", 0), 0u);
    EXPECT_NE(r.out.find("-l HDRLONG"), std::string::npos);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
    // Every line fits a terminal of 80 columns.
    std::string::size_type start = 0;
    for (std::string::size_type end; (end = r.out.find('\n', start)) != std::string::npos; start = end + 1)
        EXPECT_LT(end - start, 80u) << r.out.substr(start, end - start);
    EXPECT_EQ(start, r.out.size());

    // @SOURCE only where the build reads other archives.
    EXPECT_EQ(r.out.find("@SOURCE") != std::string::npos, KOLVATRA_PACK_SOURCES == 1);

    const runresult longhelp = packing({"--help"});
    EXPECT_EQ(longhelp.out, r.out);
    EXPECT_EQ(longhelp.err, "");
    EXPECT_EQ(longhelp.status, 0);

    const runresult version = packing({"--version"});
    EXPECT_EQ(version.out, std::string("kolvatra-pack ") + KOLVATRA_VERSION + "\n");
    EXPECT_EQ(version.err, "");
    EXPECT_EQ(version.status, 0);

    const runresult unknown = packing({"--bogus", archive.string(), "."});
    EXPECT_EQ(unknown.err, "Unknown option (--bogus)\nUsage: kolvatra-pack [OPTION]... ARCHIVE PATH...\n");
    EXPECT_EQ(unknown.status, 2);
}

TEST_F(pack, sourcesleftoutofthebuild)
{
    if (KOLVATRA_PACK_SOURCES)
        GTEST_SKIP() << "this build reads other archives: convertpacktest";
    writefile(source / "f", "f");
    const runresult r = packing({archive.string(), "f", "@other.tar"});
    EXPECT_EQ(r.err, "No @SOURCE in this build, which was made without libarchive (@other.tar)\n");
    EXPECT_EQ(r.status, 2);
    EXPECT_FALSE(fs::exists(archive));
}

TEST_F(pack, filesizelimitisawriteerror)
{
    // The limit met in the middle of a file's data, and met only when the
    // last buffered bytes are flushed as the archive is committed.
    directory("d");
    writefile(source / "d" / "big", variedbytes(3 << 20, 1));
    writefile(source / "small", "small");
    struct {
        const char* what;
        std::string path;
        rlim_t limit;
    } const cases[] = {
        {"during the walk", "d", 1 << 20},
        {"at the commit", "small", 100},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        writefile(archive, "an older archive");
        runoptions limited;
        limited.filesizelimit = c.limit;
        const runresult r = packing({archive.string(), c.path}, limited);
        EXPECT_EQ(r.signal, 0);
        EXPECT_EQ(r.err, "Archive write error (" + archive.string() + "): File too large\n");
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(readfile(archive), "an older archive");
        expectnoleftovers();
    }
}

TEST_F(pack, archivepathholdsnofile)
{
    writefile(source / "file", "f");
    writefile(scratch.path() / "outside", "outside");
    const fs::path at = scratch.path() / "at";
    struct {
        const char* what;
        void (*make)(const fs::path& place, const fs::path& top);
    } const cases[] = {
        // A link into the tree: its target is not the archive, and is packed.
        {"link to a file of the tree",
         [](const fs::path& place, const fs::path& top) { fs::create_symlink(top / "file", place); }},
        {"link to a file outside",
         [](const fs::path& place, const fs::path& top) { fs::create_symlink(top.parent_path() / "outside", place); }},
        {"dangling link", [](const fs::path& place, const fs::path&) { fs::create_symlink("nowhere", place); }},
        {"FIFO", [](const fs::path& place, const fs::path&) { ASSERT_EQ(::mkfifo(place.c_str(), 0644), 0); }},
        {"directory", [](const fs::path& place, const fs::path&) { fs::create_directory(place); }},
        {"socket",
         [](const fs::path& place, const fs::path&) {
             const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
             sockaddr_un address{};
             address.sun_family = AF_UNIX;
             place.string().copy(address.sun_path, sizeof address.sun_path - 1);
             ASSERT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
             ::close(fd);
         }},
        // As root, what /dev/null is; made where only the test looks.
        {"character device",
         [](const fs::path& place, const fs::path&) {
             if (::mknod(place.c_str(), S_IFCHR | 0666, ::makedev(1, 3)) != 0)
                 GTEST_SKIP() << "no device node can be made here";
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        c.make(at, source);
        if (!fs::exists(fs::symlink_status(at)))
            continue;
        const tree before = snapshot(scratch.path());
        const runresult r = packing({at.string(), "file"});
        EXPECT_EQ(r.err, "Archive write error (" + at.string() + "): Not a regular file\n");
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(snapshot(scratch.path()), before);
        fs::remove_all(at);
    }
}

TEST_F(pack, standardoutputthroughapipe)
{
    directory("docs");
    writefile(source / "docs" / "data", variedbytes(300000, 2));
    writefile(source / "top", "top");

    const piperesult r = runpipeline(builtcommand("kolvatra-pack", {"-", "."}), source,
                                     builtcommand("kolvatra", {"/dev/stdin"}), target, scratch.path());
    EXPECT_EQ(r.writer.err, "");
    EXPECT_EQ(r.writer.status, 0);
    EXPECT_EQ(r.reader.err, "");
    EXPECT_EQ(r.reader.status, 0);
    EXPECT_EQ(r.reader.out,
              "0\n0\n"
              "DIR:             docs\n"
              "FILE:     300000 docs/data\n"
              "FILE:          3 top\n"
              "allsize: 300003\n");
    EXPECT_EQ(snapshot(target), snapshot(source));

    // A reader that goes away is a write error, not a death.
    const piperesult gone =
        runpipeline(builtcommand("kolvatra-pack", {"-", "."}), source, {"true"}, target, scratch.path());
    EXPECT_EQ(gone.writer.signal, 0);
    EXPECT_EQ(gone.writer.err, "Archive write error (-): Broken pipe\n");
    EXPECT_EQ(gone.writer.status, 2);
    EXPECT_EQ(snapshot(target), snapshot(source));
    expectnoleftovers();
}

TEST_F(pack, standardoutputtoafileandaterminal)
{
    writefile(source / "file", "f");

    // Redirected into the tree it packs, the archive is not packed into itself.
    runoptions redirected;
    redirected.stdoutpath = (source / "out.qvr").string();
    const runresult r = packing({"-", "."}, redirected);
    EXPECT_EQ(r.err, "Archive inside the tree, passed over (out.qvr)\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(readfile(source / "out.qvr"), archivebytes{}.header().file("file", "f").bytes);

    runoptions terminal;
    terminal.terminal = true;
    const tree before = snapshot(source);
    const runresult t = packing({"-", "file"}, terminal);
    EXPECT_EQ(t.out, "Not writing an archive to a terminal: redirect or pipe the output\n");
    EXPECT_EQ(t.status, 2);
    EXPECT_EQ(snapshot(source), before);
}

TEST_F(pack, walknevertakesaswappedlink)
{
    if (!preloadworks())
        GTEST_SKIP() << "a preloaded library does not reach the command here";
    // The swapped-in link leads to a directory outside with a file of the
    // same name; its bytes must never reach the archive.
    const fs::path outside = scratch.path() / "outside";
    fs::create_directory(outside);
    writefile(outside / "f", "outside");
    struct {
        const char* step;
        std::string err;
        int status;
        std::string archive;
    } const cases[] = {
        // Listed, then swapped: the walk goes on in the directory it holds open.
        {"listed", "", 0,
         archivebytes{}
             .header()
             .directory("tree")
             .directory("tree/d")
             .file("tree/d/f", "inside")
             .file("tree/e", "e")
             .bytes},
        // Looked at, then swapped before it is opened.
        {"opening", "File changed while packing (tree/d)\n", 2, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.step);
        fs::remove_all(source / "tree");
        fs::create_directories(source / "tree" / "d");
        writefile(source / "tree" / "d" / "f", "inside");
        writefile(source / "tree" / "e", "e");
        fs::remove(archive);
        // The swap's settings reach the command as the environment does.
        ::setenv("KOLVATRA_SWAP_DIRECTORY", (source / "tree" / "d").c_str(), 1);
        ::setenv("KOLVATRA_SWAP_TARGET", outside.c_str(), 1);
        ::setenv("KOLVATRA_SWAP_STEP", c.step, 1);
        runoptions swapping;
        swapping.preload = KOLVATRA_WALKSWAP;
        const runresult r = packing({archive.string(), "tree"}, swapping);
        for (const char* name : {"KOLVATRA_SWAP_DIRECTORY", "KOLVATRA_SWAP_TARGET", "KOLVATRA_SWAP_STEP"})
            ::unsetenv(name);
        ASSERT_TRUE(fs::is_symlink(source / "tree" / "d")) << "the swap did not happen";
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(r.status, c.status);
        if (c.archive.empty())
            EXPECT_FALSE(fs::exists(archive));
        else
            EXPECT_EQ(readfile(archive), c.archive);
        expectnoleftovers();
    }
}

TEST_F(pack, linkonthewaytoanoperand)
{
    directory("real");
    writefile(source / "real" / "f", "f");
    fs::create_symlink("real", source / "link");
    fs::create_symlink(scratch.path(), source / "up");
    for (const char* operand : {"link/f", "up/source/real"}) {
        SCOPED_TRACE(operand);
        const std::string link = std::string(operand).substr(0, std::string(operand).find('/'));
        const runresult r = packing({archive.string(), operand, "real"});
        EXPECT_EQ(r.err, "Not a regular file or directory, passed over (" + link + ")\n");
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(readfile(archive), archivebytes{}.header().directory("real").file("real/f", "f").bytes);
    }
}

TEST_F(pack, everyarchiveextractscleanly)
{
    directory("s");
    directory("s/sub");
    directory("s/sub/deep");
    directory("s/other");
    directory("x");
    directory("x/y");
    directory("b");
    writefile(source / "s" / "sub" / "f", "f");
    writefile(source / "s" / "sub" / "deep" / "g", "g");
    writefile(source / "s" / "other" / "h", "h");
    writefile(source / "x" / "y" / "z", "z");
    writefile(source / "b" / "c", "c");
    writefile(source / "top", "top");
    // A path that starts with @ is a tree's when written as one.
    writefile(source / "@at", "at");
    const std::string deep = archivebytes{}.directory("s/sub/deep").file("s/sub/deep/g", "g").bytes;
    const std::string sub = archivebytes{}.directory("s/sub").raw(deep).file("s/sub/f", "f").bytes;
    const std::string other = archivebytes{}.directory("s/other").file("s/other/h", "h").bytes;
    const std::string s = archivebytes{}.directory("s").raw(other).raw(sub).bytes;
    const std::string b = archivebytes{}.directory("b").file("b/c", "c").bytes;
    const std::string x = archivebytes{}.directory("x").directory("x/y").file("x/y/z", "z").bytes;
    const std::string top = archivebytes{}.file("top", "top").bytes;
    const std::string at = archivebytes{}.file("@at", "at").bytes;
    const std::string all = archivebytes{}.raw(at).raw(b).raw(s).raw(top).raw(x).bytes;
    struct {
        std::vector<std::string> operands;
        std::string entries; // after the archive header
    } const cases[] = {
        {{"s/sub"}, archivebytes{}.directory("s").raw(sub).bytes},
        {{"s/sub/deep/g"}, archivebytes{}.directory("s").directory("s/sub").raw(deep).bytes},
        // Each missing parent once, across operands too.
        {{"s/sub", "s/other"}, archivebytes{}.directory("s").raw(sub).raw(other).bytes},
        {{"s/sub/f", "s/sub/deep"},
         archivebytes{}.directory("s").directory("s/sub").file("s/sub/f", "f").raw(deep).bytes},
        // A tree packed whole gave every directory beneath it.
        {{"s", "s/sub/f"}, archivebytes{}.raw(s).file("s/sub/f", "f").bytes},
        {{".", "x/y"}, archivebytes{}.raw(all).directory("x/y").file("x/y/z", "z").bytes},
        // Names as a path reads them.
        {{"b//"}, b},
        {{"b"}, b},
        {{"./b"}, b},
        {{"s/."}, s},
        {{"x//y"}, archivebytes{}.directory("x").directory("x/y").file("x/y/z", "z").bytes},
        {{"./x/./y/"}, archivebytes{}.directory("x").directory("x/y").file("x/y/z", "z").bytes},
        {{"."}, all},
        {{"./"}, all},
        {{"top", "./top"}, archivebytes{}.raw(top).raw(top).bytes},
        {{"./@at"}, at},
    };
    for (const auto& c : cases) {
        std::string what;
        for (const std::string& operand : c.operands)
            what += operand + " ";
        SCOPED_TRACE(what);
        std::vector<std::string> arguments{archive.string()};
        arguments.insert(arguments.end(), c.operands.begin(), c.operands.end());
        const runresult packed = packing(arguments);
        EXPECT_EQ(packed.err, "");
        ASSERT_EQ(packed.status, 0);
        EXPECT_EQ(readfile(archive), archivebytes{}.header().bytes + c.entries);

        fs::remove_all(target);
        fs::create_directory(target);
        runoptions options;
        options.cwd = target;
        const runresult extracted = runkolvatra({archive.string()}, options);
        EXPECT_EQ(extracted.status, 0) << extracted.err;
        for (const auto& [name, contents] : snapshot(target))
            EXPECT_EQ(snapshot(source)[name], contents) << name;
    }
}

TEST_F(pack, headervaluesaredecimal)
{
    writefile(source / "f", "f");
    struct {
        const char* value;
        std::int16_t hdrword;
    } const accepted[] = {{"010", 10}, {"-010", -10}, {"+5", 5}, {"0", 0}, {"-32768", -32768}, {"32767", 32767}};
    for (const auto& c : accepted) {
        SCOPED_TRACE(c.value);
        const runresult r = packing({"-w", c.value, "-l", c.value, archive.string(), "f"});
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(readfile(archive), archivebytes{}.header(c.hdrword, c.hdrword).file("f", "f").bytes);
    }
    for (const char* value : {"0x10", "1e3", " 5", "5 ", "", "+", "-", "--5", "+-5", "0b1", "2147483648"}) {
        for (const char* option : {"-w", "-l"}) {
            SCOPED_TRACE(std::string(option) + " '" + value + "'");
            writefile(archive, "an older archive");
            const runresult r = packing({option, value, archive.string(), "f"});
            EXPECT_EQ(r.err, std::string("Bad header value (") + value + ")\n");
            EXPECT_EQ(r.status, 2);
            EXPECT_EQ(readfile(archive), "an older archive");
        }
    }
}

TEST_F(pack, longestnameandlargestsize)
{
    // 255 bytes, the longest name an entry holds.
    directory("d");
    const std::string longest = "d/" + std::string(253, 'n');
    writefile(source / longest, "longest");
    const runresult named = packing({archive.string(), longest});
    EXPECT_EQ(named.err, "");
    EXPECT_EQ(named.status, 0);
    EXPECT_EQ(readfile(archive), archivebytes{}.header().directory("d").file(longest, "longest").bytes);

    // 2147483647 bytes, the largest size: a sparse file, its entry written
    // to the standard output until a file size limit stops the data.
    writefile(source / "largest", "");
    fs::resize_file(source / "largest", 2147483647u);
    runoptions limited;
    limited.stdoutpath = (scratch.path() / "out").string();
    limited.filesizelimit = 1 << 16;
    const runresult sized = packing({"-", "largest"}, limited);
    EXPECT_EQ(sized.err, "Archive write error (-): File too large\n");
    EXPECT_EQ(sized.status, 2);
    const std::string written = readfile(scratch.path() / "out");
    EXPECT_EQ(written.size(), 1u << 16);
    EXPECT_EQ(written.substr(0, archiveheadersize + entryheadersize),
              archivebytes{}.header().entry("largest", 2147483647, filekind).bytes);
    EXPECT_EQ(written.find_first_not_of('\0', archiveheadersize + entryheadersize), std::string::npos);
}

TEST_F(pack, filechangedwhilepacking)
{
    // Its size says 0, yet it holds bytes: what a file that grows looks like.
    runoptions proc;
    proc.cwd = "/proc/self";
    const runresult r = packing({archive.string(), "status"}, proc);
    EXPECT_EQ(r.err, "File changed while packing (status)\n");
    EXPECT_EQ(r.status, 2);
    EXPECT_FALSE(fs::exists(archive));
    expectnoleftovers();
}

TEST_F(pack, archivemodefollowstheumask)
{
    writefile(source / "f", "f");
    struct {
        mode_t umask;
        unsigned mode;
    } const cases[] = {{022, 0644}, {077, 0600}, {002, 0664}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.umask);
        // An older archive's own mode is not kept.
        writefile(archive, "an older archive");
        fs::permissions(archive, fs::perms(0640));
        runoptions options;
        options.umask = c.umask;
        ASSERT_EQ(packing({archive.string(), "f"}, options).status, 0);
        EXPECT_EQ(static_cast<unsigned>(fs::status(archive).permissions()), c.mode);
    }
}

TEST_F(pack, namesescapedonaterminal)
{
    const std::string name = "fifo\x1b]0;title\x07";
    ASSERT_EQ(::mkfifo((source / name).c_str(), 0644), 0);
    runoptions terminal;
    terminal.terminal = true;
    const runresult shown = packing({archive.string(), name}, terminal);
    EXPECT_EQ(shown.out, "Not a regular file or directory, passed over (fifo\\033]0;title\\007)\n");
    EXPECT_EQ(shown.status, 1);
    // Into a pipe, byte for byte.
    const runresult piped = packing({archive.string(), name});
    EXPECT_EQ(piped.err, "Not a regular file or directory, passed over (" + name + ")\n");
    EXPECT_EQ(piped.status, 1);
}

// The names in `directory`.
std::set<std::string> names(const fs::path& directory)
{
    std::set<std::string> found;
    for (const auto& entry : fs::directory_iterator(directory))
        found.insert(entry.path().filename().string());
    return found;
}

// kolvatra-pack started with its standard input a pipe the test holds, so
// that a run reading @- waits there, in the middle of its archive, until
// the test writes more, closes it or sends a signal.
struct startedpack {
    pid_t pid;
    int input;
};

// With `hupignored`, it is started as nohup starts a command: with SIGHUP
// ignored, which exec keeps.
startedpack startpack(const std::vector<std::string>& arguments, const fs::path& cwd, const std::string& preload,
                      bool hupignored = false)
{
    int in[2];
    if (::pipe2(in, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe failed");
    const std::vector<std::string> words = builtcommand("kolvatra-pack", arguments);
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int quiet = ::open("/dev/null", O_WRONLY);
        if (::dup2(in[0], STDIN_FILENO) < 0 || ::dup2(quiet, STDERR_FILENO) < 0 || ::chdir(cwd.c_str()) != 0)
            ::_exit(127);
        // Under qemu-user the library is handed on to the command, not
        // loaded into the emulator.
        const bool emulator = builtcommand("kolvatra-pack", {}).size() > 1;
        if (!preload.empty())
            ::setenv(emulator ? "QEMU_SET_ENV" : "LD_PRELOAD", (emulator ? "LD_PRELOAD=" + preload : preload).c_str(),
                     1);
        // The dispositions users run it with, but for the one under test.
        std::signal(SIGPIPE, SIG_DFL);
        std::signal(SIGXFSZ, SIG_DFL);
        if (hupignored)
            std::signal(SIGHUP, SIG_IGN);
        std::vector<char*> argv;
        for (const std::string& word : words)
            argv.push_back(const_cast<char*>(word.c_str()));
        argv.push_back(nullptr);
        ::execvp(argv[0], argv.data());
        ::_exit(127);
    }
    ::close(in[0]);
    return {pid, in[1]};
}

TEST_F(pack, killedrunleavesnothing)
{
    // The run waits in the middle of its archive for more of @-.
    if (!KOLVATRA_PACK_SOURCES)
        GTEST_SKIP() << "this build reads no @SOURCE";
    // A tar whose one file is far longer than a pipe holds: once the bytes
    // before its end are taken, the run is in the middle of the archive.
    writefile(source / "big", variedbytes(1 << 20, 3));
    ASSERT_EQ(std::system(("cd '" + source.string() + "' && tar -cf ../big.tar big").c_str()), 0);
    const std::string tar = readfile(scratch.path() / "big.tar");
    const bool preload = preloadworks();
    for (const scratchplace& place : scratchplaces()) {
        for (const bool unnamed : {true, false}) {
            if (!unnamed && !preload)
                continue;
            for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
                SCOPED_TRACE(place.kind + (unnamed ? ", unnamed" : ", hidden name") + ", signal " +
                             std::to_string(signal));
                const scratchdirectory where(place.base);
                writefile(where.path() / "a.qvr", "an older archive");
                const startedpack run = startpack({"a.qvr", "@-"}, where.path(), unnamed ? "" : KOLVATRA_NOTMPFILE);
                const std::size_t part = tar.size() / 2;
                ASSERT_EQ(::write(run.input, tar.data(), part), static_cast<ssize_t>(part));
                // The hidden name is there while the archive is written.
                if (!unnamed) {
                    for (int wait = 0; wait < 1000 && names(where.path()).size() < 2; ++wait)
                        std::this_thread::sleep_for(std::chrono::milliseconds(10));
                    EXPECT_EQ(names(where.path()).size(), 2u);
                }
                ::kill(run.pid, signal);
                int status = 0;
                ::waitpid(run.pid, &status, 0);
                ::close(run.input);
                EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal) << status;
                EXPECT_EQ(names(where.path()), std::set<std::string>{"a.qvr"});
                EXPECT_EQ(readfile(where.path() / "a.qvr"), "an older archive");
            }
        }
    }
}

TEST_F(pack, ignoredhangupstaysignored)
{
    // Started with SIGHUP ignored, as nohup starts it, the run that is sent
    // one in the middle of its archive goes on and completes it: the
    // handler that removes the hidden name is for the signals that end the
    // run, and an ignored one does not.
    if (!KOLVATRA_PACK_SOURCES)
        GTEST_SKIP() << "this build reads no @SOURCE";
    if (!preloadworks())
        GTEST_SKIP() << "a preloaded library does not reach the command here";
    writefile(source / "big", variedbytes(1 << 20, 3));
    ASSERT_EQ(std::system(("cd '" + source.string() + "' && tar -cf ../big.tar big").c_str()), 0);
    const std::string tar = readfile(scratch.path() / "big.tar");
    const scratchdirectory where;
    writefile(where.path() / "a.qvr", "an older archive");
    const startedpack run = startpack({"a.qvr", "@-"}, where.path(), KOLVATRA_NOTMPFILE, true);
    const std::size_t part = tar.size() / 2;
    ASSERT_EQ(::write(run.input, tar.data(), part), static_cast<ssize_t>(part));
    for (int wait = 0; wait < 1000 && names(where.path()).size() < 2; ++wait)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(names(where.path()).size(), 2u);
    ::kill(run.pid, SIGHUP);
    // Whatever the signal did has happened once the run reads on; a run it
    // ended has closed the pipe, which the write then says.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    std::signal(SIGPIPE, SIG_IGN);
    const std::size_t rest = tar.size() - part;
    EXPECT_EQ(::write(run.input, tar.data() + part, rest), static_cast<ssize_t>(rest));
    ::close(run.input);
    int status = 0;
    ::waitpid(run.pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(names(where.path()), std::set<std::string>{"a.qvr"});
    EXPECT_EQ(readfile(where.path() / "a.qvr"), archivebytes{}.header().file("big", variedbytes(1 << 20, 3)).bytes);
}

TEST_F(pack, unnamedfilesrefusedwithinvalidargument)
{
    // Some file systems answer O_TMPFILE with EINVAL rather than
    // EOPNOTSUPP: the archive and the spool of a source from a pipe are
    // made under a hidden name all the same, and no name is left.
    if (!seccompworks())
        GTEST_SKIP() << "a seccomp filter set up here would not reach the command";
    writefile(source / "f", "f");
    runoptions options;
    options.refusetmpfile = EINVAL;
    const runresult tree = packing({archive.string(), "f"}, options);
    EXPECT_EQ(tree.err, "");
    EXPECT_EQ(tree.status, 0);
    EXPECT_EQ(readfile(archive), archivebytes{}.header().file("f", "f").bytes);
    expectnoleftovers();
    if (!KOLVATRA_PACK_SOURCES)
        return;
    if (std::system("command -v zip >/dev/null") != 0)
        GTEST_FAIL() << "zip is not installed";
    // A zip is read from a file that can seek: from a pipe, a spool.
    ASSERT_EQ(std::system(("cd '" + source.string() + "' && zip -q ../f.zip f").c_str()), 0);
    const scratchdirectory spools;
    fs::remove(archive);
    options.pipestdin = true;
    options.stdindata = readfile(scratch.path() / "f.zip");
    options.environment = {{"TMPDIR", spools.path().string()}};
    const runresult zipped = packing({archive.string(), "@-"}, options);
    EXPECT_EQ(zipped.err, "");
    EXPECT_EQ(zipped.status, 0);
    EXPECT_EQ(readfile(archive), archivebytes{}.header().file("f", "f").bytes);
    EXPECT_TRUE(fs::is_empty(spools.path()));
}

TEST_F(pack, longestarchivename)
{
    // The hidden name is short: any name the file system holds works.
    writefile(source / "f", "f");
    const bool preload = preloadworks();
    for (const scratchplace& place : scratchplaces()) {
        for (const bool unnamed : {true, false}) {
            if (!unnamed && !preload)
                continue;
            for (const std::size_t length : {248u, 255u}) {
                SCOPED_TRACE(place.kind + (unnamed ? ", unnamed, " : ", hidden name, ") + std::to_string(length));
                const scratchdirectory where(place.base);
                const fs::path longest = where.path() / std::string(length, 'a');
                runoptions options;
                options.preload = unnamed ? "" : KOLVATRA_NOTMPFILE;
                for (const char* old : {"", "an older archive"}) {
                    if (*old != '\0')
                        writefile(longest, old);
                    const runresult r = packing({longest.string(), "f"}, options);
                    EXPECT_EQ(r.err, "");
                    EXPECT_EQ(r.status, 0);
                    EXPECT_EQ(readfile(longest), archivebytes{}.header().file("f", "f").bytes);
                    EXPECT_EQ(names(where.path()), std::set<std::string>{std::string(length, 'a')});
                }
            }
        }
    }
}

// Under an emulator the command's root and standard streams are the
// emulator's to map: it opens the target's system root for "/", and its
// own files may take a closed descriptor before the command starts.
bool emulated() { return builtcommand("kolvatra-pack", {}).size() > 1; }

TEST_F(pack, closedstandardstreams)
{
    if (emulated())
        GTEST_SKIP() << "the emulator holds the standard streams";
    writefile(source / "f", "f");
    // A closed standard input is read as no bytes at all: an empty source,
    // never the archive being written.
    std::string line = "exec";
    for (const std::string& word : builtcommand("kolvatra-pack", {archive.string(), "f", "@-"}))
        line += " '" + word + "'";
    const piperesult closed = runpipeline({"true"}, source, {"sh", "-c", line + " <&-"}, source, scratch.path());
    EXPECT_EQ(closed.reader.err.rfind("Read error (-): ", 0), 0u) << closed.reader.err;
    EXPECT_EQ(closed.reader.status, 2);
    EXPECT_FALSE(fs::exists(archive));
    expectnoleftovers();

    // A closed standard output is no archive to write to.
    runoptions out;
    out.closestdout = true;
    const runresult nooutput = packing({"-", "f"}, out);
    // In the words of the other commands for a closed standard output.
    EXPECT_EQ(nooutput.err, "Archive write error (-): Bad file descriptor\n");
    EXPECT_EQ(nooutput.status, 2);
    EXPECT_EQ(names(source), std::set<std::string>{"f"});
}

TEST_F(pack, leadingslashremoved)
{
    if (emulated())
        GTEST_SKIP() << "the emulator maps the root to the target's";
    directory("d");
    writefile(source / "d" / "f", "f");
    writefile(source / "top", "top");
    const std::string absolute = (source / "d").string(), other = (source / "top").string();
    const runresult r = packing({archive.string(), absolute, "//" + other.substr(1)});
    // Said once, and only said.
    EXPECT_EQ(r.err, "Leading '/' removed from names\n");
    EXPECT_EQ(r.status, 0);
    runoptions options;
    options.cwd = target;
    EXPECT_EQ(runkolvatra({archive.string()}, options).status, 0);
    const tree got = snapshot(target);
    EXPECT_EQ(got.at(absolute.substr(1) + "/f"), "f");
    EXPECT_EQ(got.at(other.substr(1)), "top");
}

TEST_F(pack, directoriesandoptionsinorder)
{
    directory("one");
    directory("one/two");
    directory("three");
    writefile(source / "one" / "a", "a");
    writefile(source / "one" / "two" / "b", "b");
    writefile(source / "three" / "c", "c");
    writefile(source / "three" / "-dash", "dash");
    writefile(source / "top", "top");
    struct {
        const char* what;
        std::vector<std::string> arguments;
        std::string archive; // at out.qvr in the directory the run starts in
    } const cases[] = {
        // Each -C from the one before, an absolute one from the root.
        {"-C in turn",
         {"out.qvr", "top", "-C", "one", "a", "-C", "two", "b", "-C", (source / "three").string(), "c"},
         archivebytes{}.header().file("top", "top").file("a", "a").file("b", "b").file("c", "c").bytes},
        // ARCHIVE is taken where the run starts, whatever -C comes before it.
        {"-C before ARCHIVE", {"-C", "one", "out.qvr", "a"}, archivebytes{}.header().file("a", "a").bytes},
        // Options between operands; "--" ends them.
        {"options between operands",
         {"out.qvr", "top", "-w", "7", "-C", "three", "--", "-dash"},
         archivebytes{}.header(7, 0).file("top", "top").file("-dash", "dash").bytes},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove(source / "out.qvr");
        const runresult r = packing(c.arguments);
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(readfile(source / "out.qvr"), c.archive);
        EXPECT_FALSE(fs::exists(source / "one" / "out.qvr"));
    }
}

TEST_F(pack, latin1names)
{
    // Every Latin-1 letter and sign, 0xA0-0xFF, in one name of the tree,
    // written there in UTF-8; a directory and a file whose names are longer
    // than 255 bytes in UTF-8 but not in Latin-1; names Latin-1 has not.
    const auto [latin1, utf8] = everylatin1sign();
    directory("t");
    writefile(source / "t" / utf8, "all");
    std::string longdir, longfile, latindir, latinfile;
    for (int i = 0; i < 60; ++i) {
        longdir += "\xc3\xa9";
        latindir += '\xe9';
    }
    for (int i = 0; i < 120; ++i) {
        longfile += "\xc3\xa9";
        latinfile += '\xe9';
    }
    directory("t/" + longdir);
    writefile(source / "t" / longdir / longfile, "long");
    writefile(source / "t" / "\xe2\x82\xac", "euro");
    writefile(source / "t" / "raw\xff", "not UTF-8");
    writefile(source / "t" / "plain", "plain");
    const runresult r = packing({"--names=latin1", archive.string(), "t"});
    EXPECT_EQ(r.err,
              "Name not in Latin-1, passed over (t/raw\xff)\n"
              "Name not in Latin-1, passed over (t/\xe2\x82\xac)\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(readfile(archive),
              archivebytes{}
                  .header()
                  .directory("t")
                  .file("t/plain", "plain")
                  .file("t/" + latin1, "all")
                  .directory("t/" + latindir)
                  .file("t/" + latindir + "/" + latinfile, "long")
                  .bytes);

    // As bytes, the long name does not fit.
    const runresult bytes = packing({"--names=bytes", archive.string(), "t"});
    EXPECT_EQ(bytes.err, "Name longer than 255 bytes (t/" + longdir + "/" + longfile + ")\n");
    EXPECT_EQ(bytes.status, 2);

    // Pure ASCII is the same under both.
    fs::remove_all(source / "t" / longdir);
    for (const char* name : {"\xe2\x82\xac", "raw\xff"})
        fs::remove(source / "t" / name);
    fs::remove(source / "t" / utf8);
    const fs::path other = scratch.path() / "other.qvr";
    ASSERT_EQ(packing({archive.string(), "t"}).status, 0);
    ASSERT_EQ(packing({"--names=latin1", other.string(), "t"}).status, 0);
    EXPECT_EQ(readfile(archive), readfile(other));
}

} // namespace
