// A fresh temporary directory per test, removed afterwards, and file helpers.
#pragma once

#include <filesystem>
#include <string>

class scratchdirectory {
public:
    scratchdirectory();
    scratchdirectory(const scratchdirectory&) = delete;
    scratchdirectory& operator=(const scratchdirectory&) = delete;
    ~scratchdirectory();

    const std::filesystem::path& path() const { return root; }

private:
    std::filesystem::path root;
};

void writefile(const std::filesystem::path& path, const std::string& bytes);
std::string readfile(const std::filesystem::path& path);
