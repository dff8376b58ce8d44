#include "common/walkarchive.h"

#include "common/messages.h"
#include "common/report.h"
#include "common/status.h"

#include <algorithm>
#include <cstdio>
#include <optional>

namespace {

bool listheader(archivereader& reader, const char* path, int& status)
{
    if (!reader.openarchive(path)) {
        report(inputopenerror, path);
        status = statusended;
        return false;
    }
    const archiveheader header = reader.readheader();
    if (reader.failed()) {
        report(inputreaderror, path);
        status = statusended;
        return false;
    }
    std::printf(headerlisting, static_cast<int>(header.hdrword));
    std::printf(headerlisting, static_cast<int>(header.hdrlong));
    status = statusclean;
    if (reader.ateof()) {
        report(inputtruncated, path);
        status = statusreported;
    }
    return true;
}

std::optional<entryheader> nextentry(archivereader& reader, int& status)
{
    std::optional<entryheader> entry = reader.readentry();
    if (!entry || reader.failed())
        return std::nullopt;
    if (reader.ateof()) {
        report(inputtruncated, reportedname(entry->name).c_str());
        status = statusreported;
        return std::nullopt;
    }
    return entry;
}

int listtotal(archivereader& reader, const char* path, std::uint32_t allsize, int status)
{
    if (reader.failed()) {
        report(inputreaderror, path);
        return statusended;
    }
    reader.close();
    std::printf(totallisting, static_cast<int>(static_cast<std::int32_t>(allsize)));
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        report(listingwriteerror);
        return statusended;
    }
    return status;
}

} // namespace

int walkarchive(const char* path, const entryhandlers& handlers)
{
    archivereader reader;
    int status = statusclean;
    if (!listheader(reader, path, status))
        return status;
    std::uint32_t allsize = 0;
    while (const std::optional<entryheader> entry = nextentry(reader, status)) {
        int outcome = statusclean;
        switch (entry->kind) {
        case filekind:
            outcome = handlers.file(reader, *entry, allsize);
            break;
        case directorykind:
            outcome = handlers.directory(*entry);
            break;
        default:
            break;
        }
        if (reader.failed())
            break;
        if (outcome == statusended)
            return statusended;
        status = std::max(status, outcome);
        if (handlers.listingonly && std::ferror(stdout)) {
            report(listingwriteerror);
            return statusended;
        }
    }
    return listtotal(reader, path, allsize, status);
}
