/*
 * Decides one entry at a time by tests that stop at the first refusal: size, then the name, then
 * the target's claim. The claim comes last because it changes the target, so an entry refused
 * earlier leaves no trace there.
 */
#include "common/extractplan.h"

#include <cerrno>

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
    // Comes first so that a file named "../" is refused as leaving the directory, not as naming no
    // file.
    if (leavesdirectory(entry.name))
        return refused(entry, reasonleaves, EACCES);
    if (entry.kind == filekind ? namesnofile(entry.name) : entry.name.empty())
        return refused(entry, reasonnoname, ENOENT);
    if (componenttoolong(entry.name))
        return refused(entry, reasonlongcomponent, ENAMETOOLONG);
    return madedecision;
}

extractdecision decide(const walkentry& walked, extracttarget& target)
{
    const entryheader& entry = walked.header;
    const bool file = entry.kind == filekind;
    if (file && entry.size < 0)
        return {actionpassed, reasonnegativesize, 0};
    const extractdecision byname = decidename(entry);
    if (byname.action != actionmade)
        return byname;

    const claimed claim = file ? target.claimfile(walked) : target.claimdirectory(walked);
    // The same finding means different things by kind: a file over a file replaces it, while a
    // directory over a file is refused as taken.
    switch (claim.found) {
    case standing::nothing:
        return {actionmade, reasonnone, 0, claim.node};
    case standing::file:
        return file ? extractdecision{actionreplaces, reasonnone, 0, claim.node} : refused(entry, reasontaken, EEXIST);
    case standing::directory:
        return file ? refused(entry, reasontaken, EEXIST) : extractdecision{actionpassed, reasonexists, EEXIST};
    case standing::other:
        return refused(entry, reasontaken, EEXIST);
    case standing::noparent:
        return refused(entry, reasonnoparent, ENOENT);
    case standing::notdirectory:
        return refused(entry, reasonnotdirectory, ENOTDIR);
    // Falls to the return below, the only one that passes on the target's own error number.
    case standing::failed:
        break;
    }
    return refused(entry, reasonsystem, claim.error);
}
