// kolvatra-mount through the built command, as root where /dev/fuse is
// there: the mounted tree against kolvatra's extraction of the same archive
// into an empty directory (diff -r, and the modes), reads at random offsets
// against the archive's bytes, writes refused, the ends (SIGTERM, SIGINT,
// fusermount3 -u), an archive cut under the mount, and the errors that mount
// nothing. Every test unmounts in its teardown, so a failing one leaves no
// mount behind.
#include "archivebytes.h"
#include "runcommand.h"
#include "scratch.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;
using tree = std::map<std::string, std::string>;

namespace {

bool have(const std::string& tool) { return std::system(("command -v " + tool + " >/dev/null 2>&1").c_str()) == 0; }

// Why the mount tests cannot run here, or empty when they can.
std::string whynomount()
{
    if (::geteuid() != 0)
        return "the mount tests run as root, and this is uid " + std::to_string(::geteuid());
    if (::access("/dev/fuse", R_OK | W_OK) != 0)
        return "there is no /dev/fuse to mount with";
    return "";
}

// Whether something is mounted at `path`, from the kernel's own table.
bool mounted(const fs::path& path)
{
    std::ifstream table("/proc/self/mountinfo");
    const std::string wanted = fs::absolute(path).lexically_normal().string();
    for (std::string line; std::getline(table, line);) {
        std::size_t field = 0;
        for (int skip = 0; skip < 4 && field != std::string::npos; ++skip)
            field = line.find(' ', field + 1);
        if (field != std::string::npos && line.compare(field + 1, wanted.size() + 1, wanted + " ") == 0)
            return true;
    }
    return false;
}

// What a file of /proc holds, or "" once the process is gone: a read then
// fails (ESRCH), which a stream would throw for.
std::string readproc(const fs::path& path)
{
    const int file = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    std::string text;
    if (file < 0)
        return text;
    char piece[4096];
    for (ssize_t got; (got = ::read(file, piece, sizeof piece)) > 0;)
        text.append(piece, static_cast<std::size_t>(got));
    ::close(file);
    return text;
}

// The state letter of a process (its third field of stat), or "" when it
// is gone.
std::string stateof(const fs::path& process)
{
    const std::string stat = readproc(process / "stat");
    const std::size_t command = stat.rfind(')');
    return command == std::string::npos || command + 2 >= stat.size() ? "" : stat.substr(command + 2, 1);
}

// The processes of kolvatra-mount that serve `mountpoint`, found by their
// command lines.
std::vector<pid_t> daemonsof(const fs::path& mountpoint)
{
    std::vector<pid_t> found;
    const std::string operand = std::string(1, '\0') + mountpoint.string() + std::string(1, '\0');
    for (const auto& process : fs::directory_iterator("/proc")) {
        const std::string name = process.path().filename();
        if (name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        const std::string line = readproc(process.path() / "cmdline");
        if (line.find("kolvatra-mount") != std::string::npos && line.find(operand) != std::string::npos) {
            const std::string state = stateof(process.path());
            if (!state.empty() && state != "Z")
                found.push_back(static_cast<pid_t>(std::stol(name)));
        }
    }
    return found;
}

bool gone(pid_t pid)
{
    const std::string state = stateof("/proc/" + std::to_string(pid));
    return state.empty() || state == "Z";
}

// Waits up to ten seconds for `done`.
template <typename condition> bool within(condition done)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

int run(const std::string& command) { return std::system(command.c_str()); }

std::string shellword(const fs::path& path) { return "'" + path.string() + "'"; }

// What the mount or kolvatra's extraction holds, with the modes of the
// directories; a cut file's zeros included.
tree treeof(const fs::path& root) { return snapshot(root); }

// The errno of a call that failed, or 0.
int errorof(int result) { return result < 0 ? errno : 0; }

class mount : public ::testing::Test {
protected:
    scratchdirectory scratch;
    fs::path archive = scratch.path() / "a.qvr";
    fs::path mountpoint = scratch.path() / "m";
    fs::path extracted = scratch.path() / "x";

    void SetUp() override
    {
        const std::string why = whynomount();
        if (!why.empty())
            GTEST_SKIP() << why;
        if (!have("fusermount3"))
            GTEST_FAIL() << "fusermount3 (Debian's fuse3) is not installed";
        fs::create_directory(mountpoint);
    }

    // Every place a test mounts at, unmounted in the teardown.
    std::vector<fs::path> mountpoints{mountpoint};

    void TearDown() override
    {
        for (const fs::path& at : mountpoints) {
            // Mounts stacked at one place come off one by one.
            for (int tries = 0; tries < 4 && mounted(at); ++tries)
                run("fusermount3 -u -z " + shellword(at) + " 2>/dev/null || umount -l " + shellword(at));
            for (const pid_t pid : daemonsof(at))
                ::kill(pid, SIGKILL);
            EXPECT_FALSE(mounted(at)) << "a mount was left behind at " << at;
        }
    }

    runresult mountbytes(const std::string& bytes, std::vector<std::string> options = {})
    {
        writefile(archive, bytes);
        options.push_back(archive.string());
        options.push_back(mountpoint.string());
        return mountwith(options);
    }

    runresult mountwith(const std::vector<std::string>& arguments, runoptions options = {})
    {
        options.timeoutseconds = 30;
        const runresult r = runbuilt("kolvatra-mount", arguments, options);
        EXPECT_FALSE(r.timedout) << "kolvatra-mount did not return: its streams were not detached";
        EXPECT_EQ(r.signal, 0);
        return r;
    }

    // kolvatra's extraction of `bytes` into an empty directory.
    void extractbytes(const std::string& bytes)
    {
        fs::remove_all(extracted);
        fs::create_directory(extracted);
        const fs::path copy = scratch.path() / "extracted.qvr";
        writefile(copy, bytes);
        runoptions options;
        options.cwd = extracted;
        const runresult r = runkolvatra({copy.string()}, options);
        ASSERT_FALSE(r.timedout);
    }

    void unmount()
    {
        ASSERT_EQ(run("fusermount3 -u " + shellword(mountpoint)), 0);
        EXPECT_TRUE(within([&] { return daemonsof(mountpoint).empty(); })) << "the daemon outlived its mount";
        EXPECT_FALSE(mounted(mountpoint));
    }
};

// A name of 256 bytes fills the field with no NUL: no file system takes it.
const std::string fullname(256, 'n');

struct mountcase {
    const char* what;
    std::string bytes; // the archive mounted
    std::string extracted; // what kolvatra extracts the same tree from
    int status;
    std::string err; // the standard error of kolvatra-mount
};

std::vector<mountcase> mountcases()
{
    std::vector<mountcase> cases;
    const auto add = [&cases](const char* what, const archivebytes& mounted, const archivebytes& extracted, int status,
                              std::string err) {
        cases.push_back({what, mounted.bytes, extracted.bytes, status, std::move(err)});
    };
    const auto same = [&add](const char* what, const archivebytes& both, int status, std::string err) {
        add(what, both, both, status, std::move(err));
    };

    same("an empty archive", archivebytes().header(), 0, "");
    same("a tree",
         archivebytes()
             .header(1, 4)
             .directory("docs")
             .directory("docs/notes")
             .file("docs/notes/todo.txt", "todo\n")
             .file("docs/readme", variedbytes(70000))
             .file("hello.txt", "Hello\n")
             .file("empty", ""),
         0, "");
    const latin1signs signs = everylatin1sign();
    same("Latin-1 names, byte for byte",
         archivebytes()
             .header()
             .directory("d" + signs.latin1.substr(0, 40))
             .file("d" + signs.latin1.substr(0, 40) + "/f" + signs.latin1.substr(40), "x"),
         0, "");
    same("control bytes in names", archivebytes().header().file("a\x01\x1b[31mred\x7f", "bell").file("tab\there", "t"),
         0, "");
    same("a later file replaces an earlier one",
         archivebytes()
             .header()
             .file("f", "first, longer")
             .directory("d")
             .file("d/g", "one")
             .file("f", "second")
             .file("d/g", ""),
         0, "");
    same("a file cut short reads as zeros",
         archivebytes().header().file("whole", "whole").entry("cut", 5000, 0).raw(variedbytes(1234)), 1,
         "Input file truncated (cut)\n");
    same("a zero header ends the tree",
         archivebytes().header().file("before", "b").raw(std::string(entryheadersize, '\0')).file("after", "a"), 1,
         "Out file open error ()\n");
    same("a negative size and an unknown kind",
         archivebytes().header().entry("minus", -5, 0).entry("odd", 3, 7).file("last", "l"), 1,
         "Mem alloc error (-5 bytes)\n");
    same("dot and empty components", archivebytes().header().directory("a").directory("a/./b/").file("a//b/./c", "c"),
         0, "");
    same("a directory without its parent", archivebytes().header().directory("p/q").file("r", "r"), 1,
         "mkdir: No such file or directory\n");
    add("a name that leaves the directory",
        archivebytes().header().file("../evil", "e").directory("/abs").file("kept", "k"),
        archivebytes().header().file("kept", "k"), 1,
        "Name leaves the directory (../evil)\nName leaves the directory (/abs)\n");
    add("a file name of 256 bytes", archivebytes().header().file(fullname, "long").file("after", "a"),
        archivebytes().header().file("after", "a"), 1, "Out file open error (" + fullname + ")\n");
    add("a file without its directory", archivebytes().header().file("nodir/f", "f").file("after", "a"),
        archivebytes().header().file("after", "a"), 1, "Out file open error (nodir/f)\n");
    same("a directory where a file stands", archivebytes().header().file("x", "data").directory("x").file("after", "a"),
         1, "mkdir: File exists\n");
    add("a file where a directory stands", archivebytes().header().directory("d").file("d", "data").file("after", "a"),
        archivebytes().header().directory("d").file("after", "a"), 1, "Out file open error (d)\n");
    add("a file below a file", archivebytes().header().file("f", "f").file("f/g", "g").file("after", "a"),
        archivebytes().header().file("f", "f").file("after", "a"), 1, "Out file open error (f/g)\n");
    same("a directory twice", archivebytes().header().directory("d").directory("d/").file("d/f", "f"), 0, "");
    add("a name that leaves the directory, its data cut short",
        archivebytes().header().file("kept", "k").entry("../cut", 100, filekind).raw("abc"),
        archivebytes().header().file("kept", "k"), 1,
        "Name leaves the directory (../cut)\nInput file truncated (../cut)\n");
    return cases;
}

TEST_F(mount, sameasextraction)
{
    for (const mountcase& c : mountcases()) {
        SCOPED_TRACE(c.what);
        const runresult r = mountbytes(c.bytes);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, c.err);
        ASSERT_TRUE(mounted(mountpoint));
        extractbytes(c.extracted);
        EXPECT_EQ(run("diff -r " + shellword(mountpoint) + " " + shellword(extracted)), 0);
        EXPECT_EQ(treeof(mountpoint), treeof(extracted));
        unmount();
    }
}

TEST_F(mount, sample)
{
    const fs::path samples = fs::path(KOLVATRA_SOURCE_DIRECTORY) / "samples";
    runoptions options;
    options.cwd = samples;
    ASSERT_EQ(runpack({archive.string(), "tree"}, options).status, 0);
    const runresult r = mountwith({archive.string(), mountpoint.string()});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(run("diff -r " + shellword(mountpoint / "tree") + " " + shellword(samples / "tree")), 0);
    extractbytes(readfile(archive));
    EXPECT_EQ(treeof(mountpoint), treeof(extracted));
    // The archive's time is every entry's.
    struct stat archivestat {
    }, filestat{}, directorystat{};
    ASSERT_EQ(::stat(archive.c_str(), &archivestat), 0);
    ASSERT_EQ(::stat((mountpoint / "tree/hello.txt").c_str(), &filestat), 0);
    ASSERT_EQ(::stat((mountpoint / "tree/docs").c_str(), &directorystat), 0);
    EXPECT_EQ(filestat.st_mtime, archivestat.st_mtime);
    EXPECT_EQ(directorystat.st_mtime, archivestat.st_mtime);
    EXPECT_EQ(filestat.st_mode, S_IFREG | 0644u);
    EXPECT_EQ(directorystat.st_mode, S_IFDIR | 0755u);
    EXPECT_EQ(filestat.st_size, 27);
    unmount();
}

TEST_F(mount, latin1names)
{
    const latin1signs signs = everylatin1sign();
    // Two bytes each in UTF-8: 200 of them make a component of 400 bytes.
    const std::string toolong(200, '\xe9');
    const runresult r = mountbytes(archivebytes()
                                       .header()
                                       .directory("gr\xfc\xdf")
                                       .file("gr\xfc\xdf/" + signs.latin1, "signs")
                                       .file(toolong, "long")
                                       .file("plain", "p")
                                       .bytes,
                                   {"--names=latin1"});
    EXPECT_EQ(r.status, 1);
    std::string longutf8;
    for (int i = 0; i < 200; ++i)
        longutf8 += "\xc3\xa9";
    EXPECT_EQ(r.err, "Name component longer than 255 bytes, passed over (" + longutf8 + ")\n");
    EXPECT_EQ(
        treeof(mountpoint),
        (tree{{"gr\xc3\xbc\xc3\x9f", "<dir 0755>"}, {"gr\xc3\xbc\xc3\x9f/" + signs.utf8, "signs"}, {"plain", "p"}}));
    unmount();
}

TEST_F(mount, randomreads)
{
    // Files at offsets that are no multiple of a page, one of them larger
    // than any piece the kernel asks for, and one cut short.
    const std::string big = variedbytes(3 * 1024 * 1024 + 17, 7);
    const std::string small = variedbytes(4097, 9);
    const std::string cut = variedbytes(300000, 11);
    archivebytes bytes;
    bytes.header().file("small", small).file("big", big).entry("cut", 1000000, 0).raw(cut);
    ASSERT_EQ(mountbytes(bytes.bytes).status, 1);
    std::mt19937 random(2024);
    for (const auto& [name, data, size] :
         {std::make_tuple("small", small, small.size()), std::make_tuple("big", big, big.size()),
          std::make_tuple("cut", cut, std::size_t{1000000})}) {
        SCOPED_TRACE(name);
        const int file = ::open((mountpoint / name).c_str(), O_RDONLY);
        ASSERT_GE(file, 0);
        std::string expected = data;
        expected.resize(size, '\0');
        for (int round = 0; round < 300; ++round) {
            const std::size_t at = std::uniform_int_distribution<std::size_t>(0, size + 10)(random);
            const std::size_t length = std::uniform_int_distribution<std::size_t>(0, 300000)(random);
            std::string got(length, '\0');
            const ssize_t read = ::pread(file, got.data(), length, static_cast<off_t>(at));
            ASSERT_GE(read, 0);
            got.resize(static_cast<std::size_t>(read));
            ASSERT_EQ(got, at < size ? expected.substr(at, length) : "") << "at " << at << ", " << length << " bytes";
        }
        ::close(file);
    }
    unmount();
}

TEST_F(mount, writesrefused)
{
    ASSERT_EQ(mountbytes(archivebytes().header().directory("d").file("d/f", "data").bytes).status, 0);
    const fs::path file = mountpoint / "d/f";
    const struct {
        const char* what;
        int error;
    } attempts[] = {
        {"open for writing", errorof(::open(file.c_str(), O_WRONLY))},
        {"open for reading and writing", errorof(::open(file.c_str(), O_RDWR))},
        {"truncate on open", errorof(::open(file.c_str(), O_RDONLY | O_TRUNC))},
        {"create", errorof(::open((mountpoint / "d/new").c_str(), O_WRONLY | O_CREAT, 0644))},
        {"mkdir", errorof(::mkdir((mountpoint / "d/sub").c_str(), 0755))},
        {"rename", errorof(::rename(file.c_str(), (mountpoint / "d/g").c_str()))},
        {"unlink", errorof(::unlink(file.c_str()))},
        {"rmdir", errorof(::rmdir((mountpoint / "d").c_str()))},
        {"truncate", errorof(::truncate(file.c_str(), 0))},
        {"chmod", errorof(::chmod(file.c_str(), 0600))},
        {"symlink", errorof(::symlink("f", (mountpoint / "d/link").c_str()))},
    };
    for (const auto& attempt : attempts) {
        EXPECT_EQ(attempt.error, EROFS) << attempt.what;
    }
    EXPECT_EQ(readfile(file), "data");
    unmount();
}

// The daemon in the background: found, ended by a signal, gone with its mount.
TEST_F(mount, endsonsignals)
{
    writefile(archive, archivebytes().header().file("f", "f").bytes);
    // The mount point as the README gives it, relative to where the command
    // runs; the daemon, which changes to /, must still unmount it.
    const fs::path relative = scratch.path().filename() / "m";
    runoptions fromabove;
    fromabove.cwd = scratch.path().parent_path();
    for (const int sig : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(strsignal(sig));
        ASSERT_EQ(mountwith({archive.string(), relative.string()}, fromabove).status, 0);
        EXPECT_EQ(readfile(mountpoint / "f"), "f");
        const std::vector<pid_t> daemons = daemonsof(relative);
        ASSERT_EQ(daemons.size(), 1u);
        // Its standard streams are /dev/null, and it is a session of its own.
        for (const char* stream : {"0", "1", "2"}) {
            EXPECT_EQ(fs::read_symlink("/proc/" + std::to_string(daemons[0]) + "/fd/" + stream), "/dev/null");
        }
        EXPECT_EQ(::getsid(daemons[0]), daemons[0]);
        ASSERT_EQ(::kill(daemons[0], sig), 0);
        EXPECT_TRUE(within([&] { return gone(daemons[0]); }));
        EXPECT_FALSE(mounted(mountpoint));
    }
}

TEST_F(mount, endsonfusermount)
{
    ASSERT_EQ(mountbytes(archivebytes().header().file("f", "f").bytes).status, 0);
    const std::vector<pid_t> daemons = daemonsof(mountpoint);
    ASSERT_EQ(daemons.size(), 1u);
    unmount();
    EXPECT_TRUE(within([&] { return gone(daemons[0]); }));
}

// With -f the command itself serves the mount, and returns 0 when it ends.
TEST_F(mount, foreground)
{
    writefile(archive, archivebytes().header().file("f", "in the foreground").bytes);
    for (const bool bysignal : {true, false}) {
        SCOPED_TRACE(bysignal ? "SIGTERM" : "fusermount3 -u");
        const std::vector<std::string> words =
            builtcommand("kolvatra-mount", {"-f", archive.string(), mountpoint.string()});
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            std::vector<char*> argv;
            for (const std::string& word : words)
                argv.push_back(const_cast<char*>(word.c_str()));
            argv.push_back(nullptr);
            ::execv(argv[0], argv.data());
            ::_exit(127);
        }
        ASSERT_TRUE(within([&] { return mounted(mountpoint); }));
        EXPECT_EQ(readfile(mountpoint / "f"), "in the foreground");
        if (bysignal)
            ::kill(child, SIGTERM);
        else
            ASSERT_EQ(run("fusermount3 -u " + shellword(mountpoint)), 0);
        int status = -1;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
        EXPECT_FALSE(mounted(mountpoint));
    }
}

