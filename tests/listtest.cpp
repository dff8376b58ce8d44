// kolvatra-list through the built command: its listing compared with the one
// kolvatra prints when it extracts the same archive, its reports and
// statuses, bad input and a listing nobody reads. It runs in an empty
// directory that must stay empty.
#include "archivebytes.h"
#include "extraction.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

using namespace std::string_literals;

namespace fs = std::filesystem;

namespace {

std::string filelisting(const std::string& name, std::int32_t size)
{
    char line[300];
    std::snprintf(line, sizeof line, "FILE: %10d %s\n", static_cast<int>(size), name.c_str());
    return line;
}

class listing : public extraction {
protected:
    fs::path listdirectory = scratch.path() / "list"; // where kolvatra-list runs

    void SetUp() override
    {
        extraction::SetUp();
        fs::create_directory(listdirectory);
    }

    // Runs kolvatra-list in its empty directory and checks that it created
    // nothing there, changed nothing outside and left the archive as it was.
    runresult list(const std::vector<std::string>& arguments, runoptions options = {})
    {
        const std::string before = fs::is_regular_file(archive) ? readfile(archive) : "";
        options.cwd = listdirectory;
        const runresult r = runbuilt("kolvatra-list", arguments, options);
        EXPECT_FALSE(r.timedout);
        EXPECT_EQ(r.signal, 0);
        EXPECT_EQ(snapshot(listdirectory), tree{}) << "kolvatra-list created something";
        expectoutsideuntouched();
        if (fs::is_regular_file(archive)) {
            EXPECT_EQ(readfile(archive), before) << "kolvatra-list changed the archive";
        }
        return r;
    }

    runresult listbytes(const std::string& bytes, runoptions options = {})
    {
        writefile(archive, bytes);
        return list({archive.string()}, options);
    }

