#pragma once
// A typed view of one image held in rows: first sample, width and height in
// pixels, byte step from one row to the next. It owns nothing. The stages
// and records pass images as views; the (pointer, step, size) triples are
// for the extern "C" edge of the primitives only.
//
//   kv::row_of(base, step, y)     row y of rows `step` bytes apart
//   kv::plane_view<T, Channels>   the view; Channels samples of T per pixel
//   kv::plane_view<>::checked     construction that refuses what does not fit
//
// The views of the program: rgb16_view (lens/lens.h) is
// plane_view<uint16_t, 3>, the working space's float planes and the job
// runner's stage_float_plane are plane_view<float>.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <type_traits>

#include "primitives/dispatch/checked_size.h"
#include "primitives/dispatch/prim_samples.h"

namespace kv {

// Row y of an image whose rows are `step` bytes apart (step and y may be
// negative). No check: callers have validated the image.
template <typename T>
inline T* row_of(T* base, int64_t step, int64_t y)
{
    using byte = std::conditional_t<std::is_const_v<T>, const unsigned char, unsigned char>;
    return reinterpret_cast<T*>(reinterpret_cast<byte*>(base) + y * step);
}

template <typename T, int Channels = 1>
struct plane_view {
    static_assert(Channels >= 1, "a pixel has at least one sample");
    using sample_type = T;
    static constexpr int channels = Channels;

    T* data = nullptr;   // first sample of the first row
    uint64_t width = 0;  // pixels per row
    uint64_t height = 0; // rows
    int64_t step = 0;    // bytes from one row to the next

    T* row(uint64_t y) const { return row_of(data, step, static_cast<int64_t>(y)); }

    // Bytes of the samples of one row, when that fits 64 bits.
    bool row_bytes(uint64_t* out) const
    {
        uint64_t samples = 0;
        return checked_mul(width, uint64_t(Channels), &samples) && checked_mul(samples, sizeof(T), out);
    }

    // Sound to read and write through: a pointer when the image has
    // pixels, a step that is a whole number of samples and holds a row, and
    // height × step within 64 bits. An empty image (no pixels) is valid
    // with any pointer and a step of at least 0.
    bool valid() const
    {
        uint64_t bytes = 0, total = 0;
        if (step < 0 || !row_bytes(&bytes) || uint64_t(step) < bytes || uint64_t(step) % sizeof(T) != 0)
            return false;
        if (width == 0 || height == 0)
            return true;
        return data != nullptr && checked_mul(height, uint64_t(step), &total) && total <= uint64_t(INT64_MAX);
    }

    // The view of (data, width, height, step), or nothing when !valid().
    static std::optional<plane_view> checked(T* data, uint64_t width, uint64_t height, int64_t step)
    {
        const plane_view v{data, width, height, step};
        if (!v.valid())
            return std::nullopt;
        return v;
    }

    // A writable view reads as a read-only one.
    operator plane_view<const T, Channels>() const requires(!std::is_const_v<T>) { return {data, width, height, step}; }
};

} // namespace kv
