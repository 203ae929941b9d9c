/*
 * Writes a negative as a DNG (TIFF) file to a dng_stream. IFD 0 gets the versions, colour profile,
 * calibration, EXIF description fields, XMP and private data. The raw image's IFD is IFD 0 itself,
 * or a SubIFD when a thumbnail preview takes IFD 0. Other previews get SubIFDs, and EXIF and GPS
 * entries get their own IFDs. Every tag lives in one dng_tag_pool. The IFDs are placed back to
 * back from byte 8, and the data is written after them. Only then are the header and IFDs written,
 * once data writing has filled in their offsets.
 */
#include "dng/vx_dng_image_writer.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "platform/dngsdk/dng_exceptions.h"
#include "platform/dngsdk/dng_host.h"
#include "platform/dngsdk/dng_image.h"
#include "platform/dngsdk/dng_negative.h"
#include "platform/dngsdk/dng_preview.h"
#include "platform/dngsdk/dng_safe_arithmetic.h"
#include "platform/dngsdk/dng_stream.h"
#include "platform/dngsdk/dng_tiff.h"

namespace {

// TIFF offsets are 32-bit, so the whole file must end below 2^32 bytes.
constexpr uint64_t four_gib = uint64_t(1) << 32;

std::vector<uint8_t> version_bytes(uint32_t v)
{
    // Most significant byte first: 0x01020304 becomes {1, 2, 3, 4}.
    return {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)};
}

dng_srational matrix_element(double v)
{
    dng_srational r;
    // Colour matrix entries are written as signed rationals over denominator 10000.
    r.set_real64(v, 10000);
    return r;
}

// rows × cols elements of m, row by row.
std::vector<dng_srational> matrix_values(const dng_matrix& m)
{
    std::vector<dng_srational> v;
    for (uint32_t r = 0; r < m.rows(); ++r)
        for (uint32_t c = 0; c < m.cols(); ++c)
            v.push_back(matrix_element(m[r][c]));
    return v;
}

dng_urational fraction_million(double v)
{
    dng_urational r;
    // Balance, neutral and white-point values are written as rationals over denominator 1000000.
    r.set_real64(v, 1000000);
    return r;
}

bool same_rational(const dng_urational& a, const dng_urational& b)
{
    // The comparison is exact on numerator and denominator, so 1/2 and 2/4 count as different and
    // the original-crop tag is then written.
    return a.n == b.n && a.d == b.d;
}

// What the file says about the image's sizes (which original-size entries
// are written).
struct size_flags {
    bool final_size = false;
    bool best_size = false;
    bool crop_size = false;
};

// When the original final size is unchanged, the best size and crop are compared with their
// current values. Otherwise the final size is written, and both are compared with the current
// final size, the crop as final_size/1. Example: original 6000×4000 against current 4000×3000
// writes the final size, and also the crop unless that is exactly 4000/1, 3000/1.
size_flags original_size_flags(const dng_negative& n)
{
    size_flags f;
    const dng_point final_size = n.default_final_size();
    const dng_point best_size = n.best_quality_final_size();
    if (n.original_default_final_size() == final_size) {
        f.best_size = !(n.original_best_quality_final_size() == best_size);
        f.crop_size = !(same_rational(n.original_default_crop_size_h(), n.default_crop_size_h()) &&
                        same_rational(n.original_default_crop_size_v(), n.default_crop_size_v()));
    } else {
        f.final_size = true;
        f.best_size = !(n.original_best_quality_final_size() == final_size);
        f.crop_size = !(same_rational(n.original_default_crop_size_h(), dng_urational(uint32_t(final_size.h), 1)) &&
                        same_rational(n.original_default_crop_size_v(), dng_urational(uint32_t(final_size.v), 1)));
    }
    return f;
}

uint32_t backward_version(const dng_negative& n, uint32_t min_backward, uint8_t bits, uint8_t code)
{
    // 8-bit lossy codes set the backward version to 1.4 outright, without looking at the opcode
    // lists or the caller's minimum.
    if (bits == 8 && (code == dng_compression_lossy_high || code == dng_compression_lossy))
        return dng_version_1_4_0_0;
    // Otherwise it is the largest of 1.1, each opcode list's minimum version and the caller's
    // minimum.
    uint32_t v = dng_version_1_1_0_0;
    for (int list = 1; list <= 3; ++list)
        v = std::max(v, n.opcode_list(list).min_version(false));
    return std::max(v, min_backward);
}

