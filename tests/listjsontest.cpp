// kolvatra-list --json through the built command: every line read by
// Python's json module, the entries against the line listing of the same
// archive and against the bytes the test built, names back byte for byte,
// the closing object against the exit status.
#include "archivebytes.h"
#include "runcommand.h"
#include "scratch.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Reads JSON Lines as Python's json module does, strictly, and prints each
// object as one line of plain fields: the kind, the keys in their order, the
// name's bytes in hex (from raw where it is there, else the name's UTF-8),
// after an x, so that an empty name is a field too), size, offset, held,
// made; or, for the closing object, its four values. A
// raw name must also read as ISO-8859-1 in name. Any line that does not
// parse ends it with status 1.
constexpr char reader[] = R"(import json, sys
for number, line in enumerate(open(sys.argv[1], 'rb'), 1):
    try:
        value = json.loads(line.decode('utf-8'))
    except ValueError as error:
        print(f'line {number} does not parse: {error}: {line!r}')
        sys.exit(1)
    keys = ','.join(value)
    if 'kind' not in value:
        print('end', keys, value['hdrword'], value['hdrlong'], value['allsize'], value['status'])
        continue
    name = value['name'].encode('utf-8')
    if 'raw' in value:
        name = bytes.fromhex(value['raw'])
        if sys.argv[2] == 'bytes' and name.decode('latin-1') != value['name']:
            print(f'line {number}: the name is not the raw bytes read as ISO-8859-1')
            sys.exit(1)
    print(value['kind'], keys, 'x' + name.hex(), value['size'], value.get('offset', '-'), value['held'],
          json.dumps(value['made']))
)";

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

// A made value in the reader's form: true, or the message as a JSON string.
std::string made(const std::string& message = "")
{
    if (message.empty())
        return "true";
    std::string quoted = "\"";
    for (const char c : message) {
        if (c == '"' || c == '\\')
            quoted += '\\';
        quoted += c;
    }
    return quoted + "\"";
}

struct expectedentry {
    std::string kind;
    std::string name; // the stored bytes
    std::int64_t size;
    std::int64_t offset; // -1 for a directory
    std::int64_t held;
    std::string made;
    bool raw; // whether raw is given
};

std::string readerline(const expectedentry& e)
{
    std::ostringstream line;
    line << e.kind << " kind,name," << (e.raw ? "raw," : "") << "size," << (e.offset >= 0 ? "offset," : "")
         << "held,made x" << hex(e.name) << " " << e.size << " ";
    if (e.offset >= 0)
        line << e.offset;
    else
        line << "-";
    line << " " << e.held << " " << e.made << "\n";
    return line.str();
}

// Builds an archive and, beside it, the entries --json must give for it.
struct jsonarchive {
    archivebytes bytes;
    std::vector<expectedentry> entries;
    std::int64_t at = archiveheadersize;

    jsonarchive() { bytes.header(3, -7); }

    jsonarchive& file(const std::string& name, const std::string& data, std::string message = "", bool raw = false)
    {
        bytes.file(name, data);
        const auto size = static_cast<std::int64_t>(data.size());
        entries.push_back(
            {"file", name, size, at + static_cast<std::int64_t>(entryheadersize), size, made(message), raw});
        at += static_cast<std::int64_t>(entryheadersize) + size;
        return *this;
    }

    // `stored` is the size field, which a directory has no use for.
    jsonarchive& directory(const std::string& name, std::string message = "", bool raw = false, std::int32_t stored = 0)
    {
        bytes.directory(name, stored);
        entries.push_back({"directory", name, 0, -1, 0, made(message), raw});
        at += static_cast<std::int64_t>(entryheadersize);
        return *this;
    }

    // A file entry of `size` whose data the archive holds only `held` bytes
    // of, at its end: kolvatra makes it, with zeros for the rest.
    jsonarchive& cutfile(const std::string& name, std::int32_t size, std::size_t held, std::string message)
    {
        bytes.entry(name, size, filekind).raw(variedbytes(held));
        entries.push_back({"file", name, size, at + static_cast<std::int64_t>(entryheadersize),
                           static_cast<std::int64_t>(held), made(message), false});
        return *this;
    }

