#pragma once
// The negative: the image to be written and everything the DNG says about
// it (names, crops and scales, levels and linearization, white balance,
// calibration, the embedded camera profile, opcode lists, private data),
// plus the metadata record (orientation, XMP packet) and the camera
// profile's data. Values the save stage does not set keep the defaults a
// reader assumes when the tag is absent.
#include "platform/xmp/exif_map.h"
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/dngsdk/dng_image.h"
#include "platform/dngsdk/dng_memory.h"
#include "platform/dngsdk/dng_opcode_list.h"
#include "platform/dngsdk/dng_types.h"

class dng_host;

// Colour keys of the colour planes.
enum : uint32_t { colorKeyRed = 0, colorKeyGreen = 1, colorKeyBlue = 2 };

// Orientation as the TIFF code it is written with (1…8; 9 unknown).
class dng_orientation {
public:
    static dng_orientation normal() { return dng_orientation(1); }
    static dng_orientation from_tiff(uint32_t code) { return dng_orientation(code >= 1 && code <= 8 ? code : 9); }
    uint32_t tiff() const { return code_; }
    bool operator==(const dng_orientation&) const = default;

private:
    explicit dng_orientation(uint32_t code) : code_(code) { }
    uint32_t code_;
};

struct dng_tone_curve_point {
    double input = 0.0;
    double output = 0.0;
};

// A hue/saturation map or look table: for each hue, saturation and value
// division (value outermost, then hue, then saturation), three floats:
// hue shift in degrees, saturation scale, value scale.
struct dng_hue_sat_map {
    uint32_t hue_divisions = 0;
    uint32_t sat_divisions = 0;
    uint32_t val_divisions = 0;
    std::vector<float> data;

    // Entries the dimensions call for (3 per division); throws
    // dng_error_overflow when the count leaves 32 bits.
    uint32_t element_count() const;
    // Usable: hue and value divisions, more than one saturation division,
    // and exactly the data the dimensions call for.
    bool is_valid() const;
    // An identity map (no shift, scales 1) of the given dimensions.
    static dng_hue_sat_map identity(uint32_t hues, uint32_t sats, uint32_t vals);
};

class dng_camera_profile {
public:
    std::string name;
    // The camera the profile was made for (empty for a profile of any camera).
    std::string unique_camera_model;
    std::string calibration_signature;
    std::string copyright;
    uint32_t embed_policy = 0;
    uint32_t calibration_illuminant1 = 0;
    uint32_t calibration_illuminant2 = 0;
    dng_matrix color_matrix1;
    dng_matrix color_matrix2;
    dng_matrix forward_matrix1;
    dng_matrix forward_matrix2;
    dng_srational baseline_exposure_offset{0, 100};
    uint32_t default_black_render = 0;
    std::vector<dng_tone_curve_point> tone_curve;
    dng_hue_sat_map hue_sat_map1;
    dng_hue_sat_map hue_sat_map2;
    uint32_t hue_sat_map_encoding = 0;
    dng_hue_sat_map look_table;
    uint32_t look_table_encoding = 0;

    // Valid for `channels` colour channels: ColorMatrix1 is channels × 3.
    bool is_valid(uint32_t channels) const { return color_matrix1.rows() == channels && color_matrix1.cols() == 3; }
};

// The EXIF values of the output: IFD 0's Make and Model, and every other
// entry of IFD 0, the Exif directory and the GPS directory, synchronised
// from the XMP (fields.ifd0 never holds Make or Model).
struct dng_exif {
    std::string make;
    std::string model;
    kv::xmp::exif_fields fields;
};

class dng_metadata {
public:
    dng_exif& exif() { return exif_; }
    const dng_exif& exif() const { return exif_; }

    dng_orientation base_orientation() const { return orientation_; }
    void set_base_orientation(const dng_orientation& o) { orientation_ = o; }

    // The serialised XMP packet; empty when the file carries no XMP.
    const std::vector<uint8_t>& xmp_packet() const { return xmp_; }
    void set_xmp_packet(std::vector<uint8_t> packet) { xmp_ = std::move(packet); }

    std::unique_ptr<dng_metadata> clone() const { return std::make_unique<dng_metadata>(*this); }

private:
    dng_orientation orientation_ = dng_orientation::normal();
    std::vector<uint8_t> xmp_;
    dng_exif exif_;
};

class dng_negative {
public:
    explicit dng_negative(dng_host& host);
    ~dng_negative();
    dng_negative(const dng_negative&) = delete;
    dng_negative& operator=(const dng_negative&) = delete;

    dng_host& host() const { return host_; }

    // Names.
    void set_model_name(const std::string& name) { model_name_ = name; }
    const std::string& model_name() const { return model_name_; }
    void set_local_name(const std::string& name) { local_name_ = name; }
    const std::string& local_name() const { return local_name_; }
    void set_original_raw_file_name(const std::string& name) { raw_file_name_ = name; }
    const std::string& original_raw_file_name() const { return raw_file_name_; }

