#pragma once
// The TIFF writing kit: tag objects, directories (IFDs) and the image-layout
// description of one IFD (dng_ifd) with the tag set that writes it
// (dng_basic_tag_set).
//
// A directory holds at most 100 entries and keeps them sorted by tag code,
// whatever order they were added in. Tags are not owned by the directory;
// a dng_tag_pool owns them for the length of one file write.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/dngsdk/dng_image.h"
#include "platform/dngsdk/dng_types.h"

class dng_stream;

// Tag codes the layer writes.
namespace tc {
enum : uint16_t {
    NewSubFileType = 254,
    ImageWidth = 256,
    ImageLength = 257,
    BitsPerSample = 258,
    Compression = 259,
    PhotometricInterpretation = 262,
    FillOrder = 266,
    ImageDescription = 270,
    Make = 271,
    Model = 272,
    StripOffsets = 273,
    Orientation = 274,
    SamplesPerPixel = 277,
    RowsPerStrip = 278,
    StripByteCounts = 279,
    PlanarConfiguration = 284,
    Software = 305,
    DateTime = 306,
    Predictor = 317,
    TileWidth = 322,
    TileLength = 323,
    TileOffsets = 324,
    TileByteCounts = 325,
    SubIFDs = 330,
    YCbCrSubSampling = 530,
    YCbCrPositioning = 531,
    ReferenceBlackWhite = 532,
    XMP = 700,
    ExifIFD = 34665,
    GPSInfo = 34853,
    DNGVersion = 50706,
    DNGBackwardVersion = 50707,
    UniqueCameraModel = 50708,
    LocalizedCameraModel = 50709,
    LinearizationTable = 50712,
    BlackLevelRepeatDim = 50713,
    BlackLevel = 50714,
    WhiteLevel = 50717,
    DefaultScale = 50718,
    DefaultCropOrigin = 50719,
    DefaultCropSize = 50720,
    ColorMatrix1 = 50721,
    ColorMatrix2 = 50722,
    CameraCalibration1 = 50723,
    CameraCalibration2 = 50724,
    AnalogBalance = 50727,
    AsShotNeutral = 50728,
    AsShotWhiteXY = 50729,
    BaselineExposure = 50730,
    BaselineNoise = 50731,
    BaselineSharpness = 50732,
    LinearResponseLimit = 50734,
    ChromaBlurRadius = 50737,
    AntiAliasStrength = 50738,
    ShadowScale = 50739,
    DNGPrivateData = 50740,
    CalibrationIlluminant1 = 50778,
    CalibrationIlluminant2 = 50779,
    BestQualityScale = 50780,
    OriginalRawFileName = 50827,
    ColorimetricReference = 50879,
    CameraCalibrationSignature = 50931,
    ProfileCalibrationSignature = 50932,
    AsShotProfileName = 50934,
    NoiseReductionApplied = 50935,
    ProfileName = 50936,
    ProfileHueSatMapDims = 50937,
    ProfileHueSatMapData1 = 50938,
    ProfileHueSatMapData2 = 50939,
    ProfileToneCurve = 50940,
    ProfileEmbedPolicy = 50941,
    ProfileCopyright = 50942,
    ForwardMatrix1 = 50964,
    ForwardMatrix2 = 50965,
    PreviewApplicationName = 50966,
    PreviewApplicationVersion = 50967,
    PreviewSettingsName = 50968,
    PreviewSettingsDigest = 50969,
    PreviewColorSpace = 50970,
    PreviewDateTime = 50971,
    ProfileLookTableDims = 50981,
    ProfileLookTableData = 50982,
    OpcodeList1 = 51008,
    OpcodeList2 = 51009,
    OpcodeList3 = 51022,
    NoiseProfile = 51041,
    OriginalDefaultFinalSize = 51089,
    OriginalBestQualityFinalSize = 51090,
    OriginalDefaultCropSize = 51091,
    ProfileHueSatMapEncoding = 51107,
    ProfileLookTableEncoding = 51108,
    BaselineExposureOffset = 51109,
    DefaultBlackRender = 51110,
    DefaultUserCrop = 51125,
};
} // namespace tc

// Compression codes.
enum : uint32_t { ccUncompressed = 1, ccJPEG = 7, ccLossyJPEG = 34892 };
// Photometric interpretations.
enum : uint32_t { piRGB = 2, piYCbCr = 6, piLinearRaw = 34892 };

class tiff_tag {
public:
    tiff_tag(uint16_t code, uint16_t type, uint32_t count) : code_(code), type_(type), count_(count) { }
    virtual ~tiff_tag() = default;

    uint16_t code() const { return code_; }
    uint16_t type() const { return type_; }
    uint32_t count() const { return count_; }
    // Bytes of the value: count × the size of the type.
    uint64_t size() const { return uint64_t(count_) * tiff_type_size(type_); }
    // Puts the value's size() bytes in the stream's byte order.
    virtual void put(dng_stream& stream) const = 0;

private:
    uint16_t code_;
    uint16_t type_;
    uint32_t count_;
};

// BYTE, UNDEFINED or ASCII bytes.
class tag_bytes : public tiff_tag {
public:
    tag_bytes(uint16_t code, uint16_t type, std::vector<uint8_t> bytes);
    void put(dng_stream& stream) const override;
    const std::vector<uint8_t>& bytes() const { return bytes_; }

private:
    std::vector<uint8_t> bytes_;
};

