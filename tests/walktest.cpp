// The pull walk (common/walkarchive.h) as its callers see it: the entries
// it hands out, what it met at each, where their data lies and how much of
// it the archive holds, from a regular file and from a pipe, and the zeros
// past that. It writes nothing; the commands' suites hold the listing and
// the lines they write of it as users see them.
#include "archivebytes.h"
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
    walkmet met; // the same
    bool operator==(const handed& other) const
    {
        return name == other.name && kind == other.kind && size == other.size && offset == other.offset &&
            held == other.held && met == other.met;
    }
};

// Walks `opened` to its end; `heldseen` gets each entry's held as next()
// handed it out.
std::vector<handed> walkall(std::FILE* opened, std::vector<std::uint64_t>& heldseen)
{
    std::vector<handed> entries;
    archivewalk walk(walkoptions{});
    walk.open(opened);
    while (const walkentry* entry = walk.next()) {
        heldseen.push_back(entry->held);
        walk.passdata();
        entries.push_back(
            {entry->header.name, entry->header.kind, entry->header.size, entry->offset, entry->held, entry->met});
    }
    walk.end();
    return entries;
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
    {"d", directorykind, 77, 268, 0, walkmet::nothing},    {"d/a", filekind, 3, 530, 3, walkmet::nothing},
    {"neg", filekind, -5, 1057, 0, walkmet::negativesize}, {"d/e", filekind, 0, 1319, 0, walkmet::nothing},
    {"cut", filekind, 10, 1581, 4, walkmet::cutshort},
};

TEST(walk, entriesoffsetsandheldfromafile)
{
    scratchdirectory scratch;
    const auto path = scratch.path() / "a.qvr";
    writefile(path, archive);
    std::vector<std::uint64_t> heldseen;
    EXPECT_EQ(walkall(std::fopen(path.c_str(), "rb"), heldseen), wanted);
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
    const std::vector<handed> entries = walkall(::fdopen(ends[0], "rb"), heldseen);
    writer.join();
    EXPECT_EQ(entries, wanted);
    // A pipe's length is not known ahead: the size, until the data came short.
    EXPECT_EQ(heldseen, (std::vector<std::uint64_t>{0, 3, 0, 0, 10}));
}

// The walk over archives with every fault it meets writes nothing: what it
// met is the caller's to say.
TEST(walk, writesnothing)
{
    const std::vector<std::string> faulty = {
        "\x00\x01",
        archive,
        archivebytes{}.header().entry("", 0, filekind).bytes,
        archivebytes{}.header().bytes + std::string(256, 'n') + "\x00\x00",
    };
    for (std::string bytes : faulty) {
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        archivewalk walk(walkoptions{});
        walk.open(::fmemopen(bytes.data(), bytes.size(), "rb"));
        while (walk.next()) { }
        walk.end();
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    }
}

// How the walk ends, as its caller learns it: the header read whole or
// not, the last entry, and what it met there.
TEST(walk, sayshowitended)
{
    struct endcase {
        const char* what;
        std::string bytes;
        bool whole;
        std::size_t entries;
        std::string last; // the name of entry()
        walkmet met;
    };
    const std::string name(256, 'n');
    const std::vector<endcase> cases = {
        {"the end of the file", archivebytes{}.header().file("f", "x").bytes, true, 1, "f", walkmet::nothing},
        {"a header cut short", "\x00\x01\x02", false, 0, "", walkmet::nothing},
        {"an entry's size cut short",
         archivebytes{}.header().file("f", "x").raw("g").raw(std::string(255, '\0')).raw("\x00\x00").bytes, true, 1,
         "g", walkmet::headercut},
        {"a header of zeros", archivebytes{}.header().entry("", 0, filekind).file("g", "x").bytes, true, 1, "",
         walkmet::zeros},
        {"a file's data cut short", archivebytes{}.header().entry("c", 5, filekind).raw("ab").bytes, true, 1, "c",
         walkmet::cutshort},
    };
    for (endcase c : cases) {
        SCOPED_TRACE(c.what);
        archivewalk walk(walkoptions{});
        walk.open(::fmemopen(c.bytes.data(), c.bytes.size(), "rb"));
        EXPECT_EQ(walk.headerwhole(), c.whole);
        std::size_t entries = 0;
        while (walk.next()) {
            walk.passdata();
            ++entries;
        }
        EXPECT_EQ(entries, c.entries);
        EXPECT_EQ(walk.entry().header.name, c.last);
        EXPECT_EQ(walk.entry().met, c.met);
        EXPECT_FALSE(walk.failed());
        walk.end();
    }
}

