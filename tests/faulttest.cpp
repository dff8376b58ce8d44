// The command on hostile input: cut archives, absurd sizes, hostile names,
// links and special files, failing output, archives from pipes.
#include "archivebytes.h"
#include "common/descriptor.h"
#include "extraction.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <map>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

// The lines a run should write, in order, each to the standard output or
// to the standard error.
struct expectedlines {
    // What the standard output alone should hold. It is compared only in the run that keeps the
    // streams apart, so a line sent to the wrong stream shows up as a mismatch here and in err.
    std::string out;
    std::string err;
    // Both streams' text in the order of the calls to listing and error. It is what a run with one
    // shared pipe should give, so the order in which a test chains those calls is itself part of
    // the expectation.
    std::string merged;

    // Adds text that belongs on the standard output. Returning the object lets a test build the
    // whole expectation in one chained expression. Line ends are not added, so the text must carry
    // its own.
    expectedlines& listing(const std::string& text)
    {
        out += text;
        merged += text;
        return *this;
    }
    expectedlines& error(const std::string& text)
    {
        // An empty text changes neither string, so a case that expects no error can pass ""
        // through the same chain as the others.
        err += text;
        merged += text;
        return *this;
    }
};

// Standard output and error go to one pipe, so that their order shows.
class fault : public extraction {
protected:
    // Hides the base class's extract, which is not virtual, and turns merging on whatever the
    // caller passed. Tests that call it therefore find the error lines inside r.out, between the
    // listing lines, and need not look at r.err.
    runresult extract(const std::string& bytes, runoptions options = {})
    {
        options.merged = true;
        return extraction::extract(bytes, options);
    }

    // Extracts the archive in a fresh directory twice: with the two streams
    // apart, to see which line goes where, and in one pipe, to see their
    // order. The tree left is that of the second run.
    void expectlines(const std::string& bytes, const expectedlines& want, int status, bool piped = false,
                     runoptions options = {})
    {
        // The separate run comes first and the merged one second. The first catches a line on the
        // wrong stream, the second a wrong order, and neither shows both.
        for (const bool merged : {false, true}) {
            SCOPED_TRACE(merged ? "streams in one pipe" : "streams apart");
            // Without this the second run would meet the files and directories of the first, and a
            // directory entry would then report "mkdir: File exists". It also wipes whatever a
            // test put into work beforehand, so a test that needs existing files can't use
            // expectlines.
            fresh();
            options.merged = merged;
            // The base version is named explicitly because this class's own extract would force
            // merging on and undo the choice made for this round. The pipe variant has no such
            // override and takes options.merged as it is set here.
            const runresult r = piped ? extractfrompipe(bytes, options) : extraction::extract(bytes, options);
            if (merged) {
                EXPECT_EQ(r.out, want.merged);
            } else {
                EXPECT_EQ(r.out, want.out);
                EXPECT_EQ(r.err, want.err);
            }
            EXPECT_EQ(r.status, status);
        }
    }
};

// The ways an entry's path is resolved: openat2 as the system has it, and
// the walk over its components, taken for the whole run when a sandbox
// answers openat2 with EPERM or the system lacks it (ENOSYS). Each is named
// by the errno openat2 is made to fail with, 0 for none.
std::vector<int> resolvers()
{
    // Where a seccomp filter would not reach the command, refusing openat2 has no effect, so the
    // one value left is 0, the system's own behaviour.
    if (!seccompworks())
        return {0};
    return {0, EPERM, ENOSYS};
}

// One entry of the archive cut below, and where it lies.
struct laidentry {
    std::string name;
    std::int16_t kind;
    std::string data;
    // Offset of the entry's first header byte in the archive. It stays 0 in the list of entries
    // and is filled in while the archive is laid out, and each comparison with the cut is relative
    // to it.
    std::size_t start;
};

