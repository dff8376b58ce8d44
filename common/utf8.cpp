/*
 * Checks UTF-8 by byte ranges, without decoding characters. utf8sequence() gives 0 for ASCII as
 * for a bad byte, so validutf8() steps over ASCII itself before asking it.
 */
#include "common/utf8.h"

std::size_t utf8sequence(const unsigned char* bytes, std::size_t left)
{
    const unsigned char lead = bytes[0];
    std::size_t length = 0;
    unsigned char low = 0x80, high = 0xBF; // the bounds of the second byte
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        // After E0 the second byte starts at A0, which refuses the overlong E0 80 80.
        low = lead == 0xE0 ? 0xA0 : low;
        high = lead == 0xED ? 0x9F : high;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        low = lead == 0xF0 ? 0x90 : low;
        high = lead == 0xF4 ? 0x8F : high;
    }
    // Testing `left` before bytes[1] keeps a sequence cut off at the end from being read past it.
    if (length == 0 || left < length || bytes[1] < low || bytes[1] > high)
        return 0;
    for (std::size_t i = 2; i < length; ++i)
        if (bytes[i] < 0x80 || bytes[i] > 0xBF)
            return 0;
    return length;
}

bool validutf8(const std::string& bytes)
{
    const auto* at = reinterpret_cast<const unsigned char*>(bytes.data());
    for (std::size_t i = 0; i < bytes.size();) {
        if (at[i] < 0x80) {
            ++i;
            continue;
        }
        const std::size_t length = utf8sequence(at + i, bytes.size() - i);
        if (length == 0)
            return false;
        i += length;
    }
    return true;
}
