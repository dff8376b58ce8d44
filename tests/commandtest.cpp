// End-to-end tests: the built command on archives made here, each run in a
// fresh directory, comparing output, status and the resulting tree exactly.
#include "archivebytes.h"
#include "extraction.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>

using namespace std::string_literals;

namespace fs = std::filesystem;

namespace {

// Adds nothing to the extraction fixture; it only gives these tests a suite name of their own.
// GoogleTest builds a new fixture object for each test, so no test sees another's files.
class command : public extraction { };

TEST_F(command, typicalroad)
{
    const std::string readme(42, 'r');
    // The header's two numbers come out first, one per line, then a line for each entry with the
    // size right-aligned in ten columns, then the sum of the file sizes, here 42 alone.
    const runresult r = extract(archivebytes{}.header(1, 2).directory("docs").file("docs/readme", readme).bytes);
    EXPECT_EQ(r.out,
              "1\n2\n"
              "DIR:             docs\n"
              "FILE:         42 docs/readme\n"
              "allsize: 42\n");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
    // The tree stands in parentheses because the preprocessor would take the commas between its
    // braces for further macro arguments.
    EXPECT_EQ(snapshot(work), (tree{{"docs", "<dir 0755>"}, {"docs/readme", readme}}));
}

TEST_F(command, wrongargumentcount)
{
    writefile(archive, archivebytes{}.header().directory("d").bytes);
    // One count on each side of the single argument accepted. The archive is a good one, so the
    // refusal can only come from the count, and the empty tree shows that nothing was extracted
    // from it first.
    const std::vector<std::vector<std::string>> cases = {{}, {archive.string(), archive.string()}};
    for (const auto& arguments : cases) {
        SCOPED_TRACE(std::to_string(arguments.size()) + " arguments");
        runoptions options;
        options.cwd = work;
        const runresult r = runkolvatra(arguments, options);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "Please specify \".qvr\" filename and no more\n");
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(snapshot(work), tree{});
    }
}

TEST_F(command, archivecannotbeopened)
{
    runoptions options;
    options.cwd = work;
    // A relative name is looked up in the run's own directory, work, and the message repeats it as
    // it was given.
    const runresult r = runkolvatra({"missing.qvr"}, options);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "Input file open error (missing.qvr)\n");
    EXPECT_EQ(r.status, 2);
}

TEST_F(command, archivereaderror)
{
    // A directory opens but cannot be read.
    runoptions options;
    options.cwd = work;
    const runresult r = runkolvatra({outside.string()}, options);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "Input file read error (" + outside.string() + ")\n");
    EXPECT_EQ(r.status, 2);
}

TEST_F(command, headerbytesdecodebigendian)
{
    // The first two bytes are a signed 16-bit number, 0xFFFF or -1, and the next four a 32-bit
    // one, 0x0000002A or 42. The s suffix keeps the NUL bytes, at the first of which a plain C
    // string would end.
    const runresult r = extract(archivebytes{}.raw("\xFF\xFF\x00\x00\x00\x2A"s).bytes);
    EXPECT_EQ(r.out, "-1\n42\nallsize: 0\n");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
}

