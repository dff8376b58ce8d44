#include "companions/list/listarchive.h"

#include "common/describe.h"
#include "common/extractplan.h"
#include "common/listing.h"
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

const std::string listhelptext = std::string(listhelp) + helpoptions;

} // namespace

int listarchive(int argc, char** argv, const listwriter* writer, const listfollower* follower)
{
    commandline line;
    int status = statusclean;
    if (!readcommandline(argc, argv, {"kolvatra-list", listusage, listhelptext.c_str()}, line, status))
        return status;
    walkoptions options;
    options.latin1 = line.latin1;
    archivewalk walk(options);
    if (std::strcmp(line.archive, "-") != 0) {
        if (!walk.open(line.archive)) {
            report(inputopenerror, line.archive);
            return statusended;
        }
    } else {
        std::FILE* in = openarchivefile(line.archive);
        if (!in)
            return statusended;
        walk.open(in);
    }
    // The JSON writer writes its own listing.
    if (!writer)
        listheader(walk);
    status = reportmet(openedline(walk, line.archive));
    // Every entry is listed. Its data is passed over before the name is
    // checked, as kolvatra reads it before it tries the name. What kolvatra
    // meets depends on the names as stored, whatever they are shown as: of
    // the plan, the rules of the name alone, which hold whatever the disk
    // holds. The listing goes on past every entry kolvatra would not make,
    // also past one that would end its run.
    while (const walkentry* entry = walk.next()) {
        if (!writer)
            listentry(*entry);
        status = std::max(status, reportmet(handedline(*entry)));
        walk.passdata();
        if (follower)
            follower->entry(*entry, follower->context);
        if (walk.failed())
            break;
        status = std::max(status, reportmet(cutline(*entry)));
        const extractdecision decision = decidename(entry->header);
        status = std::max(status, reportmet(describe(decision, reportedname(entry->shown))));
        if (writer)
            writer->entry(*entry, decision);
        // The listing is the whole work: once it cannot be written, there is
        // nothing left to do.
        if (std::ferror(stdout)) {
            report(listingwriteerror);
            return statusended;
        }
    }
    status = std::max(status, endwalk(walk, line.archive));
    if (!writer && status == statusended)
        return status;
    if (writer)
        writer->end(walk.headerwhole() ? &walk.header() : nullptr, walk.total(), status);
    const bool written = writer ? std::fflush(stdout) == 0 && !std::ferror(stdout) : listtotal(walk);
    if (!written) {
        report(listingwriteerror);
        return statusended;
    }
    return status;
}
