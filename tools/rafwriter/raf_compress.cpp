#include "tools/rafwriter/raf_compress.h"

namespace kv::rafwriter {

std::vector<uint8_t> compress_strip(const uint16_t*, uint32_t, uint32_t, int, bool, std::string* error)
{
    if (error)
        *error = "the compressed-stream encoder is not built";
    return {};
}

} // namespace kv::rafwriter
