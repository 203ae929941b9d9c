/*
 * Renders the stage-3 image of a negative into a smaller 8-bit image by box averaging. render()
 * checks the source, picks the output size and runs render_task over it. The task's constructor
 * precomputes the source row and column boundaries of each output pixel, a per-plane table from
 * stored value to linear [0, 1], the camera-to-sRGB matrix and an encode table. process() only
 * reads that state, and each tile writes only its own output pixels.
 */
#include "platform/dngsdk/dng_render.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

#include "platform/dngsdk/dng_area_task.h"
#include "platform/dngsdk/dng_exceptions.h"
#include "platform/dngsdk/dng_host.h"
#include "platform/dngsdk/dng_image.h"
#include "platform/dngsdk/dng_negative.h"

namespace {

using mat3 = std::array<double, 9>;

// Row-major 3 × 3 product, c = a·b.
mat3 multiply(const mat3& a, const mat3& b)
{
    mat3 c{};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            for (int k = 0; k < 3; ++k)
                c[i * 3 + j] += a[i * 3 + k] * b[k * 3 + j];
    return c;
}

std::array<double, 3> times(const mat3& m, const std::array<double, 3>& v)
{
    std::array<double, 3> r{};
    for (int i = 0; i < 3; ++i)
        r[i] = m[i * 3] * v[0] + m[i * 3 + 1] * v[1] + m[i * 3 + 2] * v[2];
    return r;
}

mat3 invert(const mat3& m)
{
    const double a = m[0], b = m[1], c = m[2], d = m[3], e = m[4], f = m[5], g = m[6], h = m[7], i = m[8];
    // Inverse by the adjugate over the determinant; a near-zero or non-finite determinant throws
    // rather than yielding huge entries.
    const double det = a * (e * i - f * h) - b * (d * i - f * g) + c * (d * h - e * g);
    if (!std::isfinite(det) || std::fabs(det) < 1e-12)
        dng_throw(dng_error_bad_format, "Singular colour matrix");
    const double s = 1.0 / det;
    return {(e * i - f * h) * s, (c * h - b * i) * s, (b * f - c * e) * s, (f * g - d * i) * s, (a * i - c * g) * s,
            (c * d - a * f) * s, (d * h - e * g) * s, (b * g - a * h) * s, (a * e - b * d) * s};
}

mat3 diagonal(double x, double y, double z)
{
    return {x, 0, 0, 0, y, 0, 0, 0, z};
}

mat3 from_matrix(const dng_matrix& m)
{
    mat3 r{};
    for (int i = 0; i < 9; ++i)
        r[i] = m[uint32_t(i / 3)][i % 3];
    return r;
}

// XYZ relative to D50 → linear sRGB (Bradford-adapted to D65).
constexpr mat3 xyz_d50_to_srgb = {3.1338561, -1.6168667, -0.4906146, -0.9787684, 1.9161415,
                                  0.0334540, 0.0719453,  -0.2289914, 1.4052427};
constexpr mat3 bradford = {0.8951, 0.2664, -0.1614, -0.7502, 1.7135, 0.0367, 0.0389, -0.0685, 1.0296};
constexpr std::array<double, 3> d50_white = {0.96422, 1.0, 0.82521};

// Camera RGB (white-balanced so the neutral at full scale gives 1, 1, 1 in
// sRGB) → linear sRGB.
mat3 camera_to_srgb(const dng_negative& n)
{
    // ColorMatrix1 maps XYZ to camera space, and only this first-illuminant matrix is used.
    const dng_camera_profile* profile = n.profile_to_embed();
    if (!profile || profile->color_matrix1.rows() != 3 || profile->color_matrix1.cols() != 3)
        dng_throw(dng_error_bad_format, "No colour matrix to render with");
    mat3 xyz_to_camera = from_matrix(profile->color_matrix1);
    const dng_matrix& cc = n.camera_calibration1();
    if (cc.rows() == 3 && cc.cols() == 3)
        xyz_to_camera = multiply(from_matrix(cc), xyz_to_camera);
    xyz_to_camera = multiply(diagonal(n.analog_balance(0), n.analog_balance(1), n.analog_balance(2)), xyz_to_camera);
    const mat3 camera_to_xyz = invert(xyz_to_camera);

    std::array<double, 3> neutral = {1.0, 1.0, 1.0};
    if (n.has_camera_neutral() && n.camera_neutral().count() == 3) {
        // The neutral is scaled so its largest entry is 1, each entry floored at 1e-6; for
        // example, (2, 4, 1) becomes (0.5, 1, 0.25).
        const double top = n.camera_neutral().max_entry();
        if (top > 0)
            for (uint32_t i = 0; i < 3; ++i)
                neutral[i] = std::max(n.camera_neutral()[i], 1e-6) / top;
    }
    // white is the XYZ of the camera neutral; a non-positive luminance, NaN included, is refused.
    const std::array<double, 3> white = times(camera_to_xyz, neutral);
    if (!(white[1] > 0))
        dng_throw(dng_error_bad_format, "Camera neutral renders black");
    // Bradford adaptation of the camera white to D50.
    const std::array<double, 3> cone_src = times(bradford, white);
    const std::array<double, 3> cone_dst = times(bradford, d50_white);
    for (double x : cone_src)
        if (!(x > 0))
            dng_throw(dng_error_bad_format, "Camera neutral out of gamut");
    // Cone responses are scaled so the camera white goes to the D50 white times white[1]. After
    // the D50-to-sRGB step and the 1/white[1] scale below, the neutral comes out near 1, 1, 1.
    const mat3 adapt = multiply(
        invert(bradford), multiply(diagonal(cone_dst[0] / cone_src[0] * white[1], cone_dst[1] / cone_src[1] * white[1],
                                            cone_dst[2] / cone_src[2] * white[1]),
                                   bradford));
    mat3 m = multiply(xyz_d50_to_srgb, multiply(adapt, camera_to_xyz));
    const double scale = 1.0 / white[1];
    for (double& x : m)
        x *= scale;
    return m;
}

// Linear [0, 1] quantised to 16 bits → 8-bit display value.
std::vector<uint8_t> encode_table(bool gray)
{
    // One entry per 16-bit linear level; index 0 maps to 0 and index 65535 to 255.
    std::vector<uint8_t> t(65536);
    for (uint32_t i = 0; i < t.size(); ++i) {
        const double v = double(i) / 65535.0;
        double e;
        if (gray)
            e = std::pow(v, 1.0 / 2.2);
        else
            e = v <= 0.0031308 ? 12.92 * v : 1.055 * std::pow(v, 1.0 / 2.4) - 0.055;
        t[i] = uint8_t(std::lround(std::clamp(e, 0.0, 1.0) * 255.0));
    }
    return t;
}

class render_task : public dng_area_task {
public:
    render_task(const dng_negative& n, const dng_image& src, dng_simple_image& dst)
        : dng_area_task("dng_render"), src_(src), dst_(dst), planes_(dst.planes())
    {
        // Tiles are at most 8 output rows high and no wider than the output.
        min_task_area_ = 4096;
        max_tile_size_ = dng_point(8, int32_t(dst.width()));
        const uint32_t sw = src.width(), sh = src.height(), dw = dst.width(), dh = dst.height();
        rows_.resize(dh + 1);
        cols_.resize(dw + 1);
        // The boundaries split the source evenly: 10 source rows onto 3 output rows give 0, 3, 6,
        // 10, so the output rows average 3, 3 and 4 source rows. The 64-bit product keeps i × sh
        // from overflowing.
        for (uint32_t i = 0; i <= dh; ++i)
            rows_[i] = uint32_t(uint64_t(i) * sh / dh);
        for (uint32_t i = 0; i <= dw; ++i)
            cols_[i] = uint32_t(uint64_t(i) * sw / dw);

        // Stored value → linear [0, 1] per plane, as a reader decodes it.
        const uint32_t values = src.pixel_type() == ttByte ? 256u : 65536u;
        const std::vector<uint16_t>& table = n.linearization_table();
        decode_.resize(size_t(planes_) * values);
        for (uint32_t p = 0; p < planes_; ++p) {
            const double black = n.black_level(p);
            const double white = double(n.white_level(p));
            if (!(white > black))
                dng_throw(dng_error_bad_format, "White level not above black level");
            for (uint32_t v = 0; v < values; ++v) {
                // Values past the end of a linearization table reuse its last entry; without a
                // table, the stored value is used as is.
                const double lin = table.empty() ? double(v) : double(table[std::min<size_t>(v, table.size() - 1)]);
                // Example: with black 0 and white 4095, a stored 2048 decodes to about 0.5; values
                // below black or above white clamp to 0 or 1.
                decode_[size_t(p) * values + v] = float(std::clamp((lin - black) / (white - black), 0.0, 1.0));
            }
        }
        values_ = values;
        // The colour matrix is built, and a profile required, only for three planes; a gray render
        // skips the profile.
        if (planes_ == 3) {
            const mat3 m = camera_to_srgb(n);
            for (int i = 0; i < 9; ++i)
                matrix_[i] = float(m[i]);
        }
        encode_ = encode_table(planes_ == 1);
    }

