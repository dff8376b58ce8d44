#include "common/startcommand.h"
#include "companions/tar/tararchive.h"

int main(int argc, char** argv)
{
    // The tar stream is written through its own buffer. Names that are UTF-8
    // go into the pax headers as UTF-8, whatever locale the user runs in; any
    // other name goes in as raw bytes, marked hdrcharset=BINARY. Without a
    // UTF-8 locale every non-ASCII name would be marked as raw bytes, and the
    // tar bytes would depend on the environment.
    commandneeds needs;
    needs.utf8locale = true;
    startcommand(needs);
    return tararchive(argc, argv);
}
