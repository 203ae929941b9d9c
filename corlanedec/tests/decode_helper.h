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
    explicit work_memory(size_t bytes = CORLANEDEC_WORK_SIZE) : words((bytes + 7) / 8), size(uint32_t(bytes)) { }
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

inline std::vector<uint16_t> make_mosaic(int width, int height, int bits, uint32_t seed, int noise = 40)
{
    return kv::corlane::synthetic_mosaic(width, height, bits, seed, noise);
}

} // namespace corlanedec_test
