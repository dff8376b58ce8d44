/*
 * Passes steps from a walking thread to the converter through a ring of reused blocks. The walker
 * fills a block and hands it over by raising published; the converter empties it and gives it back
 * by raising consumed. A block thus belongs to one side at a time, and its contents need no lock.
 */
#include "companions/tar/walkthread.h"

#include <algorithm>
#include <system_error>
#include <utility>

namespace {

constexpr int spins = 100;

// Waits until `ready` holds: spinning first, then asleep on `wake` with
// `sleeping` set, so that the other side knows to wake it. The flag is set
// before `ready` is tested for the last time, and the other side changes
// what `ready` tests before it reads the flag, so no wake is missed.
template <typename condition>
void waitfor(std::mutex& lock, std::condition_variable& wake, std::atomic<bool>& sleeping, condition ready)
{
    for (int spin = 0; spin < spins; ++spin) {
        if (ready())
            return;
        std::this_thread::yield();
    }
    std::unique_lock<std::mutex> guard(lock);
    sleeping = true;
    wake.wait(guard, ready);
    sleeping = false;
}

void wakeup(std::mutex& lock, std::condition_variable& wake, const std::atomic<bool>& sleeping)
{
    // The lock closes the gap between the sleeper's last test and its sleep, where a notification
    // would be lost.
    if (sleeping) {
        const std::lock_guard<std::mutex> guard(lock);
        wake.notify_one();
    }
}

} // namespace

walkthread::walkthread(std::size_t size)
    : blocksize(size)
    , blocks(blockcount)
{
    for (block& each : blocks) {
        each.bytes.resize(blocksize);
        each.used = 0;
        each.steps.reserve(moststeps);
    }
}

walkthread::~walkthread()
{
    stopping = true;
    {
        const std::lock_guard<std::mutex> guard(lock);
        wakewalker.notify_one();
    }
    if (walker.joinable())
        walker.join();
}

int walkthread::start(std::function<int()> walk)
{
    try {
        walker = std::thread([this, walk = std::move(walk)] {
            // filling is null until this first acquire, and makeroom reads through it.
            if (!acquire())
                return;
            const int status = walk();
            if (makeroom(false)) {
                filling->steps.push_back({walkstep::endstep, {}, nullptr, 0, status});
                publish();
            }
        });
    } catch (const std::system_error& failure) {
        return failure.code().value();
    }
    return 0;
}

bool walkthread::push(walkstep step)
{
    // While a piece is read the block may grow past moststeps, since moving on would publish the
    // piece with its size still 0.
    if (!readingpiece && !makeroom(false))
        return false;
    filling->steps.push_back(std::move(step));
    return !stopping;
}

bool walkthread::makeroom(bool forbytes)
{
    if (filling->steps.size() < moststeps && (!forbytes || filling->used < blocksize))
        return true;
    return publish() && acquire();
}

bool walkthread::publish()
{
    ++published;
    wakeup(lock, wakeconverter, converterwaits);
    return !stopping;
}

bool walkthread::acquire()
{
    // With 6 published and 2 consumed all four blocks are out; a third consumed frees block 6 % 4
    // = 2.
    waitfor(lock, wakewalker, walkerwaits, [this] { return stopping || published - consumed < blockcount; });
    if (stopping)
        return false;
    filling = &blocks[published % blockcount];
    filling->used = 0;
    filling->steps.clear();
    return true;
}

walkstep walkthread::next()
{
    if (taken && nextstep < taken->steps.size())
        return std::move(taken->steps[nextstep++]);

    if (taken) {
        // The block is given back only here, since the last step handed out may point into its
        // bytes.
        taken = nullptr;
        ++consumed;
        wakeup(lock, wakewalker, walkerwaits);
    }
    // After the end step nothing more is published, so a further call would wait for ever.
    waitfor(lock, wakeconverter, converterwaits, [this] { return published != consumed; });
    taken = &blocks[consumed % blockcount];
    nextstep = 0;
    return std::move(taken->steps[nextstep++]);
}