    void process(uint32_t, const dng_rect& tile, dng_abort_sniffer*) override
    {
        // The source is fetched one row at a time into a small buffer that
        // stays in cache: a tile's whole source block (several megabytes for
        // a thumbnail) would be fresh memory on every tile. The sums run in
        // the same order either way.
        const int32_t first_col = int32_t(cols_[uint32_t(tile.l)]) + src_.bounds().l;
        const int32_t end_col = int32_t(cols_[uint32_t(tile.r)]) + src_.bounds().l;
        const dng_rect first_row(src_.bounds().t, first_col, src_.bounds().t + 1, end_col);
        std::vector<uint8_t> pixels(dng_pixel_buffer::buffer_size(src_.pixel_type(), first_row.size(), planes_, false));
        const bool bytes = src_.pixel_type() == ttByte;
        std::vector<float> acc(size_t(tile.W()) * planes_);
        for (int32_t y = tile.t; y < tile.b; ++y) {
            // Each output row starts from zero sums and accumulates every source row in its band.
            std::fill(acc.begin(), acc.end(), 0.0f);
            for (uint32_t sy = rows_[uint32_t(y)]; sy < rows_[uint32_t(y) + 1]; ++sy) {
                const int32_t row = int32_t(sy) + src_.bounds().t;
                dng_pixel_buffer buffer;
                buffer.set_interleaved(dng_rect(row, first_col, row + 1, end_col), 0, planes_, src_.pixel_type(),
                                       pixels.data(), false);
                src_.get(buffer);
                if (bytes)
                    add_row(pixels.data(), tile, acc);
                else
                    add_row(reinterpret_cast<const uint16_t*>(pixels.data()), tile, acc);
            }
            // n below is the number of source samples summed for the pixel; for example, 3 rows ×
            // 4 columns gives 12.
            const float count = float(uint64_t(rows_[uint32_t(y) + 1] - rows_[uint32_t(y)]));
            for (int32_t x = tile.l; x < tile.r; ++x) {
                const float n = count * float(cols_[uint32_t(x) + 1] - cols_[uint32_t(x)]);
                const float* a = &acc[size_t(x - tile.l) * planes_];
                uint8_t* out = dst_.buffer().dirty_pixel_as<uint8_t>(y, x);
                if (planes_ == 1) {
                    out[0] = encode(a[0] / n);
                } else {
                    const float r = a[0] / n, g = a[1] / n, b = a[2] / n;
                    for (int i = 0; i < 3; ++i)
                        out[i] = encode(matrix_[i * 3] * r + matrix_[i * 3 + 1] * g + matrix_[i * 3 + 2] * b);
                }
            }
        }
    }

private:
    // Adds one fetched source row (interleaved samples from the tile's first
    // source column on) into the accumulators of the tile's pixels.
    template <typename T>
    void add_row(const T* samples, const dng_rect& tile, std::vector<float>& acc) const
    {
        // base is the first source column held in the fetched row, so sx − base indexes the
        // buffer.
        const uint32_t base = cols_[uint32_t(tile.l)];
        for (int32_t x = tile.l; x < tile.r; ++x) {
            float* a = &acc[size_t(x - tile.l) * planes_];
            for (uint32_t sx = cols_[uint32_t(x)]; sx < cols_[uint32_t(x) + 1]; ++sx) {
                const T* v = samples + size_t(sx - base) * planes_;
                for (uint32_t p = 0; p < planes_; ++p)
                    a[p] += decode_[size_t(p) * values_ + v[p]];
            }
        }
    }

