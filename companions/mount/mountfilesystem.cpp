#include "companions/mount/mountfilesystem.h"

#include "common/walkarchive.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <poll.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace {

// The tree never changes while it is mounted: the kernel may keep what it
// was told for as long as it likes.
constexpr double forever = 365.0 * 24 * 3600;

mountfilesystem& filesystem(fuse_req_t request) { return *static_cast<mountfilesystem*>(fuse_req_userdata(request)); }

// The node of an inode number, or null for one the tree has not.
const sitenode* nodeof(const mountfilesystem& fs, fuse_ino_t inode)
{
    return inode >= 1 && inode <= fs.tree.nodes().size() ? &fs.tree.nodes()[inode - 1] : nullptr;
}

struct stat attributes(const mountfilesystem& fs, fuse_ino_t inode, const sitenode& node)
{
    struct stat st { };
    st.st_ino = inode;
    st.st_mode = node.directory ? S_IFDIR | 0755 : S_IFREG | 0644;
    st.st_nlink = node.directory ? 2 + fs.tree.contents(node).subdirectories : 1;
    st.st_uid = fs.owner;
    st.st_gid = fs.group;
    st.st_size = static_cast<off_t>(node.size);
    st.st_blksize = 4096;
    st.st_blocks = static_cast<blkcnt_t>((node.size + 511) / 512);
    st.st_atim = fs.time;
    st.st_mtim = fs.time;
    st.st_ctim = fs.time;
    return st;
}

// Reads all `size` bytes at `offset`; false when the archive holds fewer
// (it shrank under the mount) or a read fails.
bool readarchive(int archive, char* buffer, std::size_t size, std::uint64_t offset)
{
    while (size > 0) {
        const ssize_t got = ::pread(archive, buffer, size, static_cast<off_t>(offset));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return false;
        const auto taken = static_cast<std::size_t>(got);
        buffer += taken;
        size -= taken;
        offset += taken;
    }
    return true;
}

// Reads a file's `count` bytes from `start`: what the archive holds of
// them, then the zeros kolvatra writes for what it was cut short of; false
// when the archive holds less than it did (it shrank under the mount).
bool readfile(int archive, const sitenode& node, char* buffer, std::size_t count, std::uint64_t start)
{
    const datapiece piece = heldpiece(node.held, start, count);
    if (!readarchive(archive, buffer, piece.held, node.offset + start))
        return false;
    std::fill(buffer + piece.held, buffer + piece.held + piece.zeros, '\0');
    return true;
}

// The page cache a file takes.
std::uint64_t pages(std::uint64_t size) { return (size + 4095) / 4096 * 4096; }

// Queues a file the kernel has just come to know for storing, where the
// storing thread runs, the file is small and the budget holds it.
void storelater(mountfilesystem& fs, fuse_ino_t inode)
{
    const sitenode* node = nodeof(fs, inode);
    storequeue& ahead = fs.ahead;
    if (!node || node->directory || node->size == 0 || node->size > storedfilesize || !ahead.storer.joinable())
        return;
    const std::lock_guard<std::mutex> guard(ahead.lock);
    if (pages(node->size) > ahead.budget || ahead.count == ahead.files.size())
        return;
    ahead.budget -= pages(node->size);
    ahead.files[(ahead.first + ahead.count++) % ahead.files.size()] = inode;
    ahead.wake.notify_one();
}

// Stores a file's bytes. The kernel takes in the inodes of a listing or a
// lookup only once the program that asked is running again, which may come
// after the store: a store the kernel answers with ENOENT is tried again,
// a few times over about a second, unless the thread is stopped.
void store(mountfilesystem& fs, fuse_ino_t inode, char* bytes, std::size_t size)
{
    storequeue& ahead = fs.ahead;
    fuse_bufvec data{};
    data.count = 1;
    data.buf[0].size = size;
    data.buf[0].mem = bytes;
    data.buf[0].fd = -1;
    for (int wait = 1; wait <= 512; wait *= 2) {
        if (fuse_lowlevel_notify_store(fs.session, inode, 0, &data, static_cast<fuse_buf_copy_flags>(0)) != -ENOENT)
            return;
        std::unique_lock<std::mutex> guard(ahead.lock);
        if (ahead.wake.wait_for(guard, std::chrono::milliseconds(wait), [&ahead] { return ahead.stopping; }))
            return;
    }
}

