/*
 * Adapts the writer's compressed strip form to the corlane encoder. It sets the CFA type, bit
 * depth and version 1, encodes the mosaic, and returns the stream, or an empty vector with the
 * encoder's error.
 */
#include "tools/rafwriter/raf_compress.h"

#include "tools/corlane_encoder/corlane_encoder.h"

namespace kv::rafwriter {

std::vector<uint8_t> compress_strip(const uint16_t* mosaic, uint32_t width, uint32_t height, int bits, bool xtrans,
                                    std::string* error)
{
    kv::corlane::encode_options opt;
    opt.cfa_type = xtrans ? kv::corlane::cfa_xtrans : kv::corlane::cfa_bayer;
    opt.bits = bits;
    opt.version = 1;
    kv::corlane::encode_result res;
    if (!kv::corlane::encode_stream(mosaic, int(width), int(height), opt, &res, error))
        return {};
    return std::move(res.stream);
}

} // namespace kv::rafwriter
