#include "common/latin1.h"

#include "common/utf8.h"

// Latin-1 is the first 256 code points of Unicode, byte for code point, so
// in UTF-8 each of its characters is one byte below 0x80, or 0xC2 or 0xC3
// with the two high bits of the value, then 0x80 with its six low ones.

std::string latin1toutf8(const std::string& latin1)
{
    std::string utf8;
    utf8.reserve(2 * latin1.size());
    for (const char c : latin1) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x80) {
            utf8 += c;
            continue;
        }
        utf8 += static_cast<char>(0xC0 | (byte >> 6));
        utf8 += static_cast<char>(0x80 | (byte & 0x3F));
    }
    return utf8;
}

bool utf8tolatin1(const std::string& utf8, std::string& latin1)
{
    const auto* bytes = reinterpret_cast<const unsigned char*>(utf8.data());
    latin1.clear();
    for (std::size_t i = 0; i < utf8.size();) {
        const unsigned char lead = bytes[i];
        if (lead < 0x80) {
            latin1 += static_cast<char>(lead);
            ++i;
            continue;
        }
        // Past 0xC3 a valid sequence is a character past U+00FF.
        if (lead > 0xC3 || utf8sequence(bytes + i, utf8.size() - i) == 0)
            return false;
        latin1 += static_cast<char>(((lead & 0x03) << 6) | (bytes[i + 1] & 0x3F));
        i += 2;
    }
    return true;
}
