// Turns arbitrary bytes into a list of entries, writes them with
// archivewriter, and reads the archive back with archivereader: the bytes
// must be laid out field by field as format.h gives, every header field and
// every data byte must come back as written, and the walk must end right
// after the last entry.
//
// The input, read front to back; bytes wanted past its end read as zero:
//
//   1 byte   bit 0 unused (the archive is always written to a file opened
//            beforehand and handed over, as kolvatra-pack hands over its own)
//            bit 1 set: read the archive back over its bytes in memory,
//            otherwise by its path
//   2+4      hdrword, hdrlong
//   then one entry after another while input is left:
//   1 byte   bits 0-1  0 a file of data from the input,
//                      1 a file of generated data, of up to 128 KiB,
//                      2 a directory, 3 an entry of any kind
//            bit 2     the name fills its whole field of 256 bytes
//            bits 3-4  how its data is read back: whole, piece by piece,
//                      skipped, or skipped all but its last piece
//            bits 5-7  k: the pieces written and read are 4^k bytes, or
//                      1/256 of the data when that is more
//   name     a length byte and that many bytes, or 256 bytes; a NUL byte
//            becomes 0xff, as a name holds none
//   then by what the entry is:
//     0: a 2-byte length and the data, as much of it as the input holds
//     1: a 3-byte length (17 bits kept) and a 2-byte offset into the
//        varied bytes the data is taken from
//     2: a 4-byte size, which a directory's size field holds untouched
//     3: a 2-byte kind and a 4-byte size; a file (kind 0) made this way
//        gets a negative size, so it has no data either
//
// The generated data of one input adds up to 256 KiB at most.
#include "archive/archivereader.h"
#include "archive/archivewriter.h"
#include "archivebytes.h"
#include "fuzzscratch.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

[[noreturn]] void fail(const std::string& what)
{
    std::fprintf(stderr, "roundtripfuzz: %s\n", what.c_str());
    std::abort();
}

enum class reading { whole, pieces, skipped, lastpiece };

struct plannedentry {
    entryheader header;
    std::string data;
    reading how;
    std::size_t piece;
};

struct plan {
    bool inmemory;
    archiveheader header;
    std::vector<plannedentry> entries;
};

// The input consumed from the front.
struct input {
    const std::uint8_t* data;
    std::size_t size;

    bool empty() const { return size == 0; }

    std::uint8_t byte()
    {
        if (size == 0)
            return 0;
        --size;
        return *data++;
    }

    std::uint32_t number(int bytes)
    {
        std::uint32_t value = 0;
        for (int i = 0; i < bytes; ++i)
            value = value << 8 | byte();
        return value;
    }

    std::string take(std::size_t wanted)
    {
        const std::size_t length = std::min(wanted, size);
        std::string bytes(reinterpret_cast<const char*>(data), length);
        data += length;
        size -= length;
        return bytes;
    }
};

// Varied bytes (xorshift32), so that data read from a wrong place shows. A
// generated file's data is a stretch of them from an offset its input picks.
constexpr std::size_t longestgenerated = (1 << 17) - 1;

const std::string& noise()
{
    static const std::string bytes = [] {
        std::string made(longestgenerated + 65536, '\0');
        std::uint32_t state = 1;
        for (char& c : made) {
            state ^= state << 13;
            state ^= state >> 17;
            state ^= state << 5;
            c = static_cast<char>(state >> 24);
        }
        return made;
    }();
    return bytes;
}

plan makeplan(input in)
{
    plan p;
    const std::uint8_t options = in.byte();
    p.inmemory = options & 2;
    p.header.hdrword = static_cast<std::int16_t>(in.number(2));
    p.header.hdrlong = static_cast<std::int32_t>(in.number(4));
    std::size_t budget = 256 * 1024;
    while (!in.empty()) {
        const std::uint8_t control = in.byte();
        plannedentry e;
        e.how = static_cast<reading>(control >> 3 & 3);
        std::string name = in.take(control & 4 ? namewidth : in.byte());
        name.resize(control & 4 ? namewidth : name.size(), 'n');
        std::replace(name.begin(), name.end(), '\0', '\xff');
        e.header.name = name;
        switch (control & 3) {
        case 0:
            e.data = in.take(in.number(2));
            e.header.kind = filekind;
            e.header.size = static_cast<std::int32_t>(e.data.size());
            break;
        case 1: {
            const std::size_t length = std::min<std::size_t>(in.number(3) & longestgenerated, budget);
            budget -= length;
            e.data = noise().substr(in.number(2), length);
            e.header.kind = filekind;
            e.header.size = static_cast<std::int32_t>(length);
            break;
        }
        case 2:
            e.header.kind = directorykind;
            e.header.size = static_cast<std::int32_t>(in.number(4));
            break;
        default:
            e.header.kind = static_cast<std::int16_t>(in.number(2));
            e.header.size = static_cast<std::int32_t>(in.number(4));
            if (e.header.kind == filekind)
                e.header.size = static_cast<std::int32_t>(static_cast<std::uint32_t>(e.header.size) | 0x80000000u);
            break;
        }
        e.piece = std::max(std::size_t{1} << 2 * (control >> 5), (e.data.size() + 255) / 256);
        p.entries.push_back(std::move(e));
    }
    return p;
}

