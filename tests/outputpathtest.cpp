#include "command/outputpath.h"

#include <gtest/gtest.h>

namespace {

TEST(leavesdirectory, absoluteanddotdotcomponents)
{
    struct {
        const char* name;
        bool leaves;
    } const cases[] = {
        {"/etc/passwd", true},  {"/", true},          {"..", true},          {"../x", true},
        {"a/..", true},         {"a/../b", true},     {"a/b/../../..", true}, {"a//../b", true},
        {"../", true},          {"a", false},         {"a/b", false},        {"", false},
        {".", false},           {"./a", false},       {"...", false},        {"..a", false},
        {"a..", false},         {"a/..b/c", false},   {"a/b/", false},       {".../x", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(leavesdirectory(c.name), c.leaves) << "name \"" << c.name << "\"";
}

} // namespace
