/*
 * Checks how archive bytes are decoded, how data is skipped and where a walk ends, and what a
 * writer without a stream answers. Archives are built as strings: a 6-byte header, then entries of
 * 262 bytes (name 256, size 4, kind 2), a file's data right behind its entry. walk() reads such a
 * string through a memory stream into a walkresult; the skip table runs a callback through
 * withreader() instead, over three sources. Both lean on ateof() rising when more bytes are wanted
 * than remain, not on stopping exactly at the end, so it is asked straight after the call it
 * concerns.
 */
#include "archive/archivereader.h"
#include "archive/archivewriter.h"
#include "archive/bigendian.h"
#include "archivebytes.h"
#include "scratch.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace std::string_literals;

namespace {

// Each row is decoded and its value encoded again, so both directions are held to the same bytes.
// The fields are signed: FF FF FF FB is 2^32 - 5 unsigned and must come out as -5.
TEST(bigendian, decodesfieldsfromatable)
{
    // The lowest value is written as -2147483647 - 1 because the literal 2147483648 does not fit
    // an int.
    struct {
        std::vector<unsigned char> bytes;
        std::int32_t want;
    } const cases32[] = {
        {{0xFF, 0xFF, 0xFF, 0xFB}, -5},
        {{0x00, 0x00, 0x01, 0x00}, 256},
        {{0x00, 0x00, 0x00, 0x2A}, 42},
        {{0x7F, 0xFF, 0xFF, 0xFF}, 2147483647},
        {{0x80, 0x00, 0x00, 0x00}, -2147483647 - 1},
        {{0x12, 0x34, 0x56, 0x78}, 0x12345678},
    };
    for (const auto& c : cases32) {
        SCOPED_TRACE(::testing::PrintToString(c.bytes));
        EXPECT_EQ(getbe32(c.bytes.data()), c.want);
        unsigned char encoded[4];
        putbe32(encoded, c.want);
        EXPECT_EQ(std::vector<unsigned char>(encoded, encoded + 4), c.bytes);
    }

    // The narrow fields need their sign carried into the wider int: FF FF must give -1, not 65535.
    struct {
        std::vector<unsigned char> bytes;
        std::int16_t want;
    } const cases16[] = {
        {{0xFF, 0xFF}, -1}, {{0x00, 0x01}, 1}, {{0x01, 0x00}, 256}, {{0x80, 0x00}, -32768}, {{0x7F, 0xFF}, 32767},
    };
    for (const auto& c : cases16) {
        SCOPED_TRACE(::testing::PrintToString(c.bytes));
        EXPECT_EQ(getbe16(c.bytes.data()), c.want);
        unsigned char encoded[2];
        putbe16(encoded, c.want);
        EXPECT_EQ(std::vector<unsigned char>(encoded, encoded + 2), c.bytes);
    }
}

// What a walk over an archive met, reading file data as the command does.
struct walkresult {
    archiveheader header;
    bool headercut;
    std::vector<entryheader> entries;
    // Shorter than `entries` when other kinds occur, so the indexes differ: after a directory and
    // a file, data[0] belongs to entries[1].
    std::vector<std::string> data; // per file entry, what readdata delivered
    bool lastcut; // the last entry had its size or kind cut short
    bool datacut; // some file's data was cut short
};

// A reader over the bytes in memory.
void openbytes(archivereader& reader, std::string& bytes)
{
    // fmemopen reads from the caller's buffer without copying it, so `bytes` must stay alive and
    // unchanged while the reader is in use. An empty string has to open too, for the header of 0
    // bytes.
    std::FILE* stream = ::fmemopen(bytes.data(), bytes.size(), "rb");
    // ASSERT macros return from the function they stand in, which must be void; that is why the
    // reader is passed in and not returned.
    ASSERT_NE(stream, nullptr);
    reader.openstream(stream);
}

// Takes the bytes by value: the copy gives the stream a writable buffer that outlives the reader.
walkresult walk(std::string bytes)
{
    archivereader reader;
    openbytes(reader, bytes);
    walkresult result{};
    result.header = reader.readheader();
    // Asked before the first readentry(), which raises the same flag when it finds no further
    // entry.
    result.headercut = reader.ateof();
    while (auto entry = reader.readentry()) {
        result.entries.push_back(*entry);
        // An entry handed out with the flag up had its name whole but its size or kind cut. An
        // entry ending exactly at the end leaves the flag down, and only the next readentry()
        // finds nothing.
        if (reader.ateof()) {
            result.lastcut = true;
            EXPECT_FALSE(reader.readentry()) << "an entry after a cut one";
            break;
        }
        // A negative size would turn into a huge length in the cast below, so it is ruled out
        // first.
        if (entry->kind == filekind && entry->size >= 0) {
            std::string data(static_cast<std::size_t>(entry->size), '\0');
            const std::size_t got = reader.readdata(reinterpret_cast<unsigned char*>(data.data()), data.size());
            // Keeps only what was delivered: a declared 100 with 3 bytes present leaves "abc" and
            // sets datacut.
            data.resize(got);
            result.data.push_back(data);
            result.datacut = result.datacut || got < static_cast<std::size_t>(entry->size);
        }
    }
    // Running out of bytes, even in mid-entry, is not a read error.
    EXPECT_FALSE(reader.failed());
    reader.close();
    return result;
}

TEST(archivereader, readsheadervalues)
{
    // The s suffix keeps the zero bytes; a plain literal would end at the first one, after FF FF.
    const walkresult r = walk(archivebytes{}.raw("\xFF\xFF\x00\x00\x00\x2A"s).bytes);
    EXPECT_EQ(r.header.hdrword, -1);
    EXPECT_EQ(r.header.hdrlong, 42);
    EXPECT_FALSE(r.headercut);
    EXPECT_TRUE(r.entries.empty());
}

// Missing bytes count as low-order zeros of a big-endian field: FF alone reads as FF 00, which is
// -256, and a long cut after 00 00 02 reads as 00 00 02 00, which is 0x200.
TEST(archivereader, truncatedheadercountsmissingbytesaszero)
{
    struct {
        std::string bytes;
        std::int16_t hdrword;
        std::int32_t hdrlong;
    } const cases[] = {
        {"", 0, 0},
        {"\xFF", -256, 0},
        {"\xFF\xFF\x01", -1, 0x01000000},
        {"\x00\x01\x00\x00\x02"s, 1, 0x200},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("header of " + std::to_string(c.bytes.size()) + " bytes");
        const walkresult r = walk(c.bytes);
        EXPECT_TRUE(r.headercut);
        EXPECT_EQ(r.header.hdrword, c.hdrword);
        EXPECT_EQ(r.header.hdrlong, c.hdrlong);
        EXPECT_TRUE(r.entries.empty());
    }
}

// Kind 7 is no file, so the five bytes behind the entry are not taken as data, and they are too
// few for another name. Size 256 and kind 7 would both come out wrong if the two fields were read
// in the other order.
TEST(archivereader, decodesentryfieldsinorder)
{
    const walkresult r = walk(archivebytes{}.header().entry("x", 256, 7).raw("\xFF\xFF\xFF\xFBy").bytes);
    ASSERT_EQ(r.entries.size(), 1u);
    EXPECT_EQ(r.entries[0].name, "x");
    EXPECT_EQ(r.entries[0].size, 256);
    EXPECT_EQ(r.entries[0].kind, 7);
}

// Were the 77 honoured, the next entry would be read from 77 bytes too far on.
TEST(archivereader, directorysizeisignored)
{
    // A directory entry with size 77 consumes nothing after its header.
    const walkresult r = walk(archivebytes{}.header().directory("d", 77).file("f", "abc").bytes);
    ASSERT_EQ(r.entries.size(), 2u);
    EXPECT_EQ(r.entries[0].name, "d");
    EXPECT_EQ(r.entries[0].size, 77);
    EXPECT_EQ(r.entries[1].name, "f");
    ASSERT_EQ(r.data.size(), 1u);
    EXPECT_EQ(r.data[0], "abc");
    EXPECT_FALSE(r.datacut);
}

TEST(archivereader, otherkindsconsumenodata)
{
    // The casts give the list the element type of the kind field; bare literals would make it a
    // list of int.
    for (std::int16_t kind : {std::int16_t{2}, std::int16_t{-1}, std::int16_t{32767}}) {
        SCOPED_TRACE("kind " + std::to_string(kind));
        // Only 262 bytes follow the first entry, so skipping its declared 1000 would lose "next"
        // altogether.
        const walkresult r = walk(archivebytes{}.header().entry("odd", 1000, kind).directory("next").bytes);
        ASSERT_EQ(r.entries.size(), 2u);
        EXPECT_EQ(r.entries[0].kind, kind);
        EXPECT_EQ(r.entries[1].name, "next");
        EXPECT_FALSE(r.lastcut);
    }
}

// A name of 256 bytes leaves no room for a NUL, so the reader must stop at the field's width. The
// length 8 given for "cut\0rest" carries the NUL into the field, and an empty name still makes an
// entry.
TEST(archivereader, namesendatfirstnulorfillthefield)
{
    const std::string longest(255, 'n');
    const std::string full(256, 'f');
    const walkresult r = walk(archivebytes{}
                                  .header()
                                  .directory(longest)
                                  .directory(full)
                                  .directory(std::string("cut\0rest", 8))
                                  .directory("")
                                  .bytes);
    ASSERT_EQ(r.entries.size(), 4u);
    EXPECT_EQ(r.entries[0].name, longest);
    EXPECT_EQ(r.entries[1].name, full);
    EXPECT_EQ(r.entries[2].name, "cut");
    EXPECT_EQ(r.entries[3].name, "");
}

TEST(archivereader, endrule)
{
    const std::string data42(42, 'z');
    // The tail lengths sit on the layout's edges: 255 is one short of a name and counts as no
    // entry at all, 258 is a name and 2 of the 4 size bytes, 261 a name, the size and 1 of the 2
    // kind bytes. Missing data leaves the entry itself whole, so only datacut is set.
    struct {
        const char* what;
        std::string bytes;
        std::size_t entries;
        bool lastcut;
        bool datacut;
    } const cases[] = {
        {"header only", archivebytes{}.header().bytes, 0, false, false},
        {"one directory entry", archivebytes{}.header().directory("d").bytes, 1, false, false},
        {"data ends exactly at the end", archivebytes{}.header().file("f", data42).bytes, 1, false, false},
        {"100-byte tail", archivebytes{}.header().directory("d").raw(std::string(100, 't')).bytes, 1, false, false},
        {"255-byte tail", archivebytes{}.header().raw(std::string(255, 't')).bytes, 0, false, false},
        {"name complete, no size", archivebytes{}.header().raw(std::string(256, 'n')).bytes, 1, true, false},
        {"size cut short", archivebytes{}.header().raw(std::string(258, 'n')).bytes, 1, true, false},
        {"kind cut short", archivebytes{}.header().raw(std::string(261, 'n')).bytes, 1, true, false},
        {"data cut short", archivebytes{}.header().entry("f", 100, filekind).raw("abc").bytes, 1, false, true},
        {"data missing", archivebytes{}.header().entry("f", 100, filekind).bytes, 1, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const walkresult r = walk(c.bytes);
        EXPECT_EQ(r.entries.size(), c.entries);
        EXPECT_EQ(r.lastcut, c.lastcut);
        EXPECT_EQ(r.datacut, c.datacut);
    }
}

TEST(archivereader, truncationsweep)
{
    const archivebytes whole =
        archivebytes{}.header(3, 4).directory("d").file("d/a", std::string(300, 'a')).file("d/b", "bb");
    // Where each entry starts and ends, from the layout alone.
    const std::size_t starts[] = {6, 6 + 262, 6 + 262 + 262 + 300};
    // In numbers, the entries start at 6, 268 and 830 and end at 268, 830 and 1094; the directory
    // ends with its own header.
    const std::size_t ends[] = {6 + 262, 6 + 262 + 262 + 300, 6 + 262 + 262 + 300 + 262 + 2};
    // Ties the offsets worked out by hand to the bytes actually built; the expectations below mean
    // nothing if they disagree.
    ASSERT_EQ(whole.bytes.size(), ends[2]);

    // The last 100 cuts add a tail instead of removing bytes. It is shorter than a name, so it
    // must change nothing.
    for (std::size_t cut = 0; cut <= whole.bytes.size() + 100; ++cut) {
        SCOPED_TRACE("cut at " + std::to_string(cut));
        std::string bytes = whole.bytes.substr(0, cut);
        if (cut > whole.bytes.size())
            bytes += std::string(cut - whole.bytes.size(), 't');
        const walkresult r = walk(bytes);

        EXPECT_EQ(r.headercut, cut < archiveheadersize);
        // An entry is returned once its name is complete.
        std::size_t want = 0;
        for (std::size_t i = 0; i < 3; ++i) {
            // The names are complete from cuts 262, 524 and 1086 on.
            if (cut >= starts[i] + namewidth)
                want = i + 1;
        }
        EXPECT_EQ(r.entries.size(), want);
        // With no entry expected this wraps to the largest size_t, so each use of `i` must stay
        // behind a test of `want`.
        const std::size_t i = want - 1;
        // For the first entry this holds for cuts 262 to 267: the name is there, the size or kind
        // is not.
        EXPECT_EQ(r.lastcut, want > 0 && cut < starts[i] + entryheadersize);
        // Only the second and third entries are files. A cut at 530, right behind the second
        // header, already counts as cut data, with none delivered.
        const bool filecut = want >= 2 && cut >= starts[i] + entryheadersize && cut < ends[i];
        EXPECT_EQ(r.datacut, filecut);
        if (want >= 2 && !r.lastcut) {
            // The smaller of the two keeps bytes of a following entry or tail out: a cut at 600
            // leaves 600 - 530 = 70 bytes, a cut at 840 still 300.
            const std::size_t have = std::min(cut, ends[i]) - (starts[i] + entryheadersize);
            EXPECT_EQ(r.data.back(), whole.bytes.substr(starts[i] + entryheadersize, have));
        }
    }
}

// Bytes that differ from one position to the next, so that data read from
// the wrong place shows.
std::string variedbytes(std::size_t size)
{
    std::string data(size, '\0');
    // i * 7 alone would repeat every 256 bytes; i / 251 shifts the pattern, so position 256 holds
    // 1 where position 0 holds 0.
    for (std::size_t i = 0; i < size; ++i)
        data[i] = static_cast<char>((i * 7 + i / 251) & 0xFF);
    return data;
}

// Where a skip's archive comes from: a regular file is passed over by
// seeking, a pipe and bytes in memory by reading.
enum class source { file, pipe, memory };

const char* sourcename(source kind)
{
    return kind == source::file ? "regular file" : kind == source::pipe ? "pipe" : "memory";
}

// Opens the bytes from the source, hands the reader to `use` and closes it.
// A pipe is fed by a thread and drained afterwards, so that the thread ends
// whatever the reader left unread.
void withreader(source kind, std::string bytes, const std::function<void(archivereader&)>& use)
{
    archivereader reader;
    switch (kind) {
    case source::file: {
        scratchdirectory scratch;
        const auto path = scratch.path() / "a.qvr";
        writefile(path, bytes);
        ASSERT_TRUE(reader.openarchive(path.c_str()));
        use(reader);
        break;
    }
    case source::pipe: {
        int ends[2];
        ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
        // Writing from this thread would block for good once a large archive filled the pipe, as
        // nobody would be reading yet. The feeder's close of its end is what lets the readers see
        // the end.
        std::thread feeder([&bytes, in = ends[1]] {
            std::size_t fed = 0;
            while (fed < bytes.size()) {
                const ssize_t n = ::write(in, bytes.data() + fed, bytes.size() - fed);
                if (n <= 0)
                    break;
                fed += static_cast<std::size_t>(n);
            }
            ::close(in);
        });
        // Opened by its path, as the commands open /dev/stdin.
        const bool opened = reader.openarchive(("/dev/fd/" + std::to_string(ends[0])).c_str());
        // Not an ASSERT: returning here would destroy a thread not yet joined, which ends the
        // program.
        EXPECT_TRUE(opened);
        if (opened)
            use(reader);
        reader.close();
        char drain[65536];
        // Must come before the join, since a feeder stuck on a full pipe would never finish. The
        // read end stays open until after the join, or the feeder's write would raise SIGPIPE.
        while (::read(ends[0], drain, sizeof drain) > 0) { }
        feeder.join();
        ::close(ends[0]);
        break;
    }
    case source::memory:
        openbytes(reader, bytes);
        use(reader);
        break;
    }
    // For a pipe this is the second close, so close() has to accept a reader already closed.
    reader.close();
}

TEST(archivereader, skipdatapassesoverdataandstopsattheend)
{
    // More than the 64 KiB of read-ahead, while the small skip of 40000 is less, so skips land
    // both beyond and within what may be buffered.
    const std::string large = variedbytes(200000);
    struct {
        const char* what;
        std::string bytes;
        std::size_t skip; // bytes passed over for the first entry
        bool ateof; // after the skip
        std::string next; // the entry after it, "" for the end of the archive
    } const cases[] = {
        {"large skip within the file", archivebytes{}.header().file("big", large).file("next", "after").bytes,
         large.size(), false, "next"},
        {"large skip past the end", archivebytes{}.header().entry("big", 300000, filekind).raw(large).bytes, 300000,
         true, ""},
        {"large skip from the end of a header", archivebytes{}.header().entry("big", 300000, filekind).bytes, 300000,
         true, ""},
        {"large skip exactly to the end", archivebytes{}.header().file("big", large).bytes, large.size(), false, ""},
        {"small skip within the file",
         archivebytes{}.header().file("small", variedbytes(40000)).file("next", "after").bytes, 40000, false, "next"},
        {"small skip past the end", archivebytes{}.header().entry("small", 1000, filekind).raw("n").bytes, 1000, true,
         ""},
        {"small skip exactly to the end", archivebytes{}.header().file("small", "abc").bytes, 3, false, ""},
        {"skip of nothing", archivebytes{}.header().file("empty", "").file("next", "after").bytes, 0, false, "next"},
    };
    for (const auto& c : cases) {
        for (const source kind : {source::file, source::pipe, source::memory}) {
            SCOPED_TRACE(std::string(c.what) + " over " + sourcename(kind));
            withreader(kind, c.bytes, [&c](archivereader& reader) {
                reader.readheader();
                ASSERT_TRUE(reader.readentry());
                reader.skipdata(c.skip);
                // Seeking past the end of a regular file succeeds by itself, so the skip has to
                // notice the end there as reading does on the other sources.
                EXPECT_EQ(reader.ateof(), c.ateof);
                const std::optional<entryheader> next = reader.readentry();
                if (c.next.empty()) {
                    EXPECT_FALSE(next);
                } else {
                    ASSERT_TRUE(next);
                    EXPECT_EQ(next->name, c.next);
                    // Reading "after" in full shows that the skip stopped on the exact byte; one
                    // off would garble the name or size.
                    std::string data(static_cast<std::size_t>(next->size), '\0');
                    EXPECT_EQ(reader.readdata(reinterpret_cast<unsigned char*>(data.data()), data.size()), data.size());
                    EXPECT_EQ(data, "after");
                    EXPECT_FALSE(reader.readentry());
                }
                // Up in every case by now, through the skip itself or through the readentry() that
                // found nothing.
                EXPECT_TRUE(reader.ateof());
                EXPECT_FALSE(reader.failed());
            });
        }
    }
}

// Bytes read from files by this process so far.
std::optional<long long> bytesread()
{
    // The file holds pairs such as "rchar: 1234". That field counts bytes returned by read calls,
    // cached or not, so a skip done by reading shows in it.
    std::ifstream io("/proc/self/io");
    std::string field;
    long long value = 0;
    while (io >> field >> value) {
        if (field == "rchar:")
            return value;
    }
    return std::nullopt;
}

TEST(archivereader, skipdataseeksoveraregularfile)
{
    if (!bytesread())
        GTEST_SKIP() << "no /proc/self/io to count the bytes read";
    // 2 GiB of declared data that the file holds as a hole, then an entry.
    scratchdirectory scratch;
    const auto path = scratch.path() / "sparse.qvr";
    const std::string head = archivebytes{}.header().entry("huge", largestsize, filekind).bytes;
    // Built without an archive header, as it continues the one in `head`.
    const std::string tail = archivebytes{}.file("next", "after").bytes;
    {
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        ASSERT_GE(fd, 0);
        // The second entry begins at 6 + 262 = 268 bytes plus the declared size; the range between
        // is never written.
        const auto tailstart = static_cast<off_t>(head.size()) + largestsize;
        EXPECT_EQ(::pwrite(fd, head.data(), head.size(), 0), static_cast<ssize_t>(head.size()));
        EXPECT_EQ(::pwrite(fd, tail.data(), tail.size(), tailstart), static_cast<ssize_t>(tail.size()));
        ::close(fd);
    }

    archivereader reader;
    ASSERT_TRUE(reader.openarchive(path.c_str()));
    reader.readheader();
    const auto huge = reader.readentry();
    ASSERT_TRUE(huge);
    // Taken after the header and entry are read, so that their reads do not count against the
    // skip.
    const long long before = *bytesread();
    reader.skipdata(static_cast<std::size_t>(huge->size));
    const long long after = *bytesread();
    EXPECT_FALSE(reader.ateof());
    // The stream reads at most its read-ahead of 64 KiB, and /proc a little.
    EXPECT_LT(after - before, 1 << 20) << "the data was read, not passed over";
    const auto next = reader.readentry();
    ASSERT_TRUE(next);
    EXPECT_EQ(next->name, "next");
    std::string data(5, '\0');
    EXPECT_EQ(reader.readdata(reinterpret_cast<unsigned char*>(data.data()), data.size()), 5u);
    EXPECT_EQ(data, "after");

    // Past the end of a regular file: the flag is set as a read would set it.
    ASSERT_TRUE(reader.openarchive(path.c_str()));
    // The same reader, opened anew, starts again at the front of the file.
    reader.readheader();
    ASSERT_TRUE(reader.readentry());
    // Behind the first entry's header lie largestsize + tail.size() bytes, so one more is the
    // shortest skip that passes the end. The cast comes first so that the sum is made in size_t.
    reader.skipdata(static_cast<std::size_t>(largestsize) + tail.size() + 1);
    EXPECT_TRUE(reader.ateof());
    EXPECT_FALSE(reader.readentry());
    EXPECT_FALSE(reader.failed());
}

TEST(archivereader, openfailsforamissingfile)
{
    archivereader reader;
    EXPECT_FALSE(reader.openarchive("/nonexistent/kolvatra/a.qvr"));
}

// A writer whose stream never opened writes nothing and closes nothing:
// each call fails with the open's error, the commit included.
TEST(archivewriter, everycallfailsafterafailedopen)
{
    scratchdirectory scratch;
    const std::string path = (scratch.path() / "a.qvr").string();
    // The file must exist for the read-only open in the table, and its emptiness is compared at
    // the end.
    writefile(path, "");
    struct {
        const char* what;
        bool opened; // whether open() is tried, on `fd`
        int fd;
        int error;
    } const cases[] = {
        {"never opened", false, -1, EBADF},
        {"no descriptor", true, -1, EBADF},
        {"a descriptor open for reading only", true, ::open(path.c_str(), O_RDONLY | O_CLOEXEC), EINVAL},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        archivewriter writer;
        if (c.opened) {
            EXPECT_FALSE(writer.open(c.fd));
        }
        // Cleared before each call, so that each must set the open's error again and cannot pass
        // on what the previous one left.
        errno = 0;
        EXPECT_FALSE(writer.writeheader({1, 2}));
        EXPECT_EQ(errno, c.error);
        errno = 0;
        EXPECT_FALSE(writer.writeentry({"a", 1, filekind}));
        EXPECT_EQ(errno, c.error);
        errno = 0;
        EXPECT_FALSE(writer.flush());
        EXPECT_EQ(errno, c.error);
        errno = 0;
        EXPECT_FALSE(writer.commit());
        EXPECT_EQ(errno, c.error);
        EXPECT_EQ(writer.written(), 0u);
    }
    EXPECT_EQ(readfile(path), "");
}

// An error raises both flags: a loop that watches only ateof() still ends, and failed() tells the
// error from a plain end.
TEST(archivereader, readerrorendsthewalk)
{
    scratchdirectory scratch;
    archivereader reader;
    // A directory opens for reading but cannot be read.
    ASSERT_TRUE(reader.openarchive(scratch.path().c_str()));
    reader.readheader();
    EXPECT_TRUE(reader.failed());
    EXPECT_TRUE(reader.ateof());
    EXPECT_FALSE(reader.readentry());
}

} // namespace
