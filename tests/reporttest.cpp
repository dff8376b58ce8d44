// What a terminal is shown of a name: bytes in, text out.
#include "common/report.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Checks, byte for byte, how names are turned into text that can be shown, once for a terminal and
// once for a page. Each test walks its own table of labelled input and expected output, and the
// two share no state, so they can run in any order. The rows sit at the edges where the treatment
// changes: control characters, the backslash, the shortest and longest UTF-8 forms, surrogates and
// sequences cut short. The second table adds names that are not valid UTF-8 as a whole and are
// converted instead.
TEST(escaped, bytesintextout)
{
    // An escape is a backslash and three octal digits, so text after it stays unambiguous: byte
    // 0x9b before "2J" gives \233 and then 2J. The backslash itself becomes \134, which keeps a
    // name that spells \033 apart from a real escape byte. In a broken sequence the bytes are
    // escaped singly and reading resumes at the next one: e2 c3 a9 gives \342, then c3 a9
    // unchanged.
    struct {
        const char* what;
        // A hex escape in a literal takes in every hex digit that follows, so a row with "2J"
        // after \x9b has to split the literal. A NUL needs the count constructor, since a plain
        // literal would end at it.
        std::string in;
        std::string out;
    } const cases[] = {
        {"nothing", "", ""},
        {"printable ASCII", "a b~!/.-_Z09", "a b~!/.-_Z09"},
        {"NUL", std::string(1, '\0'), "\\000"},
        {"C0 first", "\x01", "\\001"},
        {"tab", "a\tb", "a\\011b"},
        {"line feed", "a\nb", "a\\012b"},
        {"carriage return", "\r", "\\015"},
        {"escape sequence", "\x1b[31mred", "\\033[31mred"},
        {"C0 last", "\x1f", "\\037"},
        {"DEL", "\x7f", "\\177"},
        {"backslash", "a\\b", "a\\134b"},
        {"backslash that looks like an escape", "\\033", "\\134033"},
        {"C1 lone, first", "\x80", "\\200"},
        {"C1 lone, CSI",
         "\x9b"
         "2J",
         "\\2332J"},
        {"C1 lone, last", "\x9f", "\\237"},
        {"C1 as UTF-8, U+0080", "\xc2\x80", "\\302\\200"},
        {"C1 as UTF-8, CSI U+009B",
         "\xc2\x9b"
         "2J",
         "\\302\\2332J"},
        {"C1 as UTF-8, U+009F", "\xc2\x9f", "\\302\\237"},
        {"no-break space U+00A0, past C1", "\xc2\xa0", "\xc2\xa0"},
        {"2 bytes, U+00E9", "r\xc3\xa9sum\xc3\xa9", "r\xc3\xa9sum\xc3\xa9"},
        {"2 bytes, highest U+07FF", "\xdf\xbf", "\xdf\xbf"},
        {"3 bytes, lowest U+0800", "\xe0\xa0\x80", "\xe0\xa0\x80"},
        {"3 bytes, euro sign", "\xe2\x82\xac", "\xe2\x82\xac"},
        {"3 bytes, below the surrogates U+D7FF", "\xed\x9f\xbf", "\xed\x9f\xbf"},
        {"3 bytes, above the surrogates U+E000", "\xee\x80\x80", "\xee\x80\x80"},
        {"3 bytes, highest U+FFFF", "\xef\xbf\xbf", "\xef\xbf\xbf"},
        {"4 bytes, lowest U+10000", "\xf0\x90\x80\x80", "\xf0\x90\x80\x80"},
        {"4 bytes, U+1F600", "\xf0\x9f\x98\x80", "\xf0\x9f\x98\x80"},
        {"4 bytes, highest U+10FFFF", "\xf4\x8f\xbf\xbf", "\xf4\x8f\xbf\xbf"},
        {"overlong slash in 2 bytes", "\xc0\xaf", "\\300\\257"},
        {"overlong in 2 bytes, highest", "\xc1\xbf", "\\301\\277"},
        {"overlong slash in 3 bytes", "\xe0\x80\xaf", "\\340\\200\\257"},
        {"overlong in 3 bytes, highest", "\xe0\x9f\xbf", "\\340\\237\\277"},
        {"overlong slash in 4 bytes", "\xf0\x80\x80\xaf", "\\360\\200\\200\\257"},
        {"overlong in 4 bytes, highest", "\xf0\x8f\xbf\xbf", "\\360\\217\\277\\277"},
        {"surrogate, first", "\xed\xa0\x80", "\\355\\240\\200"},
        {"surrogate, last", "\xed\xbf\xbf", "\\355\\277\\277"},
        {"past U+10FFFF", "\xf4\x90\x80\x80", "\\364\\220\\200\\200"},
        {"lead byte past the range", "\xf5\x80\x80\x80", "\\365\\200\\200\\200"},
        {"bytes that are never UTF-8", "\xfe\xff", "\\376\\377"},
        {"continuation byte alone", "\xa9", "\\251"},
        {"2 bytes cut at the end", "a\xc3", "a\\303"},
        {"3 bytes cut at the end", "\xe2\x82", "\\342\\202"},
        {"4 bytes cut at the end", "\xf0\x9f\x98", "\\360\\237\\230"},
        {"2 bytes cut by ASCII", "\xc3(", "\\303("},
        {"3 bytes cut by ASCII", "\xe2\x82z", "\\342\\202z"},
        {"4 bytes cut by ASCII", "\xf0\x9f(\x80", "\\360\\237(\\200"},
        {"cut, then a whole sequence", "\xe2\xc3\xa9", "\\342\xc3\xa9"},
        {"everything at once", "d\\\x1b\xc2\x85\xc3\xa9\xff/f", "d\\134\\033\\302\\205\xc3\xa9\\377/f"},
    };
    // EXPECT_EQ lets the loop go on after a mismatch, so one run reports every failing row by its
    // label.
    for (const auto& c : cases)
        EXPECT_EQ(escaped(c.in), c.out) << c.what;
}

// The page's form of a name: escaped() where it is valid UTF-8, else every
// byte read as ISO-8859-1, a character from 0xA0 up, escaped below it.
TEST(pagename, bytesintextout)
{
    // One invalid byte changes the reading of the whole name: in c3 a9 ff the ff makes c3 and a9
    // separate characters, written as c3 83 and c2 a9.
    struct {
        const char* what;
        std::string in;
        // A byte from 0xA0 up becomes two bytes of UTF-8: 0xfc is U+00FC, hence c3 bc.
        std::string out;
    } const cases[] = {
        {"ASCII", "docs/readme", "docs/readme"},
        {"valid UTF-8 as it is", "gr\xc3\xbc\xc3\x9f", "gr\xc3\xbc\xc3\x9f"},
        {"valid UTF-8 keeps the escapes of a terminal", "t\x01\\\xc2\x85", "t\\001\\134\\302\\205"},
        {"ISO-8859-1 as its characters", "gr\xfc\xdf", "gr\xc3\xbc\xc3\x9f"},
        {"ISO-8859-1 from 0xA0 up, C1 escaped", "\xa0\x85\x9f\xff", "\xc2\xa0\\205\\237\xc3\xbf"},
        {"ISO-8859-1 with C0, DEL and the backslash escaped", "\xe9\x01\x7f\\", "\xc3\xa9\\001\\177\\134"},
        {"UTF-8 beside a byte that is not: all read as ISO-8859-1", "\xc3\xa9\xff", "\xc3\x83\xc2\xa9\xc3\xbf"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(pagename(c.in), c.out) << c.what;
}

} // namespace
