#pragma once
// Helpers for the RAF reader tests: synthetic files in a temporary folder.
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <unistd.h>
#include <vector>

#include "raw/raf_reader.h"
#include "raw/raw_image_context.h"
#include "tests/support/temp_folder.h"
#include "tools/rafwriter/raf_writer.h"

namespace kv::rawtest {

namespace rw = kv::rafwriter;

// A temporary folder removed with its contents at the end of the test.
class temp_dir {
public:
    std::string file(const std::string& name) const { return folder_.path() + "/" + name; }

private:
    kv::test_support::temp_folder folder_{"kv_raw_test_"};
};

inline bool write_bytes(const std::string& path, const std::vector<uint8_t>& b)
{
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f)
        return false;
    bool ok = std::fwrite(b.data(), 1, b.size(), f) == b.size();
    return std::fclose(f) == 0 && ok;
}

// A small description of the given model and form.
inline rw::raf_description small_desc(const std::string& model, bool xtrans, rw::raw_form form = rw::raw_form::plain16,
                                      int bits = 14, uint32_t w = 48, uint32_t h = 36)
{
    rw::raf_description d;
    d.model = model;
    d.xtrans = xtrans;
    d.form = form;
    d.bits_per_sample = bits;
    d.width = w;
    d.height = h;
    d.crop_top = 2;
    d.crop_left = 4;
    d.active_height = int(h) - 4;
    d.active_width = int(w) - 8;
    return d;
}

inline void put_be32(std::vector<uint8_t>& b, uint64_t at, uint32_t v)
{
    b[at] = uint8_t(v >> 24);
    b[at + 1] = uint8_t(v >> 16);
    b[at + 2] = uint8_t(v >> 8);
    b[at + 3] = uint8_t(v);
}
inline void put_be16(std::vector<uint8_t>& b, uint64_t at, uint16_t v)
{
    b[at] = uint8_t(v >> 8);
    b[at + 1] = uint8_t(v);
}
// 32/16-bit value in the byte order of the block (big = "MM").
inline void put32(std::vector<uint8_t>& b, uint64_t at, uint32_t v, bool big)
{
    if (big)
        put_be32(b, at, v);
    else
        for (int i = 0; i < 4; ++i)
            b[at + i] = uint8_t(v >> (8 * i));
}
inline void put16(std::vector<uint8_t>& b, uint64_t at, uint16_t v, bool big)
{
    if (big)
        put_be16(b, at, v);
    else {
        b[at] = uint8_t(v);
        b[at + 1] = uint8_t(v >> 8);
    }
}

// Loads the file with the job runner's usual options.
inline int load(const std::string& path, raw_image_context* ctx, bool normalise = true, bool raw_only = false,
                bool keep_makernote = false)
{
    raf_load_options o;
    o.normalise = normalise;
    o.shift_to_16 = normalise;
    o.stop_before_pixel_steps = raw_only;
    o.keep_makernote = keep_makernote;
    return load_raf_image(wxString::FromUTF8(path.c_str()), ctx, o);
}

} // namespace kv::rawtest
