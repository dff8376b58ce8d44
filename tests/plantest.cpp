// The plan of what kolvatra makes (common/extractplan.h): its rules of the
// name alone, and its decisions on the names made so far, entry by entry.
// The differential test holds the same decisions against kolvatra itself.
#include "common/extractplan.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

namespace {

TEST(decidename, therulesofthenamealone)
{
    const std::string l255(255, 'l');
    const std::string l256(256, 'l');
    struct {
        entryheader entry;
        extractdecision want;
    } const cases[] = {
        {{"a/b", 3, filekind}, {actionmade, reasonnone, 0}},
        {{"a/b", -3, filekind}, {actionmade, reasonnone, 0}}, // the size plays no part
        {{"../a", 1, filekind}, {actionends, reasonleaves, EACCES}},
        {{"/a", 0, directorykind}, {actionpassed, reasonleaves, EACCES}},
        {{"", 0, filekind}, {actionends, reasonnoname, ENOENT}},
        {{"a/", 0, filekind}, {actionends, reasonnoname, ENOENT}},
        {{"a/.", 0, filekind}, {actionends, reasonnoname, ENOENT}},
        {{"", 0, directorykind}, {actionpassed, reasonnoname, ENOENT}},
        {{"a/", 0, directorykind}, {actionmade, reasonnone, 0}},
        {{".", 0, directorykind}, {actionmade, reasonnone, 0}}, // what stands there decides
        {{l255, 0, filekind}, {actionmade, reasonnone, 0}},
        {{l256, 0, filekind}, {actionends, reasonlongcomponent, ENAMETOOLONG}},
        {{l256, 0, directorykind}, {actionpassed, reasonlongcomponent, ENAMETOOLONG}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("\"" + c.entry.name.substr(0, 20) + "\" kind " + std::to_string(c.entry.kind));
        const extractdecision got = decidename(c.entry);
        EXPECT_EQ(got.action, c.want.action);
        EXPECT_EQ(got.reason, c.want.reason);
        EXPECT_EQ(got.error, c.want.error);
    }
}

// One archive's entries in turn, each decided on the names the ones before
// it made, as in an empty directory.
TEST(decide, onthenamesmadesofar)
{
    struct step {
        entryheader entry;
        extractdecision want;
    };
    const std::vector<step> steps = {
        {{"f", -1, filekind}, {actionpassed, reasonnegativesize, 0}}, // nothing claimed
        {{"f", 1, filekind}, {actionmade, reasonnone, 0}},
        {{"./f", 2, filekind}, {actionreplaces, reasonnone, 0}},
        {{"f", 0, directorykind}, {actionpassed, reasontaken, EEXIST}},
        {{"f/x", 0, filekind}, {actionends, reasonnotdirectory, ENOTDIR}},
        {{"f/./x/y", 0, directorykind}, {actionpassed, reasonnotdirectory, ENOTDIR}},
        {{"d/x", 0, filekind}, {actionends, reasonnoparent, ENOENT}},
        {{"d/x", 0, directorykind}, {actionpassed, reasonnoparent, ENOENT}},
        {{"d//", 0, directorykind}, {actionmade, reasonnone, 0}},
        {{"d", 0, filekind}, {actionends, reasontaken, EEXIST}},
        {{"./d/", 0, directorykind}, {actionpassed, reasonexists, EEXIST}},
        {{"d/.", 0, directorykind}, {actionpassed, reasonexists, EEXIST}},
        {{".", 0, directorykind}, {actionpassed, reasonexists, EEXIST}},
        {{"f/.", 0, directorykind}, {actionpassed, reasonnotdirectory, ENOTDIR}},
        {{"d/./e", 0, directorykind}, {actionmade, reasonnone, 0}},
        {{"d//e/g", 5, filekind}, {actionmade, reasonnone, 0}},
        {{"x/.", 0, directorykind}, {actionpassed, reasonnoparent, ENOENT}},
    };
    madenames made;
    for (std::size_t i = 0; i < steps.size(); ++i) {
        SCOPED_TRACE("step " + std::to_string(i) + ": \"" + steps[i].entry.name + "\"");
        made.entry = i;
        const extractdecision got = decide(steps[i].entry, made);
        EXPECT_EQ(got.action, steps[i].want.action);
        EXPECT_EQ(got.reason, steps[i].want.reason);
        EXPECT_EQ(got.error, steps[i].want.error);
        // The replaced file is the one the entry before made.
        if (got.action == actionreplaces) {
            EXPECT_EQ(made.replaced, 1u);
        }
    }
}

} // namespace
