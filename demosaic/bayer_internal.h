#pragma once
// The six passes of the Bayer demosaic and the band record they share.
#include <cstdint>

namespace kv::demosaic {

struct bayer_band_params {
    int32_t raw_width = 0; // also the mosaic row step in samples
    int32_t inner_width = 0;
    int32_t inner_height = 0;
    int32_t inner_left = 0;
    int32_t inner_top = 0;
    int32_t first_row = 0;
    int32_t end_row = 0;
    int32_t inner_end_col = 0;
    uint32_t filters = 0;
    const uint16_t* mosaic = nullptr;
    uint16_t* rgb = nullptr;
    uint16_t white = 65535;
    // The output is the caller's rectangle: mosaic site (r, c) is pixel
    // (r - out_top, c - out_left) of an image out_step pixels wide.
    int32_t out_top = 0, out_left = 0, out_step = 0;
    // Passes 2 and 3 only: the columns [first_col, end_col) of the band's
    // rows whose sites they refine (cut to their own columns).
    int32_t first_col = 0, end_col = INT32_MAX;
};

void demosaic_bayer_pass1(bayer_band_params* p);
void demosaic_bayer_pass2(bayer_band_params* p);
void demosaic_bayer_pass3(bayer_band_params* p);
void demosaic_bayer_pass4(bayer_band_params* p);
void demosaic_bayer_pass5(bayer_band_params* p);
void demosaic_bayer_pass6(bayer_band_params* p);
void demosaic_bayer_alt_pass1(bayer_band_params* p);
void demosaic_bayer_alt_pass3(bayer_band_params* p);

} // namespace kv::demosaic
