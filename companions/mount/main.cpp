#include "common/startcommand.h"
#include "companions/mount/mountarchive.h"

int main(int argc, char** argv)
{
    // No listing: the messages alone go out, before the mount is in place.
    startcommand(commandneeds());
    return mountarchive(argc, argv);
}