// An archive cut shorter under the mount: reads of what is gone fail with
// EIO, what is still there reads, and the daemon lives on.
TEST_F(mount, archivecutundermount)
{
    const std::string first = variedbytes(1000, 1);
    const std::string second = variedbytes(200000, 2);
    ASSERT_EQ(mountbytes(archivebytes().header().file("first", first).file("second", second).bytes).status, 0);
    const std::vector<pid_t> daemons = daemonsof(mountpoint);
    ASSERT_EQ(daemons.size(), 1u);
    ASSERT_EQ(::truncate(archive.c_str(), static_cast<off_t>(archiveheadersize + 2 * entryheadersize + 1000 + 500)), 0);
    const int file = ::open((mountpoint / "second").c_str(), O_RDONLY);
    ASSERT_GE(file, 0);
    char piece[4096];
    EXPECT_EQ(errorof(static_cast<int>(::pread(file, piece, sizeof piece, 100000))), EIO);
    EXPECT_EQ(errorof(static_cast<int>(::pread(file, piece, sizeof piece, 0))), EIO) << "a piece only part held";
    ::close(file);
    EXPECT_EQ(readfile(mountpoint / "first"), first);
    // Gone altogether: the mount still reads what it has open.
    fs::remove(archive);
    EXPECT_EQ(readfile(mountpoint / "first"), first);
    EXPECT_FALSE(gone(daemons[0]));
    EXPECT_TRUE(mounted(mountpoint));
    unmount();
}

