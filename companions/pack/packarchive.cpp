#include "companions/pack/packarchive.h"

#include "archive/archivewriter.h"
#include "common/descriptor.h"
#include "common/freshfile.h"
#include "common/messages.h"
#include "common/options.h"
#include "common/report.h"
#include "common/status.h"
#include "companions/pack/packer.h"
#include "companions/pack/packmessages.h"
#include "companions/pack/packtree.h"
#if KOLVATRA_PACK_SOURCES
#include "companions/pack/packsource.h"
#endif

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// A decimal number with an optional sign and nothing else: no blanks, no
// base prefix, no exponent; leading zeros do not make it octal.
bool parsevalue(const char* text, long minimum, long maximum, long& value)
{
    const char* digits = text + (*text == '+' || *text == '-');
    if (*digits == '\0' || std::strspn(digits, "0123456789") != std::strlen(digits))
        return false;
    errno = 0;
    value = std::strtol(text, nullptr, 10);
    return errno == 0 && value >= minimum && value <= maximum;
}

// A path of the file system, or with `source` another archive to read,
// taken in the directory `at` (the last -C before it, "/" for an absolute
// path).
struct operand {
    bool source;
    std::string name;
    int at;
};

bool packoperand(packer& p, const operand& o)
{
#if KOLVATRA_PACK_SOURCES
    if (o.source)
        return packsource(p, o.at, o.name);
#endif
    return packtree(p, o.at, o.name);
}

// The hidden name the archive has while it is written, where the file
// system has no unnamed files and while the finished archive is renamed
// into place: a signal that ends the run removes it first. Kept in plain
// storage, as the handler may read nothing else.
struct hiddenplace {
    int directory;
    char name[64];
};
hiddenplace hidden;
volatile std::sig_atomic_t hiddenset = 0;
constexpr int endingsignals[] = {SIGTERM, SIGINT, SIGHUP};

extern "C" void removehiddenandend(int signal)
{
    if (hiddenset)
        ::unlinkat(hidden.directory, hidden.name, 0);
    std::signal(signal, SIG_DFL);
    std::raise(signal);
}

// The ending signals held off while the hidden name is made and noted, so
// that no signal comes between the two.
class signalsheld {
public:
    signalsheld()
    {
        sigset_t ending;
        sigemptyset(&ending);
        for (const int signal : endingsignals)
            sigaddset(&ending, signal);
        ::sigprocmask(SIG_BLOCK, &ending, &before);
    }
    signalsheld(const signalsheld&) = delete;
    signalsheld& operator=(const signalsheld&) = delete;
    ~signalsheld() { ::sigprocmask(SIG_SETMASK, &before, nullptr); }

private:
    sigset_t before;
};

// Where an ARCHIVE at a path is written: a fresh file in its directory,
// open for reading too, that takes the name when the archive is whole.
class archivefile {
public:
    archivefile() = default;
    archivefile(const archivefile&) = delete;
    archivefile& operator=(const archivefile&) = delete;
    // A hidden name of an archive that never took its name is removed.
    ~archivefile() { forget(true); }

