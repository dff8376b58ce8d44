// Names between Latin-1 and UTF-8: a table of bytes in, bytes out, every
// Latin-1 letter and sign (0xA0-0xFF) among them, and the UTF-8 that has no
// Latin-1 form.
#include "common/latin1.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Pairs of the same name in both character sets.
struct pair {
    std::string latin1;
    std::string utf8;
};

const pair pairs[] = {
    {"", ""},
    {"plain ASCII name.txt", "plain ASCII name.txt"},
    {"\x01\x1f\x7f", "\x01\x1f\x7f"},
    {"gr\xfc\xdf.txt", "gr\xc3\xbc\xc3\x9f.txt"},
    // The C1 controls are Latin-1 characters as well.
    {"\x80\x9f", "\xc2\x80\xc2\x9f"},
    {"\xa0\xa1\xa2\xa3\xa4\xa5\xa6\xa7", "\xc2\xa0\xc2\xa1\xc2\xa2\xc2\xa3\xc2\xa4\xc2\xa5\xc2\xa6\xc2\xa7"},
    {"\xa8\xa9\xaa\xab\xac\xad\xae\xaf", "\xc2\xa8\xc2\xa9\xc2\xaa\xc2\xab\xc2\xac\xc2\xad\xc2\xae\xc2\xaf"},
    {"\xb0\xb1\xb2\xb3\xb4\xb5\xb6\xb7", "\xc2\xb0\xc2\xb1\xc2\xb2\xc2\xb3\xc2\xb4\xc2\xb5\xc2\xb6\xc2\xb7"},
    {"\xb8\xb9\xba\xbb\xbc\xbd\xbe\xbf", "\xc2\xb8\xc2\xb9\xc2\xba\xc2\xbb\xc2\xbc\xc2\xbd\xc2\xbe\xc2\xbf"},
    {"\xc0\xc1\xc2\xc3\xc4\xc5\xc6\xc7", "\xc3\x80\xc3\x81\xc3\x82\xc3\x83\xc3\x84\xc3\x85\xc3\x86\xc3\x87"},
    {"\xc8\xc9\xca\xcb\xcc\xcd\xce\xcf", "\xc3\x88\xc3\x89\xc3\x8a\xc3\x8b\xc3\x8c\xc3\x8d\xc3\x8e\xc3\x8f"},
    {"\xd0\xd1\xd2\xd3\xd4\xd5\xd6\xd7", "\xc3\x90\xc3\x91\xc3\x92\xc3\x93\xc3\x94\xc3\x95\xc3\x96\xc3\x97"},
    {"\xd8\xd9\xda\xdb\xdc\xdd\xde\xdf", "\xc3\x98\xc3\x99\xc3\x9a\xc3\x9b\xc3\x9c\xc3\x9d\xc3\x9e\xc3\x9f"},
    {"\xe0\xe1\xe2\xe3\xe4\xe5\xe6\xe7", "\xc3\xa0\xc3\xa1\xc3\xa2\xc3\xa3\xc3\xa4\xc3\xa5\xc3\xa6\xc3\xa7"},
    {"\xe8\xe9\xea\xeb\xec\xed\xee\xef", "\xc3\xa8\xc3\xa9\xc3\xaa\xc3\xab\xc3\xac\xc3\xad\xc3\xae\xc3\xaf"},
    {"\xf0\xf1\xf2\xf3\xf4\xf5\xf6\xf7", "\xc3\xb0\xc3\xb1\xc3\xb2\xc3\xb3\xc3\xb4\xc3\xb5\xc3\xb6\xc3\xb7"},
    {"\xf8\xf9\xfa\xfb\xfc\xfd\xfe\xff", "\xc3\xb8\xc3\xb9\xc3\xba\xc3\xbb\xc3\xbc\xc3\xbd\xc3\xbe\xc3\xbf"},
};

TEST(latin1, tableinbothdirections)
{
    for (const pair& p : pairs) {
        SCOPED_TRACE(::testing::PrintToString(p.latin1));
        EXPECT_EQ(latin1toutf8(p.latin1), p.utf8);
        std::string latin1;
        EXPECT_TRUE(utf8tolatin1(p.utf8, latin1));
        EXPECT_EQ(latin1, p.latin1);
    }
}

// ASCII stays as it is; every other byte goes there and back.
TEST(latin1, everybytealone)
{
    for (int value = 1; value < 256; ++value) {
        const std::string byte(1, static_cast<char>(value));
        SCOPED_TRACE(value);
        const std::string utf8 = latin1toutf8(byte);
        if (value < 0x80)
            EXPECT_EQ(utf8, byte);
        else
            EXPECT_EQ(utf8.size(), 2u);
        std::string back;
        EXPECT_TRUE(utf8tolatin1(utf8, back));
        EXPECT_EQ(back, byte);
    }
}

TEST(latin1, utf8withoutalatin1form)
{
    const char* const refused[] = {
        "\xe2\x82\xac", // U+20AC, the euro sign
        "\xc5\x91", // U+0151, o with double acute
        "\xc4\x80", // U+0100, the first character past Latin-1
        "caf\xc3\xa9 \xe2\x82\xac", // a good character before a bad one
        "\xf0\x9f\x98\x80", // U+1F600, outside the basic plane
        "\xff", // no UTF-8 sequence starts so
        "gr\xfc\xdf.txt", // Latin-1 bytes taken for UTF-8
        "\x80", // a lone continuation byte
        "\xc3", // a sequence cut at the end
        "a\xc3.b", // and cut in the middle
        "\xc1\x81", // an overlong 'A'
        "\xc0\x80", // an overlong NUL
        "\xe0\x81\x81", // an overlong 'A' in three bytes
        "\xed\xa0\x80", // a surrogate
        "\xf4\x90\x80\x80", // past U+10FFFF
    };
    for (const char* utf8 : refused) {
        SCOPED_TRACE(::testing::PrintToString(std::string(utf8)));
        std::string latin1;
        EXPECT_FALSE(utf8tolatin1(utf8, latin1));
    }
}

} // namespace
