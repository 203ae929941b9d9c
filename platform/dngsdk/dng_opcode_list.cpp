/*
 * Serialises an opcode list in big-endian order: a count, then for each opcode its id, minimum
 * version, flags, data byte count and data. min_version returns the highest version among the
 * counted opcodes, or 0 when there are none. An empty list spools to no bytes at all, not even a
 * zero count.
 */
#include "platform/dngsdk/dng_opcode_list.h"

#include <algorithm>

#include "platform/dngsdk/dng_host.h"
#include "platform/dngsdk/dng_safe_arithmetic.h"
#include "platform/dngsdk/dng_stream.h"

uint32_t dng_opcode_list::min_version(bool include_optional) const
{
    uint32_t v = 0;
    for (const auto& op : list_)
        if (include_optional || !op->optional())
            v = std::max(v, op->min_version());
    return v;
}

std::vector<uint8_t> dng_opcode_list::spool(dng_host& host) const
{
    if (list_.empty())
        return {};
    dng_memory_stream out(host.sniffer());
    out.set_big_endian();
    out.put_uint32(count());
    for (const auto& op : list_) {
        // Each opcode's data goes to its own stream first, so that its byte count is known before
        // its header fields are written.
        dng_memory_stream data(host.sniffer());
        data.set_big_endian();
        op->put_data(data);
        const std::vector<uint8_t>& bytes = data.data();
        out.put_uint32(op->id());
        out.put_uint32(op->min_version());
        out.put_uint32(op->flags());
        out.put_uint32(dng_to_u32(bytes.size()));
        out.put(bytes.data(), bytes.size());
    }
    return out.data();
}
