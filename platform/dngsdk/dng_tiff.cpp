/*
 * Writes TIFF tag values and directories and derives image layouts. Each tag constructor fixes the
 * TIFF count from its value vector, and put emits exactly size() bytes through the stream's
 * byte-order-aware putters. Directory output is two passes: the entry table, where values over 4
 * bytes get consecutive even offsets after the table, then those values in the same order. size()
 * and put therefore share one padding rule. dng_ifd computes strip or tile grids, and
 * dng_basic_tag_set turns a dng_ifd into directory tags, keeping the offset and byte-count tags so
 * they can be filled while tiles are written.
 */
#include "platform/dngsdk/dng_tiff.h"

#include <algorithm>
#include <cmath>

#include "platform/dngsdk/dng_exceptions.h"
#include "platform/dngsdk/dng_safe_arithmetic.h"
#include "platform/dngsdk/dng_stream.h"

tag_bytes::tag_bytes(uint16_t code, uint16_t type, std::vector<uint8_t> bytes)
    : tiff_tag(code, type, dng_to_u32(bytes.size())), bytes_(std::move(bytes))
{ }

void tag_bytes::put(dng_stream& stream) const
{
    stream.put(bytes_.data(), bytes_.size());
}

namespace {

std::vector<uint8_t> text_bytes(const std::string& text)
{
    // The limit leaves room for the terminating zero, so the byte count still passes dng_to_u32.
    if (text.size() > 0xFFFFFFFEull)
        dng_throw_program_error("Overflow in unsigned integer conversion");
    std::vector<uint8_t> b(text.begin(), text.end());
    b.push_back(0);
    return b;
}

uint16_t text_type(const std::string& text, bool utf8_allowed)
{
    // Text is scanned only when UTF-8 is allowed; any byte of 0x80 or more makes it BYTE, pure
    // 7-bit text stays ASCII.
    if (utf8_allowed)
        for (unsigned char c : text)
            if (c >= 0x80)
                return ttByte;
    return ttAscii;
}

} // namespace

tag_string::tag_string(uint16_t code, const std::string& text, bool utf8_allowed)
    : tag_bytes(code, text_type(text, utf8_allowed), text_bytes(text))
{ }

tag_uint16s::tag_uint16s(uint16_t code, std::vector<uint16_t> values)
    : tiff_tag(code, ttShort, dng_to_u32(values.size())), v_(std::move(values))
{ }

void tag_uint16s::put(dng_stream& stream) const
{
    for (uint16_t x : v_)
        stream.put_uint16(x);
}

tag_uint32s::tag_uint32s(uint16_t code, std::vector<uint32_t> values, uint16_t type)
    : tiff_tag(code, type, dng_to_u32(values.size())), v_(std::move(values))
{ }

void tag_uint32s::put(dng_stream& stream) const
{
    for (uint32_t x : v_)
        stream.put_uint32(x);
}

tag_urationals::tag_urationals(uint16_t code, std::vector<dng_urational> values)
    : tiff_tag(code, ttRational, dng_to_u32(values.size())), v_(std::move(values))
{ }

void tag_urationals::put(dng_stream& stream) const
{
    for (const dng_urational& x : v_) {
        stream.put_uint32(x.n);
        stream.put_uint32(x.d);
    }
}

tag_srationals::tag_srationals(uint16_t code, std::vector<dng_srational> values)
    : tiff_tag(code, ttSRational, dng_to_u32(values.size())), v_(std::move(values))
{ }

void tag_srationals::put(dng_stream& stream) const
{
    for (const dng_srational& x : v_) {
        stream.put_int32(x.n);
        stream.put_int32(x.d);
    }
}

tag_real32s::tag_real32s(uint16_t code, std::vector<float> values)
    : tiff_tag(code, ttFloat, dng_to_u32(values.size())), v_(std::move(values))
{ }

void tag_real32s::put(dng_stream& stream) const
{
    for (float x : v_)
        stream.put_real32(x);
}

void dng_tiff_directory::add(const tiff_tag* tag)
{
    if (tags_.size() >= max_entries)
        dng_throw_program_error();
    // upper_bound keeps tags of equal code in insertion order. Adding 257 to codes 256 and 258
    // places it between them.
    auto at = std::upper_bound(tags_.begin(), tags_.end(), tag->code(),
                               [](uint16_t code, const tiff_tag* t) { return code < t->code(); });
    tags_.insert(at, tag);
}

