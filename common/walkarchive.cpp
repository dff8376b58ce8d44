#include "common/walkarchive.h"

#include "common/latin1.h"
#include "common/messages.h"
#include "common/report.h"

#include <algorithm>
#include <cstdarg>
#include <optional>
#include <utility>

namespace {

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

void walkreport(archivewalk& walk, const char* format, ...)
{
    std::va_list arguments;
    va_start(arguments, format);
    if (walk.options.reporter)
        walk.options.reporter(formatted(format, arguments));
    else
        vreport(format, arguments);
    va_end(arguments);
}

archivewalk::archivewalk(walkoptions given)
    : options(std::move(given))
{
}

bool archivewalk::open(const char* archivepath)
{
    path = archivepath;
    if (!reader.openarchive(archivepath)) {
        walkreport(*this, inputopenerror, archivepath);
        ended = true;
        status = statusended;
        return false;
    }
    start();
    return true;
}

void archivewalk::open(std::FILE* opened, const char* archivepath)
{
    path = archivepath;
    reader.openstream(opened);
    start();
}

void archivewalk::start()
{
    // A regular file's size tells how much of each entry's data it holds.
    const std::optional<std::uint64_t> size = reader.regularsize();
    known = size.has_value();
    length = size.value_or(0);

    archive = reader.readheader();
    position = archiveheadersize;
    whole = !reader.ateof();
    // A read error ends the walk here; end() reports it.
    if (reader.failed()) {
        ended = true;
        return;
    }
    if (options.listing) {
        std::printf(headerlisting, static_cast<int>(archive.hdrword));
        std::printf(headerlisting, static_cast<int>(archive.hdrlong));
    }
    if (reader.ateof()) {
        walkreport(*this, inputtruncated, path);
        raise(statusreported);
    }
}

void archivewalk::raise(int worse) { status = std::max(status, worse); }

// The entry's data ends before its size: nothing more of it will come.
void archivewalk::cutshort()
{
    current.held = static_cast<std::uint64_t>(current.header.size) - left;
    left = 0;
    walkreport(*this, inputtruncated, reportedname(current.converted).c_str());
    raise(statusreported);
}

void archivewalk::passdata()
{
    if (left == 0)
        return;
    const std::size_t passed = reader.skipdata(left);
    position += passed;
    left -= passed;
    if (left > 0 && !reader.failed())
        cutshort();
    left = 0;
}

std::size_t archivewalk::read(unsigned char* buffer, std::size_t size)
{
    size = std::min(size, left);
    if (size == 0)
        return 0;
    const std::size_t got = reader.readdata(buffer, size);
    position += got;
    left -= got;
    if (got < size && !reader.failed())
        cutshort();
    return got;
}

// Takes the next entry header; false at the end of the walk.
bool archivewalk::takeentry()
{
    std::optional<entryheader> entry = reader.readentry();
    if (!entry || reader.failed())
        return false;
    current.header = std::move(*entry);
    current.converted = options.latin1 ? latin1toutf8(current.header.name) : current.header.name;
    if (reader.ateof()) {
        walkreport(*this, inputtruncated, reportedname(current.converted).c_str());
        raise(statusreported);
        return false;
    }
    position += entryheadersize;
    current.offset = position;
    current.held = 0;
    return true;
}

const walkentry* archivewalk::next()
{
    if (ended)
        return nullptr;
    passdata();
    // An entry of zeros is the last one handed out.
    if (current.offset != 0 && zeroentry(current.header)) {
        ended = true;
        return nullptr;
    }
    for (;;) {
        if (reader.failed() || !takeentry()) {
            ended = true;
            return nullptr;
        }
        const entryheader& entry = current.header;
        if (entry.kind == directorykind) {
            if (options.listing)
                std::printf(directorylisting, listedname(current.converted).c_str());
            return &current;
        }
        if (entry.kind != filekind)
            continue;
        if (options.listing)
            std::printf(filelisting, static_cast<int>(entry.size), listedname(current.converted).c_str());
        // Every file entry counts towards the total, also one that fails
        // later; the total wraps as a 32-bit value.
        allsize += static_cast<std::uint32_t>(entry.size);
        if (entry.size < 0) {
            walkreport(*this, memallocerror, static_cast<int>(entry.size));
            raise(statusreported);
            return &current;
        }
        left = static_cast<std::size_t>(entry.size);
        current.held = left;
        if (known)
            current.held = position >= length ? 0 : std::min<std::uint64_t>(left, length - position);
        return &current;
    }
}

int archivewalk::end()
{
    passdata();
    ended = true;
    if (reader.failed()) {
        walkreport(*this, inputreaderror, path);
        return statusended;
    }
    if (status == statusended)
        return status;
    reader.close();
    if (options.listing) {
        std::printf(totallisting, static_cast<int>(static_cast<std::int32_t>(allsize)));
        if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
            walkreport(*this, listingwriteerror);
            return statusended;
        }
    }
    return status;
}
