#pragma once
// A small renderer of a negative to an 8-bit display image, for previews.
// It decodes the stored samples of the stage-3 image as a DNG reader would
// (linearization table, then black and white levels per plane), averages
// them down to the asked size, white-balances and converts camera RGB to
// sRGB through the embedded profile's ColorMatrix1 (with CameraCalibration1
// and AnalogBalance), and encodes the sRGB transfer curve. The camera
// neutral at the white level maps to sRGB white; no tone curve and no
// baseline exposure are applied, so the preview shows the data as stored.
// A negative with one colour channel renders as gray gamma 2.2.
// The stored image is only read. The result does not depend on the host's
// thread count.
#include <cstdint>
#include <memory>

class dng_host;
class dng_image;
class dng_negative;

class dng_render {
public:
    dng_render(dng_host& host, const dng_negative& negative);

    // Largest side of the result in pixels; 0 (the default) keeps the
    // image's size. The image is never enlarged.
    void set_maximum_size(uint32_t size) { maximum_size_ = size; }

    // The rendered image: ttByte, 3 planes (1 for a one-channel negative).
    // Throws dng_error_bad_format when the negative has no stage-3 image of
    // 8- or 16-bit samples, no usable colour matrix or bad levels, and
    // dng_error_memory when out of memory.
    std::unique_ptr<dng_image> render();

private:
    dng_host& host_;
    const dng_negative& negative_;
    uint32_t maximum_size_ = 0;
};
