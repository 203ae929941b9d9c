/*
 * Tests the parallel runner, forcing thread starts to fail through testing::fail_thread_starts.
 * run_bands must run every band exactly once: on its own thread when that thread started, and on
 * the calling thread otherwise. run_tile_workers must hand out every tile once however many
 * workers start, and both runners must rethrow a body's exception only after every body ended.
 * touch_pages must write exactly one byte per 4096-byte step whatever threads start.
 */
#include "platform/dispatch/parallel_runner.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

using kv::dispatch::run_bands;
using kv::dispatch::run_report;
using kv::dispatch::run_tile_workers;
using kv::dispatch::tile_counter;

namespace {

// Sets the start mask for one scope and restores normal starts when the scope ends, including when
// the test leaves it early.
struct failing_starts {
    explicit failing_starts(uint64_t mask) { kv::dispatch::testing::fail_thread_starts(mask); }
    ~failing_starts() { kv::dispatch::testing::fail_thread_starts(0); }
};

// Which thread ran each band, and how often each band ran.
struct band_log {
    // Both vectors hold one slot per band; record() takes the mutex because the bands of one run
    // record from several threads.
    explicit band_log(int n) : runs(n), where(n) { }
    std::mutex mutex;
    std::vector<int> runs;
    std::vector<std::thread::id> where;
    void record(int i)
    {
        std::lock_guard<std::mutex> lock(mutex);
        ++runs[i];
        where[i] = std::this_thread::get_id();
    }
};

TEST(RunBands, EveryBandRunsOnceWhereverItsThreadCouldStart)
{
    struct row {
        const char* what;
        int count, threaded;
        uint64_t failing;
        int started, failures;
    };
    // Each row gives count, threaded, the failing mask, and the expected started and failure
    // counts. In "two starts fail", mask 0b1010 fails bands 1 and 3, leaving 2 started and 2
    // failed; in "every start fails", all 5 threaded bands fail.
    const row rows[] = {
        {"all on threads", 4, 4, 0, 4, 0},        {"caller takes the last", 5, 4, 0, 4, 0},
        {"nothing threaded", 3, 0, 0, 0, 0},      {"threaded clamped to count", 2, 9, 0, 2, 0},
        {"negative threaded", 2, -3, 0, 0, 0},    {"two starts fail", 4, 4, 0b1010, 2, 2},
        {"every start fails", 6, 5, ~0ull, 0, 5},
    };
    const std::thread::id caller = std::this_thread::get_id();
    for (const row& r : rows) {
        failing_starts f(r.failing);
        band_log log(r.count);
        const run_report rep = run_bands(r.count, r.threaded, [&](int i) { log.record(i); });
        EXPECT_EQ(rep.started, r.started) << r.what;
        EXPECT_EQ(rep.start_failures, r.failures) << r.what;
        for (int i = 0; i < r.count; ++i) {
            EXPECT_EQ(log.runs[i], 1) << r.what << " band " << i;
            // A band belongs on the caller when it is past threaded or its start bit is set. With
            // threaded -3 every band index is at least -3, so all run on the caller; with threaded
            // 9 no band is, so both bands must be off the caller.
            const bool on_caller = i >= r.threaded || (i < 64 && (r.failing >> i & 1));
            if (on_caller)
                EXPECT_EQ(log.where[i], caller) << r.what << " band " << i;
            else
                EXPECT_NE(log.where[i], caller) << r.what << " band " << i;
        }
    }
    // A count of 0 must not call the body, so any call fails the test.
    const run_report none = run_bands(0, 4, [](int) { ADD_FAILURE(); });
    EXPECT_EQ(none.started, 0);
}

TEST(RunBands, FirstExceptionIsRethrownAfterEveryBandRan)
{
    // Bands 0 and 2 fail on started threads and band 3 on the caller; in every case all four bands
    // still run and exactly that band's exception arrives.
    for (int failing : {0, 2, 3}) { // band 3 runs on the calling thread
        std::atomic<int> ran{0};
        try {
            run_bands(4, 3, [&](int i) {
                ++ran;
                if (i == failing)
                    throw std::runtime_error("band " + std::to_string(i));
            });
            ADD_FAILURE() << "no exception";
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(std::string(e.what()), "band " + std::to_string(failing));
        }
        EXPECT_EQ(ran.load(), 4) << failing;
    }
    // Every band throws: one of them reaches the caller, nothing is lost to
    // std::terminate.
    EXPECT_THROW(run_bands(3, 3, [](int) { throw std::logic_error("x"); }), std::logic_error);
}

TEST(RunTileWorkers, CounterHandsOutEveryTileOnce)
{
    struct row {
        int workers;
        int64_t tiles;
        uint64_t failing;
    };
    // The rows cover one worker, many tiles, more workers than tiles, no tiles, and workers 0
    // (taken as 1). They also cover the second thread failing to start and every start failing.
    const row rows[] = {{1, 10, 0}, {4, 1000, 0}, {8, 3, 0}, {4, 0, 0}, {0, 5, 0}, {4, 500, 0b0010}, {4, 500, ~0ull}};
    for (const row& r : rows) {
        failing_starts f(r.failing);
        std::vector<std::atomic<int>> taken(r.tiles);
        std::mutex mutex;
        std::set<int> workers_seen;
        const run_report rep = run_tile_workers(r.workers, r.tiles, [&](int w, tile_counter& tiles) {
            EXPECT_EQ(tiles.count(), r.tiles);
            {
                std::lock_guard<std::mutex> lock(mutex);
                workers_seen.insert(w);
            }
            for (int64_t i = tiles.next(); i >= 0; i = tiles.next())
                ++taken[i];
            // Once next() has given -1, the counter stays exhausted for every later call.
            EXPECT_EQ(tiles.next(), -1);
        });
        for (int64_t i = 0; i < r.tiles; ++i)
            EXPECT_EQ(taken[i].load(), 1) << r.workers << " workers, tile " << i;
        const int workers = r.workers < 1 ? 1 : r.workers;
        if (r.failing == 0) {
            EXPECT_EQ(rep.started, workers - 1);
            EXPECT_EQ(rep.start_failures, 0);
            EXPECT_EQ(int(workers_seen.size()), workers);
        } else {
            // Starting stops at the first failure; the caller is the last worker.
            const int started = r.failing == ~0ull ? 0 : 1;
            EXPECT_EQ(rep.started, started);
            EXPECT_EQ(rep.start_failures, 1);
            EXPECT_EQ(int(workers_seen.size()), started + 1);
            EXPECT_TRUE(workers_seen.count(workers - 1));
        }
    }
}

TEST(RunTileWorkers, ExceptionReachesTheCallerAfterTheJoin)
{
    std::atomic<int> finished{0};
    try {
        run_tile_workers(4, 100, [&](int w, tile_counter& tiles) {
            // Each worker drains the counter before counting itself finished, so all four finish
            // even though worker 1 then throws.
            while (tiles.next() >= 0) { }
            ++finished;
            if (w == 1)
                throw std::runtime_error("worker 1");
        });
        ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "worker 1");
    }
    EXPECT_EQ(finished.load(), 4);
}

} // namespace

