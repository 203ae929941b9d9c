#pragma once
// Previews stored in a DNG next to the raw image. Each kind adds its own
// tag set to a directory and writes its own data. The file writer makes the
// smallest image or JPEG preview the thumbnail of IFD 0.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/dngsdk/dng_tiff.h"

class dng_host;
class dng_image;
class dng_image_writer;
class dng_stream;

struct dng_preview_info {
    std::string application_name;
    std::string application_version;
    std::string settings_name;
    uint32_t color_space = 0; // PreviewColorSpace: 1 gray gamma 2.2, 2 sRGB
    std::string date_time;    // ISO 8601
};

class dng_preview {
public:
    enum class kind { image, jpeg, other };

    virtual ~dng_preview() = default;

    dng_preview_info info;

    virtual kind preview_kind() const { return kind::other; }
    // Pixels of the preview, for the thumbnail choice.
    virtual uint64_t area() const { return 0; }
    // Adds the preview's entries to directory and returns its layout tags,
    // which stay alive until the preview is destroyed or asked again.
    virtual dng_basic_tag_set& add_tag_set(dng_tiff_directory& directory) = 0;
    // Writes the preview's data at the stream's position and records its
    // offsets and byte counts in tags.
    virtual void write_data(dng_host& host, dng_image_writer& writer, dng_basic_tag_set& tags,
                            dng_stream& stream) const = 0;

protected:
    // The info entries of a preview IFD (application, settings, colour
    // space, date).
    void add_info_tags(dng_tiff_directory& directory);

    dng_tag_pool pool_;
};

// An uncompressed 8-bit preview (one strip).
class dng_image_preview : public dng_preview {
public:
    explicit dng_image_preview(std::unique_ptr<dng_image> image);
    ~dng_image_preview() override;

    kind preview_kind() const override { return kind::image; }
    uint64_t area() const override;
    dng_basic_tag_set& add_tag_set(dng_tiff_directory& directory) override;
    void write_data(dng_host& host, dng_image_writer& writer, dng_basic_tag_set& tags,
                    dng_stream& stream) const override;

    const dng_image& image() const { return *image_; }

private:
    std::unique_ptr<dng_image> image_;
    dng_ifd ifd_;
    std::unique_ptr<dng_basic_tag_set> tags_;
};

// A baseline JPEG preview (one strip of YCbCr data, chroma sampled 2 × 2).
class dng_jpeg_preview : public dng_preview {
public:
    // Encodes an 8-bit RGB (or one-plane) image at quality 0…12 (the
    // preview scale: 12 best).
    void encode(const dng_image& image, uint32_t quality);
    // Takes JPEG data made elsewhere, of the given size (rows, columns).
    void set_compressed_data(std::vector<uint8_t> data, const dng_point& size, uint32_t planes);

    kind preview_kind() const override { return kind::jpeg; }
    uint64_t area() const override { return uint64_t(size_.v) * uint64_t(size_.h); }
    const dng_point& preview_size() const { return size_; }
    const std::vector<uint8_t>& compressed_data() const { return data_; }

    dng_basic_tag_set& add_tag_set(dng_tiff_directory& directory) override;
    void write_data(dng_host& host, dng_image_writer& writer, dng_basic_tag_set& tags,
                    dng_stream& stream) const override;

private:
    std::vector<uint8_t> data_;
    dng_point size_;
    uint32_t planes_ = 3;
    dng_ifd ifd_;
    std::unique_ptr<dng_basic_tag_set> tags_;
};

// The previews of one file, in order.
class dng_preview_list {
public:
    static constexpr uint32_t max_previews = 20;
    uint32_t count() const { return static_cast<uint32_t>(list_.size()); }
    dng_preview& preview(uint32_t i) const { return *list_.at(i); }
    // Adds a preview; false (and the preview is dropped) when the list is full.
    bool append(std::unique_ptr<dng_preview> p)
    {
        if (list_.size() >= max_previews)
            return false;
        list_.push_back(std::move(p));
        return true;
    }

private:
    std::vector<std::unique_ptr<dng_preview>> list_;
};