TEST_F(mount, mountnothingonerrors)
{
    writefile(archive, archivebytes().header().file("f", "f").bytes);
    fs::create_directory(scratch.path() / "full");
    writefile(scratch.path() / "full/x", "x");
    writefile(scratch.path() / "file", "file");
    fs::create_directory(scratch.path() / "directory");
    // A named pipe that no one writes: its open would wait for a writer.
    const fs::path fifo = scratch.path() / "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
    // fusermount3 -u LINK could not end a mount made where it points.
    const fs::path link = scratch.path() / "link";
    fs::create_directory_symlink(mountpoint, link);
    const std::string usage = "Usage: kolvatra-mount [OPTION]... ARCHIVE MOUNTPOINT\n";
    const std::string at = mountpoint.string();
    const struct {
        std::vector<std::string> arguments;
        std::string err;
    } cases[] = {
        {{archive.string(), (scratch.path() / "full").string()},
         "Mount point not an empty directory (" + (scratch.path() / "full").string() + ")\n"},
        {{archive.string(), (scratch.path() / "file").string()},
         "Mount point not an empty directory (" + (scratch.path() / "file").string() + ")\n"},
        {{archive.string(), (scratch.path() / "missing").string()},
         "Mount point not an empty directory (" + (scratch.path() / "missing").string() + ")\n"},
        {{(scratch.path() / "none.qvr").string(), at},
         "Input file open error (" + (scratch.path() / "none.qvr").string() + ")\n"},
        {{(scratch.path() / "directory").string(), at},
         "Not a file that can be mounted (" + (scratch.path() / "directory").string() + ")\n"},
        {{"/dev/stdin", at}, "Not a file that can be mounted (/dev/stdin)\n"},
        {{fifo.string(), at}, "Not a file that can be mounted (" + fifo.string() + ")\n"},
        {{archive.string(), link.string()}, "Mount point a symbolic link (" + link.string() + ")\n"},
        {{archive.string(), link.string() + "//"}, "Mount point a symbolic link (" + link.string() + "//)\n"},
        {{archive.string()}, usage},
        {{archive.string(), at, "third"}, usage},
        {{"-x", archive.string(), at}, "Unknown option (-x)\n" + usage},
        {{"--names=ascii", archive.string(), at}, "Unknown option (--names=ascii)\n" + usage},
        {{"-o", "nosuchoption", archive.string(), at}, "Unknown option (-o nosuchoption)\n" + usage},
        {{archive.string(), at, "-o"}, "Option without its value (-o)\n" + usage},
        {{archive.string(), at, "--names"}, "Option without its value (--names)\n" + usage},
        {{"-o", "max_read=many", archive.string(), at}, "Unknown option (-o max_read=many)\n" + usage},
        {{"-o", "max_read=99999999999", archive.string(), at}, "Unknown option (-o max_read=99999999999)\n" + usage},
        {{"-o", "max_read=4294967296", archive.string(), at}, "Unknown option (-o max_read=4294967296)\n" + usage},
        {{"-o", "max_read=-1", archive.string(), at}, "Unknown option (-o max_read=-1)\n" + usage},
        {{"-o", "max_read=4096x", archive.string(), at}, "Unknown option (-o max_read=4096x)\n" + usage},
        {{"-o", "ro,max_read=010", archive.string(), at}, "Unknown option (-o ro,max_read=010)\n" + usage},
        {{"-o", "max_read=4096", "-o", "max_read=", archive.string(), at},
         "Unknown option (-o max_read=4096,max_read=)\n" + usage},
        {{"-o", "cacheahead=many", archive.string(), at}, "Unknown option (-o cacheahead=many)\n" + usage},
        {{"-o", "cacheahead=99999999999", archive.string(), at},
         "Unknown option (-o cacheahead=99999999999)\n" + usage},
        {{"-o", "cacheahead=-1,ro", archive.string(), at}, "Unknown option (-o cacheahead=-1,ro)\n" + usage},
        {{"--help", archive.string()}, usage},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.err);
        runoptions options;
        options.pipestdin = true;
        const runresult r = mountwith(c.arguments, options);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, c.err);
        EXPECT_FALSE(mounted(mountpoint));
        EXPECT_TRUE(daemonsof(mountpoint).empty());
    }
}

