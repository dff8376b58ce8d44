/*
 * Writes messages to standard error, flushing standard output first so that the two keep their
 * order where both reach one terminal or file. Names are meant to pass through listedname or
 * reportedname first, according to the stream they go to: control bytes are escaped on a terminal,
 * and kept as they are in a pipe or file.
 */
#include "command/report.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <unistd.h>

namespace {

std::string escaped(const std::string& name)
{
    std::string shown;
    for (const char byte : name) {
        const auto value = static_cast<unsigned char>(byte);
        if (value < 0x20 || value == 0x7F) {
            // Three octal digits: 0x1B becomes \033. The first digit is 0 or 1, since no value
            // above 0x7F gets here.
            const char digits[] = {'\\', static_cast<char>('0' + (value >> 6)),
                                   static_cast<char>('0' + ((value >> 3) & 7)), static_cast<char>('0' + (value & 7))};
            shown.append(digits, sizeof digits);
        } else {
            shown += byte;
        }
    }
    return shown;
}

} // namespace

std::string listedname(const std::string& name)
{
    static const bool terminal = ::isatty(STDOUT_FILENO) == 1;
    return terminal ? escaped(name) : name;
}

std::string reportedname(const std::string& name)
{
    static const bool terminal = ::isatty(STDERR_FILENO) == 1;
    return terminal ? escaped(name) : name;
}

void report(const char* format, ...)
{
    std::fflush(stdout);
    std::va_list arguments;
    va_start(arguments, format);
    std::vfprintf(stderr, format, arguments);
    va_end(arguments);
}

void reportsystem(const char* prefix)
{
    // The flush may change errno, which perror turns into the text.
    const int error = errno;
    std::fflush(stdout);
    errno = error;
    std::perror(prefix);
}
