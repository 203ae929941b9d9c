#pragma once
// The one check of the lens tables and models, for both ways a correction
// is made: applied to the pixels by the lens stage (lens/, lens mode 1) and
// recorded as DNG opcodes for the raw editor by the save stage (dng/, lens
// mode 0). The reader checks each table before it fits it, by what the
// table does to the picture, and marks a model fitted to a table that
// fails (table_damaged); each stage asks lens_models_fit_image about what
// it would apply or record, before it applies or records anything, and
// both get the same verdict for every file.
//
// A table fails when
//   - its knot radii do not increase from the centre, or its last knot lies
//     outside [min_last_knot_radius, max_knot_radius] half-diagonals;
//   - a distortion value lies beyond max_distortion_percent, the
//     magnification the distortion table gives changes between any two
//     neighbouring knots faster than max_distortion_slope, or a knot's value
//     departs from the line through its neighbours' by more than
//     max_distortion_departure;
//   - the lateral colour model shifts red or blue off green by more than
//     max_lateral_colour_shift of the radius at a knot;
//   - a vignetting value lies outside [min_vignetting_value,
//     max_vignetting_value].
// A model fails when
//   - it was fitted to a table that failed, or its distortion scale is no
//     solution of the fit's search for it (lens_warp_model::scale_unsolved);
//   - a term is not a finite number or its magnitude exceeds max_lens_term,
//     or its optical centre lies outside the image;
//   - its warp's scale at the optical centre lies outside
//     [min_centre_scale, max_centre_scale];
//   - its warp folds the picture: a source row (column) of some plane that
//     does not grow with the destination row (column) somewhere in the
//     image, so that the picture turns back on itself;
//   - its warp reads the source from farther than the image's own height or
//     width beyond the image's edges;
//   - its warp puts the sources of two colour planes for one pixel more than
//     max_plane_spread of the normalising radius apart;
//   - its vignetting gain leaves [min_vignette_gain, the table's largest
//     gain times vignette_gain_allowance] somewhere in the image, or, beyond
//     the table's last knot, brightens more than vignette_beyond_allowance
//     times what the table asks for within it.
// The warp is judged over the image's own pixels as each mode would apply
// it: with r = 1 at the image's farthest corner (as the raw editor applies
// the recorded opcode) and with r = 1 at the lens frame's half-diagonal (as
// the lens stage applies it to the pixels); it must pass both, whichever
// mode the file is converted in. No lens does any of the above: the table
// is damaged. Tables and fitted curves of lenses stay far inside every
// limit.
#include <cstdint>

#include "raw/lens_models.h"

struct raw_image_context;

