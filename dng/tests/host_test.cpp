// The host's thread and strip rules, watched through a task that records
// every call.
#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

#include "dng/vx_dng_host.h"
#include "platform/dispatch/parallel_runner.h"
#include "platform/dngsdk/dng_area_task.h"
#include "platform/dngsdk/dng_exceptions.h"
#include "platform/sysinfo/sysinfo.h"

namespace {

// Forces the CPU count the host sees. The destructor resets it to 0, so the force ends with the
// scope even when an assertion returns early.
struct forced_threads {
    explicit forced_threads(int n) { kv::sysinfo::force_active_cpu_count(n); }
    ~forced_threads() { kv::sysinfo::force_active_cpu_count(0); }
};

// Ordered by part index, because parts finish on threads in any order.
struct part_call {
    uint32_t index;
    dng_rect area;
    bool operator<(const part_call& o) const { return index < o.index; }
};

// Records the threads, parts and tiles the host gives it. It can throw on one part to test error
// handling.
class recording_task : public dng_area_task {
public:
    // The default thread limit is the largest positive int32, which leaves the count to the host.
    recording_task(const char* name, dng_point max_tile, uint32_t min_area, uint32_t max_threads = 0x7FFFFFFF)
        : dng_area_task(name)
    {
        max_tile_size_ = max_tile;
        min_task_area_ = min_area;
        max_threads_ = max_threads;
    }
    void start(uint32_t threads, const dng_rect&, const dng_point&, dng_memory_allocator* allocator,
               dng_abort_sniffer*) override
    {
        started = threads;
        EXPECT_NE(allocator, nullptr);
    }
    // Parts run on several threads, so the records are taken under the mutex. The base walk then
    // splits the part into tiles and calls process for each.
    void process_on_thread(uint32_t index, const dng_rect& area, const dng_point& tile, dng_abort_sniffer* sniffer,
                           dng_area_task_progress* progress) override
    {
        {
            std::lock_guard<std::mutex> lock(mutex);
            calls.push_back({index, area});
            thread_ids.insert(std::this_thread::get_id());
        }
        dng_area_task::process_on_thread(index, area, tile, sniffer, progress);
    }
    void process(uint32_t index, const dng_rect& tile, dng_abort_sniffer*) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        ++tiles;
        // Throws on one chosen part index only; -1 never matches.
        if (throw_on_index == int(index))
            throw dng_exception(dng_error_write_file);
        (void)tile;
    }
    void finish(uint32_t threads) override { finished = threads; }

    std::mutex mutex;
    std::vector<part_call> calls;
    std::set<std::thread::id> thread_ids;
    uint32_t started = 0, finished = 0, tiles = 0;
    int throw_on_index = -1;
};

