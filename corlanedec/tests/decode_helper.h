// Shared helpers of the decoder tests: synthetic mosaics and one-call decode.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

#include "corlanedec/CorlaneDec_API.h"
#include "tools/corlane_encoder/corlane_encoder.h"

namespace corlanedec_test {

// Work memory with the alignment the decoder needs.
struct work_memory {
    explicit work_memory(size_t bytes = CORLANEDEC_WORK_SIZE) : words((bytes + 7) / 8), size(uint32_t(bytes)) {}
    void* data() { return words.data(); }
    std::vector<uint64_t> words;
    uint32_t size;
};

struct decode_outcome {
    int init = 0;
    int decode = 0;
    CorlaneDecInfo info{};
    std::vector<uint16_t> mosaic;
};

inline CorlaneDecParam make_param(work_memory& work, const std::vector<uint8_t>& stream)
{
    CorlaneDecParam p{};
    p.workSize = work.size;
    p.dataSize = uint32_t(stream.size());
    p.workMemory = work.data();
    p.data = stream.data();
    return p;
}

// Init, decode into a mosaic pre-filled with `fill`, finish.
inline decode_outcome decode_stream(const std::vector<uint8_t>& stream, uint16_t fill = 0xDEAD)
{
    decode_outcome out;
    work_memory work;
    CorlaneDecParam p = make_param(work, stream);
    out.init = CorlaneDecInit(&out.info, &p);
    if (out.init == CORLANEDEC_OK) {
        out.mosaic.assign(size_t(out.info.width) * out.info.height, fill);
        p.output = out.mosaic.data();
        out.decode = CorlaneDecode(&p);
    }
    CorlaneDecFinish(&p);
    return out;
}

// Deterministic test pictures: smooth ramps with noise, edges and spikes so
// that escapes, context halving and every gradient class occur.
inline std::vector<uint16_t> make_mosaic(int width, int height, int bits, uint32_t seed, int noise = 40)
{
    std::vector<uint16_t> m(size_t(width) * size_t(height));
    const uint32_t maxval = (1u << bits) - 1;
    uint32_t state = seed * 2654435761u + 12345u;
    auto next = [&]() {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        return state;
    };
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            int64_t v = int64_t(maxval) * (x + 2 * y) / (width + 2 * height);
            v += int64_t(next() % uint32_t(2 * noise + 1)) - noise;
            if ((x / 97 + y / 53) % 5 == 0) v = int64_t(maxval) - v / 3;  // hard edges
            if (next() % 500 == 0) v = next() % (maxval + 1);            // spikes
            m[size_t(y) * width + x] = uint16_t(std::clamp<int64_t>(v, 0, maxval));
        }
    return m;
}

}  // namespace corlanedec_test
