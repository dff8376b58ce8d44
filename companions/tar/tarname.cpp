/*
 * Gives a directory's name its closing slash and tests whether a finished name still means the
 * extraction directory. The test strips leading prefixes first, and whether anything was stripped
 * decides which of two rules judges the rest.
 */
#include "companions/tar/tarname.h"

#include <algorithm>

namespace {

bool asciiletter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

} // namespace

std::string streamname(const std::string& name, bool directory)
{
    return directory && (name.empty() || name.back() != '/') ? name + '/' : name;
}

bool namesextractiondirectory(const std::string& name)
{
    const auto separator = [&name](std::size_t i) { return i < name.size() && (name[i] == '/' || name[i] == '\\'); };
    std::size_t at = 0;
    // bsdtar's prefix needs its separator at the fourth byte, which a
    // directory's trailing slash may be.
    if (separator(0) && separator(1) && name.size() > 2 && (name[2] == '.' || name[2] == '?') && separator(3)) {
        at = 4;
        const bool unc = name.size() > 7 && (name[4] == 'U' || name[4] == 'u') && (name[5] == 'N' || name[5] == 'n') &&
            (name[6] == 'C' || name[6] == 'c') && separator(7);
        if (name[2] == '?' && unc)
            at = 8;
    }
    // Repeats until a round strips nothing, as a drive letter may follow a slash: "C:/D:x" moves
    // at from 0 to 3 to 5.
    for (std::size_t before = std::string::npos; before != at;) {
        before = at;
        if (name.size() >= at + 2 && asciiletter(name[at]) && name[at + 1] == ':')
            at += 2;
        while (separator(at))
            ++at;
    }
    // After stripping, a run of dots counts too: "/.." is true, while a bare ".." fails below.
    if (at > 0)
        return name.find_first_not_of("/\\.", at) == std::string::npos;
    // start may equal the size, so an empty name passes.
    for (std::size_t start = 0; start <= name.size();) {
        const std::size_t end = std::min(name.find('/', start), name.size());
        if (end - start > 1 || (end - start == 1 && name[start] != '.'))
            return false;
        start = end + 1;
    }
    return true;
}
