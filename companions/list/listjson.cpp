#include "companions/list/listjson.h"

#include "common/describe.h"
#include "common/latin1.h"
#include "common/listing.h"
#include "common/utf8.h"

#include <nlohmann/json.hpp>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

using jsonobject = nlohmann::ordered_json;

std::string hex(const std::string& bytes)
{
    static const char digits[] = "0123456789abcdef";
    std::string text;
    for (const char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        text += digits[byte >> 4];
        text += digits[byte & 15];
    }
    return text;
}

// A line of kolvatra-list, without its newline.
std::string withoutnewline(std::string line)
{
    if (!line.empty() && line.back() == '\n')
        line.pop_back();
    return line;
}

// The object as one line, with what the writer leaves raw and a reader
// may act on escaped as the C0 control characters are: DEL and the C1
// control characters U+0080..U+009F, which a terminal may act on as on ESC,
// and U+2028 and U+2029, at which line readers end a line. The writer's
// output is UTF-8 and these bytes are there only as those characters:
// 7F, C2 80..C2 9F, E2 80 A8 and E2 80 A9.
void writeline(const jsonobject& object)
{
    const std::string dumped = object.dump();
    std::string text;
    text.reserve(dumped.size());
    const auto at = [&dumped](std::size_t i) { return static_cast<unsigned char>(i < dumped.size() ? dumped[i] : 0); };
    for (std::size_t i = 0; i < dumped.size(); ++i) {
        unsigned character = 0;
        std::size_t length = 1;
        if (at(i) == 0x7f) {
            character = 0x7f;
        } else if (at(i) == 0xc2 && at(i + 1) >= 0x80 && at(i + 1) <= 0x9f) {
            character = at(i + 1);
            length = 2;
        } else if (at(i) == 0xe2 && at(i + 1) == 0x80 && (at(i + 2) == 0xa8 || at(i + 2) == 0xa9)) {
            character = 0x2000u | (at(i + 2) & 0x3fu);
            length = 3;
        }
        if (character == 0) {
            text += dumped[i];
            continue;
        }
        char escape[7];
        std::snprintf(escape, sizeof escape, "\\u%04x", character);
        text += escape;
        i += length - 1;
    }
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fputc('\n', stdout);
}

void writeentry(const walkentry& entry, const extractdecision& decision)
{
    const entryheader& header = entry.header;
    const std::string name = validutf8(entry.shown) ? entry.shown : latin1toutf8(entry.shown);
    jsonobject object;
    object["kind"] = header.kind == filekind ? "file" : "directory";
    object["name"] = name;
    if (name != header.name)
        object["raw"] = hex(header.name);
    object["size"] = header.kind == filekind ? header.size : 0;
    if (header.kind == filekind)
        object["offset"] = entry.offset;
    object["held"] = entry.held;
    // A file of a negative size is never made: the walk met why.
    const std::string refusal = entry.met == walkmet::negativesize ? handedline(entry) : describe(decision, name);
    if (refusal.empty())
        object["made"] = true;
    else
        object["made"] = withoutnewline(refusal);
    writeline(object);
}

// A header that was never read has no values: null, not zeros a script
// would take for read ones.
void writeend(const archiveheader* header, std::int32_t allsize, int status)
{
    jsonobject object;
    object["hdrword"] = header ? jsonobject(header->hdrword) : jsonobject(nullptr);
    object["hdrlong"] = header ? jsonobject(header->hdrlong) : jsonobject(nullptr);
    object["allsize"] = allsize;
    object["status"] = status;
    writeline(object);
}

} // namespace

bool takejsonoption(int& argc, char** argv)
{
    bool json = false;
    int kept = 1;
    bool options = true;
    for (int i = 1; i < argc; ++i) {
        if (options && std::strcmp(argv[i], "--") == 0)
            options = false;
        if (options && std::strcmp(argv[i], "--json") == 0) {
            json = true;
            continue;
        }
        argv[kept++] = argv[i];
    }
    argv[kept] = nullptr;
    argc = kept;
    return json;
}

const listwriter& jsonwriter()
{
    static const listwriter writer{writeentry, writeend};
    return writer;
}
