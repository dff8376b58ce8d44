// Writes small archives, like those the tests build, as seeds for the fuzzers
// that read arbitrary bytes as an archive.
#include "archivebytes.h"

#include <cstdio>
#include <string>
#include <vector>

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: makeseeds DIRECTORY\n");
        return 2;
    }
    // Several seeds break the layout on purpose: "cut" declares 100 bytes but 10 follow, "neg" is
    // a file of size -5, so the next header comes right after its own, and 256 letters fill the
    // name field with no room for a NUL. "out/evil" and "keep" meet the links that extractfuzz
    // puts in its work directory.
    const std::vector<archivebytes> seeds = {
        archivebytes{}.header(),
        archivebytes{}.header(1, 2).directory("docs").file("docs/readme", std::string(42, 'r')),
        archivebytes{}.header(-1, 42).directory("d", 77).file("d/a", allbytevalues()).file("d/empty", ""),
        archivebytes{}.header().entry("odd", 9, 2).entry("minus", 9, -1).file("f", "x"),
        archivebytes{}.header().entry("neg", -5, 0).file("b", "bb"),
        archivebytes{}.header().entry("cut", 100, 0).raw("0123456789"),
        archivebytes{}.header().directory("out/x").file("out/evil", "e").file("keep", "k"),
        archivebytes{}.header().file("../evil", "e").directory("/tmp/evil"),
        archivebytes{}.header().directory("a").directory("a/b/").file("a/b//c", "c").file("./a/./d", "d"),
        archivebytes{}.header().file(std::string(256, 'n'), "no nul"),
        archivebytes{}.header().file("same", "first").file("same", "second one"),
    };
    for (std::size_t i = 0; i < seeds.size(); ++i) {
        // The position in the list gives the name, here seed0.qvr to seed10.qvr, so an entry
        // inserted in the middle renumbers those after it.
        const std::string path = std::string(argv[1]) + "/seed" + std::to_string(i) + ".qvr";
        // The directory must exist already, as fopen creates none.
        std::FILE* out = std::fopen(path.c_str(), "wb");
        if (!out || std::fwrite(seeds[i].bytes.data(), 1, seeds[i].bytes.size(), out) != seeds[i].bytes.size() ||
            std::fclose(out) != 0) {
            std::perror(path.c_str());
            return 1;
        }
    }
    return 0;
}