TEST(TouchPages, WritesOnePlaceInEveryPageWhateverThreadsStart)
{
    // Sizes around the page and the 2 MB chunk; starts that fail must not
    // leave pages out.
    for (const size_t bytes : {size_t{1}, size_t{4096}, size_t{4097}, (size_t{2} << 20) + 5, size_t{5} << 20})
        for (const uint64_t failing : {uint64_t{0}, ~uint64_t{0}, uint64_t{0b10}}) {
            // Filled with 0xA5, so only bytes that touch_pages wrote read as 0.
            std::vector<unsigned char> block(bytes, 0xA5);
            kv::dispatch::testing::fail_thread_starts(failing);
            kv::dispatch::touch_pages(block.data(), bytes, 4);
            kv::dispatch::testing::fail_thread_starts(0);
            for (size_t at = 0; at < bytes; at += 4096)
                ASSERT_EQ(block[at], 0) << bytes << " " << at;
            // Exactly one zero per 4096-byte step: 4097 bytes give 2 (offsets 0 and 4096), and 5
            // MiB gives 1280.
            EXPECT_EQ(std::count(block.begin(), block.end(), 0), static_cast<long>((bytes + 4095) / 4096)) << bytes;
        }
    // A null block or a size of zero returns before any write, so the byte keeps its 7.
    kv::dispatch::touch_pages(nullptr, 100, 4); // nothing to touch
    unsigned char one = 7;
    kv::dispatch::touch_pages(&one, 0, 4);
    EXPECT_EQ(one, 7);
}
