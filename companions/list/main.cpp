#include "command/listing.h"
#include "companions/list/listarchive.h"

int main(int argc, char** argv)
{
    preparelisting();
    return listarchive(argc, argv);
}
