/*
 * Writes error lines, flushing the listing first so that both keep their order.
 */
#include "command/messages.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>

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
    // fflush may change errno, which perror reads.
    const int error = errno;
    std::fflush(stdout);
    errno = error;
    std::perror(prefix);
}
