#include "runcommand.h"

#include <cerrno>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <initializer_list>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <poll.h>
#include <stdexcept>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include "scratch.h"

namespace {

void setlimit(int resource, rlim_t value)
{
    const rlimit limit{value, value};
    ::setrlimit(resource, &limit);
}

bool underqemu() { return std::string(KOLVATRA_EMULATOR).find("qemu") != std::string::npos; }

// The audit architecture of this build's own system calls, for a seccomp
// filter to check; 0 where the driver does not know it.
#if defined(__x86_64__)
constexpr std::uint32_t nativearch = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
constexpr std::uint32_t nativearch = AUDIT_ARCH_AARCH64;
#elif defined(__i386__)
constexpr std::uint32_t nativearch = AUDIT_ARCH_I386;
#elif defined(__powerpc64__) && defined(__LITTLE_ENDIAN__)
constexpr std::uint32_t nativearch = AUDIT_ARCH_PPC64LE;
#elif defined(__powerpc64__)
constexpr std::uint32_t nativearch = AUDIT_ARCH_PPC64;
#elif defined(__powerpc__)
constexpr std::uint32_t nativearch = AUDIT_ARCH_PPC;
#else
constexpr std::uint32_t nativearch = 0;
#endif

// A seccomp program that fails some system calls of this process and what
// it executes, as a sandbox does, and lets every other call through. It is
// made of one block per fault; each block loads the call's number itself,
// returns the fault's errno or goes on to the next block.
class faultfilter {
public:
    faultfilter()
    {
        // Calls of another architecture than the build's are let through.
        statement(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch));
        jump(BPF_JEQ, nativearch, 1, 0);
        statement(BPF_RET | BPF_K, SECCOMP_RET_ALLOW);
    }

    // Every call of `number`.
    void failcall(long number, int error)
    {
        loadnumber();
        jump(BPF_JEQ, static_cast<std::uint32_t>(number), 0, 1);
        fail(error);
    }

    // Calls of `number` whose argument `index` has every bit of `flags`.
    void failflags(long number, int index, std::uint32_t flags, int error)
    {
        loadnumber();
        jump(BPF_JEQ, static_cast<std::uint32_t>(number), 0, 4);
        statement(BPF_LD | BPF_W | BPF_ABS, argument(index, false));
        statement(BPF_ALU | BPF_AND | BPF_K, flags);
        jump(BPF_JEQ, flags, 0, 1);
        fail(error);
    }

    // Calls of `number` whose argument `index` is above `limit`.
    void failabove(long number, int index, std::uint32_t limit, int error)
    {
        loadnumber();
        jump(BPF_JEQ, static_cast<std::uint32_t>(number), 0, 5);
        statement(BPF_LD | BPF_W | BPF_ABS, argument(index, true));
        jump(BPF_JEQ, 0, 0, 2);
        statement(BPF_LD | BPF_W | BPF_ABS, argument(index, false));
        jump(BPF_JGT, limit, 0, 1);
        fail(error);
    }

    // Installs the program for this process from here on.
    bool install()
    {
        statement(BPF_RET | BPF_K, SECCOMP_RET_ALLOW);
        const sock_fprog program{static_cast<unsigned short>(code.size()), code.data()};
        return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
            ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
    }

private:
    void statement(std::uint32_t operation, std::uint32_t value)
    {
        code.push_back({static_cast<std::uint16_t>(operation), 0, 0, value});
    }
    void jump(std::uint32_t test, std::uint32_t value, std::uint8_t iftrue, std::uint8_t iffalse)
    {
        code.push_back({static_cast<std::uint16_t>(BPF_JMP | test | BPF_K), iftrue, iffalse, value});
    }
    void loadnumber() { statement(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)); }
    void fail(int error)
    {
        statement(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (static_cast<std::uint32_t>(error) & SECCOMP_RET_DATA));
    }
    // Where the high or the low 32 bits of an argument lie.
    static std::uint32_t argument(int index, bool high)
    {
        const bool highfirst = __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__;
        return static_cast<std::uint32_t>(offsetof(seccomp_data, args) + 8 * static_cast<std::size_t>(index) +
                                          (high == highfirst ? 0 : 4));
    }

    std::vector<sock_filter> code;
};

