#pragma once
// Lens-correction models fitted from the RAF's lens tags. The reader builds
// them; lens correction applies them to the pixels and the DNG writer turns
// them into opcodes. Both are allocated zero-filled (calloc) and owned by the
// raw_image_context (lens_warp, lens_vignette), which frees them with free().
#include <cstdint>

// Radial polynomials in the form of the DNG WarpRectilinear opcode:
// r' = r * (k0 + k1 r^2 + k2 r^4 + k3 r^6), r in units of the frame's
// half-diagonal (1 = the corner).
struct lens_warp_model {
    uint8_t model;           // 1: plane 0 serves every plane; 3: one per plane (R, G, B)
    uint8_t projection;      // 1 rectilinear (the only value the reader writes), 2 fisheye
    uint8_t scale_unsolved;  // 1: k0 is an end of the distortion fit's search for it, not a solution
    uint8_t table_damaged;   // 1: a table it was fitted to holds values no lens gives
    double radial[3][4];     // per plane k0..k3
    double tangential[3][2]; // per plane; the reader writes 0
    double center_x;         // optical centre as a fraction of width
    double center_y;         // and of height; the reader writes 0.5, 0.5
};

// Radial gain of the DNG FixVignetteRadial opcode:
// gain(r) = 1 + k0 r^2 + k1 r^4 + k2 r^6 + k3 r^8 + k4 r^10.
struct lens_vignette_model {
    double k[5];
    double center_x;
    double center_y;
    double table_gain;     // the largest gain the table's values ask for (100 / value); 0 counts as 1
    uint8_t table_damaged; // 1: the table holds values no lens gives
    double table_reach;    // the radius (in r) of the table's last knot; 0 when unknown, counted as the corner
};

// Values of lens_warp_model::model and ::projection.
constexpr uint8_t lens_model_single = 1;
constexpr uint8_t lens_model_per_plane = 3;
constexpr uint8_t lens_projection_rectilinear = 1;
constexpr uint8_t lens_projection_fisheye = 2;