// The smallest image or JPEG preview (the earlier one on a tie); null when
// there is none.
dng_preview* choose_thumbnail(const dng_preview_list* previews)
{
    if (!previews)
        return nullptr;
    dng_preview* best = nullptr;
    for (uint32_t i = 0; i < previews->count(); ++i) {
        dng_preview& p = previews->preview(i);
        if (p.preview_kind() == dng_preview::kind::other)
            continue;
        if (!best || p.area() < best->area())
            best = &p;
    }
    return best;
}

// The raw IFD's description: compression, quality, layout and bit depth.
dng_ifd describe_raw_image(const dng_negative& negative, const dng_image& raw, bool uncompressed, uint8_t bits,
                           uint8_t code)
{
    dng_ifd ifd;
    ifd.image_width = raw.bounds().W();
    ifd.image_length = raw.bounds().H();
    ifd.samples_per_pixel = raw.planes();
    ifd.photometric_interpretation = piLinearRaw;
    if (uncompressed) {
        ifd.compression = ccUncompressed;
    } else if (bits == 8 && code == dng_compression_lossy_high) {
        ifd.compression = ccLossyJPEG;
        // The two lossy codes differ only in the quality written: 197 for the high one, 192
        // otherwise. Every other compressed case is ccJPEG.
        ifd.compression_quality = 197;
    } else if (bits == 8 && code == dng_compression_lossy) {
        ifd.compression = ccLossyJPEG;
        ifd.compression_quality = 192;
    } else {
        ifd.compression = ccJPEG;
    }
    // For tile sizing, 16-bit samples count as one byte when a linearization table has at most 256
    // entries. 256 entries give 512 ≤ 513, so one byte; 257 entries give 514, so two.
    uint32_t sample_bytes = raw.pixel_type() == ttByte ? 1 : 2;
    const std::vector<uint16_t>& table = negative.linearization_table();
    if (sample_bytes == 2 && !table.empty() && table.size() * 2 <= 513)
        sample_bytes = 1;
    const uint32_t bytes_per_pixel = dng_safe_mul_u32(raw.planes(), sample_bytes);
    if (ifd.compression == ccUncompressed) {
        ifd.set_single_strip();
    } else {
        // Target tile bytes per plane: 262144 for lossy JPEG, 65536 for 8-bit, 131072 otherwise,
        // times the plane count. Three 16-bit planes aim at 393216 bytes.
        const uint64_t per_plane = ifd.compression == ccLossyJPEG ? 262144 : (bits == 8 ? 65536 : 131072);
        ifd.find_tile_size(dng_safe_mul_u64(per_plane, raw.planes()), bytes_per_pixel);
    }
    // All four bits_per_sample slots get the same depth whatever the plane count.
    for (uint32_t i = 0; i < 4; ++i)
        ifd.bits_per_sample[i] = bits;
    return ifd;
}

