// Names as the page shows them in its tree, by the rule every command shows
// names by on a terminal (common/report's escaped()) and the page's listing
// shows them by (pagename()), so that the page and the commands cannot
// escape one name two ways.
#pragma once

#include <string>

// `text`: a name, or a component of one, decoded as the page decodes it,
// as UTF-8 (the stored bytes where they are valid UTF-8, else each byte
// read as the ISO-8859-1 character of its value: `latin1`). The shown text
// is escaped() of the stored bytes, or latin1name() of them where they were
// read as ISO-8859-1.
std::string shownname(const std::string& text, bool latin1);
