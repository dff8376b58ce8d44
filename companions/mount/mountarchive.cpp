#include "companions/mount/mountarchive.h"

#include "common/descriptor.h"
#include "common/extractplan.h"
#include "common/messages.h"
#include "common/report.h"
#include "common/walkarchive.h"
#include "companions/mount/mountfilesystem.h"
#include "companions/mount/mountmessages.h"
#include "companions/mount/mounttree.h"

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <getopt.h>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

struct mountline {
    const char* archive = nullptr;
    const char* mountpoint = nullptr;
    bool latin1 = false;
    bool foreground = false;
    std::string options; // for FUSE, as -o gave them, joined by commas
};

enum { helpoption = 'h', versionoption = 256, namesoption };

bool refuse(const std::string& option, int& status)
{
    report(unknownoption, option.c_str());
    report("%s", mountusage);
    status = statusended;
    return false;
}

// The command line, read as the other companions read theirs (common/
// options), with the mount point and -f and -o besides.
bool readmountline(int argc, char** argv, mountline& line, int& status)
{
    static const option longoptions[] = {{"help", no_argument, nullptr, helpoption},
                                         {"version", no_argument, nullptr, versionoption},
                                         {"names", required_argument, nullptr, namesoption},
                                         {nullptr, 0, nullptr, 0}};
    int asked = 0;
    ::opterr = 0;
    for (int found; (found = ::getopt_long(argc, argv, ":hfo:", longoptions, nullptr)) != -1;) {
        switch (found) {
        case helpoption:
        case versionoption:
            asked = found;
            break;
        case 'f':
            line.foreground = true;
            break;
        case 'o':
            line.options += (line.options.empty() ? "" : ",") + std::string(::optarg);
            break;
        case namesoption:
            if (std::strcmp(::optarg, "latin1") == 0)
                line.latin1 = true;
            else if (std::strcmp(::optarg, "bytes") == 0)
                line.latin1 = false;
            else
                return refuse(std::string("--names=") + ::optarg, status);
            break;
        default:
            return refuse(::optopt != 0 && found == '?' ? std::string("-") + static_cast<char>(::optopt)
                                                        : std::string(argv[::optind - 1]),
                          status);
        }
    }
    if (asked != 0 && argc == 2) {
        if (asked == helpoption)
            std::printf("%s%s", mountusage, mounthelp);
        else
            std::printf("kolvatra-mount %s\n", KOLVATRA_VERSION);
        status = std::fflush(stdout) == 0 && !std::ferror(stdout) ? statusclean : statusended;
        return false;
    }
    if (asked != 0 || ::optind != argc - 2) {
        report("%s", mountusage);
        status = statusended;
        return false;
    }
    line.archive = argv[::optind];
    line.mountpoint = argv[::optind + 1];
    return true;
}

// The archive, open for pread: a file or a block device, never a pipe or a
// terminal, whose data could not be read at an offset.
descriptor openforpread(const char* path)
{
    descriptor archive(::open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY));
    struct stat st { };
    if (!archive.valid() || ::fstat(archive.get(), &st) != 0) {
        report(inputopenerror, path);
        return descriptor();
    }
    if (!S_ISREG(st.st_mode) && !S_ISBLK(st.st_mode)) {
        report(mountnotfile, path);
        return descriptor();
    }
    return archive;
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

// Mounts the session with the standard error read into fusesaid, as
// fusermount3, which libfuse runs when the user may not mount alone, writes
// its reasons there.
bool mountsession(fuse_session* session, const char* mountpoint)
{
    int said[2];
    const int standarderror = ::fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
    if (standarderror < 0 || ::pipe2(said, O_CLOEXEC | O_NONBLOCK) != 0) {
        if (standarderror >= 0)
            ::close(standarderror);
        return fuse_session_mount(session, mountpoint) == 0;
    }
    std::fflush(stderr);
    ::dup2(said[1], STDERR_FILENO);
    ::close(said[1]);
    const bool mounted = fuse_session_mount(session, mountpoint) == 0;
    ::dup2(standarderror, STDERR_FILENO);
    ::close(standarderror);
    char piece[512];
    for (ssize_t got; (got = ::read(said[0], piece, sizeof piece)) > 0;)
        fusesaid.append(piece, static_cast<std::size_t>(got));
    ::close(said[0]);
    return mounted;
}

