// The pull walk (common/walkarchive.h) as its callers see it: the entries
// it hands out, where their data lies and how much of it the archive holds,
// from a regular file and from a pipe, and its lines through the reporter.
// The commands' suites hold the listing and the lines as users see them.
#include "archivebytes.h"
#include "common/status.h"
#include "common/walkarchive.h"
#include "scratch.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

struct handed {
    std::string name;
    std::int16_t kind;
    std::int32_t size;
    std::uint64_t offset;
    std::uint64_t held; // once the data was passed over
    bool operator==(const handed& other) const
    {
        return name == other.name && kind == other.kind && size == other.size && offset == other.offset &&
            held == other.held;
    }
};

struct walked {
    std::vector<handed> entries;
    std::string lines;
    int status;
};

// Walks `opened` to its end; `heldseen` gets each entry's held as next()
// handed it out.
walked walkall(std::FILE* opened, std::vector<std::uint64_t>& heldseen)
{
    walked w;
    walkoptions options;
    options.reporter = [&w](std::string line) { w.lines += line; };
    archivewalk walk(options);
    walk.open(opened, "a.qvr");
    while (const walkentry* entry = walk.next()) {
        heldseen.push_back(entry->held);
        walk.passdata();
        w.entries.push_back({entry->header.name, entry->header.kind, entry->header.size, entry->offset, entry->held});
    }
    w.status = walk.end();
    return w;
}

const std::string archive = archivebytes{}
                                .header()
                                .directory("d", 77)
                                .file("d/a", "abc")
                                .entry("other", 9, 2)
                                .entry("neg", -5, filekind)
                                .file("d/e", "")
                                .entry("cut", 10, filekind)
                                .raw("0123")
                                .bytes;

// Offsets: the header 6, each entry header 262, "d/a"'s data 3.
const std::vector<handed> wanted = {
    {"d", directorykind, 77, 268, 0}, {"d/a", filekind, 3, 530, 3},   {"neg", filekind, -5, 1057, 0},
    {"d/e", filekind, 0, 1319, 0},    {"cut", filekind, 10, 1581, 4},
};
const std::string wantedlines = "Mem alloc error (-5 bytes)\nInput file truncated (cut)\n";

TEST(walk, entriesoffsetsandheldfromafile)
{
    scratchdirectory scratch;
    const auto path = scratch.path() / "a.qvr";
    writefile(path, archive);
    std::vector<std::uint64_t> heldseen;
    const walked w = walkall(std::fopen(path.c_str(), "rb"), heldseen);
    EXPECT_EQ(w.entries, wanted);
    EXPECT_EQ(w.lines, wantedlines);
    EXPECT_EQ(w.status, statusreported);
    // A regular file tells how much it holds before the data is passed.
    EXPECT_EQ(heldseen, (std::vector<std::uint64_t>{0, 3, 0, 0, 4}));
}

TEST(walk, heldfromapipeoncethedataispassed)
{
    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    std::thread writer([&ends] {
        std::size_t at = 0;
        while (at < archive.size()) {
            const ssize_t put = ::write(ends[1], archive.data() + at, archive.size() - at);
            if (put <= 0)
                break;
            at += static_cast<std::size_t>(put);
        }
        ::close(ends[1]);
    });
    std::vector<std::uint64_t> heldseen;
    const walked w = walkall(::fdopen(ends[0], "rb"), heldseen);
    writer.join();
    EXPECT_EQ(w.entries, wanted);
    EXPECT_EQ(w.lines, wantedlines);
    // A pipe's length is not known ahead: the size, until the data came short.
    EXPECT_EQ(heldseen, (std::vector<std::uint64_t>{0, 3, 0, 0, 10}));
}

TEST(walk, readtakesthedataandendsatzeros)
{
    std::string bytes = archivebytes{}.header().file("f", "hello").entry("", 0, filekind).file("g", "x").bytes;
    std::FILE* stream = ::fmemopen(bytes.data(), bytes.size(), "rb");
    std::string lines;
    walkoptions options;
    options.reporter = [&lines](std::string line) { lines += line; };
    archivewalk walk(options);
    walk.open(stream, "mem");
    const walkentry* f = walk.next();
    ASSERT_TRUE(f);
    unsigned char piece[3];
    ASSERT_EQ(walk.read(piece, sizeof piece), 3u);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(piece), 3), "hel");
    ASSERT_EQ(walk.read(piece, sizeof piece), 2u);
    EXPECT_EQ(walk.read(piece, sizeof piece), 0u);
    // The entry of zeros is handed out, and the walk ends with it.
    const walkentry* zeros = walk.next();
    ASSERT_TRUE(zeros);
    EXPECT_TRUE(zeroentry(zeros->header));
    EXPECT_EQ(walk.next(), nullptr);
    EXPECT_EQ(walk.next(), nullptr);
    EXPECT_EQ(walk.end(), statusclean);
    EXPECT_EQ(walk.total(), 5);
    EXPECT_EQ(lines, "");
}

} // namespace
