// kolvatra-list --json: the listing as JSON Lines, for scripts. One object
// per file or directory entry, in the archive's order (one per FILE: or
// DIR: line of the listing, the entry of zeros that ends a walk included),
// then one closing object:
//
//   {"kind":"file","name":"docs/readme","size":42,"offset":274,"held":42,"made":true}
//   {"kind":"directory","name":"gr\u00fc","raw":"6772fc","size":0,"held":0,"made":true}
//   {"hdrword":0,"hdrlong":0,"allsize":42,"status":0}
//
// name is the name as text: as stored when that is valid UTF-8, else read
// as ISO-8859-1 (with --names=latin1, always so); raw, the stored bytes in
// hex, is there only when name's UTF-8 is not them. offset is where a
// file's data begins in the archive, held how many bytes of it the archive
// holds. made is true when kolvatra makes the entry, else kolvatra-list's
// line for it, without its newline. status is kolvatra-list's exit status.
#pragma once

#include "companions/list/listarchive.h"

// Takes each --json out of the arguments, up to a "--"; true when there was
// one. The rest is read as kolvatra-list's command line.
bool takejsonoption(int& argc, char** argv);

// The writer of the JSON Lines, for listarchive.
const listwriter& jsonwriter();