// With -o auto_unmount the mount goes when its daemon is killed, by SIGKILL
// too, which it cannot answer: fusermount3 stays to unmount it, and holds
// none of the command's streams, so that the command returns. (As a user
// without allow_other, fusermount3 3.14 cannot look at the mount it should
// end, -f or not: that case is not the command's.)
TEST_F(mount, autounmount)
{
    writefile(archive, archivebytes().header().file("f", "f").bytes);
    const runresult r = mountwith({"-o", "auto_unmount", archive.string(), mountpoint.string()});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(readfile(mountpoint / "f"), "f");
    const std::vector<pid_t> daemons = daemonsof(mountpoint);
    ASSERT_EQ(daemons.size(), 1u);
    ASSERT_EQ(::kill(daemons[0], SIGKILL), 0);
    EXPECT_TRUE(within([&] { return gone(daemons[0]); }));
    EXPECT_TRUE(within([&] { return !mounted(mountpoint); })) << "a dead mount was left";
    // The place mounts again.
    ASSERT_EQ(mountwith({archive.string(), mountpoint.string()}).status, 0);
    unmount();
}

// A daemon killed without auto_unmount leaves a dead mount: mounting there
// again says so and how to end it, and once ended the place mounts again.
TEST_F(mount, deadmount)
{
    writefile(archive, archivebytes().header().file("f", "f").bytes);
    ASSERT_EQ(mountwith({archive.string(), mountpoint.string()}).status, 0);
    const std::vector<pid_t> daemons = daemonsof(mountpoint);
    ASSERT_EQ(daemons.size(), 1u);
    ASSERT_EQ(::kill(daemons[0], SIGKILL), 0);
    ASSERT_TRUE(within([&] { return gone(daemons[0]); }));
    ASSERT_TRUE(mounted(mountpoint));
    for (const std::string& at : {mountpoint.string(), mountpoint.string() + "/"}) {
        const runresult r = mountwith({archive.string(), at});
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.err, "Mount point a dead mount (" + at + "): end it with fusermount3 -u " + at + "\n");
    }
    ASSERT_EQ(run("fusermount3 -u " + shellword(mountpoint)), 0);
    EXPECT_EQ(mountwith({archive.string(), mountpoint.string()}).status, 0);
    EXPECT_EQ(readfile(mountpoint / "f"), "f");
    unmount();
}

