// The plan of what kolvatra makes: one decision for each file and directory
// entry the walk hands out, the same for every caller. kolvatra runs it on
// the directory it extracts into (extractor/outputpath.h); the page,
// kolvatra-mount and the tests run it on the tree of what it has made so far
// (common/extractsite.h), which is what kolvatra meets in an empty
// directory; kolvatra-list takes the part that needs no directory
// (decidename). Nothing else decides what kolvatra makes, so nothing can
// drift from it.
//
// The rules, in the order they apply:
// 1. A file of a negative size is passed over: the walk reports "Mem alloc
//    error (SIZE bytes)" and kolvatra never tries its name.
// 2. The rules of the name alone (decidename):
//    - a name that is absolute or has a ".." component leaves the directory;
//    - a file's name that names no file: empty (the entry of zeros), ending
//      in a slash, or with a last component ".";
//    - a directory's name that is empty;
//    - a component longer than the 255 bytes a file system takes.
// 3. What stands at the name, which the target answers when the entry
//    claims it: a file is made where nothing stands, and replaces a regular
//    file; a directory is made where nothing stands. Anything else in the
//    way refuses it: the directory it goes in does not stand, a file stands
//    on the way to it, or something of another kind stands at the name.
//
// What kolvatra does with each decision, and which of its lines it writes:
// - actionmade, actionreplaces: the file is written, the directory made;
// - actionpassed: a directory not made, with "mkdir: REASON", REASON the
//   system's text for `error`, with status 0 for a directory that stands
//   already (reasonexists) and 1 else; a file of negative size, with the
//   walk's line. The run goes on.
// - actionends: a file it cannot open: "Out file open error (NAME)", and the
//   run ends, with status 2 and no total line. The page, kolvatra-mount and
//   kolvatra-list leave such an entry out and go on with the ones after it.
//
// The values below cross to the page's script, which takes them from this
// header at build time: each is given explicitly and never changes meaning.
#pragma once

#include "common/walkarchive.h"

#include <cstdint>

// What kolvatra does with an entry.
enum extractaction : int {
    actionmade = 0, // the file is written, or the directory made
    actionreplaces = 1, // the file is written in place of an earlier file of its name
    actionpassed = 2, // passed over with kolvatra's line for it; the run goes on
    actionends = 3, // kolvatra's run ends at this file: "Out file open error (NAME)"
};

// Not a decision: what the page marks a file made before with once a later
// file entry of its name replaces it (web/pagetree.h), numbered after the
// actions.
constexpr int actionreplaced = 4;

// Why an entry is not made (actionpassed, actionends).
enum extractreason : int {
    reasonnone = 0, // it is made (actionmade, actionreplaces)
    reasonexists = 1, // a directory that stands already ("mkdir: File exists", status 0)
    reasonnegativesize = 2, // a file of negative size ("Mem alloc error (SIZE bytes)")
    reasonleaves = 3, // the name leaves the directory ("Name leaves the directory (NAME)")
    reasonnoname = 4, // the name names no file, or no directory
    reasonlongcomponent = 5, // a component longer than 255 bytes
    reasonnoparent = 6, // the directory it goes in does not stand
    reasonnotdirectory = 7, // a file stands on the way to it
    reasontaken = 8, // something of another kind stands at the name
    reasonsystem = 9, // kolvatra's directory only: the system refused it for another reason
};

struct extractdecision {
    extractaction action;
    extractreason reason;
    // The system's error number for the reason, whose text kolvatra's mkdir
    // line shows (EEXIST, EACCES for a name that leaves, ENOENT,
    // ENAMETOOLONG, ENOTDIR); 0 for an entry made.
    int error;
    // For an entry made, the target's number of what holds it (a node of
    // extractsite): for actionreplaces, the file it replaces. kolvatra's
    // directory numbers nothing: 0.
    std::uint32_t node = 0;
};

// What stands at a name where the archive is extracted, or on the way to it.
enum class standing {
    nothing, // nothing: the name is free, in a directory that stands
    directory,
    file, // a regular file
    other, // something else: a symbolic link, a FIFO, a device
    noparent, // a directory on the way to the name does not stand
    notdirectory, // something on the way to the name is not a directory
    failed, // the system refused the claim for another reason
};

// What a claim found at the entry's name.
struct claimed {
    standing found;
    int error = 0; // for standing::failed: the system's error number
    std::uint32_t node = 0; // what holds the entry, once claimed (extractdecision)
};

// Where the archive is extracted, as the plan asks it. Each claim takes the
// name for the entry when it can and tells what stood there before: a
// claim that finds nothing makes the file or directory, and a file's claim
// that finds a regular file takes its place.
class extracttarget {
public:
    virtual claimed claimfile(const walkentry& entry) = 0;
    virtual claimed claimdirectory(const walkentry& entry) = 0;

protected:
    ~extracttarget() = default;
};

// The decision on `entry`, a file or directory entry, where `target`
// stands. The target is asked only when rules 1 and 2 let the entry through.
extractdecision decide(const walkentry& entry, extracttarget& target);

// The decision of rule 2 alone: actionmade when the name passes it. A file's
// size plays no part.
extractdecision decidename(const entryheader& entry);
