/*
 * Builds the directory entries and writes the data of the image and JPEG previews. add_tag_set()
 * resets the kept IFD, builds a fresh tag set from it and adds the shared info tags. write_data()
 * then fills in the strip offset and size, so it must follow add_tag_set() on the same preview.
 * The image preview passes its pixels to the image writer, while the JPEG preview writes bytes it
 * already holds from encode() or set_compressed_data().
 */
#include "platform/dngsdk/dng_preview.h"

#include "platform/dngsdk/dng_image.h"
#include "platform/dngsdk/dng_image_writer.h"
#include "platform/dngsdk/dng_jpeg.h"
#include "platform/dngsdk/dng_stream.h"

void dng_preview::add_info_tags(dng_tiff_directory& d)
{
    // Empty strings are left out, but the colour space entry is always written, even when it is 0.
    if (!info.application_name.empty())
        d.add(pool_.make<tag_string>(tc::PreviewApplicationName, info.application_name, true));
    if (!info.application_version.empty())
        d.add(pool_.make<tag_string>(tc::PreviewApplicationVersion, info.application_version, true));
    if (!info.settings_name.empty())
        d.add(pool_.make<tag_string>(tc::PreviewSettingsName, info.settings_name, true));
    d.add(pool_.make<tag_uint32s>(tc::PreviewColorSpace, std::vector<uint32_t>{info.color_space}));
    if (!info.date_time.empty())
        d.add(pool_.make<tag_string>(tc::PreviewDateTime, info.date_time));
}

dng_image_preview::dng_image_preview(std::unique_ptr<dng_image> image) : image_(std::move(image)) { }

dng_image_preview::~dng_image_preview() = default;

uint64_t dng_image_preview::area() const
{
    // Widened before multiplying so that large sizes such as 70000 × 70000 do not wrap in 32 bits.
    return uint64_t(image_->width()) * image_->height();
}

dng_basic_tag_set& dng_image_preview::add_tag_set(dng_tiff_directory& d)
{
    // Resetting the IFD and replacing tags_ lets the preview be laid out again; a reference
    // returned by an earlier call no longer points at live tags.
    ifd_ = dng_ifd();
    ifd_.new_sub_file_type = 1;
    ifd_.image_width = image_->width();
    ifd_.image_length = image_->height();
    ifd_.samples_per_pixel = image_->planes();
    for (uint32_t i = 0; i < 4; ++i)
        ifd_.bits_per_sample[i] = 8;
    // One plane is recorded as BlackIsZero gray (1), and any other plane count as RGB.
    ifd_.photometric_interpretation = image_->planes() == 1 ? 1u : uint32_t(piRGB);
    ifd_.compression = ccUncompressed;
    ifd_.set_single_strip();
    tags_ = std::make_unique<dng_basic_tag_set>(d, ifd_);
    add_info_tags(d);
    return *tags_;
}

void dng_image_preview::write_data(dng_host& host, dng_image_writer& writer, dng_basic_tag_set& tags,
                                   dng_stream& stream) const
{
    writer.write_image(host, ifd_, tags, stream, *image_);
}

void dng_jpeg_preview::encode(const dng_image& image, uint32_t quality)
{
    static const int jpeg_quality[13] = {25, 35, 45, 55, 65, 70, 75, 80, 85, 90, 95, 97, 99};
    // Any image that does not have exactly one plane is encoded as colour from its first three
    // planes.
    const uint32_t planes = image.planes() == 1 ? 1 : 3;
    std::vector<uint8_t> pixels(dng_pixel_buffer::buffer_size(ttByte, image.bounds().size(), planes, false));
    dng_pixel_buffer buffer;
    buffer.set_interleaved(image.bounds(), 0, planes, ttByte, pixels.data(), false);
    image.get(buffer);
    std::vector<uint8_t> out;
    // Quality above 12 is clamped to the last table entry, so 20 encodes the same as 12.
    dng_encode_baseline_jpeg(pixels.data(), image.width(), image.height(), planes, buffer.row_step,
                             jpeg_quality[quality > 12 ? 12 : quality], false, out);
    set_compressed_data(std::move(out), image.bounds().size(), planes);
}

void dng_jpeg_preview::set_compressed_data(std::vector<uint8_t> data, const dng_point& size, uint32_t planes)
{
    data_ = std::move(data);
    size_ = size;
    planes_ = planes;
}

dng_basic_tag_set& dng_jpeg_preview::add_tag_set(dng_tiff_directory& d)
{
    ifd_ = dng_ifd();
    ifd_.new_sub_file_type = 1;
    ifd_.image_width = uint32_t(size_.h);
    ifd_.image_length = uint32_t(size_.v);
    ifd_.samples_per_pixel = planes_;
    for (uint32_t i = 0; i < 4; ++i)
        ifd_.bits_per_sample[i] = 8;
    ifd_.photometric_interpretation = planes_ == 1 ? 1u : uint32_t(piYCbCr);
    ifd_.compression = ccJPEG;
    ifd_.set_single_strip();
    tags_ = std::make_unique<dng_basic_tag_set>(d, ifd_);
    // The YCbCr entries are written only for three planes: 2 × 2 chroma subsampling, cosited
    // positioning and the full 8-bit reference range.
    if (planes_ == 3) {
        d.add(pool_.make<tag_uint16s>(tc::YCbCrSubSampling, std::vector<uint16_t>{2, 2}));
        d.add(pool_.make<tag_uint16s>(tc::YCbCrPositioning, std::vector<uint16_t>{2}));
        d.add(pool_.make<tag_urationals>(
            tc::ReferenceBlackWhite,
            std::vector<dng_urational>{{0, 1}, {255, 1}, {128, 1}, {255, 1}, {128, 1}, {255, 1}}));
    }
    add_info_tags(d);
    return *tags_;
}

void dng_jpeg_preview::write_data(dng_host&, dng_image_writer&, dng_basic_tag_set& tags, dng_stream& stream) const
{
    // The offset is taken before writing, so it points at the first JPEG byte.
    tags.set_tile_offset(0, stream.position());
    stream.put(data_.data(), data_.size());
    tags.set_tile_byte_count(0, data_.size());
    // An odd length gets one pad byte so the next data starts on an even offset; the recorded byte
    // count does not include it.
    if (data_.size() & 1)
        stream.put_uint8(0);
}
