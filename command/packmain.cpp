/*
 * Hands the command line to packarchive and exits with the status it returns.
 */
#include "command/packarchive.h"

int main(int argc, char** argv)
{
    return packarchive(argc, argv);
}