void add_raw_entries(dng_tiff_directory& d, dng_tag_pool& pool, const dng_negative& n, const dng_image& raw,
                     uint8_t bits, dng_host& host)
{
    // FillOrder is written only for depths other than 8, 16 and 32.
    if (bits != 8 && bits != 16 && bits != 32)
        d.add(pool.make<tag_uint16s>(tc::FillOrder, std::vector<uint16_t>{1}));
    d.add(pool.make<tag_urationals>(tc::DefaultScale,
                                    std::vector<dng_urational>{n.default_scale_h(), n.default_scale_v()}));
    d.add(pool.make<tag_urationals>(tc::BestQualityScale, std::vector<dng_urational>{n.best_quality_scale()}));
    d.add(pool.make<tag_urationals>(tc::DefaultCropOrigin,
                                    std::vector<dng_urational>{n.default_crop_origin_h(), n.default_crop_origin_v()}));
    d.add(pool.make<tag_urationals>(tc::DefaultCropSize,
                                    std::vector<dng_urational>{n.default_crop_size_h(), n.default_crop_size_v()}));
    const std::vector<dng_urational>& crop = n.default_user_crop();
    // The user crop is left out only when it is exactly 0, 0, 1, 1. The far edges' denominators
    // must be non-zero before their values count.
    const bool full_crop = crop[0].as_real64() == 0.0 && crop[1].as_real64() == 0.0 && crop[2].d != 0 &&
                           crop[3].d != 0 && crop[2].as_real64() == 1.0 && crop[3].as_real64() == 1.0;
    if (!full_crop)
        d.add(pool.make<tag_urationals>(tc::DefaultUserCrop, crop));
    if (!n.linearization_table().empty())
        d.add(pool.make<tag_uint16s>(tc::LinearizationTable, n.linearization_table()));
    // A 1×1 repeat means one black level per plane, each a rational over the negative's
    // black-level denominator.
    d.add(pool.make<tag_uint16s>(tc::BlackLevelRepeatDim, std::vector<uint16_t>{1, 1}));
    const uint32_t denominator = n.black_level_denominator();
    std::vector<dng_urational> black;
    for (uint32_t p = 0; p < raw.planes(); ++p) {
        dng_urational r;
        r.set_real64(n.black_level(p), denominator);
        black.push_back(r);
    }
    d.add(pool.make<tag_urationals>(tc::BlackLevel, std::move(black)));
    std::vector<uint32_t> white;
    // White levels are written as 16-bit unless any plane exceeds 65535; then all of them are
    // 32-bit. For example, {65535, 70000} is written as longs.
    bool wide = false;
    for (uint32_t p = 0; p < raw.planes(); ++p) {
        white.push_back(n.white_level(p));
        wide = wide || white.back() > 65535;
    }
    if (wide) {
        d.add(pool.make<tag_uint32s>(tc::WhiteLevel, std::move(white)));
    } else {
        d.add(pool.make<tag_uint16s>(tc::WhiteLevel, std::vector<uint16_t>(white.begin(), white.end())));
    }
    // A zero denominator marks these rationals as unset, and no tag is written.
    if (n.chroma_blur_radius().d != 0)
        d.add(pool.make<tag_urationals>(tc::ChromaBlurRadius, std::vector<dng_urational>{n.chroma_blur_radius()}));
    if (n.anti_alias_strength().d != 0)
        d.add(pool.make<tag_urationals>(tc::AntiAliasStrength, std::vector<dng_urational>{n.anti_alias_strength()}));
    const uint16_t opcode_tags[3] = {tc::OpcodeList1, tc::OpcodeList2, tc::OpcodeList3};
    for (int list = 1; list <= 3; ++list) {
        // Each opcode list is spooled to bytes with the host. An empty result writes no tag, and
        // list 1..3 maps to OpcodeList1..3.
        std::vector<uint8_t> bytes = n.opcode_list(list).spool(host);
        if (!bytes.empty())
            d.add(pool.make<tag_bytes>(opcode_tags[list - 1], ttUndefined, std::move(bytes)));
    }
}

