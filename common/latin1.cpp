#include "common/latin1.h"

#include <iconv.h>
#include <new>

namespace {

// Converts all of `from` into `to` through iconv, with room for `longest`
// bytes of result; false when a sequence of `from` is invalid, cut short or
// has no counterpart. A descriptor costs a fraction of a microsecond, so
// each call has its own.
bool convert(const char* tocode, const char* fromcode, const std::string& from, std::string& to, std::size_t longest)
{
    const iconv_t descriptor = ::iconv_open(tocode, fromcode);
    // The system has both character sets built in: only a lack of memory
    // keeps the descriptor from opening.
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

} // namespace

std::string latin1toutf8(const std::string& latin1)
{
    std::string utf8;
    convert("UTF-8", "ISO-8859-1", latin1, utf8, 2 * latin1.size());
    return utf8;
}

bool utf8tolatin1(const std::string& utf8, std::string& latin1)
{
    return convert("ISO-8859-1", "UTF-8", utf8, latin1, utf8.size());
}