// Strips run the full width and split the rows into whole strips, at most one per thread. For 100
// × 6000 on 8 threads, 32-row strips give 0–32, 32–64, and 64–100 for the rest. An area below the
// minimum, such as 64 × 100 = 6400 < 256 × 256, stays on one thread.
TEST(vx_dng_host, strip_rule_cuts_rows_into_whole_strips_capped_at_the_thread_count)
{
    struct strip_case {
        const char* what;
        int threads;
        dng_rect area;
        dng_point tile;
        uint32_t min_area;
        std::vector<std::pair<int32_t, int32_t>> strips; // top, bottom of each part
    };
    const strip_case cases[] = {
        {"one processor", 1, dng_rect(0, 0, 500, 600), {16, 16}, 256, {{0, 500}}},
        {"100 x 6000 on 8 threads", 8, dng_rect(0, 0, 100, 6000), {16, 128}, 1024, {{0, 32}, {32, 64}, {64, 100}}},
        {"offset area", 4, dng_rect(10, 5, 410, 805), {16, 16}, 256, {{10, 110}, {110, 210}, {210, 310}, {310, 410}}},
        {"minimum area keeps it on one thread", 8, dng_rect(0, 0, 64, 100), {16, 16}, 256 * 256, {{0, 64}}},
        // 37 columns: rows shrink toward the 32-pixel rule, strips would
        // outnumber the threads; capped, the last strip takes the rest.
        {"odd width", 4, dng_rect(0, 0, 255, 37), {16, 16}, 16, {{0, 32}, {32, 64}, {64, 96}, {96, 255}}},
    };
    for (const strip_case& c : cases) {
        forced_threads t(c.threads);
        vx_dng_host host;
        recording_task task("some task", c.tile, c.min_area);
        host.run_area_task(task, c.area);
        std::sort(task.calls.begin(), task.calls.end());
        ASSERT_EQ(task.calls.size(), c.strips.size()) << c.what;
        for (size_t i = 0; i < c.strips.size(); ++i) {
            EXPECT_EQ(task.calls[i].index, i) << c.what;
            EXPECT_EQ(task.calls[i].area, dng_rect(c.strips[i].first, c.area.l, c.strips[i].second, c.area.r))
                << c.what;
        }
        EXPECT_EQ(task.started, c.strips.size()) << c.what;
        EXPECT_EQ(task.finished, c.strips.size()) << c.what;
        // The host's thread count follows the forced CPU count.
        EXPECT_EQ(host.thread_count, uint32_t(c.threads)) << c.what;
        // The calling thread also runs a part, so the number of distinct threads never exceeds the
        // count.
        EXPECT_LE(task.thread_ids.size(), size_t(c.threads)) << c.what;
    }
}

// For tasks with the tile-writing names in these rows, each part gets one tile-sized area and
// exactly one process call. An area that yields only one part is instead walked whole.
TEST(vx_dng_host, tile_rule_gives_each_thread_one_call_over_one_tile)
{
    struct tile_case {
        const char* name;
        int threads;
        dng_rect area;
        dng_point tile;
        uint32_t parts;
    };
    const tile_case cases[] = {
        {"dng_write_tiles", 8, dng_rect(0, 0, 512, 512), {256, 256}, 2},
        {"dng_write_tiles_and_more", 8, dng_rect(0, 0, 512, 512), {256, 256}, 2},
        {"dng_write_tiles", 4, dng_rect(0, 0, 2560, 2560), {256, 256}, 4},
        {"dng_write_tiles", 8, dng_rect(0, 0, 200, 200), {256, 256}, 1},
        {"dng_write_tiles", 1, dng_rect(0, 0, 2560, 2560), {256, 256}, 1},
    };
    for (const tile_case& c : cases) {
        forced_threads t(c.threads);
        vx_dng_host host;
        recording_task task(c.name, c.tile, 1);
        host.run_area_task(task, c.area);
        ASSERT_EQ(task.calls.size(), c.parts) << c.name;
        EXPECT_EQ(task.started, c.parts);
        EXPECT_EQ(task.finished, c.parts);
        if (c.parts > 1) {
            for (const part_call& call : task.calls)
                EXPECT_EQ(call.area, dng_rect(0, 0, c.tile.v, c.tile.h));
            EXPECT_EQ(task.tiles, c.parts) << "one process call per thread";
        } else {
            EXPECT_EQ(task.calls[0].area, c.area) << "a single part walks the whole area";
        }
    }
}

TEST(vx_dng_host, task_thread_limit_and_empty_area)
{
    forced_threads t(8);
    vx_dng_host host;
    // A task limit of 1 keeps a 1000 × 1000 area on one part, and the host reports one thread.
    recording_task limited("limited", {16, 16}, 16, 1);
    host.run_area_task(limited, dng_rect(0, 0, 1000, 1000));
    EXPECT_EQ(limited.calls.size(), 1u);
    EXPECT_EQ(host.thread_count, 1u);
    EXPECT_EQ(host.area_task_thread_count(), 1u);

    recording_task empty("empty", {16, 16}, 16);
    // A zero-height area and one whose right edge is left of its left edge both return without
    // starting the task.
    host.run_area_task(empty, dng_rect(5, 5, 5, 100));
    host.run_area_task(empty, dng_rect(0, 10, 100, 3));
    EXPECT_TRUE(empty.calls.empty());
    EXPECT_EQ(empty.started, 0u);
}