void add_profile_entries(dng_tiff_directory& d, dng_tag_pool& pool, const dng_negative& n)
{
    const dng_camera_profile* profile = n.profile_to_embed();
    // A one-channel negative or a missing profile writes no profile tags at all.
    if (n.color_channels() == 1 || !profile)
        return;
    const dng_matrix& cm1 = profile->color_matrix1;
    const dng_matrix& cm2 = profile->color_matrix2;
    // Matrix 1 needs 3 columns and at least 2 rows. Matrix 2 counts only if matrix 1 does and it
    // has the same row count. Forward matrices must be 3 × that row count.
    const bool first = cm1.cols() == 3 && cm1.rows() > 1;
    const bool second = first && cm2.cols() == 3 && cm2.rows() == cm1.rows();
    auto forward_ok = [&](const dng_matrix& fm) { return fm.rows() == 3 && fm.cols() == cm1.rows(); };
    if (first) {
        d.add(pool.make<tag_uint16s>(tc::CalibrationIlluminant1,
                                     std::vector<uint16_t>{uint16_t(profile->calibration_illuminant1)}));
        d.add(pool.make<tag_srationals>(tc::ColorMatrix1, matrix_values(cm1)));
        if (forward_ok(profile->forward_matrix1))
            d.add(pool.make<tag_srationals>(tc::ForwardMatrix1, matrix_values(profile->forward_matrix1)));
    }
    if (second) {
        d.add(pool.make<tag_uint16s>(tc::CalibrationIlluminant2,
                                     std::vector<uint16_t>{uint16_t(profile->calibration_illuminant2)}));
        d.add(pool.make<tag_srationals>(tc::ColorMatrix2, matrix_values(cm2)));
        if (forward_ok(profile->forward_matrix2))
            d.add(pool.make<tag_srationals>(tc::ForwardMatrix2, matrix_values(profile->forward_matrix2)));
    }
    if (!profile->name.empty())
        d.add(pool.make<tag_string>(tc::ProfileName, profile->name, true));
    if (!profile->calibration_signature.empty())
        d.add(pool.make<tag_string>(tc::ProfileCalibrationSignature, profile->calibration_signature, true));
    d.add(pool.make<tag_uint32s>(tc::ProfileEmbedPolicy, std::vector<uint32_t>{profile->embed_policy}));
    if (!profile->copyright.empty())
        d.add(pool.make<tag_string>(tc::ProfileCopyright, profile->copyright, true));
    const bool map1 = profile->hue_sat_map1.is_valid();
    const bool map2 = second && profile->hue_sat_map2.is_valid();
    if (map1 || map2) {
        // Both hue/sat maps share one dims tag, taken from map 1 when it is valid, else from map
        // 2.
        const dng_hue_sat_map& m = map1 ? profile->hue_sat_map1 : profile->hue_sat_map2;
        d.add(pool.make<tag_uint32s>(tc::ProfileHueSatMapDims,
                                     std::vector<uint32_t>{m.hue_divisions, m.sat_divisions, m.val_divisions}));
        if (map1)
            d.add(pool.make<tag_real32s>(tc::ProfileHueSatMapData1, profile->hue_sat_map1.data));
        if (map2)
            d.add(pool.make<tag_real32s>(tc::ProfileHueSatMapData2, profile->hue_sat_map2.data));
        if (profile->hue_sat_map_encoding != 0)
            d.add(pool.make<tag_uint32s>(tc::ProfileHueSatMapEncoding,
                                         std::vector<uint32_t>{profile->hue_sat_map_encoding}));
    }
    if (profile->look_table.is_valid()) {
        const dng_hue_sat_map& t = profile->look_table;
        d.add(pool.make<tag_uint32s>(tc::ProfileLookTableDims,
                                     std::vector<uint32_t>{t.hue_divisions, t.sat_divisions, t.val_divisions}));
        d.add(pool.make<tag_real32s>(tc::ProfileLookTableData, t.data));
        if (profile->look_table_encoding != 0)
            d.add(pool.make<tag_uint32s>(tc::ProfileLookTableEncoding,
                                         std::vector<uint32_t>{profile->look_table_encoding}));
    }
    // The exposure offset is written only when non-zero with a non-zero denominator.
    if (profile->baseline_exposure_offset.d != 0 && profile->baseline_exposure_offset.n != 0)
        d.add(pool.make<tag_srationals>(tc::BaselineExposureOffset,
                                        std::vector<dng_srational>{profile->baseline_exposure_offset}));
    if (profile->default_black_render != 0)
        d.add(pool.make<tag_uint32s>(tc::DefaultBlackRender, std::vector<uint32_t>{profile->default_black_render}));
    const auto& curve = profile->tone_curve;
    // The tone curve needs at least two points, all inside [0, 1], with strictly rising inputs;
    // otherwise no tag is written. Points are written interleaved: (0,0),(1,1) becomes 0,0,1,1.
    bool curve_ok = curve.size() >= 2;
    for (size_t i = 0; curve_ok && i < curve.size(); ++i) {
        const auto& p = curve[i];
        curve_ok =
            p.input >= 0 && p.input <= 1 && p.output >= 0 && p.output <= 1 && (i == 0 || p.input > curve[i - 1].input);
    }
    if (curve_ok) {
        std::vector<float> values;
        for (const auto& p : curve) {
            values.push_back(float(p.input));
            values.push_back(float(p.output));
        }
        d.add(pool.make<tag_real32s>(tc::ProfileToneCurve, std::move(values)));
    }
}

