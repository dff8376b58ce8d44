// The CRC-32 of the zip's entries (the reflected polynomial 0xEDB88320 of
// zip, gzip and zlib), for the worker's zip: compiled to WebAssembly, as
// CRC-32 in JavaScript takes longer than reading the data does. Sixteen
// bytes a step, through sixteen tables (slicing by 16), made at the build.
// Called from the worker:
//
//   webcrc(crc, data, length) -> the CRC-32 of the `length` bytes at
//       `data` after the bytes whose CRC-32 is `crc` (0 for none), so that
//       a file's CRC is the calls' over its pieces in order.
#include "web/webcrc.h"

#include <array>

namespace {

using crctables = std::array<std::array<std::uint32_t, 256>, 16>;

constexpr crctables maketables()
{
    crctables tables{};
    for (std::uint32_t byte = 0; byte < 256; ++byte) {
        std::uint32_t crc = byte;
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 1U) != 0 ? (crc >> 1U) ^ 0xEDB88320U : crc >> 1U;
        tables[0][byte] = crc;
    }
    for (std::size_t table = 1; table < 16; ++table) {
        for (std::size_t byte = 0; byte < 256; ++byte) {
            const std::uint32_t before = tables[table - 1][byte];
            tables[table][byte] = (before >> 8U) ^ tables[0][before & 0xFFU];
        }
    }
    return tables;
}

constexpr crctables tables = maketables();

std::uint32_t word(const unsigned char* bytes)
{
    return static_cast<std::uint32_t>(bytes[0]) | static_cast<std::uint32_t>(bytes[1]) << 8U |
        static_cast<std::uint32_t>(bytes[2]) << 16U | static_cast<std::uint32_t>(bytes[3]) << 24U;
}

} // namespace

std::uint32_t webcrc(std::uint32_t crc, const unsigned char* data, std::size_t length)
{
    crc = ~crc;
    for (; length >= 16; data += 16, length -= 16) {
        const std::uint32_t first = word(data) ^ crc;
        const std::uint32_t second = word(data + 4);
        const std::uint32_t third = word(data + 8);
        const std::uint32_t fourth = word(data + 12);
        crc = tables[15][first & 0xFFU] ^ tables[14][(first >> 8U) & 0xFFU] ^ tables[13][(first >> 16U) & 0xFFU] ^
            tables[12][first >> 24U] ^ tables[11][second & 0xFFU] ^ tables[10][(second >> 8U) & 0xFFU] ^
            tables[9][(second >> 16U) & 0xFFU] ^ tables[8][second >> 24U] ^ tables[7][third & 0xFFU] ^
            tables[6][(third >> 8U) & 0xFFU] ^ tables[5][(third >> 16U) & 0xFFU] ^ tables[4][third >> 24U] ^
            tables[3][fourth & 0xFFU] ^ tables[2][(fourth >> 8U) & 0xFFU] ^ tables[1][(fourth >> 16U) & 0xFFU] ^
            tables[0][fourth >> 24U];
    }
    for (; length > 0; ++data, --length)
        crc = (crc >> 8U) ^ tables[0][(crc ^ *data) & 0xFFU];
    return ~crc;
}
