#include "scratch.h"

#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <system_error>

scratchdirectory::scratchdirectory()
{
    std::string pattern = (std::filesystem::temp_directory_path() / "kolvatra-test-XXXXXX").string();
    if (!::mkdtemp(pattern.data()))
        throw std::runtime_error("mkdtemp failed");
    root = pattern;
}

scratchdirectory::~scratchdirectory()
{
    std::error_code ignored;
    std::filesystem::remove_all(root, ignored);
}

void writefile(const std::filesystem::path& path, const std::string& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out)
        throw std::runtime_error("cannot write " + path.string());
}

std::string readfile(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw std::runtime_error("cannot read " + path.string());
    std::string bytes(static_cast<std::size_t>(std::filesystem::file_size(path)), '\0');
    in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return bytes;
}
