/*
 * Splits and judges entry names as plain text, never looking at the disk; normalisedname builds on
 * namecomponents, whose result always holds at least one component, even for an empty name.
 */
#include "archive/format.h"

std::vector<std::string> namecomponents(const std::string& name)
{
    std::vector<std::string> components;
    std::string::size_type start = 0;
    for (;;) {
        const std::string::size_type slash = name.find('/', start);
        // Without a further slash the count is npos - start, which substr clamps to the rest.
        // After "a/" start equals the size, which substr allows, giving a last empty component.
        components.push_back(name.substr(start, slash - start));
        if (slash == std::string::npos)
            return components;
        start = slash + 1;
    }
}

std::string_view withouttrailingslashes(std::string_view name)
{
    // The view returned points into the caller's characters and must not outlive them.
    const std::string_view::size_type end = name.find_last_not_of('/');
    return end == std::string_view::npos ? name : name.substr(0, end + 1);
}

// The checks below look at the components where they lie in the name, as
// they run for every entry of an archive.

bool namesnofile(const std::string& name)
{
    const std::string::size_type slash = name.rfind('/');
    const std::string::size_type last = slash == std::string::npos ? 0 : slash + 1;
    const std::string::size_type length = name.size() - last;
    return length == 0 || (length == 1 && name[last] == '.');
}

bool leavesdirectory(const std::string& name)
{
    if (!name.empty() && name.front() == '/')
        return true;
    std::string::size_type start = 0;
    for (;;) {
        const std::string::size_type slash = name.find('/', start);
        const std::string::size_type end = slash == std::string::npos ? name.size() : slash;
        // In "a/../b" the second component runs from 2 to 4 and matches; "..." has length 3 and
        // does not.
        if (end - start == 2 && name[start] == '.' && name[start + 1] == '.')
            return true;
        if (slash == std::string::npos)
            return false;
        start = slash + 1;
    }
}

bool componenttoolong(const std::string& name)
{
    std::size_t length = 0;
    for (const char byte : name) {
        length = byte == '/' ? 0 : length + 1;
        if (length > longestcomponent)
            return true;
    }
    return false;
}

std::string normalisedname(const std::string& name)
{
    std::string normalised;
    for (const std::string& component : namecomponents(name)) {
        if (component.empty() || component == ".")
            continue;
        // Joining only between kept components drops a leading slash too: "/x" gives "x"; ".." is
        // kept.
        if (!normalised.empty())
            normalised += '/';
        normalised += component;
    }
    return normalised;
}

bool zeroentry(const entryheader& entry) { return entry.kind == filekind && entry.size == 0 && entry.name.empty(); }
