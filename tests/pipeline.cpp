/*
 * Starts two child processes joined by a pipe and gathers how both ended and what they wrote. The
 * parent opens the files and the pipe, forks both children, closes its own copies of the
 * descriptors, and then waits for the writer and the reader. The files are read back after both
 * waits, then removed.
 */
#include "pipeline.h"

#include "scratch.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

pid_t startcommand(const std::vector<std::string>& command, const fs::path& cwd, int in, int out, int err)
{
    const pid_t child = ::fork();
    if (child != 0)
        return child;
    if (::chdir(cwd.c_str()) != 0)
        ::_exit(127);
    // An ignored signal stays ignored across exec, so both are set back to default before the
    // command starts.
    std::signal(SIGPIPE, SIG_DFL);
    std::signal(SIGXFSZ, SIG_DFL);
    ::dup2(in, 0);
    ::dup2(out, 1);
    ::dup2(err, 2);
    // The copies on 0, 1 and 2 lack the close-on-exec flag and stay open, while the originals
    // close at exec.
    std::vector<char*> argv;
    for (const std::string& word : command)
        argv.push_back(const_cast<char*>(word.c_str()));
    argv.push_back(nullptr);
    ::execvp(argv[0], argv.data());
    ::_exit(127);
}

void finish(pid_t child, runresult& result)
{
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) { }
    if (WIFEXITED(status))
        result.status = WEXITSTATUS(status);
    else if (WIFSIGNALED(status))
        result.signal = WTERMSIG(status);
}

} // namespace

piperesult runpipeline(const std::vector<std::string>& writer, const fs::path& writercwd,
                       const std::vector<std::string>& reader, const fs::path& readercwd, const fs::path& scratch)
{
    const fs::path files[] = {scratch / "writer.err", scratch / "reader.out", scratch / "reader.err"};
    int fds[3];
    for (int i = 0; i < 3; ++i)
        fds[i] = ::open(files[i].c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    const int nothing = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    int pipefds[2];
    if (::pipe2(pipefds, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe failed");
    const pid_t first = startcommand(writer, writercwd, nothing, pipefds[1], fds[0]);
    const pid_t second = startcommand(reader, readercwd, pipefds[0], fds[1], fds[2]);
    // The reader sees the end of its input only once no write end is open, so the parent drops its
    // own before it waits.
    for (int fd : {pipefds[0], pipefds[1], nothing, fds[0], fds[1], fds[2]})
        ::close(fd);
    piperesult result;
    finish(first, result.writer);
    finish(second, result.reader);
    result.writer.err = readfile(files[0]);
    result.reader.out = readfile(files[1]);
    result.reader.err = readfile(files[2]);
    for (const fs::path& file : files)
        fs::remove(file);
    return result;
}