// Cuts one archive at each possible length and works out the expected output, status and tree from
// the layout alone. The expectation imitates the reader step by step, so a change in how the
// command treats truncation has to be made in the loop below as well.
TEST_F(fault, everycutofamultientryarchive)
{
    // A parent directory comes before its contents, because the command is not expected to create
    // missing parents here. The entry of kind 5 is neither a file nor a directory and should leave
    // no line and no trace in the tree.
    const std::vector<laidentry> entries = {
        {"d", directorykind, "", 0},   {"d/a", filekind, std::string(300, 'a'), 0},
        {"d/empty", filekind, "", 0},  {"skipped", 5, "", 0},
        {"d/e", directorykind, "", 0}, {"d/e/b", filekind, allbytevalues(), 0},
    };
    archivebytes whole;
    // The values test the field widths and signs: -2 must be printed as negative, and 70000 is
    // more than 16 bits can hold.
    whole.header(-2, 70000);
    std::vector<laidentry> laid = entries;
    for (laidentry& entry : laid) {
        // Taken before the entry is appended, so that it points at the entry's own header and not
        // at the one after it.
        entry.start = whole.bytes.size();
        // Entries that are not files declare a size of 77 but carry no data. The next header
        // follows at once, so a reader that skipped 77 bytes or added them to allsize would fail
        // the comparison.
        if (entry.kind == filekind)
            whole.file(entry.name, entry.data);
        else
            whole.entry(entry.name, 77, entry.kind);
    }

    // The bound is inclusive: the last round cuts nothing and checks the intact archive by the
    // same rules.
    for (std::size_t cut = 0; cut <= whole.bytes.size(); ++cut) {
        SCOPED_TRACE("cut at " + std::to_string(cut));
        fresh();
        const runresult r = extract(whole.bytes.substr(0, cut));
        ASSERT_FALSE(r.timedout);
        ASSERT_EQ(r.signal, 0);

        // What the intact run does up to the cut.
        std::string out = "-2\n70000\n";
        // A cut header still prints two numbers, then the error naming the archive, since no entry
        // name is known yet. For 70000, stored as 00 01 11 70 from offset 2, a cut at 4 keeps only
        // 00 01, and the second number becomes 65536. This replaces the text set above and does
        // not add to it.
        if (cut < archiveheadersize) {
            // Missing header bytes count as zero.
            const std::string header = whole.bytes.substr(0, cut) + std::string(archiveheadersize - cut, '\0');
            const auto* bytes = reinterpret_cast<const unsigned char*>(header.data());
            out = std::to_string(getbe16(bytes)) + "\n" + std::to_string(getbe32(bytes + 2)) + "\n" +
                "Input file truncated (" + archive.string() + ")\n";
        }
        tree want;
        // A header cut fails the run, yet the allsize line still follows: each entry starts behind
        // the header, so the loop stops at the first one and the sum stays 0.
        int status = cut < archiveheadersize ? 1 : 0;
        std::uint32_t allsize = 0;
        for (const laidentry& entry : laid) {
            // A cut before or inside the name field counts as the plain end of the archive: no
            // message, and the status stays as it was. An archive that ends right after a complete
            // entry takes the same way out.
            if (cut < entry.start + namewidth)
                break;
            // Once the name is complete, a missing part of the remaining header is an error that
            // can name the entry. Nothing is created for it, and its size does not enter the sum.
            if (cut < entry.start + entryheadersize) {
                out += "Input file truncated (" + entry.name + ")\n";
                status = 1;
                break;
            }
            if (entry.kind == directorykind) {
                out += "DIR:             " + entry.name + "\n";
                want[entry.name] = "<dir 0755>";
            } else if (entry.kind == filekind) {
                char line[300];
                // The size is right-aligned in ten columns, so 300 is printed behind seven spaces.
                // Directory lines are padded to put their names in the same column.
                std::snprintf(line, sizeof line, "FILE: %10zu %s\n", entry.data.size(), entry.name.c_str());
                out += line;
                // The declared size counts in full even when the data is cut short, as the line is
                // printed before the data is read.
                allsize += static_cast<std::uint32_t>(entry.data.size());
                // The subtraction can't wrap below zero, because a cut inside the entry's header
                // has already left the loop. A cut 10 bytes into the data of d/a gives 10, and the
                // file should then hold ten times 'a' and 290 zero bytes, keeping its declared
                // length of 300. An empty file never counts as truncated, since 0 is not less than
                // 0.
                const std::size_t have = std::min(entry.data.size(), cut - entry.start - entryheadersize);
                want[entry.name] = entry.data.substr(0, have) + std::string(entry.data.size() - have, '\0');
                if (have < entry.data.size()) {
                    out += "Input file truncated (" + entry.name + ")\n";
                    status = 1;
                    break;
                }
            }
        }
        out += "allsize: " + std::to_string(allsize) + "\n";
        EXPECT_EQ(r.out, out);
        EXPECT_EQ(r.status, status);
        EXPECT_EQ(snapshot(work), want);
    }
}