// One EXIF entry as a tag of the pool.
const tiff_tag* exif_tag(dng_tag_pool& pool, const kv::xmp::exif_field& f)
{
    // Rational parts are cast to 32 bits. An EXIF type not listed here throws dng_error_unknown.
    switch (f.type) {
    case kv::xmp::exif_ascii:
        return pool.make<tag_string>(f.tag, f.bytes);
    case kv::xmp::exif_byte:
    case kv::xmp::exif_undefined:
        return pool.make<tag_bytes>(f.tag, f.type, std::vector<uint8_t>(f.bytes.begin(), f.bytes.end()));
    case kv::xmp::exif_short:
        return pool.make<tag_uint16s>(f.tag, std::vector<uint16_t>(f.values.begin(), f.values.end()));
    case kv::xmp::exif_long:
        return pool.make<tag_uint32s>(f.tag, f.values);
    case kv::xmp::exif_rational: {
        std::vector<dng_urational> v;
        for (const auto& [num, den] : f.rationals)
            v.emplace_back(uint32_t(num), uint32_t(den));
        return pool.make<tag_urationals>(f.tag, std::move(v));
    }
    case kv::xmp::exif_srational: {
        std::vector<dng_srational> v;
        for (const auto& [num, den] : f.rationals)
            v.emplace_back(int32_t(num), int32_t(den));
        return pool.make<tag_srationals>(f.tag, std::move(v));
    }
    default:
        dng_throw(dng_error_unknown);
    }
}

void add_exif_entries(dng_tiff_directory& d, dng_tag_pool& pool, const std::vector<kv::xmp::exif_field>& fields)
{
    for (const kv::xmp::exif_field& f : fields)
        d.add(exif_tag(pool, f));
}

