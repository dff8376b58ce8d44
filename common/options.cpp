#include "common/options.h"

#include "common/status.h"

#include <cstdio>
#include <cstring>

bool answeredoption(const char* argument, const char* usage, const char* help, const char* command, int& status)
{
    if (std::strcmp(argument, "--help") == 0)
        std::printf("%s%s", usage, help);
    else if (std::strcmp(argument, "--version") == 0)
        std::printf("%s %s\n", command, KOLVATRA_VERSION);
    else
        return false;
    status = std::fflush(stdout) == 0 && !std::ferror(stdout) ? statusclean : statusended;
    return true;
}
