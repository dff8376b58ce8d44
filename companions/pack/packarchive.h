// kolvatra-pack's body: writes an archive from files and directories.
#pragma once

// Ends with statusclean when the archive was written, statusreported when
// it was written with something passed over, statusended when it was not.
int packarchive(int argc, char** argv);
