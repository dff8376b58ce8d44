// The tree of what kolvatra makes of an archive in an empty directory, as
// the plan decides it (common/extractplan.h): the target the plan runs on
// for kolvatra-mount, the page and the tests. Each node is a directory or a
// file; a file names where its data lies in the archive, and holds nothing
// of it. kolvatra-mount serves the nodes as they are; the page's tree is
// exported from them.
//
// It answers a claim as the system resolves a name in such a directory,
// component by component, where nothing but the entries made stands. The
// names are the walk's as shown (walkentry::converted): the same as stored
// but with --names=latin1, whose conversion keeps '/' and '.' and gives two
// names the same form only when they are the same, so the tree resolves
// them as kolvatra's directory resolves the names stored.
#pragma once

#include "common/extractplan.h"
#include "common/walkarchive.h"

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

// The node at index 0 is the root; FUSE numbers a node's inode its index
// plus one. What a directory holds is kept beside the nodes, once for each
// directory (sitecontents), so that a file's node is a few numbers.
struct sitenode {
    std::uint64_t offset = 0; // of a file's data in the archive
    std::uint32_t size = 0; // a file's declared size, which is never negative
    std::uint32_t held = 0; // how much of it the archive holds; the rest reads as zeros
    std::uint32_t parent = 0;
    std::uint32_t contents = 0; // of a directory: its place among the contents
    std::uint32_t place = 0; // among the children its directory lists
    bool directory = false;
    // Made by the plan but not shown, for a rule of the caller's own
    // (leaveout); what is below it is not shown either.
    bool leftout = false;
};

// What a directory holds. A name is held once, as the key of its
// children, which `listed` points into; the contents are moved, never
// copied, so the keys stay where they are.
struct sitecontents {
    sitecontents() = default;
    sitecontents(sitecontents&&) = default;
    sitecontents& operator=(sitecontents&&) = default;
    sitecontents(const sitecontents&) = delete;
    sitecontents& operator=(const sitecontents&) = delete;

    using childnames = std::map<std::string, std::uint32_t, std::less<>>; // nodes, by name as shown
    childnames children;
    std::vector<childnames::const_iterator> listed; // the same, in the order they were made
    std::uint32_t subdirectories = 0; // shown, for the link count
};

class extractsite final : public extracttarget {
public:
    // The root alone.
    extractsite();

    const std::vector<sitenode>& nodes() const { return made; }
    const sitecontents& contents(const sitenode& directory) const { return held[directory.contents]; }
    // The last component of a node's name, as shown.
    const std::string& nameof(const sitenode& node) const
    {
        return contents(made[node.parent]).listed[node.place]->first;
    }

    // A file's claim that finds nothing makes its node, and one that finds a
    // file takes that node over, with the entry's data; either is the
    // claim's node, and so is a directory's that finds nothing.
    claimed claimfile(const walkentry& entry) override;
    claimed claimdirectory(const walkentry& entry) override;

    // Keeps the node, and what comes below it, for the plan, but out of
    // what is shown.
    void leaveout(std::uint32_t node);

private:
    // What stands at the name: the directory that holds it and its last
    // component, and the node there when there is one.
    struct place {
        standing found;
        std::uint32_t parent;
        std::string_view leaf;
        std::uint32_t node;
    };
    place resolve(std::string_view name) const;
    std::uint32_t add(std::uint32_t parent, std::string_view leaf, bool directory);

    std::vector<sitenode> made;
    std::vector<sitecontents> held; // of each directory, the root's first
};
