#include "common/startcommand.h"
#include "companions/pack/packarchive.h"

int main(int argc, char** argv)
{
    // A closed standard stream must not become the archive being written,
    // nor a source read as @-.
    startcommand(commandneeds());
    return packarchive(argc, argv);
}
