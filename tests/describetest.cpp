// The words of a decision (common/describe.h): the line each command writes
// for an entry kolvatra does not make, and the sentence of the page, for
// every action and reason the plan gives. The commands' suites hold the same
// lines as users see them.
#include "common/describe.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

namespace {

TEST(describe, thelineofeachdecision)
{
    struct {
        extractdecision decision;
        const char* want;
    } const cases[] = {
        {{actionmade, reasonnone, 0}, ""},
        {{actionreplaces, reasonnone, 0}, ""},
        {{actionpassed, reasonexists, EEXIST}, ""},
        {{actionpassed, reasonnegativesize, 0}, ""},
        {{actionends, reasonleaves, EACCES}, "Name leaves the directory (x/y)\n"},
        {{actionpassed, reasonleaves, EACCES}, "Name leaves the directory (x/y)\n"},
        {{actionends, reasonnoname, ENOENT}, "Out file open error (x/y)\n"},
        {{actionends, reasonlongcomponent, ENAMETOOLONG}, "Out file open error (x/y)\n"},
        {{actionends, reasontaken, EEXIST}, "Out file open error (x/y)\n"},
        {{actionpassed, reasonnoname, ENOENT}, "mkdir: No such file or directory\n"},
        {{actionpassed, reasonlongcomponent, ENAMETOOLONG}, "mkdir: File name too long\n"},
        {{actionpassed, reasonnotdirectory, ENOTDIR}, "mkdir: Not a directory\n"},
        {{actionpassed, reasontaken, EEXIST}, "mkdir: File exists\n"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(describe(c.decision, "x/y"), c.want)
            << "action " << c.decision.action << " reason " << c.decision.reason;
}

TEST(describe, thesentenceofthepage)
{
    const std::string refused = "refused: see the messages";
    const std::string notbefore = "the directory it goes in is not made before it";
    struct {
        int action;
        extractreason reason;
        std::string want;
    } const cases[] = {
        {actionpassed, reasonexists, ""},
        {actionpassed, reasonnegativesize, refused},
        {actionends, reasonleaves, refused},
        {actionends, reasonnoname, refused},
        {actionpassed, reasonlongcomponent, refused},
        {actionends, reasonnoparent, notbefore},
        {actionpassed, reasonnotdirectory, notbefore},
        {actionends, reasontaken, "an entry of the other kind has this name"},
        {actionreplaced, reasonnone, "a later entry of the same name replaces it"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(describesentence(c.action, c.reason), c.want) << "action " << c.action << " reason " << c.reason;
}

} // namespace
