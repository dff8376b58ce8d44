/*
 * Decides what becomes of an entry, and keeps in madenames the names made so far. decide checks
 * the size, then the name through decidename, and only then lets the site claim the name, turning
 * the answer into a decision. Both claims of madenames rest on lookup, which also yields the
 * normalised key they store under. The order of calls matters: a directory has to be claimed
 * before whatever goes into it.
 */
#include "common/extractplan.h"

#include <cerrno>
#include <string_view>

namespace {

constexpr extractdecision madedecision{actionmade, reasonnone, 0};

// A file that cannot be made ends kolvatra's run; a directory that cannot be
// made is passed over.
extractdecision refused(const entryheader& entry, extractreason reason, int error)
{
    return {entry.kind == filekind ? actionends : actionpassed, reason, error};
}

} // namespace

extractdecision decidename(const entryheader& entry)
{
    if (leavesdirectory(entry.name))
        return refused(entry, reasonleaves, EACCES);
    // A directory named "." passes this test; the site then answers that it stands already.
    if (entry.kind == filekind ? namesnofile(entry.name) : entry.name.empty())
        return refused(entry, reasonnoname, ENOENT);
    if (componenttoolong(entry.name))
        return refused(entry, reasonlongcomponent, ENAMETOOLONG);
    return madedecision;
}

extractdecision decide(const entryheader& entry, extractsite& site)
{
    const bool file = entry.kind == filekind;
    if (file && entry.size < 0)
        return {actionpassed, reasonnegativesize, 0};
    const extractdecision byname = decidename(entry);
    if (byname.action != actionmade)
        return byname;

    const standing found = file ? site.claimfile(entry.name) : site.claimdirectory(entry.name);
    switch (found) {
    case standing::nothing:
        return madedecision;
    case standing::file:
        return file ? extractdecision{actionreplaces, reasonnone, 0} : refused(entry, reasontaken, EEXIST);
    case standing::directory:
        return file ? refused(entry, reasontaken, EEXIST) : extractdecision{actionpassed, reasonexists, EEXIST};
    case standing::other:
        return refused(entry, reasontaken, EEXIST);
    case standing::noparent:
        return refused(entry, reasonnoparent, ENOENT);
    case standing::notdirectory:
        return refused(entry, reasonnotdirectory, ENOTDIR);
    case standing::failed:
        break;
    }
    // errno still comes from the site's claim, so nothing that may change it can go between the
    // claim and this line.
    return refused(entry, reasonsystem, errno);
}

standing madenames::lookup(const std::string& name, std::string& where) const
{
    // A directory's name may end in slashes; a file's that does is refused
    // before it is claimed.
    const std::string_view trimmed = withouttrailingslashes(name);
    where.clear();
    // For "a//./b" the components are "a", "", "." and "b", and `where` grows from "a" to "a/b",
    // so that all spellings of a name share one key.
    for (std::string_view::size_type start = 0;;) {
        const std::string_view::size_type slash = trimmed.find('/', start);
        const bool last = slash == std::string_view::npos;
        // At the last component `slash` is npos; the count is then larger than what is left, and
        // substr stops at the end.
        const std::string_view component = trimmed.substr(start, slash - start);
        // After the last component this wraps to 0, which is harmless because both branches below
        // return before the next round.
        start = slash + 1;
        // An empty or "." component names the directory reached so far,
        // which stands.
        if (component.empty() || component == ".") {
            if (last)
                return standing::directory;
            continue;
        }
        if (!where.empty())
            where += '/';
        where += component;
        const auto found = names.find(where);
        if (last)
            return found == names.end() ? standing::nothing
                                        : (found->second.directory ? standing::directory : standing::file);
        // Parents are not implied: "a/b" finds no parent until a directory entry has claimed "a".
        if (found == names.end())
            return standing::noparent;
        if (!found->second.directory)
            return standing::notdirectory;
    }
}

standing madenames::claimfile(const std::string& name)
{
    std::string where;
    const standing found = lookup(name, where);
    if (found == standing::nothing) {
        names.emplace(where, made{false, entry});
    } else if (found == standing::file) {
        made& earlier = names.at(where);
        // The record passes to the newest entry, so when entries 2, 5 and 9 make the same file,
        // the claim of 9 reports 5 as replaced, not 2.
        replaced = earlier.entry;
        earlier.entry = entry;
    }
    return found;
}

standing madenames::claimdirectory(const std::string& name)
{
    std::string where;
    const standing found = lookup(name, where);
    // A directory that stands already keeps the number of the entry that made it first.
    if (found == standing::nothing)
        names.emplace(where, made{true, entry});
    return found;
}
