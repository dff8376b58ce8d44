// The zip's CRC-32 (web/webcrc.cpp, built natively) against Python's
// zlib.crc32 of the same byte fixtures: lengths around the sixteen bytes
// of a step, every byte value, and a file's CRC as the calls' over its
// pieces, cut anywhere. Each value is zlib.crc32 of the bytes `varied`
// makes, written the same way in Python:
//
//   bytes(((i * i * seed + i * 7 + seed) >> 3) & 0xFF for i in range(length))
#include "web/webcrc.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace {

std::vector<unsigned char> varied(std::size_t length, std::uint64_t seed)
{
    std::vector<unsigned char> bytes(length);
    for (std::uint64_t i = 0; i < length; ++i)
        bytes[i] = static_cast<unsigned char>(((i * i * seed + i * 7 + seed) >> 3U) & 0xFFU);
    return bytes;
}

std::uint32_t crcof(const std::vector<unsigned char>& bytes) { return webcrc(0, bytes.data(), bytes.size()); }

TEST(webcrc, asPythonAtEachLength)
{
    const struct {
        std::size_t length;
        std::uint64_t seed;
        std::uint32_t crc;
    } cases[] = {
        {1, 1, 0xD202EF8DU},   {15, 2, 0x6790EF99U},   {16, 3, 0x8B441F5FU},
        {17, 4, 0x79014669U},  {31, 5, 0xA30B7BECU},   {33, 6, 0xCC783FBAU},
        {255, 7, 0x300463E0U}, {4096, 8, 0x708DCD57U}, {1000003, 9, 0x02E8A463U},
    };
    for (const auto& each : cases)
        EXPECT_EQ(crcof(varied(each.length, each.seed)), each.crc) << each.length;
}

TEST(webcrc, knownBytes)
{
    const std::vector<unsigned char> digits = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
    EXPECT_EQ(crcof(digits), 0xCBF43926U);
    EXPECT_EQ(crcof({}), 0U);
    std::vector<unsigned char> every(256 * 3);
    for (std::size_t i = 0; i < every.size(); ++i)
        every[i] = static_cast<unsigned char>(i);
    EXPECT_EQ(crcof(every), 0xB0C0DF2AU);
    EXPECT_EQ(crcof(std::vector<unsigned char>(100, 0xFF)), 0x03D28681U);
}

TEST(webcrc, piecesAsWhole)
{
    const auto bytes = varied(70001, 10);
    for (const std::size_t cut : {0U, 1U, 7U, 16U, 17U, 4096U, 65536U, 70000U, 70001U}) {
        const std::uint32_t first = webcrc(0, bytes.data(), cut);
        EXPECT_EQ(webcrc(first, bytes.data() + cut, bytes.size() - cut), 0x4ABFE4F7U) << cut;
    }
}

} // namespace
