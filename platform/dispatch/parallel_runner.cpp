/*
 * Runs an image stage's bodies on POSIX threads that are created and joined within one call. Each
 * thread gets a thread_call pointing at the shared body and the shared first_failure, and start()
 * creates the thread unless the test mask says its index must fail. run_bands reruns on the caller
 * any band whose thread did not start; run_tile_workers lets the caller share the tiles instead.
 * Both join every started thread before rethrowing the first exception any body threw.
 */
#include "platform/dispatch/parallel_runner.h"

#include <algorithm>
#include <exception>
#include <memory>
#include <mutex>
#include <pthread.h>
#include <vector>

namespace kv::dispatch {
namespace {

// Bit i makes start() refuse index i; it is set only through testing::fail_thread_starts.
std::atomic<uint64_t> failing_starts{0};

// Keeps the first exception any body throws.
class first_failure {
public:
    void capture()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!error_)
            error_ = std::current_exception();
    }
    void rethrow()
    {
        if (error_)
            std::rethrow_exception(error_);
    }

private:
    std::mutex mutex_;
    std::exception_ptr error_;
};

// One thread's call: its index and the body to run with it.
struct thread_call {
    const std::function<void(int)>* body = nullptr;
    first_failure* failure = nullptr;
    int index = 0;
    pthread_t handle{};
    bool started = false;
};

void run_caught(const std::function<void(int)>& body, int index, first_failure& failure)
{
    try {
        body(index);
    } catch (...) {
        failure.capture();
    }
}

void* thread_entry(void* arg)
{
    auto* call = static_cast<thread_call*>(arg);
    run_caught(*call->body, call->index, *call->failure);
    return nullptr;
}

bool start(thread_call& call)
{
    // The index < 64 test keeps the shift within the 64-bit mask; higher indices always try to
    // start.
    if (call.index < 64 && (failing_starts.load(std::memory_order_relaxed) >> call.index & 1))
        return false;
    // started records whether pthread_create succeeded, so join_started joins only real threads
    // and run_bands knows which bands to run again.
    call.started = pthread_create(&call.handle, nullptr, thread_entry, &call) == 0;
    return call.started;
}

int join_started(std::vector<thread_call>& calls)
{
    int joined = 0;
    for (thread_call& c : calls)
        if (c.started) {
            pthread_join(c.handle, nullptr);
            ++joined;
        }
    return joined;
}

} // namespace

run_report run_bands(int count, int threaded, const std::function<void(int)>& body)
{
    run_report report;
    if (count <= 0)
        return report;
    if (threaded > count)
        threaded = count;
    if (threaded < 0)
        threaded = 0;
    first_failure failure;
    // The calls live until every thread is joined; the vector never grows
    // after a thread has its address.
    std::vector<thread_call> calls(threaded);
    for (int i = 0; i < threaded; ++i) {
        calls[i].body = &body;
        calls[i].failure = &failure;
        calls[i].index = i;
        if (!start(calls[i]))
            ++report.start_failures;
    }
    for (int i = threaded; i < count; ++i)
        run_caught(body, i, failure);
    // Example: count 5, threaded 4, mask 0b1010. Bands 1 and 3 fail to start, so the caller runs
    // band 4, then 1 and 3, and the report reads started 2, start_failures 2.
    for (int i = 0; i < threaded; ++i)
        if (!calls[i].started)
            run_caught(body, i, failure);
    report.started = join_started(calls);
    // Rethrown only after the join, so no thread still reads the calls or failure, which live in
    // this frame.
    failure.rethrow();
    return report;
}

run_report run_tile_workers(int workers, int64_t tile_count,
                            const std::function<void(int worker, tile_counter& tiles)>& body)
{
    if (workers < 1)
        workers = 1;
    tile_counter tiles(tile_count);
    // The tile_counter and this adapter live on the caller's stack; join_started returns before
    // either goes out of scope.
    const std::function<void(int)> worker = [&](int w) { body(w, tiles); };
    run_report report;
    first_failure failure;
    std::vector<thread_call> calls(workers - 1);
    for (int i = 0; i < workers - 1; ++i) {
        calls[i].body = &worker;
        calls[i].failure = &failure;
        calls[i].index = i;
        if (!start(calls[i])) {
            // Set to 1 rather than counted, because the loop stops at the first failure; the tiles
            // of the missing workers go to those already running.
            report.start_failures = 1;
            break;
        }
    }
    // The caller is the last worker, index workers - 1, so with a single worker no thread is
    // created.
    run_caught(worker, workers - 1, failure);
    report.started = join_started(calls);
    failure.rethrow();
    return report;
}

void touch_pages(void* block, std::size_t bytes, int workers)
{
    constexpr std::size_t chunk = std::size_t{2} << 20, page = 4096;
    if (!block || bytes == 0)
        return;
    // Volatile, so the writes are still made although their values are never read.
    auto* p = static_cast<volatile unsigned char*>(block);
    // Rounded up: 2 MiB + 5 bytes gives 2 chunks, and the second covers only its first 5 bytes, so
    // it gets one write at its start.
    const int64_t chunks = static_cast<int64_t>((bytes + chunk - 1) / chunk);
    // Since bytes > 0 here, chunks is at least 1.
    if (workers > chunks)
        workers = static_cast<int>(chunks);
    run_tile_workers(workers, chunks, [&](int, tile_counter& tiles) {
        for (int64_t i = tiles.next(); i >= 0; i = tiles.next()) {
            const std::size_t end = std::min(bytes, static_cast<std::size_t>(i + 1) * chunk);
            for (std::size_t at = static_cast<std::size_t>(i) * chunk; at < end; at += page)
                p[at] = 0;
        }
    });
}

namespace testing {
void fail_thread_starts(uint64_t mask)
{
    failing_starts.store(mask, std::memory_order_relaxed);
}
} // namespace testing

} // namespace kv::dispatch
