// The one UTF-8 check of every command: the sequences at the edges of each
// length, and every way a sequence is not valid.
#include "common/utf8.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(validutf8, edgesofeachlengthandeveryinvalidform)
{
    struct {
        std::string bytes;
        bool valid;
    } const cases[] = {
        {"", true},
        {"plain ASCII\x01\x7f", true},
        {"\xc2\x80", true}, // U+0080, the first of two bytes
        {"\xdf\xbf", true}, // U+07FF, the last of two bytes
        {"\xe0\xa0\x80", true}, // U+0800, the first of three
        {"\xed\x9f\xbf", true}, // U+D7FF, before the surrogates
        {"\xee\x80\x80", true}, // U+E000, after them
        {"\xef\xbf\xbf", true}, // U+FFFF, the last of three
        {"\xf0\x90\x80\x80", true}, // U+10000, the first of four
        {"\xf4\x8f\xbf\xbf", true}, // U+10FFFF, the last there is
        {"caf\xc3\xa9 \xe2\x82\xac", true},
        {"\x80", false}, // a lone continuation byte
        {"\xbf", false},
        {"\xc0\x80", false}, // an overlong NUL
        {"\xc1\xbf", false}, // an overlong U+007F
        {"\xe0\x9f\xbf", false}, // an overlong U+07FF
        {"\xf0\x8f\xbf\xbf", false}, // an overlong U+FFFF
        {"\xed\xa0\x80", false}, // the first surrogate
        {"\xed\xbf\xbf", false}, // the last surrogate
        {"\xf4\x90\x80\x80", false}, // U+110000
        {"\xf5\x80\x80\x80", false}, // no sequence starts so
        {"\xff", false},
        {"\xc3", false}, // cut at the end
        {"\xe2\x82", false},
        {"a\xc3.b", false}, // cut in the middle
        {"\xe2\x28\xa1", false}, // a second byte that continues nothing
        {"\xf0\x9f\x98\x28", false}, // a last byte that continues nothing
        {"gr\xfc\xdf.txt", false}, // Latin-1 bytes taken for UTF-8
        {std::string("a\0b", 3), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.bytes));
        EXPECT_EQ(validutf8(c.bytes), c.valid);
    }
}

} // namespace