    // Opens ARCHIVE's directory and makes the fresh file there; false,
    // with errno set, when either fails.
    bool create(const std::string& path)
    {
        const std::string::size_type slash = path.rfind('/');
        const std::string place = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
        leaf = slash == std::string::npos ? path : path.substr(slash + 1);
        directory = descriptor(::open(place.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
        if (!directory.valid())
            return false;
        const signalsheld held;
        fresh = makefresh(directory.get(), O_RDWR, name);
        note();
        return fresh.valid();
    }

    int get() const { return fresh.get(); }

    // Syncs the fresh file and renames it over ARCHIVE, through a hidden
    // name for an unnamed one; false, with errno set, when a step fails.
    bool commit()
    {
        if (::fsync(fresh.get()) != 0)
            return false;
        if (name.empty()) {
            const signalsheld held;
            const bool named = namefresh(fresh.get(), directory.get(), name);
            note();
            if (!named)
                return false;
        }
        if (::renameat(directory.get(), name.c_str(), directory.get(), leaf.c_str()) != 0)
            return false;
        forget(false);
        return true;
    }

private:
    // Lets the signal handler know the hidden name, if there is one now.
    void note()
    {
        if (name.empty() || name.size() >= sizeof hidden.name)
            return;
        hiddenset = 0;
        hidden.directory = directory.get();
        name.copy(hidden.name, name.size());
        hidden.name[name.size()] = '\0';
        for (const int signal : endingsignals) {
            struct sigaction current;
            // A signal the user has the run ignore (nohup) stays ignored.
            if (::sigaction(signal, nullptr, &current) == 0 && current.sa_handler != SIG_IGN)
                std::signal(signal, removehiddenandend);
        }
        hiddenset = 1;
    }

    void forget(bool remove)
    {
        hiddenset = 0;
        if (remove && !name.empty())
            ::unlinkat(directory.get(), name.c_str(), 0);
        name.clear();
    }

    descriptor directory;
    std::string leaf;
    descriptor fresh;
    std::string name; // the hidden name, while the file has one
};

// Where the archive goes: the standard output for "-", else a fresh file
// beside ARCHIVE that is renamed over it at the end. Only a regular file at
// ARCHIVE is replaced: a device, a FIFO, a directory or a symbolic link
// there stays as it is (lstat, so a link is never followed).
bool openoutput(archivewriter& writer, archivefile& file, const std::string& path, fileid& archive, fileid& temporary)
{
    struct stat status;
    if (path == "-") {
        if (::isatty(STDOUT_FILENO) == 1) {
            report(packterminal);
            return false;
        }
        // A standard output closed when the command started stands in as
        // /dev/null read-only: it is as closed as it was.
        if ((::fcntl(STDOUT_FILENO, F_GETFL) & O_ACCMODE) == O_RDONLY) {
            errno = EBADF;
            return archivefailure(path);
        }
        // The writer owns what it writes to; the standard output stays.
        const int out = ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 0);
        if (out < 0 || !writer.open(out))
            return archivefailure(path);
        // Redirected into a file of the tree, it must not be packed.
        if (::fstat(STDOUT_FILENO, &status) == 0 && S_ISREG(status.st_mode))
            archive = idof(status);
        return true;
    }
    if (::lstat(path.c_str(), &status) == 0) {
        if (!S_ISREG(status.st_mode)) {
            report(packwriteerror, reportedname(path).c_str(), packnotregular);
            return false;
        }
        archive = idof(status);
    } else if (errno != ENOENT) {
        return archivefailure(path);
    }
    if (!file.create(path) || ::fstat(file.get(), &status) != 0)
        return archivefailure(path);
    temporary = idof(status);
    const int copy = ::fcntl(file.get(), F_DUPFD_CLOEXEC, 0);
    return (copy >= 0 && writer.open(copy)) || archivefailure(path);
}

// What the command line asks for.
struct request {
    long hdrword = 0;
    long hdrlong = 0;
    bool latin1 = false;
    std::string archivepath;
    std::vector<operand> operands;
    std::vector<descriptor> directories; // each -C, opened in turn
};

// Takes a PATH or @SOURCE operand. A leading '/' is dropped from a PATH's
// stored name, and the path is then read from the root.
bool addoperand(request& r, const std::string& given, int at, int root, bool& slashsaid)
{
    // An empty path names nothing, unlike ".".
    if (given.empty()) {
        errno = ENOENT;
        return readfailure(given);
    }
    if (given.front() == '@') {
        if (!KOLVATRA_PACK_SOURCES)
            return fail(packnosources, given);
        // "@" names no file, as an empty path names none.
        if (given.size() == 1) {
            errno = ENOENT;
            return readfailure(given);
        }
        // An archive is never typed in: reading one would only wait.
        if (given == "@-" && ::isatty(STDIN_FILENO) == 1) {
            report(packreaderror, "-", packstdinterminal);
            return false;
        }
        r.operands.push_back({true, given.substr(1), at});
        return true;
    }
    const std::string::size_type first = given.find_first_not_of('/');
    const std::string relative = first == std::string::npos ? "" : given.substr(first);
    if (relative.size() < given.size() && !slashsaid) {
        report(packleadingslash);
        slashsaid = true;
    }
    if (leavesdirectory(relative))
        return fail(nameleaves, given);
    r.operands.push_back({false, normalisedname(relative), relative.size() < given.size() ? root : at});
    return true;
}

// The help: what a build without libarchive cannot do is left out.
const std::string packhelptext =
    std::string(packhelp) + (KOLVATRA_PACK_SOURCES ? packhelpsources : "") + packhelpoptions + helpoptions;

// Takes the options and operands in their order: -C opens its directory
// there and then, relative to the one before; ARCHIVE is always taken from
// the directory the command started in. Returns -1 to go on, else the
// status to end with.
int readrequest(int argc, char** argv, request& r)
{
    parsedline parsed;
    int status = statusclean;
    if (!parsecommandline(argc, argv, {"kolvatra-pack", packusage, packhelptext.c_str()}, "w:l:C:", parsed, status))
        return status;
    r.latin1 = parsed.latin1;
    descriptor start(::open(".", O_PATH | O_DIRECTORY | O_CLOEXEC));
    descriptor root(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!start.valid() || !root.valid()) {
        readfailure(".");
        return statusended;
    }
    int at = start.get();
    bool archivegiven = false, slashsaid = false;
    for (const commandword& word : parsed.words) {
        switch (word.option) {
        case 0:
            if (!archivegiven) {
                r.archivepath = word.value;
                archivegiven = true;
            } else if (!addoperand(r, word.value, at, root.get(), slashsaid)) {
                return statusended;
            }
            break;
        case 'w':
        case 'l': {
            long& value = word.option == 'w' ? r.hdrword : r.hdrlong;
            const bool fits = word.option == 'w' ? parsevalue(word.value, INT16_MIN, INT16_MAX, value)
                                                 : parsevalue(word.value, INT32_MIN, INT32_MAX, value);
            if (!fits) {
                report(packbadvalue, reportedname(word.value).c_str());
                return statusended;
            }
            break;
        }
        default: { // -C
            descriptor directory(::openat(at, word.value, O_PATH | O_DIRECTORY | O_CLOEXEC));
            if (!directory.valid()) {
                readfailure(word.value);
                return statusended;
            }
            at = directory.get();
            r.directories.push_back(std::move(directory));
            break;
        }
        }
    }
    if (r.operands.empty()) {
        report(packusage);
        return statusended;
    }
    r.directories.push_back(std::move(start));
    r.directories.push_back(std::move(root));
    return -1;
}

} // namespace

int packarchive(int argc, char** argv)
{
    request r;
    const int ended = readrequest(argc, argv, r);
    if (ended >= 0)
        return ended;

    archivewriter writer;
    archivefile file;
    packer p(writer, r.archivepath, r.latin1);
    if (!openoutput(writer, file, r.archivepath, p.archive, p.temporary))
        return statusended;
    if (r.archivepath != "-")
        p.readback = file.get();
    const int status = packrun(p, {static_cast<std::int16_t>(r.hdrword), static_cast<std::int32_t>(r.hdrlong)}, [&] {
        for (const operand& o : r.operands) {
            if (!packoperand(p, o))
                return false;
        }
        return true;
    });
    if (status == statusended)
        return statusended;
    if (r.archivepath != "-" && !file.commit()) {
        archivefailure(r.archivepath);
        return statusended;
    }
    return status;
}