uint64_t dng_tiff_directory::size() const
{
    if (tags_.empty())
        return 0;
    // Three entries with values of 2, 6 and 9 bytes take 2 + 36 + 4 = 42, plus 6 and 10 (9 padded
    // to even), giving 58.
    uint64_t bytes = 2 + 12 * uint64_t(tags_.size()) + 4;
    for (const tiff_tag* t : tags_)
        if (t->size() > 4)
            bytes = dng_safe_add_u64(bytes, (t->size() + 1) & ~uint64_t(1));
    return bytes;
}

void dng_tiff_directory::put(dng_stream& stream) const
{
    if (tags_.empty())
        return;
    const uint64_t start = stream.position();
    // Offsets are absolute stream positions, so a directory put beyond 2^32 makes dng_to_u32
    // throw.
    uint64_t value_offset = start + 2 + 12 * uint64_t(tags_.size()) + 4;
    stream.put_uint16(static_cast<uint16_t>(tags_.size()));
    for (const tiff_tag* t : tags_) {
        stream.put_uint16(t->code());
        stream.put_uint16(t->type());
        stream.put_uint32(t->count());
        const uint64_t size = t->size();
        if (size <= 4) {
            t->put(stream);
            // An inline value fills its 4-byte field: one SHORT is followed by 2 zero bytes.
            stream.put_zeros(4 - size);
        } else {
            stream.put_uint32(dng_to_u32(value_offset));
            // Advancing by the even-rounded size matches the pad byte written in the second pass.
            value_offset += (size + 1) & ~uint64_t(1);
        }
    }
    stream.put_uint32(0);
    // Second pass visits tags in the same order as the first, so each value lands at the offset
    // its entry recorded.
    for (const tiff_tag* t : tags_) {
        const uint64_t size = t->size();
        if (size <= 4)
            continue;
        t->put(stream);
        if (size & 1)
            stream.put_uint8(0);
    }
}

uint32_t dng_ifd::tiles_across() const
{
    if (uses_strips)
        return 1;
    // Without a tile width there are no tiles across; otherwise it rounds up, so width 1000 with
    // tile 256 gives 4.
    return tile_width ? static_cast<uint32_t>(dng_ceil_div(image_width, tile_width)) : 0;
}

uint32_t dng_ifd::tiles_down() const
{
    if (uses_strips)
        return tile_length ? static_cast<uint32_t>(dng_ceil_div(image_length, tile_length)) : 0;
    return tile_length ? static_cast<uint32_t>(dng_ceil_div(image_length, tile_length)) : 0;
}

uint32_t dng_ifd::tile_count() const
{
    // The tile count is checked against 32-bit overflow.
    return dng_safe_mul_u32(tiles_across(), tiles_down());
}

dng_rect dng_ifd::tile_area(uint32_t index) const
{
    const uint32_t across = tiles_across();
    // Tiles are numbered row by row: with 4 across and 256-pixel tiles, index 5 is row 1, column
    // 1, covering 256…512 on both axes.
    const uint64_t row = index / across;
    const uint64_t col = index % across;
    const uint64_t t = row * tile_length;
    const uint64_t l = col * tile_width;
    // All four edges must fit int32 for dng_rect.
    if (t + tile_length > INT32_MAX || l + tile_width > INT32_MAX)
        dng_throw_program_error("Overflow in dng_rect constructor");
    return dng_rect(int32_t(t), int32_t(l), int32_t(t + tile_length), int32_t(l + tile_width));
}

void dng_ifd::set_single_strip()
{
    uses_strips = true;
    uses_tiles = false;
    tile_width = image_width;
    tile_length = image_length;
}

void dng_ifd::find_tile_size(uint64_t budget, uint32_t bytes_per_pixel, uint32_t cell)
{
    uses_strips = false;
    uses_tiles = true;
    // Budget 65536 at 2 bytes per pixel gives 32768 samples and a square side of 181.
    const uint64_t samples = bytes_per_pixel ? budget / bytes_per_pixel : 0;
    const uint64_t side = static_cast<uint64_t>(std::sqrt(double(samples)) + 0.5);
    const uint64_t width0 = std::min<uint64_t>(side, image_width);
    const uint64_t across = width0 ? dng_ceil_div(image_width, width0) : 0;
    // width0 is 0 when the budget holds no pixel, bytes_per_pixel is 0, or the image has no width.
    if (width0 == 0 || across == 0)
        dng_throw_program_error("Bad number of tiles across in dng_ifd::FindTileSize");
    // Spreads the width evenly over the tiles before rounding to cells: width 1000 with side 181
    // needs 6 tiles across, ceil(1000/6) = 167, rounded to 176.
    const uint64_t width = dng_round_up(dng_ceil_div(image_width, across), cell);
    // At least one row; with width 176 and length 700 this is min(700, 32768/176) = 186.
    const uint64_t length0 = std::max<uint64_t>(1, std::min<uint64_t>(image_length, samples / width));
    const uint64_t down = dng_ceil_div(image_length, length0);
    // 700 rows at 186 need 4 tiles down, ceil(700/4) = 175, rounded to 176. down is 0 only for an
    // empty image, which then gets one cell.
    const uint64_t length = down ? dng_round_up(dng_ceil_div(image_length, down), cell) : cell;
    tile_width = dng_to_u32(width);
    tile_length = dng_to_u32(length);
}

