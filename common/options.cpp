#include "common/options.h"

#include "common/messages.h"
#include "common/report.h"
#include "common/status.h"

#include <cstring>
#include <fcntl.h>
#include <getopt.h>
#include <string>
#include <unistd.h>

namespace {

enum { helpoption = 'h', versionoption = 256, namesoption };

bool refuse(const companiontexts& texts, const std::string& option, int& status)
{
    report(unknownoption, option.c_str());
    report("%s", texts.usage);
    status = statusended;
    return false;
}

bool answer(int asked, const companiontexts& texts, int& status)
{
    if (asked == helpoption)
        std::printf("%s%s", texts.usage, texts.help);
    else
        std::printf("%s %s\n", texts.command, KOLVATRA_VERSION);
    status = std::fflush(stdout) == 0 && !std::ferror(stdout) ? statusclean : statusended;
    return false;
}

} // namespace

bool readcommandline(int argc, char** argv, const companiontexts& texts, commandline& line, int& status)
{
    static const option longoptions[] = {{"help", no_argument, nullptr, helpoption},
                                         {"version", no_argument, nullptr, versionoption},
                                         {"names", required_argument, nullptr, namesoption},
                                         {nullptr, 0, nullptr, 0}};
    line = {nullptr, false};
    int asked = 0;
    // The errors are reported here, in the command's own words.
    ::opterr = 0;
    for (int found; (found = ::getopt_long(argc, argv, ":h", longoptions, nullptr)) != -1;) {
        switch (found) {
        case helpoption:
        case versionoption:
            asked = found;
            break;
        case namesoption:
            if (std::strcmp(::optarg, "latin1") == 0)
                line.latin1 = true;
            else if (std::strcmp(::optarg, "bytes") == 0)
                line.latin1 = false;
            else
                return refuse(texts, std::string("--names=") + ::optarg, status);
            break;
        default:
            // An unknown short option is named by its letter, a long one (or
            // one that lacks its value) as it was given.
            return refuse(texts,
                          ::optopt != 0 && found == '?' ? std::string("-") + static_cast<char>(::optopt)
                                                        : std::string(argv[::optind - 1]),
                          status);
        }
    }
    if (asked != 0 && argc == 2)
        return answer(asked, texts, status);
    if (asked != 0 || ::optind != argc - 1) {
        report("%s", texts.usage);
        status = statusended;
        return false;
    }
    line.archive = argv[::optind];
    return true;
}

std::FILE* openarchivefile(const char* archive)
{
    if (std::strcmp(archive, "-") != 0) {
        std::FILE* opened = std::fopen(archive, "rb");
        if (!opened)
            report(inputopenerror, archive);
        return opened;
    }
    if (::isatty(STDIN_FILENO) == 1) {
        report(stdinterminal);
        return nullptr;
    }
    // A descriptor of its own, so that closing the archive leaves the
    // standard input alone.
    const int in = ::fcntl(STDIN_FILENO, F_DUPFD_CLOEXEC, 3);
    std::FILE* opened = in >= 0 ? ::fdopen(in, "rb") : nullptr;
    if (!opened) {
        if (in >= 0)
            ::close(in);
        report(inputopenerror, archive);
    }
    return opened;
}
