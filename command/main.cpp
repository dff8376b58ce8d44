#include "command/extractarchive.h"

#include <fcntl.h>

// Read by the platform's version command; never printed.
[[gnu::used]] static const char versiontag[] =
    "$VER: Kolvatra v0.1 (" __DATE__ " " __TIME__ ") written by Vosskarn";

int main(int argc, char** argv)
{
    // A closed standard stream must not be handed out again as the descriptor
    // of an extracted file, or the listing would land in it. A read-only
    // stand-in keeps the slot taken and makes writes to it fail.
    for (int fd = 0; fd <= 2; ++fd) {
        if (::fcntl(fd, F_GETFD) < 0)
            ::open("/dev/null", O_RDONLY);
    }
    return extractarchive(argc, argv);
}
