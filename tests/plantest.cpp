// The plan of what kolvatra makes (common/extractplan.h): its rules of the
// name alone, and its decisions on the tree made so far, entry by entry
// (common/extractsite.h). The differential test holds the same decisions
// against kolvatra itself.
#include "common/extractplan.h"
#include "common/extractsite.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <string>
#include <vector>

namespace {

// An entry as the walk hands it out, its name shown as stored.
walkentry walked(const entryheader& header, std::uint64_t offset = 0, std::uint64_t held = 0)
{
    return {header, header.name, offset, held, walkmet::nothing};
}

// The full name of a node of the tree, from the root.
std::string nameof(const extractsite& tree, std::uint32_t node)
{
    std::string name;
    for (; node != 0; node = tree.nodes()[node].parent)
        name = std::string(tree.nameof(node)) + (name.empty() ? "" : "/" + name);
    return name;
}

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
    extractsite made;
    std::vector<std::string> names; // of each node, as the decisions name it
    for (std::size_t i = 0; i < steps.size(); ++i) {
        SCOPED_TRACE("step " + std::to_string(i) + ": \"" + steps[i].entry.name + "\"");
        const extractdecision got = decide(walked(steps[i].entry), made);
        EXPECT_EQ(got.action, steps[i].want.action);
        EXPECT_EQ(got.reason, steps[i].want.reason);
        EXPECT_EQ(got.error, steps[i].want.error);
        if (got.action == actionmade) {
            EXPECT_EQ(got.node, made.nodes().size() - 1) << "a new node holds what is made";
            names.push_back(normalisedname(steps[i].entry.name));
        }
        // The replaced file is the one the second entry made: the first node.
        if (got.action == actionreplaces) {
            EXPECT_EQ(got.node, 1u);
        }
    }
    ASSERT_EQ(made.nodes().size(), names.size() + 1);
    for (std::uint32_t node = 1; node < made.nodes().size(); ++node)
        EXPECT_EQ(nameof(made, node), names[node - 1]);
}

// The tree's nodes as kolvatra-mount serves them: each directory's children
// in the order they were made, its subdirectories counted, a file's data
// where the entry that holds it last says, and a node left out kept for the
// plan but no longer counted.
TEST(extractsite, holdsthenodes)
{
    extractsite tree;
    EXPECT_EQ(decide(walked({"d", 0, directorykind}), tree).node, 1u);
    EXPECT_EQ(decide(walked({"d/z", 7, filekind}, 100, 7), tree).node, 2u);
    EXPECT_EQ(decide(walked({"d/a", 0, directorykind}), tree).node, 3u);
    EXPECT_EQ(decide(walked({"./d//z", 9, filekind}, 500, 4), tree).node, 2u);
    EXPECT_EQ(decide(walked({"d/a/f", 1, filekind}, 900, 1), tree).node, 4u);

    const std::vector<sitenode>& nodes = tree.nodes();
    ASSERT_EQ(nodes.size(), 5u);
    EXPECT_TRUE(nodes[0].directory);
    EXPECT_EQ(tree.contents(nodes[0]).subdirectories, 1u);
    EXPECT_EQ(nodes[1].parent, 0u);
    const sitecontents& d = tree.contents(nodes[1]);
    EXPECT_EQ(d.subdirectories, 1u);
    ASSERT_EQ(d.children.size(), 2u);
    EXPECT_EQ(tree.nameof(d.children[0]), "z"); // made first, though "a" sorts first
    EXPECT_EQ(tree.nameof(d.children[1]), "a");
    EXPECT_EQ(tree.find(1, "a"), 3u);
    EXPECT_EQ(tree.find(1, "z"), 2u);
    EXPECT_EQ(tree.find(0, "z"), 0u);
    EXPECT_EQ(tree.find(3, "f"), 4u);
    const sitenode& z = nodes[2];
    EXPECT_FALSE(z.directory);
    EXPECT_EQ(z.parent, 1u);
    EXPECT_EQ(z.offset, 500u); // the later entry's
    EXPECT_EQ(z.size, 9u);
    EXPECT_EQ(z.held, 4u);
    EXPECT_EQ(nodes[4].parent, 3u);

    tree.leaveout(3);
    tree.leaveout(3);
    EXPECT_TRUE(nodes[3].leftout);
    EXPECT_EQ(d.subdirectories, 0u);
    // Left out of what is shown, it still stands for the plan.
    const extractdecision below = decide(walked({"d/a/g", 0, filekind}), tree);
    EXPECT_EQ(below.action, actionmade);
    EXPECT_EQ(nodes[below.node].parent, 3u);
    EXPECT_EQ(decide(walked({"d/a", 0, directorykind}), tree).reason, reasonexists);
}