// A link on the way to the mount point, not its last component, is
// followed: fusermount3 -u through the same path ends the mount.
TEST_F(mount, linkontheway)
{
    writefile(archive, archivebytes().header().file("f", "f").bytes);
    const fs::path through = scratch.path() / "up";
    fs::create_directory_symlink(scratch.path(), through);
    const fs::path at = through / "m";
    ASSERT_EQ(mountwith({archive.string(), at.string()}).status, 0);
    EXPECT_TRUE(mounted(mountpoint));
    EXPECT_EQ(readfile(at / "f"), "f");
    EXPECT_EQ(run("fusermount3 -u " + shellword(at)), 0);
    EXPECT_TRUE(within([&] { return !mounted(mountpoint); }));
}

// A directory's link count is 2 and one for each directory in it, as in
// kolvatra's extraction: a directory given twice or refused counts once or
// not at all.
TEST_F(mount, linkcounts)
{
    const struct {
        const char* what;
        std::string bytes;
    } cases[] = {
        {"two directories in one",
         archivebytes().header().directory("a").directory("a/b").directory("a/c").file("a/f", "f").bytes},
        {"nested", archivebytes().header().directory("a").directory("a/b").directory("a/b/c").directory("d").bytes},
        {"a directory twice",
         archivebytes().header().directory("a").directory("a/").directory("a/b").directory("a/b").bytes},
        {"a directory where a file stands", archivebytes().header().file("a", "f").directory("a").directory("b").bytes},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_NE(mountbytes(c.bytes).status, 2);
        extractbytes(c.bytes);
        std::vector<fs::path> directories{""};
        for (const auto& entry : fs::recursive_directory_iterator(extracted)) {
            if (entry.is_directory())
                directories.push_back(fs::relative(entry.path(), extracted));
        }
        for (const fs::path& directory : directories) {
            struct stat inmount {
            }, inextraction{};
            ASSERT_EQ(::stat((mountpoint / directory).c_str(), &inmount), 0) << directory;
            ASSERT_EQ(::stat((extracted / directory).c_str(), &inextraction), 0) << directory;
            EXPECT_EQ(inmount.st_nlink, inextraction.st_nlink) << directory;
        }
        unmount();
    }
    // As stat(1) shows it.
    ASSERT_EQ(mountbytes(cases[0].bytes).status, 0);
    const fs::path count = scratch.path() / "count";
    ASSERT_EQ(run("stat -c %h " + shellword(mountpoint / "a") + " >" + shellword(count)), 0);
    EXPECT_EQ(readfile(count), "4\n");
    unmount();
}

// -o max_read=N is honoured: FUSE takes it only where the file system asks
// for the same read size at the kernel's first request.
TEST_F(mount, maxread)
{
    const std::string data = variedbytes(100000, 3);
    ASSERT_EQ(mountbytes(archivebytes().header().file("f", data).bytes, {"-o", "max_read=4096"}).status, 0);
    ASSERT_TRUE(mounted(mountpoint));
    EXPECT_NE(readproc("/proc/self/mounts").find(",max_read=4096"), std::string::npos);
    EXPECT_EQ(readfile(mountpoint / "f"), data);
    unmount();
}

// Whether every page of a file through the mount is in the kernel's cache,
// asked without reading it.
bool incache(const fs::path& file)
{
    const int opened = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat st { };
    if (opened < 0 || ::fstat(opened, &st) != 0 || st.st_size == 0) {
        if (opened >= 0)
            ::close(opened);
        return false;
    }
    const auto size = static_cast<std::size_t>(st.st_size);
    void* mapped = ::mmap(nullptr, size, PROT_READ, MAP_SHARED, opened, 0);
    std::vector<unsigned char> pages((size + 4095) / 4096);
    const bool all = mapped != MAP_FAILED && ::mincore(mapped, size, pages.data()) == 0 &&
        std::all_of(pages.begin(), pages.end(), [](unsigned char page) { return (page & 1) != 0; });
    if (mapped != MAP_FAILED)
        ::munmap(mapped, size);
    ::close(opened);
    return all;
}

