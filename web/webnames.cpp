// Names as the page shows them (webnames.h), and as the worker asks for
// them:
//
//   webshownname(text, length, latin1) -> the shown text, or null
//       shownname() of the `length` bytes at `text`; null when it is
//       `text` itself, as for most names, so that the worker makes no
//       string of it; else it lasts until the next call.
#include "web/webnames.h"

#include "common/report.h"

#include <cstddef>

std::string shownname(const std::string& name, bool latin1)
{
    if (!latin1)
        return escaped(name);
    std::string shown;
    // Every character of a name read as ISO-8859-1 is below U+0100: one
    // byte, or 0xC2/0xC3 and one more in UTF-8.
    for (std::size_t i = 0; i < name.size(); ++i) {
        const auto lead = static_cast<unsigned char>(name[i]);
        if (lead < 0x80) {
            shown += escaped(name.substr(i, 1));
            continue;
        }
        const auto value =
            static_cast<unsigned char>(((lead & 0x03) << 6) | (static_cast<unsigned char>(name[i + 1]) & 0x3F));
        if (value >= 0xA0)
            shown.append(name, i, 2);
        else
            shown += escaped(std::string(1, static_cast<char>(value)));
        ++i;
    }
    return shown;
}

extern "C" const char* webshownname(const char* text, std::size_t length, int latin1)
{
    static std::string shown;
    const std::string name(text, length);
    shown = shownname(name, latin1 != 0);
    return shown == name ? nullptr : shown.c_str();
}
