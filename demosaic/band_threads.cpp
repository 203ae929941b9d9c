/*
 * Runs body(i) once for each i below count. After threaded is clamped, bands 0 .. threaded - 1
 * each get their own pthread and the remaining bands run on the calling thread. Any band whose
 * thread could not start then runs on the caller, and every started thread is joined before
 * returning. A test mask can make chosen band indexes refuse to start.
 */
#include "demosaic/band_threads.h"

#include <atomic>
#include <pthread.h>
#include <vector>

namespace kv::demosaic {
namespace {

std::atomic<uint64_t> failing_bands{0};

struct band_call {
    const std::function<void(int)>* body;
    int index;
};

void* band_entry(void* arg)
{
    auto* call = static_cast<band_call*>(arg);
    (*call->body)(call->index);
    return nullptr;
}

bool start_thread(pthread_t* handle, band_call* call)
{
    // Indexes of 64 and above are never masked, since shifting a 64-bit value that far is
    // undefined.
    if (call->index < 64 && (failing_bands.load(std::memory_order_relaxed) >> call->index & 1))
        return false;
    return pthread_create(handle, nullptr, band_entry, call) == 0;
}

} // namespace

void run_bands(int count, int threaded, const std::function<void(int)>& body)
{
    if (count <= 0)
        return;
    // threaded ends up in 0 .. count, so it can never ask for more threads than bands.
    if (threaded > count)
        threaded = count;
    if (threaded < 0)
        threaded = 0;
    std::vector<pthread_t> handles(threaded);
    // Each thread reads its own entry in calls, so the vector must stay alive until the joins
    // below.
    std::vector<band_call> calls(threaded);
    std::vector<bool> started(threaded, false);
    for (int i = 0; i < threaded; ++i) {
        calls[i] = {&body, i};
        started[i] = start_thread(&handles[i], &calls[i]);
    }
    for (int i = threaded; i < count; ++i)
        body(i);
    for (int i = 0; i < threaded; ++i)
        if (!started[i])
            body(i);
    for (int i = 0; i < threaded; ++i)
        if (started[i])
            pthread_join(handles[i], nullptr);
}

namespace testing {
void fail_thread_creation(uint64_t band_mask)
{
    failing_bands.store(band_mask, std::memory_order_relaxed);
}
} // namespace testing

} // namespace kv::demosaic
