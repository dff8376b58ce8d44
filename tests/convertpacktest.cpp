// kolvatra-pack @SOURCE: archives of other formats, made by GNU tar, bsdtar
// or libarchive, converted and extracted by kolvatra, byte for byte.
#include "archivebytes.h"
#include "pipeline.h"
#include "runcommand.h"
#include "scratch.h"

#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace fs = std::filesystem;
using tree = std::map<std::string, std::string>;

namespace {

bool have(const std::string& tool) { return std::system(("command -v " + tool + " >/dev/null 2>&1").c_str()) == 0; }

// Runs a tool that makes a source archive; the paths in `line` hold no
// characters the shell would take apart.
void run(const fs::path& cwd, const std::string& line)
{
    ASSERT_EQ(std::system(("cd '" + cwd.string() + "' && " + line).c_str()), 0) << line;
}

// Makes a source archive at `made` with the tool's command `line`, run in
// `cwd`, where each OUT stands for the path; false, as a failure, when the tool
// is not installed.
bool makesource(const fs::path& cwd, const std::string& tool, std::string line, const fs::path& made)
{
    if (!have(tool)) {
        ADD_FAILURE() << tool << " is not installed";
        return false;
    }
    for (std::string::size_type at; (at = line.find("OUT")) != std::string::npos;)
        line.replace(at, 3, made.string());
    run(cwd, line);
    return true;
}

// An entry of a source archive written through libarchive, for what the
// usual tools will not make: names that leave the directory, a zip entry
// whose size comes after its data.
struct sourceentry {
    std::string name;
    mode_t type; // AE_IFREG or AE_IFDIR
    std::string data; // a file's bytes
    bool sized; // false: the header gives no size
};

void writesource(const fs::path& path, int (*format)(archive*), const std::vector<sourceentry>& entries)
{
    archive* writing = archive_write_new();
    format(writing);
    ASSERT_EQ(archive_write_open_filename(writing, path.c_str()), ARCHIVE_OK);
    for (const sourceentry& e : entries) {
        archive_entry* entry = archive_entry_new();
        archive_entry_set_pathname(entry, e.name.c_str());
        archive_entry_set_filetype(entry, e.type);
        archive_entry_set_perm(entry, 0644);
        if (e.sized)
            archive_entry_set_size(entry, static_cast<la_int64_t>(e.data.size()));
        ASSERT_EQ(archive_write_header(writing, entry), ARCHIVE_OK) << archive_error_string(writing);
        archive_write_data(writing, e.data.data(), e.data.size());
        archive_entry_free(entry);
    }
    archive_write_close(writing);
    archive_write_free(writing);
}

// Where the tar header of the member `name` starts in `tar`.
std::size_t headerat(const std::string& tar, const std::string& name)
{
    for (std::size_t at = 0; at + 512 <= tar.size(); at += 512) {
        if (tar.compare(at + 257, 5, "ustar") == 0 && tar.compare(at, name.size() + 1, name + '\0') == 0)
            return at;
    }
    ADD_FAILURE() << "no header for " << name;
    return 0;
}

class convertpack : public ::testing::Test {
protected:
    scratchdirectory scratch;
    fs::path source = scratch.path() / "source"; // the tree the other tools archive
    fs::path work = scratch.path() / "work"; // where kolvatra-pack runs
    fs::path target = scratch.path() / "target"; // where kolvatra extracts
    fs::path archive = scratch.path() / "a.qvr";

    void SetUp() override
    {
        for (const fs::path& directory : {source, work, target})
            fs::create_directory(directory);
        for (const char* directory : {"docs", "docs/deep", "empty dir"}) {
            fs::create_directory(source / directory);
            fs::permissions(source / directory, fs::perms(0755));
        }
        writefile(source / "docs" / "deep" / "data", variedbytes(300000, 7));
        writefile(source / "docs" / "readme", std::string(42, 'r'));
        writefile(source / "docs" / "zero", "");
        writefile(source / "with space.txt", "spaced");
        writefile(source / "gr\xc3\xbc\xc3\x9f", allbytevalues());
        // A file with a hole, which tar -S stores as a map.
        writefile(source / "holes", "");
        fs::resize_file(source / "holes", 1 << 20);
        std::string holes = readfile(source / "holes");
        holes.replace(500000, 6, "middle");
        writefile(source / "holes", holes);
    }

    runresult packing(const std::vector<std::string>& arguments)
    {
        runoptions options;
        options.cwd = work;
        return runpack(arguments, options);
    }

    // Extracts the archive into an empty directory, which it leaves as it was.
    runresult extracting()
    {
        fs::remove_all(target);
        fs::create_directory(target);
        runoptions options;
        options.cwd = target;
        return runkolvatra({archive.string()}, options);
    }