// The storing thread: stores each queued file's bytes, whole, until it is
// stopped. A file whose bytes cannot all be read is left to its reads,
// which fail as they should; one the kernel has forgotten again is stored
// by no one.
void storequeued(mountfilesystem& fs)
{
    storequeue& ahead = fs.ahead;
    std::vector<char> bytes(storedfilesize);
    for (;;) {
        fuse_ino_t inode;
        {
            std::unique_lock<std::mutex> guard(ahead.lock);
            ahead.wake.wait(guard, [&ahead] { return ahead.stopping || ahead.count > 0; });
            if (ahead.stopping)
                return;
            inode = ahead.files[ahead.first];
            ahead.first = (ahead.first + 1) % ahead.files.size();
            --ahead.count;
            ahead.storing = true;
        }
        const sitenode& node = *nodeof(fs, inode);
        const auto size = static_cast<std::size_t>(node.size);
        if (readfile(fs.archive, node, bytes.data(), size, 0))
            store(fs, inode, bytes.data(), size);
        const std::lock_guard<std::mutex> guard(ahead.lock);
        ahead.storing = false;
    }
}

// Answers the next request the kernel has sent, if one comes within a
// moment.
void answerone(fuse_session* session)
{
    pollfd waiting{fuse_session_fd(session), POLLIN, 0};
    if (::poll(&waiting, 1, 10) <= 0)
        return;
    fuse_buf request{};
    if (fuse_session_receive_buf(session, &request) > 0)
        fuse_session_process_buf(session, &request);
    std::free(request.mem);
}

void destroy(void* data) { stopstoring(*static_cast<mountfilesystem*>(data)); }

void lookup(fuse_req_t request, fuse_ino_t parent, const char* name)
{
    mountfilesystem& fs = filesystem(request);
    const sitenode* directory = nodeof(fs, parent);
    if (!directory || !directory->directory) {
        fuse_reply_err(request, ENOTDIR);
        return;
    }
    fuse_entry_param entry{};
    entry.entry_timeout = forever;
    const std::uint32_t child = fs.tree.find(static_cast<std::uint32_t>(parent - 1), name);
    if (child != 0) {
        entry.ino = child + 1;
        entry.attr = attributes(fs, entry.ino, fs.tree.nodes()[child]);
        entry.attr_timeout = forever;
    }
    // An inode number of 0 tells the kernel that the name is not there, for
    // as long as the timeout.
    fuse_reply_entry(request, &entry);
    if (entry.ino != 0)
        storelater(fs, entry.ino);
}

void getattr(fuse_req_t request, fuse_ino_t inode, fuse_file_info*)
{
    const mountfilesystem& fs = filesystem(request);
    const sitenode* node = nodeof(fs, inode);
    if (!node) {
        fuse_reply_err(request, ENOENT);
        return;
    }
    const struct stat st = attributes(fs, inode, *node);
    fuse_reply_attr(request, &st, forever);
}