    uint8_t encode(float v) const
    {
        // The value is clamped to [0, 1] and rounded to the nearest of the 65536 table entries.
        const float c = v < 0.0f ? 0.0f : (v > 1.0f ? 1.0f : v);
        return encode_[uint32_t(c * 65535.0f + 0.5f)];
    }

    const dng_image& src_;
    dng_simple_image& dst_;
    uint32_t planes_;
    uint32_t values_ = 0;
    std::vector<uint32_t> rows_, cols_;
    std::vector<float> decode_;
    float matrix_[9] = {};
    std::vector<uint8_t> encode_;
};

} // namespace

dng_render::dng_render(dng_host& host, const dng_negative& negative) : host_(host), negative_(negative) { }

std::unique_ptr<dng_image> dng_render::render()
{
    const dng_image* src = negative_.stage3_image();
    if (!src || src->width() == 0 || src->height() == 0)
        dng_throw(dng_error_bad_format, "Nothing to render");
    // Only 8- and 16-bit samples match the decode tables that render_task builds.
    if (src->pixel_type() != ttByte && src->pixel_type() != ttShort)
        dng_throw(dng_error_bad_format, "Render needs 8- or 16-bit samples");
    // Any negative with more than one channel renders as three planes; extra source planes are not
    // read.
    const uint32_t planes = negative_.color_channels() == 1 ? 1u : 3u;
    if (src->planes() < planes)
        dng_throw(dng_error_bad_format, "Too few planes to render");

    uint32_t w = src->width(), h = src->height();
    const uint32_t longer = std::max(w, h);
    // Example: 6000 × 4000 with a maximum of 1600 scales by 0.2667 to 1600 × 1067; each side is
    // kept between 1 and the maximum.
    if (maximum_size_ != 0 && longer > maximum_size_) {
        const double scale = double(maximum_size_) / double(longer);
        w = std::max<uint32_t>(1, uint32_t(std::lround(w * scale)));
        h = std::max<uint32_t>(1, uint32_t(std::lround(h * scale)));
        w = std::min(w, maximum_size_);
        h = std::min(h, maximum_size_);
    }
    auto dst = std::make_unique<dng_simple_image>(dng_rect(h, w), planes, ttByte, host_.allocator());
    render_task task(negative_, *src, *dst);
    // The task holds references to src and dst, so both must outlive run_area_task().
    host_.run_area_task(task, dst->bounds());
    return dst;
}