    std::string expected(std::int64_t allsize, int status) const
    {
        std::string lines;
        for (const expectedentry& e : entries)
            lines += readerline(e);
        return lines + "end hdrword,hdrlong,allsize,status 3 -7 " + std::to_string(allsize) + " " +
            std::to_string(status) + "\n";
    }
};

class listjson : public ::testing::Test {
protected:
    scratchdirectory scratch;
    fs::path archive = scratch.path() / "a.qvr";
    fs::path lines = scratch.path() / "lines.json";

    void SetUp() override
    {
        if (std::system("python3 -c 'import json' 2>/dev/null") != 0)
            GTEST_FAIL() << "python3 is needed to read the JSON as Python's json module does";
    }

    // What the reader makes of --json for the archive, and kolvatra-list's
    // own result.
    std::string readjson(const std::string& bytes, runresult& r, const std::string& names = "bytes")
    {
        writefile(archive, bytes);
        runoptions options;
        options.stdoutpath = lines.string();
        r = runbuilt("kolvatra-list", {"--json", "--names=" + names, archive.string()}, options);
        EXPECT_FALSE(r.timedout);
        const fs::path script = scratch.path() / "reader.py";
        writefile(script, reader);
        const fs::path read = scratch.path() / "read";
        const int status = std::system(
            ("python3 " + script.string() + " " + lines.string() + " " + names + " >" + read.string()).c_str());
        EXPECT_EQ(status, 0) << readfile(read);
        return readfile(read);
    }
};

struct jsoncase {
    const char* what;
    jsonarchive archive;
    std::int64_t allsize;
    int status;
};

std::vector<jsoncase> jsoncases()
{
    const latin1signs signs = everylatin1sign();
    std::string controls;
    for (int c = 1; c < 32; ++c)
        controls += static_cast<char>(c);
    controls += "\x7f\"\\";
    std::vector<jsoncase> cases;
    cases.push_back({"an empty archive", jsonarchive(), 0, 0});
    cases.push_back(
        {"a tree", std::move(jsonarchive().directory("docs").file("docs/readme", "read me").file("e", "")), 7, 0});
    cases.push_back(
        {"Latin-1 names",
         std::move(
             jsonarchive().directory("gr\xfc\xdf", "", true).file("gr\xfc\xdf/" + signs.latin1, "signs", "", true)),
         5, 0});
    cases.push_back({"UTF-8 names", std::move(jsonarchive().file(signs.utf8, "utf8")), 4, 0});
    cases.push_back(
        {"control bytes", std::move(jsonarchive().file(controls, "c").file("\x80\x9f", "c1", "", true)), 3, 0});
    cases.push_back({"a replaced file", std::move(jsonarchive().file("f", "one").file("f", "three")), 8, 0});
    cases.push_back({"refused names",
                     std::move(jsonarchive()
                                   .file("../up", "u", "Name leaves the directory (../up)")
                                   .directory("/abs", "Name leaves the directory (/abs)")
                                   .file("ends/", "", "Out file open error (ends/)")
                                   .file("kept", "k")),
                     2, 1});
    cases.push_back({"a zero header ends it",
                     std::move(jsonarchive().file("before", "b").file("", "", "Out file open error ()")), 1, 1});
    cases.push_back({"a cut file", std::move(jsonarchive().file("whole", "w").cutfile("cut", 1000, 10, "")), 1001, 1});
    return cases;
}

TEST_F(listjson, entriesandend)
{
    for (const jsoncase& c : jsoncases()) {
        SCOPED_TRACE(c.what);
        runresult r;
        const std::string read = readjson(c.archive.bytes.bytes, r);
        EXPECT_EQ(read, c.archive.expected(c.allsize, c.status));
        EXPECT_EQ(r.status, c.status);
    }
}

