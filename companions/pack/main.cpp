#include "companions/pack/packarchive.h"

int main(int argc, char** argv)
{
    return packarchive(argc, argv);
}