// Runs one archive per bad name and checks three things: the messages in both stream modes, the
// exact tree left in the extraction directory, and the neighbouring directory, which a name that
// got out would change.
TEST_F(fault, hostilenames)
{
    const std::string absolute = (outside / "evil").string();
    // Each name comes between a directory entry a and a directory entry
    // later: the error of a file entry ends the run before later, that of a
    // directory entry lets the walk go on.
    struct {
        std::string name;
        std::int16_t kind;
        std::string error;
        int status;
        tree created; // besides a, and later after a directory entry
    } const cases[] = {
        {absolute, filekind, "Out file open error (" + absolute + ")\n", 2, {}},
        {"..", filekind, "Out file open error (..)\n", 2, {}},
        {"../evil", filekind, "Out file open error (../evil)\n", 2, {}},
        {"a/../../evil", filekind, "Out file open error (a/../../evil)\n", 2, {}},
        {"a/..", filekind, "Out file open error (a/..)\n", 2, {}},
        {"./../outside/keep", filekind, "Out file open error (./../outside/keep)\n", 2, {}},
        {"f/", filekind, "Out file open error (f/)\n", 2, {}},
        {"", filekind, "Out file open error ()\n", 2, {}},
        {".", filekind, "Out file open error (.)\n", 2, {}},
        {"a/.", filekind, "Out file open error (a/.)\n", 2, {}},
        {"../" + std::string(253, 'x'), filekind, "Out file open error (../" + std::string(253, 'x') + ")\n", 2, {}},
        {absolute, directorykind, "mkdir: Permission denied\n", 1, {}},
        {"..", directorykind, "mkdir: Permission denied\n", 1, {}},
        {"../evil", directorykind, "mkdir: Permission denied\n", 1, {}},
        {"a/../evil", directorykind, "mkdir: Permission denied\n", 1, {}},
        {"a/../../evil", directorykind, "mkdir: Permission denied\n", 1, {}},
        {"a/../b", directorykind, "mkdir: Permission denied\n", 1, {}},
        {"a/..", directorykind, "mkdir: Permission denied\n", 1, {}},
        {"", directorykind, "mkdir: No such file or directory\n", 1, {}},
        {"t/", directorykind, "", 0, {{"t", "<dir 0755>"}}},
        {"t//", directorykind, "", 0, {{"t", "<dir 0755>"}}},
        {"///", directorykind, "mkdir: Permission denied\n", 1, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("\"" + c.name + "\" kind " + std::to_string(c.kind));
        archivebytes bytes;
        // The directory a is created first so that names such as a/../../evil pass through a
        // component that exists. Otherwise they could fail merely because a is missing, which
        // would prove nothing about the dots.
        bytes.header().directory("a");
        expectedlines want;
        want.listing("0\n0\nDIR:             a\n");
        tree created = c.created;
        created["a"] = "<dir 0755>";
        // The listing line precedes the attempt, so it appears even for a refused name. For a file
        // nothing follows the error, not even allsize, because the run ends there with status 2.
        if (c.kind == filekind) {
            bytes.file(c.name, "pwned");
            want.listing("FILE:          5 " + c.name + "\n").error(c.error);
        } else {
            bytes.directory(c.name);
            // Names such as t/ carry an empty error and create t, as trailing slashes are allowed
            // for directories. The sum is 0 because directories add nothing to it.
            want.listing("DIR:             " + c.name + "\n")
                .error(c.error)
                .listing("DIR:             later\nallsize: 0\n");
            created["later"] = "<dir 0755>";
        }
        // Appended for both kinds, but expected in the tree only after a directory entry. After a
        // refused file its presence would show that the run had gone on.
        bytes.directory("later");
        expectlines(bytes.bytes, want, c.status);
        EXPECT_EQ(snapshot(work), created);
        expectoutsideuntouched();
    }
}

// Prepares a directory full of links and special files and tries to write to or through each, once
// for each way of resolving paths. The whole tree is compared before and after, so replacing a
// link or changing its target fails the test as surely as a wrong message.
TEST_F(fault, existinglinksandspecialfiles)
{
    struct {
        // Not only a label for the trace: the device case is recognised below by this exact text,
        // so the two strings must change together.
        const char* what;
        std::string bytes;
        std::string out;
        int status;
    } const cases[] = {
        {"file through a linked directory", archivebytes{}.header().file("out/evil", "pwned").bytes,
         "0\n0\nFILE:          5 out/evil\nOut file open error (out/evil)\n", 2},
        {"file through a deeper linked directory", archivebytes{}.header().file("d/up/evil", "pwned").bytes,
         "0\n0\nFILE:          5 d/up/evil\nOut file open error (d/up/evil)\n", 2},
        {"file through a link that stays inside", archivebytes{}.header().file("inside/evil", "pwned").bytes,
         "0\n0\nFILE:          5 inside/evil\nOut file open error (inside/evil)\n", 2},
        {"file that is a link", archivebytes{}.header().file("lnk", "pwned").bytes,
         "0\n0\nFILE:          5 lnk\nOut file open error (lnk)\n", 2},
        {"file where a dangling link is", archivebytes{}.header().file("dangling", "pwned").bytes,
         "0\n0\nFILE:          5 dangling\nOut file open error (dangling)\n", 2},
        {"directory through a link", archivebytes{}.header().directory("out/evil").directory("later").bytes,
         "0\n0\nDIR:             out/evil\nmkdir: Permission denied\nDIR:             later\nallsize: 0\n", 1},
        {"directory that is a link", archivebytes{}.header().directory("out").directory("later").bytes,
         "0\n0\nDIR:             out\nmkdir: File exists\nDIR:             later\nallsize: 0\n", 1},
        {"directory that is a link, with a slash", archivebytes{}.header().directory("out/").bytes,
         "0\n0\nDIR:             out/\nmkdir: File exists\nallsize: 0\n", 1},
        {"directory where a dangling link is", archivebytes{}.header().directory("dangling").bytes,
         "0\n0\nDIR:             dangling\nmkdir: File exists\nallsize: 0\n", 1},
        {"file where a FIFO is", archivebytes{}.header().file("fifo", "pwned").bytes,
         "0\n0\nFILE:          5 fifo\nOut file open error (fifo)\n", 2},
        {"file where a socket is", archivebytes{}.header().file("socket", "pwned").bytes,
         "0\n0\nFILE:          5 socket\nOut file open error (socket)\n", 2},
        {"file where a device is", archivebytes{}.header().file("device", "pwned").bytes,
         "0\n0\nFILE:          5 device\nOut file open error (device)\n", 2},
        {"file where a directory is", archivebytes{}.header().file("d", "pwned").bytes,
         "0\n0\nFILE:          5 d\nOut file open error (d)\n", 2},
        {"file with a slash after a file's name", archivebytes{}.header().file("regular/", "pwned").bytes,
         "0\n0\nFILE:          5 regular/\nOut file open error (regular/)\n", 2},
    };
    // The same output, status and tree are expected from openat2 and from the component walk. A
    // difference between them fails under the errno named in the trace.
    for (const int refused : resolvers()) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.what) + ", openat2 refused with errno " + std::to_string(refused));
            fresh();
            fs::create_directory_symlink(outside, work / "out");
            fs::create_directory(work / "d");
            // The target is resolved from the directory that holds the link, work/d, so two steps
            // up reach the scratch directory and then outside.
            fs::create_directory_symlink("../../outside", work / "d" / "up");
            // Leads to work/d and never leaves the tree, yet a path through it must be refused as
            // well: the rule is that no link is followed, wherever it points.
            fs::create_directory_symlink("d", work / "inside");
            fs::create_symlink(outside / "keep", work / "lnk");
            // The target does not exist. An open that followed the link and created the file would
            // make outside/made, which the check of the outside directory would notice.
            fs::create_symlink(outside / "made", work / "dangling");
            writefile(work / "regular", "regular");
            ASSERT_EQ(::mkfifo((work / "fifo").c_str(), 0644), 0);
            const descriptor socket(::socket(AF_UNIX, SOCK_STREAM, 0));
            sockaddr_un address{};
            address.sun_family = AF_UNIX;
            const std::string socketpath = (work / "socket").string();
            // The socket path has to fit the fixed array of the address. The comparison is strict
            // to leave a byte for the ending zero, which the copy below does not write but the
            // zero-initialised structure already holds.
            ASSERT_LT(socketpath.size(), sizeof address.sun_path);
            socketpath.copy(address.sun_path, socketpath.size());
            ASSERT_EQ(::bind(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
            // A device can be made by root only; elsewhere its case is left out.
            const bool device = ::mknod((work / "device").c_str(), S_IFCHR | 0666, ::makedev(1, 3)) == 0;
            if (std::string(c.what) == "file where a device is" && !device)
                continue;
            // Taken after everything is in place, including the device if it could be made, so
            // that the comparison after the run covers all of it.
            const tree before = snapshot(work);

            runoptions options;
            // Opening a FIFO for writing blocks until a reader comes, and none ever does here. The
            // limit turns such a hang into a failed assertion on timedout.
            options.timeoutseconds = 20;
            options.refuseopenat2 = refused;
            const runresult r = extract(c.bytes, options);
            ASSERT_FALSE(r.timedout);
            EXPECT_EQ(r.out, c.out);
            EXPECT_EQ(r.status, c.status);
            tree after = snapshot(work);
            // Some directory cases go on to create later, which is expected and already shown by
            // their output. For the other cases the erase finds nothing, and the trees must then
            // be equal.
            after.erase("later");
            EXPECT_EQ(after, before);
            expectoutsideuntouched();
        }
    }
}

