#pragma once
// One sample of a row that may lie off its type's alignment: the byte steps
// of the image routines may be any value, so their rows (and the vector
// routines they hand those rows to) read and write samples through memcpy,
// which compiles to plain unaligned loads and stores.
#include <cstdint>
#include <cstring>

namespace kv {

// Sample i of the row at `row`.
template <typename T>
inline T load_sample(const void* row, int64_t i)
{
    T v;
    std::memcpy(&v, static_cast<const unsigned char*>(row) + i * int64_t{sizeof(T)}, sizeof(T));
    return v;
}
template <typename T>
inline void store_sample(void* row, int64_t i, T v)
{
    std::memcpy(static_cast<unsigned char*>(row) + i * int64_t{sizeof(T)}, &v, sizeof(T));
}

} // namespace kv