// Puts what the plan decided for the entry into the tree, or reports why
// it is left out, in kolvatra-list's words for the rules of the name and in
// kolvatra's for what an empty directory meets. A directory that stands
// already is there in the tree, and a file of a negative size was reported
// by the walk: neither is said again.
int placeentry(archivewalk& walk, const walkentry& entry, const extractdecision& decision, mounttree& tree)
{
    const bool directory = entry.header.kind == directorykind;
    const std::string shown = reportedname(entry.converted);
    switch (decision.action) {
    case actionmade:
    case actionreplaces:
        // A name made as stored may be too long for a file system once
        // converted; what is below it is, too.
        if (componenttoolong(entry.converted)) {
            walkreport(walk, mountlongname, shown.c_str());
            return statusreported;
        }
        if (directory)
            placedirectory(tree, normalisedname(entry.converted));
        else
            placefile(tree, normalisedname(entry.converted), entry.offset,
                      static_cast<std::uint64_t>(entry.header.size), entry.held);
        return statusclean;
    case actionpassed:
    case actionends:
    case actionreplaced:
        break;
    }
    if (decision.reason == reasonexists || decision.reason == reasonnegativesize)
        return statusclean;
    if (decision.reason == reasonleaves)
        walkreport(walk, nameleaves, shown.c_str());
    else if (directory)
        walkreport(walk, mountmkdirerror, std::strerror(decision.error));
    else
        walkreport(walk, outopenerror, shown.c_str());
    return statusreported;
}

// The tree of what kolvatra makes of the archive in an empty directory: the
// walk's entries, each as the plan decides it on the names made so far.
int readtree(int archive, const char* path, bool latin1, mounttree& tree)
{
    const int copy = ::fcntl(archive, F_DUPFD_CLOEXEC, 3);
    std::FILE* stream = copy >= 0 ? ::fdopen(copy, "rb") : nullptr;
    if (!stream) {
        if (copy >= 0)
            ::close(copy);
        report(inputopenerror, path);
        return statusended;
    }
    archivewalk walk({false, latin1, {}});
    walk.open(stream, path);
    tree = emptytree();
    madenames made;
    int status = statusclean;
    while (const walkentry* entry = walk.next()) {
        status = std::max(status, placeentry(walk, *entry, decide(entry->header, made), tree));
        ++made.entry;
    }
    return std::max(status, walk.end());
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

struct sessioncloser {
    void operator()(fuse_session* session) const { fuse_session_destroy(session); }
};
using fusesession = std::unique_ptr<fuse_session, sessioncloser>;

// Runs the mounted file system until it is unmounted or a signal ends it.
int serve(fuse_session* session)
{
    const int served = fuse_session_loop(session);
    fuse_remove_signal_handlers(session);
    fuse_session_unmount(session);
    if (served < 0) {
        report(mountfailed, std::strerror(-served));
        return statusended;
    }
    return statusclean;
}

// Goes into the background once the mount is in place: the command returns
// with `status`, and the file system runs on in a process of its own, in a
// session of its own, with its standard streams on /dev/null. Returns in
// that process alone.
bool detach(fuse_session* session, int status)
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
        unsigned char started = 0;
        while (::read(ready[0], &started, 1) < 0 && errno == EINTR) { }
        // The parent leaves the mount to the child: it never unmounts.
        ::_exit(started == 1 ? status : statusended);
    }
    ::close(ready[0]);
    ::setsid();
    if (::chdir("/") != 0 || fuse_set_signal_handlers(session) != 0)
        ::_exit(statusended);
    const int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    if (null < 0)
        ::_exit(statusended);
    for (int stream = 0; stream <= 2; ++stream)
        ::dup2(null, stream);
    ::close(null);
    const unsigned char started = 1;
    while (::write(ready[1], &started, 1) < 0 && errno == EINTR) { }
    ::close(ready[1]);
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
    const descriptor archive = openforpread(line.archive);
    if (!archive.valid())
        return statusended;
    if (!emptydirectory(line.mountpoint)) {
        report(mountnotempty, line.mountpoint);
        return statusended;
    }
    if (!fuseoffered())
        return statusended;

    status = readtree(archive.get(), line.archive, line.latin1, fs.tree);
    if (status == statusended)
        return status;
    struct stat st { };
    ::fstat(archive.get(), &st);
    fs.archive = archive.get();
    fs.time = st.st_mtim;
    fs.owner = ::getuid();
    fs.group = ::getgid();

    const std::string options = fuseoptions(line);
    fuse_args args = FUSE_ARGS_INIT(0, nullptr);
    for (const char* word : {"kolvatra-mount", "-o", options.c_str()})
        fuse_opt_add_arg(&args, word);
    fuse_set_log_func(collectfuse);
    fusesession session(fuse_session_new(&args, &mountoperations(), sizeof(fuse_lowlevel_ops), &fs));
    fuse_opt_free_args(&args);
    if (!session) {
        fuse_set_log_func(nullptr);
        refuse("-o " + line.options, status);
        return status;
    }
    const bool mounted = mountsession(session.get(), line.mountpoint);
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
    } else if (!detach(session.get(), status)) {
        fuse_session_unmount(session.get());
        return statusended;
    }
    return std::max(status, serve(session.get()));
}
