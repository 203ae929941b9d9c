#pragma once
// Runs the bands of one demosaic pass on POSIX threads created and joined
// inside the call. A band whose thread cannot be created runs on the calling
// thread instead, so every band is processed once and only started threads
// are joined.
#include <cstdint>
#include <functional>

namespace kv::demosaic {

// body(i) for i in [0, count). Bands [0, threaded) each get a thread; the
// rest run on the calling thread while those threads work.
void run_bands(int count, int threaded, const std::function<void(int)>& body);

namespace testing {
// Bit i set: creating the thread of band i fails (bands 0..63). For tests.
void fail_thread_creation(uint64_t band_mask);
} // namespace testing

} // namespace kv::demosaic
