// Arbitrary bytes as a compressed strip: the decoder must reject or decode
// them without reading or writing outside its buffers, and every decoded
// sample must fit the stream's bit depth.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "corlanedec/CorlaneDec_API.h"

namespace {

constexpr size_t max_samples = size_t(8) << 20; // bounds the output buffer

int stop_after_two(void*, uint8_t done, uint8_t)
{
    return done >= 2;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > (size_t(1) << 24))
        return 0;
    static std::vector<uint64_t> work(CORLANEDEC_WORK_SIZE / 8);
    CorlaneDecParam p{};
    p.workSize = CORLANEDEC_WORK_SIZE;
    p.workMemory = work.data();
    p.data = data;
    p.dataSize = uint32_t(size);
    if (size > 0 && (data[size - 1] & 0x80))
        p.progress = stop_after_two;
    CorlaneDecInfo info{};
    if (CorlaneDecInit(&info, &p) == CORLANEDEC_OK) {
        const size_t samples = size_t(info.width) * info.height;
        if (samples <= max_samples) {
            std::vector<uint16_t> mosaic(samples, 0);
            p.output = mosaic.data();
            const int rc = CorlaneDecode(&p);
            if (rc == CORLANEDEC_OK) {
                const uint32_t maxval = (1u << info.bitsPerSample) - 1;
                for (uint16_t v : mosaic)
                    if (v > maxval)
                        abort();
            }
            // The work memory has been used: another decode must not succeed.
            if (CorlaneDecode(&p) == CORLANEDEC_OK)
                abort();
        }
    }
    CorlaneDecFinish(&p);
    if (CorlaneDecode(&p) == CORLANEDEC_OK)
        abort();
    return 0;
}
