#include "companions/list/listarchive.h"

#include "common/messages.h"
#include "common/options.h"
#include "common/report.h"
#include "common/walkarchive.h"
#include "companions/list/listmessages.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

// kolvatra never creates a name that leaves the directory: a file stops its
// run there, a directory is refused. Nor can it ever open a file whose name
// names no file or has a component too long for a file system, or make a
// directory without a name or with such a component; those get kolvatra's
// own lines, with the reasons the system gives it. The listing goes on past
// them all.
int checkname(const entryheader& entry)
{
    if (leavesdirectory(entry.name)) {
        report(nameleaves, reportedname(entry.name).c_str());
        return statusreported;
    }
    if (entry.kind == filekind && (namesnofile(entry.name) || componenttoolong(entry.name))) {
        report(outopenerror, reportedname(entry.name).c_str());
        return statusreported;
    }
    if (entry.kind == directorykind && (entry.name.empty() || componenttoolong(entry.name))) {
        report(listmkdirerror, std::strerror(entry.name.empty() ? ENOENT : ENAMETOOLONG));
        return statusreported;
    }
    return statusclean;
}

int checkentry(void*, archivewalk&, const entryheader& entry)
{
    const int status = checkname(entry);
    // The listing is the whole work: once it cannot be written, there is
    // nothing left to do.
    if (std::ferror(stdout)) {
        report(listingwriteerror);
        return statusended;
    }
    return status;
}

} // namespace

int listarchive(int argc, char** argv)
{
    int status = statusclean;
    if (argc == 2 && answeredoption(argv[1], listusage, listhelp, "kolvatra-list", status))
        return status;
    if (argc != 2) {
        report(listusage);
        return statusended;
    }
    // The walk lists every entry and passes all data over.
    return walkarchive(argv[1], {true, nullptr, nullptr, nullptr, checkentry, nullptr});
}
