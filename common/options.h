// The options of a companion that takes one ARCHIVE: --help and --version,
// each given alone. An archive of either name is given as ./--help.
#pragma once

// True when `argument` is one of them; it is then answered on the standard
// output with the usage and help texts or the command's version, and
// `status` tells whether that could be written.
bool answeredoption(const char* argument, const char* usage, const char* help, const char* command, int& status);
