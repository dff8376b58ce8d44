// UTF-8 as every command checks it: overlong forms, surrogates and values
// past U+10FFFF are not valid.
#pragma once

#include <cstddef>
#include <string>

// The length of the valid UTF-8 sequence of more than one byte that starts
// at `bytes`, of which `left` are there, or 0 when none does.
std::size_t utf8sequence(const unsigned char* bytes, std::size_t left);

// Whether all of `bytes` is valid UTF-8.
bool validutf8(const std::string& bytes);
