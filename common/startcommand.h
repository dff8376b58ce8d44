// The start every command shares, before its own work.
#pragma once

// Filled by name at the call; what is not set is not needed.
struct commandneeds {
    // The listing goes to the standard output in large blocks when that is
    // no terminal; it is still flushed before every error line.
    bool bufferedlisting = false;
    // Names handed to libarchive as text are taken as UTF-8, whatever locale
    // the user runs in, so that the same archive always gives the same bytes.
    bool utf8locale = false;
};

// Holds descriptors 0-2: the slot of every closed standard stream gets a
// read-only stand-in, as a descriptor opened later would otherwise become
// the standard output (or input), and what is meant for it would land in a
// file. Writes to a stand-in fail; reading one gives no bytes.
//
// Ignores SIGPIPE and SIGXFSZ, so that a reader that goes away (`| head`,
// a pager quit) or a file size limit makes a write fail, reported as an
// error with its status, instead of killing the process.
//
// Then sets up what the command says it needs.
void startcommand(const commandneeds& needs);
