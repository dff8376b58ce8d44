// Names as the page shows them, by the rule every command shows names by on
// a terminal (common/report's escaped()), so that the page and the commands
// cannot escape one name two ways.
#pragma once

#include <string>

// `text`: a name, or a component of one, decoded as the page decodes it,
// as UTF-8 (the stored bytes where they are valid UTF-8, else each byte
// read as the ISO-8859-1 character of its value: `latin1`). The shown text
// is escaped() of the stored bytes, except that a byte of an ISO-8859-1
// name that is a character of its own (0xA0-0xFF) is shown as that
// character rather than as its escape.
std::string shownname(const std::string& text, bool latin1);
