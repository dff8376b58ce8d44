// Every text kolvatra writes: the listing on the standard output and the
// error lines on the standard error.
#pragma once

constexpr char headerlisting[] = "%d\n";
constexpr char filelisting[] = "FILE: %10d %s\n";
constexpr char directorylisting[] = "DIR:             %s\n";
constexpr char totallisting[] = "allsize: %d\n";

constexpr char usageerror[] = "Please specify \".qvr\" filename and no more\n";
constexpr char inputopenerror[] = "Input file open error (%s)\n";
constexpr char inputreaderror[] = "Input file read error (%s)\n";
constexpr char inputtruncated[] = "Input file truncated (%s)\n";
constexpr char memallocerror[] = "Mem alloc error (%d bytes)\n";
constexpr char outopenerror[] = "Out file open error (%s)\n";
constexpr char outwriteerror[] = "Out file write error (%s)\n";
constexpr char listingwriteerror[] = "Listing write error\n";
constexpr char mkdirprefix[] = "mkdir";
