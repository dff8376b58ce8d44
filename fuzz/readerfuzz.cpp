// Drives archivereader over arbitrary bytes, read in memory, to the end of
// the archive.
#include "archive/archivereader.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // The stream only reads the bytes it is given.
    std::FILE* bytes = ::fmemopen(const_cast<std::uint8_t*>(data), size, "rb");
    if (!bytes)
        std::abort();
    archivereader reader;
    reader.openstream(bytes);
    reader.readheader();
    std::size_t consumed = archiveheadersize;
    while (const auto entry = reader.readentry()) {
        // A name never holds a NUL and never exceeds its field.
        if (entry->name.size() > namewidth || std::memchr(entry->name.data(), '\0', entry->name.size()))
            std::abort();
        consumed += entryheadersize;
        if (reader.ateof())
            break;
        if (entry->kind != filekind || entry->size < 0)
            continue;
        const auto length = static_cast<std::size_t>(entry->size);
        if (length <= (1u << 20)) {
            std::vector<unsigned char> buffer(length);
            const std::size_t got = reader.readdata(buffer.data(), length);
            if (got < length && !reader.ateof())
                std::abort();
            if (got > 0 && std::memcmp(buffer.data(), data + consumed, got) != 0)
                std::abort();
        } else {
            reader.skipdata(length);
        }
        consumed += length;
    }
    // Every entry was read from where the layout puts it, and the walk
    // stopped at the end of the bytes.
    if (reader.failed() || consumed + namewidth <= size)
        std::abort();
    reader.close();
    return 0;
}