// Of a file's data the archive holds the first `held` bytes: a piece of it
// is those of them it covers, then zeros.
TEST(walk, heldpieces)
{
    struct piececase {
        std::uint64_t held, start;
        std::size_t count;
        std::size_t wantheld, wantzeros;
    };
    const piececase cases[] = {
        {10, 0, 4, 4, 0},  {10, 6, 4, 4, 0}, {10, 8, 4, 2, 2}, {10, 10, 4, 0, 4},
        {10, 12, 4, 0, 4}, {0, 0, 7, 0, 7},  {5, 0, 0, 0, 0},
    };
    for (const piececase& c : cases) {
        const datapiece piece = heldpiece(c.held, c.start, c.count);
        EXPECT_EQ(piece.held, c.wantheld) << "held " << c.held << " start " << c.start << " count " << c.count;
        EXPECT_EQ(piece.zeros, c.wantzeros) << "held " << c.held << " start " << c.start << " count " << c.count;
    }
}

// The padded read, in pieces of each size, of a file of 10 bytes that the
// archive holds 4 of, and of one it holds whole: the bytes held, then, at
// the read that comes to the archive's end, the rest as zeros, once.
TEST(walk, readpaddedgivesthezerospastheld)
{
    struct readcase {
        std::string bytes;
        std::size_t piece;
        std::vector<std::pair<std::size_t, std::size_t>> pieces;
        std::string data;
    };
    const std::string cut = archivebytes{}.header().entry("c", 10, filekind).raw("0123").bytes;
    const std::string whole = archivebytes{}.header().file("w", "0123456789").file("x", "y").bytes;
    const std::vector<readcase> cases = {
        {cut, 10, {{4, 6}, {0, 0}}, "0123"},
        {cut, 3, {{3, 0}, {1, 6}, {0, 0}}, "0123"},
        {cut, 4, {{4, 0}, {0, 6}, {0, 0}}, "0123"},
        {whole, 10, {{10, 0}, {0, 0}}, "0123456789"},
        {whole, 6, {{6, 0}, {4, 0}, {0, 0}}, "0123456789"},
    };
    for (readcase c : cases) {
        SCOPED_TRACE("pieces of " + std::to_string(c.piece) + " of " + std::to_string(c.bytes.size()) + " bytes");
        archivewalk walk(walkoptions{});
        walk.open(::fmemopen(c.bytes.data(), c.bytes.size(), "rb"));
        ASSERT_TRUE(walk.next());
        std::vector<std::pair<std::size_t, std::size_t>> pieces;
        std::string data;
        for (std::size_t round = 0; round < c.pieces.size(); ++round) {
            std::vector<unsigned char> buffer(c.piece);
            const datapiece piece = walk.readpadded(buffer.data(), buffer.size());
            pieces.emplace_back(piece.held, piece.zeros);
            data.append(reinterpret_cast<const char*>(buffer.data()), piece.held);
        }
        EXPECT_EQ(pieces, c.pieces);
        EXPECT_EQ(data, c.data);
        walk.end();
    }
}

TEST(walk, readtakesthedataandendsatzeros)
{
    std::string bytes = archivebytes{}.header().file("f", "hello").entry("", 0, filekind).file("g", "x").bytes;
    std::FILE* stream = ::fmemopen(bytes.data(), bytes.size(), "rb");
    archivewalk walk(walkoptions{});
    walk.open(stream);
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
    EXPECT_EQ(zeros->met, walkmet::zeros);
    EXPECT_EQ(walk.next(), nullptr);
    EXPECT_EQ(walk.next(), nullptr);
    walk.end();
    EXPECT_EQ(walk.total(), 5);
}

} // namespace
