#include "common/startcommand.h"
#include "extractor/extractarchive.h"

#include <climits>
#include <malloc.h>

// Read by the platform's version command; never printed.
[[gnu::used]] static const char versiontag[] =
    "$VER: Kolvatra v" KOLVATRA_VERSION " (" __DATE__ " " __TIME__ ") written by Vosskarn";

int main(int argc, char** argv)
{
    // A closed standard output must not become the descriptor of an
    // extracted file. A reader of the listing that goes away must not end
    // the extraction half way: the run goes on and ends with the listing
    // write error. A file size limit makes a file's write fail, reported as
    // a write error after the listing so far.
    commandneeds needs;
    needs.bufferedlisting = true;
    startcommand(needs);

    // Each file's data buffer is freed before the next is allocated. Keeping
    // freed memory in the heap, instead of mapping every large buffer afresh
    // and unmapping it after, spares the page faults of touching new pages
    // for every file; the heap then holds the largest entry, which the run
    // needs anyway.
    ::mallopt(M_MMAP_MAX, 0);
    ::mallopt(M_TRIM_THRESHOLD, INT_MAX);

    return extractarchive(argc, argv);
}
