/*
 * Prepares descriptors, signals, output buffering and locale, in that order, for the command that
 * runs next.
 */
#include "common/startcommand.h"

#include <clocale>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

void startcommand(const commandneeds& needs)
{
    for (int fd = 0; fd <= 2; ++fd) {
        // open() takes the lowest free descriptor, so going upwards fills exactly the closed slot.
        if (::fcntl(fd, F_GETFD) < 0)
            ::open("/dev/null", O_RDONLY);
    }
    std::signal(SIGPIPE, SIG_IGN);
    std::signal(SIGXFSZ, SIG_IGN);
    if (needs.bufferedlisting && ::isatty(STDOUT_FILENO) != 1) {
        // Static, as stdout keeps using it afterwards.
        static char listing[256 * 1024];
        std::setvbuf(stdout, listing, _IOFBF, sizeof listing);
    }
    if (needs.utf8locale)
        std::setlocale(LC_CTYPE, "C.UTF-8");
}
