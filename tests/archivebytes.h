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

// Every byte value once, in order.
inline std::string allbytevalues()
{
    std::string data;
    for (int value = 0; value < 256; ++value)
        data += static_cast<char>(value);
    return data;
}
