// Runs a built command of the system in a child process and collects what it
// did: standard output, standard error and exit status.
#pragma once

#include <sys/resource.h>
#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

struct runoptions {
    std::filesystem::path cwd;
    bool merged = false; // standard output and error into one pipe
    bool terminal = false; // standard output and error to one terminal, read into out
    bool terminalerr = false; // standard error alone to a terminal, read into err
    bool terminalin = false; // standard input from a terminal that nobody types on
    std::string stdoutpath; // standard output to this file instead of a pipe
    bool closestdout = false; // start with standard output closed
    long readstdout = -1; // read this many bytes of standard output, then close the pipe's
                          // read end (0: before the command starts); -1 reads it all
    bool pipestdin = false; // feed stdindata through a pipe
    std::string stdindata;
    mode_t umask = 022;
    rlim_t addresslimit = 0; // RLIMIT_AS in bytes, 0 for none
    rlim_t filesizelimit = 0; // RLIMIT_FSIZE in bytes, 0 for none
    int timeoutseconds = 120;
    bool unprivileged = false; // when run as root, drop to an unprivileged user first and run
                               // a copy of the command that user can reach wherever the build lies
    std::string preload; // a library the command is run with through LD_PRELOAD
    std::map<std::string, std::string> environment; // variables set for the command (TMPDIR)
    // Faults made in the command's system calls by a seccomp filter (as a
    // sandbox installs one), each an errno to fail with, 0 for none:
    int refuseopenat2 = 0; // every openat2
    int refusetmpfile = 0; // every open or openat with O_TMPFILE in its flags, as on a file
                           // system without unnamed files (openat2's flags lie out of reach)
    int failreads = 0; // every read or pread64 of more than failreadsabove bytes
    std::uint32_t failreadsabove = 0;
};

struct runresult {
    std::string out; // with merged, both streams
    std::string err;
    int status = -1; // exit status, -1 when killed by a signal
    int signal = 0;
    bool timedout = false;
    long maxrsskib = 0; // peak resident memory of the child
};

// The words that run a command of the build ("kolvatra-pack") with its
// arguments, behind the emulator of a cross build.
std::vector<std::string> builtcommand(const std::string& command, const std::vector<std::string>& arguments);

// `command` is the name of one of the build's commands ("kolvatra-pack").
runresult runbuilt(const std::string& command, const std::vector<std::string>& arguments, const runoptions& options);
runresult runkolvatra(const std::vector<std::string>& arguments, const runoptions& options);
runresult runpack(const std::vector<std::string>& arguments, const runoptions& options);

// Whether limits set on the child reach the command itself (not so when it
// runs under an emulator or a sanitizer runtime that reserves address space).
bool addresslimitworks();

// Whether a seccomp filter or a preloaded library set up by the driver
// reaches the command itself. Under an emulator the filter would meet the
// emulator's own system calls; a library reaches the command under
// qemu-user only, which is told to hand it on.
bool seccompworks();
bool preloadworks();

// The tree below a directory: each path, relative, maps to "<dir MODE>" for a
// directory, "<link TARGET>" for a symbolic link, "<other>" for anything else
// and the contents for a regular file.
std::map<std::string, std::string> snapshot(const std::filesystem::path& root);
