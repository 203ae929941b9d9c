// Baseline JPEG through libjpeg.
#include <csetjmp>
#include <cstdio>
#include <cstdlib>

#include <jpeglib.h>

#include "platform/dngsdk/dng_exceptions.h"
#include "platform/dngsdk/dng_jpeg.h"

namespace {

// pub must stay first: libjpeg keeps a pointer to it, and on_error casts that pointer back to the
// whole struct to reach jump.
struct error_manager {
    jpeg_error_mgr pub;
    std::jmp_buf jump;
};

// Replaces libjpeg's default error exit, which would end the process, with a jump back to the
// setjmp in compress.
void on_error(j_common_ptr info)
{
    auto* err = reinterpret_cast<error_manager*>(info->err);
    std::longjmp(err->jump, 1);
}

// Drops libjpeg's warnings and trace messages.
void quiet(j_common_ptr, int) { }

// Runs the compression; false when libjpeg reported an error. Kept free of
// objects with destructors, since libjpeg's errors leave by longjmp.
bool compress(const uint8_t* samples, uint32_t width, uint32_t height, uint32_t components, uint64_t row_step,
              int quality, bool full_chroma, unsigned char** mem, unsigned long* mem_size)
{
    jpeg_compress_struct cinfo;
    error_manager err;
    cinfo.err = jpeg_std_error(&err.pub);
    err.pub.error_exit = on_error;
    err.pub.emit_message = quiet;
    // Nonzero only after on_error jumped here; the struct is destroyed to release libjpeg's memory
    // before reporting failure.
    if (setjmp(err.jump)) {
        jpeg_destroy_compress(&cinfo);
        return false;
    }
    jpeg_create_compress(&cinfo);
    jpeg_mem_dest(&cinfo, mem, mem_size);
    cinfo.image_width = width;
    cinfo.image_height = height;
    cinfo.input_components = static_cast<int>(components);
    cinfo.in_color_space = components == 3 ? JCS_RGB : JCS_GRAYSCALE;
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, quality, TRUE);
    // Sampling factors of 1 on every component keep colour at full resolution instead of the
    // default subsampled chroma.
    if (full_chroma)
        for (int c = 0; c < cinfo.num_components; ++c) {
            cinfo.comp_info[c].h_samp_factor = 1;
            cinfo.comp_info[c].v_samp_factor = 1;
        }
    cinfo.optimize_coding = TRUE;
    jpeg_start_compress(&cinfo, TRUE);
    while (cinfo.next_scanline < cinfo.image_height) {
        // Rows are row_step bytes apart, so padded buffers work; libjpeg's row type is non-const,
        // but compression only reads it.
        JSAMPROW row = const_cast<JSAMPROW>(samples + uint64_t(cinfo.next_scanline) * row_step);
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    return true;
}

} // namespace

void dng_encode_baseline_jpeg(const uint8_t* samples, uint32_t width, uint32_t height, uint32_t components,
                              uint64_t row_step, int quality, bool full_chroma, std::vector<uint8_t>& out)
{
    // 65500 is the largest side libjpeg accepts; only grey and RGB input is taken.
    if (width == 0 || height == 0 || width > 65500 || height > 65500 || (components != 1 && components != 3))
        dng_throw_program_error("Bad JPEG parameters");
    unsigned char* mem = nullptr;
    unsigned long mem_size = 0;
    bool ok = compress(samples, width, height, components, row_step, quality, full_chroma, &mem, &mem_size);
    if (ok)
        out.insert(out.end(), mem, mem + mem_size);
    // The buffer filled through jpeg_mem_dest is freed on both paths; any libjpeg error surfaces
    // as memory full.
    std::free(mem);
    if (!ok)
        dng_throw_memory_full();
}