// Installs the faults the options ask for; true when there are none.
bool installfaults(const runoptions& options)
{
    if (!options.refuseopenat2 && !options.refusetmpfile && !options.failreads)
        return true;
    faultfilter filter;
    if (options.refuseopenat2)
        filter.failcall(SYS_openat2, options.refuseopenat2);
    if (options.refusetmpfile) {
        filter.failflags(SYS_openat, 2, O_TMPFILE, options.refusetmpfile);
#ifdef SYS_open
        filter.failflags(SYS_open, 1, O_TMPFILE, options.refusetmpfile);
#endif
    }
    if (options.failreads) {
        filter.failabove(SYS_read, 2, options.failreadsabove, options.failreads);
        filter.failabove(SYS_pread64, 2, options.failreadsabove, options.failreads);
    }
    return filter.install();
}

// Opens the terminal at `path` in raw mode, so that it passes bytes as the
// command writes them.
int openterminal(const char* path, int flags)
{
    const int terminal = ::open(path, O_RDWR | O_CLOEXEC | flags);
    if (terminal < 0)
        ::_exit(127);
    termios raw;
    ::tcgetattr(terminal, &raw);
    ::cfmakeraw(&raw);
    ::tcsetattr(terminal, TCSANOW, &raw);
    return terminal;
}

// What the child's standard streams are connected to.
struct childstreams {
    int in = -1;
    int out = -1;
    int err = -1;
    const char* terminal = nullptr; // for output and error, as the controlling terminal
    const char* terminalerr = nullptr; // for the error alone
    const char* terminalin = nullptr; // for the input alone
};

[[noreturn]] void runchild(const std::vector<std::string>& command, const runoptions& options, childstreams streams)
{
    if (streams.terminal) {
        ::setsid();
        streams.out = streams.err = openterminal(streams.terminal, 0);
    }
    if (streams.terminalerr)
        streams.err = openterminal(streams.terminalerr, O_NOCTTY);
    if (streams.terminalin)
        streams.in = openterminal(streams.terminalin, O_NOCTTY);
    if (!options.cwd.empty() && ::chdir(options.cwd.c_str()) != 0)
        ::_exit(127);
    ::umask(options.umask);
    if (options.unprivileged && ::geteuid() == 0 && (::setgid(unprivilegeduid) != 0 || ::setuid(unprivilegeduid) != 0))
        ::_exit(127);
    // The command starts with the default dispositions and no signal
    // blocked, as from a shell; what it ignores, it must ignore itself.
    std::signal(SIGPIPE, SIG_DFL);
    std::signal(SIGXFSZ, SIG_DFL);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    if (options.addresslimit)
        setlimit(RLIMIT_AS, options.addresslimit);
    if (options.filesizelimit)
        setlimit(RLIMIT_FSIZE, options.filesizelimit);
    for (const auto& [name, value] : options.environment)
        ::setenv(name.c_str(), value.c_str(), 1);
    // qemu-user would load a library of LD_PRELOAD into itself; it hands
    // the variables of QEMU_SET_ENV to the program it runs instead.
    if (!options.preload.empty() && underqemu())
        ::setenv("QEMU_SET_ENV", ("LD_PRELOAD=" + options.preload).c_str(), 1);
    else if (!options.preload.empty())
        ::setenv("LD_PRELOAD", options.preload.c_str(), 1);
    if (streams.in >= 0)
        ::dup2(streams.in, 0);
    if (options.closestdout)
        ::close(1);
    else
        ::dup2(streams.out, 1);
    ::dup2(streams.err, 2);
    std::vector<char*> argv;
    for (const std::string& word : command)
        argv.push_back(const_cast<char*>(word.c_str()));
    argv.push_back(nullptr);
    if (!installfaults(options))
        ::_exit(127);
    ::execvp(argv[0], argv.data());
    ::_exit(127);
}

// A new pseudo-terminal: its master, and the path of its other side.
int openmaster(std::string& slave)
{
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0)
        throw std::runtime_error("no terminal");
    slave = ::ptsname(master);
    return master;
}

