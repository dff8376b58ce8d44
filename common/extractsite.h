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

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// The node at index 0 is the root; FUSE numbers a node's inode its index
// plus one. What a directory lists is kept beside the nodes, once for each
// directory (sitecontents), and each node's last component once in one
// table of names, so that a node is a few numbers. A node is made zeroed
// ({}).
struct sitenode {
    std::uint64_t offset; // of a file's data in the archive
    std::uint32_t parent;
    std::uint32_t name; // where its last component begins among the names
    // A file's declared size is never negative, so that it and what the
    // archive holds of it (the rest reads as zeros) leave a bit each.
    std::uint32_t size : 31;
    std::uint32_t directory : 1;
    std::uint32_t held : 31;
    // Made by the plan but not shown, for a rule of the caller's own
    // (leaveout); what is below it is not shown either.
    std::uint32_t leftout : 1;
};

// What a directory lists.
struct sitecontents {
    std::vector<std::uint32_t> children; // nodes, in the order they were made
    std::uint32_t subdirectories = 0; // shown, for the link count
};

// Whether a site keeps what each directory lists, for kolvatra-mount's
// directories and link counts, or finds names alone, for the page.
enum class sitelisting { listed, unlisted };

class extractsite final : public extracttarget {
public:
    // The root alone.
    explicit extractsite(sitelisting listing = sitelisting::listed);

    const std::vector<sitenode>& nodes() const { return made; }
    // Of a listed site.
    const sitecontents& contents(const sitenode& directory) const
    {
        return held[contentsof[static_cast<std::size_t>(&directory - made.data())]];
    }
    // The last component of a node's name, as shown; a NUL follows it.
    std::string_view nameof(std::uint32_t node) const;
    // The node named `name` in `directory`, or 0 (the root, which no
    // directory holds) for none.
    std::uint32_t find(std::uint32_t directory, std::string_view name) const;

    // A file's claim that finds nothing makes its node, and one that finds a
    // file takes that node over, with the entry's data; either is the
    // claim's node, and so is a directory's that finds nothing.
    claimed claimfile(const walkentry& entry) override;
    claimed claimdirectory(const walkentry& entry) override;

    // Keeps the node, and what comes below it, for the plan, but out of
    // what is shown; of a listed site.
    void leaveout(std::uint32_t node);

    // Lets go of what finds a name, for a caller that, once the plan has
    // run, reads the nodes and their names alone (the page, whose tree is
    // made of them): no claim or find after it.
    void keepnodesonly();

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
    // The slot of the index that holds (directory, name), or the empty one
    // where it goes.
    std::size_t slotof(std::uint32_t directory, std::string_view name) const;

    sitelisting listing;
    std::vector<sitenode> made;
    std::vector<sitecontents> held; // of each directory, the root's first
    std::vector<std::uint32_t> contentsof; // of each node: a directory's place among the contents
    std::string names; // each node's last component and a NUL, in the nodes' order
    // Every node but the root by its directory and its last component: an
    // open-addressing table of nodes, 0 where it is empty, at most half full.
    std::vector<std::uint32_t> index;
};