void add_main_entries(dng_tiff_directory& d, dng_tag_pool& pool, const dng_negative& n, const dng_metadata& metadata,
                      const size_flags& flags)
{
    add_profile_entries(d, pool, n);
    const uint32_t channels = n.color_channels();
    if (channels > 1) {
        bool calibration = false;
        // Only a channels × channels calibration matrix is written. The signature follows only if
        // at least one matrix was.
        for (const dng_matrix* m : {&n.camera_calibration1(), &n.camera_calibration2()}) {
            if (m->rows() != channels || m->cols() != channels)
                continue;
            d.add(pool.make<tag_srationals>(
                m == &n.camera_calibration1() ? tc::CameraCalibration1 : tc::CameraCalibration2, matrix_values(*m)));
            calibration = true;
        }
        if (calibration && !n.camera_calibration_signature().empty())
            d.add(pool.make<tag_string>(tc::CameraCalibrationSignature, n.camera_calibration_signature()));
        if (!n.as_shot_profile_name().empty())
            d.add(pool.make<tag_string>(tc::AsShotProfileName, n.as_shot_profile_name()));
        std::vector<dng_urational> balance;
        for (uint32_t c = 0; c < channels; ++c)
            balance.push_back(fraction_million(n.analog_balance(c)));
        d.add(pool.make<tag_urationals>(tc::AnalogBalance, std::move(balance)));
        // A camera neutral takes precedence. The white XY is written only when both coordinates
        // are positive.
        if (n.has_camera_neutral()) {
            std::vector<dng_urational> neutral;
            for (uint32_t c = 0; c < n.camera_neutral().count(); ++c)
                neutral.push_back(fraction_million(n.camera_neutral()[c]));
            d.add(pool.make<tag_urationals>(tc::AsShotNeutral, std::move(neutral)));
        } else if (n.camera_white_x() > 0 && n.camera_white_y() > 0) {
            d.add(pool.make<tag_urationals>(tc::AsShotWhiteXY,
                                            std::vector<dng_urational>{fraction_million(n.camera_white_x()),
                                                                       fraction_million(n.camera_white_y())}));
        }
        d.add(
            pool.make<tag_urationals>(tc::LinearResponseLimit, std::vector<dng_urational>{n.linear_response_limit()}));
    }
    d.add(pool.make<tag_uint16s>(tc::Orientation, std::vector<uint16_t>{uint16_t(metadata.base_orientation().tiff())}));
    d.add(pool.make<tag_srationals>(tc::BaselineExposure, std::vector<dng_srational>{n.baseline_exposure()}));
    if (n.baseline_noise().as_real64() > 0)
        d.add(pool.make<tag_urationals>(tc::BaselineNoise, std::vector<dng_urational>{n.baseline_noise()}));
    if (n.noise_reduction_applied().d != 0)
        d.add(pool.make<tag_urationals>(tc::NoiseReductionApplied,
                                        std::vector<dng_urational>{n.noise_reduction_applied()}));
    if (n.baseline_sharpness().as_real64() > 0)
        d.add(pool.make<tag_urationals>(tc::BaselineSharpness, std::vector<dng_urational>{n.baseline_sharpness()}));
    d.add(pool.make<tag_string>(tc::UniqueCameraModel, n.model_name()));
    if (!n.local_name().empty())
        d.add(pool.make<tag_string>(tc::LocalizedCameraModel, n.local_name(), true));
    d.add(pool.make<tag_urationals>(tc::ShadowScale, std::vector<dng_urational>{n.shadow_scale()}));
    if (n.colorimetric_reference() != 0)
        d.add(pool.make<tag_uint16s>(tc::ColorimetricReference,
                                     std::vector<uint16_t>{uint16_t(n.colorimetric_reference())}));
    if (!n.original_raw_file_name().empty())
        d.add(pool.make<tag_string>(tc::OriginalRawFileName, n.original_raw_file_name(), true));
    // The EXIF data's image-description entries.
    if (!metadata.exif().make.empty())
        d.add(pool.make<tag_string>(tc::Make, metadata.exif().make));
    if (!metadata.exif().model.empty())
        d.add(pool.make<tag_string>(tc::Model, metadata.exif().model));
    add_exif_entries(d, pool, metadata.exif().fields.ifd0);
    if (!metadata.xmp_packet().empty())
        d.add(pool.make<tag_bytes>(tc::XMP, ttByte, metadata.xmp_packet()));
    // Private data is copied into the tag only when its logical size is non-zero.
    if (const dng_memory_block* priv = n.private_data(); priv && priv->logical_size() > 0) {
        const uint8_t* p = priv->buffer_as<uint8_t>();
        d.add(pool.make<tag_bytes>(tc::DNGPrivateData, ttByte, std::vector<uint8_t>(p, p + priv->logical_size())));
    }
    if (flags.final_size) {
        const dng_point s = n.original_default_final_size();
        d.add(
            pool.make<tag_uint32s>(tc::OriginalDefaultFinalSize, std::vector<uint32_t>{uint32_t(s.h), uint32_t(s.v)}));
    }
    if (flags.best_size) {
        const dng_point s = n.original_best_quality_final_size();
        d.add(pool.make<tag_uint32s>(tc::OriginalBestQualityFinalSize,
                                     std::vector<uint32_t>{uint32_t(s.h), uint32_t(s.v)}));
    }
    if (flags.crop_size)
        d.add(pool.make<tag_urationals>(
            tc::OriginalDefaultCropSize,
            std::vector<dng_urational>{n.original_default_crop_size_h(), n.original_default_crop_size_v()}));
}

// An uncompressed raw image is the caller's strip exactly as stored.
void check_uncompressed_strip(const dng_ifd& raw_info, const dng_image& raw, uint8_t bits, const uint8_t* samples,
                              uint32_t samples_length)
{
    // Row bytes are ceil(width × planes × bits / 8); width 1001 with 1 plane at 12 bits gives
    // 1502. Rows × height must equal samples_length exactly, and a null buffer also throws.
    const uint64_t row = dng_ceil_div(dng_safe_mul_u64(dng_safe_mul_u64(raw_info.image_width, raw.planes()), bits), 8);
    if (!samples || dng_safe_mul_u64(row, raw_info.image_length) != samples_length)
        dng_throw(dng_error_bad_format, "Uncompressed strip does not match the image");
}

// The IFD of a preview other than the thumbnail.
struct preview_ifd {
    dng_preview* preview;
    std::unique_ptr<dng_tiff_directory> directory;
    dng_basic_tag_set* tags;
};

