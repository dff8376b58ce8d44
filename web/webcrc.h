// The CRC-32 of zip, gzip and zlib (web/webcrc.cpp), for the worker's zip
// and for the page tree's digests of entry headers (web/pagetree.h).
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" std::uint32_t webcrc(std::uint32_t crc, const unsigned char* data, std::size_t length);
