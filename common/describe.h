// What a decision of the plan (common/extractplan.h) becomes in words: the
// one place where an entry kolvatra makes nothing of gets the line or the
// sentence each caller shows for it, kolvatra-list, kolvatra-mount,
// kolvatra-tar and the page alike.
#pragma once

#include "common/extractplan.h"

#include <string>

// The line, whole with its newline, in kolvatra's words, of an entry not
// made, `name` in it as the caller shows names: a file that ends kolvatra's
// run, "Out file open error (NAME)"; a directory not made, "mkdir: REASON",
// the text of the decision's error (errortext.h); either for a name that leaves
// the directory, "Name leaves the directory (NAME)". Empty for an entry that
// is made, for a directory that stands already, which is no loss, and for a
// file of a negative size, whose line is the walk's (common/listing.h).
std::string describe(const extractdecision& decision, const std::string& name);

// The sentence the page shows beside an entry it leaves out of its tree,
// by the plan's action (or actionreplaced, for a file a later one replaced)
// and reason: another entry, a name the page's messages tell of, or nothing
// at all for a directory that stands already ("").
const char* describesentence(int action, extractreason reason);
