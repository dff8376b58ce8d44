#include "common/latin1.h"

#include <iconv.h>
#include <new>

// Latin-1 is the first 256 code points of Unicode, byte for code point; the
// UTF-8 side is iconv's, between UTF-8 and UCS-4 (big-endian), which the C
// library has built in: its ISO-8859-1 converter is a module that a system
// may lack (a cross sysroot, a chroot, a static build).

namespace {

// Converts all of `from` into `to` through iconv, with room for `longest`
// bytes of result; false when a sequence of `from` is invalid, cut short or
// has no counterpart. A descriptor costs a fraction of a microsecond, so
// each call has its own.
bool convert(const char* tocode, const char* fromcode, const std::string& from, std::string& to, std::size_t longest)
{
    const iconv_t descriptor = ::iconv_open(tocode, fromcode);
    // Both character sets are built in: only a lack of memory keeps the
    // descriptor from opening.
    if (descriptor == reinterpret_cast<iconv_t>(-1))
        throw std::bad_alloc();
    to.resize(longest);
    // iconv takes its input as char** but never writes through it.
    char* in = const_cast<char*>(from.data());
    std::size_t inleft = from.size();
    char* out = to.data();
    std::size_t outleft = to.size();
    const bool converted = ::iconv(descriptor, &in, &inleft, &out, &outleft) != static_cast<std::size_t>(-1);
    ::iconv_close(descriptor);
    to.resize(to.size() - outleft);
    return converted && inleft == 0;
}

constexpr char ucs4[] = "UCS-4BE";

} // namespace

std::string latin1toutf8(const std::string& latin1)
{
    std::string codepoints;
    codepoints.reserve(4 * latin1.size());
    for (const char byte : latin1)
        codepoints.append(3, '\0').push_back(byte);
    std::string utf8;
    convert("UTF-8", ucs4, codepoints, utf8, 2 * latin1.size());
    return utf8;
}

bool utf8tolatin1(const std::string& utf8, std::string& latin1)
{
    std::string codepoints;
    if (!convert(ucs4, "UTF-8", utf8, codepoints, 4 * utf8.size()))
        return false;
    latin1.clear();
    for (std::size_t at = 0; at < codepoints.size(); at += 4) {
        if (codepoints[at] != '\0' || codepoints[at + 1] != '\0' || codepoints[at + 2] != '\0')
            return false;
        latin1 += codepoints[at + 3];
    }
    return true;
}
