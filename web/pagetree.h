// The page's tree: what kolvatra makes of an archive in an empty directory
// (common/extractsite.h), each name decoded, less what the page's zip and
// its folder leave out. Built natively too, for its tests.
//
// Names are decoded component by component: as UTF-8 where a component is
// valid UTF-8, else as ISO-8859-1. Beyond what kolvatra makes, a name is
// kept as it is unless a system where the zip is opened would read it
// otherwise: Windows takes a backslash as a separator and a drive letter or
// a device name as another place, so a name that, split at both / and \,
// climbs with "..", starts at a separator or a drive (X:), or holds a
// device name (CON, PRN, AUX, NUL, COM1-9, LPT1-9, in any letter case, with
// or without an extension) is left out; so is a name with a component
// longer than 255 bytes once decoded, which no file system takes. Of two
// entries whose decoded names are the same, the first is kept: a later
// directory then is the same directory, anything else is left out, and so
// is every entry below a name left out.
//
// The values below cross to the page's script, which takes them from this
// header at build time (web/makepage.mjs).
#pragma once

#include "common/extractsite.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

struct walkentry;

// Why the page leaves out an entry that kolvatra makes.
enum pagerule : int {
    pageruleplan = 0, // not left out by the page: the plan's action and reason say why
    pageruleleaves = 1, // where Windows opens it, the name leaves the folder
    pageruledevice = 2, // where Windows opens it, the name holds a device name
    pageruletoolong = 3, // a component is longer than 255 bytes once decoded
    pagerulesamename = 4, // another name reads the same once decoded
    pageruleotherkind = 5, // an entry of the other kind reads the same once decoded
    pageruleunder = 6, // the directory it goes in is left out
};

// How many of the entries left out the tree names.
constexpr int passedkept = 1000;

struct pagetree {
    // What kolvatra makes (common/extractsite.h), its nodes and their names
    // alone, of which the slots are.
    extractsite site{sitelisting::unlisted};
    // One slot per entry in the tree, in the walk's order of the entries
    // that made them last (a directory before what it holds): the site's
    // node it holds, the slot of the directory it is in (-1 at the top) and
    // 1 where its last component was read as ISO-8859-1. The rest of a slot
    // is its node's: its kind, its last component (decoded: slotname), the
    // bytes kolvatra writes of a file, how many of them the archive holds
    // (the rest are zeros) and where they begin in it.
    std::vector<std::uint32_t> nodes;
    std::vector<std::int32_t> parents;
    std::vector<std::uint8_t> latin1;
    // For a file's slot, the headerdigest of the header of the entry that
    // made its node, which lies right before its data; 0 for a directory.
    // A job that reads the file again checks the header there against it.
    std::vector<std::uint32_t> headers;
    // The slots whose last component is shown otherwise than as decoded
    // (as the commands show it on a terminal), with the shown text of each.
    std::vector<std::uint32_t> shownslots;
    std::string shown;
    std::vector<std::uint32_t> shownends;
    // The first `passedkept` entries kolvatra makes nothing of or that the
    // page leaves out, in the walk's order: the name as stored, decoded
    // whole and shown as on a terminal, its kind, the plan's action and
    // reason (the action actionreplaced for a file a later one replaced),
    // and the page's rule; and how many there are in all. A directory entry
    // for a directory that stands already is no loss, and none of them.
    std::string passednames;
    std::vector<std::uint32_t> passedends;
    std::vector<std::uint8_t> passedkinds;
    std::vector<std::uint8_t> passedactions;
    std::vector<std::uint8_t> passedreasons;
    std::vector<std::uint8_t> passedrules;
    std::size_t passedcount = 0;
};

// A digest of an entry header as the walk reads it: the CRC-32 of its name
// (up to its first NUL byte), then of its size and kind as the archive
// stores them. The bytes after the name's NUL play no part, as in the walk.
std::uint32_t headerdigest(const entryheader& header);

// The page's tree of the archive at `path`, walked silently; false, with an
// empty tree, when it cannot be opened.
bool readpagetree(const char* path, pagetree& tree);

// A slot's last component decoded, as UTF-8.
std::string slotname(const pagetree& tree, std::size_t slot);

// The page's tree made in a walk that another runs (the listing's, in
// web/webtree.cpp): take() each entry next() hands out, in the walk's
// order, once its data was passed over; then make() the tree.
class pagescan {
public:
    pagescan();
    ~pagescan();
    pagescan(const pagescan&) = delete;
    pagescan& operator=(const pagescan&) = delete;

    void take(const walkentry& entry);
    void make(pagetree& tree);

private:
    struct scanstate;
    std::unique_ptr<scanstate> state;
};
