// How every command writes names and error lines.
#pragma once

#include <string>

// A name as it is shown in the listing (listedname) or in an error line
// (reportedname): byte for byte, except when that stream is a terminal.
// There control characters (C0, DEL and C1, the latter also as UTF-8), bytes
// that are not part of valid UTF-8 and the backslash appear as a backslash
// and three octal digits, so that a name cannot drive the terminal and an
// escape cannot pass for a name's own characters.
std::string listedname(const std::string& name);
std::string reportedname(const std::string& name);

// The name as a terminal is shown it, by the rule above; visible for tests.
std::string escaped(const std::string& name);

// The page's form of a name (web/): as escaped() shows it where it is valid
// UTF-8, else as latin1name() shows it, so that the names of the original
// system, stored in ISO-8859-1, read as their text.
std::string pagename(const std::string& name);
// Bytes read as ISO-8859-1, each the character of its value: shown as that
// character, in UTF-8, from 0xA0 up, and by the rule above below it (C0,
// DEL, C1 and the backslash escaped).
std::string latin1name(const std::string& bytes);

// From here on listedname() and reportedname() give pagename(), whatever
// the streams are: the page's module, whose listing and lines the page
// shows as its text.
void namesforpage();

// The text of `format` filled in, as printf would write it.
[[gnu::format(printf, 1, 2)]] std::string formatted(const char* format, ...);

// Writes one error line. The listing is flushed first, so that when both
// streams go to one place the lines appear in the order of events.
[[gnu::format(printf, 1, 2)]] void report(const char* format, ...);
