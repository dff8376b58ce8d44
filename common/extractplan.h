// The plan of what kolvatra makes: one decision for each file and directory
// entry the walk hands out, the same for every caller. kolvatra runs it on
// the directory it extracts into; the page, kolvatra-mount and the tests run
// it on the names made so far (madenames), which is what kolvatra meets in an
// empty directory; kolvatra-list takes the part that needs no directory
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
// 3. What stands at the name, which the site answers when the entry claims
//    it: a file is made where nothing stands, and replaces a regular file; a
//    directory is made where nothing stands. Anything else in the way
//    refuses it: the directory it goes in does not stand, a file stands on
//    the way to it, or something of another kind stands at the name.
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

#include "archive/format.h"

#include <cstddef>
#include <string>
#include <unordered_map>

// What kolvatra does with an entry.
enum extractaction : int {
    actionmade = 0, // the file is written, or the directory made
    actionreplaces = 1, // the file is written in place of an earlier file of its name
    actionpassed = 2, // passed over with kolvatra's line for it; the run goes on
    actionends = 3, // kolvatra's run ends at this file: "Out file open error (NAME)"
    // Never a decision of its own: the later change of a file made before,
    // once a later file entry of the same name replaces it.
    actionreplaced = 4,
};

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
};

// What stands at a name where the archive is extracted, or on the way to it.
enum class standing {
    nothing, // nothing: the name is free, in a directory that stands
    directory,
    file, // a regular file
    other, // something else: a symbolic link, a FIFO, a device
    noparent, // a directory on the way to the name does not stand
    notdirectory, // something on the way to the name is not a directory
    failed, // the system refused the claim for another reason, errno says which
};

// Where the archive is extracted, as the plan asks it. Each claim takes the
// name for the entry when it can and tells what stood there before: a
// claim that finds nothing makes the file or directory, and a file's claim
// that finds a regular file takes its place.
class extractsite {
public:
    virtual standing claimfile(const std::string& name) = 0;
    virtual standing claimdirectory(const std::string& name) = 0;

protected:
    ~extractsite() = default;
};

// The decision on `entry`, a file or directory entry, where `site` stands.
// The site is asked only when rules 1 and 2 let the entry through.
extractdecision decide(const entryheader& entry, extractsite& site);

// The decision of rule 2 alone: actionmade when the name passes it. A file's
// size plays no part.
extractdecision decidename(const entryheader& entry);

// The names that an extraction into an empty directory has made so far, by
// their normalised names (format.h), each with the entry that made it: the
// site of the page, of kolvatra-mount and of the tests. It answers as the
// system resolves a name in such a directory, component by component, where
// nothing but the entries made stands.
class madenames final : public extractsite {
public:
    // The number the caller gives the entry it decides next (its place in
    // the walk, say), kept with the name the entry makes.
    std::size_t entry = 0;
    // After a file's claim found a file: the number of the entry that made
    // the file it replaces.
    std::size_t replaced = 0;

    standing claimfile(const std::string& name) override;
    standing claimdirectory(const std::string& name) override;

private:
    struct made {
        bool directory;
        std::size_t entry;
    };
    // What stands at the name, the name's parent resolved first; `where`
    // becomes the normalised name.
    standing lookup(const std::string& name, std::string& where) const;

    std::unordered_map<std::string, made> names;
};
