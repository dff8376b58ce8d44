#include "companions/mount/mountarchive.h"

#include "common/describe.h"
#include "common/descriptor.h"
#include "common/extractplan.h"
#include "common/extractsite.h"
#include "common/listing.h"
#include "common/messages.h"
#include "common/options.h"
#include "common/report.h"
#include "common/walkarchive.h"
#include "companions/mount/mountfilesystem.h"
#include "companions/mount/mountmessages.h"

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <iterator>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

struct mountline {
    const char* archive = nullptr;
    const char* mountpoint = nullptr;
    bool latin1 = false;
    bool foreground = false;
    std::string options; // for FUSE, as -o gave them, joined by commas
};

bool refuse(const std::string& option, int& status)
{
    report(unknownoption, option.c_str());
    report("%s", mountusage);
    status = statusended;
    return false;
}

const std::string mounthelptext = std::string(mounthelp) + helpoptions;

// The command line, read as the other companions read theirs (common/
// options), with the mount point and -f and -o besides.
bool readmountline(int argc, char** argv, mountline& line, int& status)
{
    parsedline parsed;
    if (!parsecommandline(argc, argv, {"kolvatra-mount", mountusage, mounthelptext.c_str()}, "fo:", parsed, status))
        return false;
    line.latin1 = parsed.latin1;
    std::vector<const char*> operands;
    for (const commandword& word : parsed.words) {
        if (word.option == 'f')
            line.foreground = true;
        else if (word.option == 'o')
            line.options += (line.options.empty() ? "" : ",") + std::string(word.value);
        else
            operands.push_back(word.value);
    }
    if (operands.size() != 2) {
        report("%s", mountusage);
        status = statusended;
        return false;
    }
    line.archive = operands[0];
    line.mountpoint = operands[1];
    return true;
}

