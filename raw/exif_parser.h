#pragma once
// Directory walkers for the TIFF blocks inside a RAF: IFD0 with the Exif
// directory and the Fujifilm maker note (camera strings, orientation, dates,
// ISO, film simulation, dynamic range, rating, an optional maker-note copy),
// and the RAF sub-directory (tag 0xF000) with the raw geometry, levels,
// strip position, white balance and lens tables. Both read through the
// context's open file, check every offset against the file size and report
// nothing: what cannot be read is not stored.
#include <cstdint>

struct raw_image_context;

// Walks IFD0 of the TIFF block whose header sits at `base` (absolute), with
// IFD0 at base + ifd_offset, in the byte order of ctx->tiff_byte_order.
void parse_exif_ifd(raw_image_context* ctx, uint64_t base, uint32_t ifd_offset);

// Walks the RAF sub-directory at base + subifd_offset.
void parse_raf_subifd(raw_image_context* ctx, uint64_t base, uint32_t subifd_offset);
