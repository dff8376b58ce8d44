// The page's tree, from web/webtree.cpp and web/pagetree.cpp built
// natively and read here through the parts the worker takes, against
// kolvatra's real extraction of the same bytes into an empty directory: the
// entries the page puts in its tree, its zip and its downloads are those
// kolvatra makes, with their kinds, sizes and the place and length of their
// data in the archive; and the further rules of the names the zip and the
// folder take, each with its entries left out.
#include "web/webtree.h"
#include "archivebytes.h"
#include "common/extractplan.h"
#include "extraction.h"
#include "web/pagetree.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace {

// One part of the tree as the worker copies it out.
template <typename element> std::vector<element> partof(int part)
{
    std::vector<element> values(webtreebytes(part) / sizeof(element));
    if (!values.empty())
        std::memcpy(values.data(), webtreepart(part), values.size() * sizeof(element));
    return values;
}

std::string bytesof(int part)
{
    const std::vector<char> bytes = partof<char>(part);
    return std::string(bytes.begin(), bytes.end());
}

std::string nth(const std::string& names, const std::vector<std::uint32_t>& ends, std::size_t i)
{
    const std::uint32_t start = i == 0 ? 0 : ends[i - 1];
    return names.substr(start, ends[i] - start);
}

// An entry the page leaves out, as the worker is given it.
struct passedentry {
    std::string name;
    int kind;
    int action;
    int reason;
    int rule;
    bool operator==(const passedentry& other) const
    {
        return name == other.name && kind == other.kind && action == other.action && reason == other.reason &&
            rule == other.rule;
    }
};

std::ostream& operator<<(std::ostream& out, const passedentry& entry)
{
    return out << "{" << entry.name << ", kind " << entry.kind << ", action " << entry.action << ", reason "
               << entry.reason << ", rule " << entry.rule << "}";
}

// The tree the worker takes: each slot's full name, in slot order, its
// kind, the shown names and the entries left out.
struct scannedtree {
    std::vector<std::string> names; // full, decoded
    std::vector<int> kinds;
    std::vector<int> latin1;
    std::vector<std::int32_t> parents;
    std::vector<std::uint32_t> sizes;
    std::vector<std::uint32_t> held;
    std::vector<double> offsets;
    std::map<std::uint32_t, std::string> shown;
    std::vector<passedentry> passed;
    std::size_t passedcount = 0;
};

scannedtree takentree()
{
    scannedtree taken;
    const auto kinds = partof<std::uint8_t>(treekinds);
    taken.parents = partof<std::int32_t>(treeparents);
    const std::string names = bytesof(treenames);
    const auto nameends = partof<std::uint32_t>(treenameends);
    const auto latin1 = partof<std::uint8_t>(treelatin1);
    taken.sizes = partof<std::uint32_t>(treesizes);
    taken.held = partof<std::uint32_t>(treeheld);
    taken.offsets = partof<double>(treeoffsets);
    for (std::size_t i = 0; i < kinds.size(); ++i) {
        const std::string last = nth(names, nameends, i);
        const std::int32_t parent = taken.parents[i];
        taken.names.push_back(parent < 0 ? last : taken.names.at(static_cast<std::size_t>(parent)) + "/" + last);
        taken.kinds.push_back(kinds[i]);
        taken.latin1.push_back(latin1[i]);
    }
    const auto shownslots = partof<std::uint32_t>(treeshownslots);
    const std::string shown = bytesof(treeshown);
    const auto shownends = partof<std::uint32_t>(treeshownends);
    for (std::size_t i = 0; i < shownslots.size(); ++i)
        taken.shown[shownslots[i]] = nth(shown, shownends, i);
    const std::string passednames = bytesof(treepassednames);
    const auto passedends = partof<std::uint32_t>(treepassedends);
    const auto passedkinds = partof<std::uint8_t>(treepassedkinds);
    const auto passedactions = partof<std::uint8_t>(treepassedactions);
    const auto passedreasons = partof<std::uint8_t>(treepassedreasons);
    const auto passedrules = partof<std::uint8_t>(treepassedrules);
    for (std::size_t i = 0; i < passedkinds.size(); ++i)
        taken.passed.push_back(
            {nth(passednames, passedends, i), passedkinds[i], passedactions[i], passedreasons[i], passedrules[i]});
    taken.passedcount = static_cast<std::size_t>(webpassedcount());
    webtreedone();
    return taken;
}

