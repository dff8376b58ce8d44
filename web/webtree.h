// The page's tree as its worker takes it from webtree.cpp: the parts of
// pagetree (web/pagetree.h), each one array, by number. The values cross to
// the worker's script, which takes them from this header at build time
// (web/makepage.mjs).
#pragma once

#include <cstddef>
#include <cstdint>

enum treepart : int {
    treekinds = 0,
    treeparents = 1,
    treenames = 2,
    treenameends = 3,
    treelatin1 = 4,
    treesizes = 5,
    treeheld = 6,
    treeoffsets = 7,
    treeshownslots = 8,
    treeshown = 9,
    treeshownends = 10,
    treepassednames = 11,
    treepassedends = 12,
    treepassedkinds = 13,
    treepassedactions = 14,
    treepassedreasons = 15,
    treepassedrules = 16,
    treeheaders = 17,
};

extern "C" {
int webopen(const char* path);
void webopened();
bool webscan(const char* path);
const void* webtreepart(int part);
std::size_t webtreebytes(int part);
double webpassedcount();
void webtreedone();
std::uint32_t webheaderdigest(const unsigned char* header);
}
