#include "companions/list/listarchive.h"

#include "common/extractplan.h"
#include "common/messages.h"
#include "common/options.h"
#include "common/report.h"
#include "common/walkarchive.h"
#include "companions/list/listmessages.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

// kolvatra never creates a name that leaves the directory: a file stops its
// run there, a directory is refused. Nor can it ever open a file whose name
// names no file or has a component too long for a file system, or make a
// directory without a name or with such a component: the plan's rules of
// the name alone, which hold whatever the disk holds. Those get kolvatra's
// own lines, with the reasons the system gives it: the format of the line,
// and the reason for a directory's (else the name goes in); a null format
// for a name that passes. The listing goes on past them all, also past a
// file of a negative size, whose name kolvatra never tries.
struct namerefusal {
    const char* format;
    const char* reason;
};

namerefusal checkname(const entryheader& entry)
{
    const extractdecision decision = decidename(entry);
    if (decision.action == actionmade)
        return {nullptr, nullptr};
    if (decision.reason == reasonleaves)
        return {nameleaves, nullptr};
    if (entry.kind == filekind)
        return {outopenerror, nullptr};
    return {mkdirerror, std::strerror(decision.error)};
}

const std::string listhelptext = std::string(listhelp) + helpoptions;

} // namespace

int listarchive(int argc, char** argv, const listwriter* writer)
{
    commandline line;
    int status = statusclean;
    if (!readcommandline(argc, argv, {"kolvatra-list", listusage, listhelptext.c_str()}, line, status))
        return status;
    walkoptions options;
    // The JSON writer writes its own listing.
    options.listing = writer == nullptr;
    options.latin1 = line.latin1;
    archivewalk walk(options);
    if (std::strcmp(line.archive, "-") != 0) {
        if (!walk.open(line.archive))
            return statusended;
    } else {
        std::FILE* in = openarchivefile(line.archive);
        if (!in)
            return statusended;
        walk.open(in, line.archive);
    }
    // The walk lists every entry. Its data is passed over before the name is
    // checked, as kolvatra reads it before it tries the name. What kolvatra
    // meets depends on the names as stored, whatever they are shown as.
    while (const walkentry* entry = walk.next()) {
        walk.passdata();
        if (walk.failed())
            break;
        const namerefusal refusal = checkname(entry->header);
        if (refusal.format) {
            report(refusal.format, refusal.reason ? refusal.reason : reportedname(entry->converted).c_str());
            status = std::max(status, statusreported);
        }
        if (writer)
            writer->entry(*entry, refusal.format, refusal.reason);
        // The listing is the whole work: once it cannot be written, there is
        // nothing left to do.
        if (std::ferror(stdout)) {
            report(listingwriteerror);
            return statusended;
        }
    }
    status = std::max(status, walk.end());
    if (!writer)
        return status;
    writer->end(walk.headerwhole() ? &walk.header() : nullptr, walk.total(), status);
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        report(listingwriteerror);
        return statusended;
    }
    return status;
}