// The thumbnail is skipped because its tags go into IFD 0. Each directory is held by unique_ptr so
// its address stays fixed when the vector grows, since the tag set and the layout keep pointers to
// it.
std::vector<preview_ifd> make_preview_ifds(const dng_preview_list* previews, const dng_preview* thumbnail)
{
    std::vector<preview_ifd> ifds;
    for (uint32_t i = 0; previews && i < previews->count(); ++i) {
        dng_preview& p = previews->preview(i);
        if (&p == thumbnail)
            continue;
        auto directory = std::make_unique<dng_tiff_directory>();
        dng_basic_tag_set* tags = &p.add_tag_set(*directory);
        ifds.push_back({&p, std::move(directory), tags});
    }
    return ifds;
}

// Where each IFD goes: one after another from byte 8; the data area starts
// at `end`.
struct ifd_layout {
    std::vector<std::pair<const dng_tiff_directory*, uint64_t>> at;
    uint64_t end = 8;

    // Returns the directory's offset and moves `end` past it: a 500-byte IFD placed at 8 puts the
    // next one at 508.
    uint64_t place(const dng_tiff_directory& d)
    {
        at.push_back({&d, end});
        const uint64_t offset = end;
        end = dng_safe_add_u64(end, d.size());
        return offset;
    }
};

// The Exif and GPS directories, each pointed at from IFD 0 when it has
// entries.
struct exif_and_gps_ifds {
    dng_tiff_directory exif, gps;
    tag_uint32s* exif_pointer = nullptr;
    tag_uint32s* gps_pointer = nullptr;

    exif_and_gps_ifds(dng_tiff_directory& main_ifd, dng_tag_pool& pool, const dng_metadata& meta)
    {
        add_exif_entries(exif, pool, meta.exif().fields.exif);
        add_exif_entries(gps, pool, meta.exif().fields.gps);
        // The pointer tags start with a zero placeholder, filled in by place(). They join IFD 0
        // here, before IFD 0 is placed, so its size includes them.
        if (exif.entries()) {
            exif_pointer = pool.make<tag_uint32s>(tc::ExifIFD, std::vector<uint32_t>(1), ttLong);
            main_ifd.add(exif_pointer);
        }
        if (gps.entries()) {
            gps_pointer = pool.make<tag_uint32s>(tc::GPSInfo, std::vector<uint32_t>(1), ttLong);
            main_ifd.add(gps_pointer);
        }
    }
    void place(ifd_layout& layout)
    {
        if (exif_pointer)
            exif_pointer->set(0, dng_to_u32(layout.place(exif)));
        if (gps_pointer)
            gps_pointer->set(0, dng_to_u32(layout.place(gps)));
    }
};

// The TIFF header and every IFD at its place.
void put_header_and_ifds(dng_stream& stream, const ifd_layout& layout)
{
    // The byte-order mark follows the stream, and the first-IFD offset 8 matches where ifd_layout
    // starts.
    stream.set_position(0);
    const bool big = stream.big_endian();
    stream.put_uint8(big ? 'M' : 'I');
    stream.put_uint8(big ? 'M' : 'I');
    stream.put_uint16(42);
    stream.put_uint32(8);
    for (const auto& [directory, at] : layout.at) {
        stream.set_position(at);
        directory->put(stream);
    }
}

} // namespace

