// kolvatra-tar: archives converted to tar streams and read by GNU tar and
// bsdtar through real pipes, compared byte for byte with their sources;
// damaged and hostile archives, refusals, write errors, memory, stable bytes.
#include "archivebytes.h"
#include "pipeline.h"
#include "runcommand.h"
#include "scratch.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <map>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace fs = std::filesystem;
using tree = std::map<std::string, std::string>;

namespace {

bool have(const std::string& tool) { return std::system(("command -v " + tool + " >/dev/null 2>&1").c_str()) == 0; }

// 2001-02-03 04:05:06 UTC, given to the archive file as its modification
// time.
constexpr std::time_t archivetime = 981173106;

void setmtime(const fs::path& path, std::time_t when)
{
    const timespec times[2] = {{when, 0}, {when, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

// What GNU tar says of a name stored as raw bytes (hdrcharset=BINARY), which
// it extracts byte for byte all the same.
constexpr char rawnamewarning[] = "tar: Ignoring unknown extended header keyword 'hdrcharset'\n";

class tar : public ::testing::Test {
protected:
    scratchdirectory scratch;
    fs::path source = scratch.path() / "source";
    fs::path target = scratch.path() / "target";
    fs::path archive = scratch.path() / "a.qvr";

    void SetUp() override
    {
        if (!have("tar") || !have("bsdtar"))
            GTEST_FAIL() << "GNU tar and bsdtar (libarchive-tools) are needed";
        fs::create_directory(source);
        fs::create_directory(target);
    }

    void directory(const std::string& name)
    {
        fs::create_directory(source / name);
        fs::permissions(source / name, fs::perms(0755));
    }

    // A tree of varied names and sizes, packed by kolvatra-pack: nested and
    // empty directories, files of 0, 1 and 42 bytes, every byte value, data
    // over a MiB that crosses every piece and block boundary, a 255-byte
    // path, a blank, UTF-8 and, unless `utf8only`, bytes that are not UTF-8;
    // and more small entries than the reading thread hands on at once.
    void packtree(bool utf8only = false)
    {
        directory("many");
        for (int i = 0; i < 1500; ++i)
            writefile(source / "many" / std::to_string(i), std::string(static_cast<std::size_t>(i % 3), 'm'));
        directory("docs");
        directory("docs/deep");
        directory("docs/deep/er");
        directory("empty dir");
        directory("long");
        writefile(source / "docs" / "readme", std::string(42, 'r'));
        writefile(source / "docs" / "empty", "");
        writefile(source / "docs" / "one", "1");
        writefile(source / "docs" / "deep" / "er" / "bytes", allbytevalues() + allbytevalues());
        writefile(source / "docs" / "deep" / "large", variedbytes((3 << 20) + 7, 1));
        writefile(source / "docs" / "medium", variedbytes(300000, 2));
        writefile(source / "long" / std::string(longestname - 5, 'n'), "long name");
        writefile(source / "with space.txt", "spaced");
        writefile(source / "gr\xc3\xbc\xc3\x9f", "UTF-8");
        if (!utf8only)
            writefile(source / "raw\xff\x01", "raw bytes");

        runoptions options;
        options.cwd = source;
        const runresult packed = runpack({archive.string(), "."}, options);
        ASSERT_EQ(packed.err, "");
        ASSERT_EQ(packed.status, 0);
        setmtime(archive, archivetime);
    }

    // kolvatra-tar ARCHIVE | READER, run in the scratch directory.
    piperesult converted(const std::vector<std::string>& reader, const fs::path& from)
    {
        return runpipeline(builtcommand("kolvatra-tar", {from.string()}), scratch.path(), reader, scratch.path(),
                           scratch.path());
    }

    piperesult converted(const std::vector<std::string>& reader) { return converted(reader, archive); }
};

TEST_F(tar, extractedbygnutar)
{
    packtree();
    const piperesult r = converted({"tar", "-x", "-C", target.string()});
    EXPECT_EQ(r.writer.err, "");
    EXPECT_EQ(r.writer.status, 0);
    // Names that are UTF-8 go in as UTF-8: only the one that is not is
    // marked as raw bytes.
    EXPECT_EQ(r.reader.err, rawnamewarning);
    EXPECT_EQ(r.reader.status, 0);
    EXPECT_EQ(snapshot(target), snapshot(source));
}

TEST_F(tar, onememberbygnutar)
{
    packtree();
    for (const std::string member : {"docs/readme", "docs/deep/large", "raw\xff\x01"}) {
        SCOPED_TRACE(member);
        const piperesult r = converted({"tar", "-xO", member});
        EXPECT_EQ(r.writer.status, 0);
        EXPECT_EQ(r.reader.status, 0);
        EXPECT_EQ(r.reader.out, readfile(source / member));
    }
}

TEST_F(tar, listedbygnutar)
{
    // Directories 0755 and files 0644, owner 0/0 without names, the archive
    // file's own time; a directory's name ends with a slash.
    writefile(archive,
              archivebytes{}
                  .header()
                  .directory("docs")
                  .file("docs/readme", std::string(42, 'r'))
                  .file("with space", "")
                  .bytes);
    setmtime(archive, archivetime);
    const piperesult r = converted({"env", "TZ=UTC0", "tar", "-tv", "--full-time"});
    EXPECT_EQ(r.writer.status, 0);
    EXPECT_EQ(r.reader.err, "");
    EXPECT_EQ(r.reader.status, 0);
    EXPECT_EQ(r.reader.out,
              "drwxr-xr-x 0/0               0 2001-02-03 04:05:06 docs/\n"
              "-rw-r--r-- 0/0              42 2001-02-03 04:05:06 docs/readme\n"
              "-rw-r--r-- 0/0               0 2001-02-03 04:05:06 with space\n");
}

TEST_F(tar, zippedbybsdtar)
{
    // bsdtar's zip writer marks every name as UTF-8, so a name of other
    // bytes would not come back from the zip (nor from one bsdtar makes of
    // the tree itself); and bsdtar reads UTF-8 names in a UTF-8 locale only.
    packtree(true);
    const fs::path zip = scratch.path() / "a.zip";
    const piperesult r = converted({"env", "LC_ALL=C.UTF-8", "bsdtar", "-cf", zip.string(), "--format", "zip", "@-"});
    EXPECT_EQ(r.writer.err, "");
    EXPECT_EQ(r.writer.status, 0);
    EXPECT_EQ(r.reader.err, "");
    EXPECT_EQ(r.reader.status, 0);

    const piperesult unzipped = runpipeline(
        {"true"}, scratch.path(), {"env", "LC_ALL=C.UTF-8", "bsdtar", "-xf", zip.string(), "-C", target.string()},
        scratch.path(), scratch.path());
    EXPECT_EQ(unzipped.reader.err, "");
    EXPECT_EQ(unzipped.reader.status, 0);
    EXPECT_EQ(snapshot(target), snapshot(source));
}

TEST_F(tar, damagedandhostilearchives)
{
    const struct {
        const char* what;
        std::string bytes;
        std::string err;
        int status;
        tree extracted;
    } cases[] = {
        {"data cut short, made up with zero bytes",
         archivebytes{}.header().directory("d").entry("d/cut", 100, filekind).raw(std::string(10, 'c')).bytes,
         "Input file truncated (d/cut)\n",
         1,
         {{"d", "<dir 0755>"}, {"d/cut", std::string(10, 'c') + std::string(90, '\0')}}},
        {"names that leave the directory, passed over with their data",
         archivebytes{}
             .header()
             .file("/abs", "x")
             .file("../up", "yy")
             .directory("a/../../b")
             .file("a/b/..", "zzz")
             .file("ok", "fine")
             .bytes,
         "Name leaves the directory (/abs)\nName leaves the directory (../up)\n"
         "Name leaves the directory (a/../../b)\nName leaves the directory (a/b/..)\n",
         1,
         {{"ok", "fine"}}},
        {"a name that leaves the directory, its data cut short",
         archivebytes{}.header().entry("../cut", 100, filekind).raw("short").bytes,
         "Name leaves the directory (../cut)\nInput file truncated (../cut)\n",
         1,
         {}},
        {"a negative size, no data to pass over",
         archivebytes{}.header().entry("neg", -5, filekind).file("after", "a").bytes,
         "Mem alloc error (-5 bytes)\n",
         1,
         {{"after", "a"}}},
        {"an entry without a name",
         archivebytes{}.header().file("", "abc").file("g", "ok").bytes,
         "Entry without a name, passed over\n",
         1,
         {{"g", "ok"}}},
        {"file names that name a directory, passed over with their data",
         archivebytes{}.header().directory("d").file("d/", "x").file(".", "yy").file("d/.", "z").file("g", "ok").bytes,
         "Not a file name, passed over (d/)\nNot a file name, passed over (.)\nNot a file name, passed over (d/.)\n",
         1,
         {{"d", "<dir 0755>"}, {"g", "ok"}}},
        {"other kinds, passed over silently",
         archivebytes{}.header().entry("two", 9, 2).entry("minus", 0, -1).file("f", "data").bytes,
         "",
         0,
         {{"f", "data"}}},
        {"a directory's size ignored",
         archivebytes{}.header().directory("d", 77).file("d/f", "x").bytes,
         "",
         0,
         {{"d", "<dir 0755>"}, {"d/f", "x"}}},
        {"a trailing fragment ignored",
         archivebytes{}.header().file("f", "data").raw(std::string(100, 'z')).bytes,
         "",
         0,
         {{"f", "data"}}},
        {"an entry cut short in its size field",
         archivebytes{}
             .header()
             .file("f", "data")
             .raw("n" + std::string(namewidth - 1, '\0') + std::string(2, '\0'))
             .bytes,
         "Input file truncated (n)\n",
         1,
         {{"f", "data"}}},
        {"a header cut short", std::string("\0\0\0", 3), "Input file truncated (" + archive.string() + ")\n", 1, {}},
        // Names that meet two rules keep the line of the one said first.
        {"a file's name that leaves and names no file",
         archivebytes{}.header().file("/x/", "a").file("../y/.", "b").file("f", "data").bytes,
         "Not a file name, passed over (/x/)\nNot a file name, passed over (../y/.)\n",
         1,
         {{"f", "data"}}},
        {"the directory extracted into, in a component too long",
         archivebytes{}.header().directory("C:" + std::string(254, '.')).file("f", "data").bytes,
         "Not a file name, passed over (C:" + std::string(254, '.') + ")\n",
         1,
         {{"f", "data"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(target);
        fs::create_directory(target);
        writefile(archive, c.bytes);
        const piperesult r = converted({"tar", "-x", "-C", target.string()});
        EXPECT_EQ(r.writer.err, c.err);
        EXPECT_EQ(r.writer.status, c.status);
        EXPECT_EQ(r.reader.err, "");
        EXPECT_EQ(r.reader.status, 0);
        EXPECT_EQ(snapshot(target), c.extracted);
    }
}

// Converts an archive of the one entry `name` of `kind` and extracts the
// stream with `reader` into `target`, a drwx------ directory, as root and,
// when run as root, as nobody. The directory keeps its mode and never gets
// the archive's time, which every entry of the stream has; when the entry
// is refused, it keeps its own time. Gives kolvatra-tar's standard error
// and status of each run.
std::vector<std::pair<std::string, int>> intoprivatedirectory(const fs::path& scratch, const fs::path& archive,
                                                              const fs::path& target, const std::string& name,
                                                              std::int16_t kind, const std::string& reader)
{
    std::vector<std::pair<std::string, int>> runs;
    writefile(
        archive,
        archivebytes{}.header().entry(name, kind == filekind ? 4 : 0, kind).raw(kind == filekind ? "data" : "").bytes);
    setmtime(archive, archivetime);
    const std::time_t targettime = archivetime + 86400;
    for (const bool unprivileged : {false, true}) {
        if (unprivileged && ::geteuid() != 0)
            continue;
        SCOPED_TRACE(unprivileged ? "unprivileged" : "as this user");
        fs::remove_all(target);
        fs::create_directory(target);
        if (unprivileged)
            handover(target, scratch);
        fs::permissions(target, fs::perms(0700));
        setmtime(target, targettime);
        std::vector<std::string> as;
        if (unprivileged)
            as = {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--"};
        std::vector<std::string> writer = as, extracting = as;
        const std::vector<std::string> converting = builtcommand("kolvatra-tar", {archive.string()});
        writer.insert(writer.end(), converting.begin(), converting.end());
        extracting.insert(extracting.end(), {reader, "-x", "-C", target.string()});
        const piperesult r = runpipeline(writer, scratch, extracting, scratch, scratch);
        struct stat status;
        EXPECT_EQ(::stat(target.c_str(), &status), 0);
        EXPECT_EQ(status.st_mode & 07777, 0700u);
        EXPECT_NE(status.st_mtime, archivetime);
        runs.push_back({r.writer.err, r.writer.status});
        // A refused entry leaves nothing, and the directory as it was.
        if (r.writer.status == 1) {
            EXPECT_EQ(status.st_mtime, targettime);
            EXPECT_EQ(snapshot(target), tree{});
        }
    }
    return runs;
}

TEST_F(tar, neverthedirectoryitisextractedinto)
{
    // Each name would make a tar tool give the directory it extracts into
    // the entry's mode and time: every tool for a name of "." and empty
    // components, bsdtar also for one it strips to that from the front as
    // it strips Windows names (backslashes, a drive letter, a "\\?\" prefix).
    // A ".." component is refused as leaving the directory, before.
    std::vector<std::pair<std::string, std::string>> names;
    for (const std::string name : {".", "./", ".//", "./.", "\\", "\\.", "\\/", "\\..\\", "\\\\", "\\\\?\\",
                                   "\\\\?\\UNC\\", "C:", "c:.", "C:\\", "\\C:"})
        names.push_back({name, "Not a file name, passed over (" + name + ")\n"});
    names.push_back({"sub/..", "Name leaves the directory (sub/..)\n"});
    // A directory's name gets its trailing slash in the stream, which ends a
    // prefix that has no separator of its own there ("\\?" goes in as
    // "\\?/", all prefix); as a file's name the same is a file.
    std::vector<std::string> directoriesonly{"\\\\?", "\\/?", "\\\\?\\UNC", "\\\\?\\unc"};
    for (const std::string reader : {"tar", "bsdtar"}) {
        for (const auto& [name, err] : names) {
            for (const std::int16_t kind : {directorykind, filekind}) {
                SCOPED_TRACE("\"" + name + "\" kind " + std::to_string(kind) + " by " + reader);
                for (const auto& [got, status] :
                     intoprivatedirectory(scratch.path(), archive, target, name, kind, reader)) {
                    EXPECT_EQ(got, err);
                    EXPECT_EQ(status, 1);
                }
            }
        }
        for (const std::string& name : directoriesonly) {
            SCOPED_TRACE("\"" + name + "\" by " + reader);
            for (const auto& [got, status] :
                 intoprivatedirectory(scratch.path(), archive, target, name, directorykind, reader)) {
                EXPECT_EQ(got, "Not a file name, passed over (" + name + ")\n");
                EXPECT_EQ(status, 1);
            }
            for (const auto& [got, status] :
                 intoprivatedirectory(scratch.path(), archive, target, name, filekind, reader)) {
                EXPECT_EQ(got, "");
                EXPECT_EQ(status, 0);
            }
        }
    }
}

TEST_F(tar, windowsprefixesneverthedirectory)
{
    // The family of what bsdtar strips from the front of a name: each
    // "\\?\", "\\.\" and "\\?\UNC\" prefix with every mix of separators and
    // with its last separator left out, a drive letter, separators and dots
    // after it; for files, for directories and for directories stored with
    // their trailing slash. "\\.\UNC\" is there too, which looks like a
    // prefix and is none: only "\\?\" takes a "UNC\" after it. Whatever
    // kolvatra-tar lets into the stream, GNU tar and bsdtar leave the
    // directory they extract into as it was.
    std::vector<std::string> prefixes;
    for (const std::string first : {"\\", "/"}) {
        for (const std::string second : {"\\", "/"}) {
            for (const std::string kind : {"?", "."}) {
                for (const std::string rest : {"", "\\", "\\UNC", "/UnC/"})
                    prefixes.push_back(first + second + kind + rest);
            }
        }
    }
    std::vector<std::string> names;
    for (const std::string& prefix : prefixes) {
        for (const std::string tail : {"", "c:\\", "\\.", "x"})
            names.push_back(prefix + tail);
    }
    int refused = 0, passed = 0;
    for (const std::string reader : {"tar", "bsdtar"}) {
        for (const std::string& name : names) {
            for (const auto& [stored, kind] : std::vector<std::pair<std::string, std::int16_t>>{
                     {name, filekind}, {name, directorykind}, {name + "/", directorykind}}) {
                SCOPED_TRACE("\"" + stored + "\" kind " + std::to_string(kind) + " by " + reader);
                for (const auto& [got, status] :
                     intoprivatedirectory(scratch.path(), archive, target, stored, kind, reader)) {
                    if (status == 1) {
                        EXPECT_TRUE(got == "Not a file name, passed over (" + stored + ")\n" ||
                                    got == "Name leaves the directory (" + stored + ")\n")
                            << got;
                        ++refused;
                    } else {
                        EXPECT_EQ(got, "");
                        EXPECT_EQ(status, 0);
                        ++passed;
                    }
                }
            }
        }
    }
    // Both ways are met, so the family reaches either side of the rule.
    EXPECT_GT(refused, 0);
    EXPECT_GT(passed, 0);
}

TEST_F(tar, dotuncisnoprefix)
{
    // bsdtar strips "\\.\" from the front of a name but no "UNC\" after it,
    // as it does after "\\?\": "\\.\UNC\." is the name "UNC\." to it, and
    // to GNU tar the name as stored. Neither takes it for the directory it
    // extracts into, so kolvatra-tar lets it into the stream, as a file and
    // as a directory, and says nothing.
    const struct {
        std::string name;
        std::string bybsdtar; // the name bsdtar makes
    } cases[] = {
        {"\\\\.\\UNC\\.", "UNC\\."},
        {"\\\\.\\unc\\.\\.", "unc\\.\\."},
        {"\\\\.\\UnC\\.", "UnC\\."},
        {"\\\\.\\UNC\\c:\\.", "UNC\\c:\\."},
    };
    for (const std::string reader : {"tar", "bsdtar"}) {
        for (const auto& c : cases) {
            for (const std::int16_t kind : {directorykind, filekind}) {
                SCOPED_TRACE("\"" + c.name + "\" kind " + std::to_string(kind) + " by " + reader);
                for (const auto& [got, status] :
                     intoprivatedirectory(scratch.path(), archive, target, c.name, kind, reader)) {
                    EXPECT_EQ(got, "");
                    EXPECT_EQ(status, 0);
                }
                const std::string made = reader == "tar" ? c.name : c.bybsdtar;
                EXPECT_EQ(snapshot(target), (tree{{made, kind == filekind ? "data" : "<dir 0755>"}}));
            }
        }
    }
}

TEST_F(tar, directorynamewithitsslash)
{
    // The "not a file name" rule is for file entries: a directory stored
    // as "d/" is a directory, and a file beneath it goes in too.
    writefile(archive, archivebytes{}.header().directory("d/").file("d/f", "data").bytes);
    const piperesult listed = converted({"tar", "-t"});
    EXPECT_EQ(listed.writer.err, "");
    EXPECT_EQ(listed.writer.status, 0);
    EXPECT_EQ(listed.reader.out, "d/\nd/f\n");
    for (const std::string reader : {"tar", "bsdtar"}) {
        SCOPED_TRACE(reader);
        fs::remove_all(target);
        fs::create_directory(target);
        const piperesult r = converted({reader, "-x", "-C", target.string()});
        EXPECT_EQ(r.writer.err, "");
        EXPECT_EQ(r.writer.status, 0);
        EXPECT_EQ(r.reader.status, 0);
        EXPECT_EQ(snapshot(target), (tree{{"d", "<dir 0755>"}, {"d/f", "data"}}));
    }
}

TEST_F(tar, namesnofilesystemholds)
{
    // A name field of 256 bytes without a NUL is one name of 256 bytes, a
    // component no file system takes, nor kolvatra; a name of 255 is fine.
    const std::string longfile(namewidth, 'f'), longdirectory(namewidth, 'd');
    writefile(archive,
              archivebytes{}
                  .header()
                  .file(longfile, "data")
                  .directory(longdirectory)
                  .file(std::string(longestname, 'k'), "kept")
                  .bytes);
    for (const std::string reader : {"tar", "bsdtar"}) {
        SCOPED_TRACE(reader);
        fs::remove_all(target);
        fs::create_directory(target);
        const piperesult r = converted({reader, "-x", "-C", target.string()});
        EXPECT_EQ(r.writer.err,
                  "Name component longer than 255 bytes, passed over (" + longfile +
                      ")\nName component longer than 255 bytes, passed over (" + longdirectory + ")\n");
        EXPECT_EQ(r.writer.status, 1);
        EXPECT_EQ(r.reader.err, "");
        EXPECT_EQ(r.reader.status, 0);
        EXPECT_EQ(snapshot(target), (tree{{std::string(longestname, 'k'), "kept"}}));
    }
}

TEST_F(tar, zerosendthestream)
{
    // Zero-filled space after the entries: its first entry header is
    // reported with kolvatra's line for it, and the stream ends there, whole.
    writefile(archive,
              archivebytes{}
                  .header()
                  .directory("d")
                  .file("d/f", "data")
                  .raw(std::string(entryheadersize, '\0'))
                  .file("../never", "x")
                  .file("never", "x")
                  .bytes);
    const piperesult r = converted({"tar", "-x", "-C", target.string()});
    EXPECT_EQ(r.writer.err, "Out file open error ()\n");
    EXPECT_EQ(r.writer.status, 1);
    EXPECT_EQ(r.reader.err, "");
    EXPECT_EQ(r.reader.status, 0);
    EXPECT_EQ(snapshot(target), (tree{{"d", "<dir 0755>"}, {"d/f", "data"}}));

    // An endless stream of zeros ends at once.
    runoptions options;
    options.timeoutseconds = 20;
    const runresult endless = runbuilt("kolvatra-tar", {"/dev/zero"}, options);
    EXPECT_FALSE(endless.timedout);
    EXPECT_EQ(endless.err, "Out file open error ()\n");
    EXPECT_EQ(endless.status, 1);
    // No entry, only the two end-of-archive blocks.
    EXPECT_EQ(endless.out, std::string(1024, '\0'));
}

TEST_F(tar, readerrorinsidedata)
{
    if (!seccompworks())
        GTEST_SKIP() << "the seccomp filter would meet the emulator's own reads";
    // The archive is read through a small buffer, and data larger than it
    // straight into place, in pieces of up to 16 KiB into a pipe and of up
    // to 256 KiB into a file: those large reads fail, after the headers and
    // the first file were read.
    writefile(archive,
              archivebytes{}.header().file("first", variedbytes(12000, 4)).file("big", variedbytes(1 << 20, 5)).bytes);
    const fs::path tarfile = scratch.path() / "out.tar";
    const struct {
        const char* what;
        std::string stdoutpath;
        std::uint32_t failreadsabove;
    } cases[] = {
        {"into a pipe", "", 8 * 1024},
        {"into a file", tarfile.string(), 32 * 1024},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        runoptions options;
        options.failreads = EIO;
        options.failreadsabove = c.failreadsabove;
        options.stdoutpath = c.stdoutpath;
        const runresult r = runbuilt("kolvatra-tar", {archive.string()}, options);
        EXPECT_EQ(r.err, "Input file read error (" + archive.string() + ")\n");
        EXPECT_EQ(r.status, 2);
        // The stream stays unfinished: no zero bytes made up for the data
        // that was never read, no end-of-archive blocks.
        const std::string stream = c.stdoutpath.empty() ? r.out : readfile(tarfile);
        EXPECT_LT(stream.size(), std::size_t{1} << 20);
        EXPECT_EQ(stream.find(std::string(1024, '\0')), std::string::npos);
    }
}

TEST_F(tar, filesbetweenthedirectwriteandthebuffer)
{
    // Pieces of data from 8 KiB, which are written straight to the stream,
    // to 64 KiB, the stream buffer's size, after headers still in that
    // buffer: every byte must come out in its place.
    const std::size_t sizes[] = {8191, 8192, 8193, 12288, 20000, 32767, 32768, 50000, 65535, 65536, 65537};
    std::uint32_t seed = 10;
    for (const std::size_t size : sizes) {
        writefile(source / ("file" + std::to_string(size)), variedbytes(size, seed++));
        writefile(source / ("small" + std::to_string(size)), std::string(size % 7, 's'));
    }
    runoptions options;
    options.cwd = source;
    ASSERT_EQ(runpack({archive.string(), "."}, options).status, 0);
    const piperesult r = converted({"tar", "-x", "-C", target.string()});
    EXPECT_EQ(r.writer.err, "");
    EXPECT_EQ(r.writer.status, 0);
    EXPECT_EQ(r.reader.err, "");
    EXPECT_EQ(r.reader.status, 0);
    EXPECT_EQ(snapshot(target), snapshot(source));
}

TEST_F(tar, samebyteswhatevertheoutput)
{
    // Into a pipe the stream leaves in writes of 16 KiB, each made of the
    // buffered headers and small pieces and the start of the next piece, and
    // the walk hands on its data in blocks of that size; into a file, pieces
    // of 8 KiB or more go out whole after a buffer of up to 64 KiB, and the
    // blocks are of 256 KiB. Pieces that end just short of, at and just past
    // a write's or a block's end, after headers and small files that fill
    // the buffer part of the way, come out in their place either way.
    const struct {
        const char* what;
        std::vector<std::size_t> sizes;
    } cases[] = {
        {"around a pipe's write", {16383, 16384, 16385, 16384 - 512, 16384 - 1024 + 1, 32768, 49151}},
        {"around the file buffer", {8191, 8192, 65535, 65536, 65537, 65536 - 512, 131072, 131073, 262143}},
        {"pieces of a whole block", {262144, 262145, 1 << 20, (1 << 20) + 511}},
        {"small files only", {0, 1, 511, 512, 513, 1000, 4096, 8191}},
    };
    std::uint32_t seed = 40;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(source);
        fs::create_directory(source);
        for (const std::size_t size : c.sizes) {
            writefile(source / ("file" + std::to_string(size)), variedbytes(size, seed++));
            writefile(source / ("small" + std::to_string(size)), std::string(size % 13, 's'));
        }
        runoptions options;
        options.cwd = source;
        fs::remove(archive);
        ASSERT_EQ(runpack({archive.string(), "."}, options).status, 0);
        const runresult piped = runbuilt("kolvatra-tar", {archive.string()}, {});
        runoptions tofile;
        tofile.stdoutpath = (scratch.path() / "out.tar").string();
        const runresult filed = runbuilt("kolvatra-tar", {archive.string()}, tofile);
        EXPECT_EQ(piped.err, "");
        EXPECT_EQ(piped.status, 0);
        EXPECT_EQ(filed.status, 0);
        const std::string stream = readfile(scratch.path() / "out.tar");
        EXPECT_EQ(piped.out.size(), stream.size());
        EXPECT_TRUE(piped.out == stream) << "the stream into a pipe differs from the one into a file";
        fs::remove_all(target);
        fs::create_directory(target);
        const piperesult r = runpipeline({"cat", tofile.stdoutpath}, scratch.path(),
                                         {"tar", "-x", "-C", target.string()}, scratch.path(), scratch.path());
        EXPECT_EQ(r.reader.err, "");
        EXPECT_EQ(r.reader.status, 0);
        EXPECT_EQ(snapshot(target), snapshot(source));
    }
}

TEST_F(tar, badinvocation)
{
    writefile(archive, archivebytes{}.header().file("f", "data").bytes);
    const fs::path missing = scratch.path() / "missing.qvr";
    const struct {
        const char* what;
        std::vector<std::string> arguments;
        std::string err;
    } cases[] = {
        {"no argument", {}, "Usage: kolvatra-tar [OPTION]... ARCHIVE\n"},
        {"two arguments", {archive.string(), archive.string()}, "Usage: kolvatra-tar [OPTION]... ARCHIVE\n"},
        {"help with an archive", {"--help", archive.string()}, "Usage: kolvatra-tar [OPTION]... ARCHIVE\n"},
        {"a missing archive", {missing.string()}, "Input file open error (" + missing.string() + ")\n"},
        {"a directory as the archive", {source.string()}, "Input file read error (" + source.string() + ")\n"},
        {"an unknown option",
         {"-x", archive.string()},
         "Unknown option (-x)\nUsage: kolvatra-tar [OPTION]... ARCHIVE\n"},
        {"an unknown option after the archive",
         {archive.string(), "--frobnicate"},
         "Unknown option (--frobnicate)\nUsage: kolvatra-tar [OPTION]... ARCHIVE\n"},
        {"names of no such kind",
         {"--names=utf8", archive.string()},
         "Unknown option (--names=utf8)\nUsage: kolvatra-tar [OPTION]... ARCHIVE\n"},
        {"options without an archive", {"--names=latin1"}, "Usage: kolvatra-tar [OPTION]... ARCHIVE\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const runresult r = runbuilt("kolvatra-tar", c.arguments, {});
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.out, "");
    }
}

TEST_F(tar, helpandversion)
{
    // Answered on a terminal too: only a tar stream is refused there.
    runoptions onterminal;
    onterminal.terminal = true;
    const runresult help = runbuilt("kolvatra-tar", {"--help"}, onterminal);
    EXPECT_EQ(help.out.rfind("Usage: kolvatra-tar [OPTION]... ARCHIVE\n", 0), 0u);
    EXPECT_NE(help.out.find("--version"), std::string::npos);
    EXPECT_EQ(help.status, 0);
    // The companions' common last lines, once.
    const std::string last = "  -h, --help       this text\n  --version        the version\n";
    ASSERT_GE(help.out.size(), last.size());
    EXPECT_EQ(help.out.substr(help.out.size() - last.size()), last);
    EXPECT_EQ(help.out.find("--help"), help.out.rfind("--help"));

    const runresult shorthelp = runbuilt("kolvatra-tar", {"-h"}, onterminal);
    EXPECT_EQ(shorthelp.out, help.out);
    EXPECT_EQ(shorthelp.status, 0);

    const runresult version = runbuilt("kolvatra-tar", {"--version"}, {});
    EXPECT_EQ(version.out, std::string("kolvatra-tar ") + KOLVATRA_VERSION + "\n");
    EXPECT_EQ(version.err, "");
    EXPECT_EQ(version.status, 0);
}

TEST_F(tar, refusesaterminal)
{
    writefile(archive, archivebytes{}.header().file("f", "data").bytes);
    runoptions options;
    options.terminal = true;
    const runresult r = runbuilt("kolvatra-tar", {archive.string()}, options);
    EXPECT_EQ(r.out, "Not writing a tar stream to a terminal: redirect or pipe the output\n");
    EXPECT_EQ(r.status, 2);
}

TEST_F(tar, standardinput)
{
    // "-" is the standard input: from a pipe, as the same file gives it
    // but with the times a pipe gives, 0.
    packtree();
    const piperesult fromfile = converted({"tar", "-t"});
    ASSERT_EQ(fromfile.writer.status, 0);
    const piperesult frompipe = runpipeline({"cat", archive.string()}, scratch.path(),
                                            builtcommand("kolvatra-tar", {"-"}), scratch.path(), scratch.path());
    EXPECT_EQ(frompipe.reader.err, "");
    EXPECT_EQ(frompipe.reader.status, 0);
    const fs::path tarfile = scratch.path() / "piped.tar";
    writefile(tarfile, frompipe.reader.out);
    const piperesult listed =
        runpipeline({"cat", tarfile.string()}, scratch.path(), {"tar", "-t"}, scratch.path(), scratch.path());
    EXPECT_EQ(listed.reader.status, 0);
    EXPECT_EQ(listed.reader.out, fromfile.reader.out);

    // A terminal is refused at once, before anything is read or written.
    runoptions typed;
    typed.terminalin = true;
    typed.timeoutseconds = 20;
    const runresult onterminal = runbuilt("kolvatra-tar", {"-"}, typed);
    EXPECT_FALSE(onterminal.timedout);
    EXPECT_EQ(onterminal.out, "");
    EXPECT_EQ(onterminal.err, "Not reading an archive from a terminal: redirect or pipe the input\n");
    EXPECT_EQ(onterminal.status, 2);
}

TEST_F(tar, namesaslatin1)
{
    // Every Latin-1 letter and sign, 0xA0-0xFF, in one name; ASCII names,
    // which are the same in both; and a name that fits as stored but whose
    // UTF-8 has a component of more than 255 bytes.
    const auto [signs, signsutf8] = everylatin1sign();
    const std::string wide(200, '\xe9');
    std::string wideutf8;
    for (int i = 0; i < 200; ++i)
        wideutf8 += "\xc3\xa9";
    writefile(archive,
              archivebytes{}
                  .header()
                  .directory("gr\xfc\xdf")
                  .file("gr\xfc\xdf/" + signs, "signs")
                  .file("ascii", "plain")
                  .file(wide, "wide")
                  .bytes);
    struct {
        const char* option;
        std::string err;
        int status;
        tree extracted;
    } const cases[] = {
        {"--names=bytes",
         "",
         0,
         {{"gr\xfc\xdf", "<dir 0755>"}, {"gr\xfc\xdf/" + signs, "signs"}, {"ascii", "plain"}, {wide, "wide"}}},
        {"--names=latin1",
         "Name component longer than 255 bytes, passed over (" + wideutf8 + ")\n",
         1,
         {{"gr\xc3\xbc\xc3\x9f", "<dir 0755>"}, {"gr\xc3\xbc\xc3\x9f/" + signsutf8, "signs"}, {"ascii", "plain"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.option);
        // GNU tar takes the names byte for byte; bsdtar turns UTF-8 into the
        // locale's characters, so it gets a UTF-8 locale.
        for (const std::vector<std::string>& reader :
             {std::vector<std::string>{"tar", "-x", "-C", target.string()},
              {"env", "LC_ALL=C.UTF-8", "bsdtar", "-x", "-C", target.string()}}) {
            SCOPED_TRACE(reader.front() == "env" ? "bsdtar" : "GNU tar");
            fs::remove_all(target);
            fs::create_directory(target);
            const piperesult r = runpipeline(builtcommand("kolvatra-tar", {c.option, archive.string()}), scratch.path(),
                                             reader, scratch.path(), scratch.path());
            EXPECT_EQ(r.writer.err, c.err);
            EXPECT_EQ(r.writer.status, c.status);
            EXPECT_EQ(r.reader.status, 0) << r.reader.err;
            EXPECT_EQ(snapshot(target), c.extracted);
        }
    }
}

TEST_F(tar, writeerrors)
{
    // A small archive whose stream fits the 64 KiB output buffer, written
    // at the end; one whose headers fill the buffer up to its end-of-archive
    // blocks, written with them; and one of more than the buffer or a pipe
    // holds.
    const fs::path small = scratch.path() / "small.qvr";
    writefile(small, archivebytes{}.header().file("f", "data").bytes);
    const fs::path headers = scratch.path() / "headers.qvr";
    archivebytes empties;
    empties.header();
    for (int i = 0; i < 127; ++i)
        empties.file("e" + std::to_string(i), "");
    writefile(headers, empties.bytes);
    writefile(archive, archivebytes{}.header().file("big", variedbytes(4 << 20, 3)).file("after", "a").bytes);

    const struct {
        const char* what;
        fs::path from;
        std::string stdoutpath;
        bool closestdout;
        rlim_t filesizelimit;
        std::string err;
    } cases[] = {
        {"a full disk, at the end", small, "/dev/full", false, 0, "Tar write error: No space left on device\n"},
        {"a full disk, at the end-of-archive blocks", headers, "/dev/full", false, 0,
         "Tar write error: No space left on device\n"},
        {"a full disk, on the way", archive, "/dev/full", false, 0, "Tar write error: No space left on device\n"},
        {"a closed standard output", archive, "", true, 0, "Tar write error: Bad file descriptor\n"},
        {"a file size limit", archive, (scratch.path() / "out.tar").string(), false, 1 << 20,
         "Tar write error: File too large\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        runoptions options;
        options.stdoutpath = c.stdoutpath;
        options.closestdout = c.closestdout;
        options.filesizelimit = c.filesizelimit;
        const runresult r = runbuilt("kolvatra-tar", {c.from.string()}, options);
        EXPECT_EQ(r.signal, 0);
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(r.status, 2);
    }

    // A reader that goes away is a write error, not a death by SIGPIPE.
    const piperesult gone = converted({"head", "-c", "1000"});
    EXPECT_EQ(gone.writer.signal, 0);
    EXPECT_EQ(gone.writer.err, "Tar write error: Broken pipe\n");
    EXPECT_EQ(gone.writer.status, 2);
    EXPECT_EQ(gone.reader.out.size(), 1000u);
}

TEST_F(tar, memorystaysconstant)
{
    if (!addresslimitworks())
        GTEST_SKIP() << "the resident memory measured here would be the emulator's or the sanitizer's";
    const long mostkib = 8 << 10;
    {
        // Released before the run: the command's peak counts the test's own
        // memory at the fork.
        archivebytes bytes;
        bytes.header();
        for (int i = 0; i < 50; ++i)
            bytes.file("small" + std::to_string(i), std::string(static_cast<std::size_t>(i) * 1000, 's'));
        bytes.file("large", std::string(64 << 20, 'L'));
        bytes.file("last", "x");
        writefile(archive, bytes.bytes);
    }
    runoptions options;
    options.stdoutpath = "/dev/null";
    const runresult r = runbuilt("kolvatra-tar", {archive.string()}, options);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
    RecordProperty("maxrsskib", static_cast<int>(r.maxrsskib));
    std::printf("peak resident memory %ld KiB converting an archive with a 64 MiB file (at most %ld KiB)\n",
                r.maxrsskib, mostkib);
    EXPECT_LE(r.maxrsskib, mostkib);
}

TEST_F(tar, reproduciblebytes)
{
    packtree();
    const runresult first = runbuilt("kolvatra-tar", {archive.string()}, {});
    const runresult second = runbuilt("kolvatra-tar", {archive.string()}, {});
    ASSERT_EQ(first.status, 0);
    EXPECT_EQ(first.out, second.out);
    EXPECT_EQ(first.out.size() % 512, 0u);
    // Only the modification time goes in, as the archive file's: no access
    // or change time, and none in the pax headers the long and non-ASCII
    // names get.
    for (const char* keyword : {"atime=", "ctime=", "mtime="})
        EXPECT_EQ(first.out.find(keyword), std::string::npos) << keyword;

    // Read from a pipe, which has no time of its own to give, the same
    // archive gives the same bytes too, with times of 0.
    const auto frompipe = [&] {
        return runpipeline({"cat", archive.string()}, scratch.path(), builtcommand("kolvatra-tar", {"/dev/stdin"}),
                           scratch.path(), scratch.path())
            .reader;
    };
    const runresult fromfirstpipe = frompipe();
    const runresult fromsecondpipe = frompipe();
    ASSERT_EQ(fromfirstpipe.status, 0);
    EXPECT_EQ(fromfirstpipe.out, fromsecondpipe.out);
    const fs::path tarfile = scratch.path() / "piped.tar";
    writefile(tarfile, fromfirstpipe.out);
    const piperesult listed =
        runpipeline({"cat", tarfile.string()}, scratch.path(), {"env", "TZ=UTC0", "tar", "-tv", "--full-time"},
                    scratch.path(), scratch.path());
    EXPECT_EQ(listed.reader.status, 0);
    std::size_t lines = 0;
    for (std::string::size_type start = 0, end; (end = listed.reader.out.find('\n', start)) != std::string::npos;
         start = end + 1, ++lines)
        EXPECT_NE(listed.reader.out.substr(start, end - start).find(" 1970-01-01 00:00:00 "), std::string::npos)
            << listed.reader.out.substr(start, end - start);
    EXPECT_EQ(lines, snapshot(source).size());
}

} // namespace
