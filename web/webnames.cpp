#include "web/webnames.h"

#include "common/report.h"

#include <cstddef>

std::string shownname(const std::string& text, bool latin1)
{
    if (!latin1)
        return escaped(text);
    // Every character of a name read as ISO-8859-1 is below U+0100: one
    // byte, or 0xC2/0xC3 and one more in UTF-8; its value is the byte stored.
    std::string bytes;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto lead = static_cast<unsigned char>(text[i]);
        if (lead < 0x80) {
            bytes += text[i];
            continue;
        }
        bytes += static_cast<char>(((lead & 0x03) << 6) | (static_cast<unsigned char>(text[++i]) & 0x3F));
    }
    return latin1name(bytes);
}
