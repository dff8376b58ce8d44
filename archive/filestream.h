// A stdio stream owned by its holder and closed with it.
#pragma once

#include <cstdio>
#include <memory>

struct streamcloser {
    void operator()(std::FILE* stream) const { std::fclose(stream); }
};

using filestream = std::unique_ptr<std::FILE, streamcloser>;
