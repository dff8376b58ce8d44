#include "common/walkarchive.h"

#include "common/latin1.h"

#include <algorithm>
#include <optional>
#include <utility>

datapiece heldpiece(std::uint64_t held, std::uint64_t start, std::size_t count)
{
    const auto bytes = static_cast<std::size_t>(start < held ? std::min<std::uint64_t>(count, held - start) : 0);
    return {bytes, count - bytes};
}

archivewalk::archivewalk(walkoptions given)
    : options(given)
{
}

bool archivewalk::open(const char* path)
{
    if (!reader.openarchive(path)) {
        ended = true;
        return false;
    }
    start();
    return true;
}

void archivewalk::open(std::FILE* opened)
{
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
    // A read error ends the walk here.
    if (reader.failed())
        ended = true;
}

// The entry's data ends before its size: nothing more of it will come.
void archivewalk::cutshort()
{
    current.held = static_cast<std::uint64_t>(current.header.size) - left;
    left = 0;
    current.met = walkmet::cutshort;
}

void archivewalk::passdata()
{
    if (left == 0)
        return;
    const std::size_t passed = reader.skipdata(left);
    position += passed;
    left -= passed;
    if (reader.failed())
        current.met = walkmet::readerror;
    else if (left > 0)
        cutshort();
    left = 0;
    padleft = 0;
}

std::size_t archivewalk::read(unsigned char* buffer, std::size_t size)
{
    size = std::min(size, left);
    if (size == 0)
        return 0;
    const std::size_t got = reader.readdata(buffer, size);
    position += got;
    left -= got;
    padleft -= got;
    if (reader.failed())
        current.met = walkmet::readerror;
    else if (got < size)
        cutshort();
    return got;
}

datapiece archivewalk::readpadded(unsigned char* buffer, std::size_t size)
{
    const std::size_t rest = padleft;
    const std::uint64_t start = static_cast<std::uint64_t>(current.header.size) - rest;
    const std::size_t got = read(buffer, std::min(size, rest));
    if (current.met != walkmet::cutshort || rest == 0)
        return {got, 0};
    // The archive ended: the rest of the data reads as zeros.
    padleft = 0;
    return {got, heldpiece(current.held, start, rest).zeros};
}

// Takes the next entry header; false at the end of the walk.
bool archivewalk::takeentry()
{
    std::optional<entryheader> entry = reader.readentry();
    if (reader.failed()) {
        current.met = walkmet::readerror;
        return false;
    }
    if (!entry)
        return false;
    current.header = std::move(*entry);
    current.shown = options.latin1 ? latin1toutf8(current.header.name) : current.header.name;
    current.met = walkmet::nothing;
    padleft = 0;
    if (reader.ateof()) {
        current.met = walkmet::headercut;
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
    if (current.met == walkmet::zeros) {
        ended = true;
        return nullptr;
    }
    for (;;) {
        if (reader.failed() || !takeentry()) {
            ended = true;
            return nullptr;
        }
        const entryheader& entry = current.header;
        if (entry.kind == directorykind)
            return &current;
        if (entry.kind != filekind)
            continue;
        // Every file entry counts towards the total, also one that fails
        // later; the total wraps as a 32-bit value.
        allsize += static_cast<std::uint32_t>(entry.size);
        if (zeroentry(entry)) {
            current.met = walkmet::zeros;
            return &current;
        }
        if (entry.size < 0) {
            current.met = walkmet::negativesize;
            return &current;
        }
        left = static_cast<std::size_t>(entry.size);
        padleft = left;
        current.held = left;
        if (known)
            current.held = position >= length ? 0 : std::min<std::uint64_t>(left, length - position);
        return &current;
    }
}

void archivewalk::end()
{
    passdata();
    ended = true;
    if (!reader.failed())
        reader.close();
}
