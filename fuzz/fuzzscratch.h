// Scratch files for the fuzz targets: a private directory, in memory on
// /dev/shm where there is one, removed with its holder, and whole files
// written and read back.
#pragma once

#include "archive/filestream.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <unistd.h>

// Call it straight after the failing call: perror reports errno, which any call in between may
// overwrite. The abort makes the fuzzer count a scratch failure as a crash.
[[noreturn]] inline void scratchfailed(const std::filesystem::path& path)
{
    std::perror(path.c_str());
    std::abort();
}

struct fuzzdirectory {
    std::filesystem::path path;

    fuzzdirectory()
    {
        namespace fs = std::filesystem;
        const fs::path root = fs::exists("/dev/shm") ? fs::path("/dev/shm") : fs::temp_directory_path();
        std::string pattern = (root / "kolvatra-fuzz-XXXXXX").string();
        // mkdtemp replaces the six X in place, so from here on pattern holds the real name.
        if (!::mkdtemp(pattern.data()))
            scratchfailed(pattern);
        // Links in the root are resolved here, since extractfuzz compares resolved destinations
        // with paths built on this one by their prefix.
        path = fs::canonical(pattern);
    }
    fuzzdirectory(const fuzzdirectory&) = delete;
    fuzzdirectory& operator=(const fuzzdirectory&) = delete;
    ~fuzzdirectory()
    {
        // With an error code remove_all reports no failure by throwing, which in a destructor
        // would end the process.
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
};

inline void writewhole(const std::filesystem::path& path, const std::string& bytes)
{
    filestream file(std::fopen(path.c_str(), "wb"));
    if (!file)
        scratchfailed(path);
    const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file.get()) == bytes.size();
    // Buffered bytes may fail only at the close, so its result counts too. It comes first in the
    // condition so that a short write still closes the stream.
    if (std::fclose(file.release()) != 0 || !written)
        scratchfailed(path);
}

inline std::string readwhole(const std::filesystem::path& path)
{
    const filestream file(std::fopen(path.c_str(), "rb"));
    if (!file)
        scratchfailed(path);
    std::string bytes;
    char piece[65536];
    std::size_t got;
    while ((got = std::fread(piece, 1, sizeof piece, file.get())) > 0)
        bytes.append(piece, got);
    // fread returns 0 at the end and on an error alike; only ferror tells them apart.
    if (std::ferror(file.get()))
        scratchfailed(path);
    return bytes;
}
