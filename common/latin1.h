// Names between ISO-8859-1 (Latin-1), the character set of the platform the
// archives come from, and UTF-8, converted by the system's iconv.
#pragma once

#include <string>

// Every byte is a Latin-1 character, so this always succeeds: bytes below
// 0x80 stay as they are, each other byte becomes two.
std::string latin1toutf8(const std::string& latin1);

// False, `latin1` then undefined, when `utf8` is not valid UTF-8 (a stray or
// cut sequence, an overlong form) or holds a character past U+00FF, which
// Latin-1 has not.
bool utf8tolatin1(const std::string& utf8, std::string& latin1);
