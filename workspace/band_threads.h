#pragma once
// Threads of the working-plane stages.
//
// workspace_thread_count(): the thread count a stage starts with, read when
//   the stage starts (active processors, halved while the user asked to
//   reduce processor use).
// run_band_threads(n, body): calls body(i) for every i in 0 ... n - 1, bands
//   0 ... n - 2 each on a thread of its own and band n - 1 on the calling
//   thread; a band whose thread cannot be started runs on the calling thread
//   afterwards, so every band runs exactly once. Every thread is joined
//   before it returns. False, with no band run, when the thread handles
//   cannot be allocated.
#include <cstdint>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

int workspace_thread_count();

template <typename Body>
bool run_band_threads(uint64_t n, Body&& body)
{
    if (n == 0)
        return true;
    std::vector<std::thread> threads;
    std::vector<uint64_t> unstarted;
    try {
        threads.reserve(n - 1);
        unstarted.reserve(n - 1);
    } catch (const std::bad_alloc&) {
        return false;
    }
    for (uint64_t i = 0; i + 1 < n; ++i) {
        try {
            threads.emplace_back([&body, i] { body(i); });
        } catch (const std::system_error&) {
            unstarted.push_back(i);
        }
    }
    body(n - 1);
    for (uint64_t i : unstarted)
        body(i);
    for (std::thread& t : threads)
        t.join();
    return true;
}
