#pragma once
// The float pipeline of a conversion job, as the job runner calls it, for
// the quality tool and the benchmarks: split, working space, X-Trans
// post-processing, luminance stage 1, colour, sharpening or the light
// deconvolution, luminance stage 2, back to RGB, join.
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

struct raw_image_context;

namespace kv::nr_quality {

struct chain_options {
    int luminance = 0; // levels as the options give them: 1 off, 0 default, 2 to 4
    int colour = 0;
    int sharpening = 0;
    int raw_process_type = 0;
    int output_bits = 16;
};

// Seconds per stage, in the order they ran.
struct stage_time {
    std::string name;
    double seconds = 0;
};

// Runs the chain on a context that holds the demosaiced image (X-Trans when
// its filters are 9). The first failing stage's status, or 0.
int run_float_pipeline(raw_image_context& ctx, const chain_options& o, std::vector<stage_time>* times = nullptr);

} // namespace kv::nr_quality
