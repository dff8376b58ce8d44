#include "extractor/extractarchive.h"
#include "extractor/extractmessages.h"

#include "common/errortext.h"
#include "common/extractplan.h"
#include "common/listing.h"
#include "common/messages.h"
#include "common/report.h"
#include "common/walkarchive.h"
#include "extractor/outputpath.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <new>
#include <string>
#include <sys/mman.h>

namespace {

// Buffers this large ask for transparent huge pages, which fault in and copy
// with fewer page-table steps.
constexpr std::size_t hugebuffer = 4 * 1024 * 1024;
constexpr std::uintptr_t hugepage = 2 * 1024 * 1024;

void advisehugepages(unsigned char* buffer, std::size_t size)
{
    if (size < hugebuffer)
        return;
    const auto start = (reinterpret_cast<std::uintptr_t>(buffer) + hugepage - 1) & ~(hugepage - 1);
    const auto end = (reinterpret_cast<std::uintptr_t>(buffer) + size) & ~(hugepage - 1);
    if (end > start)
        ::madvise(reinterpret_cast<void*>(start), end - start, MADV_HUGEPAGE);
}

int extractfile(archivewalk& walk, const walkentry& entry, extractdisk& disk)
{
    // A negative size has no data: the walk met it, and the plan passes it
    // over.
    const auto size = entry.header.size > 0 ? static_cast<std::size_t>(entry.header.size) : 0;
    std::unique_ptr<unsigned char[]> buffer;
    if (size > 0) {
        buffer.reset(new (std::nothrow) unsigned char[size]);
        // Only this entry is lost: its data is passed over.
        if (!buffer) {
            report(memallocerror, static_cast<int>(entry.header.size));
            walk.passdata();
            return std::max(statusreported, reportmet(cutline(entry)));
        }
        advisehugepages(buffer.get(), size);
    }

    // The data is read before the name is tried, as the output is opened
    // only once there is something to write.
    const datapiece piece = walk.readpadded(buffer.get(), size);
    // After a read error the walk hands out nothing more, and its end
    // reports it.
    if (walk.failed())
        return statusclean;
    const int status = reportmet(cutline(entry));

    const extractdecision decision = decide(entry, disk);
    // A file is passed over only for a negative size, which the walk met.
    if (decision.action == actionpassed)
        return status;
    if (decision.action == actionends) {
        report(outopenerror, reportedname(entry.header.name).c_str());
        return statusended;
    }
    // Made or replacing: the claim opened the output, which the disk writes.
    if (!disk.write(buffer.get(), piece)) {
        report(outwriteerror, reportedname(entry.header.name).c_str());
        return statusended;
    }
    return status;
}

int extractdirectory(const walkentry& entry, extractdisk& disk)
{
    const extractdecision decision = decide(entry, disk);
    if (decision.action == actionmade)
        return statusclean;
    report(mkdirerror, errortext(decision.error));
    return decision.reason == reasonexists ? statusclean : statusreported;
}

} // namespace

int extractarchive(int argc, char** argv)
{
    if (argc != 2) {
        report(usageerror);
        return statusended;
    }
    const char* path = argv[1];
    archivewalk walk(walkoptions{});
    if (!walk.open(path)) {
        report(inputopenerror, path);
        return statusended;
    }
    listheader(walk);
    int status = reportmet(openedline(walk, path));
    extractdisk disk;
    while (const walkentry* entry = walk.next()) {
        listentry(*entry);
        status = std::max(status, reportmet(handedline(*entry)));
        const int outcome =
            entry->header.kind == filekind ? extractfile(walk, *entry, disk) : extractdirectory(*entry, disk);
        if (outcome == statusended)
            return statusended;
        status = std::max(status, outcome);
    }
    status = std::max(status, endwalk(walk, path));
    if (status == statusended)
        return status;
    if (!listtotal(walk)) {
        report(listingwriteerror);
        return statusended;
    }
    return status;
}
