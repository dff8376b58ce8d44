// The command's body: extracts the archive named by its one argument below
// the current directory and lists what it met.
#pragma once

// Exit statuses.
constexpr int statusclean = 0;    // total line written, nothing went wrong
constexpr int statusreported = 1; // total line written, something reported
constexpr int statusended = 2;    // the run ended early, or the listing was lost

int extractarchive(int argc, char** argv);