    // Colour planes.
    void set_color_channels(uint32_t channels) { color_channels_ = channels; }
    uint32_t color_channels() const { return color_channels_; }
    void set_color_keys(uint32_t k0, uint32_t k1, uint32_t k2) { keys_ = {k0, k1, k2}; }

    // Crops and scales.
    void set_default_crop_origin(const dng_urational& h, const dng_urational& v)
    {
        crop_origin_h_ = h;
        crop_origin_v_ = v;
    }
    void set_default_crop_size(const dng_urational& h, const dng_urational& v)
    {
        crop_size_h_ = h;
        crop_size_v_ = v;
    }
    void set_default_scale(const dng_urational& h, const dng_urational& v)
    {
        scale_h_ = h;
        scale_v_ = v;
    }
    void set_best_quality_scale(const dng_urational& s) { best_quality_scale_ = s; }
    // top, left, bottom, right as fractions of the crop.
    void set_default_user_crop(const dng_urational& t, const dng_urational& l, const dng_urational& b,
                               const dng_urational& r)
    {
        user_crop_ = {t, l, b, r};
    }
    const dng_urational& default_crop_origin_h() const { return crop_origin_h_; }
    const dng_urational& default_crop_origin_v() const { return crop_origin_v_; }
    const dng_urational& default_crop_size_h() const { return crop_size_h_; }
    const dng_urational& default_crop_size_v() const { return crop_size_v_; }
    const dng_urational& default_scale_h() const { return scale_h_; }
    const dng_urational& default_scale_v() const { return scale_v_; }
    const dng_urational& best_quality_scale() const { return best_quality_scale_; }
    const std::vector<dng_urational>& default_user_crop() const { return user_crop_; }

    // Final sizes in pixels: the crop size times the default scale, rounded
    // half up (rationals with denominator 0 count as 0).
    dng_point default_final_size() const;
    dng_point best_quality_final_size() const;
    // Records the current sizes as the original ones.
    void set_default_original_sizes();
    void set_original_default_final_size(const dng_point& s) { original_final_size_ = s; }
    void set_original_best_quality_final_size(const dng_point& s) { original_best_size_ = s; }
    void set_original_default_crop_size(const dng_urational& h, const dng_urational& v)
    {
        original_crop_h_ = h;
        original_crop_v_ = v;
    }
    const dng_point& original_default_final_size() const { return original_final_size_; }
    const dng_point& original_best_quality_final_size() const { return original_best_size_; }
    const dng_urational& original_default_crop_size_h() const { return original_crop_h_; }
    const dng_urational& original_default_crop_size_v() const { return original_crop_v_; }

    // Levels (plane −1 sets every plane) and linearization.
    void set_black_level(double level, int32_t plane = -1);
    void set_white_level(uint32_t level, int32_t plane = -1);
    double black_level(uint32_t plane) const { return black_.at(plane); }
    // White level of a plane; the pixel type's maximum when never set.
    uint32_t white_level(uint32_t plane) const;
    // The denominator black levels are written with: 256, halved while the
    // largest magnitude times it reaches 1 966 080 000, down to 1.
    uint32_t black_level_denominator() const;
    void set_linearization_table(std::vector<uint16_t> table) { linearization_ = std::move(table); }
    const std::vector<uint16_t>& linearization_table() const { return linearization_; }

    // White balance and colour.
    void set_camera_neutral(const dng_vector& n) { neutral_ = n; }
    void clear_camera_neutral() { neutral_ = dng_vector(); }
    bool has_camera_neutral() const { return neutral_.not_empty(); }
    const dng_vector& camera_neutral() const { return neutral_; }
    void set_camera_white_xy(double x, double y)
    {
        white_x_ = x;
        white_y_ = y;
    }
    double camera_white_x() const { return white_x_; }
    double camera_white_y() const { return white_y_; }
    void set_analog_balance(const dng_vector& b) { analog_balance_ = b; }
    // Entry i of the analog balance; 1 where none was given.
    double analog_balance(uint32_t i) const { return i < analog_balance_.count() ? analog_balance_[i] : 1.0; }
    void set_camera_calibration1(const dng_matrix& m) { calibration1_ = m; }
    void set_camera_calibration2(const dng_matrix& m) { calibration2_ = m; }
    const dng_matrix& camera_calibration1() const { return calibration1_; }
    const dng_matrix& camera_calibration2() const { return calibration2_; }
    void set_camera_calibration_signature(const std::string& s) { calibration_signature_ = s; }
    const std::string& camera_calibration_signature() const { return calibration_signature_; }
    void set_as_shot_profile_name(const std::string& s) { as_shot_profile_name_ = s; }
    const std::string& as_shot_profile_name() const { return as_shot_profile_name_; }