dng_basic_tag_set::dng_basic_tag_set(dng_tiff_directory& d, const dng_ifd& info)
{
    d.add(pool_.make<tag_uint32s>(tc::NewSubFileType, std::vector<uint32_t>{info.new_sub_file_type}));
    d.add(pool_.make<tag_uint32s>(tc::ImageWidth, std::vector<uint32_t>{info.image_width}));
    d.add(pool_.make<tag_uint32s>(tc::ImageLength, std::vector<uint32_t>{info.image_length}));
    // bits_per_sample holds four entries, so the count is clamped to 1…4; a samples_per_pixel of 0
    // still writes one value.
    std::vector<uint16_t> bits(std::min<uint32_t>(std::max<uint32_t>(info.samples_per_pixel, 1), 4));
    for (size_t i = 0; i < bits.size(); ++i)
        bits[i] = static_cast<uint16_t>(info.bits_per_sample[i]);
    d.add(pool_.make<tag_uint16s>(tc::BitsPerSample, std::move(bits)));
    d.add(pool_.make<tag_uint16s>(tc::Compression, std::vector<uint16_t>{uint16_t(info.compression)}));
    d.add(pool_.make<tag_uint16s>(tc::PhotometricInterpretation,
                                  std::vector<uint16_t>{uint16_t(info.photometric_interpretation)}));
    d.add(pool_.make<tag_uint16s>(tc::SamplesPerPixel, std::vector<uint16_t>{uint16_t(info.samples_per_pixel)}));
    d.add(pool_.make<tag_uint16s>(tc::PlanarConfiguration, std::vector<uint16_t>{uint16_t(info.planar_configuration)}));
    // Predictor is written only when it differs from 1.
    if (info.predictor != 1)
        d.add(pool_.make<tag_uint16s>(tc::Predictor, std::vector<uint16_t>{uint16_t(info.predictor)}));
    // Offsets and byte counts start as zeros sized to the tile count and are filled later through
    // set_tile_offset and set_tile_byte_count.
    count_ = info.tile_count();
    if (info.uses_strips) {
        d.add(pool_.make<tag_uint32s>(tc::RowsPerStrip, std::vector<uint32_t>{info.tile_length}));
        offsets_ = pool_.make<tag_uint32s>(tc::StripOffsets, std::vector<uint32_t>(count_));
        byte_counts_ = pool_.make<tag_uint32s>(tc::StripByteCounts, std::vector<uint32_t>(count_));
    } else {
        d.add(pool_.make<tag_uint32s>(tc::TileWidth, std::vector<uint32_t>{info.tile_width}));
        d.add(pool_.make<tag_uint32s>(tc::TileLength, std::vector<uint32_t>{info.tile_length}));
        offsets_ = pool_.make<tag_uint32s>(tc::TileOffsets, std::vector<uint32_t>(count_));
        byte_counts_ = pool_.make<tag_uint32s>(tc::TileByteCounts, std::vector<uint32_t>(count_));
    }
    // Added after the layout tags, but the directory sorts them by code anyway.
    d.add(offsets_);
    d.add(byte_counts_);
}

void dng_basic_tag_set::set_tile_offset(uint32_t index, uint64_t offset)
{
    // An index beyond the tile count throws std::out_of_range through vector::at. Byte counts,
    // unlike offsets, throw through dng_to_u32 when too large.
    offsets_->set(index, offset > 0xFFFFFFFFull ? 0 : static_cast<uint32_t>(offset));
}

void dng_basic_tag_set::set_tile_byte_count(uint32_t index, uint64_t count)
{
    byte_counts_->set(index, dng_to_u32(count));
}
