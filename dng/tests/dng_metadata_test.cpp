// The metadata the save stage puts in the negative, and every entry of the
// written file read back with our TIFF reader.
#include <gtest/gtest.h>

#include <libraw/libraw.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "dng/camera_profiles.h"
#include "dng/dng_metadata.h"
#include "dng/tests/dng_test_files.h"
#include "dng/tests/tiff_test_reader.h"
#include "dng/vx_dng_host.h"
#include "dng/write_dng.h"
#include "platform/dngsdk/dng_memory.h"
#include "platform/dngsdk/dng_negative.h"
#include "platform/xmp/xmp_meta.h"
#include "primitives/dispatch/prim_memory.h"
#include "raw/raw_image_context.h"

namespace kv::test {
namespace {

namespace fs = std::filesystem;

// The rows show how the name is built: a non-empty make override is the prefix, and an empty one
// gives "Fujifilm"; a non-empty model override takes the place of the model. The last case fills
// 63 bytes of each field, keeping the final byte as the terminator. The result is 63 + one space +
// 63 = 127 characters, so nothing is cut. The file name keeps only the last path component, with
// multi-byte UTF-8 intact.
TEST(dng_metadata, camera_model_names)
{
    struct row {
        const char *make, *model_override, *model, *expected;
    } rows[] = {
        {"Acme", "", "X-T3", "Acme X-T3"},
        {"Acme", "Cam 9", "X-T3", "Acme Cam 9"},
        {"", "", "X-T3", "Fujifilm X-T3"},
        {"", "GFX 100", "X-T3", "Fujifilm GFX 100"},
    };
    for (const row& r : rows) {
        raw_image_context ctx;
        std::snprintf(ctx.make_override, sizeof ctx.make_override, "%s", r.make);
        std::snprintf(ctx.model_override, sizeof ctx.model_override, "%s", r.model_override);
        std::snprintf(ctx.model, sizeof ctx.model, "%s", r.model);
        EXPECT_EQ(camera_model_name(ctx), r.expected);
    }
    raw_image_context ctx;
    // 63 bytes, not the full field, so the string still ends in a zero byte.
    std::memset(ctx.make_override, 'M', 63);
    std::memset(ctx.model, 'm', 63);
    EXPECT_EQ(camera_model_name(ctx).size(), 127u);

    EXPECT_EQ(original_raw_file_name(wxString::FromUTF8("/photos/2026/DSCF0001.RAF")), "DSCF0001.RAF");
    EXPECT_EQ(original_raw_file_name(wxString::FromUTF8("/photos/\xC3\x84rger.RAF")), "\xC3\x84rger.RAF");
}

TEST(dng_metadata, model_names_above_127_keep_unique_camera_model_ascii)
{
    struct row {
        const char *name, *unique, *localized;
    } rows[] = {
        {"Fujifilm X-T3", "Fujifilm X-T3", ""},
        {"Acme \xC3\x84rger 9", "Acme ?rger 9", "Acme \xC3\x84rger 9"}, // UTF-8: one '?' per character
        {"Acme \xE9\xFF", "Acme ??", "Acme \xE9\xFF"},                  // bytes that are not UTF-8
        {"\xE2\x82\xAC\xF0\x9F\x93\xB7", "??", "\xE2\x82\xAC\xF0\x9F\x93\xB7"},
    };
    for (const row& r : rows) {
        vx_dng_host host;
        dng_negative negative(host);
        set_camera_model_names(negative, r.name);
        EXPECT_EQ(negative.model_name(), r.unique) << r.name;
        EXPECT_EQ(negative.local_name(), r.localized) << r.name;
        // Every byte of the unique model must be 7-bit ASCII, whatever the input.
        for (unsigned char c : negative.model_name())
            EXPECT_LT(c, 0x80);
    }
}

// The crop is rows 10 to 4010 and columns 20 to 6020, so 6000 × 4000. The aspect cut is measured
// from the crop's corner, and its user crop is a fraction of the crop. For "16:9 of 3:2", top =
// 312 / 4000 = 0.078 and bottom = (312 + 3375) / 4000 = 0.92175. For "cut reaching past the
// edges", left -500 clamps to 0 and right = 4500 / 6000 = 0.75. Its bottom 6000 clamps to 4000,
// giving 1. A cut that covers the crop, or is empty or outside it, leaves the user crop at 0, 0,
// 1, 1.
TEST(dng_metadata, crops_and_user_crop)
{
    struct row {
        const char* name;
        int32_t aspect_left, aspect_top, aspect_width, aspect_height;
        bool user_crop;
        double top, left, bottom, right;
    } rows[] = {
        {"cut equals crop", 0, 0, 6000, 4000, false, 0, 0, 1, 1},
        {"cut larger than crop", 0, 0, 6100, 4100, false, 0, 0, 1, 1},
        {"16:9 of 3:2", 0, 312, 6000, 3375, true, 0.078, 0, 0.92175, 1},
        {"1:1", 1000, 0, 4000, 4000, true, 0, 1.0 / 6, 1, 5.0 / 6},
        // Cuts that leave the crop are clamped to it; empty ones are dropped.
        {"cut reaching past the edges", -500, 3000, 5000, 3000, true, 0.75, 0, 1, 0.75},
        {"zero height", 0, 100, 6000, 0, false, 0, 0, 1, 1},
        {"entirely outside", 7000, 0, 100, 4000, false, 0, 0, 1, 1},
    };
    for (const row& r : rows) {
        raw_image_context ctx;
        ctx.crop_top = 10;
        ctx.crop_left = 20;
        ctx.crop_bottom = 4010;
        ctx.crop_right = 6020;
        ctx.aspect_left = r.aspect_left;
        ctx.aspect_top = r.aspect_top;
        ctx.aspect_width = r.aspect_width;
        ctx.aspect_height = r.aspect_height;
        vx_dng_host host;
        dng_negative n(host);
        set_crops(n, ctx);
        // The default crop always follows the crop rectangle, whatever the aspect cut; only the
        // user crop changes.
        EXPECT_EQ(n.default_crop_origin_h(), dng_urational(20, 1));
        EXPECT_EQ(n.default_crop_origin_v(), dng_urational(10, 1));
        EXPECT_EQ(n.default_crop_size_h(), dng_urational(6000, 1));
        EXPECT_EQ(n.default_crop_size_v(), dng_urational(4000, 1));
        EXPECT_EQ(n.default_scale_h(), dng_urational(1, 1));
        // dng_point takes vertical first: 4000 rows, 6000 columns.
        EXPECT_EQ(n.original_default_final_size(), dng_point(4000, 6000));
        const auto& c = n.default_user_crop();
        EXPECT_NEAR(c[0].as_real64(), r.top, 1e-6) << r.name;
        EXPECT_NEAR(c[1].as_real64(), r.left, 1e-6) << r.name;
        EXPECT_NEAR(c[2].as_real64(), r.bottom, 1e-6) << r.name;
        EXPECT_NEAR(c[3].as_real64(), r.right, 1e-6) << r.name;
        // When no user crop is expected, the bottom must be exactly 1/1, not just near 1.
        if (!r.user_crop) {
            EXPECT_EQ(c[2], dng_urational(1, 1)) << r.name << ": the default crop stays";
        }
    }
}

// The neutral is the reciprocal of each white balance multiplier, scaled so the largest is 1. For
// 0.5, 1, 2 the reciprocals are 2, 1, 0.5; divided by 2 they give 1, 0.5, 0.25. In these rows a
// zero multiplier ends as 1.0. The expected values are given to millionths, the denominator the
// written AsShotNeutral uses in the file test.
TEST(dng_metadata, as_shot_neutral_and_noise_reduction_values)
{
    struct neutral_row {
        float wb[3];
        double expected[3];
    } neutrals[] = {
        {{2.0f, 1.0f, 0.0f}, {0.5, 1.0, 1.0}},
        {{2.0f, 1.0f, 1.4f}, {0.5, 1.0, 0.714286}},
        {{0.0f, 0.0f, 0.0f}, {1.0, 1.0, 1.0}},
        {{0.5f, 1.0f, 2.0f}, {1.0, 0.5, 0.25}},
    };
    for (const neutral_row& r : neutrals) {
        vx_dng_host host;
        dng_negative n(host);
        set_as_shot_neutral(n, r.wb);
        ASSERT_TRUE(n.has_camera_neutral());
        for (uint32_t i = 0; i < 3; ++i)
            EXPECT_DOUBLE_EQ(n.camera_neutral()[i], r.expected[i]);
    }
    // Indicators above 100 set the chroma blur radius to 0/1 and record indicator − 101 as applied
    // noise reduction: 201 → 100, 126 → 25, 101 → 0. At 100 or below the blur radius stays 0/0,
    // and the indicator itself is recorded, with negatives clamped to 0.
    struct nr_row {
        int indicator;
        dng_urational chroma_blur, applied;
    } nrs[] = {
        {201, {0, 1}, {100, 100}}, {101, {0, 1}, {0, 100}}, {25, {0, 0}, {25, 100}},
        {0, {0, 0}, {0, 100}},     {-7, {0, 0}, {0, 100}},  {126, {0, 1}, {25, 100}},
    };
    for (const nr_row& r : nrs) {
        vx_dng_host host;
        dng_negative n(host);
        set_fixed_and_noise_values(n, r.indicator);
        EXPECT_EQ(n.chroma_blur_radius(), r.chroma_blur) << r.indicator;
        EXPECT_EQ(n.noise_reduction_applied(), r.applied) << r.indicator;
        // These three values are fixed, whatever the indicator.
        EXPECT_EQ(n.best_quality_scale(), dng_urational(1, 1));
        EXPECT_EQ(n.anti_alias_strength(), dng_urational(1, 1));
        EXPECT_EQ(n.linear_response_limit(), dng_urational(100, 100));
    }
}

// The block is "Adobe\0", "MakN", a four-byte big-endian count, the two-byte byte order mark, the
// four-byte original offset and then the note. The count is 11 = 2 + 4 + 5 note bytes. The header
// before the note is 6 + 4 + 4 + 2 + 4 = 20 bytes, and that size is stored back in ctx.
TEST(dng_metadata, maker_note_behind_its_header)
{
    raw_image_context ctx;
    vx_dng_host host;
    EXPECT_EQ(build_makernote_block(host, ctx), nullptr) << "no maker note kept";
    ctx.makernote_offset = 0x01020304;
    ctx.makernote_length = 5;
    // An offset and length are not enough: without the copied bytes no block is built.
    EXPECT_EQ(build_makernote_block(host, ctx), nullptr) << "offset and length but no copy";
    ctx.makernote.reset(static_cast<uint8_t*>(std::malloc(5)));
    std::memcpy(ctx.makernote.get(), "FUJIF", 5);
    ctx.exif_byte_order = 0x4D4D;
    auto block = build_makernote_block(host, ctx);
    ASSERT_NE(block, nullptr);
    ASSERT_EQ(block->logical_size(), 25u);
    const uint8_t expected[25] = {'A', 'd', 'o', 'b', 'e', 0, 'M', 'a', 'k', 'N', 0,   0,  0,
                                  11,  'M', 'M', 1,   2,   3, 4,   'F', 'U', 'J', 'I', 'F'};
    EXPECT_EQ(std::memcmp(block->buffer(), expected, 25), 0);
    EXPECT_EQ(ctx.makernote_header_size, 20u);
}

// A small packet with tiff Make and Model and a profile digest. CameraProfile is added only on
// request, so rows can test keeping an existing profile name.
std::string xmp_packet(bool with_profile)
{
    kv::xmp::xmp_meta m;
    m.set_property(kv::xmp::ns_tiff, "Make", "FUJIFILM");
    m.set_property(kv::xmp::ns_tiff, "Model", "X-T3");
    m.set_property(kv::xmp::ns_crs, "CameraProfileDigest", "0123ABCD");
    if (with_profile)
        m.set_property(kv::xmp::ns_crs, "CameraProfile", "Camera CLASSIC CHROME");
    return m.serialize_to_buffer(kv::xmp::serial_use_compact_format, 0);
}

// As the rows show, the given profile name is written for types 1 and 2 and replaces the digest.
// Type 0 keeps an existing name and its digest, and type 3 adds nothing. With neither keep flag
// set, the name and digest are absent. An orientation outside 1 to 8, such as 0 or 9, is written
// as 1. Make and Model come from the packet in every row.
TEST(dng_metadata, xmp_profile_name_and_orientation)
{
    struct row {
        const char* name;
        bool keep_exif, keep_xmp, packet_has_profile;
        int type;
        uint16_t orientation;
        const char* profile; // crs:CameraProfile afterwards, "" = absent
        bool digest;         // crs:CameraProfileDigest afterwards
        const char* tiff_orientation;
    } rows[] = {
        {"profile named", true, false, false, 2, 6, "Ostrana Standard v2 (Fujifilm X-T3)", false, "6"},
        {"existing profile kept", false, true, true, 0, 3, "Camera CLASSIC CHROME", true, "3"},
        {"type 3 leaves it", true, true, false, 3, 0, "", true, "1"},
        {"not kept", false, false, false, 2, 9, "", false, "1"},
        {"orientation 8", true, true, false, 1, 8, "Ostrana Standard v2 (Fujifilm X-T3)", false, "8"},
    };
    for (const row& r : rows) {
        raw_image_context ctx;
        std::snprintf(ctx.model, sizeof ctx.model, "X-T3");
        ctx.xmp_packet = xmp_packet(r.packet_has_profile);
        ctx.orientation = r.orientation;
        dng_metadata md;
        fill_metadata(md, ctx, r.keep_exif, r.keep_xmp, r.type, "Ostrana Standard v2 (Fujifilm X-T3)");
        // The packet is taken out of ctx when either flag keeps it, and left alone when neither
        // does.
        EXPECT_EQ(ctx.xmp_packet.empty(), r.keep_exif || r.keep_xmp) << r.name;
        kv::xmp::xmp_meta out;
        out.parse_from_buffer(std::string(md.xmp_packet().begin(), md.xmp_packet().end()));
        std::string v;
        EXPECT_EQ(out.get_property(kv::xmp::ns_crs, "CameraProfile", &v) ? v : "", r.profile) << r.name;
        EXPECT_EQ(out.does_property_exist(kv::xmp::ns_crs, "CameraProfileDigest"), r.digest) << r.name;
        EXPECT_TRUE(out.get_property(kv::xmp::ns_tiff, "Orientation", &v)) << r.name;
        EXPECT_EQ(v, r.tiff_orientation) << r.name;
        EXPECT_EQ(md.base_orientation().tiff(), uint32_t(std::stoi(r.tiff_orientation))) << r.name;
        EXPECT_EQ(md.exif().make, "FUJIFILM") << r.name;
        EXPECT_EQ(md.exif().model, "X-T3") << r.name;
    }
    raw_image_context ctx;
    // An unterminated packet makes fill_metadata throw the XMP library's error rather than write
    // partial metadata.
    ctx.xmp_packet = "<x:xmpmeta><rdf:RDF";
    dng_metadata md;
    EXPECT_THROW(fill_metadata(md, ctx, true, true, 2, "p"), XMP_Error);
}

// ---- Every entry of a written file ----

struct file_case {
    const char* name;
    const char* model;
    int profile_type;
    int bits;
    int code;
};

// Fills ctx as the save stage would and writes a DNG; returns its path. The image is 48 × 32 with
// three 16-bit samples per pixel, hence w × h × 6 bytes and a row step of w × 6. The crop is 44 ×
// 30 from column 2, row 1. The aspect cut rows 3 to 27 give a user crop of 3 / 30 = 0.1 to 27 / 30
// = 0.9, as checked below.
std::string write_case_file(const file_case& c, raw_image_context& ctx)
{
    const uint32_t w = 48, h = 32;
    ctx.rgb.reset(static_cast<uint16_t*>(prim_malloc(int32_t(w * h * 6))));
    // A multiplicative pattern masked to the case's bit depth, so every sample fits the declared
    // bits.
    for (uint32_t i = 0; i < w * h * 3; ++i)
        ctx.rgb[i] = uint16_t((i * 7919u) & ((1u << c.bits) - 1));
    ctx.width = w;
    ctx.height = h;
    ctx.rgb_step = w * 6;
    std::snprintf(ctx.make, sizeof ctx.make, "FUJIFILM");
    std::snprintf(ctx.model, sizeof ctx.model, "%s", c.model);
    ctx.crop_top = 1;
    ctx.crop_left = 2;
    ctx.crop_bottom = 31;
    ctx.crop_right = 46;
    ctx.aspect_top = 3;
    ctx.aspect_height = 24;
    ctx.aspect_width = 44;
    ctx.black_level[0] = ctx.black_level[1] = ctx.black_level[2] = 64;
    ctx.white_level[0] = ctx.white_level[1] = ctx.white_level[2] = 16383;
    // wb_as_shot[1] stays at its default; the AsShotNeutral check below expects 1.0 for it.
    ctx.wb_as_shot[0] = 2.0f;
    ctx.wb_as_shot[2] = 1.25f;
    ctx.wb_d65[0] = 610;
    ctx.wb_d65[1] = 302;
    ctx.wb_d65[2] = 380;
    ctx.iso = 51200;
    ctx.dynamic_range = 400;
    ctx.orientation = 8;
    ctx.makernote_offset = 1234;
    ctx.makernote_length = 4;
    ctx.makernote.reset(static_cast<uint8_t*>(std::malloc(4)));
    std::memcpy(ctx.makernote.get(), "FUJI", 4);
    ctx.exif_byte_order = 0x4949;
    ctx.xmp_packet = xmp_packet(false);
    const std::string dir = temp_path(std::string("tags_") + c.name);
    fs::remove_all(dir);
    fs::create_directories(dir);
    wxString out = wxString::FromUTF8(dir + "/out.dng");
    // The argument 126 after the two 1s is the noise indicator: the file test expects
    // NoiseReductionApplied 25/100, that is 126 − 101.
    const int r = write_dng(wxString::FromUTF8("/in/DSCF0042.RAF"), out, ctx, c.profile_type, c.bits, c.code, false,
                            false, false, 1, 1, 126, true, true, true, 0, 0, 0, false);
    EXPECT_EQ(r, 0) << c.name;
    return std::string(out.utf8_str());
}

using pairs = std::vector<std::pair<int64_t, int64_t>>;

// Throws so a missing tag fails the test with its number rather than dereferencing null.
const tiff_entry& need(const tiff_ifd& ifd, uint16_t code)
{
    const tiff_entry* e = ifd.find(code);
    if (!e)
        throw std::runtime_error("missing tag " + std::to_string(code));
    return *e;
}

// Raw entry bytes, including an ASCII entry's terminating zero; hence the '\0' in the expected
// strings.
std::string text(const tiff_entry& e)
{
    return std::string(e.bytes.begin(), e.bytes.end());
}

// Bit depths 16, 14, 10 and 8 with codes 0, 1, 3 and 4, across the profile families that
// choose_camera_profile picks for these models.
const file_case file_cases[] = {
    {"x_t3_v2_16bit", "X-T3", 2, 16, 0},
    {"x_t3_adobe_14bit_lossless", "X-T3", 0, 14, 1},
    {"x_t2_first_10bit", "X-T2", 1, 10, 0},
    {"x_e2_v2_10bit_lossy_code", "X-E2", 2, 10, 3},
    {"finepix_8bit_lossy", "FinePix X100", 1, 8, 4},
};

TEST(dng_file, every_entry_of_the_written_file)
{
    for (const file_case& c : file_cases) {
        SCOPED_TRACE(c.name);
        raw_image_context ctx;
        const std::string path = write_case_file(c, ctx);
        const tiff_file f = tiff_file::load(path);
        // A single IFD: no preview or extra image directories are written for these arguments.
        ASSERT_EQ(f.ifds.size(), 1u);
        const tiff_ifd& ifd = f.ifds[0];
        const profile_choice choice = choose_camera_profile(c.model, c.profile_type);

        // Raw image entries.
        EXPECT_EQ(f.rationals(need(ifd, 50718)), (pairs{{1, 1}, {1, 1}}));   // DefaultScale
        EXPECT_EQ(f.rationals(need(ifd, 50780)), (pairs{{1, 1}}));           // BestQualityScale
        EXPECT_EQ(f.rationals(need(ifd, 50719)), (pairs{{2, 1}, {1, 1}}));   // DefaultCropOrigin
        EXPECT_EQ(f.rationals(need(ifd, 50720)), (pairs{{44, 1}, {30, 1}})); // DefaultCropSize
        EXPECT_EQ(f.rationals(need(ifd, 51125)),                             // DefaultUserCrop
                  (pairs{{100000, 1000000}, {0, 1000000}, {900000, 1000000}, {1000000, 1000000}}));
        // Depths up to 11 get a linearization table with one entry per code, 2^bits, for example
        // 1024 at 10 bits.
        EXPECT_EQ(ifd.find(50712) != nullptr, c.bits <= 11); // LinearizationTable
        if (c.bits <= 11) {
            EXPECT_EQ(need(ifd, 50712).count, 1u << c.bits);
        }
        EXPECT_EQ(f.ints(need(ifd, 50713)), (std::vector<uint64_t>{1, 1})); // BlackLevelRepeatDim
        // 16384 / 256 = 64, the black level set in ctx.
        EXPECT_EQ(f.rationals(need(ifd, 50714)), (pairs{{16384, 256}, {16384, 256}, {16384, 256}}));
        // Linearized depths (below 12) reach 65535. At 16 bits the white level is ctx's 16383, and
        // 14 bits give 2^14 − 1 = 16383.
        const uint64_t white = c.bits < 12 ? 65535 : (c.bits == 16 ? 16383 : (1u << c.bits) - 1);
        EXPECT_EQ(f.ints(need(ifd, 50717)), (std::vector<uint64_t>{white, white, white})); // WhiteLevel
        EXPECT_EQ(f.rationals(need(ifd, 50737)), (pairs{{0, 1}}));                         // ChromaBlurRadius
        EXPECT_EQ(f.rationals(need(ifd, 50738)), (pairs{{1, 1}}));                         // AntiAliasStrength
        EXPECT_EQ(f.ints(need(ifd, 258))[0], uint64_t(c.bits));

        // Camera profile entries.
        EXPECT_EQ(f.ints(need(ifd, 50778)), std::vector<uint64_t>{17});
        EXPECT_EQ(f.ints(need(ifd, 50779)), std::vector<uint64_t>{21});
        // Colour and forward matrices are 3 × 3 for both illuminants. ColorMatrix1 is stored in
        // ten-thousandths.
        EXPECT_EQ(need(ifd, 50721).count, 9u);
        EXPECT_EQ(need(ifd, 50722).count, 9u);
        EXPECT_EQ(need(ifd, 50964).count, 9u);
        EXPECT_EQ(need(ifd, 50965).count, 9u);
        for (const auto& [n, d] : f.rationals(need(ifd, 50721)))
            EXPECT_EQ(d, 10000);
        EXPECT_EQ(text(need(ifd, 50932)), std::string("com.adobe") + '\0'); // ProfileCalibrationSignature
        std::string name = text(need(ifd, 50936));
        // The as-shot profile name must equal the embedded profile's name, terminator included.
        EXPECT_EQ(text(need(ifd, 50934)), name) << "AsShotProfileName";
        const bool adobe = choice.family == profile_family::adobe;
        // Hue/saturation maps come with the second-version family and with the adobe family except
        // key A20.
        const bool maps =
            choice.family == profile_family::second_version || (adobe && choice.key != std::string("A20"));
        EXPECT_EQ(f.ints(need(ifd, 50941))[0], adobe ? 0u : choice.family == profile_family::first_version ? 3u : 1u);
        EXPECT_EQ(ifd.find(50937) != nullptr, maps);
        EXPECT_EQ(ifd.find(50938) != nullptr, maps);
        EXPECT_EQ(ifd.find(50939) != nullptr, maps);
        if (maps) {
            EXPECT_EQ(f.ints(need(ifd, 50937)), (std::vector<uint64_t>{90, 30, 1}));
            // 90 × 30 × 1 entries, three floats each: 8100, typed 11 (FLOAT).
            EXPECT_EQ(need(ifd, 50938).count, 8100u);
            EXPECT_EQ(need(ifd, 50938).type, 11);
        }
        EXPECT_EQ(ifd.find(50981) != nullptr, adobe);
        if (adobe) {
            EXPECT_EQ(f.ints(need(ifd, 50981)), (std::vector<uint64_t>{36, 8, 16}));
            // Only the adobe family carries a look table of 36 × 8 × 16 entries with three values
            // each.
            EXPECT_EQ(need(ifd, 50982).count, 36u * 8 * 16 * 3);
        }
        EXPECT_EQ(ifd.find(50940) != nullptr, !adobe);
        if (!adobe) {
            // Non-adobe profiles carry a tone curve of 2050 values, that is 1025 input/output
            // pairs.
            EXPECT_EQ(need(ifd, 50940).count, 2050u);
        }

        // Colour entries.
        const bool calibrated = std::string(c.model) != "FinePix X100";
        EXPECT_EQ(ifd.find(50723) != nullptr, calibrated);
        EXPECT_EQ(ifd.find(50724) != nullptr, calibrated);
        EXPECT_EQ(ifd.find(50931) != nullptr, calibrated);
        EXPECT_EQ(f.rationals(need(ifd, 50727)), (pairs{{1000000, 1000000}, {1000000, 1000000}, {1000000, 1000000}}));
        // From wb_as_shot 2.0, default, 1.25: reciprocals 0.5, 1, 0.8 in millionths.
        EXPECT_EQ(f.rationals(need(ifd, 50728)), (pairs{{500000, 1000000}, {1000000, 1000000}, {800000, 1000000}}));
        EXPECT_EQ(ifd.find(50729), nullptr) << "no AsShotWhiteXY";
        EXPECT_EQ(f.rationals(need(ifd, 50734)), (pairs{{100, 100}}));

        // Main entries.
        EXPECT_EQ(f.ints(need(ifd, 274)), std::vector<uint64_t>{8});
        // BaselineExposure is typed 10 (SRATIONAL), so negative exposures can be stored.
        EXPECT_EQ(need(ifd, 50730).type, 10);
        EXPECT_EQ(f.rationals(need(ifd, 50731)), (pairs{{100, 100}}));                // BaselineNoise
        EXPECT_EQ(f.rationals(need(ifd, 50935)), (pairs{{25, 100}}));                 // NoiseReductionApplied
        EXPECT_NE(ifd.find(50732), nullptr);                                          // BaselineSharpness
        // ctx.make_override is empty, so the prefix is "Fujifilm", not ctx.make.
        EXPECT_EQ(text(need(ifd, 50708)), "Fujifilm " + std::string(c.model) + '\0'); // UniqueCameraModel
        EXPECT_NE(ifd.find(50739), nullptr);                                          // ShadowScale
        EXPECT_EQ(text(need(ifd, 50827)), std::string("DSCF0042.RAF") + '\0');
        EXPECT_EQ(text(need(ifd, 271)), std::string("FUJIFILM") + '\0'); // Make
        // Every case expects X-T3 here, even for the X-T2 and X-E2, because Model is taken from
        // the packet.
        EXPECT_EQ(text(need(ifd, 272)), std::string("X-T3") + '\0');     // Model (from the XMP)
        const std::string xmp = text(need(ifd, 700));
        // Without the terminator, the name can be searched as an attribute value in the XMP text.
        name.pop_back(); // the terminating zero
        EXPECT_NE(xmp.find("CameraProfile=\"" + name + "\""), std::string::npos) << xmp;
        EXPECT_NE(xmp.find("8"), std::string::npos);
        const std::string priv = text(need(ifd, 50740)); // DNGPrivateData
        // The same layout as the maker note test, with II order: count 10 = 2 + 4 + 4 note bytes,
        // and offset 1234 = 0x04D2, still most significant byte first. The total is 20 header
        // bytes + 4 = 24.
        EXPECT_EQ(priv, std::string("Adobe\0MakN\0\0\0\x0AII\0\0\x04\xD2"
                                    "FUJI",
                                    24));
    }
}

TEST(dng_file, exposure_values_of_an_x_t3_at_iso_51200_dr_400)
{
    raw_image_context ctx;
    const tiff_file f = tiff_file::load(write_case_file(file_cases[0], ctx));
    const tiff_ifd& ifd = f.ifds[0];
    EXPECT_EQ(f.rationals(need(ifd, 50730)), (pairs{{378, 100}}));
    // 268435456 / 1073741824 = 2^28 / 2^30 = 0.25.
    EXPECT_EQ(f.rationals(need(ifd, 50739)), (pairs{{268435456, 1073741824}}));
    EXPECT_EQ(f.rationals(need(ifd, 50732)), (pairs{{190, 100}}));
    EXPECT_EQ(f.rationals(need(ifd, 50723))[0], (std::pair<int64_t, int64_t>{10279, 10000}));
}

// Needs exiftool on the PATH. The path is single-quoted for the shell, and stderr is merged so
// warnings reach the verdict. The written file must also open and unpack with LibRaw.
TEST(dng_file, the_judges_accept_every_depth_and_code)
{
    for (const file_case& c : file_cases) {
        raw_image_context ctx;
        const std::string path = write_case_file(c, ctx);
        const std::string verdict = run_command("exiftool -m -validate -warning -a '" + path + "' 2>&1");
        EXPECT_NE(verdict.find(": OK"), std::string::npos) << c.name << verdict;
        EXPECT_EQ(verdict.find("Warning"), std::string::npos) << c.name << verdict;
        std::unique_ptr<libraw_data_t, void (*)(libraw_data_t*)> lr(libraw_init(0), libraw_close);
        ASSERT_EQ(libraw_open_file(lr.get(), path.c_str()), 0) << c.name;
        EXPECT_EQ(libraw_unpack(lr.get()), 0) << c.name;
    }
}

// The first write fills ctx through write_case_file. The second reuses it with a fresh zeroed
// image and different choices, and the checks show no private data, sharpness or noise entries in
// that file.
TEST(dng_file, no_maker_note_no_private_data)
{
    raw_image_context ctx;
    write_case_file(file_cases[0], ctx);
    // Written again with keep maker note off.
    ctx.rgb.reset(static_cast<uint16_t*>(prim_malloc(48 * 32 * 6)));
    std::memset(ctx.rgb.get(), 0, 48 * 32 * 6);
    wxString out = wxString::FromUTF8(temp_path("tags_no_makernote.dng"));
    fs::remove(std::string(out.utf8_str()));
    ASSERT_EQ(write_dng(wxString::FromUTF8("/in/a.RAF"), out, ctx, 2, 16, 0, false, false, false, 0, 0, 0, false, false,
                        false, 0, 0, 0, false),
              0);
    const tiff_file f = tiff_file::load(std::string(out.utf8_str()));
    EXPECT_EQ(f.ifds[0].find(50740), nullptr);
    EXPECT_EQ(f.ifds[0].find(50732), nullptr) << "sharpness choice 0 leaves BaselineSharpness out";
    EXPECT_EQ(f.ifds[0].find(50731), nullptr) << "noise choice 0 leaves BaselineNoise out";
}

} // namespace
} // namespace kv::test
