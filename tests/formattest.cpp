// The name rule and the name helpers every command shares.
#include "archive/format.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// The rule is purely textual: a name leaves when it starts with a slash or when one whole
// component is "..", even if the path would resolve back inside, as "a/../b" does. Dots within a
// longer component do not count, so "..a", "..." and ".. " with its trailing space stay inside,
// and so does the empty name.
TEST(leavesdirectory, absoluteanddotdotcomponents)
{
    struct {
        const char* name;
        bool leaves;
    } const cases[] = {
        {"/etc/passwd", true},  {"/", true},       {"..", true},    {"../x", true}, {"a/..", true}, {"a/../b", true},
        {"a/b/../../..", true}, {"a//../b", true}, {"../", true},   {"a", false},   {"a/b", false}, {"", false},
        {".", false},           {"./a", false},    {"...", false},  {"..a", false}, {"a..", false}, {"a/..b/c", false},
        {"a/b/", false},        {".../x", false},  {"a//b", false}, {"./..", true}, {"../.", true}, {"a/../", true},
        {"a/..//", true},       {"..//", true},    {"a//", false},  {"./", false},  {"//", true},   {"a/./b", false},
        {"a/.../b", false},     {"b/..a", false},  {".. ", false},  {"a/.", false}, {".a", false},  {"a.", false},
        {"x/.b", false},        {"b./x", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(leavesdirectory(c.name), c.leaves) << "name \"" << c.name << "\"";
}

} // namespace

namespace {

// A name with n slashes gives n + 1 components: "a//b/" has three slashes and gives "a", "", "b",
// "". The empty name therefore gives one empty component, not an empty list.
TEST(namecomponents, splitsatslasheskeepingemptyones)
{
    struct {
        const char* name;
        std::vector<std::string> components;
    } const cases[] = {
        {"a", {"a"}},      {"a/b", {"a", "b"}}, {"a//b/", {"a", "", "b", ""}},
        {"/x", {"", "x"}}, {"", {""}},          {"./..", {".", ".."}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(namecomponents(c.name), c.components) << "name \"" << c.name << "\"";
}

// Only the last component decides: it must be empty or exactly ".". A name ending in ".." gives
// false here, and leavesdirectory is what catches it.
TEST(namesnofile, emptyslashanddotendings)
{
    struct {
        const char* name;
        bool nofile;
    } const cases[] = {
        {"", true},      {"d/", true},    {".", true},     {"a/.", true},   {"a//", true}, {"/", true},
        {"f", false},    {"a/f", false},  {".f", false},   {"f.", false},   {"..", false}, {"a/..b", false},
        {"a//b", false}, {"./..", false}, {"..a", false},  {"a/..", false}, {"./", true},  {"./f", false},
        {"a/./", true},  {"//", true},    {"a/b.", false}, {"a/.f", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(namesnofile(c.name), c.nofile) << "name \"" << c.name << "\"";
}

// A name made of slashes alone comes back whole, since trimming "/" to "" would turn an absolute
// name into an empty one.
TEST(withouttrailingslashes, dropsonlytrailingslashes)
{
    struct {
        const char* name;
        const char* trimmed;
    } const cases[] = {
        {"a", "a"}, {"a/", "a"}, {"a//", "a"}, {"a/b/", "a/b"}, {"a//b", "a//b"}, {"/", "/"}, {"///", "///"}, {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(withouttrailingslashes(c.name), c.trimmed) << "name \"" << c.name << "\"";
}

// The limit holds for each component, not for the whole name: 255 + 1 + 255 = 511 bytes pass, and
// 300 slashes hold only empty components.
TEST(componenttoolong, overthe255bytesofacomponent)
{
    const std::string l255(255, 'l');
    const std::string l256(256, 'l');
    struct {
        std::string name;
        bool toolong;
    } const cases[] = {
        {l255, false},
        {l256, true},
        {"a/" + l255, false},
        {l255 + "/a", false},
        {"a/" + l256, true},
        {l256 + "/", true},
        {l255 + "/" + l255, false},
        {"", false},
        {"/" + l255, false},
        {std::string(300, '/'), false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(componenttoolong(c.name), c.toolong) << "a name of " << c.name.size() << " bytes";
}

// ".." is kept, so leavesdirectory still refuses the result. A leading slash is not: "//" becomes
// "", which no longer counts as leaving, so an absolute name has to be tested before it is
// normalised.
TEST(normalisedname, leavesoutemptyanddotcomponents)
{
    struct {
        const char* name;
        const char* normalised;
    } const cases[] = {
        {"a", "a"}, {"a/b", "a/b"}, {"./a", "a"}, {"a/./b", "a/b"}, {"a//b/", "a/b"}, {"s/.", "s"},
        {".", ""},  {"./", ""},     {"", ""},     {"//", ""},       {"a/..", "a/.."}, {".a/b.", ".a/b."},
    };
    for (const auto& c : cases)
        EXPECT_EQ(normalisedname(c.name), c.normalised) << "name \"" << c.name << "\"";
}

// Name, size and kind must all match, because such an entry ends a listing, while a nameless
// directory or a nameless file with data is reported and passed over.
TEST(zeroentry, onlyanamelessfileofsizezero)
{
    struct {
        entryheader entry;
        bool zeros;
    } const cases[] = {
        {{"", 0, filekind}, true},   {{"", 0, directorykind}, false}, {{"", 1, filekind}, false},
        {{"", -1, filekind}, false}, {{"a", 0, filekind}, false},     {{"", 0, 2}, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(zeroentry(c.entry), c.zeros) << "\"" << c.entry.name << "\" " << c.entry.size << " " << c.entry.kind;
}

} // namespace
