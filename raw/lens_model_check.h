#pragma once
// The one check of the lens models against the image they correct, for
// both ways a correction is made: applied to the pixels by the lens stage
// (lens/, lens mode 1) and recorded as DNG opcodes for the raw editor by
// the save stage (dng/, lens mode 0). Each stage makes it on what it would
// apply or record, before it applies or records anything.
//
// A model fails it when
//   - a term is not a finite number or its magnitude exceeds max_lens_term;
//   - its warp's scale at the optical centre lies outside
//     [min_centre_scale, max_centre_scale], or its distortion scale is no
//     solution of the fit's search for it (lens_warp_model::scale_unsolved);
//   - its warp folds the picture: a source row (column) of some plane that
//     does not grow with the destination row (column) somewhere in the
//     image, so that the picture turns back on itself;
//   - its warp reads the source from farther than the image's own height or
//     width beyond the image's edges;
//   - its warp puts the sources of two colour planes for one pixel more than
//     max_plane_spread of the normalising radius apart;
//   - its vignetting gain falls to min_vignette_gain or below somewhere in
//     the image.
// No lens does any of that: the table the model was fitted to is damaged.
// Fitted lens curves stay far inside every limit.
#include <cstdint>

#include "raw/lens_models.h"

namespace kv::lens_check {

// The status of a file whose lens models fail the check; the job's log
// names it "The lens correction data is damaged or out of range".
constexpr int status_damaged = -9904;

// Lens terms whose magnitude exceeds this come from damaged data: no fitted
// lens curve comes near it, and beyond it positions leave the range of
// image coordinates.
constexpr double max_lens_term = 1.0e6;

// The largest distance allowed between two colour planes' sources for one
// pixel, as a fraction of the normalising radius (the half-diagonal for
// the program's models). Lateral colour shifts of lenses are a few tenths
// of a per cent at the corner.
constexpr double max_plane_spread = 0.03;

// The range of a warp's scale at the optical centre, k0 of each plane (the
// source lies k0 times as far from the centre as the pixel there, so the
// picture's centre is magnified 1 / k0 times). The distortion fit makes k0
// the largest scale that keeps the frame covered: within a few per cent of
// 1 for lenses, and about 0.8 to 1.07 for the strongest barrel and
// pincushion curves (20 % at the corner). Past half or twice, the centre
// of the picture is magnified or shrunk twofold: no lens does that.
constexpr double min_centre_scale = 0.5;
constexpr double max_centre_scale = 2.0;

// The gain a vignetting correction must keep above everywhere in the image.
// The correction brightens the fall-off towards the corners: fitted to a
// lens's smooth fall-off, of three stops too (a gain of 9.2), the gain
// stays within a per cent of 1 or above it. Only a fall-off packed into the
// outer fifth or tenth of the radius, which the polynomial follows poorly,
// makes the fit dip: to two thirds for three stops. Below a half, the
// correction would darken part of the picture by more than a stop: that
// comes from a damaged value, never from a lens.
constexpr double min_vignette_gain = 0.5;

// True when each of the n values is finite and within max_lens_term.
bool terms_within_limit(const double* v, int n);

// True when an optical centre given as fractions of the image's width and
// height is finite and lies inside the image (both within [0, 1]).
bool centre_within_image(double center_x, double center_y);

// The image a warp is applied to: its first and last pixel rows and columns,
// the optical centre and the normalising radius (at which r = 1) per axis,
// all in pixels.
struct image_geometry {
    double first_row = 0.0, last_row = 0.0, first_col = 0.0, last_col = 0.0;
    double center_v = 0.0, center_h = 0.0;
    double radius_v = 1.0, radius_h = 1.0;
};

// The geometry of a width x height image whose optical centre lies at the
// fractions (center_v, center_h) of its bounds, the radius pair as given or,
// when either is not above 0, the centre's distance to the farthest corner
// of the bounds on both axes (as the raw editor normalises WarpRectilinear).
image_geometry geometry_of(uint32_t width, uint32_t height, double center_v, double center_h, double radius_v,
                           double radius_h);

// A rectilinear warp: per plane (planes 1 to 3) the radial terms k0..k3 of
// ratio(u) = k0 + k1 u + k2 u^2 + k3 u^3, u = r^2, and the two tangential
// terms, the source of a destination pixel lying at
// centre + radius * (ratio(u) * d + tangential(d)), d its offset from the
// centre in radii.
struct warp_terms {
    uint32_t planes = 0;
    double radial[3][4] = {};
    double tangential[3][2] = {};
};

// What the check and the warp task know of a warp over an image:
//   folds         the model may fold the picture (see above; the tangential
//                 part is bounded loosely, so a large one counts as folding);
//   slope_along   bounds how far a plane's source row moves per destination
//                 row (its column per destination column);
//   slope_across  bounds how far it moves per destination column (row);
//   plane_spread  bounds, in pixels per axis, how far apart two planes'
//                 sources of one pixel lie.
// The bounds hold over the whole image; a bound that is not a number is
// infinite.
struct warp_bounds {
    bool folds = false;
    double slope_along = 0.0, slope_across = 0.0;
    double plane_spread_v = 0.0, plane_spread_h = 0.0;
};
warp_bounds bound_warp(const warp_terms& terms, const image_geometry& g);

// The check of a warp (terms, scale at the centre, folding, reach, plane
// spread), over the image g describes.
bool warp_fits_image(const warp_terms& terms, const image_geometry& g);

// The part of the check that only the fitted model knows: false when its
// scale is an end of the distortion fit's search rather than a solution.
// Made with warp_fits_image wherever a model's warp is applied or recorded,
// whichever of its terms that uses.
bool warp_scale_solved(const lens_warp_model& m);

// The check of a FixVignetteRadial gain 1 + k0 r^2 + k1 r^4 + ... + k4 r^10
// (r = 1 at the image's farthest corner from the optical centre): the five
// terms within the limit and the gain above min_vignette_gain for every r
// in [0, 1].
bool vignette_fits_image(const double k[5]);

// The check of a vignetting model, as both stages make it: its gain
// (vignette_fits_image) and its optical centre inside the image.
bool vignette_model_fits_image(const lens_vignette_model& m);

} // namespace kv::lens_check