// Small files the kernel has come to know, from a listing or a lookup, have
// their bytes stored in its cache before anything reads them, within the
// budget of -o cacheahead; so they read whole even once the archive is cut
// to nothing, where every other file fails with EIO. Files are stored in
// the order the kernel learns of them, so once the last one to be stored
// is there, every earlier one has had its turn.
TEST_F(mount, storedahead)
{
    struct file {
        std::string name;
        std::string bytes;
        bool stored;
    };
    const auto sized = [](int count, std::size_t size, bool stored, const std::string& prefix) {
        std::vector<file> files;
        for (int i = 0; i < count; ++i)
            files.push_back({prefix + std::to_string(i), variedbytes(size, static_cast<std::uint32_t>(i + 5)), stored});
        return files;
    };
    std::vector<file> budgeted = sized(10, 100 << 10, true, "fits");
    budgeted.push_back({"over", variedbytes(100 << 10, 1), false});
    budgeted.push_back({"small", variedbytes(16 << 10, 2), true});
    const struct {
        const char* what;
        std::vector<std::string> options;
        bool listed; // else each file is looked up by name
        std::vector<file> files;
        bool cut; // a last file "cut" of 5000 bytes, 1234 of them in the archive, stored
    } cases[] = {
        {"a listing, small files only",
         {},
         true,
         {{"one", "1", true},
          {"large", variedbytes((128 << 10) + 1, 3), false},
          {"empty", "", false},
          {"largest stored", variedbytes(128 << 10, 4), true}},
         true},
        {"lookups", {}, false, {{"a", variedbytes(5000, 6), true}, {"b", variedbytes(200000, 7), false}}, true},
        {"a budget of 1 MiB", {"-o", "cacheahead=1"}, true, budgeted, false},
        {"with other options", {"-o", "max_read=8192,cacheahead=2"}, true, sized(3, 300, true, "f"), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        archivebytes bytes;
        bytes.header();
        for (const file& f : c.files)
            bytes.file(f.name, f.bytes);
        std::vector<file> files = c.files;
        if (c.cut) {
            bytes.entry("cut", 5000, 0).raw(variedbytes(1234, 8));
            files.push_back({"cut", variedbytes(1234, 8) + std::string(5000 - 1234, '\0'), true});
        }
        // A file cut short is reported.
        ASSERT_EQ(mountbytes(bytes.bytes, c.options).status, c.cut ? 1 : 0);
        if (c.listed) {
            std::size_t names = 0;
            for (const auto& entry : fs::directory_iterator(mountpoint))
                names += entry.is_regular_file() ? 1u : 0u;
            EXPECT_EQ(names, files.size());
        } else {
            for (const file& f : files) {
                struct stat st { };
                EXPECT_EQ(::stat((mountpoint / f.name).c_str(), &st), 0);
            }
        }
        const auto last = std::find_if(files.rbegin(), files.rend(), [](const file& f) { return f.stored; });
        ASSERT_NE(last, files.rend());
        EXPECT_TRUE(within([&] { return incache(mountpoint / last->name); })) << last->name << " was never stored";
        ASSERT_EQ(::truncate(archive.c_str(), 0), 0);
        for (const file& f : files) {
            SCOPED_TRACE(f.name);
            if (f.bytes.empty())
                continue;
            EXPECT_EQ(incache(mountpoint / f.name), f.stored);
            const int opened = ::open((mountpoint / f.name).c_str(), O_RDONLY);
            ASSERT_GE(opened, 0);
            std::string got(f.bytes.size() + 1, 'x');
            const ssize_t read = ::read(opened, &got[0], got.size());
            ::close(opened);
            if (f.stored) {
                got.resize(static_cast<std::size_t>(std::max<ssize_t>(read, 0)));
                EXPECT_TRUE(got == f.bytes) << "read " << read << " bytes";
            } else {
                EXPECT_EQ(errorof(static_cast<int>(read)), EIO);
            }
        }
        unmount();
    }
}

// A process that reads as many bytes of `path` as `expected` holds and
// ends with 0 when they are `expected`.
pid_t startreader(const fs::path& path, const std::string& expected)
{
    const pid_t child = ::fork();
    if (child != 0)
        return child;
    const int file = ::open(path.c_str(), O_RDONLY);
    std::string got(expected.size(), '\0');
    std::size_t done = 0;
    for (ssize_t read; file >= 0 && done < got.size() && (read = ::read(file, &got[done], got.size() - done)) > 0;)
        done += static_cast<std::size_t>(read);
    ::_exit(done == got.size() && got == expected ? 0 : 1);
}

// How many threads of the process wait in the kernel, where no signal
// wakes them (an emulator may run threads of its own besides).
int threadswaiting(pid_t pid)
{
    std::error_code error;
    int waiting = 0;
    for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", error))
        waiting += stateof(task.path()) == "D" ? 1 : 0;
    return waiting;
}

// A signal that ends the daemon while a file is being stored ahead, its
// store waiting for a read of the same file the kernel has asked for and
// no one has answered yet: the read is answered, the store ends, and so
// does the daemon. The archive lies in another mount, whose daemon is
// stopped to hold each read of the archive where it is wanted: the store
// of "w", which keeps "x" queued, and the read of "z", which keeps the
// read of "x" unanswered.
TEST_F(mount, endswhilestoring)
{
    const std::string w = variedbytes(4096, 1);
    const std::string x = variedbytes(4096, 2);
    const std::string z = variedbytes(1 << 20, 3);
    const std::string inner = archivebytes().header().file("w", w).file("x", x).file("z", z).bytes;
    ASSERT_EQ(mountbytes(archivebytes().header().file("inner.qvr", inner).bytes).status, 0);
    const fs::path inside = scratch.path() / "inner";
    fs::create_directory(inside);
    mountpoints.insert(mountpoints.begin(), inside);
    ASSERT_EQ(mountwith({(mountpoint / "inner.qvr").string(), inside.string()}).status, 0);
    const std::vector<pid_t> outer = daemonsof(mountpoint);
    const std::vector<pid_t> daemons = daemonsof(inside);
    ASSERT_EQ(outer.size(), 1u);
    ASSERT_EQ(daemons.size(), 1u);
    struct stat st { };
    ASSERT_EQ(::stat(inside.c_str(), &st), 0);
    const dev_t connection = st.st_dev;
    // Of the inner archive, only the bytes of "x" stay in the cache.
    const int held = ::open((mountpoint / "inner.qvr").c_str(), O_RDONLY);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::posix_fadvise(held, 0, 0, POSIX_FADV_RANDOM), 0);
    ASSERT_EQ(::posix_fadvise(held, 0, 0, POSIX_FADV_DONTNEED), 0);
    std::string piece(x.size(), '\0');
    EXPECT_EQ(::pread(held, &piece[0], piece.size(), static_cast<off_t>(inner.find(x))),
              static_cast<ssize_t>(x.size()));
    ::close(held);
    ASSERT_EQ(piece, x);
    ASSERT_EQ(::kill(outer[0], SIGSTOP), 0);
    EXPECT_EQ(::stat((inside / "w").c_str(), &st), 0);
    EXPECT_EQ(::stat((inside / "x").c_str(), &st), 0);
    const pid_t readsz = startreader(inside / "z", z.substr(0, 1));
    // The loop and the storing thread both wait for the archive.
    EXPECT_TRUE(within([&] { return threadswaiting(daemons[0]) >= 2; })) << "the daemon is not waiting for the archive";
    const pid_t readsx = startreader(inside / "x", x);
    EXPECT_TRUE(within([&] { return stateof("/proc/" + std::to_string(readsx)) == "D"; }));
    ::kill(daemons[0], SIGTERM);
    ::kill(outer[0], SIGCONT);
    const bool ended = within([&] { return gone(daemons[0]); });
    EXPECT_TRUE(ended) << "the daemon did not end";
    // A store that waits for a page no one will answer for waits where no
    // signal reaches it: the connection is cut, which ends the daemon and
    // the readers.
    if (!ended) {
        if (!fs::exists("/sys/fs/fuse/connections/" + std::to_string(::minor(connection))))
            run("mount -t fusectl fusectl /sys/fs/fuse/connections");
        std::ofstream("/sys/fs/fuse/connections/" + std::to_string(::minor(connection)) + "/abort") << "1";
    }
    int status = -1;
    ASSERT_EQ(::waitpid(readsx, &status, 0), readsx);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "x read wrong, status " << status;
    ::waitpid(readsz, nullptr, 0);
    EXPECT_FALSE(mounted(inside));
    unmount();
}