namespace kv::lens_check {

// The status of a file whose lens tables or models fail the check; the
// job's log names it "The lens correction data is damaged or out of range".
constexpr int status_damaged = -9904;

// Limits of a table's own values, checked before any fit.
//
// Knot radii, in half-diagonals of the lens frame (1 = its corner): a
// camera's table spans its frame, from the centre to the corner or a step
// past it (1.1). A last knot short of half-way leaves the fit to guess the
// outer picture; one beyond half as far again as the corner lies off the
// sensor.
constexpr double min_last_knot_radius = 0.5;
constexpr double max_knot_radius = 1.5;
// Distortion values, per cent of the radius: the strongest rectilinear
// lenses reach about 20 % at the corner; twice that would squeeze or
// stretch the picture there by two fifths.
constexpr double max_distortion_percent = 40.0;
// How fast the magnification a distortion table gives may change between
// two neighbouring knots, every pair of them, the last pair too. At a knot
// of radius r and value d the correction scales the picture by
// s = 1 + d / 100. A lens's s is a smooth function of u = r^2 (the picture
// is the same on every side of the axis): 1 + k1 u + k2 u^2 + ..., so its
// change per squared half-diagonal, (s_b - s_a) / (r_b^2 - r_a^2), is the
// slope of its curve in u, whatever the knots' spacing: k1 for a barrel or
// pincushion, 0.08 for a barrel of 8 %, 0.05 for a pincushion of 5 %, at
// most 0.10 for a mustache (-8 r^2 + 8 r^4) out to a knot a step past the
// corner (1.1); the strongest rectilinear lenses, 20 % at the corner, 0.2,
// and 0.24 for a mustache of -20 r^2 + 20 r^4 and 0.44 for 20 % growing
// like r^4 out to 1.1. (Per radius, ds/dr = 2 r ds/du: a barrel of 8 % at
// the corner 0.16, the bound 1.0 there.) Changes of 0.5 are none of these:
// a jump of 17 points at the corner after -2.4 % at 0.9 changes s by 1.0,
// 27 after -2.3 % at 0.875 (eight knots) by 1.25, 30 after -1.9 % at 0.8
// (five knots) by 0.89, and the fit, following them, magnifies the
// picture's centre 1.3 to 1.5 times; a step of -30 at 0.6 (1.48) shrinks
// it to 0.82. The reader fits every table as a rectilinear lens's: a
// fisheye's curve (40 % at the corner) taken so changes s from the centre
// as fast as a barrel of 96 %, and is refused. Where knots lie far apart
// near the corner, a lens changes s between them by more (a barrel of 20 %
// by 7 points between 0.8 and 1.0), so there the bound lets through jumps
// of up to 18 points; the departure below refuses those.
constexpr double max_distortion_slope = 0.5;
// How far, in points of per cent, a distortion table's value at a knot may
// lie off the straight line in u = r^2 through its two neighbours' values.
// A lens's s is nearly straight in u (exactly so for a barrel or
// pincushion growing like r^2); it departs from the line by its curvature
// in u times the squared spacing, so by most where the knots lie farthest
// apart, 0.2 of the radius in the sparsest tables: a mustache of
// -8 r^2 + 8 r^4 by 0.8 points there (0.26 with knots a tenth apart), the
// strongest shapes, 20 % growing like r^4 or -20 r^2 + 20 r^4, by 2. A
// value 4 points off the line is none of these, whatever the spacing: 10
// points at 0.6 of a five-knot table lies 11 off it and magnifies the
// picture's centre 1.3 times; 5 points at an inner knot, 5 off, scales the
// centre by 3 to 12 %; a jump at the last knot puts the knot before it
// nearly half the jump off (17 points at the corner: 9.4).
constexpr double max_distortion_departure = 4.0;
// The shift by which the lateral colour model puts red or blue off green at
// a knot, a fraction of the radius: a strong lens's lateral colour reaches
// 0.3 % at the corner, whether it grows linearly or like r^5 towards it;
// twice that is no lens. Red and blue at this bound, either way, lie 1.2 %
// apart, inside max_plane_spread.
constexpr double max_lateral_colour_shift = 0.006;
// Vignetting values, per cent of the centre's brightness. A fall-off never
// makes the frame brighter than its centre: a flat-field measurement
// scatters by a per cent or two, never by five. The strongest fall-offs
// reach 4 stops (6 %); a hundredth of the centre's light (6.6 stops) is
// the black edge of an image circle, nothing to brighten. Zero or below is
// no brightness at all.
constexpr double min_vignetting_value = 1.0;
constexpr double max_vignetting_value = 105.0;

// Lens terms whose magnitude exceeds this come from damaged data: no fitted
// lens curve comes near it, and beyond it positions leave the range of
// image coordinates.
constexpr double max_lens_term = 1.0e6;

// The largest distance allowed between two colour planes' sources for one
// pixel, as a fraction of the normalising radius. Lenses put them a few
// tenths of a per cent apart at the corner, 0.66 % at most for a strong
// lateral colour (0.3 % each way); past about twice that, the planes are
// pulled apart by a damaged value.
constexpr double max_plane_spread = 0.015;

// The range of a warp's scale at the optical centre, k0 of each plane (the
// source lies k0 times as far from the centre as the pixel there, so the
// picture's centre is magnified 1 / k0 times). The distortion fit makes k0
// the largest scale that keeps the frame covered: within a few per cent of
// 1 for lenses, 0.80 to 1.064 for the strongest barrel and pincushion
// curves (20 % at the corner), and 0.60 to 1.2 for curves of
// max_distortion_percent at the corner. Beyond these bounds the centre is
// magnified more than 1.8 times or shrunk by more than a fifth: no lens
// does that.
constexpr double min_centre_scale = 0.55;
constexpr double max_centre_scale = 1.25;

// The gain a vignetting correction must keep above everywhere in the image.
// The correction brightens the fall-off towards the corners, and a table
// asks for no gain below 100 / max_vignetting_value: fitted to a lens's
// smooth fall-off, of three stops too (a gain of 9.2), the gain stays within
// a per cent of 1 or above it. Only a fall-off packed into the outer fifth
// or tenth of the radius, which the polynomial follows poorly, makes the
// fit dip: to two thirds for three stops. Below a half, the correction
// would darken part of the picture by more than a stop: that comes from a
// damaged value, never from a lens.
constexpr double min_vignette_gain = 0.5;
// The gain a vignetting correction must stay below, as a multiple of the
// largest gain its table asks for (1 for a model without a table): the fit
// follows a lens's smooth fall-off within a few per cent, and overshoots a
// fall-off packed into the outer tenth by a sixth. Twice the table's gain
// comes from knots crowded round the centre and a curve guessed beyond
// them.
constexpr double vignette_gain_allowance = 2.0;
// The gain a vignetting correction may reach beyond its table's last knot
// (when that knot lies short of the corner): its brightening (gain - 1)
// at most this multiple of the largest brightening its table asks for,
// plus vignette_value_scatter. A lens's fall-off carried on from a last
// knot a step short of the corner (0.9) grows by 0.9^-8 = 2.3 even as
// steeply as r^8, by 1.5 like r^4; a 0.3 r^2 fall-off whose knots a
// damaged header squeezes into the inner half is carried to four times what
// it asks (a gain of 2.2 for 1.3). Every camera's table spans its frame
// (see the knot radii), so one whose last knot lies two steps short of the
// corner (0.8) has a header that squeezed it: a fall-off growing like r^4
// carried on from there (2.4 times) passes, one as steep as r^6 or r^8
// (3.8 or 6 times) is refused, as the same fall-off squeezed would be.
constexpr double vignette_beyond_allowance = 2.5;
// The scatter of a flat-field measurement, as a gain: a table asking for
// little or no brightening leaves the curve beyond it this much room.
constexpr double vignette_value_scatter = 0.02;
// The largest gain a correction may have at all: twice the gain of a table
// at min_vignetting_value. The correction itself refuses more, whatever
// model it is given.
constexpr double max_vignette_gain = vignette_gain_allowance * 100.0 / min_vignetting_value;

// The checks of a table, made by the reader before it fits it: n knot
// radii in half-diagonals, as the fit takes them; a distortion table of n
// points (the table's centre point among them where it has one), their
// radii in half-diagonals and values in per cent; the n shifts the lateral
// colour model gives one plane at the table's knots (fractions of the
// radius); n vignetting values in per cent of the centre's brightness.
bool knot_radii_fit_frame(const double* radii, int n);
bool distortion_table_fits_lens(const double* radii, const double* percent, int n);
bool lateral_colour_shifts_fit_lens(const double* shifts, int n);
bool vignetting_values_fit_lens(const double* percent, int n);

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

// The normalising radius of a lens frame of frame_width x frame_height
// pixels (truncated to whole pixels): the distance from its centre to its
// corner, at which the lens stage puts r = 1; 0 for an empty frame, where
// the image's own farthest corner serves. False for a size that is not a
// usable number.
bool frame_radius(double frame_width, double frame_height, double* radius);

// The one verdict on a warp model for a width x height image whose lens
// frame is frame_width x frame_height: its tables (table_damaged), its
// scale (scale_unsolved), its optical centre inside the image, and every
// term it holds (plane 0's for model 1, each plane's for model 3) over the
// image's own pixels as each mode applies them (r = 1 at the image's
// farthest corner from the model's centre, and r = 1 at the frame's
// radius round the image's centre). Both stages, in either mode and
// whichever of distortion and lateral colour they correct, judge a model by
// it alone, so a file gets one verdict.
bool warp_model_fits_image(const lens_warp_model& m, uint32_t width, uint32_t height, uint32_t frame_width,
                           uint32_t frame_height);

// The check of a FixVignetteRadial gain 1 + k0 r^2 + k1 r^4 + ... + k4 r^10
// (r = 1 at the image's farthest corner from the optical centre): the five
// terms within the limit and the gain above min_vignette_gain and below
// max_gain for every r in [0, 1].
bool vignette_fits_image(const double k[5], double max_gain);

// The one verdict on a vignetting model: its table (table_damaged), its
// gain between min_vignette_gain and vignette_gain_allowance times its
// table's largest gain (at most max_vignette_gain), beyond its table's last
// knot within what vignette_beyond_allowance allows, and its optical
// centre inside the image.
bool vignette_model_fits_image(const lens_vignette_model& m);

// The verdict both stages ask for before they apply or record anything:
// the context's warp model when `warp` (distortion or lateral colour
// corrected) and its vignetting model when `vignetting`, each when present.
bool lens_models_fit_image(const raw_image_context& ctx, bool warp, bool vignetting);

} // namespace kv::lens_check
