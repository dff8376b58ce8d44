// The name rule and the name helpers every command shares.
#include "archive/format.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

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

} // namespace