TEST_F(fault, openat2orunnamedfilesrefused)
{
    if (!seccompworks())
        GTEST_SKIP() << "a seccomp filter set up here would not reach the command";
    // Directories, files, an existing directory and existing files to
    // replace: all through the walk where a sandbox refuses openat2, and
    // under a hidden name where the file system has no unnamed files
    // (O_TMPFILE answered with EOPNOTSUPP). Another link to a replaced file
    // keeps its content, and the new file does not take the old one's mode.
    const std::string bytes = archivebytes{}
                                  .header()
                                  .directory("d")
                                  .directory("d/e")
                                  .file("d/e/f", "f")
                                  .file("old", "new")
                                  .file("d/deep", "new deep")
                                  .file("top", "t")
                                  .bytes;
    // The errno each facility is made to fail with, 0 leaving it as the system has it. The pairs
    // cover each fallback alone and both together.
    struct {
        int openat2;
        int tmpfile;
    } const refusals[] = {{EPERM, 0}, {ENOSYS, 0}, {0, EOPNOTSUPP}, {EPERM, EOPNOTSUPP}, {ENOSYS, EOPNOTSUPP}};
    for (const auto& refused : refusals) {
        // Both fallbacks must also work for a user without special rights, so each pair of
        // refusals runs twice on a freshly built tree.
        for (const bool unprivileged : {false, true}) {
            SCOPED_TRACE("openat2 refused with errno " + std::to_string(refused.openat2) + ", O_TMPFILE with errno " +
                         std::to_string(refused.tmpfile) + (unprivileged ? ", unprivileged" : ""));
            fresh();
            fs::create_directory(work / "d");
            writefile(work / "old", "old");
            // Differs from the 0644 checked at the end, so a replacement that copied the old
            // file's mode would be noticed.
            fs::permissions(work / "old", fs::perms(0600));
            // A second name for the same inode. Writing into the old file in place would change
            // link too, while putting a new file under the name old leaves link with the content
            // "old".
            fs::create_hard_link(work / "old", work / "link");
            writefile(work / "d" / "deep", "old deep");
            if (unprivileged)
                handover(work, scratch.path());
            runoptions options;
            options.refuseopenat2 = refused.openat2;
            options.refusetmpfile = refused.tmpfile;
            options.unprivileged = unprivileged;
            const runresult r = extract(bytes, options);
            EXPECT_EQ(r.out,
                      "0\n0\n"
                      "DIR:             d\n"
                      "mkdir: File exists\n"
                      "DIR:             d/e\n"
                      "FILE:          1 d/e/f\n"
                      "FILE:          3 old\n"
                      "FILE:          8 d/deep\n"
                      "FILE:          1 top\n"
                      "allsize: 13\n");
            // The existing directory d prints "mkdir: File exists" but does not spoil the status.
            // A link in the place of a directory gives the same message with status 1, as the test
            // of existing links shows.
            EXPECT_EQ(r.status, 0);
            EXPECT_EQ(snapshot(work),
                      (tree{{"d", "<dir 0755>"},
                            {"d/e", "<dir 0755>"},
                            {"d/e/f", "f"},
                            {"d/deep", "new deep"},
                            {"old", "new"},
                            {"link", "old"},
                            {"top", "t"}}));
            EXPECT_EQ(permissionbits(work / "old"), 0644u);
        }
    }
}