    // kolvatra extracting the same bytes in a fresh directory.
    runresult extractbytes(const std::string& bytes, runoptions options = {})
    {
        fresh();
        return extract(bytes, options);
    }
};

TEST_F(listing, sameasextraction)
{
    archivebytes thousands;
    thousands.header(7, 3000);
    for (int d = 0; d < 30; ++d) {
        const std::string dir = "dir" + std::to_string(d);
        thousands.directory(dir);
        for (int f = 0; f < 100; ++f)
            thousands.file(dir + "/file" + std::to_string(f),
                           std::string(static_cast<std::size_t>((d * 100 + f) % 257), static_cast<char>('a' + f % 26)));
    }
    const std::string control = "red\x1b[31m\x7f\x01";
    const std::string large = variedbytes(200000);
    struct {
        const char* what;
        std::string bytes;
    } const cases[] = {
        {"typical road", archivebytes{}.header(1, 2).directory("docs").file("docs/readme", std::string(42, 'r')).bytes},
        {"header bytes", archivebytes{}.raw("\xFF\xFF\x00\x00\x00\x2A"s).bytes},
        {"header only", archivebytes{}.header(-7, -70000).bytes},
        {"no byte at all", ""},
        {"header of one byte", "\xFF"},
        {"header of five bytes", "\x00\x01\x00\x00\x02"s},
        {"only directories", archivebytes{}.header().directory("a").directory("a/b").directory("c").bytes},
        {"directory size ignored", archivebytes{}.header().directory("d", 77).file("d/f", "abc").bytes},
        {"empty file", archivebytes{}.header().file("empty", "").file("after", "z").bytes},
        {"binary contents", archivebytes{}.header().file("bin", allbytevalues() + allbytevalues()).bytes},
        {"other kinds", archivebytes{}.header().entry("two", 9, 2).entry("minus", 9, -1).file("f", "x").bytes},
        {"negative size",
         archivebytes{}.header().file("a", std::string(10, 'a')).entry("neg", -5, 0).file("b", "bb").bytes},
        {"extreme negative sizes",
         archivebytes{}
             .header()
             .entry("min", INT32_MIN, filekind)
             .entry("minus", -1, filekind)
             .file("after", "ok")
             .bytes},
        {"total wraps upwards", archivebytes{}.header().file("a", std::string(10, 'a')).entry("b", INT32_MAX, 0).bytes},
        {"truncated data", archivebytes{}.header().file("a", "aa").entry("b", 100, 0).raw("0123456789").bytes},
        {"data missing", archivebytes{}.header().directory("d").entry("d/f", 100, filekind).bytes},
        {"large data truncated", archivebytes{}.header().entry("big", 300000, filekind).raw(large).bytes},
        {"large data ends the file", archivebytes{}.header().file("big", large).bytes},
        {"large data then more",
         archivebytes{}.header().directory("d").file("d/big", large).file("d/small", "s").directory("e").bytes},
        {"entry cut short",
         archivebytes{}.header().directory("d").raw("half" + std::string(252, '\0') + "\x00\x00"s).bytes},
        {"short tail", archivebytes{}.header().directory("d").raw(std::string(100, 'q')).bytes},
        {"255-byte tail", archivebytes{}.header().file("f", "x").raw(std::string(255, 't')).bytes},
        {"256-byte name without NUL",
         archivebytes{}.header().directory("d").file("d/" + std::string(254, 'n'), "x").bytes},
        {"255-byte name", archivebytes{}.header().file(std::string(255, 'n'), "x").bytes},
        {"control bytes in names", archivebytes{}.header().directory(control).file(control + "/f", "x").bytes},
        {"dots inside names", archivebytes{}.header().directory("..a").file("..a/b..", "x").file("./c", "y").bytes},
        {"same name twice", archivebytes{}.header().file("f", "first one").file("f", "second").bytes},
        {"thousands of entries", thousands.bytes},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const runresult extracted = extractbytes(c.bytes);
        const runresult listed = listbytes(c.bytes);
        EXPECT_EQ(listed.out, extracted.out);
        EXPECT_EQ(listed.err, extracted.err);
        EXPECT_EQ(listed.status, extracted.status);
        EXPECT_NE(listed.out.find("allsize: "), std::string::npos);

        // Both streams in one pipe: the lines come in the same order.
        runoptions merged;
        merged.merged = true;
        EXPECT_EQ(listbytes(c.bytes, merged).out, extractbytes(c.bytes, merged).out);
    }
}

// The cuts are shared out among a few tests, which can run side by side.
constexpr int cutshards = 8;

class listingcuts : public listing, public ::testing::WithParamInterface<int> { };

TEST_P(listingcuts, everycutofamultientryarchive)
{
    archivebytes whole;
    whole.header(-2, 70000)
        .directory("d", 77)
        .file("d/a", std::string(300, 'a'))
        .file("d/empty", "")
        .entry("skipped", 77, 5)
        .directory("d/e")
        .file("d/e/b", allbytevalues());
    runoptions merged;
    merged.merged = true;
    for (auto cut = static_cast<std::size_t>(GetParam()); cut <= whole.bytes.size(); cut += cutshards) {
        SCOPED_TRACE("cut at " + std::to_string(cut));
        const std::string bytes = whole.bytes.substr(0, cut);
        const runresult extracted = extractbytes(bytes, merged);
        const runresult listed = listbytes(bytes, merged);
        ASSERT_EQ(listed.out, extracted.out);
        ASSERT_EQ(listed.status, extracted.status);
    }
}

INSTANTIATE_TEST_SUITE_P(shard, listingcuts, ::testing::Range(0, cutshards));

TEST_F(listing, cutsthroughlargedata)
{
    // Data larger than the reader's read-ahead is passed over by seeking:
    // cut in it, at its edges and in the entry after it.
    const std::string large = variedbytes(300000);
    const std::string whole =
        archivebytes{}.header(4, 5).directory("d").file("d/big", large).file("d/next", "after").bytes;
    const std::size_t datastart = archiveheadersize + 2 * entryheadersize;
    const std::size_t dataend = datastart + large.size();
    runoptions merged;
    merged.merged = true;
    for (const std::size_t cut :
         {datastart, datastart + 1, datastart + 65536, datastart + 65537, dataend - 1, dataend, dataend + 1,
          dataend + namewidth, dataend + entryheadersize, whole.size() - 1, whole.size()}) {
        SCOPED_TRACE("cut at " + std::to_string(cut));
        const std::string bytes = whole.substr(0, cut);
        const runresult extracted = extractbytes(bytes, merged);
        const runresult listed = listbytes(bytes, merged);
        EXPECT_EQ(listed.out, extracted.out);
        EXPECT_EQ(listed.status, extracted.status);
    }
}

TEST_F(listing, hostilenamesarereportedandpassed)
{
    const std::string absolute = (outside / "evil").string();
    const std::string names[] = {
        absolute, "/", "///", "..", "../evil", "a/../../evil", "a/..", "a/../b", "../" + std::string(253, 'x')};
    for (const std::string& name : names) {
        for (const std::int16_t kind : {filekind, directorykind}) {
            SCOPED_TRACE("\"" + name + "\" kind " + std::to_string(kind));
            archivebytes bytes;
            bytes.header().directory("a");
            if (kind == filekind)
                bytes.file(name, "pwned");
            else
                bytes.directory(name);
            bytes.directory("later").file("later/f", "x");
            const runresult extracted = extractbytes(bytes.bytes);
            const runresult listed = listbytes(bytes.bytes);
            const std::string shown = name.substr(0, namewidth);
            const std::string before = "0\n0\nDIR:             a\n" +
                (kind == filekind ? filelisting(shown, 5) : "DIR:             " + shown + "\n");
            const std::string after = "DIR:             later\n" + filelisting("later/f", 1);
            EXPECT_EQ(listed.err, "Name leaves the directory (" + shown + ")\n");
            EXPECT_EQ(listed.status, 1);
            if (kind == filekind) {
                // kolvatra stops at the name; the list goes on to the end.
                EXPECT_EQ(extracted.out, before);
                EXPECT_EQ(extracted.err, "Out file open error (" + shown + ")\n");
                EXPECT_EQ(extracted.status, 2);
                EXPECT_EQ(listed.out, before + after + "allsize: 6\n");
            } else {
                EXPECT_EQ(extracted.err, "mkdir: Permission denied\n");
                EXPECT_EQ(extracted.status, 1);
                EXPECT_EQ(listed.out, extracted.out);
                EXPECT_EQ(listed.out, before + after + "allsize: 1\n");
            }
        }
    }
}

TEST_F(listing, namesthatkolvatracannotcreate)
{
    // Whatever the disk holds, kolvatra meets these with the same line; a
    // file stops its run, a directory does not.
    struct {
        std::string name;
        std::int16_t kind;
        std::string err;
    } const cases[] = {
        {"a/", filekind, "Out file open error (a/)\n"},
        {".", filekind, "Out file open error (.)\n"},
        {"a/.", filekind, "Out file open error (a/.)\n"},
        {"", filekind, "Out file open error ()\n"},
        {"", directorykind, "mkdir: No such file or directory\n"},
        // A name field of 256 bytes without a NUL: one component of 256
        // bytes, which no file system takes.
        {std::string(namewidth, 'n'), filekind, "Out file open error (" + std::string(namewidth, 'n') + ")\n"},
        {std::string(namewidth, 'n'), directorykind, "mkdir: File name too long\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("\"" + c.name + "\" kind " + std::to_string(c.kind));
        archivebytes bytes;
        bytes.header().directory("a");
        if (c.kind == filekind)
            bytes.file(c.name, "data");
        else
            bytes.directory(c.name);
        bytes.file("a/f", "x");
        const runresult extracted = extractbytes(bytes.bytes);
        const runresult listed = listbytes(bytes.bytes);
        EXPECT_EQ(extracted.err, c.err);
        EXPECT_EQ(listed.err, c.err);
        EXPECT_EQ(listed.status, 1);
        // The listing goes on to the end.
        const std::string end = filelisting("a/f", 1) + "allsize: " + (c.kind == filekind ? "5" : "1") + "\n";
        ASSERT_GE(listed.out.size(), end.size());
        EXPECT_EQ(listed.out.substr(listed.out.size() - end.size()), end);
        EXPECT_EQ(extracted.status, c.kind == filekind ? 2 : 1);
    }
}

TEST_F(listing, zerosendthelisting)
{
    // Zero-filled space after the entries: kolvatra stops at its first
    // entry header with its line for it, and so does the list, which then
    // gives the total.
    const std::string bytes = archivebytes{}
                                  .header(3, 4)
                                  .directory("d")
                                  .file("d/f", "data")
                                  .raw(std::string(entryheadersize, '\0'))
                                  .file("../never", "x")
                                  .directory("never")
                                  .bytes;
    const runresult extracted = extractbytes(bytes);
    const runresult listed = listbytes(bytes);
    const std::string upto = "3\n4\nDIR:             d\n" + filelisting("d/f", 4) + filelisting("", 0);
    EXPECT_EQ(extracted.out, upto);
    EXPECT_EQ(extracted.err, "Out file open error ()\n");
    EXPECT_EQ(extracted.status, 2);
    EXPECT_EQ(listed.out, upto + "allsize: 4\n");
    EXPECT_EQ(listed.err, extracted.err);
    EXPECT_EQ(listed.status, 1);

    // An endless stream of zeros ends at once.
    runoptions options;
    options.timeoutseconds = 20;
    const runresult endless = list({"/dev/zero"}, options);
    EXPECT_FALSE(endless.timedout);
    EXPECT_EQ(endless.out, "0\n0\n" + filelisting("", 0) + "allsize: 0\n");
    EXPECT_EQ(endless.err, "Out file open error ()\n");
    EXPECT_EQ(endless.status, 1);
}

TEST_F(listing, hostilenamewithotherreports)
{
    struct {
        const char* what;
        std::string bytes;
        std::string err; // of kolvatra-list
        std::string kolvatra;
        int kolvatrastatus;
    } const cases[] = {
        // kolvatra passes over the negative size and never tries the name.
        {"negative size", archivebytes{}.header().entry("../neg", -5, filekind).file("f", "x").bytes,
         "Mem alloc error (-5 bytes)\nName leaves the directory (../neg)\n", "Mem alloc error (-5 bytes)\n", 1},
        // kolvatra reads the data before it tries the name.
        {"truncated data", archivebytes{}.header().entry("../cut", 100, filekind).raw("abc").bytes,
         "Input file truncated (../cut)\nName leaves the directory (../cut)\n",
         "Input file truncated (../cut)\nOut file open error (../cut)\n", 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const runresult extracted = extractbytes(c.bytes);
        const runresult listed = listbytes(c.bytes);
        EXPECT_EQ(listed.err, c.err);
        EXPECT_EQ(listed.status, 1);
        EXPECT_EQ(extracted.err, c.kolvatra);
        EXPECT_EQ(extracted.status, c.kolvatrastatus);
        ASSERT_EQ(listed.out.substr(0, extracted.out.size()), extracted.out);
    }
}

TEST_F(listing, namesonaterminal)
{
    const std::string control = "red\x1b[31m\x7f\x01";
    runoptions onterminal;
    onterminal.terminal = true;

    const std::string bytes = archivebytes{}.header().directory(control).file(control + "/f", "x").bytes;
    const runresult extracted = extractbytes(bytes, onterminal);
    const runresult listed = listbytes(bytes, onterminal);
    EXPECT_EQ(listed.out, extracted.out);
    EXPECT_EQ(listed.status, extracted.status);
    EXPECT_EQ(listed.out.find('\x1b'), std::string::npos);
    EXPECT_NE(listed.out.find("red\\033[31m"), std::string::npos);

    const runresult hostile = listbytes(archivebytes{}.header().directory("../" + control).bytes, onterminal);
    EXPECT_EQ(hostile.out.find('\x1b'), std::string::npos);
    EXPECT_NE(hostile.out.find("Name leaves the directory (../red\\033[31m"), std::string::npos);
    EXPECT_EQ(hostile.status, 1);
}

TEST_F(listing, helpandversion)
{
    const runresult help = list({"--help"});
    EXPECT_EQ(help.out.rfind("Usage: kolvatra-list [OPTION]... ARCHIVE\n", 0), 0u);
    EXPECT_NE(help.out.find("--version"), std::string::npos);
    EXPECT_EQ(help.err, "");
    EXPECT_EQ(help.status, 0);

    const runresult version = list({"--version"});
    EXPECT_EQ(version.out, std::string("kolvatra-list ") + KOLVATRA_VERSION + "\n");
    EXPECT_EQ(version.status, 0);

    // -h is --help.
    const runresult shorthelp = list({"-h"});
    EXPECT_EQ(shorthelp.out, help.out);
    EXPECT_EQ(shorthelp.status, 0);

    // Only the options themselves are answered; anything else that starts
    // with '-' is an unknown option, and an archive of such a name is given
    // with a directory or after "--".
    const runresult other = list({"--helpful"});
    EXPECT_EQ(other.out, "");
    EXPECT_EQ(other.err, "Unknown option (--helpful)\nUsage: kolvatra-list [OPTION]... ARCHIVE\n");
    EXPECT_EQ(other.status, 2);
    const runresult named = list({"./--helpful"});
    EXPECT_EQ(named.err, "Input file open error (./--helpful)\n");
    EXPECT_EQ(named.status, 2);
}

TEST_F(listing, badinput)
{
    writefile(archive, archivebytes{}.header().directory("d").bytes);
    const std::string usage = "Usage: kolvatra-list [OPTION]... ARCHIVE\n";
    struct {
        const char* what;
        std::vector<std::string> arguments;
        std::string err;
    } const cases[] = {
        {"no argument", {}, "Usage: kolvatra-list [OPTION]... ARCHIVE\n"},
        {"two arguments", {archive.string(), archive.string()}, "Usage: kolvatra-list [OPTION]... ARCHIVE\n"},
        {"help with an archive", {"--help", archive.string()}, "Usage: kolvatra-list [OPTION]... ARCHIVE\n"},
        {"missing archive", {"missing.qvr"}, "Input file open error (missing.qvr)\n"},
        // A directory opens but cannot be read.
        {"directory as archive", {outside.string()}, "Input file read error (" + outside.string() + ")\n"},
        {"unknown short option", {"-x", archive.string()}, "Unknown option (-x)\n" + usage},
        {"unknown long option", {"--frobnicate", archive.string()}, "Unknown option (--frobnicate)\n" + usage},
        {"unknown option after the archive", {archive.string(), "-x"}, "Unknown option (-x)\n" + usage},
        {"unknown option among known ones", {"--names=latin1", "-hx"}, "Unknown option (-x)\n" + usage},
        {"names of no such kind", {"--names=utf8", archive.string()}, "Unknown option (--names=utf8)\n" + usage},
        {"names without a kind", {archive.string(), "--names"}, "Option without its value (--names)\n" + usage},
        {"help with options", {"-h", "--names=latin1"}, usage},
        {"options without an archive", {"--names=latin1"}, usage},
        {"two archives among options", {archive.string(), "--names=bytes", archive.string()}, usage},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const runresult r = list(c.arguments);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(r.status, 2);
    }
}

TEST_F(listing, archivenamedlikeanoption)
{
    // After "--" every argument is an archive, one named like an option too.
    writefile(scratch.path() / "-x", archivebytes{}.header().directory("d").bytes);
    runoptions beside;
    beside.cwd = scratch.path();
    const runresult r = runbuilt("kolvatra-list", {"--", "-x"}, beside);
    EXPECT_EQ(r.out, "0\n0\nDIR:             d\nallsize: 0\n");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
}

TEST_F(listing, jsonafterdashdashisanarchive)
{
    // "--json" after "--" is the archive's name, not the option: the text
    // listing of the archive named so, or its JSON where the option came
    // before.
    writefile(scratch.path() / "--json", archivebytes{}.header().directory("d").bytes);
    runoptions beside;
    beside.cwd = scratch.path();
    const std::string text = "0\n0\nDIR:             d\nallsize: 0\n";
    const std::string json = "{\"kind\":\"directory\",\"name\":\"d\",\"size\":0,\"held\":0,\"made\":true}\n"
                             "{\"hdrword\":0,\"hdrlong\":0,\"allsize\":0,\"status\":0}\n";
    const struct {
        std::vector<std::string> arguments;
        std::string out;
    } cases[] = {
        {{"--", "--json"}, text},
        {{"--names=latin1", "--", "--json"}, text},
        {{"--json", "--", "--json"}, json},
    };
    for (const auto& c : cases) {
        std::string words;
        for (const std::string& word : c.arguments)
            words += " " + word;
        SCOPED_TRACE("kolvatra-list" + words);
        const runresult r = runbuilt("kolvatra-list", c.arguments, beside);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.status, 0);
    }
}

TEST_F(listing, namesaslatin1)
{
    // Every Latin-1 letter and sign, 0xA0-0xFF, in one name; a name that
    // leaves the directory; a file cut short.
    const auto [signs, signsutf8] = everylatin1sign();
    const std::string bytes = archivebytes{}
                                  .header()
                                  .directory("gr\xfc\xdf")
                                  .file("gr\xfc\xdf/" + signs, "x")
                                  .file("../\xe9vad\xe9", "y")
                                  .file("ascii", "z")
                                  .entry("cut\xe9", 10, filekind)
                                  .raw("abc")
                                  .bytes;
    writefile(archive, bytes);
    const runresult asbytes = list({archive.string()});
    EXPECT_EQ(asbytes.out,
              "0\n0\nDIR:             gr\xfc\xdf\n" + filelisting("gr\xfc\xdf/" + signs, 1) +
                  filelisting("../\xe9vad\xe9", 1) + filelisting("ascii", 1) + filelisting("cut\xe9", 10) +
                  "allsize: 13\n");
    EXPECT_EQ(asbytes.err, "Name leaves the directory (../\xe9vad\xe9)\nInput file truncated (cut\xe9)\n");
    EXPECT_EQ(asbytes.status, 1);
    // Bytes are the default, and the option may come after the archive.
    for (const std::vector<std::string>& arguments :
         {std::vector<std::string>{"--names=bytes", archive.string()}, {archive.string(), "--names", "bytes"}}) {
        const runresult same = list(arguments);
        EXPECT_EQ(same.out, asbytes.out);
        EXPECT_EQ(same.err, asbytes.err);
    }

    const std::string want = "0\n0\nDIR:             gr\xc3\xbc\xc3\x9f\n" +
        filelisting("gr\xc3\xbc\xc3\x9f/" + signsutf8, 1) + filelisting("../\xc3\xa9vad\xc3\xa9", 1) +
        filelisting("ascii", 1) + filelisting("cut\xc3\xa9", 10) + "allsize: 13\n";
    const std::string wanterr =
        "Name leaves the directory (../\xc3\xa9vad\xc3\xa9)\nInput file truncated (cut\xc3\xa9)\n";
    for (const std::vector<std::string>& arguments :
         {std::vector<std::string>{"--names=latin1", archive.string()}, {archive.string(), "--names=latin1"}}) {
        const runresult latin1 = list(arguments);
        EXPECT_EQ(latin1.out, want);
        EXPECT_EQ(latin1.err, wanterr);
        EXPECT_EQ(latin1.status, 1);
    }

    // On a terminal the names are UTF-8 and show as they are.
    runoptions onterminal;
    onterminal.terminal = true;
    const runresult shown = list({"--names=latin1", archive.string()}, onterminal);
    EXPECT_NE(shown.out.find("gr\xc3\xbc\xc3\x9f/" + signsutf8), std::string::npos);
    EXPECT_NE(shown.out.find("Name leaves the directory (../\xc3\xa9vad\xc3\xa9)"), std::string::npos);
}

TEST_F(listing, standardinputonaterminal)
{
    // A terminal is refused at once, before anything is read or written.
    runoptions typed;
    typed.terminalin = true;
    typed.timeoutseconds = 20;
    const runresult onterminal = list({"-"}, typed);
    EXPECT_FALSE(onterminal.timedout);
    EXPECT_EQ(onterminal.out, "");
    EXPECT_EQ(onterminal.err, "Not reading an archive from a terminal: redirect or pipe the input\n");
    EXPECT_EQ(onterminal.status, 2);
}

TEST_F(listing, archivefromapipe)
{
    // The data of a pipe is read and dropped, large data included.
    const std::string cases[] = {
        archivebytes{}.header(5, 6).directory("d").file("d/big", variedbytes(300000)).file("d/f", "piped").bytes,
        archivebytes{}.header().file("a", "aa").entry("big", 300000, filekind).raw(variedbytes(100000)).bytes,
        archivebytes{}.header().directory("d").file("../up", "x").entry("neg", -1, filekind).bytes,
    };
    for (const std::string& bytes : cases) {
        SCOPED_TRACE(std::to_string(bytes.size()) + " bytes");
        const std::string extracted = extractbytes(bytes).out;
        const runresult fromfile = listbytes(bytes);
        EXPECT_EQ(fromfile.out.substr(0, extracted.size()), extracted);
        runoptions piped;
        piped.pipestdin = true;
        piped.stdindata = bytes;
        // "-" is the standard input.
        for (const char* input : {"/dev/stdin", "-"}) {
            SCOPED_TRACE(input);
            const runresult frompipe = list({input}, piped);
            EXPECT_EQ(frompipe.out, fromfile.out);
            EXPECT_EQ(frompipe.err, fromfile.err);
            EXPECT_EQ(frompipe.status, fromfile.status);
        }
    }
}

TEST_F(listing, readerrorinsidedatapassedover)
{
    // From a pipe, data is passed over by reading it: a read inside it that
    // fails is the read error alone, never also a cut-short entry.
    if (!seccompworks())
        GTEST_SKIP() << "a seccomp filter set up here would not reach the command";
    const std::string bytes =
        archivebytes{}.header().file("a", "aa").file("big", variedbytes(300000)).file("c", "cc").bytes;
    runoptions piped;
    piped.pipestdin = true;
    piped.stdindata = bytes;
    piped.failreads = EIO;
    piped.failreadsabove = 8 << 10;
    const runresult r = list({"-"}, piped);
    EXPECT_EQ(r.err, "Input file read error (-)\n");
    EXPECT_NE(r.status, 0);
}

TEST_F(listing, latin1namewithinthecomponentlimit)
{
    // 200 bytes of 0xE9 are 400 bytes shown as UTF-8, but a file system
    // gets the 200 bytes stored: no component is too long.
    const std::string name(200, '\xe9');
    std::string shown;
    for (int i = 0; i < 200; ++i)
        shown += "\xc3\xa9";
    runoptions piped;
    piped.pipestdin = true;
    piped.stdindata = archivebytes{}.header().file(name, "e").bytes;
    const runresult r = list({"--names=latin1", "-"}, piped);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "0\n0\nFILE:          1 " + shown + "\nallsize: 1\n");
}

