// Two commands joined by a real pipe, as a shell joins them: `writer |
// reader`, each with the default signal dispositions and its own directory.
#pragma once

#include "runcommand.h"

#include <filesystem>
#include <string>
#include <vector>

struct piperesult {
    runresult writer; // its standard error and status
    runresult reader; // its standard output, standard error and status
};

// Runs `writer | reader`, the writer's standard input from /dev/null; what
// each writes besides the pipe is collected through files in `scratch`.
// Any program on the PATH can take either place.
piperesult runpipeline(const std::vector<std::string>& writer, const std::filesystem::path& writercwd,
                       const std::vector<std::string>& reader, const std::filesystem::path& readercwd,
                       const std::filesystem::path& scratch);