TEST_F(fault, readerrorinsidefiledata)
{
    if (!seccompworks())
        GTEST_SKIP() << "a seccomp filter set up here would not reach the command";
    // The headers come in reads of the reader's 64 KiB buffer; the data of
    // a larger file is read straight into the entry's buffer, in a larger
    // read, and that read fails.
    const std::string bytes =
        archivebytes{}.header().file("first", "first").file("big", variedbytes(1 << 20)).file("after", "a").bytes;
    runoptions options;
    options.failreads = EIO;
    // Reads of up to 65536 bytes still succeed, so the headers and the five bytes of first get
    // through, while the read for the 1048576 bytes of big fails.
    options.failreadsabove = 64 << 10;
    // A read error is not treated like a truncated archive. Truncation fills the file up with
    // zeros, goes on to allsize and ends with 1; here the run stops with 2, without allsize, and
    // neither big nor after is created.
    expectlines(bytes,
                expectedlines{}
                    .listing("0\n0\nFILE:          5 first\nFILE:    1048576 big\n")
                    .error("Input file read error (" + archive.string() + ")\n"),
                2, false, options);
    // Nothing is made up for the data that was never read.
    EXPECT_TRUE(snapshot(work) == (tree{{"first", "first"}}));
}

TEST_F(fault, extremesizes)
{
    // 64 MiB declared in an archive of about 1 KiB.
    const std::int32_t declared = 64 << 20;
    const runresult r = extract(
        archivebytes{}.header().file("zero", "").entry("huge", declared, filekind).raw(std::string(500, 'h')).bytes);
    EXPECT_EQ(r.out,
              "0\n0\n"
              "FILE:          0 zero\n"
              "FILE:   67108864 huge\n"
              "Input file truncated (huge)\n"
              "allsize: 67108864\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(fs::file_size(work / "zero"), 0u);
    const std::string huge = readfile(work / "huge");
    ASSERT_EQ(huge.size(), static_cast<std::size_t>(declared));
    // The 500 bytes present come first and the rest reads as zeros up to the declared length, so
    // the missing part can't be mistaken for data.
    EXPECT_EQ(huge.substr(0, 500), std::string(500, 'h'));
    EXPECT_EQ(huge.find_first_not_of('\0', 500), std::string::npos);

    fresh();
    // The smallest value is written as a subtraction because 2147483648 does not fit an int. A
    // negative size has no data behind it, so the next header follows directly and after is still
    // extracted.
    const runresult negative = extract(archivebytes{}
                                           .header()
                                           .entry("min", -2147483647 - 1, filekind)
                                           .entry("minus", -1, filekind)
                                           .file("after", "ok")
                                           .bytes);
    // The sum is kept in 32 bits and printed as signed. It goes from -2147483648 by -1 round to
    // 2147483647, and adding 2 wraps it again to -2147483647. Refused entries are therefore
    // included in it.
    EXPECT_EQ(negative.out,
              "0\n0\n"
              "FILE: -2147483648 min\n"
              "Mem alloc error (-2147483648 bytes)\n"
              "FILE:         -1 minus\n"
              "Mem alloc error (-1 bytes)\n"
              "FILE:          2 after\n"
              "allsize: -2147483647\n");
    EXPECT_EQ(negative.status, 1);
    EXPECT_EQ(snapshot(work), (tree{{"after", "ok"}}));
}

TEST_F(fault, writeerrorendstherun)
{
    // A file size limit makes a write fail, as a full disk does; the command
    // is run with the default disposition of SIGXFSZ, which would kill it.
    struct {
        const char* what;
        rlim_t limit;
        // Files put in place before the run, by name and content. The names must be direct
        // children of work, since no directories are made for them.
        tree existing;
        std::string bytes;
        std::string out;
        // The tree after the failure. A new file keeps what was written, such as 1000 of 5000
        // bytes under a limit of 1000, whereas a replaced file keeps its old content. The cut
        // entry keeps its 10 bytes only, because extending it to 102400 would pass the limit of
        // 65536.
        tree left;
    } const cases[] = {
        {"a small file, then one past the limit",
         1000,
         {},
         archivebytes{}.header().file("small", "ok").file("large", std::string(5000, 'L')).file("after", "a").bytes,
         "0\n0\n"
         "FILE:          2 small\n"
         "FILE:       5000 large\n"
         "Out file write error (large)\n",
         {{"small", "ok"}, {"large", std::string(1000, 'L')}}},
        {"a file that fits, then one past the limit",
         64 << 10,
         {},
         archivebytes{}
             .header()
             .file("fits", std::string(1000, 'f'))
             .file("toolarge", std::string(100 << 10, 'L'))
             .directory("after")
             .bytes,
         "0\n0\n"
         "FILE:       1000 fits\n"
         "FILE:     102400 toolarge\n"
         "Out file write error (toolarge)\n",
         {{"fits", std::string(1000, 'f')}, {"toolarge", std::string(64 << 10, 'L')}}},
        {"cut-short data filled up past the limit",
         64 << 10,
         {},
         archivebytes{}.header().file("fits", "f").entry("cut", 100 << 10, filekind).raw("0123456789").bytes,
         "0\n0\n"
         "FILE:          1 fits\n"
         "FILE:     102400 cut\n"
         "Input file truncated (cut)\n"
         "Out file write error (cut)\n",
         {{"fits", "f"}, {"cut", "0123456789"}}},
        {"an existing file replaced past the limit",
         64 << 10,
         {{"old", "the old content"}},
         archivebytes{}
             .header()
             .directory("d")
             .file("d/x", "x")
             .file("old", std::string(100 << 10, 'N'))
             .file("after", "a")
             .bytes,
         "0\n0\n"
         "DIR:             d\n"
         "FILE:          1 d/x\n"
         "FILE:     102400 old\n"
         "Out file write error (old)\n",
         {{"d", "<dir 0755>"}, {"d/x", "x"}, {"old", "the old content"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fresh();
        for (const auto& [name, content] : c.existing)
            writefile(work / name, content);
        runoptions options;
        options.filesizelimit = c.limit;
        const runresult r = extract(c.bytes, options);
        // Shows that the command survived the limit and reported the error itself, where the
        // signal's default action would have ended it.
        EXPECT_EQ(r.signal, 0);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.status, 2);
        // Nothing after the failed entry, and no fresh file left beside an
        // old one.
        EXPECT_EQ(snapshot(work), c.left);
    }
}

// The data is written in full and only the close reports an error, so the command has to check the
// result of close too. It must do so before a replacement takes over the old name, or the second
// case would find the new data there.
TEST_F(fault, failedcloseisawriteerror)
{
    if (!preloadworks())
        GTEST_SKIP() << "the emulator, not the command, would load the library that makes close fail";
    struct {
        const char* what;
        tree existing;
        std::string bytes;
        std::string out;
        tree left;
    } const cases[] = {
        {"a new file",
         {},
         archivebytes{}.header().directory("d").file("d/new", "data").file("after", "a").bytes,
         "0\n0\nDIR:             d\nFILE:          4 d/new\nOut file write error (d/new)\n",
         {{"d", "<dir 0755>"}, {"d/new", "data"}}},
        {"a replaced file",
         {{"old", "the old content"}},
         archivebytes{}.header().file("old", "new data").file("after", "a").bytes,
         "0\n0\nFILE:          8 old\nOut file write error (old)\n",
         {{"old", "the old content"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fresh();
        for (const auto& [name, content] : c.existing)
            writefile(work / name, content);
        runoptions options;
        // The library fails only descriptors opened write-only on regular files, so closing the
        // archive, a pipe or a directory behaves as usual.
        options.preload = KOLVATRA_FAILCLOSE;
        const runresult r = extract(c.bytes, options);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(snapshot(work), c.left);
    }
}

// Kills the command while it replaces a file and expects the directory to look as if it had never
// run. SIGKILL can't be caught, so no cleanup code helps: the partial data must have no name at
// that moment.
TEST(killed, replacementleavestheoldfileandnothingelse)
{
    if (!preloadworks())
        GTEST_SKIP() << "the emulator, not the command, would load the library that kills the command";
    // Support for unnamed files depends on the file system, so the check is repeated in each place
    // with its own scratch directory, removing the need for the shared fixture.
    for (const scratchplace& place : scratchplaces()) {
        SCOPED_TRACE(place.kind);
        const scratchdirectory scratch(place.base);
        const fs::path work = scratch.path() / "work";
        fs::create_directory(work);
        writefile(work / "old", "the old content");
        // Where the file system has no unnamed files, the hidden name a
        // replacement is written under stays behind after a kill.
        const descriptor unnamed(::open(work.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600));
        if (!unnamed.valid()) {
            std::printf("no unnamed files on %s: nothing to check there\n", place.kind.c_str());
            // Goes on to the next place. GTEST_SKIP would return from the whole test and leave the
            // remaining places unchecked.
            continue;
        }
        // The archive lies beside work and not in it, so it does not appear in the snapshot.
        writefile(scratch.path() / "a.qvr", archivebytes{}.header().file("old", std::string(1 << 20, 'n')).bytes);
        runoptions options;
        options.cwd = work;
        options.preload = KOLVATRA_KILLWRITE;
        const runresult r = runkolvatra({(scratch.path() / "a.qvr").string()}, options);
        EXPECT_EQ(r.signal, SIGKILL);
        EXPECT_EQ(snapshot(work), (tree{{"old", "the old content"}}));
    }
}

TEST_F(fault, allocationfailurepassesoverthedata)
{
    if (!addresslimitworks())
        GTEST_SKIP() << "address-space limits do not reach the command here";
    // 50331648 bytes, more than the whole address space of 33554432 bytes allowed below, so the
    // buffer for this entry can't be had whatever else the command uses.
    const std::string big(48 << 20, 'b');
    const std::string nested =
        archivebytes{}.header(9, 8).directory("d").file("d/big", big).file("d/small", "small").bytes;
    const expectedlines nestedlines = expectedlines{}
                                          .listing("9\n8\n"
                                                   "DIR:             d\n"
                                                   "FILE:   50331648 d/big\n")
                                          .error("Mem alloc error (50331648 bytes)\n")
                                          .listing("FILE:          5 d/small\n"
                                                   "allsize: 50331653\n");
    // The data that could not be held runs past the end of the archive.
    const std::string cut =
        archivebytes{}.header().file("first", "1").entry("big", 48 << 20, filekind).raw(std::string(1000, 'b')).bytes;
    // Both errors belong to the same entry: the allocation fails first, and then passing over the
    // data finds only 1000 bytes of it. No zero-filled file is made here, unlike for truncated
    // data that could be held, and the sum is still 1 + 50331648.
    const expectedlines cutlines = expectedlines{}
                                       .listing("0\n0\n"
                                                "FILE:          1 first\n"
                                                "FILE:   50331648 big\n")
                                       .error("Mem alloc error (50331648 bytes)\n"
                                              "Input file truncated (big)\n")
                                       .listing("allsize: 50331649\n");
    struct {
        const char* what;
        std::string bytes;
        // A pipe can't be seeked, so the unwanted data has to be read and dropped there, while a
        // file would also allow a jump. Both must end at the same next header.
        bool piped;
        expectedlines want;
        tree created;
    } const cases[] = {
        {"at the top",
         archivebytes{}.header().file("big", big).file("small", "s").bytes,
         false,
         expectedlines{}
             .listing("0\n0\nFILE:   50331648 big\n")
             .error("Mem alloc error (50331648 bytes)\n")
             .listing("FILE:          1 small\nallsize: 50331649\n"),
         {{"small", "s"}}},
        {"in a directory, from a file", nested, false, nestedlines, {{"d", "<dir 0755>"}, {"d/small", "small"}}},
        {"in a directory, from a pipe", nested, true, nestedlines, {{"d", "<dir 0755>"}, {"d/small", "small"}}},
        {"cut short, from a file", cut, false, cutlines, {{"first", "1"}}},
        {"cut short, from a pipe", cut, true, cutlines, {{"first", "1"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        runoptions options;
        options.addresslimit = 32 << 20;
        // Status 1 marks an entry that was left out while the run went on, and the small file
        // after it is the proof that the reader found the right place again.
        expectlines(c.bytes, c.want, 1, c.piped, options);
        EXPECT_EQ(snapshot(work), c.created);
    }
}

TEST_F(fault, memorystayswithinthelargestentry)
{
    if (!addresslimitworks())
        GTEST_SKIP() << "the resident memory measured here would be the emulator's or the sanitizer's";
    // Peak resident memory may exceed the largest entry by this much: the
    // program, its libraries and the stream buffers.
    const long allowancekib = 8 << 10;
    // 64 MiB are 65536 KiB, so the peak may reach 73728 KiB. A second copy of the entry would need
    // 131072 KiB and fail clearly.
    const std::size_t largest = 64 << 20;
    archivebytes bytes;
    bytes.header();
    // Sizes rise from 0 to 49000 bytes, so the command handles many different lengths before the
    // large entry, and last follows to show that it gets past it.
    for (int i = 0; i < 50; ++i)
        bytes.file("small" + std::to_string(i), std::string(static_cast<std::size_t>(i) * 1000, 's'));
    bytes.file("large", std::string(largest, 'L'));
    bytes.file("last", "x");
    const runresult r = extract(bytes.bytes);
    EXPECT_EQ(r.status, 0);
    const long largestkib = static_cast<long>(largest >> 10);
    RecordProperty("maxrsskib", static_cast<int>(r.maxrsskib));
    std::printf("peak resident memory %ld KiB for a largest entry of %ld KiB (allowance %ld KiB)\n", r.maxrsskib,
                largestkib, allowancekib);
    EXPECT_LE(r.maxrsskib, largestkib + allowancekib);
    // Makes sure that the low peak was not reached by leaving out part of the large file.
    EXPECT_EQ(fs::file_size(work / "large"), largest);
}

} // namespace
