#include "common/report.h"

#include "common/utf8.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <unistd.h>

namespace {

void appendoctal(std::string& shown, unsigned char value)
{
    const char digits[] = {'\\', static_cast<char>('0' + (value >> 6)), static_cast<char>('0' + ((value >> 3) & 7)),
                           static_cast<char>('0' + (value & 7))};
    shown.append(digits, sizeof digits);
}

} // namespace

// What a terminal is shown of a name: printable ASCII and valid UTF-8 as
// they are; as a backslash and three octal digits the C0 and C1 control
// characters (the C1 ones as lone bytes 0x80-0x9F or encoded as UTF-8,
// U+0080-U+009F), DEL, every other byte that is not part of a valid UTF-8
// sequence, and the backslash itself, so that an escape cannot be mistaken
// for the characters it is made of.
std::string escaped(const std::string& name)
{
    const auto* bytes = reinterpret_cast<const unsigned char*>(name.data());
    std::string shown;
    for (std::size_t i = 0; i < name.size();) {
        const unsigned char value = bytes[i];
        if (value < 0x80) {
            if (value < 0x20 || value == 0x7F || value == '\\')
                appendoctal(shown, value);
            else
                shown += static_cast<char>(value);
            ++i;
            continue;
        }
        const std::size_t length = utf8sequence(bytes + i, name.size() - i);
        const bool control = length == 2 && value == 0xC2 && bytes[i + 1] < 0xA0;
        const std::size_t taken = length > 0 ? length : 1;
        if (length > 0 && !control)
            shown.append(name, i, taken);
        else
            for (std::size_t j = i; j < i + taken; ++j)
                appendoctal(shown, bytes[j]);
        i += taken;
    }
    return shown;
}

std::string latin1name(const std::string& bytes)
{
    std::string shown;
    for (const char c : bytes) {
        const auto value = static_cast<unsigned char>(c);
        if (value >= 0xA0) {
            shown += static_cast<char>(0xC0 | (value >> 6));
            shown += static_cast<char>(0x80 | (value & 0x3F));
        } else if (value < 0x20 || value >= 0x7F || value == '\\') {
            appendoctal(shown, value);
        } else {
            shown += c;
        }
    }
    return shown;
}

std::string pagename(const std::string& name) { return validutf8(name) ? escaped(name) : latin1name(name); }

namespace {

bool onpage = false; // namesforpage()

// Whether a stream goes to a terminal. Asking leaves errno as it was, so
// that a name can be shown beside the reason of the failure being reported.
bool onterminal(int fd)
{
    const int error = errno;
    const bool terminal = ::isatty(fd) == 1;
    errno = error;
    return terminal;
}

} // namespace

void namesforpage() { onpage = true; }

std::string listedname(const std::string& name)
{
    if (onpage)
        return pagename(name);
    static const bool terminal = onterminal(STDOUT_FILENO);
    return terminal ? escaped(name) : name;
}

std::string reportedname(const std::string& name)
{
    if (onpage)
        return pagename(name);
    static const bool terminal = onterminal(STDERR_FILENO);
    return terminal ? escaped(name) : name;
}

std::string formatted(const char* format, ...)
{
    std::va_list arguments;
    va_start(arguments, format);
    std::va_list again;
    va_copy(again, arguments);
    const int length = std::vsnprintf(nullptr, 0, format, again);
    va_end(again);
    std::string text(length > 0 ? static_cast<std::size_t>(length) : 0, '\0');
    std::vsnprintf(text.data(), text.size() + 1, format, arguments);
    va_end(arguments);
    return text;
}

void report(const char* format, ...)
{
    std::va_list arguments;
    va_start(arguments, format);
    std::fflush(stdout);
    std::vfprintf(stderr, format, arguments);
    va_end(arguments);
}
