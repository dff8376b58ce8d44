#include "companions/pack/packarchive.h"

#include <csignal>

int main(int argc, char** argv)
{
    // A file size limit or a reader that goes away is a write error that
    // the run reports, never a death that leaves the run unexplained.
    std::signal(SIGXFSZ, SIG_IGN);
    std::signal(SIGPIPE, SIG_IGN);
    return packarchive(argc, argv);
}
