#include "extractor/extractarchive.h"
#include "extractor/extractmessages.h"

#include "common/descriptor.h"
#include "common/messages.h"
#include "common/report.h"
#include "common/walkarchive.h"
#include "extractor/outputpath.h"

#include <cstdint>
#include <cstdio>
#include <memory>
#include <new>
#include <sys/mman.h>
#include <unistd.h>

namespace {

// Output is written in pieces of this size: file systems such as ext4 take
// them faster than one huge write, and tmpfs takes them as fast.
constexpr std::size_t writepiece = 256 * 1024;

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

// Writes the first `got` bytes of the entry's data and makes the file its
// declared size; bytes the archive did not hold read as zero.
bool writeoutput(int fd, const unsigned char* data, std::size_t got, std::size_t size)
{
    return writeall(fd, data, got, writepiece) && (got == size || ::ftruncate(fd, static_cast<off_t>(size)) == 0);
}

int extractfile(void*, archivewalk& walk, const entryheader& entry)
{
    const auto size = static_cast<std::size_t>(entry.size);
    std::unique_ptr<unsigned char[]> buffer;
    if (size > 0) {
        buffer.reset(new (std::nothrow) unsigned char[size]);
        // Only this entry is lost: the walk passes its data over.
        if (!buffer) {
            report(memallocerror, static_cast<int>(entry.size));
            return statusreported;
        }
        advisehugepages(buffer.get(), size);
    }

    const std::size_t got = readentrydata(walk, buffer.get(), size);
    if (readfailed(walk))
        return statusended;

    outputfile output;
    if (!output.open(entry.name)) {
        report(outopenerror, reportedname(entry.name).c_str());
        return statusended;
    }
    if (!writeoutput(output.get(), buffer.get(), got, size) || !output.finish()) {
        report(outwriteerror, reportedname(entry.name).c_str());
        return statusended;
    }
    return statusclean;
}

int extractdirectory(void*, archivewalk&, const entryheader& entry)
{
    switch (makedirectory(entry.name)) {
    case mkdiroutcome::created:
        return statusclean;
    case mkdiroutcome::existingdirectory:
        reportsystem(mkdirprefix);
        return statusclean;
    case mkdiroutcome::failed:
        break;
    }
    reportsystem(mkdirprefix);
    return statusreported;
}

} // namespace

int extractarchive(int argc, char** argv)
{
    if (argc != 2) {
        report(usageerror);
        return statusended;
    }
    walkhandlers handlers{};
    handlers.listing = true;
    handlers.file = extractfile;
    handlers.directory = extractdirectory;
    return walkarchive(argv[1], handlers);
}
