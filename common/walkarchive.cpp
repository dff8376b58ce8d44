#include "common/walkarchive.h"

#include "archive/archivereader.h"
#include "common/messages.h"
#include "common/report.h"
#include "common/status.h"

#include <algorithm>
#include <cstdarg>
#include <cstdint>
#include <optional>
#include <utility>

// The state of one walk: the reader, what the command gave, the entry being
// handed on and how much of its data is still to come.
struct archivewalk {
    archivereader reader;
    const char* path = nullptr;
    walkhandlers handlers{};
    entryheader entry{};
    std::string shown; // the entry's name, when it is shown otherwise
    std::size_t left = 0;
    std::uint32_t allsize = 0;
    int status = statusclean;
};

namespace {

// The longest component a file system takes (NAME_MAX).
constexpr std::size_t longestcomponent = 255;

void raise(archivewalk& walk, int status) { walk.status = std::max(walk.status, status); }

// The entry's data ends before its size: nothing more of it will come.
void cutshort(archivewalk& walk)
{
    walk.left = 0;
    walkreport(walk, inputtruncated, reportedname(shownname(walk)).c_str());
    raise(walk, statusreported);
}

void passentrydata(archivewalk& walk)
{
    if (walk.left == 0)
        return;
    walk.reader.skipdata(walk.left);
    walk.left = 0;
    if (walk.reader.ateof() && !walk.reader.failed())
        cutshort(walk);
}

bool takeheader(archivewalk& walk)
{
    const archiveheader header = walk.reader.readheader();
    if (walk.reader.failed()) {
        walkreport(walk, inputreaderror, walk.path);
        walk.status = statusended;
        return false;
    }
    if (walk.handlers.listing) {
        std::printf(headerlisting, static_cast<int>(header.hdrword));
        std::printf(headerlisting, static_cast<int>(header.hdrlong));
    }
    if (walk.reader.ateof()) {
        walkreport(walk, inputtruncated, walk.path);
        raise(walk, statusreported);
    }
    return true;
}

// Takes the next entry; false at the end of the walk.
bool nextentry(archivewalk& walk)
{
    std::optional<entryheader> entry = walk.reader.readentry();
    if (!entry || walk.reader.failed())
        return false;
    walk.entry = std::move(*entry);
    if (walk.handlers.names)
        walk.shown = walk.handlers.names(walk.entry.name);
    if (walk.reader.ateof()) {
        walkreport(walk, inputtruncated, reportedname(shownname(walk)).c_str());
        raise(walk, statusreported);
        return false;
    }
    return true;
}

int walkfile(archivewalk& walk, const entryheader& entry)
{
    const walkhandlers& handlers = walk.handlers;
    if (handlers.listing)
        std::printf(filelisting, static_cast<int>(entry.size), listedname(shownname(walk)).c_str());
    // Every file entry counts towards the total, also one that fails later;
    // the total wraps as a 32-bit value.
    walk.allsize += static_cast<std::uint32_t>(entry.size);

    int outcome = statusclean;
    if (entry.size < 0) {
        walkreport(walk, memallocerror, static_cast<int>(entry.size));
        outcome = statusreported;
    } else {
        walk.left = static_cast<std::size_t>(entry.size);
        if (handlers.file)
            outcome = handlers.file(handlers.context, walk, entry);
        if (outcome == statusended || walk.reader.failed())
            return outcome;
        passentrydata(walk);
        if (walk.reader.failed())
            return outcome;
    }
    return handlers.done ? std::max(outcome, handlers.done(handlers.context, walk, entry)) : outcome;
}

int walkdirectory(archivewalk& walk, const entryheader& entry)
{
    const walkhandlers& handlers = walk.handlers;
    if (handlers.listing)
        std::printf(directorylisting, listedname(shownname(walk)).c_str());
    int outcome = handlers.directory ? handlers.directory(handlers.context, walk, entry) : statusclean;
    if (outcome == statusended)
        return outcome;
    return handlers.done ? std::max(outcome, handlers.done(handlers.context, walk, entry)) : outcome;
}

int endwalk(archivewalk& walk)
{
    if (walk.reader.failed()) {
        walkreport(walk, inputreaderror, walk.path);
        return statusended;
    }
    walk.reader.close();
    if (walk.handlers.listing) {
        std::printf(totallisting, static_cast<int>(static_cast<std::int32_t>(walk.allsize)));
        if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
            walkreport(walk, listingwriteerror);
            return statusended;
        }
    }
    return walk.status;
}

int walkentries(archivewalk& walk)
{
    if (!takeheader(walk))
        return walk.status;
    while (nextentry(walk)) {
        const entryheader& entry = walk.entry;
        int outcome = statusclean;
        if (entry.kind == filekind)
            outcome = walkfile(walk, entry);
        else if (entry.kind == directorykind)
            outcome = walkdirectory(walk, entry);
        if (walk.reader.failed())
            break;
        if (outcome == statusended)
            return statusended;
        raise(walk, outcome);
        if (zeroentry(entry))
            break;
    }
    return endwalk(walk);
}

std::string formatted(const char* format, std::va_list arguments)
{
    std::va_list again;
    va_copy(again, arguments);
    const int length = std::vsnprintf(nullptr, 0, format, again);
    va_end(again);
    std::string line(length > 0 ? static_cast<std::size_t>(length) : 0, '\0');
    std::vsnprintf(line.data(), line.size() + 1, format, arguments);
    return line;
}

} // namespace

int walkarchive(const char* path, const walkhandlers& handlers)
{
    archivewalk walk;
    walk.path = path;
    walk.handlers = handlers;
    if (!walk.reader.openarchive(path)) {
        walkreport(walk, inputopenerror, path);
        return statusended;
    }
    return walkentries(walk);
}

int walkstream(std::FILE* opened, const char* path, const walkhandlers& handlers)
{
    archivewalk walk;
    walk.path = path;
    walk.handlers = handlers;
    walk.reader.openstream(opened);
    return walkentries(walk);
}

std::size_t readentrydata(archivewalk& walk, unsigned char* buffer, std::size_t size)
{
    size = std::min(size, walk.left);
    if (size == 0)
        return 0;
    const std::size_t got = walk.reader.readdata(buffer, size);
    walk.left -= got;
    if (got < size && !walk.reader.failed())
        cutshort(walk);
    return got;
}

const std::string& shownname(const archivewalk& walk) { return walk.handlers.names ? walk.shown : walk.entry.name; }

bool readfailed(const archivewalk& walk) { return walk.reader.failed(); }

void walkreport(archivewalk& walk, const char* format, ...)
{
    std::va_list arguments;
    va_start(arguments, format);
    if (walk.handlers.reported)
        walk.handlers.reported(walk.handlers.context, formatted(format, arguments));
    else
        vreport(format, arguments);
    va_end(arguments);
}

bool zeroentry(const entryheader& entry) { return entry.kind == filekind && entry.size == 0 && entry.name.empty(); }

bool componenttoolong(const std::string& name)
{
    std::size_t length = 0;
    for (const char byte : name) {
        length = byte == '/' ? 0 : length + 1;
        if (length > longestcomponent)
            return true;
    }
    return false;
}