void init(void* data, fuse_conn_info* connection)
{
    static_cast<mountfilesystem*>(data)->noopen = (connection->capable & FUSE_CAP_NO_OPEN_SUPPORT) != 0;
    // Every listing carries the attributes, not only the first piece of
    // it: a program that lists a directory goes on to its files.
    connection->want &= ~static_cast<unsigned>(FUSE_CAP_READDIRPLUS_AUTO);
    mountfilesystem& fs = *static_cast<mountfilesystem*>(data);
    // libfuse takes the mount's max_read only where the file system asks
    // for the same.
    connection->max_read = fs.maxread;
    // Without a thread to store them, files are read as they are asked for.
    // The thread takes no signal: each one that ends the file system must
    // interrupt the wait for the kernel's next request.
    if (fs.ahead.budget > 0 && fs.session) {
        sigset_t all;
        sigset_t kept;
        ::sigfillset(&all);
        ::pthread_sigmask(SIG_SETMASK, &all, &kept);
        try {
            fs.ahead.storer = std::thread(storequeued, std::ref(fs));
        } catch (const std::system_error&) {
        }
        ::pthread_sigmask(SIG_SETMASK, &kept, nullptr);
    }
    if (fs.ready >= 0)
        while (::write(fs.ready, &mountready, 1) < 0 && errno == EINTR) { }
}

// The data never changes under a file, so what the kernel has read of it
// stays good from one open to the next, and a close has nothing to flush.
// A kernel that can do without opens is told so: the first open answered
// ENOSYS, it never sends another, nor a release, and keeps the pages. A
// write, or an open that would truncate, never comes this far: the kernel
// refuses it on a read-only mount.
void open(fuse_req_t request, fuse_ino_t inode, fuse_file_info* info)
{
    const mountfilesystem& fs = filesystem(request);
    const sitenode* node = nodeof(fs, inode);
    if (!node)
        fuse_reply_err(request, ENOENT);
    else if (node->directory)
        fuse_reply_err(request, EISDIR);
    else if (fs.noopen)
        fuse_reply_err(request, ENOSYS);
    else {
        info->keep_cache = 1;
        info->noflush = 1;
        fuse_reply_open(request, info);
    }
}

void read(fuse_req_t request, fuse_ino_t inode, std::size_t size, off_t at, fuse_file_info*)
{
    mountfilesystem& fs = filesystem(request);
    const sitenode* node = nodeof(fs, inode);
    if (!node || node->directory) {
        fuse_reply_err(request, node ? EISDIR : ENOENT);
        return;
    }
    const auto start = static_cast<std::uint64_t>(at);
    if (at < 0 || start >= node->size) {
        fuse_reply_buf(request, nullptr, 0);
        return;
    }
    const auto count = static_cast<std::size_t>(std::min<std::uint64_t>(size, node->size - start));
    if (fs.piece.size() < count)
        fs.piece.resize(count);
    if (!readfile(fs.archive, *node, fs.piece.data(), count, start)) {
        fuse_reply_err(request, EIO);
        return;
    }
    fuse_reply_buf(request, fs.piece.data(), count);
}

void opendir(fuse_req_t request, fuse_ino_t inode, fuse_file_info* info)
{
    const sitenode* node = nodeof(filesystem(request), inode);
    if (!node)
        fuse_reply_err(request, ENOENT);
    else if (!node->directory)
        fuse_reply_err(request, ENOTDIR);
    else {
        info->keep_cache = 1;
        info->cache_readdir = 1;
        fuse_reply_open(request, info);
    }
}

