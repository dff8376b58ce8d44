/*
 * Builds the tree one path at a time: each placing function walks down from the root by name, then
 * appends a node or, for a file already there, refills it. Nothing creates a missing parent, so a
 * directory must be placed before what it holds. Nodes are only appended here, so an index stays
 * good while the tree grows.
 */
#include "companions/mount/mounttree.h"

#include <utility>

namespace {

// The directory that holds `path`, and the last component, or false when
// some component before the last is not a directory of the tree.
bool findparent(const mounttree& tree, const std::string& path, std::uint32_t& parent, std::string& leaf)
{
    parent = 0;
    std::size_t start = 0;
    // For "a/b/c" the loop descends through "a" and "b" and leaves "c" as the leaf; an empty
    // component, as in "a//b", matches no child and fails.
    for (std::size_t slash; (slash = path.find('/', start)) != std::string::npos; start = slash + 1) {
        const mountnode& directory = tree.nodes[parent];
        const auto child = directory.children.find(path.substr(start, slash - start));
        if (child == directory.children.end() || !tree.nodes[child->second].directory)
            return false;
        parent = child->second;
    }
    leaf = path.substr(start);
    return tree.nodes[parent].directory && !leaf.empty();
}

std::uint32_t addnode(mounttree& tree, std::uint32_t parent, std::string leaf, bool directory)
{
    const auto index = static_cast<std::uint32_t>(tree.nodes.size());
    mountnode node;
    node.parent = parent;
    node.directory = directory;
    tree.nodes.push_back(std::move(node));
    // Taken only after the push_back, which may move every node and leave an earlier reference
    // dangling.
    mountnode& holder = tree.nodes[parent];
    // The leaf must be new to the parent: emplace would otherwise return the old entry, listing it
    // twice and leaving the new node unreachable.
    holder.listed.push_back(holder.children.emplace(std::move(leaf), index).first);
    if (directory)
        ++holder.subdirectories;
    return index;
}

} // namespace

mounttree emptytree()
{
    mounttree tree;
    mountnode root;
    root.directory = true;
    tree.nodes.push_back(std::move(root));
    return tree;
}

void placedirectory(mounttree& tree, const std::string& path)
{
    std::uint32_t parent;
    std::string leaf;
    if (findparent(tree, path, parent, leaf) && tree.nodes[parent].children.count(leaf) == 0)
        addnode(tree, parent, std::move(leaf), true);
}

void placefile(mounttree& tree, const std::string& path, std::uint64_t offset, std::uint64_t size, std::uint64_t held)
{
    std::uint32_t parent;
    std::string leaf;
    if (!findparent(tree, path, parent, leaf))
        return;
    const auto there = tree.nodes[parent].children.find(leaf);
    if (there != tree.nodes[parent].children.end() && tree.nodes[there->second].directory)
        return;
    // A repeated file keeps its index and its place in the listing; only its data fields change.
    const std::uint32_t index =
        there == tree.nodes[parent].children.end() ? addnode(tree, parent, std::move(leaf), false) : there->second;
    mountnode& file = tree.nodes[index];
    file.offset = offset;
    file.size = size;
    file.held = held;
}
