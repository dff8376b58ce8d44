#include "companions/list/listarchive.h"

#include "common/latin1.h"
#include "common/messages.h"
#include "common/options.h"
#include "common/report.h"
#include "common/walkarchive.h"
#include "companions/list/listmessages.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

// kolvatra never creates a name that leaves the directory: a file stops its
// run there, a directory is refused. Nor can it ever open a file whose name
// names no file or has a component too long for a file system, or make a
// directory without a name or with such a component; those get kolvatra's
// own lines, with the reasons the system gives it. The listing goes on past
// them all.
int checkname(const entryheader& entry, const std::string& shown)
{
    if (leavesdirectory(entry.name)) {
        report(nameleaves, reportedname(shown).c_str());
        return statusreported;
    }
    if (entry.kind == filekind && (namesnofile(entry.name) || componenttoolong(entry.name))) {
        report(outopenerror, reportedname(shown).c_str());
        return statusreported;
    }
    if (entry.kind == directorykind && (entry.name.empty() || componenttoolong(entry.name))) {
        report(listmkdirerror, std::strerror(entry.name.empty() ? ENOENT : ENAMETOOLONG));
        return statusreported;
    }
    return statusclean;
}

int checkentry(void*, archivewalk& walk, const entryheader& entry)
{
    const int status = checkname(entry, shownname(walk));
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
    commandline line;
    int status = statusclean;
    if (!readcommandline(argc, argv, {"kolvatra-list", listusage, listhelp}, line, status))
        return status;
    // The walk lists every entry and passes all data over. What kolvatra
    // meets depends on the names as stored, whatever they are shown as.
    walkhandlers handlers{};
    handlers.listing = true;
    handlers.names = line.latin1 ? latin1toutf8 : nullptr;
    handlers.done = checkentry;
    if (std::strcmp(line.archive, "-") != 0)
        return walkarchive(line.archive, handlers);
    std::FILE* in = openarchivefile(line.archive);
    return in ? walkstream(in, line.archive, handlers) : statusended;
}
