// kolvatra-pack's body: writes an archive from files and directories.
#pragma once

// Exit statuses: 0 written, 1 written with something passed over, 2 not
// written.
int packarchive(int argc, char** argv);
