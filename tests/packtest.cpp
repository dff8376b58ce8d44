// kolvatra-pack: round trips through kolvatra, stable output, refusals.
#include "archivebytes.h"
#include "runcommand.h"
#include "scratch.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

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
    EXPECT_EQ(r.out, "-2\n70000\n"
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
    EXPECT_EQ(r.err, "Not a regular file or directory, passed over (fifo)\n"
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
        {"absolute path", {archive.string(), "d", (source / "d").string()},
         "Name leaves the directory (" + (source / "d").string() + ")\n"},
        {"dot-dot path", {archive.string(), "../source/d"}, "Name leaves the directory (../source/d)\n"},
        {"long name", {archive.string(), "d"}, "Name longer than 255 bytes (" + longname + ")\n"},
        {"missing path", {archive.string(), "missing"}, "Read error (missing): No such file or directory\n"},
        {"bad hdrword", {"-w", "32768", archive.string(), "d"}, "Bad header value (32768)\n"},
        {"bad hdrlong", {"-l", "12x", archive.string(), "d"}, "Bad header value (12x)\n"},
        {"no path", {archive.string()}, "Usage: kolvatra-pack [-w HDRWORD] [-l HDRLONG] ARCHIVE PATH...\n"},
        {"unknown option", {"-x", archive.string(), "d"},
         "Usage: kolvatra-pack [-w HDRWORD] [-l HDRLONG] ARCHIVE PATH...\n"},
        {"archive in a missing directory", {(scratch.path() / "nodir" / "a.qvr").string(), "d"},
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
    EXPECT_EQ(r.out.rfind("Usage: kolvatra-pack [-w HDRWORD] [-l HDRLONG] ARCHIVE PATH...\n", 0), 0u);
    EXPECT_NE(r.out.find("-l HDRLONG"), std::string::npos);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
}

} // namespace