// The index finds every node as it grows past its first size, many times
// over, and across directories whose children share their names.
TEST(extractsite, findseverynodeasitgrows)
{
    extractsite tree;
    std::vector<std::uint32_t> directories;
    for (int d = 0; d < 5; ++d)
        directories.push_back(decide(walked({"d" + std::to_string(d), 0, directorykind}), tree).node);
    for (int f = 0; f < 2000; ++f)
        for (int d = 0; d < 5; ++d)
            ASSERT_EQ(decide(walked({"d" + std::to_string(d) + "/f" + std::to_string(f), 0, filekind}), tree).action,
                      actionmade);
    ASSERT_EQ(tree.nodes().size(), 10006u);
    for (std::uint32_t node = 1; node < tree.nodes().size(); ++node)
        ASSERT_EQ(tree.find(tree.nodes()[node].parent, tree.nameof(node)), node) << nameof(tree, node);
    EXPECT_EQ(tree.find(directories[2], "f2000"), 0u);
    EXPECT_EQ(decide(walked({"d4/f1999", 3, filekind}), tree).action, actionreplaces);
    EXPECT_EQ(nameof(tree, tree.find(directories[4], "f1999")), "d4/f1999");
}

// A site that lists nothing, as the page's, decides every entry as a
// listed one and holds the same nodes.
TEST(extractsite, unlisteddecidesasthelisted)
{
    extractsite listed;
    extractsite unlisted(sitelisting::unlisted);
    const entryheader entries[] = {
        {"d", 0, directorykind}, {"d/f", 3, filekind},      {"d/f", 5, filekind},         {"d/f/g", 1, filekind},
        {"d", 0, directorykind}, {"e/x", 1, filekind},      {"./d//s", 0, directorykind}, {"d/s/t", 2, filekind},
        {"f", 0, directorykind}, {"d/f", 0, directorykind},
    };
    for (const entryheader& header : entries) {
        const extractdecision fromlisted = decide(walked(header, 10, 1), listed);
        const extractdecision fromunlisted = decide(walked(header, 10, 1), unlisted);
        EXPECT_EQ(fromunlisted.action, fromlisted.action) << header.name;
        EXPECT_EQ(fromunlisted.reason, fromlisted.reason) << header.name;
        EXPECT_EQ(fromunlisted.node, fromlisted.node) << header.name;
    }
    unlisted.leaveout(3);
    EXPECT_TRUE(unlisted.nodes()[3].leftout);
    ASSERT_EQ(unlisted.nodes().size(), listed.nodes().size());
    for (std::uint32_t node = 1; node < listed.nodes().size(); ++node) {
        EXPECT_EQ(nameof(unlisted, node), nameof(listed, node));
        EXPECT_EQ(unlisted.nodes()[node].size, listed.nodes()[node].size);
    }
}

// The tree resolves the names as shown, which --names=latin1 converts:
// two stored names that differ convert to names that differ.
TEST(extractsite, resolvesthenamesasshown)
{
    extractsite tree;
    walkentry directory = walked({"gr\xfc\xdf", 0, directorykind});
    directory.shown = "gr\xc3\xbc\xc3\x9f";
    ASSERT_EQ(decide(directory, tree).action, actionmade);
    walkentry file = walked({"gr\xfc\xdf/f", 0, filekind});
    file.shown = "gr\xc3\xbc\xc3\x9f/f";
    ASSERT_EQ(decide(file, tree).action, actionmade);
    EXPECT_EQ(nameof(tree, 2), "gr\xc3\xbc\xc3\x9f/f");
}

// A target's claim carries the system's error for a refusal of its own;
// the plan takes it from there, whatever errno says after it.
class refusingtarget final : public extracttarget {
public:
    int error;
    explicit refusingtarget(int given)
        : error(given)
    {
    }
    claimed claimfile(const walkentry&) override { return refuse(); }
    claimed claimdirectory(const walkentry&) override { return refuse(); }

private:
    claimed refuse()
    {
        errno = EINTR;
        return {standing::failed, error};
    }
};

TEST(decide, takestheclaimserror)
{
    for (const int error : {EROFS, ENOSPC, EACCES}) {
        refusingtarget target(error);
        const extractdecision file = decide(walked({"f", 1, filekind}), target);
        EXPECT_EQ(file.action, actionends);
        EXPECT_EQ(file.reason, reasonsystem);
        EXPECT_EQ(file.error, error);
        const extractdecision directory = decide(walked({"d", 0, directorykind}), target);
        EXPECT_EQ(directory.action, actionpassed);
        EXPECT_EQ(directory.error, error);
    }
}

} // namespace