// The entries of a directory are ".", "..", then its children in the order
// they were made in, less those left out; an entry's offset is the place
// of the one after it.
// With `plus`, each comes with its attributes, so that a program that lists
// a directory and then opens its files needs no lookup of each.
void listdirectory(fuse_req_t request, fuse_ino_t inode, std::size_t size, off_t at, bool plus)
{
    mountfilesystem& fs = filesystem(request);
    const sitenode* node = nodeof(fs, inode);
    if (!node || !node->directory) {
        fuse_reply_err(request, node ? ENOTDIR : ENOENT);
        return;
    }
    if (fs.piece.size() < size)
        fs.piece.resize(size);
    std::size_t used = 0;
    const std::vector<std::uint32_t>& children = fs.tree.contents(*node).children;
    const std::size_t count = children.size() + 2;
    // The children the kernel is told of, with their attributes, from `from`
    // up to `listed`; their bytes are stored once the answer has gone.
    const auto from = static_cast<std::size_t>(std::max<off_t>(at, 0));
    std::size_t listed = 0;
    for (std::size_t place = from; place < count; ++place) {
        const std::uint32_t index = place == 0 ? static_cast<std::uint32_t>(inode - 1)
            : place == 1                       ? node->parent
                                               : children[place - 2];
        const char* name = place == 0 ? "." : place == 1 ? ".." : fs.tree.nameof(index).data();
        if (place >= 2 && fs.tree.nodes()[index].leftout)
            continue;
        const auto next = static_cast<off_t>(place + 1);
        char* room = fs.piece.data() + used;
        std::size_t needed;
        if (plus) {
            fuse_entry_param entry{};
            // "." and ".." come without attributes: the kernel looks them
            // up on its own and keeps no count of them.
            if (place >= 2) {
                entry.ino = index + 1;
                entry.attr = attributes(fs, entry.ino, fs.tree.nodes()[index]);
                entry.attr_timeout = forever;
                entry.entry_timeout = forever;
            } else {
                entry.attr.st_ino = index + 1;
                entry.attr.st_mode = S_IFDIR;
            }
            needed = fuse_add_direntry_plus(request, room, size - used, name, &entry, next);
        } else {
            struct stat st { };
            st.st_ino = index + 1;
            st.st_mode = fs.tree.nodes()[index].directory ? S_IFDIR : S_IFREG;
            needed = fuse_add_direntry(request, room, size - used, name, &st, next);
        }
        if (needed > size - used)
            break;
        used += needed;
        if (plus && place >= 2)
            listed = place + 1;
    }
    fuse_reply_buf(request, fs.piece.data(), used);
    for (auto place = std::max<std::size_t>(from, 2); place < listed; ++place)
        storelater(fs, children[place - 2] + 1);
}

void readdir(fuse_req_t request, fuse_ino_t inode, std::size_t size, off_t at, fuse_file_info*)
{
    listdirectory(request, inode, size, at, false);
}

void readdirplus(fuse_req_t request, fuse_ino_t inode, std::size_t size, off_t at, fuse_file_info*)
{
    listdirectory(request, inode, size, at, true);
}

void statfs(fuse_req_t request, fuse_ino_t)
{
    const mountfilesystem& fs = filesystem(request);
    struct statvfs st { };
    st.f_bsize = 4096;
    st.f_frsize = 4096;
    st.f_files = fs.tree.nodes().size();
    st.f_namemax = 255;
    st.f_flag = ST_RDONLY;
    fuse_reply_statfs(request, &st);
}

} // namespace

// A store in progress may wait for a read the kernel asked for before the
// loop stopped answering, so requests are answered until it is done: on
// the session's own descriptor, which the unmount closes, so this comes
// before it.
void stopstoring(mountfilesystem& fs)
{
    storequeue& ahead = fs.ahead;
    std::unique_lock<std::mutex> guard(ahead.lock);
    // A request answered here may be the kernel's own end, which comes
    // back here.
    if (!ahead.storer.joinable() || ahead.stopping)
        return;
    ahead.stopping = true;
    ahead.wake.notify_one();
    while (ahead.storing) {
        guard.unlock();
        answerone(fs.session);
        guard.lock();
    }
    guard.unlock();
    ahead.storer.join();
}

const fuse_lowlevel_ops& mountoperations()
{
    static const fuse_lowlevel_ops operations = [] {
        fuse_lowlevel_ops ops{};
        ops.init = init;
        ops.destroy = destroy;
        ops.lookup = lookup;
        ops.getattr = getattr;
        ops.open = open;
        ops.read = read;
        ops.opendir = opendir;
        ops.readdir = readdir;
        ops.readdirplus = readdirplus;
        ops.statfs = statfs;
        return ops;
    }();
    return operations;
}
