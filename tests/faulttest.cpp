// The command on hostile input: cut archives, absurd sizes, hostile names,
// links and special files, failing output, archives from pipes.
#include "archivebytes.h"
#include "extraction.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Standard output and error go to one pipe, so that their order shows.
class fault : public extraction {
protected:
    runresult extract(const std::string& bytes, runoptions options = {})
    {
        options.merged = true;
        return extraction::extract(bytes, options);
    }
};

// One entry of the archive cut below, and where it lies.
struct laidentry {
    std::string name;
    std::int16_t kind;
    std::string data;
    std::size_t start;
};

TEST_F(fault, everycutofamultientryarchive)
{
    const std::vector<laidentry> entries = {
        {"d", directorykind, "", 0},     {"d/a", filekind, std::string(300, 'a'), 0},
        {"d/empty", filekind, "", 0},    {"skipped", 5, "", 0},
        {"d/e", directorykind, "", 0},   {"d/e/b", filekind, allbytevalues(), 0},
    };
    archivebytes whole;
    whole.header(-2, 70000);
    std::vector<laidentry> laid = entries;
    for (laidentry& entry : laid) {
        entry.start = whole.bytes.size();
        if (entry.kind == filekind)
            whole.file(entry.name, entry.data);
        else
            whole.entry(entry.name, 77, entry.kind);
    }

    for (std::size_t cut = 0; cut <= whole.bytes.size(); ++cut) {
        SCOPED_TRACE("cut at " + std::to_string(cut));
        fresh();
        const runresult r = extract(whole.bytes.substr(0, cut));
        ASSERT_FALSE(r.timedout);
        ASSERT_EQ(r.signal, 0);

        // What the intact run does up to the cut.
        std::string out = "-2\n70000\n";
        if (cut < archiveheadersize) {
            // Missing header bytes count as zero.
            const std::string header = whole.bytes.substr(0, cut) + std::string(archiveheadersize - cut, '\0');
            const auto* bytes = reinterpret_cast<const unsigned char*>(header.data());
            out = std::to_string(getbe16(bytes)) + "\n" + std::to_string(getbe32(bytes + 2)) + "\n" +
                  "Input file truncated (" + archive.string() + ")\n";
        }
        tree want;
        int status = cut < archiveheadersize ? 1 : 0;
        std::uint32_t allsize = 0;
        for (const laidentry& entry : laid) {
            if (cut < entry.start + namewidth)
                break;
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
                std::snprintf(line, sizeof line, "FILE: %10zu %s\n", entry.data.size(), entry.name.c_str());
                out += line;
                allsize += static_cast<std::uint32_t>(entry.data.size());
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

TEST_F(fault, hostilenames)
{
    const std::string absolute = (outside / "evil").string();
    struct {
        std::string name;
        std::int16_t kind;
        std::string out; // after the entry's listing line
        int status;
        tree created;
    } const cases[] = {
        {absolute, filekind, "Out file open error (" + absolute + ")\n", 2, {}},
        {"..", filekind, "Out file open error (..)\n", 2, {}},
        {"../evil", filekind, "Out file open error (../evil)\n", 2, {}},
        {"a/../../evil", filekind, "Out file open error (a/../../evil)\n", 2, {}},
        {"a/..", filekind, "Out file open error (a/..)\n", 2, {}},
        {"f/", filekind, "Out file open error (f/)\n", 2, {}},
        {"", filekind, "Out file open error ()\n", 2, {}},
        {"../" + std::string(253, 'x'), filekind, "Out file open error (../" + std::string(253, 'x') + ")\n", 2, {}},
        {absolute, directorykind, "mkdir: Permission denied\nallsize: 0\n", 1, {}},
        {"..", directorykind, "mkdir: Permission denied\nallsize: 0\n", 1, {}},
        {"../evil", directorykind, "mkdir: Permission denied\nallsize: 0\n", 1, {}},
        {"a/../evil", directorykind, "mkdir: Permission denied\nallsize: 0\n", 1, {}},
        {"a/..", directorykind, "mkdir: Permission denied\nallsize: 0\n", 1, {}},
        {"", directorykind, "mkdir: No such file or directory\nallsize: 0\n", 1, {}},
        {"t/", directorykind, "allsize: 0\n", 0, {{"t", "<dir 0755>"}}},
        {"t//", directorykind, "allsize: 0\n", 0, {{"t", "<dir 0755>"}}},
        {"///", directorykind, "mkdir: Permission denied\nallsize: 0\n", 1, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("\"" + c.name + "\" kind " + std::to_string(c.kind));
        fresh();
        const archivebytes bytes = c.kind == filekind ? archivebytes{}.header().file(c.name, "pwned")
                                                      : archivebytes{}.header().directory(c.name);
        const runresult r = extract(bytes.bytes);
        const std::string listing = c.kind == filekind ? "FILE:          5 " + c.name + "\n"
                                                       : "DIR:             " + c.name + "\n";
        EXPECT_EQ(r.out, "0\n0\n" + listing + c.out);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(snapshot(work), c.created);
        expectoutsideuntouched();
    }
}

TEST_F(fault, existinglinksandspecialfiles)
{
    struct {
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
        {"directory that is a link", archivebytes{}.header().directory("out").bytes,
         "0\n0\nDIR:             out\nmkdir: Permission denied\nallsize: 0\n", 1},
        {"file where a FIFO is", archivebytes{}.header().file("fifo", "pwned").bytes,
         "0\n0\nFILE:          5 fifo\nOut file open error (fifo)\n", 2},
        {"file where a directory is", archivebytes{}.header().file("d", "pwned").bytes,
         "0\n0\nFILE:          5 d\nOut file open error (d)\n", 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fresh();
        fs::create_directory_symlink(outside, work / "out");
        fs::create_directory(work / "d");
        fs::create_directory_symlink("../../outside", work / "d" / "up");
        fs::create_directory_symlink("d", work / "inside");
        fs::create_symlink(outside / "keep", work / "lnk");
        fs::create_symlink(outside / "made", work / "dangling");
        ASSERT_EQ(::mkfifo((work / "fifo").c_str(), 0644), 0);
        const tree before = snapshot(work);

        runoptions options;
        options.timeoutseconds = 20;
        const runresult r = extract(c.bytes, options);
        ASSERT_FALSE(r.timedout);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.status, c.status);
        tree after = snapshot(work);
        after.erase("later");
        EXPECT_EQ(after, before);
        expectoutsideuntouched();
    }
}

TEST_F(fault, extremesizes)
{
    // 64 MiB declared in an archive of about 1 KiB.
    const std::int32_t declared = 64 << 20;
    const runresult r =
        extract(archivebytes{}.header().file("zero", "").entry("huge", declared, filekind).raw(std::string(500, 'h')).bytes);
    EXPECT_EQ(r.out, "0\n0\n"
                     "FILE:          0 zero\n"
                     "FILE:   67108864 huge\n"
                     "Input file truncated (huge)\n"
                     "allsize: 67108864\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(fs::file_size(work / "zero"), 0u);
    const std::string huge = readfile(work / "huge");
    ASSERT_EQ(huge.size(), static_cast<std::size_t>(declared));
    EXPECT_EQ(huge.substr(0, 500), std::string(500, 'h'));
    EXPECT_EQ(huge.find_first_not_of('\0', 500), std::string::npos);

    fresh();
    const runresult negative = extract(archivebytes{}
                                           .header()
                                           .entry("min", -2147483647 - 1, filekind)
                                           .entry("minus", -1, filekind)
                                           .file("after", "ok")
                                           .bytes);
    EXPECT_EQ(negative.out, "0\n0\n"
                            "FILE: -2147483648 min\n"
                            "Mem alloc error (-2147483648 bytes)\n"
                            "FILE:         -1 minus\n"
                            "Mem alloc error (-1 bytes)\n"
                            "FILE:          2 after\n"
                            "allsize: -2147483647\n");
    EXPECT_EQ(negative.status, 1);
    EXPECT_EQ(snapshot(work), (tree{{"after", "ok"}}));
}

TEST_F(fault, diskfillsup)
{
    runoptions options;
    options.filesizelimit = 64 << 10;
    const runresult r = extract(archivebytes{}
                                    .header()
                                    .file("fits", std::string(1000, 'f'))
                                    .file("toolarge", std::string(100 << 10, 'L'))
                                    .directory("after")
                                    .bytes,
                                options);
    EXPECT_EQ(r.out, "0\n0\n"
                     "FILE:       1000 fits\n"
                     "FILE:     102400 toolarge\n"
                     "Out file write error (toolarge)\n");
    EXPECT_EQ(r.status, 2);
    EXPECT_FALSE(fs::exists(work / "after"));
    EXPECT_EQ(readfile(work / "fits"), std::string(1000, 'f'));
}

TEST_F(fault, pipedarchivewithallocationfailure)
{
    if (!addresslimitworks())
        GTEST_SKIP() << "address-space limits do not reach the command here";
    const std::string bytes = archivebytes{}
                                  .header(9, 8)
                                  .directory("d")
                                  .file("d/big", std::string(48 << 20, 'b'))
                                  .file("d/small", "small")
                                  .bytes;
    runoptions options;
    options.addresslimit = 32 << 20;
    const runresult fromfile = extract(bytes, options);
    EXPECT_EQ(fromfile.out, "9\n8\n"
                            "DIR:             d\n"
                            "FILE:   50331648 d/big\n"
                            "Mem alloc error (50331648 bytes)\n"
                            "FILE:          5 d/small\n"
                            "allsize: 50331653\n");
    EXPECT_EQ(fromfile.status, 1);
    const tree want = {{"d", "<dir 0755>"}, {"d/small", "small"}};
    EXPECT_EQ(snapshot(work), want);

    fresh();
    options.cwd = work;
    options.merged = true;
    options.pipestdin = true;
    options.stdindata = bytes;
    const runresult frompipe = runkolvatra({"/dev/stdin"}, options);
    EXPECT_EQ(frompipe.out, fromfile.out);
    EXPECT_EQ(frompipe.status, fromfile.status);
    EXPECT_EQ(snapshot(work), want);
}

TEST_F(fault, memorystayswithinthelargestentry)
{
    if (!addresslimitworks())
        GTEST_SKIP() << "the resident memory measured here would be the emulator's or the sanitizer's";
    // Peak resident memory may exceed the largest entry by this much: the
    // program, its libraries and the stream buffers.
    const long allowancekib = 8 << 10;
    const std::size_t largest = 64 << 20;
    archivebytes bytes;
    bytes.header();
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
    EXPECT_EQ(fs::file_size(work / "large"), largest);
}

} // namespace
