/*
 * Keeps a directory tree in memory as a vector of numbered nodes, with their names in one shared
 * string and a hash index from parent and name to node. A claim resolves the entry's path
 * component by component, then adds a node or takes over a file's. Node numbers stay valid as the
 * tree grows, but references and string views into it may not. Nodes are never removed; leaveout
 * only marks them.
 */
#include "common/extractsite.h"

#include "archive/format.h"

extractsite::extractsite(sitelisting kept)
    : listing(kept)
{
    sitenode root{};
    root.directory = true;
    made.push_back(root);
    if (listing == sitelisting::listed) {
        held.emplace_back();
        contentsof.push_back(0);
    }
    // The root's name is empty, just this NUL at offset 0, so the first node added has its name at
    // offset 1.
    names.push_back('\0');
    // The size must stay a power of two, since slotof uses size minus one as a mask; add keeps it
    // so by doubling.
    index.assign(1024, 0);
}

std::string_view extractsite::nameof(std::uint32_t node) const
{
    // Names lie in node order, so one ends where the next begins, less its NUL. With "a" at 1 and
    // "bc" at 3, node 1 has 3 - 1 - 1 = 1 character.
    const std::uint32_t end = node + 1 < made.size() ? made[node + 1].name : static_cast<std::uint32_t>(names.size());
    return std::string_view(names).substr(made[node].name, end - 1 - made[node].name);
}

std::size_t extractsite::slotof(std::uint32_t directory, std::string_view name) const
{
    std::uint32_t hash = (directory ^ 0x811c9dc5u) * 0x01000193u;
    for (const char c : name)
        hash = (hash ^ static_cast<unsigned char>(c)) * 0x01000193u;
    const std::size_t mask = index.size() - 1;
    // Linear probing ends because the table always has empty slots. No entry is ever taken out
    // singly, so an empty slot proves the name absent.
    for (std::size_t at = hash & mask;; at = (at + 1) & mask) {
        const std::uint32_t node = index[at];
        if (node == 0 || (made[node].parent == directory && nameof(node) == name))
            return at;
    }
}

std::uint32_t extractsite::find(std::uint32_t directory, std::string_view name) const
{
    return index[slotof(directory, name)];
}

extractsite::place extractsite::resolve(std::string_view name) const
{
    // A directory's name may end in slashes; a file's that does is refused
    // before it is claimed.
    const std::string_view trimmed = withouttrailingslashes(name);
    std::uint32_t at = 0;
    for (std::string_view::size_type start = 0;;) {
        const std::string_view::size_type slash = trimmed.find('/', start);
        const bool last = slash == std::string_view::npos;
        const std::string_view component = trimmed.substr(start, slash - start);
        // On the last component slash is npos and this wraps to 0, which is harmless because both
        // branches for the last component return.
        start = slash + 1;
        // An empty or "." component names the directory reached so far,
        // which stands.
        if (component.empty() || component == ".") {
            // A name such as "d/." ends here and finds d itself, so claiming it as a directory
            // reports one that stands.
            if (last)
                return {standing::directory, made[at].parent, {}, at};
            continue;
        }
        const std::uint32_t found = find(at, component);
        if (last) {
            if (found == 0)
                return {standing::nothing, at, component, 0};
            return {made[found].directory ? standing::directory : standing::file, at, component, found};
        }
        if (found == 0)
            return {standing::noparent, at, component, 0};
        if (!made[found].directory)
            return {standing::notdirectory, at, component, found};
        at = found;
    }
}

std::uint32_t extractsite::add(std::uint32_t parent, std::string_view leaf, bool directory)
{
    const auto node = static_cast<std::uint32_t>(made.size());
    // With 1024 slots this grows the table once 512 nodes exist, the root included. Slots depend
    // on the table's size, so every node must be placed anew.
    if (2 * made.size() >= index.size()) {
        // Twice the size, each node but the root placed again.
        index.assign(2 * index.size(), 0);
        for (std::uint32_t placed = 1; placed < node; ++placed)
            index[slotof(made[placed].parent, nameof(placed))] = placed;
    }
    sitenode added{};
    added.parent = parent;
    added.name = static_cast<std::uint32_t>(names.size());
    added.directory = directory;
    if (listing == sitelisting::listed) {
        // A file gets 0 only as a filler; that is also the root's place, so contents() must be
        // asked for directories alone.
        contentsof.push_back(directory ? static_cast<std::uint32_t>(held.size()) : 0);
        if (directory)
            held.emplace_back();
    }
    // Where the index takes it, found before the node and its name are
    // there, and so before any of them moves.
    const std::size_t slot = slotof(parent, leaf);
    made.push_back(added);
    names += leaf;
    names.push_back('\0');
    index[slot] = node;
    if (listing == sitelisting::listed) {
        // Taken only after held has grown, since emplace_back may move its elements.
        sitecontents& holder = held[contentsof[parent]];
        holder.children.push_back(node);
        if (directory)
            ++holder.subdirectories;
    }
    return node;
}

claimed extractsite::claimfile(const walkentry& entry)
{
    const place there = resolve(entry.shown);
    std::uint32_t node = there.node;
    if (there.found == standing::nothing)
        node = add(there.parent, there.leaf, false);
    else if (there.found != standing::file)
        return {there.found};
    // A replaced file keeps its node number, name and place in its directory's listing; only the
    // data fields change.
    sitenode& file = made[node];
    file.offset = entry.offset;
    // decide turns negative sizes away before claiming; the mask fits the value to the 31-bit
    // field.
    file.size = static_cast<std::uint32_t>(entry.header.size) & 0x7fffffffu;
    file.held = static_cast<std::uint32_t>(entry.held) & 0x7fffffffu;
    return {there.found, 0, node};
}

claimed extractsite::claimdirectory(const walkentry& entry)
{
    const place there = resolve(entry.shown);
    if (there.found != standing::nothing)
        return {there.found};
    return {there.found, 0, add(there.parent, there.leaf, true)};
}

void extractsite::leaveout(std::uint32_t node)
{
    sitenode& left = made[node];
    // Keeps a second call from lowering the parent's count twice.
    if (left.leftout)
        return;
    left.leftout = true;
    // The node stays among its parent's children, so whoever lists them must check leftout.
    if (left.directory && listing == sitelisting::listed)
        --held[contentsof[left.parent]].subdirectories;
}

// Assigning an empty vector gives the memory back, which clear() need not do.
void extractsite::keepnodesonly() { index = std::vector<std::uint32_t>(); }