void vx_dng_image_writer::write_dng_to_stream(dng_host& host, dng_stream& stream, const dng_negative& negative,
                                              const dng_metadata& metadata, const dng_preview_list* previews,
                                              uint32_t min_backward_version, uint32_t, bool uncompressed, uint8_t bits,
                                              uint8_t code, const uint8_t* samples, uint32_t samples_length)
{
    // 1. Metadata.
    std::unique_ptr<dng_metadata> meta = metadata.clone();
    // Cleanup works on a clone, leaving the caller's metadata unchanged.
    clean_up_metadata(host, *meta, 3, "image/dng");

    // 2. Size flags; 3. raw image; 4. version words.
    const size_flags flags = original_size_flags(negative);
    const dng_image& raw = negative.raw_image();
    const uint32_t backward = backward_version(negative, min_backward_version, bits, code);
    // The written version is at least 1.5 and never below the backward version.
    const uint32_t version = std::max(dng_version_1_5_0_0, backward);

    // 5. Thumbnail; 6. IFDs.
    dng_preview* thumbnail = choose_thumbnail(previews);
    dng_tag_pool pool;
    dng_tiff_directory main_ifd;
    dng_tiff_directory separate_raw_ifd;
    // With a thumbnail, IFD 0 carries the thumbnail's tags and the raw image moves to the first
    // SubIFD.
    dng_tiff_directory& raw_ifd = thumbnail ? separate_raw_ifd : main_ifd;
    main_ifd.add(pool.make<tag_bytes>(tc::DNGVersion, ttByte, version_bytes(version)));
    main_ifd.add(pool.make<tag_bytes>(tc::DNGBackwardVersion, ttByte, version_bytes(backward)));
    dng_basic_tag_set* thumbnail_tags = thumbnail ? &thumbnail->add_tag_set(main_ifd) : nullptr;

    // 7. The raw image's description and entries, then IFD 0's entries.
    const dng_ifd raw_info = describe_raw_image(negative, raw, uncompressed, bits, code);
    // The strip is checked before anything is written to the stream.
    if (uncompressed)
        check_uncompressed_strip(raw_info, raw, bits, samples, samples_length);
    dng_basic_tag_set raw_tags(raw_ifd, raw_info);
    add_raw_entries(raw_ifd, pool, negative, raw, bits, host);
    add_main_entries(main_ifd, pool, negative, *meta, flags);

    // 8. Preview IFDs, the Exif and GPS IFDs; 9. SubIFDs.
    const std::vector<preview_ifd> preview_ifds = make_preview_ifds(previews, thumbnail);
    exif_and_gps_ifds exif(main_ifd, pool, *meta);
    // Slot order is the separate raw IFD first (when there is a thumbnail), then the other
    // previews, matching the set calls below.
    const uint32_t sub_count = (thumbnail ? 1u : 0u) + static_cast<uint32_t>(preview_ifds.size());
    tag_uint32s* sub_ifds = nullptr;
    // SubIFDs must join IFD 0 before layout places it, or IFD 0's size would miss this entry.
    if (sub_count) {
        sub_ifds = pool.make<tag_uint32s>(tc::SubIFDs, std::vector<uint32_t>(sub_count), ttLong);
        main_ifd.add(sub_ifds);
    }

    // 10. Offsets of the IFDs; the data area starts after them.
    ifd_layout layout;
    // IFD 0 goes at byte 8, then the SubIFDs, then the EXIF and GPS IFDs last.
    layout.place(main_ifd);
    uint32_t sub_index = 0;
    if (thumbnail)
        sub_ifds->set(sub_index++, dng_to_u32(layout.place(separate_raw_ifd)));
    for (const preview_ifd& p : preview_ifds)
        sub_ifds->set(sub_index++, dng_to_u32(layout.place(*p.directory)));
    exif.place(layout);
    // Data starts right after the space reserved for all the IFDs, whose bytes are written later.
    stream.set_position(layout.end);

    // 11. Data: thumbnail, other previews, raw image.
    if (thumbnail)
        thumbnail->write_data(host, *this, *thumbnail_tags, stream);
    for (const preview_ifd& p : preview_ifds)
        p.preview->write_data(host, *this, *p.tags, stream);
    // An uncompressed raw image is one strip: its offset is the current position and its byte
    // count is the caller's length. The sniff then lets a cancellation stop the write.
    if (uncompressed) {
        raw_tags.set_tile_offset(0, stream.position());
        stream.put(samples, samples_length);
        raw_tags.set_tile_byte_count(0, samples_length);
        host.sniff_for_abort();
    } else {
        write_image(host, raw_info, raw_tags, stream, raw);
    }

    // 12. Length, with the 4 GiB limit of the 32-bit offsets; 13. header
    // and IFDs; 14.
    const uint64_t end = stream.position();
    // Any position at or past 2^32 throws dng_error_image_too_big_dng.
    if (end >= four_gib)
        dng_throw(dng_error_image_too_big_dng);
    stream.set_length(end);
    // Header and IFDs go to the start now that every offset is known. The position then returns to
    // the end before the flush.
    put_header_and_ifds(stream, layout);
    stream.set_position(end);
    stream.flush();
}
