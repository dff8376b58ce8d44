#include "command/descriptor.h"
#include "companions/tar/tararchive.h"

#include <clocale>
#include <csignal>

int main(int argc, char** argv)
{
    // A closed standard output must not be handed out again as the
    // archive's descriptor, or the tar stream would be written into it.
    holdstandardstreams();

    // A reader that goes away, or a file size limit on a stream written to
    // a file, is a write error reported with status 2, never a silent death.
    std::signal(SIGPIPE, SIG_IGN);
    std::signal(SIGXFSZ, SIG_IGN);

    // Names that are UTF-8 go into the pax headers as UTF-8, whatever locale
    // the user runs in; any other name goes in as raw bytes, marked
    // hdrcharset=BINARY. Without this the C locale would mark every
    // non-ASCII name as raw bytes, and the tar bytes would depend on the
    // environment.
    std::setlocale(LC_CTYPE, "C.UTF-8");

    return tararchive(argc, argv);
}