void write(const plan& p, const fs::path& path)
{
    archivewriter writer;
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0 || !writer.open(fd))
        fail("cannot open the archive: " + std::string(std::strerror(errno)));
    if (!writer.writeheader(p.header))
        fail("cannot write the archive header: " + std::string(std::strerror(errno)));
    for (const plannedentry& e : p.entries) {
        if (!writer.writeentry(e.header))
            fail("cannot write an entry header: " + std::string(std::strerror(errno)));
        const auto* data = reinterpret_cast<const unsigned char*>(e.data.data());
        for (std::size_t at = 0; at < e.data.size(); at += e.piece)
            if (!writer.writedata(data + at, std::min(e.piece, e.data.size() - at)))
                fail("cannot write data: " + std::string(std::strerror(errno)));
    }
    if (!writer.commit())
        fail("cannot commit the archive: " + std::string(std::strerror(errno)));
}

// The bytes the archive must hold, built field by field apart from the writer.
std::string layout(const plan& p)
{
    archivebytes bytes;
    bytes.header(p.header.hdrword, p.header.hdrlong);
    for (const plannedentry& e : p.entries)
        bytes.entry(e.header.name, e.header.size, e.header.kind).raw(e.data);
    return bytes.bytes;
}

void checkdata(archivereader& reader, const plannedentry& e)
{
    const std::size_t size = e.data.size();
    std::size_t at = 0;
    if (e.how == reading::skipped || e.how == reading::lastpiece) {
        at = e.how == reading::skipped ? size : size - std::min(size, e.piece);
        reader.skipdata(at);
    }
    std::vector<unsigned char> buffer(size - at);
    while (at < size) {
        const std::size_t wanted = e.how == reading::whole ? size - at : std::min(e.piece, size - at);
        if (reader.readdata(buffer.data(), wanted) != wanted)
            fail("entry " + e.header.name + ": data cut short at byte " + std::to_string(at));
        if (std::memcmp(buffer.data(), e.data.data() + at, wanted) != 0)
            fail("entry " + e.header.name + ": data differs from byte " + std::to_string(at));
        at += wanted;
    }
    if (reader.ateof() || reader.failed())
        fail("entry " + e.header.name + ": the end came within its data");
}

void readall(const plan& p, const fs::path& path, std::string& bytes)
{
    archivereader reader;
    if (p.inmemory) {
        std::FILE* stream = ::fmemopen(bytes.data(), bytes.size(), "rb");
        if (!stream)
            fail("fmemopen");
        reader.openstream(stream);
    } else if (!reader.openarchive(path.c_str())) {
        fail("cannot open the archive");
    }
    const archiveheader header = reader.readheader();
    if (header.hdrword != p.header.hdrword || header.hdrlong != p.header.hdrlong)
        fail("the archive header differs");
    for (std::size_t i = 0; i < p.entries.size(); ++i) {
        const plannedentry& e = p.entries[i];
        const auto entry = reader.readentry();
        if (!entry)
            fail("the walk ended before entry " + std::to_string(i));
        if (entry->name != e.header.name || entry->size != e.header.size || entry->kind != e.header.kind)
            fail("entry " + std::to_string(i) + " (" + e.header.name + ") differs");
        if (reader.ateof() || reader.failed())
            fail("entry " + std::to_string(i) + ": the end came within its header");
        if (!e.data.empty())
            checkdata(reader, e);
    }
    if (reader.readentry())
        fail("an entry after the last one");
    if (reader.failed())
        fail("a read failed");
    reader.close();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const fuzzdirectory place;
    const fs::path path = place.path / "archive.qvr";

    const plan p = makeplan(input{data, size});
    write(p, path);
    for (const auto& entry : fs::directory_iterator(place.path))
        if (entry.path() != path)
            fail("left beside the archive: " + entry.path().string());
    std::string bytes = readwhole(path);
    if (bytes != layout(p))
        fail("the archive's bytes differ from the layout");
    readall(p, path, bytes);
    return 0;
}
