/*
 * Prints a walk's listing to standard output and words what went wrong with it. The functions that
 * return a string only build a message, empty when there is nothing to tell; reportmet and endwalk
 * report it and turn it into a status. endwalk comes last, as it ends the walk.
 */
#include "common/listing.h"

#include "common/messages.h"
#include "common/report.h"
#include "common/status.h"

#include <cstdio>

void listheader(const archivewalk& walk)
{
    if (walk.failed())
        return;
    std::printf(headerlisting, static_cast<int>(walk.header().hdrword));
    std::printf(headerlisting, static_cast<int>(walk.header().hdrlong));
}

void listentry(const walkentry& entry)
{
    if (entry.header.kind == directorykind)
        std::printf(directorylisting, listedname(entry.shown).c_str());
    else
        std::printf(filelisting, static_cast<int>(entry.header.size), listedname(entry.shown).c_str());
}

bool listtotal(const archivewalk& walk)
{
    std::printf(totallisting, static_cast<int>(walk.total()));
    // Output is buffered, so a full disk may show only at the flush; ferror also catches an
    // earlier failed write.
    return std::fflush(stdout) == 0 && !std::ferror(stdout);
}

std::string openedline(const archivewalk& walk, const char* path)
{
    // A failed walk is left to endedline, so that one read error does not give two messages.
    return walk.headerwhole() || walk.failed() ? std::string() : formatted(inputtruncated, path);
}

std::string handedline(const walkentry& entry)
{
    return entry.met == walkmet::negativesize ? formatted(memallocerror, static_cast<int>(entry.header.size))
                                              : std::string();
}

std::string cutline(const walkentry& entry)
{
    return entry.met == walkmet::cutshort ? formatted(inputtruncated, reportedname(entry.shown).c_str())
                                          : std::string();
}

std::string endedline(const archivewalk& walk, const char* path)
{
    if (walk.failed())
        return formatted(inputreaderror, path);
    if (walk.entry().met == walkmet::headercut)
        return formatted(inputtruncated, reportedname(walk.entry().shown).c_str());
    return std::string();
}

int reportmet(const std::string& line)
{
    if (line.empty())
        return statusclean;
    // The line goes in as an argument, so a percent sign in a name is not read as a format.
    report("%s", line.c_str());
    return statusreported;
}

int endwalk(archivewalk& walk, const char* path)
{
    const int status = reportmet(endedline(walk, path));
    // Read before walk.end(), like the message above, so neither depends on the state that call
    // leaves.
    const bool failed = walk.failed();
    walk.end();
    return failed ? statusended : status;
}
