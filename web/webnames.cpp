// Names as the page shows them, by the rule every command shows names by on
// a terminal (common/report's escaped()), so that the page and the commands
// cannot escape one name two ways. Called from the worker:
//
//   webshownname(text, length, latin1) -> the shown text, or null
//       `text`, `length` bytes: a name's last component decoded as the page
//       decodes it, as UTF-8 (the stored bytes where they are valid UTF-8,
//       else each byte read as the ISO-8859-1 character of its value:
//       latin1 1). The shown text is escaped() of the stored bytes, except
//       that a byte of an ISO-8859-1 name that is a character of its own
//       (0xA0-0xFF) is shown as that character rather than as its escape.
//       Null when it is `text` itself, as for most names, so that the worker
//       makes no string of it; else it lasts until the next call.
#include "common/report.h"

#include <cstddef>
#include <string>

extern "C" const char* webshownname(const char* text, std::size_t length, int latin1)
{
    static std::string shown;
    const std::string name(text, length);
    if (latin1 == 0) {
        shown = escaped(name);
    } else {
        shown.clear();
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
    }
    return shown == name ? nullptr : shown.c_str();
}
