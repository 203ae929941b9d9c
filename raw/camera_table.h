#pragma once
// One row per camera name: everything the program does differently by
// camera model. The reader, the raw-processing stage, the X-Trans driver and
// the save stage all find their model's row with find_camera / camera_for,
// the one place where a model is compared with a name.
//
// A name is a prefix: it matches every model that begins with it, compared
// without regard to case over the name's own length ("X-T1" matches
// "X-T10"). The rows are tested in order and a longer name stands before
// every name it begins with ("X-T200", "X-T20", then "X-T2"), so the first
// row that matches is the longest name the model begins with. The columns of
// a longer name hold what its shorter names gave it where it has nothing of
// its own (the "X-T20" takes the "X-T2" layout, window and matrix).
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace kv::cameras {

// The colour-filter layout the reader sets: as the file's CFA header gives
// it (X-Trans when it carries a pattern), or red-green/green-blue Bayer.
enum class cfa_layout : uint8_t { as_read, bayer };

// How the raw-processing stage cuts its output window from the mosaic.
enum class window_group : uint8_t {
    plain,     // margins by layout: none for X-Trans, 2 on every side for Bayer
    columns_4, // 4 columns on the left, the crop moved left by 4
    finepix,   // 2 rows and 68 columns, the crop's right edge 2 further
    fixed,     // the fixed rows and columns of the newer sensors (3:2 on wide mosaics)
};

// The camera matrix of the X-Trans demosaic.
enum class matrix_group : uint8_t { other, recent, compact };

// How a packed 12-bit strip holds its samples.
enum class packed_12bit : uint8_t { triplets, msb_words };

// Families of the built-in DNG camera profiles.
enum class profile_family : uint8_t { adobe, first_version, second_version };

// The rule that gives BaselineExposure and ShadowScale from ISO, dynamic
// range, exposure bias and offset, with the row's values a, b, c, p, q.
// "DR step s": DR 200 gives 1 + s (1/2), DR 400 2 + s (1/4), any other s (1).
enum class exposure_rule : uint8_t {
    fixed_dr,                // DR 200 b, DR 400 c, any other a; shadow 1
    iso100_then_dr_step,     // ISO exactly 100: a; else DR step b
    iso100_then_dr_step_xh1, // the same, then + 1.36 at ISO 51200, + 0.27 from 25600, + 0.07 from 12800, - 0.03 below
    low_iso_then_dr_step,    // ISO 100 or less: a; else DR step b, then + p at ISO 51200 or + q from 25600
    low_iso_then_bias_dr,    // ISO 100 or less: a; else by DR and bias, then + p at ISO 51200 or + q from 25600
    gfx,                     // offset (less a above ISO 25600) + 0.07; shadow by DR above ISO 200
    three_dr,                // DR 200 b (1/2), DR 400 c (1/4), any other a (1)
    zero,                    // 0, shadow 1
    finepix,                 // by ISO alone
    standard,                // by ISO and DR, the rule of unlisted cameras too
};

// A built-in profile. The profiles are the ones the rows name, made from
// the rows: a first- or second-version profile is for the camera of the row
// its key names and carries that row's colour matrix; an Adobe profile,
// which several rows may name (six name "A2"), carries the colour matrix
// that every row naming it gives: the build fails, naming the rows, when two
// of them give different ones (profile_disagreements).
struct camera_profile_ref {
    profile_family family;
    const char* key; // "A1" … "A23" in the Adobe family, else the name of the row the profile is for
};

struct camera_row {
    const char* name;
    cfa_layout layout;
    float crop_factor;
    window_group window;
    matrix_group matrix;
    packed_12bit packing;
    const char* adobe_profile;         // profile types 0 and 3: the Adobe profile's key
    camera_profile_ref first_profile;  // type 1
    camera_profile_ref second_profile; // type 2 and any other
    uint16_t sharpness, noise;         // hundredths
    uint16_t reference[3];             // calibration reference levels R, G, B; 0: none
    exposure_rule rule;
    struct {
        double a, b, c, p, q;
    } exposure;
    // The model's public XYZ (D65) to camera colour matrix, rows R, G, B, in
    // ten-thousandths: the colour data of the profiles made from this row.
    int16_t color_matrix[9];
};

// The rows in match order.
std::span<const camera_row> camera_rows();

// Where rows that name one Adobe profile (in any of their three profile
// columns) give it different colour matrices: one line for each row whose
// matrix is not that of the first row naming the profile, naming the two
// rows and the profile. Empty when every shared profile has one matrix, as
// the camera table must: tools/profile_generator, run by the build, fails
// with these lines otherwise.
std::vector<std::string> profile_disagreements(std::span<const camera_row> rows);

// The first row whose name the model begins with; null when there is none
// (a camera the reader refuses) or the model is null.
const camera_row* find_camera(const char* model);

// The same, or for a model no row matches the row of an unlisted camera
// (the name empty, plain window, other matrix, the X-E2 profiles, no
// reference levels, the standard exposure rule, no colour matrix).
const camera_row& camera_for(const char* model);

} // namespace kv::cameras
