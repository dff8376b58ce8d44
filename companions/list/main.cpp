#include "common/startcommand.h"
#include "companions/list/listarchive.h"

int main(int argc, char** argv)
{
    // The listing is kolvatra's, written as kolvatra writes it.
    startcommand({true, false});
    return listarchive(argc, argv);
}