// C1 control characters, which a terminal may act on as it does on ESC,
// are written as \u0080..\u009f escapes: in names (valid UTF-8 ones, and a
// lone byte read as ISO-8859-1) and in made texts alike. Each line still
// parses to the same text, and the names come back byte for byte.
TEST_F(listjson, c1escaped)
{
    jsonarchive c1;
    c1.file("\xc2\x9b"
            "31mA",
            "x")
        .file("\x9b"
              "31mB",
              "y", "", true)
        .file("\x80\x9f", "z", "", true)
        .file("../\xc2\x9b"
              "2J",
              "w",
              "Name leaves the directory (../\xc2\x9b"
              "2J)");
    // Python's json.dumps, which prints the made text, escapes it too.
    c1.entries.back().made = "\"Name leaves the directory (../\\u009b2J)\"";
    runresult r;
    EXPECT_EQ(readjson(c1.bytes.bytes, r), c1.expected(4, 1));
    EXPECT_EQ(r.status, 1);
    const std::string written = readfile(lines);
    for (std::size_t at = written.find('\xc2'); at != std::string::npos; at = written.find('\xc2', at + 1)) {
        const auto next = static_cast<unsigned char>(at + 1 < written.size() ? written[at + 1] : 0);
        EXPECT_FALSE(next >= 0x80 && next <= 0x9f) << "a raw C1 character at byte " << at;
    }
    for (const char* escape : {"\\u009b31mA", "\\u009b31mB", "\\u0080\\u009f", "(../\\u009b2J)"})
        EXPECT_NE(written.find(escape), std::string::npos) << escape;
}

// DEL, which kolvatra counts among the control characters, and U+2028 and
// U+2029, which line readers such as Python's splitlines() end a line at,
// are written as escapes: in valid UTF-8 names, in a name read as
// ISO-8859-1 and in made texts. Every line still parses to the same text,
// and no line holds one of them raw.
TEST_F(listjson, delandseparatorsescaped)
{
    const struct {
        const char* what;
        std::string name; // as stored
        bool raw; // not UTF-8, so read as ISO-8859-1
        bool refused; // a name that leaves the directory
        std::string madetext; // the made text as the reader prints it
        const char* escape; // what the written line must hold
    } cases[] = {
        {"DEL",
         "a\x7f"
         "b",
         false, false, "", "a\\u007fb"},
        {"U+2028",
         "a\xe2\x80\xa8"
         "b",
         false, false, "", "a\\u2028b"},
        {"U+2029",
         "a\xe2\x80\xa9"
         "b",
         false, false, "", "a\\u2029b"},
        {"DEL in a Latin-1 name", "\xe9\x7f", true, false, "", "\xc3\xa9\\u007f"},
        {"all three refused", "../\x7f\xe2\x80\xa8\xe2\x80\xa9", false, true,
         "\"Name leaves the directory (../\\u007f\\u2028\\u2029)\"", "(../\\u007f\\u2028\\u2029)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        jsonarchive archivewith;
        archivewith.file(c.name, "x", c.refused ? "Name leaves the directory (" + c.name + ")" : "", c.raw);
        if (c.refused)
            archivewith.entries.back().made = c.madetext;
        runresult r;
        EXPECT_EQ(readjson(archivewith.bytes.bytes, r), archivewith.expected(1, c.refused ? 1 : 0));
        const std::string written = readfile(lines);
        EXPECT_EQ(written.find('\x7f'), std::string::npos) << "a raw DEL";
        EXPECT_EQ(written.find("\xe2\x80\xa8"), std::string::npos) << "a raw U+2028";
        EXPECT_EQ(written.find("\xe2\x80\xa9"), std::string::npos) << "a raw U+2029";
        EXPECT_NE(written.find(c.escape), std::string::npos) << c.escape;
    }
}

// A directory's size field plays no part: whatever it holds, negative too,
// the directory is made, its size is 0 and no data follows it.
TEST_F(listjson, directorysizeplaysnopart)
{
    for (const std::int32_t stored : {-1, 7, INT32_MIN, INT32_MAX}) {
        SCOPED_TRACE("size field " + std::to_string(stored));
        jsonarchive archivewith;
        archivewith.directory("d", "", false, stored).file("d/f", "data");
        runresult r;
        EXPECT_EQ(readjson(archivewith.bytes.bytes, r), archivewith.expected(4, 0));
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.status, 0);
    }
}

