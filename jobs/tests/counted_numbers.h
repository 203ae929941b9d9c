#pragma once
// The output sequence numbers of a test's own, for a job queue that no
// preferences store stands behind.
#include <utility>

#include "jobs/job_queue.h"

namespace kv::jobs::testing {

struct counted_numbers {
    int next = 1; // the number the next job takes
    sequence_source source()
    {
        return {[this](int increment) { return std::exchange(next, next + increment); }, [this] { return next; },
                [this](int start) { next = start; }};
    }
};

} // namespace kv::jobs::testing
