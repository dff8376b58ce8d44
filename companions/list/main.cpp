#include "companions/list/listarchive.h"

#include <csignal>
#include <cstdio>
#include <unistd.h>

int main(int argc, char** argv)
{
    // A reader of the listing that goes away, as `| head` does, or a file
    // size limit on a listing written to a file, gives a write error and the
    // "Listing write error" line, not the death of the process.
    std::signal(SIGPIPE, SIG_IGN);
    std::signal(SIGXFSZ, SIG_IGN);

    // Off a terminal the listing is written in large blocks; it is still
    // flushed before every error line.
    static char listing[256 * 1024];
    if (::isatty(STDOUT_FILENO) != 1)
        std::setvbuf(stdout, listing, _IOFBF, sizeof listing);

    return listarchive(argc, argv);
}