std::string unhex(const std::string& text)
{
    std::string bytes;
    for (std::size_t i = 0; i + 1 < text.size(); i += 2)
        bytes += static_cast<char>(std::stoi(text.substr(i, 2), nullptr, 16));
    return bytes;
}

// The same entries, names and sizes as the line listing of the same
// archive, byte for byte once written as its lines, and the same messages
// on the standard error.
TEST_F(listjson, sameaslisting)
{
    for (const jsoncase& c : jsoncases()) {
        SCOPED_TRACE(c.what);
        runresult json;
        const std::string read = readjson(c.archive.bytes.bytes, json);
        const runresult listing = runbuilt("kolvatra-list", {archive.string()}, {});
        EXPECT_EQ(json.err, listing.err);
        EXPECT_EQ(json.status, listing.status);
        std::string entries, header, total;
        std::istringstream objects(read);
        for (std::string line; std::getline(objects, line);) {
            std::istringstream fields(line);
            std::string kind, keys, name, size;
            fields >> kind >> keys >> name >> size;
            if (kind == "end") {
                std::string allsize;
                fields >> allsize;
                header = name + "\n" + size + "\n";
                total = "allsize: " + allsize + "\n";
            } else if (kind == "file") {
                char number[16];
                std::snprintf(number, sizeof number, "%10d", std::stoi(size));
                entries += "FILE: " + std::string(number) + " " + unhex(name.substr(1)) + "\n";
            } else {
                entries += "DIR:             " + unhex(name.substr(1)) + "\n";
            }
        }
        EXPECT_EQ(header + entries + total, listing.out);
    }
}

// With --names=latin1 every name is the Latin-1 reading, and raw is given
// wherever that is not the stored bytes.
TEST_F(listjson, latin1names)
{
    const latin1signs signs = everylatin1sign();
    runresult r;
    const std::string read =
        readjson(archivebytes().header().file(signs.latin1, "x").file("ascii", "y").bytes, r, "latin1");
    const std::string offset = std::to_string(archiveheadersize + entryheadersize);
    const std::string second = std::to_string(archiveheadersize + 2 * entryheadersize + 1);
    EXPECT_EQ(read,
              "file kind,name,raw,size,offset,held,made x" + hex(signs.latin1) + " 1 " + offset + " 1 true\n" +
                  "file kind,name,size,offset,held,made x" + hex("ascii") + " 1 " + second + " 1 true\n" +
                  "end hdrword,hdrlong,allsize,status 0 0 2 0\n");
    EXPECT_EQ(r.status, 0);
}

// The closing status is the exit status, also when the run ends early; an
// archive that cannot be opened gives no JSON at all.
TEST_F(listjson, statusofarun)
{
    runresult r;
    const std::string read = readjson(archivebytes().header().entry("neg", -5, filekind).bytes, r);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(read,
              "file kind,name,size,offset,held,made x" + hex("neg") + " -5 " +
                  std::to_string(archiveheadersize + entryheadersize) +
                  " 0 \"Mem alloc error (-5 bytes)\"\nend hdrword,hdrlong,allsize,status 0 0 -5 1\n");
    runoptions options;
    options.stdoutpath = lines.string();
    const runresult missing = runbuilt("kolvatra-list", {"--json", (scratch.path() / "none").string()}, options);
    EXPECT_EQ(missing.status, 2);
    EXPECT_EQ(readfile(lines), "");
}

