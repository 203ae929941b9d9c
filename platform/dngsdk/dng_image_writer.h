#pragma once
// Writing image data: strips or tiles as a dng_ifd describes them,
// uncompressed, lossless JPEG (7) or lossy JPEG (34892). Tiles of the same
// image are encoded on the host's area-task threads by the task
// "dng_write_tiles" and written in tile order, so the bytes do not depend
// on the thread count. Tiles that reach past the image repeat its edge
// pixels.
#include <cstdint>

class dng_basic_tag_set;
class dng_host;
class dng_image;
class dng_metadata;
class dng_stream;
struct dng_ifd;

class dng_image_writer {
public:
    dng_image_writer() = default;
    virtual ~dng_image_writer() = default;
    dng_image_writer(const dng_image_writer&) = delete;
    dng_image_writer& operator=(const dng_image_writer&) = delete;

    // Brings the metadata in line with itself before writing (the selector
    // names which parts; 3 for all) for the given format.
    virtual void clean_up_metadata(dng_host& host, dng_metadata& metadata, uint32_t selector, const char* format);

    // Writes image as ifd describes it from the stream's position on and
    // records every strip's or tile's offset and byte count in tags. A tile
    // of odd length is followed by one zero byte not counted in it.
    virtual void write_image(dng_host& host, const dng_ifd& ifd, dng_basic_tag_set& tags, dng_stream& stream,
                             const dng_image& image, uint32_t fake_channels = 1);
};
