#include "runcommand.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <stdexcept>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include "scratch.h"

namespace {

std::vector<std::string> commandprefix(const char* program)
{
    // The emulator command: words separated by blanks.
    std::vector<std::string> prefix;
    const std::string emulator = KOLVATRA_EMULATOR;
    std::string::size_type start = 0;
    while (start < emulator.size()) {
        std::string::size_type end = emulator.find(' ', start);
        if (end == std::string::npos)
            end = emulator.size();
        if (end > start)
            prefix.push_back(emulator.substr(start, end - start));
        start = end + 1;
    }
    prefix.push_back(program);
    return prefix;
}

void setlimit(int resource, rlim_t value)
{
    const rlimit limit{value, value};
    ::setrlimit(resource, &limit);
}

[[noreturn]] void runchild(const std::vector<std::string>& command, const runoptions& options, int in, int out,
                           int err, const char* terminal)
{
    if (terminal) {
        ::setsid();
        const int slave = ::open(terminal, O_RDWR);
        if (slave < 0)
            ::_exit(127);
        termios raw;
        ::tcgetattr(slave, &raw);
        ::cfmakeraw(&raw);
        ::tcsetattr(slave, TCSANOW, &raw);
        out = err = slave;
    }
    if (!options.cwd.empty() && ::chdir(options.cwd.c_str()) != 0)
        ::_exit(127);
    ::umask(options.umask);
    if (options.unprivileged && ::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0))
        ::_exit(127);
    std::signal(SIGXFSZ, SIG_IGN);
    std::signal(SIGPIPE, SIG_DFL);
    if (options.addresslimit)
        setlimit(RLIMIT_AS, options.addresslimit);
    if (options.filesizelimit)
        setlimit(RLIMIT_FSIZE, options.filesizelimit);
    if (in >= 0)
        ::dup2(in, 0);
    if (options.closestdout)
        ::close(1);
    else
        ::dup2(out, 1);
    ::dup2(err, 2);
    std::vector<char*> argv;
    for (const std::string& word : command)
        argv.push_back(const_cast<char*>(word.c_str()));
    argv.push_back(nullptr);
    ::execvp(argv[0], argv.data());
    ::_exit(127);
}

double now()
{
    timespec t;
    ::clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

runresult runprogram(const char* program, const std::vector<std::string>& arguments, const runoptions& options)
{
    std::vector<std::string> command = commandprefix(program);
    command.insert(command.end(), arguments.begin(), arguments.end());

    int outpipe[2], errpipe[2], inpipe[2] = {-1, -1};
    if (::pipe2(outpipe, O_CLOEXEC) != 0 || ::pipe2(errpipe, O_CLOEXEC) != 0 ||
        (options.pipestdin && ::pipe2(inpipe, O_CLOEXEC) != 0))
        throw std::runtime_error("pipe failed");
    int master = -1;
    std::string terminal;
    if (options.terminal) {
        master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0)
            throw std::runtime_error("no terminal");
        terminal = ::ptsname(master);
    }
    int stdoutfile = -1;
    if (!options.stdoutpath.empty()) {
        stdoutfile = ::open(options.stdoutpath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (stdoutfile < 0)
            throw std::runtime_error("cannot open " + options.stdoutpath);
    }

    const pid_t child = ::fork();
    if (child < 0)
        throw std::runtime_error("fork failed");
    if (child == 0) {
        const int out = stdoutfile >= 0 ? stdoutfile : outpipe[1];
        runchild(command, options, inpipe[0], out, options.merged ? out : errpipe[1],
                 options.terminal ? terminal.c_str() : nullptr);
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

    runresult result;
    int outfd = outpipe[0], errfd = errpipe[0];
    if (master >= 0) {
        // The terminal stands in for the output pipe; reading it ends with
        // EIO once the child has closed its side.
        ::close(outfd);
        outfd = master;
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
            } else {
                ::close(fds[i].fd);
                (fds[i].fd == outfd ? outfd : errfd) = -1;
            }
        }
    }
    for (int fd : {outfd, errfd, infd})
        if (fd >= 0)
            ::close(fd);

    int status = 0;
    rusage usage{};
    while (::wait4(child, &status, 0, &usage) < 0 && errno == EINTR) {
    }
    result.maxrsskib = usage.ru_maxrss;
    if (WIFEXITED(status))
        result.status = WEXITSTATUS(status);
    else if (WIFSIGNALED(status))
        result.signal = WTERMSIG(status);
    return result;
}

} // namespace

runresult runbuilt(const std::string& command, const std::vector<std::string>& arguments, const runoptions& options)
{
    return runprogram((std::string(KOLVATRA_BUILD_DIRECTORY) + "/" + command).c_str(), arguments, options);
}

runresult runkolvatra(const std::vector<std::string>& arguments, const runoptions& options)
{
    return runbuilt("kolvatra", arguments, options);
}

runresult runpack(const std::vector<std::string>& arguments, const runoptions& options)
{
    return runbuilt("kolvatra-pack", arguments, options);
}

bool addresslimitworks()
{
    return std::string(KOLVATRA_EMULATOR).empty() && !KOLVATRA_SANITIZED;
}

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
