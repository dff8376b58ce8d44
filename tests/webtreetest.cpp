// The page's tree, from web/webtree.cpp built natively with the worker's
// calls recorded here, against kolvatra's real extraction of the same bytes
// into an empty directory: the entries the page puts in its tree, its zip
// and its downloads are those kolvatra makes, with their kinds, sizes and
// the place and length of their data in the archive.
#include "archivebytes.h"
#include "common/extractplan.h"
#include "extraction.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace {

struct webcall {
    std::string name;
    std::string resolved;
    int kind;
    double offset;
    double size;
    double held;
    int action;
    int reason;
};

std::vector<webcall> calls;

} // namespace

// What the worker is given (weblibrary.js).
extern "C" void webentry(const char* name, std::size_t namelength, const char* resolved, std::size_t resolvedlength,
                         int kind, double offset, double size, double held, int action, int reason)
{
    calls.push_back({std::string(name, namelength), std::string(resolved, resolvedlength), kind, offset, size, held,
                     action, reason});
}

extern "C" void webchange(std::size_t index, int action) { calls.at(index).action = action; }

extern "C" std::size_t webscan(const char* path);

namespace {

class webtree : public extraction {
protected:
    // The page's tree of `bytes`: each entry in it, by its resolved name,
    // as snapshot() shows what kolvatra made, a file's data taken from the
    // archive where the page takes it and zeros past what it holds.
    tree pagetree(const std::string& bytes)
    {
        writefile(archive, bytes);
        calls.clear();
        scanned = webscan(archive.c_str());
        tree shown;
        for (const webcall& call : calls) {
            if (call.action != actionmade && call.action != actionreplaces)
                continue;
            if (call.kind == directorykind) {
                shown[call.resolved] = "<dir 0755>";
                continue;
            }
            std::string data = bytes.substr(static_cast<std::size_t>(call.offset), static_cast<std::size_t>(call.held));
            data.resize(static_cast<std::size_t>(call.size), '\0');
            shown[call.resolved] = data;
        }
        return shown;
    }

    std::size_t scanned = 0; // what the last webscan returned
};

TEST_F(webtree, holdswhatkolvatramakes)
{
    const std::string longname(256, 'n');
    struct {
        const char* what;
        std::string bytes;
        tree made; // by kolvatra, and in the page's tree
        std::size_t entries; // handed to the worker, the zero header and those left out of the tree included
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
        EXPECT_EQ(calls.size(), c.entries);
        EXPECT_EQ(scanned, c.entries);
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
    EXPECT_EQ(scanned, 4u);
    ASSERT_EQ(calls.size(), 4u);
    EXPECT_EQ(calls[0].reason, reasonleaves);
    EXPECT_EQ(calls[1].reason, reasonnoparent);
    EXPECT_EQ(calls[2].action, actionmade);
    EXPECT_EQ(calls[3].reason, reasonnoname);
}

} // namespace
