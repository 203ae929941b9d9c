#pragma once
// The one way an image stage spreads its work over threads: POSIX threads
// created and joined inside one call, no pool, nothing kept between runs.
//
// run_bands:        a fixed plan of bands, body(i) once for every band; the
//                   stage decides the plan (results may depend on it), the
//                   runner only decides where each band runs.
// run_tile_workers: a number of workers that take tiles from one shared
//                   tile_counter until none are left; for work whose result
//                   does not depend on which worker takes which tile.
//
// Both: a thread that cannot be started does not lose its work (see each
// function); an exception thrown by any body is caught, every started
// thread is joined, and then the first exception caught is rethrown to the
// caller. The thread count itself comes from
// kv::sysinfo::worker_thread_count, read by the stage when it starts.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>

namespace kv::dispatch {

// What a run did with its threads.
struct run_report {
    int started = 0;        // threads started and joined
    int start_failures = 0; // threads that could not be started
};

// body(i) for i in [0, count), each exactly once. Bands [0, threaded) each
// get a thread; bands [threaded, count) run on the calling thread, in order,
// while those threads work; after them, every band whose thread could not
// be started runs on the calling thread, in order. Then every started
// thread is joined. threaded is clamped to [0, count); count <= 0 does
// nothing.
run_report run_bands(int count, int threaded, const std::function<void(int)>& body);

// Hands out tile indices 0 … count - 1, each once, to any number of threads.
class tile_counter {
public:
    explicit tile_counter(int64_t count) : count_(count < 0 ? 0 : count) { }
    tile_counter(const tile_counter&) = delete;
    tile_counter& operator=(const tile_counter&) = delete;

    // The next tile, or -1 when every tile has been handed out.
    int64_t next()
    {
        const int64_t i = next_.fetch_add(1, std::memory_order_relaxed);
        return i < count_ ? i : -1;
    }
    int64_t count() const { return count_; }

private:
    const int64_t count_;
    std::atomic<int64_t> next_{0};
};

// body(worker, tiles) for worker in [0, workers): workers 0 … workers - 2 on
// threads started in that order, the last on the calling thread; each body
// takes tiles from the one counter until next() gives -1. A thread that
// cannot be started stops the starting (no further threads are tried): the
// workers already running and the calling thread take the remaining tiles
// between them, so every tile is still taken exactly once; the report tells
// the caller, whose rule may make that a failure. workers < 1 counts as 1.
run_report run_tile_workers(int workers, int64_t tile_count,
                            const std::function<void(int worker, tile_counter& tiles)>& body);

// Faults the pages of a freshly allocated block in on up to `workers`
// threads (one write per page; the contents stay undefined). Left to a
// single writer, a large image waits for the kernel to clear every page on
// that one thread; spread out, the clearing runs in parallel before the
// block is used.
void touch_pages(void* block, std::size_t bytes, int workers);

namespace testing {
// Bit i set: the thread of band i (run_bands) or of worker i
// (run_tile_workers) cannot be started, for i below 64. 0 restores normal
// starts. For tests of the stages' fallbacks.
void fail_thread_starts(uint64_t mask);
} // namespace testing

} // namespace kv::dispatch
