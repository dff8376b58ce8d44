#include "companions/list/listarchive.h"

#include "archive/archivereader.h"
#include "common/messages.h"
#include "common/options.h"
#include "common/report.h"
#include "common/walkarchive.h"
#include "companions/list/listmessages.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>

namespace {

// kolvatra never creates a name that leaves the directory: a file stops its
// run there, a directory is refused. Nor can it ever open a file whose name
// names no file, or make a directory without a name; those get kolvatra's
// own lines. The listing goes on past them all.
int checkname(const entryheader& entry)
{
    if (leavesdirectory(entry.name)) {
        report(nameleaves, reportedname(entry.name).c_str());
        return statusreported;
    }
    if (entry.kind == filekind && namesnofile(entry.name)) {
        report(outopenerror, reportedname(entry.name).c_str());
        return statusreported;
    }
    if (entry.kind == directorykind && entry.name.empty()) {
        errno = ENOENT;
        reportsystem(mkdirprefix);
        return statusreported;
    }
    return statusclean;
}

int listfile(archivereader& reader, const entryheader& entry, std::uint32_t& allsize)
{
    std::printf(filelisting, static_cast<int>(entry.size), listedname(entry.name).c_str());
    // Every file entry counts towards the total, which wraps as a 32-bit
    // value.
    allsize += static_cast<std::uint32_t>(entry.size);

    int status = statusclean;
    if (entry.size < 0) {
        // kolvatra cannot allocate a negative size and passes over nothing.
        report(memallocerror, static_cast<int>(entry.size));
        status = statusreported;
    } else {
        reader.skipdata(static_cast<std::size_t>(entry.size));
        if (reader.failed())
            return statusended;
        if (reader.ateof()) {
            report(inputtruncated, reportedname(entry.name).c_str());
            status = statusreported;
        }
    }
    return std::max(status, checkname(entry));
}

int listdirectory(const entryheader& entry)
{
    std::printf(directorylisting, listedname(entry.name).c_str());
    return checkname(entry);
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
    // The listing is the whole work: once it cannot be written, there is
    // nothing left to do.
    return walkarchive(argv[1], {listfile, listdirectory, true});
}
