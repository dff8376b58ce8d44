/*
 * Sorts argv into operands, the command's own options and the names choice, or ends the run.
 * getopt's loop gathers everything first; help, version and the number of operands are judged
 * after it, so an unknown option is reported even when --help came before it. A false return means
 * that the text is written and `status` set, while openarchivefile() reports its failure but
 * leaves the status to its caller. The words kept are pointers into argv, which must outlive them.
 */
#include "common/options.h"

#include "common/descriptor.h"
#include "common/messages.h"
#include "common/report.h"
#include "common/status.h"

#include <cstring>
#include <getopt.h>
#include <string>
#include <unistd.h>

namespace {

// -h and --help share one value and so one case; the others lie past the range of a char, so that
// no letter in `own` can equal them.
enum { helpoption = 'h', versionoption = 256, namesoption };

bool refuse(const companiontexts& texts, const char* format, const std::string& option, int& status)
{
    report(format, reportedname(option).c_str());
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
    // A failed write may show only at the flush, so the status is taken after it: help that was
    // lost ends with statusended.
    status = std::fflush(stdout) == 0 && !std::ferror(stdout) ? statusclean : statusended;
    return false;
}

} // namespace

bool parsecommandline(int argc, char** argv, const companiontexts& texts, const char* own, parsedline& parsed,
                      int& status)
{
    static const option longoptions[] = {{"help", no_argument, nullptr, helpoption},
                                         {"version", no_argument, nullptr, versionoption},
                                         {"names", required_argument, nullptr, namesoption},
                                         {nullptr, 0, nullptr, 0}};
    // Operands come in their place among the options ("-"), and the errors
    // are reported here, in the command's own words (":").
    const std::string shortoptions = std::string("-:h") + own;
    parsed = {false, {}};
    int asked = 0;
    ::opterr = 0;
    // The page's module parses a command line at every open: getopt starts
    // afresh each time (0, not 1, resets its state in both C libraries).
    ::optind = 0;
    for (int found; (found = ::getopt_long(argc, argv, shortoptions.c_str(), longoptions, nullptr)) != -1;) {
        switch (found) {
        // The leading '-' of shortoptions makes getopt return 1 for an operand, with its text in
        // optarg.
        case 1:
            parsed.words.push_back({0, ::optarg});
            break;
        case helpoption:
        case versionoption:
            asked = found;
            break;
        case namesoption:
            if (std::strcmp(::optarg, "latin1") == 0)
                parsed.latin1 = true;
            else if (std::strcmp(::optarg, "bytes") == 0)
                parsed.latin1 = false;
            else
                return refuse(texts, unknownoption, std::string("--names=") + ::optarg, status);
            break;
        // For --names without a value optopt is 257, which is no letter, so the word getopt just
        // took, argv[optind - 1], is shown instead.
        case ':':
            // A short option by its letter, a long one as it was given.
            return refuse(texts, optionwithoutvalue,
                          ::optopt > 0 && ::optopt < 256 ? std::string("-") + static_cast<char>(::optopt)
                                                         : std::string(argv[::optind - 1]),
                          status);
        case '?':
            return refuse(texts, unknownoption,
                          ::optopt != 0 ? std::string("-") + static_cast<char>(::optopt)
                                        : std::string(argv[::optind - 1]),
                          status);
        default:
            parsed.words.push_back({static_cast<char>(found), ::optarg});
            break;
        }
    }
    // After "--", every word is an operand.
    for (int i = ::optind; i < argc; ++i)
        parsed.words.push_back({0, argv[i]});
    // `--help` alone makes argc 2 and is answered; `--help x` makes it 3 and gets the usage line
    // with statusended.
    if (asked != 0 && argc == 2)
        return answer(asked, texts, status);
    if (asked != 0) {
        report("%s", texts.usage);
        status = statusended;
        return false;
    }
    return true;
}

bool readcommandline(int argc, char** argv, const companiontexts& texts, commandline& line, int& status)
{
    parsedline parsed;
    if (!parsecommandline(argc, argv, texts, "", parsed, status))
        return false;
    // As `own` is empty here, each word is an operand; none or two of them is a usage error.
    if (parsed.words.size() != 1) {
        report("%s", texts.usage);
        status = statusended;
        return false;
    }
    line = {parsed.words.front().value, parsed.latin1};
    return true;
}

std::FILE* openarchivefile(const char* archive)
{
    // Only the exact word "-" means the standard input; a file of that name can be given as ./-.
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
    // A stream of its own, so that closing the archive leaves the standard
    // input alone.
    std::FILE* opened = streamofcopy(STDIN_FILENO);
    if (!opened)
        report(inputopenerror, archive);
    return opened;
}
