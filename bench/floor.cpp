// The floor: extracts an archive with nothing but the system calls the tree
// needs (mkdir per directory, open, write and close per file), from the
// archive mapped into memory, without a listing or any check.
//
//   floor write|sendfile|pieces ARCHIVE
//
// write: one write per file; sendfile: from the archive's descriptor;
// pieces: writes of 256 KiB.
#include "archive/bigendian.h"
#include "archive/format.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/mman.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <unistd.h>

int main(int argc, char** argv)
{
    if (argc != 3)
        return 2;
    const std::string mode = argv[1];
    const int archive = ::open(argv[2], O_RDONLY);
    struct stat status;
    if (archive < 0 || ::fstat(archive, &status) != 0)
        return 1;
    const auto size = static_cast<std::size_t>(status.st_size);
    const auto* map = static_cast<const unsigned char*>(::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, archive, 0));
    if (map == MAP_FAILED)
        return 1;

    std::size_t at = archiveheadersize;
    while (at + entryheadersize <= size) {
        const char* name = reinterpret_cast<const char*>(map + at);
        const std::int32_t length = getbe32(map + at + namewidth);
        const std::int16_t kind = getbe16(map + at + namewidth + sizewidth);
        at += entryheadersize;
        if (kind == directorykind) {
            ::mkdir(name, 0755);
        } else if (kind == filekind && length >= 0) {
            const int fd = ::open(name, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
            if (fd < 0)
                return 1;
            std::size_t left = static_cast<std::size_t>(length);
            if (mode == "sendfile") {
                off_t offset = static_cast<off_t>(at);
                while (left > 0) {
                    const ssize_t sent = ::sendfile(fd, archive, &offset, left);
                    if (sent <= 0)
                        return 1;
                    left -= static_cast<std::size_t>(sent);
                }
            } else {
                const std::size_t piece = mode == "pieces" ? 256 * 1024 : left;
                const unsigned char* data = map + at;
                while (left > 0) {
                    const ssize_t written = ::write(fd, data, std::min(left, piece));
                    if (written <= 0)
                        return 1;
                    data += written;
                    left -= static_cast<std::size_t>(written);
                }
            }
            ::close(fd);
            at += static_cast<std::size_t>(length);
        }
    }
    return 0;
}