// A header that was never read (a directory, an archive shorter than its
// header, from a file or a pipe) closes with null values, not zeros; a
// header read whole, of zeros too, with its values.
TEST_F(listjson, headernotread)
{
    fs::create_directory(scratch.path() / "directory");
    const std::string none = "{\"hdrword\":null,\"hdrlong\":null,\"allsize\":0,";
    const std::string zeros = "{\"hdrword\":0,\"hdrlong\":0,\"allsize\":0,\"status\":0}\n";
    const std::string header = archivebytes().header(3, -7).bytes;
    const struct {
        const char* what;
        std::string bytes; // the archive's, or for the directory none
        bool pipe;
        std::string out;
    } cases[] = {
        {"a directory", "", false, none + "\"status\":2}\n"},
        {"an empty file", "", false, none + "\"status\":1}\n"},
        {"a cut header", header.substr(0, 3), false, none + "\"status\":1}\n"},
        {"an empty pipe", "", true, none + "\"status\":1}\n"},
        {"a cut header from a pipe", header.substr(0, 5), true, none + "\"status\":1}\n"},
        {"a header of zeros", std::string(archiveheadersize, '\0'), false, zeros},
        {"a header of zeros from a pipe", std::string(archiveheadersize, '\0'), true, zeros},
        {"a header alone from a pipe", header, true, "{\"hdrword\":3,\"hdrlong\":-7,\"allsize\":0,\"status\":0}\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        runoptions options;
        std::string operand = "-";
        if (c.pipe) {
            options.pipestdin = true;
            options.stdindata = c.bytes;
        } else if (std::string(c.what) == "a directory") {
            operand = (scratch.path() / "directory").string();
        } else {
            writefile(archive, c.bytes);
            operand = archive.string();
        }
        const runresult r = runbuilt("kolvatra-list", {"--json", operand}, options);
        EXPECT_EQ(r.out, c.out);
    }
}

// A pipe given by its name, a named pipe or /dev/stdin on a pipe, tells
// its length no more than the standard input does: a header cut short
// there closes with null values too, and one read whole with its values.
TEST_F(listjson, headerfromapipebyname)
{
    const std::string header = archivebytes().header(3, -7).bytes;
    const std::string none = "{\"hdrword\":null,\"hdrlong\":null,\"allsize\":0,\"status\":1}\n";
    const std::string values = "{\"hdrword\":3,\"hdrlong\":-7,\"allsize\":0,\"status\":0}\n";
    const fs::path fifo = scratch.path() / "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const struct {
        const char* what;
        std::string bytes;
        bool named; // through the named pipe, else /dev/stdin on a pipe
        std::string out;
    } cases[] = {
        {"4 bytes from a named pipe", header.substr(0, 4), true, none},
        {"1 byte from a named pipe", header.substr(0, 1), true, none},
        {"nothing from a named pipe", "", true, none},
        {"a header alone from a named pipe", header, true, values},
        {"4 bytes from /dev/stdin", header.substr(0, 4), false, none},
        {"nothing from /dev/stdin", "", false, none},
        {"a header alone from /dev/stdin", header, false, values},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        runoptions options;
        options.timeoutseconds = 20;
        pid_t writer = -1;
        if (c.named) {
            writer = ::fork();
            ASSERT_GE(writer, 0);
            if (writer == 0) {
                const int out = ::open(fifo.c_str(), O_WRONLY);
                const bool written =
                    out >= 0 && ::write(out, c.bytes.data(), c.bytes.size()) == static_cast<ssize_t>(c.bytes.size());
                ::_exit(written ? 0 : 1);
            }
        } else {
            options.pipestdin = true;
            options.stdindata = c.bytes;
        }
        const runresult r = runbuilt("kolvatra-list", {"--json", c.named ? fifo.string() : "/dev/stdin"}, options);
        if (writer > 0) {
            // A writer whose reader never came is not left waiting.
            if (r.timedout)
                ::kill(writer, SIGKILL);
            int status = 0;
            ASSERT_EQ(::waitpid(writer, &status, 0), writer);
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        }
        EXPECT_FALSE(r.timedout);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err,
                  (c.bytes.size() < archiveheadersize
                       ? "Input file truncated (" + (c.named ? fifo.string() : "/dev/stdin") + ")\n"
                       : ""));
    }
}

} // namespace