// A text with its terminating zero. ASCII, but BYTE when utf8_allowed and
// the text holds a byte of 0x80 or more.
class tag_string : public tag_bytes {
public:
    tag_string(uint16_t code, const std::string& text, bool utf8_allowed = false);
};

class tag_uint16s : public tiff_tag {
public:
    tag_uint16s(uint16_t code, std::vector<uint16_t> values);
    void put(dng_stream& stream) const override;

private:
    std::vector<uint16_t> v_;
};

// LONG (or IFD) values; values may change until the tag is put (offsets).
class tag_uint32s : public tiff_tag {
public:
    tag_uint32s(uint16_t code, std::vector<uint32_t> values, uint16_t type = ttLong);
    void set(uint32_t index, uint32_t value) { v_.at(index) = value; }
    uint32_t get(uint32_t index) const { return v_.at(index); }
    void put(dng_stream& stream) const override;

private:
    std::vector<uint32_t> v_;
};

class tag_urationals : public tiff_tag {
public:
    tag_urationals(uint16_t code, std::vector<dng_urational> values);
    void put(dng_stream& stream) const override;

private:
    std::vector<dng_urational> v_;
};

class tag_srationals : public tiff_tag {
public:
    tag_srationals(uint16_t code, std::vector<dng_srational> values);
    void put(dng_stream& stream) const override;

private:
    std::vector<dng_srational> v_;
};

class tag_real32s : public tiff_tag {
public:
    tag_real32s(uint16_t code, std::vector<float> values);
    void put(dng_stream& stream) const override;

private:
    std::vector<float> v_;
};

// Owns the tags of one write.
class dng_tag_pool {
public:
    template <typename T, typename... A>
    T* make(A&&... args)
    {
        auto tag = std::make_unique<T>(std::forward<A>(args)...);
        T* raw = tag.get();
        tags_.push_back(std::move(tag));
        return raw;
    }

private:
    std::vector<std::unique_ptr<tiff_tag>> tags_;
};

class dng_tiff_directory {
public:
    static constexpr uint32_t max_entries = 100;

    // Adds a tag in code order (after tags of the same code); more than
    // max_entries is a program error.
    void add(const tiff_tag* tag);
    uint32_t entries() const { return static_cast<uint32_t>(tags_.size()); }
    const std::vector<const tiff_tag*>& tags() const { return tags_; }

    // Bytes the directory takes: 2 + 12 × entries + 4, plus every value
    // longer than 4 bytes rounded up to even; 0 without entries.
    uint64_t size() const;
    // Puts the directory at the stream's position: the entry count, the
    // entries, a next-IFD offset of 0, then the long values. Nothing for an
    // empty directory.
    void put(dng_stream& stream) const;

private:
    std::vector<const tiff_tag*> tags_;
};

// The layout description of one image IFD.
struct dng_ifd {
    uint32_t new_sub_file_type = 0;
    uint32_t image_width = 0;
    uint32_t image_length = 0;
    uint32_t bits_per_sample[4] = {0, 0, 0, 0};
    uint32_t compression = ccUncompressed;
    uint32_t predictor = 1;
    uint32_t photometric_interpretation = 0xFFFFFFFF;
    uint32_t samples_per_pixel = 1;
    uint32_t planar_configuration = 1;
    bool uses_strips = false;
    bool uses_tiles = false;
    uint32_t tile_width = 0;
    uint32_t tile_length = 0;
    // For lossy JPEG: 0…12 is a preview quality; 100…200 is a JPEG quality
    // of value − 100 with every component at full resolution. -1 is unset.
    int32_t compression_quality = -1;

    uint32_t tiles_across() const;
    uint32_t tiles_down() const;
    uint32_t tile_count() const;
    // Tile `index` (row by row) in image coordinates; its full tile size
    // (the last row and column reach past the image).
    dng_rect tile_area(uint32_t index) const;

    // One strip holding the whole image.
    void set_single_strip();
    // Tiles in cells of cell × cell pixels from a byte budget per tile and
    // the bytes per pixel of the image.
    void find_tile_size(uint64_t budget, uint32_t bytes_per_pixel, uint32_t cell = 16);
};

// The image-layout tags of one IFD (dimensions, samples, compression, and
// the strip or tile offsets and byte counts, filled in while writing).
class dng_basic_tag_set {
public:
    dng_basic_tag_set(dng_tiff_directory& directory, const dng_ifd& info);
    dng_basic_tag_set(const dng_basic_tag_set&) = delete;
    dng_basic_tag_set& operator=(const dng_basic_tag_set&) = delete;

    uint32_t tile_count() const { return count_; }
    // Offsets of 2^32 or more are recorded as 0: the file as a whole fails
    // the size check before its directories are written.
    void set_tile_offset(uint32_t index, uint64_t offset);
    void set_tile_byte_count(uint32_t index, uint64_t count);

private:
    dng_tag_pool pool_;
    uint32_t count_ = 0;
    tag_uint32s* offsets_ = nullptr;
    tag_uint32s* byte_counts_ = nullptr;
};
