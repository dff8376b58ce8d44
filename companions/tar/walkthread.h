// The walk of the archive on a thread of its own, ahead of the converter:
// what the walk gives (the entries to convert, their data, its error lines)
// arrives in the archive's order as steps, in blocks of several, while the tar stream of
// the entries before them is still being built and written. Reading the
// archive and building tar headers then take the time of the slower of the
// two, not of both. Blocks, not single steps, pass between the threads, as
// waking a thread costs more than converting an entry.
//
// Memory stays constant: a fixed number of blocks of fixed size.
#pragma once

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

struct walkstep {
    enum { filestep, directorystep, piecestep, zerosstep, reportstep, endstep } kind;
    std::string text; // the name of a file or directory, the line of a report
    const unsigned char* bytes; // a piece of a file's data
    std::size_t size; // a file's data size, a piece's bytes, zero bytes to make up
    int status; // the walk's, at its end
};

class walkthread {
public:
    // Blocks of `size` bytes each, which a piece of data never crosses.
    explicit walkthread(std::size_t size);
    walkthread(const walkthread&) = delete;
    walkthread& operator=(const walkthread&) = delete;
    // Stops the walk where it is and waits for the thread.
    ~walkthread();

    // Starts the walking thread, which runs `walk` and then gives an end
    // step with the status it returns; 0, or the error number when the
    // thread could not be started.
    int start(std::function<int()> walk);

    // The walking thread's side. Gives one step; false once the steps are
    // no longer taken.
    bool push(walkstep step);

    // Reads a piece of a file's data straight into its place in a block:
    // `read(buffer, room)` is given room for up to `size` bytes (less where
    // the block ends) and returns how many came, which `got` tells. The
    // piece's step comes before any step given while it is read. False once
    // the steps are no longer taken.
    template <typename reading> bool readpiece(std::size_t size, std::size_t& got, reading read)
    {
        if (!makeroom(true))
            return false;
        block& into = *filling;
        const std::size_t room = std::min(size, blocksize - into.used);
        unsigned char* bytes = into.bytes.data() + into.used;
        const std::size_t index = into.steps.size();
        into.steps.push_back({walkstep::piecestep, {}, bytes, 0, 0});
        readingpiece = true;
        got = read(bytes, room);
        readingpiece = false;
        into.steps[index].size = got;
        into.used += got;
        return true;
    }

    // The converter's side: the next step; an end step comes last. A
    // step's bytes stay valid until the next call.
    walkstep next();

private:
    struct block {
        std::vector<unsigned char> bytes;
        std::size_t used;
        std::vector<walkstep> steps;
    };

    // Makes sure the block being filled takes one more step, and a piece of
    // data when `forbytes`, by passing it on and taking the next one when it
    // is full; false when the walk is to stop.
    bool makeroom(bool forbytes);
    bool publish();
    bool acquire();

    static constexpr std::size_t blockcount = 4;
    const std::size_t blocksize;
    static constexpr std::size_t moststeps = 1024;

    std::vector<block> blocks;

    // The walking thread's block, and the converter's. While a piece is
    // read, a step given goes into the piece's block, so that the bytes of
    // the piece are not passed on before its step.
    block* filling = nullptr;
    bool readingpiece = false;
    block* taken = nullptr;
    std::size_t nextstep = 0;

    // The blocks filled, counted by the walking thread, and the blocks done
    // with, counted by the converter. A side that finds nothing to do spins
    // a moment before it sleeps, flagged, on its condition: a block fills in
    // less time than waking a sleeping thread takes.
    std::atomic<std::size_t> published{0};
    std::atomic<std::size_t> consumed{0};
    std::atomic<bool> stopping{false};
    std::mutex lock;
    std::condition_variable wakewalker;
    std::condition_variable wakeconverter;
    std::atomic<bool> walkerwaits{false};
    std::atomic<bool> converterwaits{false};
    std::thread walker;
};