TEST_F(listing, largesparsefile)
{
    // An archive of 1 GiB declared data that the file holds as a hole, then
    // a second entry; and one that declares more than the file holds.
    const std::int32_t gib = 1 << 30;
    struct {
        std::int32_t declared;
        std::string out;
        std::string err;
        int status;
    } const cases[] = {
        {gib, "0\n0\n" + filelisting("big", gib) + filelisting("next", 5) + "allsize: 1073741829\n", "", 0},
        {INT32_MAX, "0\n0\n" + filelisting("big", INT32_MAX) + "allsize: 2147483647\n", "Input file truncated (big)\n",
         1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("declared " + std::to_string(c.declared));
        // Not the fixture's archive, which the list compares before and after.
        const fs::path sparse = scratch.path() / "sparse.qvr";
        const std::string head = archivebytes{}.header().entry("big", c.declared, filekind).bytes;
        const std::string tail = archivebytes{}.file("next", "after").bytes;
        const int fd = ::open(sparse.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        ASSERT_GE(fd, 0);
        EXPECT_EQ(::pwrite(fd, head.data(), head.size(), 0), static_cast<ssize_t>(head.size()));
        EXPECT_EQ(::pwrite(fd, tail.data(), tail.size(), static_cast<off_t>(head.size()) + gib),
                  static_cast<ssize_t>(tail.size()));
        ::close(fd);
        const runresult r = list({sparse.string()});
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(r.status, c.status);
    }
}

TEST_F(listing, listingcannotbewritten)
{
    // A listing of about 5 KiB, written at the end; and one larger than the
    // listing buffer, then entries that would each be reported: once a write
    // of the listing fails, the list stops at the next entry, before them.
    archivebytes small;
    small.header().directory("d");
    for (int i = 0; i < 200; ++i)
        small.file("d/f" + std::to_string(i), "data");
    archivebytes large;
    large.header();
    for (int i = 0; i < 20000; ++i)
        large.directory("directory" + std::to_string(i));
    large.file("../up", "x").directory("/abs").entry("neg", -1, filekind).file("a/", "x");
    struct {
        const char* what;
        runoptions options;
    } cases[] = {{"/dev/full", {}}, {"closed", {}}, {"file size limit", {}}, {"reader gone", {}}};
    cases[0].options.stdoutpath = "/dev/full";
    cases[1].options.closestdout = true;
    cases[2].options.stdoutpath = (scratch.path() / "listing").string();
    cases[2].options.filesizelimit = 1000;
    cases[3].options.readstdout = 100;
    for (const archivebytes* bytes : {&small, &large}) {
        for (const auto& c : cases) {
            // The small listing fits the pipe before its reader goes.
            if (bytes == &small && c.options.readstdout > 0)
                continue;
            SCOPED_TRACE(std::string(c.what) + (bytes == &small ? ", small" : ", large"));
            const runresult r = listbytes(bytes->bytes, c.options);
            EXPECT_EQ(r.err, "Listing write error\n");
            EXPECT_EQ(r.status, 2);
        }
    }
}

TEST_F(listing, readerofthelistinggoesaway)
{
    // A listing far larger than a pipe holds, into `head -c 100` through a
    // FIFO: once head has gone, the list ends with the write error instead
    // of dying of SIGPIPE.
    archivebytes bytes;
    bytes.header();
    for (int i = 0; i < 20000; ++i)
        bytes.directory("directory" + std::to_string(i));
    writefile(archive, bytes.bytes);
    const fs::path fifo = scratch.path() / "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const pid_t head = ::fork();
    ASSERT_GE(head, 0);
    if (head == 0) {
        // The FIFO is opened here, so that the list's open never waits for
        // a head that failed to start.
        const int in = ::open(fifo.c_str(), O_RDONLY);
        const int devnull = ::open("/dev/null", O_WRONLY);
        if (in < 0 || devnull < 0 || ::dup2(in, 0) < 0 || ::dup2(devnull, 1) < 0)
            ::_exit(127);
        ::execlp("head", "head", "-c", "100", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    runoptions options;
    options.stdoutpath = fifo.string();
    const runresult r = list({archive.string()}, options);
    int headstatus = 0;
    ASSERT_EQ(::waitpid(head, &headstatus, 0), head);
    EXPECT_TRUE(WIFEXITED(headstatus) && WEXITSTATUS(headstatus) == 0);
    EXPECT_EQ(r.signal, 0);
    EXPECT_EQ(r.err, "Listing write error\n");
    EXPECT_EQ(r.status, 2);
}

} // namespace
