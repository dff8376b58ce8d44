// Makes a benchmark tree from a seed, the same tree for the same arguments.
//
//   maketree WORKLOAD SCALE SEED DIRECTORY
//
// WORKLOAD small: 30,000 files of 0-8 KiB in 600 directories
//          mixed: 8,000 files of mixed sizes, about 300 MiB
//          large: 6 files of 160 MiB
// SCALE multiplies the counts (small, mixed) or the sizes (large); 1 is full.
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

struct xorshift {
    std::uint64_t state;
    std::uint64_t next()
    {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        return state;
    }
    double unit() { return static_cast<double>(next() >> 11) / 9007199254740992.0; }
};

void makedirectory(const std::string& path)
{
    if (::mkdir(path.c_str(), 0755) != 0 && errno != EEXIST) {
        std::perror(path.c_str());
        std::exit(1);
    }
}

void makefile(const std::string& path, std::size_t size, xorshift& bytes)
{
    std::FILE* out = std::fopen(path.c_str(), "wb");
    if (!out) {
        std::perror(path.c_str());
        std::exit(1);
    }
    std::vector<std::uint64_t> block(8192);
    while (size > 0) {
        for (auto& word : block)
            word = bytes.next();
        const std::size_t piece = std::min(size, block.size() * sizeof block[0]);
        std::fwrite(block.data(), 1, piece, out);
        size -= piece;
    }
    if (std::fclose(out) != 0) {
        std::perror(path.c_str());
        std::exit(1);
    }
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 5) {
        std::fprintf(stderr, "usage: maketree small|mixed|large SCALE SEED DIRECTORY\n");
        return 2;
    }
    const std::string workload = argv[1];
    const double scale = std::atof(argv[2]);
    xorshift pick{std::strtoull(argv[3], nullptr, 0) | 1};
    xorshift bytes{pick.next() | 1};
    const std::string root = argv[4];
    makedirectory(root);

    auto count = [&](double full) {
        return std::max<std::size_t>(1, static_cast<std::size_t>(std::lround(full * scale)));
    };

    if (workload == "large") {
        const auto size = static_cast<std::size_t>(160.0 * 1024 * 1024 * scale);
        for (int i = 0; i < 6; ++i)
            makefile(root + "/large" + std::to_string(i) + ".bin", size, bytes);
        return 0;
    }
    const bool small = workload == "small";
    if (!small && workload != "mixed") {
        std::fprintf(stderr, "maketree: unknown workload %s\n", workload.c_str());
        return 2;
    }

    // Directories two levels deep: 30 x 20 for small, 20 x 10 for mixed.
    const std::size_t tops = small ? count(30) : count(20);
    const std::size_t subs = small ? 20 : 10;
    std::vector<std::string> leaves;
    for (std::size_t t = 0; t < tops; ++t) {
        char top[32];
        std::snprintf(top, sizeof top, "/d%03zu", t);
        makedirectory(root + top);
        for (std::size_t s = 0; s < subs; ++s) {
            char sub[32];
            std::snprintf(sub, sizeof sub, "/s%02zu", s);
            makedirectory(root + top + sub);
            leaves.push_back(root + top + sub);
        }
    }
    const std::size_t files = small ? count(30000) : count(8000);
    for (std::size_t i = 0; i < files; ++i) {
        std::size_t size;
        if (small) {
            size = static_cast<std::size_t>(pick.unit() * 8193);
        } else {
            // Log-uniform from 16 B to 256 KiB, with one file in 800 of 4-12
            // MiB: about 300 MiB in all at full scale.
            size = pick.next() % 800 == 0
                ? static_cast<std::size_t>((4 + 8 * pick.unit()) * 1048576)
                : static_cast<std::size_t>(std::exp(std::log(16.0) + pick.unit() * std::log(16384.0)));
        }
        char name[32];
        std::snprintf(name, sizeof name, "/f%05zu", i);
        makefile(leaves[i % leaves.size()] + name, size, bytes);
    }
    return 0;
}