// A file system that fails at the kernel's first request: the command, in
// the background, waits for its end and says why, with nothing mounted.
TEST_F(mount, failsatfirstrequest)
{
    if (!seccompworks())
        GTEST_SKIP() << "a seccomp filter set up by the driver would not reach the command";
    writefile(archive, archivebytes().header().file("f", "f").bytes);
    runoptions options;
    // The reads of /dev/fuse, a request's full size, fail; the archive's
    // smaller reads do not.
    options.failreads = EIO;
    options.failreadsabove = 64 << 10;
    const runresult r = mountwith({archive.string(), mountpoint.string()}, options);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "FUSE error: Input/output error\n");
    EXPECT_TRUE(within([&] { return !mounted(mountpoint); }));
    EXPECT_TRUE(within([&] { return daemonsof(mountpoint).empty(); }));
}

// A mount point with a mount on it already, even an empty archive's empty
// directory, is refused rather than mounted over.
TEST_F(mount, mountpointinuse)
{
    ASSERT_EQ(mountbytes(archivebytes().header().bytes).status, 0);
    ASSERT_TRUE(mounted(mountpoint));
    for (const std::string& archivebytes :
         {archivebytes().header().bytes, archivebytes().header().file("f", "f").bytes}) {
        const runresult r = mountbytes(archivebytes);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.err, "Mount point already a mount point (" + mountpoint.string() + ")\n");
    }
    // One unmount leaves nothing: no second mount was stacked.
    unmount();
}

// The daemon keeps none of its caller's descriptors: a command substitution
// that hands it a pipe on descriptor 3 ends when the command returns.
TEST_F(mount, descriptorsclosed)
{
    writefile(archive, archivebytes().header().file("f", "f").bytes);
    std::string command;
    for (const std::string& word : builtcommand("kolvatra-mount", {archive.string(), mountpoint.string()}))
        command += " " + shellword(word);
    const int result = run("timeout 20 sh -c 'x=$(\"$@\" 3>&1 4>&1 9>&1); exit $?' sh" + command);
    ASSERT_TRUE(WIFEXITED(result));
    EXPECT_EQ(WEXITSTATUS(result), 0) << "124: the substitution waited for the daemon";
    const std::vector<pid_t> daemons = daemonsof(mountpoint);
    ASSERT_EQ(daemons.size(), 1u);
    // Its own: the standard streams, the archive, /dev/fuse and the pipe it
    // told the command on.
    int pipes = 0;
    for (const auto& fd : fs::directory_iterator("/proc/" + std::to_string(daemons[0]) + "/fd")) {
        const std::string target = fs::read_symlink(fd.path()).string();
        pipes += target.rfind("pipe:", 0) == 0 ? 1 : 0;
        EXPECT_TRUE(std::stoi(fd.path().filename()) <= 2 || target == archive.string() || target == "/dev/fuse" ||
                    target.rfind("pipe:", 0) == 0)
            << fd.path() << " -> " << target;
    }
    EXPECT_LE(pipes, 1);
    unmount();
}

