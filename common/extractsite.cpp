#include "common/extractsite.h"

#include "archive/format.h"

extractsite::extractsite()
{
    sitenode root;
    root.directory = true;
    made.push_back(root);
    held.emplace_back();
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
        start = slash + 1;
        // An empty or "." component names the directory reached so far,
        // which stands.
        if (component.empty() || component == ".") {
            if (last)
                return {standing::directory, made[at].parent, {}, at};
            continue;
        }
        const sitecontents::childnames& children = contents(made[at]).children;
        const auto found = children.find(component);
        if (last) {
            if (found == children.end())
                return {standing::nothing, at, component, 0};
            return {made[found->second].directory ? standing::directory : standing::file, at, component, found->second};
        }
        if (found == children.end())
            return {standing::noparent, at, component, 0};
        if (!made[found->second].directory)
            return {standing::notdirectory, at, component, found->second};
        at = found->second;
    }
}

std::uint32_t extractsite::add(std::uint32_t parent, std::string_view leaf, bool directory)
{
    const auto index = static_cast<std::uint32_t>(made.size());
    sitenode node;
    node.parent = parent;
    node.directory = directory;
    if (directory) {
        node.contents = static_cast<std::uint32_t>(held.size());
        held.emplace_back();
    }
    sitecontents& holder = held[made[parent].contents];
    node.place = static_cast<std::uint32_t>(holder.listed.size());
    made.push_back(node);
    holder.listed.push_back(holder.children.emplace(std::string(leaf), index).first);
    if (directory)
        ++holder.subdirectories;
    return index;
}

claimed extractsite::claimfile(const walkentry& entry)
{
    const place there = resolve(entry.shown);
    std::uint32_t node = there.node;
    if (there.found == standing::nothing)
        node = add(there.parent, there.leaf, false);
    else if (there.found != standing::file)
        return {there.found};
    sitenode& file = made[node];
    file.offset = entry.offset;
    file.size = static_cast<std::uint32_t>(entry.header.size);
    file.held = static_cast<std::uint32_t>(entry.held);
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
    if (left.leftout)
        return;
    left.leftout = true;
    if (left.directory)
        --held[made[left.parent].contents].subdirectories;
}