    void expectnoleftovers()
    {
        for (const auto& entry : fs::directory_iterator(scratch.path()))
            EXPECT_NE(entry.path().filename().string().front(), '.') << "left behind: " << entry.path();
    }
};

TEST_F(convertpack, formatsextractbyteforbyte)
{
    const tree whole = snapshot(source);
    const tree flat{{"with space.txt", "spaced"}, {"holes", readfile(source / "holes")}};
    struct {
        const char* what;
        const char* tool;
        std::string line; // OUT stands for the archive made
        const tree& want;
    } const cases[] = {
        {"GNU tar", "tar", "tar --sort=name -cf OUT .", whole},
        {"GNU tar, gzip, names without ./", "tar", "tar -czf OUT docs 'empty dir' 'with space.txt' gr* holes", whole},
        {"GNU tar, sparse", "tar", "tar -S -cf OUT .", whole},
        // Names kept as Unicode: UTF-8 in zip, UTF-16 in 7z.
        {"bsdtar zip", "bsdtar", "LC_ALL=C.UTF-8 bsdtar -cf OUT --format zip .", whole},
        {"bsdtar pax, xz", "bsdtar", "bsdtar -cJf OUT --format pax .", whole},
        {"bsdtar cpio", "bsdtar", "bsdtar -cf OUT --format newc .", whole},
        // Directories after the files in them, too.
        {"bsdtar 7z", "bsdtar", "LC_ALL=C.UTF-8 bsdtar -cf OUT --format 7zip .", whole},
        {"bsdtar ISO 9660", "bsdtar", "bsdtar -cf OUT --format iso9660 .", whole},
        // Files alone: ar holds no directories.
        {"bsdtar ar", "bsdtar", "bsdtar -cf OUT --format ar 'with space.txt' holes", flat},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path made = scratch.path() / "made";
        if (!makesource(source, c.tool, c.line, made))
            continue;
        const runresult packed = packing({archive.string(), "@" + made.string()});
        EXPECT_EQ(packed.err, "");
        EXPECT_EQ(packed.status, 0);
        const runresult extracted = extracting();
        EXPECT_EQ(extracted.err, "");
        EXPECT_EQ(extracted.status, 0);
        EXPECT_EQ(snapshot(target), c.want);
        fs::remove(made);
    }
}

TEST_F(convertpack, standardinput)
{
    if (!have("bsdtar"))
        GTEST_FAIL() << "bsdtar (libarchive-tools) is not installed";
    const piperesult r = runpipeline({"bsdtar", "-cf", "-", "--format", "pax", "."}, source,
                                     builtcommand("kolvatra-pack", {archive.string(), "@-"}), work, scratch.path());
    EXPECT_EQ(r.writer.status, 0);
    EXPECT_EQ(r.reader.err, "");
    EXPECT_EQ(r.reader.status, 0);
    EXPECT_EQ(extracting().status, 0);
    EXPECT_EQ(snapshot(target), snapshot(source));

    // Read from a pipe, a zip entry may give its size only after its data.
    const fs::path zip = scratch.path() / "unsized.zip";
    const std::string data = variedbytes(3 << 20, 9);
    writesource(zip, archive_write_set_format_zip,
                {{"d/", AE_IFDIR, "", true}, {"d/unsized", AE_IFREG, data, false}, {"small", AE_IFREG, "s", false}});
    const piperesult unsized = runpipeline(
        {"cat", zip.string()}, work, builtcommand("kolvatra-pack", {archive.string(), "@-"}), work, scratch.path());
    EXPECT_EQ(unsized.reader.err, "");
    EXPECT_EQ(unsized.reader.status, 0);
    EXPECT_EQ(readfile(archive),
              archivebytes{}.header().directory("d").file("d/unsized", data).file("small", "s").bytes);

    // That data is held in the temporary directory meanwhile.
    ::setenv("TMPDIR", (scratch.path() / "missing").c_str(), 1);
    const piperesult nowhere = runpipeline(
        {"cat", zip.string()}, work, builtcommand("kolvatra-pack", {archive.string(), "@-"}), work, scratch.path());
    ::unsetenv("TMPDIR");
    EXPECT_EQ(nowhere.reader.err, "Temporary file error (-): No such file or directory\n");
    EXPECT_EQ(nowhere.reader.status, 2);
    EXPECT_EQ(readfile(archive),
              archivebytes{}.header().directory("d").file("d/unsized", data).file("small", "s").bytes);
}

TEST_F(convertpack, unreadablesources)
{
    const fs::path bad = scratch.path() / "bad";
    run(source, "tar -czf '" + (scratch.path() / "good.tar.gz").string() + "' .");
    const std::string gzipped = readfile(scratch.path() / "good.tar.gz");
    run(source, "tar -cf '" + (scratch.path() / "good.tar").string() + "' .");
    const std::string tarred = readfile(scratch.path() / "good.tar");
    // Tars cut 100 bytes into the first header of their last member (with
    // pax, its extended header), the block after the data of the first one,
    // plain and compressed.
    const fs::path two = scratch.path() / "two";
    fs::create_directory(two);
    writefile(two / "a", variedbytes(3000, 5));
    writefile(two / "b", variedbytes(5000, 6));
    run(two, "tar --format=ustar -cf ../two.tar a b && tar --format=pax -cf ../twopax.tar a b");
    std::string ustarcut = readfile(scratch.path() / "two.tar");
    ustarcut.resize(headerat(ustarcut, "a") + 512 + 3072 + 100);
    std::string paxcut = readfile(scratch.path() / "twopax.tar");
    paxcut.resize(headerat(paxcut, "a") + 512 + 3072 + 100);
    writefile(scratch.path() / "cut.tar", ustarcut);
    run(scratch.path(), "gzip -nc cut.tar > cut.tar.gz");
    const std::string gzippedcut = readfile(scratch.path() / "cut.tar.gz");
    struct {
        const char* what;
        std::string bytes; // written at bad
        std::string operand;
        std::string reason; // empty: whatever libarchive says
    } const cases[] = {
        {"random bytes", variedbytes(5000, 3), "@" + bad.string(), "Unrecognized archive format"},
        // An mtree text takes its files' bytes from this system's own paths.
        {"mtree text", "#mtree\n./stolen type=file contents=/etc/passwd\n", "@" + bad.string(),
         "Unrecognized archive format"},
        {"tar cut in a file's data", tarred.substr(0, tarred.size() / 2), "@" + bad.string(), ""},
        {"gzip cut short", gzipped.substr(0, gzipped.size() / 2), "@" + bad.string(), ""},
        {"tar cut inside a header", ustarcut, "@" + bad.string(), ""},
        {"pax tar cut inside a header", paxcut, "@" + bad.string(), ""},
        {"tar.gz cut inside a header", gzippedcut, "@" + bad.string(), ""},
        // What a failed producer leaves, unlike an empty tar.
        {"no bytes at all", "", "@" + bad.string(), ""},
        {"missing", "", "@" + (scratch.path() / "missing").string(), "No such file or directory"},
        {"a directory", "", "@" + source.string(), "Is a directory"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        writefile(bad, c.bytes);
        writefile(archive, "an older archive");
        const runresult r = packing({archive.string(), "@" + (scratch.path() / "good.tar").string(), c.operand});
        const std::string prefix = "Read error (" + c.operand.substr(1) + "): ";
        EXPECT_EQ(r.err.rfind(prefix, 0), 0u) << r.err;
        if (!c.reason.empty())
            EXPECT_EQ(r.err, prefix + c.reason + "\n");
        else
            EXPECT_GT(r.err.size(), prefix.size() + 1) << r.err;
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(readfile(archive), "an older archive");
        expectnoleftovers();
    }
}

TEST_F(convertpack, emptysources)
{
    // An empty tar is its two zero blocks: an archive of no entries.
    writefile(scratch.path() / "empty.tar", std::string(1024, '\0'));
    const runresult empty = packing({archive.string(), "@" + (scratch.path() / "empty.tar").string()});
    EXPECT_EQ(empty.err, "");
    EXPECT_EQ(empty.status, 0);
    EXPECT_EQ(readfile(archive), archivebytes{}.header().bytes);

    // No bytes at all on the standard input, as from `xz -dc missing.tar.xz |`.
    fs::remove(archive);
    runoptions options;
    options.cwd = work;
    options.pipestdin = true;
    const runresult nothing = runpack({archive.string(), "@-"}, options);
    EXPECT_EQ(nothing.err.rfind("Read error (-): ", 0), 0u) << nothing.err;
    EXPECT_GT(nothing.err.size(), std::string("Read error (-): \n").size()) << nothing.err;
    EXPECT_EQ(nothing.status, 2);
    EXPECT_FALSE(fs::exists(archive));
    expectnoleftovers();
}

TEST_F(convertpack, debianar)
{
    // binutils' ar, deterministic by default on Debian, stores its members
    // with mode 644 and no file type.
    if (!have("ar"))
        GTEST_FAIL() << "binutils' ar is not installed";
    const fs::path members = scratch.path() / "members";
    fs::create_directory(members);
    const tree want{{"first.bin", variedbytes(70001, 11)}, {"second.bin", variedbytes(3 << 20, 12)}};
    for (const auto& [name, data] : want)
        writefile(members / name, data);
    run(members, "ar rc ../made.a first.bin second.bin");
    const runresult packed = packing({archive.string(), "@" + (scratch.path() / "made.a").string()});
    EXPECT_EQ(packed.err, "");
    EXPECT_EQ(packed.status, 0);
    const runresult extracted = extracting();
    EXPECT_EQ(extracted.err, "");
    EXPECT_EQ(extracted.status, 0);
    EXPECT_EQ(snapshot(target), want);
}

TEST_F(convertpack, sourcesthatnamenothing)
{
    // "@" alone names no file.
    const runresult bare = packing({archive.string(), "@"});
    EXPECT_EQ(bare.err, "Read error (@): No such file or directory\n");
    EXPECT_EQ(bare.status, 2);
    EXPECT_FALSE(fs::exists(archive));

    // @- with the standard input on a terminal, which script(1) gives the
    // command: refused at once, before a byte is read or written.
    if (!have("script"))
        GTEST_FAIL() << "script (bsdutils) is not installed";
    std::string line;
    for (const std::string& word : builtcommand("kolvatra-pack", {archive.string(), "@-"}))
        line += "'" + word + "' ";
    const piperesult r = runpipeline({"true"}, work, {"script", "-qec", line, "/dev/null"}, work, scratch.path());
    EXPECT_EQ(r.reader.out, "Read error (-): Standard input is a terminal\r\n");
    EXPECT_EQ(r.reader.status, 2);
    EXPECT_FALSE(fs::exists(archive));
    expectnoleftovers();
}

TEST_F(convertpack, treesandsourcesmixed)
{
    fs::create_directory(work / "local");
    writefile(work / "local" / "a", "a");
    writefile(work / "top", "top");
    run(source, "tar -cf '" + (scratch.path() / "s.tar").string() + "' docs/readme 'with space.txt'");
    // A source directory the archive holds already adds nothing.
    run(source, "tar --no-recursion -cf '" + (scratch.path() / "d.tar").string() + "' docs docs/zero");
    const runresult r = packing({archive.string(), "local", "@" + (scratch.path() / "s.tar").string(), "top",
                                 "@" + (scratch.path() / "d.tar").string()});
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(readfile(archive),
              archivebytes{}
                  .header()
                  .directory("local")
                  .file("local/a", "a")
                  .directory("docs")
                  .file("docs/readme", std::string(42, 'r'))
                  .file("with space.txt", "spaced")
                  .file("top", "top")
                  .file("docs/zero", "")
                  .bytes);
    EXPECT_EQ(extracting().status, 0);
}

TEST_F(convertpack, clashingnames)
{
    // In the directory kolvatra-pack runs in: a file f, a directory d with a
    // file in it, a directory docs with a file in it.
    writefile(work / "f", "tree f");
    fs::create_directory(work / "d");
    writefile(work / "d" / "in", "in");
    fs::create_directory(work / "docs");
    writefile(work / "docs" / "r", "r");
    const fs::path made = scratch.path() / "made.tar";
    const std::string dir = "<dir 0755>";
    const char clash[] = "Name clashes with an earlier entry, passed over (";
    struct {
        const char* what;
        std::vector<sourceentry> entries; // of the source, @SRC among the operands
        std::vector<std::string> operands;
        std::string err;
        tree want; // what kolvatra extracts
    } const cases[] = {
        {"a directory and a file beneath a file",
         {{"same", AE_IFREG, "one", true},
          {"same", AE_IFREG, "two", true},
          {"same/", AE_IFDIR, "", true},
          {"same/x", AE_IFREG, "x", true}},
         {"@SRC"},
         std::string(clash) + "same)\n" + clash + "same/x)\n",
         {{"same", "two"}}},
        {"a file where a directory is",
         {{"d/", AE_IFDIR, "", true}, {"d", AE_IFREG, "d", true}},
         {"@SRC"},
         std::string(clash) + "d)\n",
         {{"d", dir}}},
        {"parents beneath a file",
         {{"a", AE_IFREG, "a", true}, {"a/b/c", AE_IFREG, "c", true}},
         {"@SRC"},
         std::string(clash) + "a/b/c)\n",
         {{"a", "a"}}},
        {"a source beneath a tree's file",
         {{"f/x", AE_IFREG, "x", true}},
         {"f", "@SRC"},
         std::string(clash) + "f/x)\n",
         {{"f", "tree f"}}},
        {"a tree's file where a source's directory is",
         {{"f/x", AE_IFREG, "x", true}},
         {"@SRC", "f"},
         std::string(clash) + "f)\n",
         {{"f", dir}, {"f/x", "x"}}},
        // Passed over whole, with all it holds.
        {"a tree's directory where a source's file is",
         {{"d", AE_IFREG, "source d", true}},
         {"@SRC", "d"},
         std::string(clash) + "d)\n",
         {{"d", "source d"}}},
        {"a tree's file beneath a source's file",
         {{"docs", AE_IFREG, "docs", true}},
         {"@SRC", "docs/r"},
         std::string(clash) + "docs/r)\n",
         {{"docs", "docs"}}},
        // No clash: a file stored twice is replaced, and a directory that a
        // tree walked gets no entry for a new directory beneath it.
        {"a file twice", {{"f", AE_IFREG, "source f", true}}, {"f", "@SRC"}, "", {{"f", "source f"}}},
        {"new directories beneath a walked tree",
         {{"docs/new/x", AE_IFREG, "x", true}, {"newdir/y", AE_IFREG, "y", true}},
         {"docs", "@SRC"},
         "",
         {{"docs", dir}, {"docs/r", "r"}, {"docs/new", dir}, {"docs/new/x", "x"}, {"newdir", dir}, {"newdir/y", "y"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        writesource(made, archive_write_set_format_pax, c.entries);
        std::vector<std::string> arguments{archive.string()};
        for (const std::string& o : c.operands)
            arguments.push_back(o == "@SRC" ? "@" + made.string() : o);
        const runresult r = packing(arguments);
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(r.status, c.err.empty() ? 0 : 1);
        const runresult extracted = extracting();
        EXPECT_EQ(extracted.err, "");
        EXPECT_EQ(extracted.status, 0);
        EXPECT_EQ(snapshot(target), c.want);
    }
}

TEST_F(convertpack, linkspassedover)
{
    const fs::path links = scratch.path() / "links";
    fs::create_directory(links);
    writefile(links / "f", "f");
    fs::create_hard_link(links / "f", links / "h");
    fs::create_symlink("f", links / "l");
    ASSERT_EQ(::mkfifo((links / "p").c_str(), 0644), 0);
    run(links, "tar --sort=name -cf ../links.tar .");
    const runresult r = packing({archive.string(), "@" + (scratch.path() / "links.tar").string()});
    // The hard link is a file of its own with the bytes it names.
    EXPECT_EQ(r.err,
              "Not a regular file or directory, passed over (l)\n"
              "Not a regular file or directory, passed over (p)\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(readfile(archive), archivebytes{}.header().file("f", "f").file("h", "f").bytes);
    EXPECT_EQ(extracting().status, 0);
}

TEST_F(convertpack, namesasforatree)
{
    const fs::path made = scratch.path() / "made.tar";
    const std::string longest = "d/" + std::string(253, 'n');
    struct {
        const char* what;
        std::vector<sourceentry> entries;
        std::string err;
        std::string archive; // after the header; none when the run is refused
    } const cases[] = {
        {"dot-dot",
         {{"ok", AE_IFREG, "ok", true}, {"../x", AE_IFREG, "x", true}},
         "Name leaves the directory (../x)\n",
         ""},
        {"inner dot-dot", {{"a/../../x", AE_IFREG, "x", true}}, "Name leaves the directory (a/../../x)\n", ""},
        {"absolute", {{"/etc/x", AE_IFREG, "x", true}}, "Name leaves the directory (/etc/x)\n", ""},
        {"too long", {{longest + "n", AE_IFREG, "x", true}}, "Name longer than 255 bytes (" + longest + "n)\n", ""},
        {"longest",
         {{"./" + longest, AE_IFREG, "x", true}},
         "",
         archivebytes{}.directory("d").file(longest, "x").bytes},
        {"as a path reads",
         {{"./x//./y/", AE_IFDIR, "", true}, {"x/y/./z", AE_IFREG, "z", true}},
         "",
         archivebytes{}.directory("x").directory("x/y").file("x/y/z", "z").bytes},
        {"the directory itself as a file", {{".", AE_IFREG, "x", true}}, "Name leaves the directory (.)\n", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        writesource(made, archive_write_set_format_pax, c.entries);
        fs::remove(archive);
        const runresult r = packing({archive.string(), "@" + made.string()});
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(r.status, c.archive.empty() ? 2 : 0);
        if (c.archive.empty()) {
            EXPECT_FALSE(fs::exists(archive));
        } else {
            EXPECT_EQ(readfile(archive), archivebytes{}.header().bytes + c.archive);
            EXPECT_EQ(extracting().status, 0);
        }
        expectnoleftovers();
    }
}

TEST_F(convertpack, toolarge)
{
    // One byte past the largest size, stored by tar -S as a map of holes.
    const fs::path big = scratch.path() / "big";
    fs::create_directory(big);
    writefile(big / "big", "");
    fs::resize_file(big / "big", 2147483648u);
    run(big, "tar -S -cf ../big.tar big");
    const runresult r = packing({archive.string(), "@" + (scratch.path() / "big.tar").string()});
    EXPECT_EQ(r.err, "File larger than 2147483647 bytes (big)\n");
    EXPECT_EQ(r.status, 2);
    EXPECT_FALSE(fs::exists(archive));
}

} // namespace

namespace {

// An entry of a newc cpio written through libarchive, with the inode
// number and link count cpio would give it.
struct cpioentry {
    std::string name;
    la_int64_t ino;
    unsigned nlink;
    std::string data;
};

// Writes `entries` as a newc cpio at `made`.
void writenewc(const fs::path& made, const std::vector<cpioentry>& entries)
{
    struct archive* writing = archive_write_new();
    archive_write_set_format_cpio_newc(writing);
    ASSERT_EQ(archive_write_open_filename(writing, made.c_str()), ARCHIVE_OK);
    for (const cpioentry& e : entries) {
        archive_entry* entry = archive_entry_new();
        archive_entry_set_pathname(entry, e.name.c_str());
        archive_entry_set_filetype(entry, AE_IFREG);
        archive_entry_set_perm(entry, 0644);
        archive_entry_set_ino(entry, e.ino);
        archive_entry_set_nlink(entry, e.nlink);
        archive_entry_set_size(entry, static_cast<la_int64_t>(e.data.size()));
        ASSERT_EQ(archive_write_header(writing, entry), ARCHIVE_OK) << archive_error_string(writing);
        archive_write_data(writing, e.data.data(), e.data.size());
        archive_entry_free(entry);
    }
    archive_write_close(writing);
    archive_write_free(writing);
}

// A tmpfs of `size` (as mount's size= takes it) mounted at `at`, which
// exists, and unmounted however the test ends; `made` is false where no
// tmpfs can be mounted here.
struct tmpfsmount {
    std::string at;
    bool made;
    tmpfsmount(const fs::path& where, const std::string& size)
        : at(where.string())
        , made(std::system(("mount -t tmpfs -o size=" + size + " tmpfs '" + at + "' 2>/dev/null").c_str()) == 0)
    {
    }
    ~tmpfsmount()
    {
        if (made && std::system(("umount -l '" + at + "'").c_str()) != 0)
            ADD_FAILURE() << "cannot unmount " << at;
    }
    tmpfsmount(const tmpfsmount&) = delete;
    tmpfsmount& operator=(const tmpfsmount&) = delete;
};

// The run of `line` in `cwd`, its archive packed from a file, from a pipe
// into kolvatra-pack's standard input, and into its standard output: the
// same bytes all three ways.
struct threeways {
    runresult fromfile;
    std::string bytes;
    bool same;
};

class convertpackmore : public convertpack {
protected:
    threeways packthreeways(const fs::path& made)
    {
        threeways t;
        t.fromfile = packing({archive.string(), "@" + made.string()});
        t.bytes = fs::exists(archive) ? readfile(archive) : "";
        const fs::path piped = scratch.path() / "piped.qvr";
        const piperesult in = runpipeline({"cat", made.string()}, work,
                                          builtcommand("kolvatra-pack", {piped.string(), "@-"}), work, scratch.path());
        runoptions out;
        out.cwd = work;
        out.stdoutpath = (scratch.path() / "out.qvr").string();
        const runresult tostdout = runpack({"-", "@" + made.string()}, out);
        t.same = in.reader.status == t.fromfile.status && in.reader.err == t.fromfile.err &&
            tostdout.status == t.fromfile.status && readfile(piped) == t.bytes &&
            readfile(scratch.path() / "out.qvr") == t.bytes;
        return t;
    }
};

TEST_F(convertpackmore, hardlinkskeeptheirdata)
{
    // a, b and c are one file of 70000 bytes; e and f one empty file.
    const fs::path linked = scratch.path() / "linked";
    fs::create_directory(linked);
    const std::string data = variedbytes(70000, 21);
    writefile(linked / "a", data);
    fs::create_hard_link(linked / "a", linked / "b");
    fs::create_hard_link(linked / "a", linked / "c");
    writefile(linked / "e", "");
    fs::create_hard_link(linked / "e", linked / "f");
    writefile(linked / "s", "single");
    const tree all{{"a", data}, {"b", data}, {"c", data}, {"e", ""}, {"f", ""}, {"s", "single"}};
    const char* const names = "printf 'a\\nb\\nc\\ne\\nf\\ns\\n'";
    struct {
        const char* what;
        const char* tool;
        std::string line; // OUT stands for the archive made
        tree want;
    } const cases[] = {
        // The data travels with the last link of a file.
        {"cpio newc", "cpio", std::string(names) + " | cpio --quiet -o -H newc > OUT", all},
        {"cpio crc", "cpio", std::string(names) + " | cpio --quiet -o -H crc > OUT", all},
        // With every link.
        {"cpio odc", "cpio", std::string(names) + " | cpio --quiet -o -H odc > OUT", all},
        // Some of a file's names only: the data comes with the last given.
        {"cpio newc, two names of three",
         "cpio",
         "printf 'a\\nb\\ns\\n' | cpio --quiet -o -H newc > OUT",
         {{"a", data}, {"b", data}, {"s", "single"}}},
        {"bsdtar newc", "bsdtar", "bsdtar -cf OUT --format newc a b c e f s", all},
        // With the first link.
        {"GNU tar", "tar", "tar -cf OUT a b c e f s", all},
        {"GNU tar, pax", "tar", "tar --format=pax -cf OUT a b c e f s", all},
        {"bsdtar pax", "bsdtar", "bsdtar -cf OUT --format pax a b c e f s", all},
        {"genisoimage, Rock Ridge", "genisoimage", "genisoimage -quiet -R -o OUT .", all},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path made = scratch.path() / "made";
        if (!makesource(linked, c.tool, c.line, made))
            continue;
        fs::remove(archive);
        const threeways t = packthreeways(made);
        EXPECT_EQ(t.fromfile.err, "");
        EXPECT_EQ(t.fromfile.status, 0);
        EXPECT_TRUE(t.same);
        EXPECT_EQ(extracting().status, 0);
        EXPECT_EQ(snapshot(target), c.want);
        fs::remove(made);
    }
}

TEST_F(convertpackmore, hardlinksthatnamenothing)
{
    // A tar's hard links: to a name the source never had, with an empty
    // link name, and to a symbolic link, which is passed over.
    const fs::path tarred = scratch.path() / "links";
    fs::create_directory(tarred);
    writefile(tarred / "f", "f");
    fs::create_hard_link(tarred / "f", tarred / "g");
    fs::create_symlink("f", tarred / "l");
    run(tarred, "ln -P l m && tar -cf ../links.tar f g && tar -cf ../tolink.tar l m");
    // In links.tar, g links f; renaming f to "k" in its header leaves g a
    // link to a name the source never had. The same with its link name
    // emptied.
    const std::string tar = readfile(scratch.path() / "links.tar");
    auto checksum = [](std::string& bytes, std::size_t at) {
        bytes.replace(at + 148, 8, 8, ' ');
        unsigned sum = 0;
        for (std::size_t i = 0; i < 512; ++i)
            sum += static_cast<unsigned char>(bytes[at + i]);
        char field[8];
        std::snprintf(field, sizeof field, "%06o", sum);
        bytes.replace(at + 148, 7, std::string(field, 6) + '\0');
    };
    std::string renamed = tar;
    const std::size_t f = headerat(renamed, "f");
    renamed[f] = 'k';
    checksum(renamed, f);
    std::string emptied = tar;
    const std::size_t g = headerat(emptied, "g");
    emptied.replace(g + 157, 100, 100, '\0');
    checksum(emptied, g);
    writefile(scratch.path() / "renamed.tar", renamed);
    writefile(scratch.path() / "emptied.tar", emptied);
    struct {
        const char* what;
        std::string source;
        std::string err;
        std::string archive;
    } const cases[] = {
        {"a link to a name never stored", "renamed.tar", "Not a regular file or directory, passed over (g)\n",
         archivebytes{}.header().file("k", "f").bytes},
        {"a link with an empty name", "emptied.tar", "Not a regular file or directory, passed over (g)\n",
         archivebytes{}.header().file("f", "f").bytes},
        {"a link to a symbolic link", "tolink.tar",
         "Not a regular file or directory, passed over (l)\nNot a regular file or directory, passed over (m)\n",
         archivebytes{}.header().bytes},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const runresult r = packing({archive.string(), "@" + (scratch.path() / c.source).string()});
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(readfile(archive), c.archive);
    }
}

TEST_F(convertpackmore, namesbyteforbyte)
{
    // résumé precomposed (U+00E9) and decomposed (e, U+0301) side by side.
    const fs::path named = scratch.path() / "named";
    fs::create_directory(named);
    const std::string composed = "r\xc3\xa9sum\xc3\xa9", decomposed = "re\xcc\x81sume\xcc\x81";
    writefile(named / composed, "composed");
    writefile(named / decomposed, "decomposed");
    const tree both{{composed, "composed"}, {decomposed, "decomposed"}};
    struct {
        const char* what;
        const char* tool;
        std::string line;
        tree want;
        std::string err;
    } const cases[] = {
        {"GNU tar, pax", "tar", "tar --format=pax -cf OUT *", both, ""},
        {"bsdtar pax", "bsdtar", "bsdtar -cf OUT --format pax *", both, ""},
        {"Info-ZIP zip", "zip", "zip -q OUT.zip * && mv OUT.zip OUT", both, ""},
        {"genisoimage, Rock Ridge and Joliet", "genisoimage", "genisoimage -quiet -R -J -o OUT .", both, ""},
        // libarchive gives 7z's UTF-16 names only in Unicode's composed
        // form: the second of two names that became one is passed over,
        // never lost without a word.
        {"7z",
         "7z",
         "7z a -bd -bso0 OUT.7z * && mv OUT.7z OUT",
         {{composed, "composed"}},
         "Name clashes with an earlier entry, passed over (" + composed + ")\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path made = scratch.path() / "made";
        if (!makesource(named, c.tool, c.line, made))
            continue;
        const threeways t = packthreeways(made);
        EXPECT_EQ(t.fromfile.err, c.err);
        EXPECT_EQ(t.fromfile.status, c.err.empty() ? 0 : 1);
        EXPECT_TRUE(t.same);
        EXPECT_EQ(extracting().status, 0);
        tree got = snapshot(target);
        if (c.err.empty()) {
            EXPECT_EQ(got, c.want);
        } else {
            ASSERT_EQ(got.size(), 1u);
            EXPECT_EQ(got.begin()->first, composed);
        }
        fs::remove(made);
    }

    // Through a tar stream and back: the same names, Latin-1 bytes and
    // control characters included.
    const std::string latin1 = "gr\xfc\xdf", control = "tab\there";
    const std::string original =
        archivebytes{}.header().file(composed, "1").file(decomposed, "2").file(latin1, "3").file(control, "4").bytes;
    writefile(scratch.path() / "x.qvr", original);
    const piperesult back = runpipeline(builtcommand("kolvatra-tar", {(scratch.path() / "x.qvr").string()}), work,
                                        builtcommand("kolvatra-pack", {archive.string(), "@-"}), work, scratch.path());
    EXPECT_EQ(back.writer.status, 0);
    EXPECT_EQ(back.reader.err, "");
    EXPECT_EQ(back.reader.status, 0);
    EXPECT_EQ(readfile(archive), original);
}

TEST_F(convertpackmore, sparsefilesallhole)
{
    // 64 KiB that are all hole, and 100 KiB with one byte and a long hole
    // after it.
    const fs::path sparse = scratch.path() / "sparse";
    fs::create_directory(sparse);
    writefile(sparse / "hole", "");
    fs::resize_file(sparse / "hole", 65536);
    std::string tail(102400, '\0');
    tail[10] = 'x';
    writefile(sparse / "tail", tail);
    run(sparse, "truncate -s 102400 tail");
    const tree want{{"hole", std::string(65536, '\0')}, {"tail", tail}};
    struct {
        const char* what;
        const char* tool;
        const char* line;
    } const cases[] = {
        {"GNU tar", "tar", "tar --sparse -cf OUT hole tail"},
        {"GNU tar, pax 0.0", "tar", "tar --sparse --sparse-version=0.0 --format=pax -cf OUT hole tail"},
        {"GNU tar, pax 0.1", "tar", "tar --sparse --sparse-version=0.1 --format=pax -cf OUT hole tail"},
        {"GNU tar, pax 1.0", "tar", "tar --sparse --sparse-version=1.0 --format=pax -cf OUT hole tail"},
        {"bsdtar pax", "bsdtar", "bsdtar -cf OUT --format pax hole tail"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path made = scratch.path() / "made";
        if (!makesource(sparse, c.tool, c.line, made))
            continue;
        const threeways t = packthreeways(made);
        EXPECT_EQ(t.fromfile.err, "");
        EXPECT_EQ(t.fromfile.status, 0);
        EXPECT_TRUE(t.same);
        EXPECT_EQ(extracting().status, 0);
        EXPECT_EQ(snapshot(target), want);
        fs::remove(made);
    }
}

TEST_F(convertpackmore, sparsedatashorterthanitsmap)
{
    // A sparse file of GNU tar whose entry was cut by its one block of data
    // (its size field and the tar's bytes alike): the map still gives that
    // block, which is not there. GNU tar refuses it; taking the block for a
    // hole would store zeros where "middle" was, with status 0.
    const fs::path sparse = scratch.path() / "sparse";
    fs::create_directory(sparse);
    // Holes on the disk, where GNU tar looks for them.
    run(sparse, "truncate -s 1048576 holes && printf middle | dd of=holes bs=1 seek=500000 conv=notrunc 2>/dev/null");
    struct {
        const char* what;
        const char* line;
    } const cases[] = {
        {"GNU tar", "tar --sparse -cf OUT holes"},
        {"GNU tar, pax 0.1", "tar --sparse --sparse-version=0.1 --format=pax -cf OUT holes"},
        {"GNU tar, pax 1.0", "tar --sparse --sparse-version=1.0 --format=pax -cf OUT holes"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path made = scratch.path() / "made";
        if (!makesource(sparse, "tar", c.line, made))
            continue;
        std::string tar = readfile(made);
        // The header of the file's data: the last before the end blocks.
        std::size_t at = std::string::npos;
        for (std::size_t block = 0; block + 512 <= tar.size(); block += 512) {
            if (tar.compare(block + 257, 5, "ustar") == 0 && tar[block + 156] != 'x')
                at = block;
        }
        ASSERT_NE(at, std::string::npos);
        const unsigned long size = std::stoul(tar.substr(at + 124, 12), nullptr, 8);
        ASSERT_GE(size, 512u);
        char field[13];
        std::snprintf(field, sizeof field, "%011lo", size - 512);
        tar.replace(at + 124, 12, field, 12);
        tar.replace(at + 148, 8, 8, ' ');
        unsigned sum = 0;
        for (std::size_t i = 0; i < 512; ++i)
            sum += static_cast<unsigned char>(tar[at + i]);
        std::snprintf(field, sizeof field, "%06o", sum);
        tar.replace(at + 148, 7, field, 7);
        tar.erase(at + 512 + (size - 512), 512);
        writefile(made, tar);
        const runresult fromfile = packing({archive.string(), "@" + made.string()});
        EXPECT_EQ(fromfile.err, "File changed while packing (holes)\n");
        EXPECT_EQ(fromfile.status, 2);
        EXPECT_FALSE(fs::exists(archive));
        const piperesult piped =
            runpipeline({"cat", made.string()}, work, builtcommand("kolvatra-pack", {"-", "@-"}), work, scratch.path());
        EXPECT_EQ(piped.reader.err, "File changed while packing (holes)\n");
        EXPECT_EQ(piped.reader.status, 2);
        fs::remove(made);
    }
}

TEST_F(convertpackmore, staticlibraries)
{
    // GNU ar's symbol index "/" and its table of long names "//" are its
    // own bookkeeping.
    if (!have("ar") || !have("as"))
        GTEST_FAIL() << "binutils is not installed";
    const fs::path objects = scratch.path() / "objects";
    fs::create_directory(objects);
    run(objects,
        "printf '.globl first_function\\nfirst_function:\\n' | as -o a_long_object_file_name_one.o && "
        "printf '.globl second_function\\nsecond_function:\\n' | as -o b_longer_object_file_name_two.o && "
        "ar rcs ../libfoo.a a_long_object_file_name_one.o b_longer_object_file_name_two.o");
    const threeways t = packthreeways(scratch.path() / "libfoo.a");
    EXPECT_EQ(t.fromfile.err, "");
    EXPECT_EQ(t.fromfile.status, 0);
    EXPECT_TRUE(t.same);
    EXPECT_EQ(extracting().status, 0);
    EXPECT_EQ(snapshot(target), snapshot(objects));
}

TEST_F(convertpackmore, sourcesthatmustseek)
{
    // A zip says that an entry is a symbolic link only in its central
    // directory: from a pipe too, the link is passed over.
    const fs::path zipped = scratch.path() / "zipped";
    fs::create_directory(zipped);
    writefile(zipped / "f", "f");
    fs::create_symlink("f", zipped / "l");
    run(zipped, "zip -q -y ../links.zip f l");
    const threeways links = packthreeways(scratch.path() / "links.zip");
    EXPECT_EQ(links.fromfile.err, "Not a regular file or directory, passed over (l)\n");
    EXPECT_EQ(links.fromfile.status, 1);
    EXPECT_TRUE(links.same);
    EXPECT_EQ(links.bytes, archivebytes{}.header().file("f", "f").bytes);

    // A zip cut at its central directory: libarchive gives no reason, and
    // none reads "Success".
    const std::string zip = readfile(scratch.path() / "links.zip");
    writefile(scratch.path() / "cut.zip", zip.substr(0, zip.find("PK\x01\x02")));
    const runresult cut = packing({archive.string(), "@" + (scratch.path() / "cut.zip").string()});
    EXPECT_EQ(cut.err, "Read error (" + (scratch.path() / "cut.zip").string() + "): Damaged or cut short\n");
    EXPECT_EQ(cut.status, 2);
    const piperesult piped = runpipeline({"cat", (scratch.path() / "cut.zip").string()}, work,
                                         builtcommand("kolvatra-pack", {archive.string(), "@-"}), work, scratch.path());
    EXPECT_EQ(piped.reader.err, "Read error (-): Damaged or cut short\n");
    EXPECT_EQ(piped.reader.status, 2);

    // Cut anywhere inside its central directory, a zip still reads front to
    // back, and would give its link as a file holding the target: it is as
    // damaged as one cut at the start of that directory.
    const std::size_t central = zip.find("PK\x01\x02");
    const std::size_t end = zip.find("PK\x05\x06");
    ASSERT_NE(central, std::string::npos);
    ASSERT_NE(end, std::string::npos);
    for (const std::size_t length : {central + 4, central + 46, end, end + 4, zip.size() - 1}) {
        SCOPED_TRACE(length);
        writefile(scratch.path() / "cut.zip", zip.substr(0, length));
        fs::remove(archive);
        const runresult inside = packing({archive.string(), "@" + (scratch.path() / "cut.zip").string()});
        EXPECT_EQ(inside.err, "Read error (" + (scratch.path() / "cut.zip").string() + "): Damaged or cut short\n");
        EXPECT_EQ(inside.status, 2);
        EXPECT_FALSE(fs::exists(archive));
        const piperesult pipedinside =
            runpipeline({"cat", (scratch.path() / "cut.zip").string()}, work,
                        builtcommand("kolvatra-pack", {archive.string(), "@-"}), work, scratch.path());
        EXPECT_EQ(pipedinside.reader.err, "Read error (-): Damaged or cut short\n");
        EXPECT_EQ(pipedinside.reader.status, 2);
        EXPECT_FALSE(fs::exists(archive));
    }

    // Spooled in small pieces: a zip of 64 MiB from a pipe is packed within
    // 48 MiB of address space, the libraries' own included.
    const fs::path big = scratch.path() / "big";
    fs::create_directory(big);
    writefile(big / "data", variedbytes(64 << 20, 5));
    run(big, "zip -q -0 ../big.zip data");
    runoptions piping;
    piping.cwd = work;
    piping.pipestdin = true;
    piping.stdindata = readfile(scratch.path() / "big.zip");
    if (addresslimitworks())
        piping.addresslimit = 48 << 20;
    const runresult large = runpack({archive.string(), "@-"}, piping);
    EXPECT_EQ(large.err, "");
    EXPECT_EQ(large.status, 0);
    EXPECT_EQ(readfile(archive), archivebytes{}.header().file("data", variedbytes(64 << 20, 5)).bytes);
}

TEST_F(convertpackmore, hardlinkswhosenameclashes)
{
    // In the tree: directories a and f, where the source has files.
    fs::create_directory(work / "a");
    fs::create_directory(work / "f");
    const fs::path linked = scratch.path() / "linked";
    fs::create_directory(linked);
    writefile(linked / "a", "bytes");
    fs::create_hard_link(linked / "a", linked / "b");
    writefile(linked / "f", "f");
    fs::create_hard_link(linked / "f", linked / "g");
    // GNU tar carries the bytes with f, which is passed over: g, the first
    // of the file's names that can be stored, gets them, as GNU tar and
    // bsdtar extract it. GNU cpio's newc carries them with a, the last,
    // after b: b gets them.
    run(linked, "tar -cf ../links.tar f g && printf 'a\\nb\\n' | cpio --quiet -o -H newc > ../links.cpio");
    struct {
        const char* source;
        std::string err;
        std::string archive;
    } const cases[] = {
        {"links.tar", "Name clashes with an earlier entry, passed over (f)\n",
         archivebytes{}.header().directory("a").directory("f").file("g", "f").bytes},
        {"links.cpio", "Name clashes with an earlier entry, passed over (a)\n",
         archivebytes{}.header().directory("a").directory("f").file("b", "bytes").bytes},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.source);
        const runresult r = packing({archive.string(), "a", "f", "@" + (scratch.path() / c.source).string()});
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(readfile(archive), c.archive);
    }
}

TEST_F(convertpackmore, cpioupdatedbyappend)
{
    // An empty x with a second name y, then a newer x appended by cpio -A:
    // each entry is written where the source has it, so the newer x
    // replaces the empty one, as bsdtar and cpio -idu extract it.
    const fs::path updated = scratch.path() / "updated";
    fs::create_directory(updated);
    writefile(updated / "x", "");
    fs::create_hard_link(updated / "x", updated / "y");
    const fs::path made = scratch.path() / "a.cpio";
    if (!makesource(updated, "cpio",
                    "printf 'x\\ny\\n' | cpio --quiet -o -H newc > OUT && printf NEWDATA >> x && "
                    "printf 'x\\n' | cpio --quiet -o -A -H newc -O OUT",
                    made))
        return;
    const threeways t = packthreeways(made);
    EXPECT_EQ(t.fromfile.err, "");
    EXPECT_EQ(t.fromfile.status, 0);
    EXPECT_TRUE(t.same);
    EXPECT_EQ(t.bytes, archivebytes{}.header().file("x", "").file("y", "").file("x", "NEWDATA").bytes);
    EXPECT_EQ(extracting().status, 0);
    const tree extracted = snapshot(target);
    EXPECT_EQ(extracted, (tree{{"x", "NEWDATA"}, {"y", ""}}));
    for (const std::string& line :
         {"bsdtar -xf '" + made.string() + "'", "cpio --quiet -idu < '" + made.string() + "'"}) {
        SCOPED_TRACE(line);
        const scratchdirectory other;
        run(other.path(), line);
        // cpio makes y a link to x, which its newer bytes then fill too.
        EXPECT_EQ(readfile(other.path() / "x"), "NEWDATA");
    }

    // Bytes that a later link brings go to the names written empty before
    // it too, unless a later entry took the name: the newer x stays.
    // Written through libarchive: z, a file of two names, then a newer z,
    // then w, the other name of the first, with its bytes, as newc puts
    // them on a file's last name.
    writenewc(scratch.path() / "b.cpio", {{"z", 7, 2, ""}, {"z", 8, 1, "newer"}, {"w", 7, 2, "linked"}});
    const threeways later = packthreeways(scratch.path() / "b.cpio");
    EXPECT_EQ(later.fromfile.err, "");
    EXPECT_EQ(later.fromfile.status, 0);
    EXPECT_TRUE(later.same);
    EXPECT_EQ(later.bytes, archivebytes{}.header().file("z", "").file("z", "newer").file("w", "linked").bytes);
}

TEST_F(convertpackmore, namesawaitingalinksbytes)
{
    // newc puts a file's bytes on its last name: the names before it are
    // written empty, and get the bytes when they come, each where it still
    // names that file. Written through libarchive, with inode numbers and
    // link counts as cpio gives them.
    const std::string zhe = "\xd0\xb6"; // no Latin-1 form
    struct {
        const char* what;
        std::vector<cpioentry> entries;
        bool latin1;
        std::string err;
        int status;
        std::string archive;
        tree extracted;
    } const cases[] = {
        // z, a name of x's file, is taken by a file of its own before y
        // brings x's bytes: z keeps the newer file's.
        {"a name taken by a later file",
         {{"x", 5, 3, ""}, {"z", 5, 3, ""}, {"z", 7, 1, "B"}, {"y", 5, 3, "A"}},
         false,
         "",
         0,
         archivebytes{}.header().file("x", "").file("z", "").file("z", "B").file("y", "A").file("x", "A").bytes,
         {{"x", "A"}, {"y", "A"}, {"z", "B"}}},
        // The name that brings the bytes is passed over: they are held for x.
        {"the carrier passed over",
         {{"x", 9, 2, ""}, {zhe, 9, 2, "A"}},
         true,
         "Name not in Latin-1, passed over (" + zhe + ")\n",
         1,
         archivebytes{}.header().file("x", "").file("x", "A").bytes,
         {{"x", "A"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path made = scratch.path() / "links.cpio";
        writenewc(made, c.entries);
        std::vector<std::string> arguments;
        if (c.latin1)
            arguments.push_back("--names=latin1");
        arguments.insert(arguments.end(), {archive.string(), "@" + made.string()});
        fs::remove(archive);
        const runresult fromfile = packing(arguments);
        EXPECT_EQ(fromfile.err, c.err);
        EXPECT_EQ(fromfile.status, c.status);
        EXPECT_EQ(readfile(archive), c.archive);
        EXPECT_EQ(extracting().status, 0);
        EXPECT_EQ(snapshot(target), c.extracted);
        // From a pipe, and to one, where the bytes are kept aside.
        arguments.back() = "@-";
        const piperesult piped =
            runpipeline({"cat", made.string()}, work, builtcommand("kolvatra-pack", arguments), work, scratch.path());
        EXPECT_EQ(piped.reader.err, c.err);
        EXPECT_EQ(piped.reader.status, c.status);
        EXPECT_EQ(readfile(archive), c.archive);
        arguments[arguments.size() - 2] = "-";
        const piperesult both =
            runpipeline({"cat", made.string()}, work, builtcommand("kolvatra-pack", arguments), work, scratch.path());
        EXPECT_EQ(both.reader.err, c.err);
        EXPECT_EQ(both.reader.status, c.status);
        EXPECT_EQ(both.reader.out, c.archive);
    }

    // To a pipe, with nowhere to keep the bytes for x: the run ends at x,
    // never leaves it empty unsaid.
    const fs::path made = scratch.path() / "links.cpio";
    writenewc(made, {{"x", 5, 2, ""}, {"y", 5, 2, "A"}});
    ::setenv("TMPDIR", (scratch.path() / "missing").c_str(), 1);
    const piperesult nowhere =
        runpipeline({"cat", made.string()}, work, builtcommand("kolvatra-pack", {"-", "@-"}), work, scratch.path());
    ::unsetenv("TMPDIR");
    EXPECT_EQ(nowhere.reader.err, "Temporary file error (x): No such file or directory\n");
    EXPECT_EQ(nowhere.reader.status, 2);
    EXPECT_EQ(nowhere.reader.out, archivebytes{}.header().file("x", "").file("y", "A").bytes);
}

TEST_F(convertpackmore, hardlinkwhosetargetispassedover)
{
    // GNU tar stores the bytes with the first name, which is passed over
    // here: the link, the first of the file's names that can be stored, gets
    // them, as GNU tar and bsdtar extract it.
    const fs::path linked = scratch.path() / "linked";
    fs::create_directories(linked / "one" / "x");
    fs::create_directories(linked / "two");
    const std::string euro = "\xe2\x82\xacuro.txt";
    writefile(linked / euro, "euro\n");
    fs::create_hard_link(linked / euro, linked / "plain.txt");
    fs::create_hard_link(linked / euro,
                         linked /
                             ("\xe2\x82\xac"
                              "2.txt"));
    writefile(linked / "two" / "x", "file x");
    fs::create_hard_link(linked / "two" / "x", linked / "two" / "y");
    run(linked,
        "tar -cf ../latin1.tar '" + euro + "' plain.txt && tar -cf ../none.tar '" + euro +
            "' '\xe2\x82\xac"
            "2.txt' && tar -cf ../clash.tar -C one x -C ../two x y");
    struct {
        const char* what;
        const char* source;
        bool latin1;
        std::string err;
        std::string archive;
        tree extracted; // by GNU tar and bsdtar as well, where the names are theirs
    } const cases[] = {
        {"the first name not in Latin-1", "latin1.tar", true, "Name not in Latin-1, passed over (" + euro + ")\n",
         archivebytes{}.header().file("plain.txt", "euro\n").bytes, tree{{"plain.txt", "euro\n"}}},
        {"the first name clashes", "clash.tar", false, "Name clashes with an earlier entry, passed over (x)\n",
         archivebytes{}.header().directory("x").file("y", "file x").bytes, tree{}},
        // No name of the file can be stored: each says why.
        {"no name in Latin-1", "none.tar", true,
         "Name not in Latin-1, passed over (" + euro +
             ")\nName not in Latin-1, passed over (\xe2\x82\xac"
             "2.txt)\n",
         archivebytes{}.header().bytes, tree{}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path made = scratch.path() / c.source;
        std::vector<std::string> arguments;
        if (c.latin1)
            arguments.push_back("--names=latin1");
        arguments.insert(arguments.end(), {archive.string(), "@" + made.string()});
        fs::remove(archive);
        const runresult fromfile = packing(arguments);
        EXPECT_EQ(fromfile.err, c.err);
        EXPECT_EQ(fromfile.status, 1);
        EXPECT_EQ(readfile(archive), c.archive);
        arguments.back() = "@-";
        const piperesult piped =
            runpipeline({"cat", made.string()}, work, builtcommand("kolvatra-pack", arguments), work, scratch.path());
        EXPECT_EQ(piped.reader.err, c.err);
        EXPECT_EQ(piped.reader.status, 1);
        EXPECT_EQ(readfile(archive), c.archive);
        for (const std::string tool : {"tar", "bsdtar"}) {
            if (c.extracted.empty())
                continue;
            const scratchdirectory other;
            run(other.path(), tool + " -xf '" + made.string() + "'");
            EXPECT_EQ(readfile(other.path() / "plain.txt"), "euro\n") << tool;
        }
    }
    // The bytes of a file passed over are held in TMPDIR for a link that
    // may come: where they cannot be, a run that meets none goes on, and
    // the link that needs them ends the run, never loses them unsaid.
    writefile(linked / "alone", "alone");
    run(linked, "tar -cf ../alone.tar '" + euro + "' alone");
    runoptions notemporary;
    notemporary.cwd = work;
    notemporary.environment = {{"TMPDIR", (scratch.path() / "missing").string()}};
    const runresult alone =
        runpack({"--names=latin1", archive.string(), "@" + (scratch.path() / "alone.tar").string()}, notemporary);
    EXPECT_EQ(alone.err, "Name not in Latin-1, passed over (" + euro + ")\n");
    EXPECT_EQ(alone.status, 1);
    EXPECT_EQ(readfile(archive), archivebytes{}.header().file("alone", "alone").bytes);
    const runresult needed =
        runpack({"--names=latin1", archive.string(), "@" + (scratch.path() / "latin1.tar").string()}, notemporary);
    EXPECT_EQ(needed.err,
              "Name not in Latin-1, passed over (" + euro +
                  ")\nTemporary file error (plain.txt): No such file or directory\n");
    EXPECT_EQ(needed.status, 2);

    for (const std::string tool : {"tar", "bsdtar"}) {
        const scratchdirectory other;
        run(other.path(), tool + " -xf '" + (scratch.path() / "clash.tar").string() + "' 2>/dev/null || true");
        EXPECT_EQ(readfile(other.path() / "y"), "file x") << tool;
    }
}

TEST_F(convertpackmore, hardlinkchain)
{
    // c links to b, b to a, as Python's tarfile writes links it is given:
    // GNU tar extracts all three names with the bytes, and so does kolvatra.
    if (!have("python3")) {
        ADD_FAILURE() << "python3 is not installed";
        return;
    }
    const fs::path made = scratch.path() / "chain.tar";
    run(scratch.path(),
        "python3 -c '"
        "import io, tarfile\n"
        "with tarfile.open(\"chain.tar\", \"w\", format=tarfile.GNU_FORMAT) as t:\n"
        "    a = tarfile.TarInfo(\"a\"); a.size = 5; t.addfile(a, io.BytesIO(b\"bytes\"))\n"
        "    for name, target in ((\"b\", \"a\"), (\"c\", \"b\")):\n"
        "        l = tarfile.TarInfo(name); l.type = tarfile.LNKTYPE; l.linkname = target; t.addfile(l)\n"
        "'");
    const threeways t = packthreeways(made);
    EXPECT_EQ(t.fromfile.err, "");
    EXPECT_EQ(t.fromfile.status, 0);
    EXPECT_TRUE(t.same);
    EXPECT_EQ(extracting().status, 0);
    const tree all{{"a", "bytes"}, {"b", "bytes"}, {"c", "bytes"}};
    EXPECT_EQ(snapshot(target), all);
    const scratchdirectory other;
    run(other.path(), "tar -xf '" + made.string() + "'");
    EXPECT_EQ(snapshot(other.path()), all);
}

TEST_F(convertpackmore, tarfromapipeneedsnotemporarydirectory)
{
    // A tar from a pipe is read as a stream, whatever TMPDIR is: its first
    // bytes are kept in memory until the format is known, and given up
    // then. A zip from a pipe is spooled there, and says so when it cannot.
    const fs::path big = scratch.path() / "big";
    fs::create_directory(big);
    const std::string data = variedbytes(4 << 20, 9);
    writefile(big / "data", data);
    run(big, "tar -cf ../big.tar data && zip -q -0 ../big.zip data");
    const std::string want = archivebytes{}.header().file("data", data).bytes;
    writefile(scratch.path() / "afile", "");
    struct place {
        std::string what;
        std::string directory;
        std::string reason;
    };
    std::vector<place> places{
        {"missing", (scratch.path() / "missing").string(), "No such file or directory"},
        {"a file", (scratch.path() / "afile").string(), "Not a directory"},
        {"read-only", "/proc", ""},
    };
    // A temporary directory of 1 MiB, where a mount can be made.
    const fs::path small = scratch.path() / "small";
    fs::create_directory(small);
    const tmpfsmount smallmount(small, "1m");
    if (smallmount.made)
        places.push_back({"full", small.string(), "No space left on device"});
    for (const place& at : places) {
        SCOPED_TRACE(at.what);
        runoptions options;
        options.cwd = work;
        options.pipestdin = true;
        options.environment = {{"TMPDIR", at.directory}};
        options.stdindata = readfile(scratch.path() / "big.tar");
        fs::remove(archive);
        const runresult tar = runpack({archive.string(), "@-"}, options);
        EXPECT_EQ(tar.err, "");
        EXPECT_EQ(tar.status, 0);
        EXPECT_EQ(readfile(archive), want);
        options.stdindata = readfile(scratch.path() / "big.zip");
        fs::remove(archive);
        const runresult zip = runpack({archive.string(), "@-"}, options);
        if (!at.reason.empty()) {
            EXPECT_EQ(zip.err, "Temporary file error (-): " + at.reason + "\n");
        } else {
            EXPECT_EQ(zip.err.rfind("Temporary file error (-): ", 0), 0u) << zip.err;
        }
        EXPECT_EQ(zip.status, 2);
        EXPECT_FALSE(fs::exists(archive));
    }
}

TEST_F(convertpackmore, tarfrompipetopipestreamsthedata)
{
    // A tar from a pipe to the standard output: each file's data goes on to
    // the archive as it comes, whatever room TMPDIR has. Only the bytes of a
    // file a later link may name are kept there, where they fit; a link to
    // bytes that did not fit ends the run, never goes in empty.
    const fs::path four = scratch.path() / "four";
    fs::create_directory(four);
    const std::string names[] = {"a", "b", "c", "d"};
    std::string whole;
    for (std::size_t i = 0; i < 4; ++i)
        writefile(four / names[i], variedbytes(10 << 20, static_cast<std::uint32_t>(40 + i)));
    fs::create_hard_link(four / "a", four / "linked to a");
    fs::create_hard_link(four / "d", four / "linked to d");
    writefile(four / "e", variedbytes(1 << 20, 44));
    fs::create_hard_link(four / "e", four / "linked to e");
    archivebytes plain;
    plain.header();
    for (const std::string& name : names)
        plain.file(name, readfile(four / name));
    // A TMPDIR of 25 MiB: a and b fit, c does not, and d then not either;
    // e, of 1 MiB, in the room c and d left.
    const fs::path small = scratch.path() / "small";
    fs::create_directory(small);
    const tmpfsmount smallmount(small, "25m");
    if (!smallmount.made)
        ADD_FAILURE() << "a tmpfs cannot be mounted here";
    const std::string missing = (scratch.path() / "missing").string();
    struct {
        const char* what;
        std::string temporary;
        std::string line; // run in `four`, its tar to the standard output
        std::string err;
        int status;
        std::string archive;
    } const cases[] = {
        {"four files, a small TMPDIR", small.string(), "tar -cf - a b c d", "", 0, plain.bytes},
        {"four files, no TMPDIR", missing, "tar -cf - a b c d", "", 0, plain.bytes},
        {"a link to bytes kept", small.string(), "tar -cf - a b c d 'linked to a'", "", 0,
         archivebytes(plain).file("linked to a", readfile(four / "a")).bytes},
        {"a link to bytes that did not fit", small.string(), "tar -cf - a b c d 'linked to d'",
         "Temporary file error (linked to d): No space left on device\n", 2, plain.bytes},
        {"a link to bytes kept after some did not fit", small.string(), "tar -cf - a b c d e 'linked to e'", "", 0,
         archivebytes(plain).file("e", readfile(four / "e")).file("linked to e", readfile(four / "e")).bytes},
        {"a link, no TMPDIR", missing, "tar -cf - a 'linked to a'",
         "Temporary file error (linked to a): No such file or directory\n", 2,
         archivebytes{}.header().file("a", readfile(four / "a")).bytes},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.temporary == small.string() && !smallmount.made)
            continue;
        ::setenv("TMPDIR", c.temporary.c_str(), 1);
        const piperesult r =
            runpipeline({"sh", "-c", c.line}, four, builtcommand("kolvatra-pack", {"-", "@-"}), work, scratch.path());
        ::unsetenv("TMPDIR");
        EXPECT_EQ(r.writer.status, 0);
        EXPECT_EQ(r.reader.err, c.err);
        EXPECT_EQ(r.reader.status, c.status);
        EXPECT_EQ(r.reader.out.size(), c.archive.size());
        EXPECT_TRUE(r.reader.out == c.archive);
    }

    // A tar whose data ends short: what came is in the stream already, and
    // the run ends saying so, with status 2.
    run(four, "tar -cf ../four.tar a b");
    std::string cut = readfile(scratch.path() / "four.tar");
    cut.resize(headerat(cut, "b") + 512 + (5 << 20));
    writefile(scratch.path() / "cut.tar", cut);
    ::setenv("TMPDIR", missing.c_str(), 1);
    const piperesult r = runpipeline({"cat", (scratch.path() / "cut.tar").string()}, work,
                                     builtcommand("kolvatra-pack", {"-", "@-"}), work, scratch.path());
    ::unsetenv("TMPDIR");
    EXPECT_EQ(r.reader.err, "Read error (-): Truncated tar archive\n");
    EXPECT_EQ(r.reader.status, 2);
    const std::string upto =
        archivebytes{}.header().file("a", readfile(four / "a")).entry("b", 10 << 20, filekind).bytes;
    EXPECT_GT(r.reader.out.size(), upto.size());
    EXPECT_LT(r.reader.out.size(), plain.bytes.size());
    EXPECT_TRUE(plain.bytes.compare(0, r.reader.out.size(), r.reader.out) == 0);
}

TEST_F(convertpackmore, largeisofromapipe)
{
    // An ISO 9660 image of 30,000 empty files, some MiB, from a pipe: its
    // bytes past those kept in memory go on in one spool, and the archive is
    // the one the image gives from a file.
    if (!have("genisoimage")) {
        ADD_FAILURE() << "genisoimage is not installed";
        return;
    }
    const fs::path many = scratch.path() / "many";
    fs::create_directory(many);
    tree want;
    for (int i = 1; i <= 30000; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "f%05d", i);
        writefile(many / name, "");
        want[name] = "";
    }
    const fs::path made = scratch.path() / "big.iso";
    run(many, "genisoimage -quiet -R -o '" + made.string() + "' .");
    ASSERT_GT(fs::file_size(made), 3u << 20);
    const runresult fromfile = packing({archive.string(), "@" + made.string()});
    EXPECT_EQ(fromfile.err, "");
    EXPECT_EQ(fromfile.status, 0);
    const std::string bytes = readfile(archive);
    fs::remove(archive);
    const piperesult piped = runpipeline({"cat", made.string()}, work,
                                         builtcommand("kolvatra-pack", {archive.string(), "@-"}), work, scratch.path());
    EXPECT_EQ(piped.writer.status, 0);
    EXPECT_EQ(piped.reader.err, "");
    EXPECT_EQ(piped.reader.status, 0);
    EXPECT_TRUE(readfile(archive) == bytes);
    EXPECT_EQ(extracting().status, 0);
    EXPECT_TRUE(snapshot(target) == want);
}

TEST_F(convertpackmore, zipnamesnotinutf8)
{
    // bsdtar in a UTF-8 locale gives a zip entry the UTF-8 flag whatever its
    // name's bytes: libarchive cannot read such a name, and the entry is
    // passed over with its reason and its place in the zip, as bsdtar -t
    // lists it; the others are packed.
    const fs::path named = scratch.path() / "named";
    fs::create_directory(named);
    writefile(named / "caf\xe9.txt", "latin1");
    writefile(named / "plain.txt", "plain");
    const std::string reason = "Pathname cannot be converted from UTF-8 to current locale.\n";
    struct {
        const char* what;
        const char* names; // in the zip's order
        const char* place; // of the name not readable
    } const cases[] = {
        {"the first entry", "caf\xe9.txt plain.txt", "1"},
        {"after another", "plain.txt caf\xe9.txt", "2"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path made = scratch.path() / "latin1.zip";
        fs::remove(made);
        if (!makesource(named, "bsdtar", std::string("LC_ALL=C.UTF-8 bsdtar -cf OUT --format zip ") + c.names, made))
            return;
        const threeways t = packthreeways(made);
        EXPECT_EQ(t.fromfile.err,
                  std::string("Name not readable, passed over (entry ") + c.place + " of " + made.string() +
                      "): " + reason);
        EXPECT_EQ(t.fromfile.status, 1);
        EXPECT_EQ(t.bytes, archivebytes{}.header().file("plain.txt", "plain").bytes);
        const piperesult piped =
            runpipeline({"cat", made.string()}, work, builtcommand("kolvatra-pack", {archive.string(), "@-"}), work,
                        scratch.path());
        EXPECT_EQ(piped.reader.err,
                  std::string("Name not readable, passed over (entry ") + c.place + " of -): " + reason);
        EXPECT_EQ(piped.reader.status, 1);
        EXPECT_EQ(readfile(archive), t.bytes);
    }
}

TEST_F(convertpackmore, arsymbolindexof64bits)
{
    // GNU ar's 64-bit symbol index, "/SYM64/", is bookkeeping, passed over
    // silently as "/" and "//" are: the index of a library made by ar,
    // renamed so.
    if (!have("ar") || !have("cc")) {
        ADD_FAILURE() << "binutils and a compiler are needed";
        return;
    }
    const fs::path library = scratch.path() / "library";
    fs::create_directory(library);
    run(library, "echo 'int f(void) { return 1; }' > f.c && cc -c f.c && ar rcs ../lib.a f.o");
    std::string bytes = readfile(scratch.path() / "lib.a");
    ASSERT_EQ(bytes.compare(8, 16, "/               "), 0);
    bytes.replace(8, 16, "/SYM64/         ");
    writefile(scratch.path() / "lib.a", bytes);
    const runresult r = packing({archive.string(), "@" + (scratch.path() / "lib.a").string()});
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(readfile(archive), archivebytes{}.header().file("f.o", readfile(library / "f.o")).bytes);
}

TEST_F(convertpackmore, cutshort)
{
    // A cpio or a 7z cut at 1000 bytes: libarchive sets no errno, and the
    // reason is never the "Success" of errno 0.
    writefile(source / "data", variedbytes(5000, 4));
    struct {
        const char* what;
        const char* tool;
        std::string line;
    } const cases[] = {
        {"cpio", "cpio", "echo data | cpio --quiet -o -H newc > OUT"},
        {"7z", "7z", "7z a -bd -bso0 OUT.7z data && mv OUT.7z OUT"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path made = scratch.path() / "made";
        if (!makesource(source, c.tool, c.line, made))
            continue;
        const fs::path cut = scratch.path() / "cut";
        writefile(cut, readfile(made).substr(0, 1000));
        const runresult fromfile = packing({archive.string(), "@" + cut.string()});
        EXPECT_EQ(fromfile.err, "Read error (" + cut.string() + "): Damaged or cut short\n");
        EXPECT_EQ(fromfile.status, 2);
        const piperesult piped = runpipeline(
            {"cat", cut.string()}, work, builtcommand("kolvatra-pack", {archive.string(), "@-"}), work, scratch.path());
        EXPECT_EQ(piped.reader.err, "Read error (-): Damaged or cut short\n");
        EXPECT_EQ(piped.reader.status, 2);
        EXPECT_FALSE(fs::exists(archive));
        fs::remove(made);
    }
}

TEST_F(convertpackmore, tarwhosefirstheaderfailsfromapipe)
{
    // A tar from a pipe whose first header cannot be read: what the reader
    // said, the TMPDIR missing, and none of the pipe spooled to read it
    // again. A pax header of GNU tar cut inside, and one whose size field
    // says 8 GiB, followed by 4 MiB.
    writefile(source / "data", variedbytes(5000, 4));
    const fs::path made = scratch.path() / "made.tar";
    run(source, "tar --format=pax -cf " + made.string() + " data");
    const std::string tar = readfile(made);
    ASSERT_EQ(tar[156], 'x');
    std::string huge = tar.substr(0, 512);
    huge.replace(124, 12, std::string("77777777777\0", 12));
    huge.replace(148, 8, 8, ' ');
    unsigned sum = 0;
    for (const char c : huge)
        sum += static_cast<unsigned char>(c);
    char checksum[9];
    std::snprintf(checksum, sizeof checksum, "%06o", sum);
    huge.replace(148, 7, checksum, 7);
    huge += std::string(4 << 20, '\0');
    struct {
        const char* what;
        std::string bytes;
        const char* reason;
    } const cases[] = {
        {"cut inside", tar.substr(0, 1000), "Damaged or cut short"},
        {"too large", huge, "Special header too large"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        runoptions options;
        options.cwd = work;
        options.pipestdin = true;
        options.stdindata = c.bytes;
        options.environment = {{"TMPDIR", (scratch.path() / "missing").string()}};
        const runresult r = runpack({archive.string(), "@-"}, options);
        EXPECT_EQ(r.err, std::string("Read error (-): ") + c.reason + "\n");
        EXPECT_EQ(r.status, 2);
        EXPECT_FALSE(fs::exists(archive));
    }
}

TEST_F(convertpackmore, latin1namelongerinutf8)
{
    // A pax name of 403 bytes in UTF-8 is one of 203 in Latin-1: the
    // length that counts is the stored name's.
    const std::string accented = [] {
        std::string e;
        for (int i = 0; i < 100; ++i)
            e += "\xc3\xa9";
        return e;
    }();
    const std::string latin1(100, '\xe9');
    const fs::path named = scratch.path() / "named";
    fs::create_directories(named / "d" / accented);
    writefile(named / "d" / accented / accented, "long");
    const fs::path made = scratch.path() / "long.tar";
    if (!makesource(named, "tar", "tar --format=pax -cf OUT d", made))
        return;
    const runresult r = packing({"--names=latin1", archive.string(), "@" + made.string()});
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(readfile(archive),
              archivebytes{}
                  .header()
                  .directory("d")
                  .directory("d/" + latin1)
                  .file("d/" + latin1 + "/" + latin1, "long")
                  .bytes);
}

} // namespace
