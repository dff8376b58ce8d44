#include "companions/pack/packarchive.h"

#include "archive/archivewriter.h"
#include "common/messages.h"
#include "common/report.h"
#include "common/status.h"
#include "companions/pack/packer.h"
#include "companions/pack/packmessages.h"
#include "companions/pack/packtree.h"
#if KOLVATRA_PACK_SOURCES
#include "companions/pack/packsource.h"
#endif

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <getopt.h>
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

// A path of the file system, or with `source` another archive to read.
struct operand {
    bool source;
    std::string name;
};

bool packoperand(packer& p, const operand& o)
{
#if KOLVATRA_PACK_SOURCES
    if (o.source)
        return packsource(p, o.name);
#endif
    return packtree(p, o.name);
}

// Where the archive goes: the standard output for "-", else a temporary
// file beside ARCHIVE that is renamed over it at the end. Only a regular
// file at ARCHIVE is replaced: a device, a FIFO, a directory or a
// symbolic link there stays as it is (lstat, so a link is never followed).
bool openarchive(archivewriter& writer, const std::string& path, fileid& archive, fileid& temporary)
{
    struct stat status;
    if (path == "-") {
        if (::isatty(STDOUT_FILENO) == 1) {
            report(packterminal);
            return false;
        }
        if (!writer.open(STDOUT_FILENO))
            return writefailure(path);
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
        return writefailure(path);
    }
    if (!writer.create(path) || ::fstat(writer.descriptor(), &status) != 0)
        return writefailure(path);
    temporary = idof(status);
    return true;
}

} // namespace

int packarchive(int argc, char** argv)
{
    static const option longoptions[] = {
        {"help", no_argument, nullptr, 'h'}, {"version", no_argument, nullptr, 'V'}, {nullptr, 0, nullptr, 0}};
    long hdrword = 0, hdrlong = 0;
    int option;
    ::opterr = 0;
    while ((option = ::getopt_long(argc, argv, "+hw:l:", longoptions, nullptr)) != -1) {
        switch (option) {
        case 'h':
            std::printf("%s%s%s%s", packusage, packhelp, KOLVATRA_PACK_SOURCES ? packhelpsources : "", packhelpoptions);
            return std::fflush(stdout) == 0 ? statusclean : statusended;
        case 'V':
            std::printf(packversion, KOLVATRA_VERSION);
            return std::fflush(stdout) == 0 ? statusclean : statusended;
        case 'w':
            if (!parsevalue(::optarg, INT16_MIN, INT16_MAX, hdrword)) {
                report(packbadvalue, reportedname(::optarg).c_str());
                return statusended;
            }
            break;
        case 'l':
            if (!parsevalue(::optarg, INT32_MIN, INT32_MAX, hdrlong)) {
                report(packbadvalue, reportedname(::optarg).c_str());
                return statusended;
            }
            break;
        default:
            report(packusage);
            return statusended;
        }
    }
    if (argc - ::optind < 2) {
        report(packusage);
        return statusended;
    }
    const std::string archivepath = argv[::optind];

    // Names are stored as a path reads, and must stay below the directory
    // the archive is extracted in.
    std::vector<operand> operands;
    for (int i = ::optind + 1; i < argc; ++i) {
        const std::string given = argv[i];
        // An empty path names nothing, unlike ".".
        if (given.empty()) {
            errno = ENOENT;
            readfailure(given);
            return statusended;
        }
        if (given.front() == '@') {
            if (!KOLVATRA_PACK_SOURCES) {
                report(packnosources, reportedname(given).c_str());
                return statusended;
            }
            // "@" names no file, as an empty path names none.
            if (given.size() == 1) {
                errno = ENOENT;
                readfailure(given);
                return statusended;
            }
            // An archive is never typed in: reading one would only wait.
            if (given == "@-" && ::isatty(STDIN_FILENO) == 1) {
                report(packreaderror, "-", packstdinterminal);
                return statusended;
            }
            operands.push_back({true, given.substr(1)});
            continue;
        }
        if (leavesdirectory(given)) {
            report(nameleaves, reportedname(given).c_str());
            return statusended;
        }
        operands.push_back({false, normalisedname(given)});
    }

    archivewriter writer;
    fileid archive{false, 0, 0}, temporary{false, 0, 0};
    if (!openarchive(writer, archivepath, archive, temporary))
        return statusended;
    packer p{writer, archivepath, temporary, archive, std::vector<unsigned char>(1 << 20), {}, {}, statusclean};
    if (!writer.writeheader({static_cast<std::int16_t>(hdrword), static_cast<std::int32_t>(hdrlong)})) {
        writefailure(archivepath);
        return statusended;
    }
    for (const operand& o : operands) {
        if (!packoperand(p, o))
            return statusended;
    }
    if (!writer.commit()) {
        writefailure(archivepath);
        return statusended;
    }
    return p.status;
}