double now()
{
    timespec t;
    ::clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

runresult runprogram(const std::vector<std::string>& command, const runoptions& options)
{
    int outpipe[2], errpipe[2], inpipe[2] = {-1, -1};
    if (::pipe2(outpipe, O_CLOEXEC) != 0 || ::pipe2(errpipe, O_CLOEXEC) != 0 ||
        (options.pipestdin && ::pipe2(inpipe, O_CLOEXEC) != 0))
        throw std::runtime_error("pipe failed");
    int master = -1, errmaster = -1, inmaster = -1;
    std::string terminal, terminalerr, terminalin;
    if (options.terminal)
        master = openmaster(terminal);
    if (options.terminalerr)
        errmaster = openmaster(terminalerr);
    if (options.terminalin)
        inmaster = openmaster(terminalin);
    int stdoutfile = -1;
    if (!options.stdoutpath.empty()) {
        stdoutfile = ::open(options.stdoutpath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (stdoutfile < 0)
            throw std::runtime_error("cannot open " + options.stdoutpath);
    }
    // A reader that is gone before the command starts: no read end is left.
    int outfd = outpipe[0], errfd = errpipe[0];
    if (options.readstdout == 0) {
        ::close(outfd);
        outfd = -1;
    }

    const pid_t child = ::fork();
    if (child < 0)
        throw std::runtime_error("fork failed");
    if (child == 0) {
        childstreams streams;
        streams.in = inpipe[0];
        streams.out = stdoutfile >= 0 ? stdoutfile : outpipe[1];
        streams.err = options.merged ? streams.out : errpipe[1];
        streams.terminal = options.terminal ? terminal.c_str() : nullptr;
        streams.terminalerr = options.terminalerr ? terminalerr.c_str() : nullptr;
        streams.terminalin = options.terminalin ? terminalin.c_str() : nullptr;
        runchild(command, options, streams);
    }

    ::close(outpipe[1]);
    ::close(errpipe[1]);
    if (stdoutfile >= 0)
        ::close(stdoutfile);
    if (inpipe[0] >= 0)
        ::close(inpipe[0]);
    int infd = inpipe[1];
    std::size_t fed = 0;
    if (infd >= 0 && options.stdindata.empty()) {
        ::close(infd);
        infd = -1;
    }
    // The input is fed as the child takes it, never in one blocking write:
    // a command that writes much before it has read all its input must not
    // wait on the driver while the driver waits on it.
    if (infd >= 0)
        ::fcntl(infd, F_SETFL, O_NONBLOCK);
    // A command that ends before it has read all its input closes the pipe:
    // the driver then gets EPIPE, not the signal that would end it.
    if (infd >= 0)
        std::signal(SIGPIPE, SIG_IGN);

    runresult result;
    // A terminal stands in for its pipe; reading it ends with EIO once the
    // child has closed its side.
    if (master >= 0) {
        if (outfd >= 0)
            ::close(outfd);
        outfd = master;
    }
    if (errmaster >= 0) {
        ::close(errfd);
        errfd = errmaster;
    }
    const double deadline = now() + options.timeoutseconds;
    while (outfd >= 0 || errfd >= 0 || infd >= 0) {
        pollfd fds[3];
        nfds_t count = 0;
        if (outfd >= 0)
            fds[count++] = {outfd, POLLIN, 0};
        if (errfd >= 0)
            fds[count++] = {errfd, POLLIN, 0};
        if (infd >= 0)
            fds[count++] = {infd, POLLOUT, 0};
        const double left = deadline - now();
        if (left <= 0) {
            result.timedout = true;
            ::kill(child, SIGKILL);
            break;
        }
        if (::poll(fds, count, static_cast<int>(left * 1000) + 1) < 0 && errno != EINTR)
            throw std::runtime_error("poll failed");
        for (nfds_t i = 0; i < count; ++i) {
            if (!fds[i].revents)
                continue;
            if (fds[i].fd == infd) {
                const ssize_t n = ::write(infd, options.stdindata.data() + fed, options.stdindata.size() - fed);
                if (n > 0)
                    fed += static_cast<std::size_t>(n);
                if (n < 0 && errno == EAGAIN)
                    continue;
                if (n < 0 || fed == options.stdindata.size()) {
                    ::close(infd);
                    infd = -1;
                }
                continue;
            }
            char buffer[65536];
            const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
            if (n > 0) {
                (fds[i].fd == outfd ? result.out : result.err).append(buffer, static_cast<std::size_t>(n));
                // The reader goes away once it has what it wanted, as head does.
                if (fds[i].fd == outfd && options.readstdout > 0 &&
                    result.out.size() >= static_cast<std::size_t>(options.readstdout)) {
                    result.out.resize(static_cast<std::size_t>(options.readstdout));
                    ::close(outfd);
                    outfd = -1;
                }
            } else {
                ::close(fds[i].fd);
                (fds[i].fd == outfd ? outfd : errfd) = -1;
            }
        }
    }
    for (int fd : {outfd, errfd, infd, inmaster})
        if (fd >= 0)
            ::close(fd);

    int status = 0;
    rusage usage{};
    while (::wait4(child, &status, 0, &usage) < 0 && errno == EINTR) { }
    result.maxrsskib = usage.ru_maxrss;
    if (WIFEXITED(status))
        result.status = WEXITSTATUS(status);
    else if (WIFSIGNALED(status))
        result.signal = WTERMSIG(status);
    return result;
}

// The words that run the program at `path` with its arguments, behind the
// emulator of a cross build.
std::vector<std::string> programwords(const std::string& path, const std::vector<std::string>& arguments)
{
    // The emulator command: words separated by blanks.
    std::vector<std::string> words;
    const std::string emulator = KOLVATRA_EMULATOR;
    for (std::string::size_type start = 0; start < emulator.size();) {
        std::string::size_type end = emulator.find(' ', start);
        if (end == std::string::npos)
            end = emulator.size();
        if (end > start)
            words.push_back(emulator.substr(start, end - start));
        start = end + 1;
    }
    words.push_back(path);
    words.insert(words.end(), arguments.begin(), arguments.end());
    return words;
}

// Copies of the build's commands in a directory of the temporary directory
// that every user may search, for the unprivileged user: the build directory
// may lie where that user cannot reach it, as a clone under /root (mode
// 0700) does. Each is made once per test program and removed at its end.
class commandcopies {
public:
    commandcopies() { std::filesystem::permissions(directory.path(), std::filesystem::perms(0755)); }

    std::string copyof(const std::string& command)
    {
        const std::filesystem::path copy = directory.path() / command;
        if (!std::filesystem::exists(copy)) {
            std::filesystem::copy_file(std::string(KOLVATRA_BUILD_DIRECTORY) + "/" + command, copy);
            std::filesystem::permissions(copy, std::filesystem::perms(0755));
        }
        return copy.string();
    }

private:
    scratchdirectory directory;
};

// The words that run a copy of a command of the build that the
// unprivileged user can reach.
std::vector<std::string> unprivilegedcommand(const std::string& command, const std::vector<std::string>& arguments)
{
    static commandcopies copies;
    return programwords(copies.copyof(command), arguments);
}

} // namespace

std::vector<std::string> builtcommand(const std::string& command, const std::vector<std::string>& arguments)
{
    return programwords(std::string(KOLVATRA_BUILD_DIRECTORY) + "/" + command, arguments);
}

runresult runbuilt(const std::string& command, const std::vector<std::string>& arguments, const runoptions& options)
{
    const bool dropping = options.unprivileged && ::geteuid() == 0;
    return runprogram(dropping ? unprivilegedcommand(command, arguments) : builtcommand(command, arguments), options);
}

runresult runkolvatra(const std::vector<std::string>& arguments, const runoptions& options)
{
    return runbuilt("kolvatra", arguments, options);
}

runresult runpack(const std::vector<std::string>& arguments, const runoptions& options)
{
    return runbuilt("kolvatra-pack", arguments, options);
}

bool addresslimitworks() { return std::string(KOLVATRA_EMULATOR).empty() && !KOLVATRA_SANITIZED; }

bool seccompworks() { return std::string(KOLVATRA_EMULATOR).empty() && nativearch != 0; }

bool preloadworks() { return std::string(KOLVATRA_EMULATOR).empty() || underqemu(); }

std::map<std::string, std::string> snapshot(const std::filesystem::path& root)
{
    std::map<std::string, std::string> tree;
    for (auto it = std::filesystem::recursive_directory_iterator(root); it != decltype(it)(); ++it) {
        const std::string relative = it->path().lexically_relative(root).string();
        struct stat status;
        if (::lstat(it->path().c_str(), &status) != 0)
            throw std::runtime_error("lstat failed");
        if (S_ISDIR(status.st_mode)) {
            char mode[8];
            std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(status.st_mode & 07777));
            tree[relative] = std::string("<dir ") + mode + ">";
        } else if (S_ISLNK(status.st_mode)) {
            tree[relative] = "<link " + std::filesystem::read_symlink(it->path()).string() + ">";
        } else if (S_ISREG(status.st_mode)) {
            tree[relative] = readfile(it->path());
        } else {
            tree[relative] = "<other>";
        }
    }
    return tree;
}
