#include "platform/dngsdk/dng_preview.h"

#include "platform/dngsdk/dng_image.h"
#include "platform/dngsdk/dng_image_writer.h"

void dng_preview::add_info_tags(dng_tiff_directory& d) {
    if (!info.application_name.empty())
        d.add(pool_.make<tag_string>(tc::PreviewApplicationName, info.application_name, true));
    if (!info.application_version.empty())
        d.add(pool_.make<tag_string>(tc::PreviewApplicationVersion, info.application_version, true));
    if (!info.settings_name.empty())
        d.add(pool_.make<tag_string>(tc::PreviewSettingsName, info.settings_name, true));
    d.add(pool_.make<tag_uint32s>(tc::PreviewColorSpace, std::vector<uint32_t>{info.color_space}));
    if (!info.date_time.empty()) d.add(pool_.make<tag_string>(tc::PreviewDateTime, info.date_time));
}

dng_image_preview::dng_image_preview(std::unique_ptr<dng_image> image) : image_(std::move(image)) {}

dng_image_preview::~dng_image_preview() = default;

uint64_t dng_image_preview::area() const { return uint64_t(image_->width()) * image_->height(); }

dng_basic_tag_set& dng_image_preview::add_tag_set(dng_tiff_directory& d) {
    ifd_ = dng_ifd();
    ifd_.new_sub_file_type = 1;
    ifd_.image_width = image_->width();
    ifd_.image_length = image_->height();
    ifd_.samples_per_pixel = image_->planes();
    for (uint32_t i = 0; i < 4; ++i) ifd_.bits_per_sample[i] = 8;
    ifd_.photometric_interpretation = image_->planes() == 1 ? 1u : uint32_t(piRGB);
    ifd_.compression = ccUncompressed;
    ifd_.set_single_strip();
    tags_ = std::make_unique<dng_basic_tag_set>(d, ifd_);
    add_info_tags(d);
    return *tags_;
}

void dng_image_preview::write_data(dng_host& host, dng_image_writer& writer, dng_basic_tag_set& tags,
                                   dng_stream& stream) const {
    writer.write_image(host, ifd_, tags, stream, *image_);
}
