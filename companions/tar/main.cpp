#include "companions/tar/tararchive.h"

#include <clocale>
#include <csignal>
#include <fcntl.h>

int main(int argc, char** argv)
{
    // A closed standard stream must not be handed out again as the archive's
    // descriptor, or the tar stream would be written into it. A read-only
    // stand-in keeps the slot taken and makes writes to it fail.
    for (int fd = 0; fd <= 2; ++fd) {
        if (::fcntl(fd, F_GETFD) < 0)
            ::open("/dev/null", O_RDONLY);
    }

    // A reader that goes away is a write error, reported with status 2,
    // never a silent death.
    std::signal(SIGPIPE, SIG_IGN);

    // Names that are UTF-8 go into the pax headers as UTF-8, whatever locale
    // the user runs in; any other name goes in as raw bytes, marked
    // hdrcharset=BINARY. Without this the C locale would mark every
    // non-ASCII name as raw bytes, and the tar bytes would depend on the
    // environment.
    std::setlocale(LC_CTYPE, "C.UTF-8");

    return tararchive(argc, argv);
}
