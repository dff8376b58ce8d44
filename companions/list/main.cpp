#include "common/startcommand.h"
#include "companions/list/listarchive.h"
#include "companions/list/listjson.h"

int main(int argc, char** argv)
{
    // The listing is kolvatra's, written as kolvatra writes it.
    commandneeds needs;
    needs.bufferedlisting = true;
    startcommand(needs);
    return takejsonoption(argc, argv) ? listarchive(argc, argv, &jsonwriter()) : listarchive(argc, argv);
}
