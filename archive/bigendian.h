// Big-endian integer fields of the archive.
//
// Every integer in an archive is stored most significant byte first, in
// two's complement. The value is built in an unsigned type with explicit
// shifts and only then converted to the signed type, so decoding gives the
// same result on any host and never shifts into the sign bit of an int.
#pragma once

#include <cstdint>

inline std::int16_t getbe16(const unsigned char* p)
{
    const auto value = static_cast<std::uint16_t>(static_cast<unsigned>(p[0]) << 8 | p[1]);
    return static_cast<std::int16_t>(value);
}

inline std::int32_t getbe32(const unsigned char* p)
{
    const std::uint32_t value =
        std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | std::uint32_t{p[3]};
    return static_cast<std::int32_t>(value);
}

inline void putbe16(unsigned char* p, std::int16_t value)
{
    const auto bits = static_cast<std::uint16_t>(value);
    p[0] = static_cast<unsigned char>(bits >> 8);
    p[1] = static_cast<unsigned char>(bits);
}

inline void putbe32(unsigned char* p, std::int32_t value)
{
    const auto bits = static_cast<std::uint32_t>(value);
    p[0] = static_cast<unsigned char>(bits >> 24);
    p[1] = static_cast<unsigned char>(bits >> 16);
    p[2] = static_cast<unsigned char>(bits >> 8);
    p[3] = static_cast<unsigned char>(bits);
}