class webtree : public extraction {
protected:
    // The page's tree of `bytes`: each entry in it, by its full name, as
    // snapshot() shows what kolvatra made, a file's data taken from the
    // archive where the page takes it and zeros past what it holds.
    tree pagetree(const std::string& bytes)
    {
        writefile(archive, bytes);
        EXPECT_TRUE(webscan(archive.c_str()));
        scanned = takentree();
        tree shown;
        for (std::size_t i = 0; i < scanned.names.size(); ++i) {
            if (scanned.kinds[i] == directorykind) {
                shown[scanned.names[i]] = "<dir 0755>";
                continue;
            }
            std::string data =
                bytes.substr(static_cast<std::size_t>(scanned.offsets[i]), static_cast<std::size_t>(scanned.held[i]));
            data.resize(static_cast<std::size_t>(scanned.sizes[i]), '\0');
            shown[scanned.names[i]] = data;
        }
        return shown;
    }

    scannedtree scanned; // what the last pagetree took
};

TEST_F(webtree, holdswhatkolvatramakes)
{
    const std::string longname(256, 'n');
    struct {
        const char* what;
        std::string bytes;
        tree made; // by kolvatra, and in the page's tree
        std::size_t entries; // in the tree or named as left out: the zero header too, what follows it not
    } const cases[] = {
        {"a zero header ends the walk, the file after it is not made",
         archivebytes{}.header().file("a", "x").entry("", 0, filekind).file("b", "y").bytes,
         {{"a", "x"}},
         2},
        {"a file name of all 256 bytes is never made",
         archivebytes{}.header().file("a", "x").file(longname, "data").bytes,
         {{"a", "x"}},
         2},
        {"a directory name of 256 bytes is never made",
         archivebytes{}.header().directory(std::string(256, 'd')).file("b", "y").bytes,
         {{"b", "y"}},
         2},
        {"a later file replaces an earlier one, in its directory, and data cut short reads as zeros",
         archivebytes{}
             .header()
             .directory("d")
             .file("d/f", "first")
             .file("./d//f", "second")
             .entry("c", 5, filekind)
             .raw("ab")
             .bytes,
         {{"d", "<dir 0755>"}, {"d/f", "second"}, {"c", std::string("ab\0\0\0", 5)}},
         4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fresh();
        extract(c.bytes);
        EXPECT_EQ(snapshot(work), c.made);
        EXPECT_EQ(pagetree(c.bytes), c.made);
        EXPECT_EQ(scanned.names.size() + scanned.passedcount, c.entries);
    }
}

// Where kolvatra's run ends at a name it refuses, the page leaves that entry
// out and goes on, as kolvatra-list does; the walk's own end ends its tree.
TEST_F(webtree, goesonpastarefusedname)
{
    const std::string bytes = archivebytes{}
                                  .header()
                                  .file("../up", "x")
                                  .file("missing/f", "y")
                                  .file("b", "z")
                                  .entry("", 0, filekind)
                                  .file("c", "w")
                                  .bytes;
    EXPECT_EQ(pagetree(bytes), (tree{{"b", "z"}}));
    EXPECT_EQ(scanned.passed,
              (std::vector<passedentry>{{"../up", filekind, actionends, reasonleaves, pageruleplan},
                                        {"missing/f", filekind, actionends, reasonnoparent, pageruleplan},
                                        {"", filekind, actionends, reasonnoname, pageruleplan}}));
    EXPECT_EQ(scanned.passedcount, 3u);
}

// The names the zip and the folder take beyond what kolvatra makes, each
// case the tree's full names in slot order and the entries left out, in the
// walk's order.
TEST_F(webtree, thezipsnamerules)
{
    const std::string e9(1, '\xe9'); // é in ISO-8859-1
    const std::string eacute = "\xc3\xa9"; // é in UTF-8
    const std::string longlatin1(200, '\xe9'); // 200 bytes stored, 400 decoded
    std::string longdecoded;
    for (std::size_t i = 0; i < longlatin1.size(); ++i)
        longdecoded += eacute;
    auto made = [](std::string name, int kind) {
        return passedentry{std::move(name), kind, actionmade, reasonnone, pageruleplan};
    };
    auto ruled = [&made](std::string name, int kind, int rule) {
        passedentry entry = made(std::move(name), kind);
        entry.rule = rule;
        return entry;
    };
    struct {
        const char* what;
        std::string bytes;
        std::vector<std::string> names;
        std::vector<passedentry> passed;
    } const cases[] = {
        {"Windows' separators, drives and devices",
         archivebytes{}
             .header()
             .file("a\\..\\b", "x")
             .file("\\top", "x")
             .file("C:x", "x")
             .file("con.txt", "x")
             .directory("d")
             .file("d/LpT3", "x")
             .file("d/x\\aux.c", "x")
             .file("com0", "x")
             .file("cons", "x")
             .file("1:x", "x")
             .bytes,
         {"d", "com0", "cons", "1:x"},
         {ruled("a\\134..\\134b", filekind, pageruleleaves), ruled("\\134top", filekind, pageruleleaves),
          ruled("C:x", filekind, pageruleleaves), ruled("con.txt", filekind, pageruledevice),
          ruled("d/LpT3", filekind, pageruledevice), ruled("d/x\\134aux.c", filekind, pageruledevice)}},
        {"a component too long once decoded, and what is below it",
         archivebytes{}.header().directory(longlatin1).file(longlatin1 + "/con", "x").file("f", "x").bytes,
         {"f"},
         {ruled(longdecoded, directorykind, pageruletoolong), ruled(longdecoded + "/con", filekind, pageruledevice)}},
        {"names that decode alike: the first is kept, a directory is the same directory",
         archivebytes{}
             .header()
             .file(e9, "latin")
             .file(eacute, "utf")
             .directory("d" + e9)
             .directory("d" + eacute)
             .file("d" + eacute + "/in", "x")
             .directory("f" + e9)
             .file("f" + eacute, "x")
             .bytes,
         {eacute, "d" + eacute, "d" + eacute + "/in", "f" + eacute},
         {ruled(eacute, filekind, pagerulesamename), ruled("f" + eacute, filekind, pageruleotherkind)}},
        {"below a name left out",
         archivebytes{}
             .header()
             .file(e9, "x")
             .directory(eacute)
             .file(eacute + "/x", "x")
             .directory("con")
             .file("con/y", "y")
             .bytes,
         {eacute},
         {ruled(eacute, directorykind, pageruleotherkind), ruled(eacute + "/x", filekind, pageruleunder),
          ruled("con", directorykind, pageruledevice), ruled("con/y", filekind, pageruledevice)}},
        {"a file replaced takes the place of the later entry, and the earlier is named",
         archivebytes{}.header().file("a", "1").file("b", "2").file("./a", "3").file("d//c", "4").file("c", "5").bytes,
         {"b", "a", "c"},
         {{"a", filekind, actionreplaced, reasonnone, pageruleplan},
          {"d//c", filekind, actionends, reasonnoparent, pageruleplan}}},
        {"a file replaced under a name kolvatra normalises is named as stored",
         archivebytes{}.header().directory("d").file("./d//c", "1").file("d/c", "2").bytes,
         {"d", "d/c"},
         {{"./d//c", filekind, actionreplaced, reasonnone, pageruleplan}}},
        {"a directory that stands already is no loss",
         archivebytes{}.header().directory("d").directory("d/").directory(".").bytes,
         {"d"},
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        pagetree(c.bytes);
        EXPECT_EQ(scanned.names, c.names);
        // The names left out are shown decoded, ISO-8859-1's as UTF-8, and
        // escaped as on a terminal.
        EXPECT_EQ(scanned.passed, c.passed);
        EXPECT_EQ(scanned.passedcount, c.passed.size());
    }
}

// What the worker shows of the names: the shown text of a component where
// it is not the decoded one, ISO-8859-1's marked; and the first thousand
// entries left out, with the count of them all.
TEST_F(webtree, shownnamesandthepassedkept)
{
    pagetree(archivebytes{}.header().file("t\x01", "x").file("gr\xfc\xdf", "x").file("\xa0\x81", "x").bytes);
    EXPECT_EQ(scanned.names, (std::vector<std::string>{"t\x01", "gr\xc3\xbc\xc3\x9f", "\xc2\xa0\xc2\x81"}));
    EXPECT_EQ(scanned.latin1, (std::vector<int>{0, 1, 1}));
    EXPECT_EQ(scanned.shown, (std::map<std::uint32_t, std::string>{{0, "t\\001"}, {2, "\xc2\xa0\\201"}}));

    archivebytes many;
    many.header();
    for (int i = 0; i < passedkept + 1; ++i)
        many.file("../" + std::to_string(i), "");
    many.file("kept", "");
    pagetree(many.bytes);
    EXPECT_EQ(scanned.names, (std::vector<std::string>{"kept"}));
    ASSERT_EQ(scanned.passed.size(), static_cast<std::size_t>(passedkept));
    EXPECT_EQ(scanned.passed.back().name, "../" + std::to_string(passedkept - 1));
    EXPECT_EQ(scanned.passedcount, static_cast<std::size_t>(passedkept) + 1);
}

// Opening the archive on the page (webopen) is one walk: kolvatra-list's
// listing, messages and status, each name in them in the page's form (a
// name not valid UTF-8 read as ISO-8859-1), and the same tree webscan makes.
TEST_F(webtree, openlistsandmakesthetreeinonewalk)
{
    struct {
        const char* what;
        std::string bytes;
        std::string out;
        std::string err;
        int status;
    } const cases[] = {
        {"names as kolvatra-list writes them",
         archivebytes{}.header(3, -4).directory("d").file("d/readme", "hello").bytes,
         "3\n-4\nDIR:             d\nFILE:          5 d/readme\nallsize: 5\n", "", 0},
        {"a name not valid UTF-8 read as ISO-8859-1, its controls escaped",
         archivebytes{}.header().file("gr\xfc\xdf\x85", "x").file("t\x01\\", "y").bytes,
         "0\n0\nFILE:          1 gr\xc3\xbc\xc3\x9f\\205\nFILE:          1 t\\001\\134\nallsize: 2\n", "", 0},
        {"the messages' names in the same form, and mkdir's reason in the commands' words",
         archivebytes{}.header().file("../\xe9", "x").directory(std::string(256, 'd')).directory("/\x85").bytes,
         "0\n0\nFILE:          1 ../\xc3\xa9\nDIR:             " + std::string(256, 'd') +
             "\nDIR:             /\\205\nallsize: 1\n",
         "Name leaves the directory (../\xc3\xa9)\nmkdir: File name too long\nName leaves the directory (/\\205)\n", 1},
        {"data cut short", archivebytes{}.header().entry("c\xe9", 5, filekind).raw("ab").bytes,
         "0\n0\nFILE:          5 c\xc3\xa9\nallsize: 5\n", "Input file truncated (c\xc3\xa9)\n", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        writefile(archive, c.bytes);
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        const int status = webopen(archive.c_str());
        webopened();
        const std::string out = testing::internal::GetCapturedStdout();
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(out, c.out);
        EXPECT_EQ(err, c.err);
        EXPECT_EQ(status, c.status);
        const scannedtree opened = takentree();
        EXPECT_TRUE(webscan(archive.c_str()));
        const scannedtree scannedalone = takentree();
        EXPECT_EQ(opened.names, scannedalone.names);
        EXPECT_EQ(opened.kinds, scannedalone.kinds);
        EXPECT_EQ(opened.offsets, scannedalone.offsets);
        EXPECT_EQ(opened.held, scannedalone.held);
        EXPECT_EQ(opened.passed, scannedalone.passed);
        EXPECT_FALSE(opened.names.empty() && opened.passed.empty());
    }
}

// Each file's slot holds the digest of the header right before its data,
// the header of the entry that made it last; a directory's holds none. The
// digest of a header is that of its name up to the NUL, its size and kind
// (zlib.crc32 of b"e" + the size and kind as stored, for an empty "e"), so
// that it changes with each of them and not with the bytes after the NUL.
TEST_F(webtree, eachfileholdsitsheadersdigest)
{
    const std::string bytes = archivebytes{}
                                  .header()
                                  .directory("d")
                                  .file("d/f", "first")
                                  .file("./d//f", "second")
                                  .file("e", "")
                                  .entry("c", 5, filekind)
                                  .raw("ab")
                                  .bytes;
    writefile(archive, bytes);
    ASSERT_TRUE(webscan(archive.c_str()));
    const auto headers = partof<std::uint32_t>(treeheaders);
    const scannedtree taken = takentree();
    ASSERT_EQ(taken.names, (std::vector<std::string>{"d", "d/f", "e", "c"}));
    ASSERT_EQ(headers.size(), taken.names.size());
    const auto headerat = [&](std::size_t slot) {
        return reinterpret_cast<const unsigned char*>(bytes.data()) + static_cast<std::size_t>(taken.offsets[slot]) -
            entryheadersize;
    };
    EXPECT_EQ(headers[0], 0U);
    for (std::size_t slot = 1; slot < headers.size(); ++slot)
        EXPECT_EQ(headers[slot], webheaderdigest(headerat(slot))) << taken.names[slot];
    const auto first = reinterpret_cast<const unsigned char*>(bytes.data()) + archiveheadersize + entryheadersize;
    EXPECT_NE(headers[1], webheaderdigest(first)) << "d/f holds the later header's";
    EXPECT_EQ(headers[2], 0x44e2bc3cU);
    EXPECT_EQ(headers[3], 0x21f94bedU);

    std::string header(reinterpret_cast<const char*>(headerat(2)), entryheadersize);
    const std::uint32_t digest = webheaderdigest(reinterpret_cast<const unsigned char*>(header.data()));
    const struct {
        const char* what;
        std::size_t at;
        char value;
        bool same;
    } changes[] = {
        {"a byte after the name's NUL", 200, 'x', true},   {"the name", 0, 'g', false},
        {"the NUL after the name", 1, 'x', false},         {"the size", namewidth + 3, 1, false},
        {"the kind", namewidth + sizewidth + 1, 1, false},
    };
    for (const auto& c : changes) {
        SCOPED_TRACE(c.what);
        std::string changed = header;
        changed[c.at] = c.value;
        EXPECT_EQ(webheaderdigest(reinterpret_cast<const unsigned char*>(changed.data())) == digest, c.same);
    }
}

} // namespace