TEST_F(command, truncatedheader)
{
    // Bytes missing from the header count as zero. A lone FF reads as FF00, which is -256, and 00
    // 01 00 00 02 as 0001 and 00000200, which are 1 and 512.
    struct {
        std::string bytes;
        std::string out;
    } const cases[] = {
        {"", "0\n0\nallsize: 0\n"},
        {"\xFF", "-256\n0\nallsize: 0\n"},
        {"\x00\x01\x00\x00\x02"s, "1\n512\nallsize: 0\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.bytes.size()) + " bytes");
        runoptions options;
        options.merged = true;
        const runresult r = extract(c.bytes, options);
        // The error line belongs between the numbers and the total, so the expected text is cut
        // before "allsize" and joined again around it. Merging both streams into one is what makes
        // that order visible.
        const std::string lines = c.out.substr(0, c.out.rfind("allsize"));
        EXPECT_EQ(r.out, lines + "Input file truncated (" + archive.string() + ")\nallsize: 0\n");
        EXPECT_EQ(r.status, 1);
    }
}

TEST_F(command, onlydirectoriesunderumask)
{
    // Directories are asked for with mode 0755, less the umask: 077 leaves 0700. The case of umask
    // 0 tells this from a request for 0777, which would give 0777 there.
    struct {
        mode_t umask;
        const char* mode;
    } const cases[] = {{022, "<dir 0755>"}, {077, "<dir 0700>"}, {0, "<dir 0755>"}};
    for (const auto& c : cases) {
        SCOPED_TRACE("umask " + std::to_string(c.umask));
        // Directories left from the case before would bring "mkdir: File exists" lines, so each
        // case needs an empty tree.
        fresh();
        runoptions options;
        options.umask = c.umask;
        const runresult r =
            extract(archivebytes{}.header().directory("a").directory("a/b").directory("c").bytes, options);
        EXPECT_EQ(r.out,
                  "0\n0\n"
                  "DIR:             a\n"
                  "DIR:             a/b\n"
                  "DIR:             c\n"
                  "allsize: 0\n");
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(snapshot(work), (tree{{"a", c.mode}, {"a/b", c.mode}, {"c", c.mode}}));
    }
}

TEST_F(command, existingdirectoryisnofailure)
{
    fs::create_directory(work / "d");
    const runresult r = extract(archivebytes{}.header().directory("d").file("d/f", "x").bytes);
    EXPECT_EQ(r.out, "0\n0\nDIR:             d\nFILE:          1 d/f\nallsize: 1\n");
    // The message appears even though the run counts as a success: a directory already in place
    // serves as well as a new one, and d/f goes into it.
    EXPECT_EQ(r.err, "mkdir: File exists\n");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(readfile(work / "d" / "f"), "x");
}

// The message is the same as for a directory that exists already; the status of 1 is what tells
// the two apart. The old file stays as it was and the entry after it is still extracted.
TEST_F(command, directoryoverafilefails)
{
    writefile(work / "d", "file");
    const runresult r = extract(archivebytes{}.header().directory("d").directory("e").bytes);
    EXPECT_EQ(r.out, "0\n0\nDIR:             d\nDIR:             e\nallsize: 0\n");
    EXPECT_EQ(r.err, "mkdir: File exists\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(snapshot(work), (tree{{"d", "file"}, {"e", "<dir 0755>"}}));
}

TEST_F(command, directorywithmissingparentfails)
{
    // Parents are not made on demand: with no entry for x, x/y fails. A failed directory costs
    // status 1 but does not stop the run, as z shows.
    const runresult r = extract(archivebytes{}.header().directory("x/y").directory("z").bytes);
    EXPECT_EQ(r.err, "mkdir: No such file or directory\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(snapshot(work), (tree{{"z", "<dir 0755>"}}));
}

TEST_F(command, missingparentendstherun)
{
    runoptions options;
    options.merged = true;
    // A file that cannot be opened ends the run, unlike a directory that cannot be made: there is
    // no "allsize" line, "later" is not created and the status is 2 instead of 1.
    const runresult r = extract(archivebytes{}.header().file("nodir/f", "abc").directory("later").bytes, options);
    EXPECT_EQ(r.out, "0\n0\nFILE:          3 nodir/f\nOut file open error (nodir/f)\n");
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(snapshot(work), tree{});
}

TEST_F(command, negativesizepassesovernothing)
{
    // The entry after the negative one starts right after its header.
    const runresult r =
        extract(archivebytes{}.header().file("a", std::string(10, 'a')).entry("neg", -5, 0).file("b", "bb").bytes);
    // The negative size is listed and added like any other, so the total is 10 - 5 + 2 = 7,
    // although no file is made for it.
    EXPECT_EQ(r.out,
              "0\n0\n"
              "FILE:         10 a\n"
              "FILE:         -5 neg\n"
              "FILE:          2 b\n"
              "allsize: 7\n");
    EXPECT_EQ(r.err, "Mem alloc error (-5 bytes)\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(snapshot(work), (tree{{"a", std::string(10, 'a')}, {"b", "bb"}}));
}

TEST_F(command, directorysizeplaysnopart)
{
    // A directory's size field, negative or not, allocates and passes over
    // nothing: the directory is made and the file after it goes in.
    for (const std::int32_t stored : {-1, 7, INT32_MIN}) {
        SCOPED_TRACE("size field " + std::to_string(stored));
        fresh();
        const runresult r = extract(archivebytes{}.header().directory("d", stored).file("d/f", "data").bytes);
        EXPECT_EQ(r.out,
                  "0\n0\n"
                  "DIR:             d\n"
                  "FILE:          4 d/f\n"
                  "allsize: 4\n");
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(snapshot(work), (tree{{"d", "<dir 0755>"}, {"d/f", "data"}}));
    }
}

TEST_F(command, emptyfileiscreated)
{
    const runresult r = extract(archivebytes{}.header().file("empty", "").file("after", "z").bytes);
    EXPECT_EQ(r.out, "0\n0\nFILE:          0 empty\nFILE:          1 after\nallsize: 1\n");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(snapshot(work), (tree{{"after", "z"}, {"empty", ""}}));
}

TEST_F(command, samenameoverwrites)
{
    // The old contents are longer than either new one, so bytes left over from an overwrite
    // without truncation would show at the end. Of two entries with one name, the later wins.
    writefile(work / "f", "an older and longer file");
    const runresult r = extract(archivebytes{}.header().file("f", "first one").file("f", "second").bytes);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(snapshot(work), (tree{{"f", "second"}}));
}

TEST_F(command, binarycontentsexact)
{
    const std::string data = allbytevalues() + allbytevalues();
    const runresult r = extract(archivebytes{}.header().file("bin", data).bytes);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(readfile(work / "bin"), data);
}

TEST_F(command, otherkindsarepassedover)
{
    // Both entries declare 9 bytes but none follow them, so f is found only if nothing is skipped
    // for an unknown kind. Such entries are not listed, do not count in the total and leave the
    // status at 0.
    const runresult r = extract(archivebytes{}.header().entry("two", 9, 2).entry("minus", 9, -1).file("f", "x").bytes);
    EXPECT_EQ(r.out, "0\n0\nFILE:          1 f\nallsize: 1\n");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(snapshot(work), (tree{{"f", "x"}}));
}

TEST_F(command, allsizewraps)
{
    // Negative sizes carry the total below the smallest value.
    const runresult down = extract(archivebytes{}.header().entry("m", -2147483647 - 1, 0).entry("n", -1, 0).bytes);
    EXPECT_EQ(down.out,
              "0\n0\n"
              "FILE: -2147483648 m\n"
              "FILE:         -1 n\n"
              "allsize: 2147483647\n");
    EXPECT_EQ(down.status, 1);

    // A declared size beyond the archive's end carries it above the largest.
    const runresult up =
        extract(archivebytes{}.header().file("a", std::string(10, 'a')).entry("b", 2147483647, 0).bytes);
    EXPECT_EQ(up.out,
              "0\n0\n"
              "FILE:         10 a\n"
              "FILE: 2147483647 b\n"
              "allsize: -2147483639\n");
    EXPECT_EQ(up.status, 1);
}

TEST_F(command, truncateddataiszerofilled)
{
    runoptions options;
    options.merged = true;
    // Of the 100 bytes declared only 10 are there; the file still gets its full length, with 90
    // NULs at its end. The total counts what was declared, 2 + 100, and the run goes on to print
    // it.
    const runresult r =
        extract(archivebytes{}.header().file("a", "aa").entry("b", 100, 0).raw("0123456789").bytes, options);
    EXPECT_EQ(r.out,
              "0\n0\n"
              "FILE:          2 a\n"
              "FILE:        100 b\n"
              "Input file truncated (b)\n"
              "allsize: 102\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(snapshot(work), (tree{{"a", "aa"}, {"b", "0123456789" + std::string(90, '\0')}}));
}

TEST_F(command, entrycutshort)
{
    // The name is complete; the size and kind are not.
    runoptions options;
    options.merged = true;
    const runresult r = extract(
        archivebytes{}.header().directory("d").raw("half" + std::string(252, '\0') + "\x00\x00"s).bytes, options);
    EXPECT_EQ(r.out, "0\n0\nDIR:             d\nInput file truncated (half)\nallsize: 0\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(snapshot(work), (tree{{"d", "<dir 0755>"}}));
}

TEST_F(command, shorttailissilent)
{
    // 100 bytes are less than a name field, so there is no entry to name: the tail is dropped
    // without a message and the status stays 0. Compare entrycutshort, where the name is whole.
    const runresult r = extract(archivebytes{}.header().directory("d").raw(std::string(100, 'q')).bytes);
    EXPECT_EQ(r.out, "0\n0\nDIR:             d\nallsize: 0\n");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
}

TEST_F(command, namewithoutnul)
{
    // 256 name bytes with no NUL: the whole field is the name.
    const std::string name = "d/" + std::string(254, 'n');
    const runresult r = extract(archivebytes{}.header().directory("d").file(name, "x").bytes);
    EXPECT_EQ(r.out, "0\n0\nDIR:             d\nFILE:          1 " + name + "\nallsize: 1\n");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(readfile(work / name), "x");
}

TEST_F(command, dotsinsidenamesareordinary)
{
    // Two dots mean the parent directory only when they are a whole path component. A leading "./"
    // is accepted too, and ./c ends up as plain c.
    const runresult r = extract(archivebytes{}.header().directory("..a").file("..a/b..", "x").file("./c", "y").bytes);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(snapshot(work), (tree{{"..a", "<dir 0755>"}, {"..a/b..", "x"}, {"c", "y"}}));
}

TEST_F(command, thousandsofentries)
{
    // The archive, the expected listing, the expected tree and the total are built side by side in
    // the same loops, so each entry must be added to all of them in archive order, a directory
    // before its files.
    archivebytes bytes;
    bytes.header(7, 3000);
    std::string listing = "7\n3000\n";
    tree want;
    unsigned total = 0;
    for (int d = 0; d < 30; ++d) {
        const std::string dir = "dir" + std::to_string(d);
        bytes.directory(dir);
        listing += "DIR:             " + dir + "\n";
        want[dir] = "<dir 0755>";
        for (int f = 0; f < 100; ++f) {
            const std::string name = dir + "/file" + std::to_string(f);
            // Sizes run through 0 to 256 and the letter changes with the file number, so data that
            // slips into a neighbouring file shows. For d = 3 and f = 30 this is 330 % 257 = 73
            // bytes of 'e'; d = 2 and f = 57 gives an empty file.
            const std::string data(static_cast<std::size_t>((d * 100 + f) % 257), static_cast<char>('a' + f % 26));
            bytes.file(name, data);
            char line[300];
            // The width of ten must match the command's own format. The longest line here, for a
            // name such as dir29/file99, takes 30 characters, far below the buffer's 300.
            std::snprintf(line, sizeof line, "FILE: %10zu %s\n", data.size(), name.c_str());
            listing += line;
            want[name] = data;
            total += static_cast<unsigned>(data.size());
        }
    }
    listing += "allsize: " + std::to_string(total) + "\n";
    const runresult r = extract(bytes.bytes);
    EXPECT_EQ(r.out, listing);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(snapshot(work), want);
}

TEST_F(command, listingcannotbewritten)
{
    const std::string bytes = archivebytes{}.header().directory("d").file("d/f", "data").bytes;
    // Writes to /dev/full fail for want of space, those to a closed descriptor because it is not
    // open. In both cases the files are still extracted in full, and the lost listing is reported
    // with status 2.
    runoptions tofull;
    tofull.stdoutpath = "/dev/full";
    runoptions closed;
    closed.closestdout = true;
    for (const runoptions& options : {tofull, closed}) {
        SCOPED_TRACE(options.closestdout ? "closed" : "/dev/full");
        fresh();
        const runresult r = extract(bytes, options);
        EXPECT_EQ(r.err, "Listing write error\n");
        EXPECT_EQ(r.status, 2);
        // With the standard output closed, the next file opened can be given its descriptor
        // number. Comparing contents exactly would reveal listing text that had gone into an
        // extracted file.
        EXPECT_EQ(snapshot(work), (tree{{"d", "<dir 0755>"}, {"d/f", "data"}}));
    }
}

TEST_F(command, archivefromapipe)
{
    const std::string bytes = archivebytes{}.header(5, 6).directory("d").file("d/f", "piped").bytes;
    runoptions options;
    options.pipestdin = true;
    options.stdindata = bytes;
    options.cwd = work;
    // A pipe cannot seek, so this passes only if the archive is read strictly from front to back.
    const runresult r = runkolvatra({"/dev/stdin"}, options);
    EXPECT_EQ(r.out, "5\n6\nDIR:             d\nFILE:          5 d/f\nallsize: 5\n");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(readfile(work / "d" / "f"), "piped");
}

TEST_F(command, listingreadergoesaway)
{
    // The listing outgrows the pipe and its own buffer, so that writes to it
    // fail in the middle of the run as well as at its end; an error line in
    // the middle flushes it too.
    archivebytes bytes;
    bytes.header().directory("d");
    tree want = {{"d", "<dir 0755>"}};
    // Each line of the listing takes over 110 bytes, so 3000 of them come to more than 300 KB,
    // well beyond the 64 KiB a Linux pipe holds by default.
    for (int i = 0; i < 3000; ++i) {
        const std::string name = "d/" + std::string(90, 'n') + std::to_string(i);
        bytes.file(name, std::to_string(i));
        want[name] = std::to_string(i);
        if (i == 2000)
            bytes.entry("negative", -5, filekind);
    }
    struct {
        const char* what;
        // The number of bytes read before the reader closes its end; 4 is exactly the length of
        // "0\n0\n", the two header lines.
        long read;
    } const cases[] = {{"before the command starts", 0}, {"after the first two lines, as head -2", 4}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fresh();
        runoptions options;
        options.readstdout = c.read;
        const runresult r = extract(bytes.bytes, options);
        // By default SIGPIPE would kill the command at its first write to the abandoned pipe. It
        // has to outlive that, extract the rest and report the failure once, after the last entry.
        EXPECT_EQ(r.signal, 0);
        EXPECT_EQ(r.out, std::string("0\n0\n").substr(0, static_cast<std::size_t>(c.read)));
        EXPECT_EQ(r.err, "Mem alloc error (-5 bytes)\nListing write error\n");
        EXPECT_EQ(r.status, 2);
        // A plain comparison keeps a failure from printing thousands of entries, as EXPECT_EQ
        // would.
        EXPECT_TRUE(snapshot(work) == want);
    }
}

TEST_F(command, largefilesexact)
{
    // Several of the pieces a large file is written in, and a part of one.
    const std::string data = variedbytes(3 * 256 * 1024 + 12345);
    writefile(work / "replaced", "an older file");
    const runresult r = extract(archivebytes{}.header().file("new", data).file("replaced", data).bytes);
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(readfile(work / "new") == data);
    EXPECT_TRUE(readfile(work / "replaced") == data);
}

TEST_F(command, filemodesunderumask)
{
    // New files and replaced ones alike: 0666 less the umask, whatever mode
    // an old file had.
    struct {
        // 0666 less 022 is 0644, and less 077 it is 0600. The umask of 002 gives 0664, which a
        // request for 0644 could not.
        mode_t umask;
        unsigned mode;
    } const cases[] = {{022, 0644}, {077, 0600}, {002, 0664}};
    for (const auto& c : cases) {
        SCOPED_TRACE("umask " + std::to_string(c.umask));
        fresh();
        writefile(work / "setuid", "old");
        // The mode is set after the contents are written, since on Linux a write can clear the
        // setuid bit.
        fs::permissions(work / "setuid", fs::perms(04755));
        writefile(work / "private", "old");
        // An old file without write permission cannot be opened for writing except by root, and
        // one rewritten in place would keep 0400. The expected mode therefore needs a new file
        // under the old name.
        fs::permissions(work / "private", fs::perms(0400));
        runoptions options;
        options.umask = c.umask;
        const runresult r =
            extract(archivebytes{}.header().file("new", "n").file("setuid", "s").file("private", "p").bytes, options);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(snapshot(work), (tree{{"new", "n"}, {"private", "p"}, {"setuid", "s"}}));
        for (const char* name : {"new", "setuid", "private"}) {
            SCOPED_TRACE(name);
            EXPECT_EQ(permissionbits(work / name), c.mode);
        }
    }
}

// A plain TEST, without the fixture, because each pass makes its own scratch directory in one of
// several places and runs once with and once without privileges.
TEST(replace, existingfilesarereplacednotwrittenthrough)
{
    // 255 bytes is the usual limit for a file name on Linux, so a temporary name made by adding to
    // this one would be too long.
    const std::string longname(255, 'n');
    const std::string big = variedbytes(200 << 10);
    // The archive is extracted where it lies and holds an entry of its own
    // name, followed by more than the reader holds in its buffer.
    const std::string bytes = archivebytes{}
                                  .header()
                                  .file("linked", "new linked")
                                  .file("setuid", "new setuid")
                                  .file(longname, "new long")
                                  .file("a.qvr", "inner")
                                  .file("big", big)
                                  .file("last", "last")
                                  .bytes;
    for (const scratchplace& place : scratchplaces()) {
        for (const bool unprivileged : {false, true}) {
            SCOPED_TRACE(place.kind + (unprivileged ? ", unprivileged" : ""));
            const scratchdirectory scratch(place.base);
            // Both directories lie under one scratch directory because a hard link cannot cross
            // file systems.
            const fs::path work = scratch.path() / "work", outside = scratch.path() / "outside";
            fs::create_directory(work);
            fs::create_directory(outside);
            writefile(outside / "secret", "secret");
            writefile(work / "setuid", "old setuid");
            writefile(work / longname, "old long");
            writefile(work / "a.qvr", bytes);
            if (unprivileged)
                handover(work, scratch.path());
            // This follows both the write and the handover, as on Linux either a write or a change
            // of owner can clear the setuid bit.
            fs::permissions(work / "setuid", fs::perms(04755));
            // A hard link to a file outside, which must not change.
            fs::create_hard_link(outside / "secret", work / "linked");

            runoptions options;
            options.cwd = work;
            options.unprivileged = unprivileged;
            // The archive's own name is replaced while it is being read. The entries big and last
            // come out right only if a new file takes the name and the open one keeps its bytes;
            // writing into it would destroy what is still to be read.
            const runresult r = runkolvatra({"a.qvr"}, options);
            EXPECT_EQ(r.out,
                      "0\n0\n"
                      "FILE:         10 linked\n"
                      "FILE:         10 setuid\n"
                      "FILE:          8 " +
                          longname +
                          "\n"
                          "FILE:          5 a.qvr\n"
                          "FILE:     204800 big\n"
                          "FILE:          4 last\n"
                          "allsize: 204837\n");
            EXPECT_EQ(r.err, "");
            EXPECT_EQ(r.status, 0);
            const tree want = {{"linked", "new linked"},
                               {"setuid", "new setuid"},
                               {longname, "new long"},
                               {"a.qvr", "inner"},
                               {"big", big},
                               {"last", "last"}};
            EXPECT_TRUE(snapshot(work) == want);
            EXPECT_EQ(permissionbits(work / "setuid"), 0644u);
            EXPECT_EQ(readfile(outside / "secret"), "secret");
            // The count falls from 2 to 1 because the name "linked" now belongs to a new file.
            // Unchanged contents alone would not show that the link was broken.
            EXPECT_EQ(fs::hard_link_count(outside / "secret"), 1u);
        }
    }
}

TEST_F(command, namesonaterminal)
{
    // On a terminal, control bytes, backslashes and bytes that are not valid UTF-8 become a
    // backslash and three octal digits. The fixed width keeps \233 apart from a "31m" after it,
    // and escaping the backslash keeps names distinct. U+0080 to U+009F are escaped although they
    // are valid UTF-8, while U+00A0, just above them, passes unchanged.
    struct {
        // Some literals are split in two because a hex escape takes in every hex digit that
        // follows: "\x9b31m" in one piece would be read as a single number too large for a char.
        std::string name;
        std::string shown; // on a terminal
    } const cases[] = {
        {"red\x1b[31m\x7f\x01", R"(red\033[31m\177\001)"},
        {"a space", "a space"},
        {"back\\slash", R"(back\134slash)"},
        {"c1\x9b"
         "31m",
         R"(c1\23331m)"},
        {"utf8c1\xc2\x9b"
         "31m",
         R"(utf8c1\302\23331m)"},
        {"utf8c1\xc2\x80\xc2\x9f", R"(utf8c1\302\200\302\237)"},
        {"gr\xc3\xbc\xc3\x9f", "gr\xc3\xbc\xc3\x9f"},
        {"nbsp\xc2\xa0", "nbsp\xc2\xa0"},
        {"euro\xe2\x82\xac", "euro\xe2\x82\xac"},
        {"smile\xf0\x9f\x98\x80", "smile\xf0\x9f\x98\x80"},
        {"latin1\xe9", R"(latin1\351)"},
        {"overlong\xc0\x9b", R"(overlong\300\233)"},
        {"surrogate\xed\xa0\x80", R"(surrogate\355\240\200)"},
        {"beyond\xf4\x90\x80\x80", R"(beyond\364\220\200\200)"},
        {"cut\xe2\x82", R"(cut\342\202)"},
        {"lone\x80"
         "continuation",
         R"(lone\200continuation)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.shown);
        // Each name is used twice: the directory puts it in the listing, and the file beneath the
        // missing nodir puts it in an error line. That error ends the run, which is why no
        // "allsize" line is expected.
        const std::string bytes = archivebytes{}.header().directory(c.name).file("nodir/" + c.name, "x").bytes;
        // Takes the name in the form expected on the stream, escaped for a terminal or as stored
        // for a file or pipe, so that all three runs share one layout.
        const auto listing = [](const std::string& name) {
            return "0\n0\nDIR:             " + name + "\nFILE:          1 nodir/" + name + "\n";
        };
        const std::string error = "Out file open error (nodir/";

        // Both streams on one terminal.
        fresh();
        runoptions onterminal;
        onterminal.terminal = true;
        const runresult r = extract(bytes, onterminal);
        EXPECT_EQ(r.out, listing(c.shown) + error + c.shown + ")\n");
        EXPECT_EQ(r.status, 2);
        // Escaping affects only what is displayed; the directory on disk carries the name's
        // original bytes.
        EXPECT_EQ(snapshot(work), (tree{{c.name, "<dir 0755>"}}));

        // Each stream is decided by itself: the listing into a file keeps
        // the names as stored while the error line on a terminal escapes.
        fresh();
        runoptions errorsonly;
        errorsonly.terminalerr = true;
        errorsonly.stdoutpath = (scratch.path() / "listing").string();
        const runresult split = extract(bytes, errorsonly);
        EXPECT_EQ(readfile(errorsonly.stdoutpath), listing(c.name));
        EXPECT_EQ(split.err, error + c.shown + ")\n");
        EXPECT_EQ(split.status, 2);

        // Into pipes, names stay as stored.
        fresh();
        const runresult piped = extract(bytes);
        EXPECT_EQ(piped.out, listing(c.name));
        EXPECT_EQ(piped.err, error + c.name + ")\n");
    }
}

} // namespace