// The archive, open for pread: a file or a block device, never a pipe or a
// terminal, whose data could not be read at an offset. It is opened without
// waiting, as the open of a named pipe would wait for a writer, and read
// with waits once it is known to be neither. `st` is given what it is.
descriptor openforpread(const char* path, struct stat& st)
{
    descriptor archive(::open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (!archive.valid() || ::fstat(archive.get(), &st) != 0) {
        report(inputopenerror, path);
        return descriptor();
    }
    if (!S_ISREG(st.st_mode) && !S_ISBLK(st.st_mode)) {
        report(mountnotfile, path);
        return descriptor();
    }
    const int flags = ::fcntl(archive.get(), F_GETFL);
    if (flags < 0 || ::fcntl(archive.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) {
        report(inputopenerror, path);
        return descriptor();
    }
    return archive;
}

// Whether the mount point, as given, less its trailing slashes, is a
// symbolic link: fusermount3 -u, which unmounts a path without following
// its last component, could not end a mount made where the link points.
bool symboliclink(const char* path)
{
    std::string named = path;
    while (named.size() > 1 && named.back() == '/')
        named.pop_back();
    struct stat st { };
    return ::lstat(named.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

// Whether a FUSE mount whose file system has ended is at the path: the
// kernel answers every request for it with ENOTCONN until it is unmounted
// (a stat may still be answered from what the kernel keeps).
bool deadmount(const char* path)
{
    const descriptor directory(::open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    return !directory.valid() && errno == ENOTCONN;
}

bool emptydirectory(const char* path)
{
    std::unique_ptr<DIR, int (*)(DIR*)> directory(::opendir(path), ::closedir);
    if (!directory)
        return false;
    while (const dirent* entry = ::readdir(directory.get())) {
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
            return false;
    }
    return true;
}

// Whether a file system is mounted at the directory already (an empty
// archive's mount is an empty directory too): its device is not its
// parent's, or it is its own parent, the root.
bool mountroot(const char* path)
{
    struct stat at { };
    struct stat parent { };
    if (::stat(path, &at) != 0 || ::stat((std::string(path) + "/..").c_str(), &parent) != 0)
        return false;
    return at.st_dev != parent.st_dev || at.st_ino == parent.st_ino;
}

// Whether the kernel offers FUSE: a missing device is said here, a refused
// one is left to the mount, which says why.
bool fuseoffered()
{
    const int device = ::open("/dev/fuse", O_RDWR | O_CLOEXEC);
    if (device >= 0) {
        ::close(device);
        return true;
    }
    if (errno == EACCES || errno == EPERM)
        return true;
    report(mountnofuse, std::strerror(errno));
    return false;
}

// What libfuse says, and what fusermount3 writes, while the session is made
// and mounted: its reason, when either fails, goes into one line of ours.
// libfuse's log function is given no context of the caller's, so this one
// collects into a variable of the file's own.
std::string fusesaid;

void collectfuse(fuse_log_level, const char* format, std::va_list arguments)
{
    char line[512];
    std::vsnprintf(line, sizeof line, format, arguments);
    fusesaid += line;
}

// The last line said, less the speaker's name.
std::string fusereason(int error)
{
    std::string said = fusesaid;
    while (!said.empty() && (said.back() == '\n' || said.back() == ' '))
        said.pop_back();
    said = said.substr(said.rfind('\n') == std::string::npos ? 0 : said.rfind('\n') + 1);
    for (const char* speaker : {"fusermount3: ", "fuse: "}) {
        if (said.rfind(speaker, 0) == 0)
            said.erase(0, std::strlen(speaker));
    }
    return said.empty() ? std::strerror(error) : said;
}

// The descriptors open in this process, from /proc/self/fd; none where
// /proc is not mounted.
std::vector<int> opendescriptors()
{
    std::vector<int> open;
    const std::unique_ptr<DIR, int (*)(DIR*)> directory(::opendir("/proc/self/fd"), ::closedir);
    if (!directory)
        return open;
    const int own = ::dirfd(directory.get());
    while (const dirent* entry = ::readdir(directory.get())) {
        const int fd = std::atoi(entry->d_name);
        if (entry->d_name[0] != '.' && fd != own)
            open.push_back(fd);
    }
    std::sort(open.begin(), open.end());
    return open;
}

// The standard streams, each replaced by the descriptor given for it, for
// as long as the scope lasts, and put back at its end.
class streamsreplaced {
public:
    explicit streamsreplaced(const int (&with)[3])
    {
        std::fflush(stdout);
        std::fflush(stderr);
        for (int stream = 0; stream < 3; ++stream) {
            saved[stream] = descriptor(::fcntl(stream, F_DUPFD_CLOEXEC, 3));
            ::dup2(with[stream], stream);
        }
    }
    ~streamsreplaced()
    {
        for (int stream = 0; stream < 3; ++stream)
            ::dup2(saved[stream].get(), stream);
    }
    streamsreplaced(const streamsreplaced&) = delete;
    streamsreplaced& operator=(const streamsreplaced&) = delete;

private:
    descriptor saved[3];
};

// Mounts the session with the standard error read into fusesaid, as
// fusermount3, which libfuse runs when the user may not mount alone or for
// auto_unmount, writes its reasons there. With auto_unmount, fusermount3
// stays after the mount, to unmount it once the socket libfuse keeps to it
// closes, when the file system ends however it ends: it gets /dev/null for
// its standard input and output and none of the caller's other
// descriptors, so that nothing that waits for the command's streams waits
// for it. `kept` is given the descriptors libfuse opened for the mount,
// which the file system holds for as long as it runs.
bool mountsession(fuse_session* session, const char* mountpoint, std::vector<int>& kept)
{
    // The caller's descriptors go to no program that libfuse runs.
    ::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);
    const descriptor null(::open("/dev/null", O_RDWR | O_CLOEXEC));
    int said[2];
    if (!null.valid() || ::pipe2(said, O_CLOEXEC | O_NONBLOCK) != 0)
        return fuse_session_mount(session, mountpoint) == 0;
    const descriptor reader(said[0]);
    descriptor writer(said[1]);
    bool mounted = false;
    std::vector<int> before;
    {
        const streamsreplaced replaced({null.get(), null.get(), writer.get()});
        writer.close();
        before = opendescriptors();
        mounted = fuse_session_mount(session, mountpoint) == 0;
    }
    const std::vector<int> after = opendescriptors();
    std::set_difference(after.begin(), after.end(), before.begin(), before.end(), std::back_inserter(kept));
    char piece[512];
    for (ssize_t got; (got = ::read(reader.get(), piece, sizeof piece)) > 0;)
        fusesaid.append(piece, static_cast<std::size_t>(got));
    return mounted;
}

// Takes what the plan decided for the entry, which the tree holds, or
// reports why it is left out, in kolvatra-list's words for the rules of the
// name and in kolvatra's for what an empty directory meets (describe). A
// directory that stands already is there in the tree, and a file of a
// negative size was reported as the walk met it: neither is said again.
int placeentry(const walkentry& entry, const extractdecision& decision, extractsite& tree)
{
    const std::string shown = reportedname(entry.shown);
    if (decision.action != actionmade && decision.action != actionreplaces)
        return reportmet(describe(decision, shown));
    // A name made as stored may be too long for a file system once
    // converted; what is below it is, too.
    if (componenttoolong(entry.shown)) {
        tree.leaveout(decision.node);
        report(longcomponent, shown.c_str());
        return statusreported;
    }
    return statusclean;
}

// The tree of what kolvatra makes of the archive in an empty directory: the
// walk's entries, each as the plan decides it on the tree made so far.
int readtree(int archive, const char* path, bool latin1, extractsite& tree)
{
    std::FILE* stream = streamofcopy(archive);
    if (!stream) {
        report(inputopenerror, path);
        return statusended;
    }
    walkoptions options;
    options.latin1 = latin1;
    archivewalk walk(options);
    walk.open(stream);
    tree = extractsite();
    int status = reportmet(openedline(walk, path));
    while (const walkentry* entry = walk.next()) {
        status = std::max(status, reportmet(handedline(*entry)));
        status = std::max(status, placeentry(*entry, decide(*entry, tree), tree));
        walk.passdata();
        status = std::max(status, reportmet(cutline(*entry)));
    }
    return std::max(status, endwalk(walk, path));
}

// The options FUSE mounts with: the user's, then read-only and the checks of
// the modes by the kernel, which no option of the user's undoes.
std::string fuseoptions(const mountline& line)
{
    char* options = nullptr;
    if (!line.options.empty())
        fuse_opt_add_opt(&options, line.options.c_str());
    fuse_opt_add_opt(&options, "subtype=kolvatra");
    fuse_opt_add_opt(&options, "fsname=");
    std::string joined = options ? options : "";
    std::free(options);
    options = nullptr;
    fuse_opt_add_opt_escaped(&options, line.archive);
    joined += options ? options : "";
    std::free(options);
    return joined + ",ro,default_permissions";
}

// The numbers of the user's options that kolvatra-mount reads itself (the
// last of each given), and whether every one given is a number the kernel
// would take alike.
struct numbersasked {
    unsigned maxread = 0;
    unsigned cacheahead = defaultcacheahead;
    bool numbers = true;
};

enum numberkey { maxreadkey, cacheaheadkey };

// Takes one max_read=N or cacheahead=N: N in decimal, from 0 to
// 4294967295, without a leading zero (which the kernel reads as octal).
// max_read stays for FUSE to read, cacheahead is kolvatra-mount's alone;
// every other option stays too.
int takenumber(void* data, const char* option, int key, fuse_args*)
{
    if (key != maxreadkey && key != cacheaheadkey)
        return 1;
    numbersasked& asked = *static_cast<numbersasked*>(data);
    const char* value = std::strchr(option, '=') + 1;
    const std::size_t digits = std::strspn(value, "0123456789");
    errno = 0;
    const unsigned long long number = std::strtoull(value, nullptr, 10);
    if (digits == 0 || value[digits] != '\0' || (value[0] == '0' && digits > 1) || errno != 0 || number > 0xFFFFFFFFULL)
        asked.numbers = false;
    (key == maxreadkey ? asked.maxread : asked.cacheahead) = static_cast<unsigned>(number);
    return key == maxreadkey ? 1 : 0;
}

// Reads the largest read the user's options ask for (max_read=N) and the
// page cache that small files may fill ahead (cacheahead=MIB, taken out of
// `options`, which FUSE would not know), as FUSE reads its options; false,
// with `options` as given, when FUSE cannot read them or a number is none
// the kernel takes.
bool readnumbers(std::string& options, unsigned& maxread, std::uint64_t& budget)
{
    numbersasked asked;
    budget = std::uint64_t{asked.cacheahead} << 20;
    if (options.empty())
        return true;
    const fuse_opt numberoptions[] = {FUSE_OPT_KEY("max_read=", maxreadkey), FUSE_OPT_KEY("cacheahead=", cacheaheadkey),
                                      FUSE_OPT_END};
    fuse_args args = FUSE_ARGS_INIT(0, nullptr);
    for (const char* word : {"kolvatra-mount", "-o", options.c_str()})
        fuse_opt_add_arg(&args, word);
    const bool read = fuse_opt_parse(&args, &asked, numberoptions, takenumber) == 0 && asked.numbers;
    // What is left: the program's name, then -o and the other options, if any.
    if (read)
        options = args.argc == 3 ? args.argv[2] : "";
    fuse_opt_free_args(&args);
    maxread = asked.maxread;
    budget = std::uint64_t{asked.cacheahead} << 20;
    return read;
}

struct sessioncloser {
    void operator()(fuse_session* session) const { fuse_session_destroy(session); }
};
using fusesession = std::unique_ptr<fuse_session, sessioncloser>;

// Runs the mounted file system until it is unmounted or a signal ends it.
// In the background, a loop that fails before the file system answered the
// kernel's first request tells the waiting command why, after the unmount.
int serve(fuse_session* session, mountfilesystem& fs)
{
    const int served = fuse_session_loop(session);
    fuse_remove_signal_handlers(session);
    stopstoring(fs);
    fuse_session_unmount(session);
    if (served >= 0)
        return statusclean;
    const char* reason = std::strerror(-served);
    // Read by the command only while it waits: later, a write to no reader
    // fails with EPIPE, as libfuse's handlers ignore SIGPIPE.
    if (fs.ready >= 0)
        while (::write(fs.ready, reason, std::strlen(reason)) < 0 && errno == EINTR) { }
    report(mountfailed, reason);
    return statusended;
}

// What the file system said on `ready` up to the end or, with `first`,
// up to its first byte.
std::string readsaid(int ready, bool first)
{
    std::string said;
    char piece[256];
    for (ssize_t got; (got = ::read(ready, piece, first ? 1 : sizeof piece)) != 0;) {
        if (got > 0)
            said.append(piece, static_cast<std::size_t>(got));
        else if (errno != EINTR)
            break;
        if (first && !said.empty())
            break;
    }
    return said;
}

// Closes every descriptor above the standard streams but those in `kept`.
void closeinherited(std::vector<int> kept)
{
    std::sort(kept.begin(), kept.end());
    unsigned int from = 3;
    for (const int fd : kept) {
        if (static_cast<unsigned int>(fd) > from)
            ::close_range(from, static_cast<unsigned int>(fd) - 1, 0);
        from = std::max(from, static_cast<unsigned int>(fd) + 1);
    }
    ::close_range(from, ~0U, 0);
}

// Goes into the background once the mount is in place: the command returns
// with `status` once the file system has answered the kernel's first
// request (fs.ready, written at its init, then a stat of the mount), and
// with one line and statusended when the file system ended before that.
// The file system runs on in a process of its own, in a session of its
// own, with its standard streams on /dev/null and no other descriptor of
// its caller's: the archive, /dev/fuse, `kept` (what libfuse keeps for the
// mount) and the pipe to the command. Returns in that process alone.
bool detach(fuse_session* session, const char* mountpoint, mountfilesystem& fs, std::vector<int> kept, int status)
{
    int ready[2];
    if (::pipe2(ready, O_CLOEXEC) != 0) {
        report(mountfailed, std::strerror(errno));
        return false;
    }
    std::fflush(stdout);
    std::fflush(stderr);
    const pid_t child = ::fork();
    if (child < 0) {
        report(mountfailed, std::strerror(errno));
        return false;
    }
    if (child > 0) {
        ::close(ready[1]);
        ::close(fuse_session_fd(session));
        // The file system has answered the kernel's first request, and
        // libfuse has taken its answer: the mount answers a stat.
        std::string said = readsaid(ready[0], true);
        if (said == std::string(1, mountready) && mountroot(mountpoint))
            ::_exit(status);
        said += readsaid(ready[0], false);
        if (!said.empty() && said.front() == mountready)
            said.erase(0, 1);
        report(mountfailed, said.empty() ? std::strerror(ECONNABORTED) : said.c_str());
        ::_exit(statusended);
    }
    ::close(ready[0]);
    ::setsid();
    const int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    if (::chdir("/") != 0 || fuse_set_signal_handlers(session) != 0 || null < 0) {
        // The command, told nothing, says the file system ended.
        fuse_session_unmount(session);
        ::_exit(statusended);
    }
    for (int stream = 0; stream <= 2; ++stream)
        ::dup2(null, stream);
    kept.insert(kept.end(), {fs.archive, fuse_session_fd(session), ready[1]});
    closeinherited(kept);
    fs.ready = ready[1];
    return true;
}

} // namespace

int mountarchive(int argc, char** argv)
{
    mountline line;
    int status = statusclean;
    if (!readmountline(argc, argv, line, status))
        return status;
    mountfilesystem fs;
    struct stat st { };
    const descriptor archive = openforpread(line.archive, st);
    if (!archive.valid())
        return statusended;
    if (symboliclink(line.mountpoint)) {
        report(mountsymlink, line.mountpoint);
        return statusended;
    }
    if (deadmount(line.mountpoint)) {
        report(mountdead, line.mountpoint, line.mountpoint);
        return statusended;
    }
    if (!emptydirectory(line.mountpoint)) {
        report(mountnotempty, line.mountpoint);
        return statusended;
    }
    if (mountroot(line.mountpoint)) {
        report(mountinuse, line.mountpoint);
        return statusended;
    }
    // The daemon works from /, and unmounts where it mounted.
    const std::unique_ptr<char, void (*)(void*)> mountpath(::realpath(line.mountpoint, nullptr), std::free);
    if (!mountpath) {
        report(mountnotempty, line.mountpoint);
        return statusended;
    }
    if (!fuseoffered())
        return statusended;

    status = readtree(archive.get(), line.archive, line.latin1, fs.tree);
    if (status == statusended)
        return status;
    fs.archive = archive.get();
    fs.time = st.st_mtim;
    fs.owner = ::getuid();
    fs.group = ::getgid();

    fuse_set_log_func(collectfuse);
    if (!readnumbers(line.options, fs.maxread, fs.ahead.budget)) {
        fuse_set_log_func(nullptr);
        refuse("-o " + line.options, status);
        return status;
    }
    const std::string options = fuseoptions(line);
    fuse_args args = FUSE_ARGS_INIT(0, nullptr);
    for (const char* word : {"kolvatra-mount", "-o", options.c_str()})
        fuse_opt_add_arg(&args, word);
    fusesession session(fuse_session_new(&args, &mountoperations(), sizeof(fuse_lowlevel_ops), &fs));
    fuse_opt_free_args(&args);
    fs.session = session.get();
    if (!session) {
        fuse_set_log_func(nullptr);
        refuse("-o " + line.options, status);
        return status;
    }
    std::vector<int> kept;
    const bool mounted = mountsession(session.get(), mountpath.get(), kept);
    fuse_set_log_func(nullptr);
    if (!mounted) {
        report(mountrefused, line.mountpoint, fusereason(EPERM).c_str());
        return statusended;
    }
    if (line.foreground) {
        if (fuse_set_signal_handlers(session.get()) != 0) {
            fuse_session_unmount(session.get());
            report(mountfailed, std::strerror(errno));
            return statusended;
        }
    } else if (!detach(session.get(), mountpath.get(), fs, kept, status)) {
        fuse_session_unmount(session.get());
        return statusended;
    }
    return std::max(status, serve(session.get(), fs));
}