    // Rendering hints.
    void set_baseline_exposure(double ev) { baseline_exposure_.set_real64(ev, 100); }
    const dng_srational& baseline_exposure() const { return baseline_exposure_; }
    void set_baseline_noise(double v) { baseline_noise_.set_real64(v, 100); }
    const dng_urational& baseline_noise() const { return baseline_noise_; }
    void set_baseline_sharpness(double v) { baseline_sharpness_.set_real64(v, 100); }
    const dng_urational& baseline_sharpness() const { return baseline_sharpness_; }
    void set_shadow_scale(const dng_urational& s) { shadow_scale_ = s; }
    const dng_urational& shadow_scale() const { return shadow_scale_; }
    void set_linear_response_limit(double v) { linear_response_limit_.set_real64(v, 100); }
    const dng_urational& linear_response_limit() const { return linear_response_limit_; }
    void set_chroma_blur_radius(const dng_urational& r) { chroma_blur_radius_ = r; }
    const dng_urational& chroma_blur_radius() const { return chroma_blur_radius_; }
    void set_anti_alias_strength(const dng_urational& s) { anti_alias_strength_ = s; }
    const dng_urational& anti_alias_strength() const { return anti_alias_strength_; }
    void set_noise_reduction_applied(const dng_urational& r) { noise_reduction_applied_ = r; }
    const dng_urational& noise_reduction_applied() const { return noise_reduction_applied_; }
    void set_colorimetric_reference(uint32_t r) { colorimetric_reference_ = r; }
    uint32_t colorimetric_reference() const { return colorimetric_reference_; }

    // The one embedded camera profile.
    void add_profile(std::unique_ptr<dng_camera_profile> profile) { profile_ = std::move(profile); }
    const dng_camera_profile* profile_to_embed() const { return profile_.get(); }

    // DNGPrivateData.
    void set_private_data(std::unique_ptr<dng_memory_block> block) { private_data_ = std::move(block); }
    const dng_memory_block* private_data() const { return private_data_.get(); }

    dng_opcode_list& opcode_list1() { return opcodes_[0]; }
    dng_opcode_list& opcode_list2() { return opcodes_[1]; }
    dng_opcode_list& opcode_list3() { return opcodes_[2]; }
    const dng_opcode_list& opcode_list(int which) const { return opcodes_.at(which - 1); }

    // Images by stage; the raw image is the first present of the raw,
    // stage-1 and stage-3 images.
    void set_stage1_image(std::unique_ptr<dng_image> image) { stage1_ = std::move(image); }
    void set_stage3_image(std::unique_ptr<dng_image> image) { stage3_ = std::move(image); }
    const dng_image* stage1_image() const { return stage1_.get(); }
    const dng_image* stage3_image() const { return stage3_.get(); }
    // Throws "dng_negative::RawImage with no raw image" when there is none.
    const dng_image& raw_image() const;

private:
    dng_host& host_;
    std::string model_name_;
    std::string local_name_;
    std::string raw_file_name_;
    uint32_t color_channels_ = 1;
    std::vector<uint32_t> keys_;
    dng_urational crop_origin_h_{0, 1}, crop_origin_v_{0, 1};
    dng_urational crop_size_h_{0, 0}, crop_size_v_{0, 0};
    dng_urational scale_h_{1, 1}, scale_v_{1, 1};
    dng_urational best_quality_scale_{1, 1};
    std::vector<dng_urational> user_crop_{{0, 1}, {0, 1}, {1, 1}, {1, 1}};
    dng_point original_final_size_;
    dng_point original_best_size_;
    dng_urational original_crop_h_{0, 0}, original_crop_v_{0, 0};
    std::vector<double> black_ = std::vector<double>(4, 0.0);
    std::vector<int64_t> white_ = std::vector<int64_t>(4, -1);
    std::vector<uint16_t> linearization_;
    dng_vector neutral_;
    double white_x_ = 0.0, white_y_ = 0.0;
    dng_vector analog_balance_;
    dng_matrix calibration1_, calibration2_;
    std::string calibration_signature_;
    std::string as_shot_profile_name_;
    dng_srational baseline_exposure_{0, 100};
    dng_urational baseline_noise_{1, 1};
    dng_urational baseline_sharpness_{1, 1};
    dng_urational shadow_scale_{1, 1};
    dng_urational linear_response_limit_{1, 1};
    dng_urational chroma_blur_radius_{0, 0};
    dng_urational anti_alias_strength_{1, 1};
    dng_urational noise_reduction_applied_{0, 0};
    uint32_t colorimetric_reference_ = 0;
    std::unique_ptr<dng_camera_profile> profile_;
    std::unique_ptr<dng_memory_block> private_data_;
    std::vector<dng_opcode_list> opcodes_ = std::vector<dng_opcode_list>(3);
    std::unique_ptr<dng_image> stage1_;
    std::unique_ptr<dng_image> stage3_;
};
