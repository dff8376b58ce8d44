// The archive walked ahead on a second thread: its entry headers and data
// arrive in the archive's order, in blocks of several entries, while the tar
// stream of the entries before them is still being built and written.
// Reading the archive and building tar headers then take the time of the
// slower of the two, not of both. Blocks, not single entries, pass between
// the threads, as waking a thread costs more than converting an entry.
//
// Memory stays constant: a fixed number of blocks of fixed size.
#pragma once

#include "archive/archivereader.h"

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <thread>
#include <vector>

struct walkstep {
    enum { entrystep, piecestep, endstep } kind;
    entryheader header; // an entry's header
    const unsigned char* bytes; // a piece of a file entry's data
    std::size_t got;
    bool ateof; // the reader's flags after the step: a piece
    bool failed; // with ateof set came short
};

class readahead {
public:
    // The reader has read the archive header; from here on it belongs to
    // the walking thread. A file entry's data follows its header in pieces,
    // until the entry's size is reached or a piece comes short.
    explicit readahead(archivereader& reader);
    readahead(const readahead&) = delete;
    readahead& operator=(const readahead&) = delete;
    // Stops the walk where it is and waits for the thread.
    ~readahead();

    // Starts the walking thread; 0, or the error number when it could not
    // be started.
    int start();

    // The next step of the walk; an end step comes last. A step's bytes stay
    // valid until the next call.
    walkstep next();

private:
    struct block {
        std::vector<unsigned char> bytes;
        std::size_t used;
        std::vector<walkstep> steps;
    };

    void walk();
    // Makes sure the block being filled takes one more step, and a piece of
    // data when `forbytes`, by passing it on and taking the next one when it
    // is full; false when the walk is to stop.
    bool makeroom(bool forbytes);
    bool publish();
    bool acquire();

    static constexpr std::size_t blockcount = 4;
    static constexpr std::size_t blocksize = 256 * 1024;
    static constexpr std::size_t moststeps = 1024;

    archivereader& reader;
    std::vector<block> blocks;

    // The walking thread's block, and the converter's.
    block* filling = nullptr;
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
