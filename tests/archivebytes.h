// Builds archive bytes for tests, field by field, big-endian.
#pragma once

#include "archive/bigendian.h"
#include "archive/format.h"

#include <cstdint>
#include <string>

struct archivebytes {
    std::string bytes;

    archivebytes& header(std::int16_t hdrword = 0, std::int32_t hdrlong = 0)
    {
        unsigned char field[archiveheadersize];
        putbe16(field, hdrword);
        putbe32(field + 2, hdrlong);
        bytes.append(reinterpret_cast<const char*>(field), sizeof field);
        return *this;
    }

    // An entry header; a name of 256 bytes fills the field with no NUL.
    archivebytes& entry(const std::string& name, std::int32_t size, std::int16_t kind)
    {
        std::string field = name.substr(0, namewidth);
        field.resize(namewidth, '\0');
        bytes += field;
        unsigned char numbers[sizewidth + kindwidth];
        putbe32(numbers, size);
        putbe16(numbers + sizewidth, kind);
        bytes.append(reinterpret_cast<const char*>(numbers), sizeof numbers);
        return *this;
    }

    archivebytes& file(const std::string& name, const std::string& data)
    {
        entry(name, static_cast<std::int32_t>(data.size()), filekind);
        bytes += data;
        return *this;
    }

    archivebytes& directory(const std::string& name, std::int32_t size = 0) { return entry(name, size, directorykind); }

    archivebytes& raw(const std::string& data)
    {
        bytes += data;
        return *this;
    }
};

// Bytes that differ from one position and one write piece to the next, so
// that data taken from the wrong place shows: a linear congruential
// sequence from `seed`.
inline std::string variedbytes(std::size_t size, std::uint32_t seed = 12345)
{
    std::string data(size, '\0');
    for (char& byte : data) {
        seed = seed * 1103515245u + 12345u;
        byte = static_cast<char>(seed >> 24);
    }
    return data;
}

// The Latin-1 letters and signs, 0xA0-0xFF, once each, as Latin-1 bytes
// and as the UTF-8 of the same characters (two bytes each), written out
// here so that a test never takes the conversion from the code it checks.
struct latin1signs {
    std::string latin1;
    std::string utf8;
};

inline latin1signs everylatin1sign()
{
    latin1signs signs;
    for (int value = 0xA0; value <= 0xFF; ++value) {
        signs.latin1 += static_cast<char>(value);
        signs.utf8 += static_cast<char>(0xC0 | (value >> 6));
        signs.utf8 += static_cast<char>(0x80 | (value & 0x3F));
    }
    return signs;
}

// Every byte value once, in order.
inline std::string allbytevalues()
{
    std::string data;
    for (int value = 0; value < 256; ++value)
        data += static_cast<char>(value);
    return data;
}