TEST(vx_dng_host, an_exception_on_a_worker_thread_reaches_the_caller_after_the_join)
{
    // Indices 0 and 2 fail on worker threads and 3 on the calling thread. Each time, all four
    // parts still run, the exception is rethrown after the join, and finish is skipped.
    for (int failing : {0, 2, 3}) {
        forced_threads t(4);
        vx_dng_host host;
        recording_task task("failing", {16, 16}, 16);
        task.throw_on_index = failing; // 3 is the calling thread's strip
        try {
            host.run_area_task(task, dng_rect(0, 0, 400, 400));
            ADD_FAILURE() << "no exception";
        } catch (const dng_exception& e) {
            EXPECT_EQ(e.error_code(), dng_error_write_file);
        }
        EXPECT_EQ(task.calls.size(), 4u) << "every part ran";
        EXPECT_EQ(task.finished, 0u) << "finish is not called after a failure";
    }
}

TEST(vx_dng_host, rectangle_overflow_is_thrown_before_any_thread_starts)
{
    vx_dng_host host;
    recording_task task("overflow", {16, 16}, 16);
    try {
        // The height INT32_MAX − INT32_MIN does not fit in int32, so the host throws before
        // starting any part.
        host.run_area_task(task, dng_rect(INT32_MIN, 0, INT32_MAX, 10));
        ADD_FAILURE();
    } catch (const dng_exception& e) {
        EXPECT_EQ(e.error_code(), dng_error_unknown);
        EXPECT_STREQ(e.what(), "Overflow computing rectangle height");
    }
    EXPECT_TRUE(task.calls.empty());
}

TEST(vx_dng_host, reduce_processor_use_halves_the_threads_of_every_task)
{
    forced_threads t(8);
    // The flag is global, so the test sets it back to false before it ends; later tests would
    // otherwise see half the threads.
    kv::sysinfo::g_reduce_processor_use.store(true);
    vx_dng_host host;
    EXPECT_EQ(host.thread_count, 4u);
    recording_task strips("some task", {16, 16}, 256);
    host.run_area_task(strips, dng_rect(0, 0, 800, 800));
    EXPECT_EQ(strips.started, 4u);
    EXPECT_EQ(host.thread_count, 4u);
    recording_task tiles("dng_write_tiles", {256, 256}, 1);
    host.run_area_task(tiles, dng_rect(0, 0, 2560, 2560));
    EXPECT_EQ(tiles.started, 4u);

    // The flag is read afresh by every task.
    kv::sysinfo::g_reduce_processor_use.store(false);
    recording_task again("some task", {16, 16}, 256);
    host.run_area_task(again, dng_rect(0, 0, 800, 800));
    EXPECT_EQ(again.started, 8u);
    EXPECT_EQ(host.thread_count, 8u);
}

TEST(vx_dng_host, parts_whose_thread_cannot_start_run_on_the_calling_thread)
{
    forced_threads t(4);
    for (const char* name : {"some task", "dng_write_tiles"}) {
        vx_dng_host host;
        // Tile size 100 for the tile-writing name, 16 for the strip task, over the same 400 × 400
        // area.
        recording_task task(name, name[0] == 'd' ? dng_point(100, 100) : dng_point(16, 16), 16);
        // Bits 0 and 2 make those thread starts fail. The mask is cleared right after, so later
        // tasks start threads normally.
        kv::dispatch::testing::fail_thread_starts(0b0101);
        host.run_area_task(task, dng_rect(0, 0, 400, 400));
        kv::dispatch::testing::fail_thread_starts(0);
        std::sort(task.calls.begin(), task.calls.end());
        // Parts whose thread could not start still run, on the calling thread. So all four indices
        // appear and finish sees four.
        ASSERT_EQ(task.calls.size(), 4u) << name;
        for (uint32_t i = 0; i < 4; ++i)
            EXPECT_EQ(task.calls[i].index, i) << name;
        EXPECT_EQ(task.finished, 4u) << name;
    }
}

} // namespace
