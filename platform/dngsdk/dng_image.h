#pragma once
// Images and pixel buffers. A dng_pixel_buffer describes samples in memory
// (steps in samples, not bytes); a dng_image hands out tile buffers over its
// pixels and copies areas in and out of pixel buffers, converting between
// 8-bit, 16-bit and float samples (float 0…1 ↔ integer 0…max), and
// replicating its edge pixels for areas that reach outside its bounds.
#include <cstdint>
#include <memory>

#include "platform/dngsdk/dng_types.h"

class dng_memory_allocator;
class dng_memory_block;

// TIFF field types, which are also the layer's pixel types.
enum : uint32_t {
    ttByte = 1,
    ttAscii = 2,
    ttShort = 3,
    ttLong = 4,
    ttRational = 5,
    ttSByte = 6,
    ttUndefined = 7,
    ttSShort = 8,
    ttSLong = 9,
    ttSRational = 10,
    ttFloat = 11,
    ttDouble = 12,
    ttIFD = 13,
    ttUnicode = 14,
    ttComplex = 15,
};

// Bytes of one value of a TIFF type; 0 for types the table does not know.
uint32_t tiff_type_size(uint32_t type);

struct dng_pixel_buffer {
    dng_rect area;
    uint32_t plane = 0;
    uint32_t planes = 1;
    int32_t row_step = 0;
    int32_t col_step = 0;
    int32_t plane_step = 0;
    uint32_t pixel_type = ttUndefined;
    uint32_t pixel_size = 0;
    void* data = nullptr;
    bool dirty = true;

    // Interleaved layout over `memory` for area × planes, rows padded to a
    // multiple of 16 bytes when padded.
    void set_interleaved(const dng_rect& a, uint32_t first_plane, uint32_t plane_count, uint32_t type, void* memory,
                         bool padded);

    // Address of the sample at image row, column and plane.
    const void* const_pixel(int32_t row, int32_t col, uint32_t p = 0) const;
    void* dirty_pixel(int32_t row, int32_t col, uint32_t p = 0) { return const_cast<void*>(const_pixel(row, col, p)); }
    template <typename T>
    const T* const_pixel_as(int32_t row, int32_t col, uint32_t p = 0) const
    {
        return static_cast<const T*>(const_pixel(row, col, p));
    }
    template <typename T>
    T* dirty_pixel_as(int32_t row, int32_t col, uint32_t p = 0)
    {
        return static_cast<T*>(dirty_pixel(row, col, p));
    }

    // Copies `area` of planes [src_plane, src_plane + count) of src into
    // planes [dst_plane, …) of this buffer, converting the sample type.
    void copy_area(const dng_pixel_buffer& src, const dng_rect& a, uint32_t src_plane, uint32_t dst_plane,
                   uint32_t count);

    // Bytes for a buffer of tile × planes samples of type (rows padded to 16
    // bytes when padded); checked.
    static uint64_t buffer_size(uint32_t type, const dng_point& tile, uint32_t planes, bool padded);
};

using dng_tile_buffer = dng_pixel_buffer;

class dng_image {
public:
    enum edge_option { edge_none, edge_repeat, edge_zero };

    dng_image(const dng_rect& bounds, uint32_t planes, uint32_t pixel_type);
    virtual ~dng_image();
    dng_image(const dng_image&) = delete;
    dng_image& operator=(const dng_image&) = delete;

    const dng_rect& bounds() const { return bounds_; }
    uint32_t width() const { return bounds_.W(); }
    uint32_t height() const { return bounds_.H(); }
    uint32_t planes() const { return planes_; }
    uint32_t pixel_type() const { return pixel_type_; }
    uint32_t pixel_size() const { return tiff_type_size(pixel_type_); }

    // A new, independent image of the same bounds, planes and type holding
    // a copy of every plane.
    virtual std::unique_ptr<dng_image> clone(dng_memory_allocator& allocator) const;
    virtual void set_pixel_type(uint32_t type) { pixel_type_ = type; }
    // The image's own storage tiles (the bounds for a single block).
    virtual dng_rect repeating_tile() const { return bounds_; }

    // Fills dst over dst.area from planes [dst.plane, dst.plane + dst.planes)
    // of this image; parts of dst.area outside the bounds are filled by the
    // edge option (edge_none leaves them alone). edge_repeat gives every
    // pixel outside the value of the image's nearest pixel, also where
    // dst.area lies wholly outside the bounds.
    void get(dng_pixel_buffer& dst, edge_option edge = edge_none) const;
    // Writes src's area (clipped to the bounds) into this image.
    void put(const dng_pixel_buffer& src);

    // Gives a tile buffer that reads or writes the image's own pixels over
    // area (clipped to the bounds).
    virtual void acquire_tile_buffer(dng_tile_buffer& buffer, const dng_rect& area, bool dirty) const = 0;
    virtual void release_tile_buffer(dng_tile_buffer&) const { }

protected:
    dng_rect bounds_;
    uint32_t planes_;
    uint32_t pixel_type_;

private:
    // edge_repeat for an area wholly outside a non-empty bounds.
    void repeat_nearest(dng_pixel_buffer& dst) const;
};

// An image that owns one block of interleaved pixels.
class dng_simple_image : public dng_image {
public:
    dng_simple_image(const dng_rect& bounds, uint32_t planes, uint32_t pixel_type, dng_memory_allocator& allocator);
    ~dng_simple_image() override;

    const dng_pixel_buffer& buffer() const { return buffer_; }
    dng_pixel_buffer& buffer() { return buffer_; }

    void set_pixel_type(uint32_t type) override;
    void acquire_tile_buffer(dng_tile_buffer& buffer, const dng_rect& area, bool dirty) const override;

private:
    std::unique_ptr<dng_memory_block> memory_;
    dng_pixel_buffer buffer_;
};

// The tile-buffer window into `whole` over `area` (clipped to whole.area).
void dng_window_into(const dng_pixel_buffer& whole, dng_tile_buffer& buffer, const dng_rect& area, bool dirty);