TEST_F(mount, helpandversion)
{
    const runresult help = mountwith({"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.out.rfind("Usage: kolvatra-mount [OPTION]... ARCHIVE MOUNTPOINT\n", 0), 0u);
    EXPECT_NE(help.out.find("--names=latin1"), std::string::npos);
    // The companions' common last lines, once.
    const std::string last = "  -h, --help       this text\n  --version        the version\n";
    ASSERT_GE(help.out.size(), last.size());
    EXPECT_EQ(help.out.substr(help.out.size() - last.size()), last);
    EXPECT_EQ(help.out.find("--help"), help.out.rfind("--help"));
    const runresult version = mountwith({"--version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out, "kolvatra-mount " KOLVATRA_VERSION "\n");
}

// A user other than root mounts through fusermount3, which refuses a mount
// point the user may not write, and allow_other unless /etc/fuse.conf says
// user_allow_other.
TEST_F(mount, notallowed)
{
    writefile(archive, archivebytes().header().file("f", "f").bytes);
    const fs::path own = scratch.path() / "own";
    mountpoints.push_back(own);
    fs::create_directory(own);
    handover(own, scratch.path());
    fs::permissions(archive, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    fs::permissions(mountpoint,
                    fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec | fs::perms::others_read |
                        fs::perms::others_exec);
    std::ifstream conf("/etc/fuse.conf");
    const std::string settings((std::istreambuf_iterator<char>(conf)), std::istreambuf_iterator<char>());
    const bool otherallowed = settings.find("\nuser_allow_other") != std::string::npos;
    struct refusal {
        std::vector<std::string> arguments;
        fs::path at;
        std::string reason;
    };
    std::vector<refusal> cases = {
        {{archive.string(), mountpoint.string()}, mountpoint, "user has no write access to mountpoint"}};
    if (!otherallowed)
        cases.push_back({{"-o", "allow_other", archive.string(), own.string()},
                         own,
                         "option allow_other only allowed if 'user_allow_other' is set in /etc/fuse.conf"});
    for (const refusal& c : cases) {
        SCOPED_TRACE(c.reason);
        runoptions options;
        options.unprivileged = true;
        const runresult r = mountwith(c.arguments, options);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.err.rfind("Not allowed to mount (" + c.at.string() + "): " + c.reason, 0), 0u) << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        EXPECT_FALSE(mounted(c.at));
    }
    // Where it may, the user mounts too.
    runoptions options;
    options.unprivileged = true;
    const runresult r = mountwith({archive.string(), own.string()}, options);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(mounted(own));
    run("fusermount3 -u " + shellword(own));
    EXPECT_TRUE(within([&] { return !mounted(own); }));
}

// A system without the device: /dev hidden behind an empty tmpfs in a mount
// namespace of the command's own.
TEST_F(mount, nodevicefuse)
{
    if (!have("unshare"))
        GTEST_FAIL() << "unshare (util-linux) is needed to hide /dev/fuse";
    const std::string hide = "unshare -m sh -c 'mount -t tmpfs none /dev && exec \"$@\"' sh";
    // A system may refuse the namespace or the mount in it: a chroot whose
    // root is no mount point, say, where unshare cannot make the mounts
    // private. Only the command's own answer is judged.
    const fs::path refused = scratch.path() / "refused";
    if (run(hide + " true >" + shellword(refused) + " 2>&1") != 0)
        GTEST_SKIP() << "/dev cannot be hidden in a mount namespace here: " << readfile(refused);
    writefile(archive, archivebytes().header().file("f", "f").bytes);
    std::string command = hide;
    for (const std::string& word : builtcommand("kolvatra-mount", {archive.string(), mountpoint.string()}))
        command += " " + shellword(word);
    const fs::path err = scratch.path() / "err";
    const int status = run(command + " 2>" + shellword(err));
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 2);
    EXPECT_EQ(readfile(err), "No /dev/fuse: No such file or directory\n");
    EXPECT_FALSE(mounted(mountpoint));
}

// What an unprivileged user reads of `path`, or the errno of the failure.
std::string readasnobody(const fs::path& path)
{
    int result[2];
    if (::pipe(result) != 0)
        return "no pipe";
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(result[0]);
        std::string answer;
        if (::setgid(unprivilegeduid) != 0 || ::setuid(unprivilegeduid) != 0)
            answer = "no setuid";
        else {
            const int file = ::open(path.c_str(), O_RDONLY);
            char piece[256];
            const ssize_t got = file < 0 ? -1 : ::read(file, piece, sizeof piece);
            answer = got < 0 ? "errno " + std::to_string(errno) : std::string(piece, static_cast<std::size_t>(got));
        }
        const ssize_t written = ::write(result[1], answer.data(), answer.size());
        ::_exit(written < 0 ? 1 : 0);
    }
    ::close(result[1]);
    std::string answer;
    char piece[256];
    for (ssize_t got; (got = ::read(result[0], piece, sizeof piece)) > 0;)
        answer.append(piece, static_cast<std::size_t>(got));
    ::close(result[0]);
    ::waitpid(child, nullptr, 0);
    return answer;
}

// -o allow_other goes to FUSE: other users read the tree only with it.
TEST_F(mount, allowother)
{
    handover(mountpoint, scratch.path());
    writefile(archive, archivebytes().header().file("f", "for all").bytes);
    ASSERT_EQ(mountwith({archive.string(), mountpoint.string()}).status, 0);
    EXPECT_EQ(readasnobody(mountpoint / "f"), "errno " + std::to_string(EACCES));
    unmount();
    ASSERT_EQ(mountwith({"-o", "allow_other", archive.string(), mountpoint.string()}).status, 0);
    EXPECT_EQ(readasnobody(mountpoint / "f"), "for all");
    unmount();
}

// The peak resident memory of the daemon that serves `mountpoint`, in KiB.
long peakkib(const fs::path& mountpoint)
{
    const std::vector<pid_t> daemons = daemonsof(mountpoint);
    if (daemons.size() != 1)
        return -1;
    const std::string status = readproc("/proc/" + std::to_string(daemons[0]) + "/status");
    const std::size_t at = status.find("VmHWM:");
    return at == std::string::npos ? -1 : std::stol(status.substr(at + 6));
}

// What a longer name adds to an entry, from two mounts of as many entries
// whose names differ in length alone, so that all else cancels out: each
// name is held once in the tree and once while the archive is read, about
// twice its length, not three times.
TEST_F(mount, namecost)
{
    if (!addresslimitworks())
        GTEST_SKIP() << "the resident memory measured here would be the emulator's or the sanitizer's";
    const int count = 20000;
    std::map<std::size_t, long> peaks;
    for (const std::size_t length : {std::size_t{12}, std::size_t{250}}) {
        archivebytes bytes;
        bytes.header();
        for (int d = 0; d < 100; ++d)
            bytes.directory("d" + std::to_string(10 + d));
        for (int i = 0; i < count; ++i) {
            std::string leaf = "f" + std::to_string(i);
            leaf.resize(length - 4, 'n');
            bytes.file("d" + std::to_string(10 + i % 100) + "/" + leaf, "");
        }
        ASSERT_EQ(mountbytes(bytes.bytes).status, 0);
        peaks[length] = peakkib(mountpoint);
        ASSERT_GT(peaks[length], 0);
        unmount();
    }
    const double perbyte = static_cast<double>(peaks[250] - peaks[12]) * 1024 / count / (250 - 12);
    EXPECT_LT(perbyte, 2.6) << "bytes of memory for each byte of a name, from peaks of " << peaks[12] << " and "
                            << peaks[250] << " KiB";
}

// Many entries, and a directory too large for one answer of readdir.
TEST_F(mount, manyentries)
{
    archivebytes bytes;
    bytes.header().directory("many");
    for (int i = 0; i < 5000; ++i)
        bytes.file("many/file" + std::to_string(i), std::to_string(i));
    ASSERT_EQ(mountbytes(bytes.bytes).status, 0);
    extractbytes(bytes.bytes);
    EXPECT_EQ(treeof(mountpoint), treeof(extracted));
    EXPECT_EQ(run("diff -r " + shellword(mountpoint) + " " + shellword(extracted)), 0);
    unmount();
}

} // namespace
