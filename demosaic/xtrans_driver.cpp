#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "demosaic/demosaic.h"
#include "demosaic/image_size.h"
#include "demosaic/xtrans_internal.h"
#include "platform/dispatch/parallel_runner.h"
#include "platform/sysinfo/sysinfo.h"
#include "primitives/dispatch/owned_buffer.h"
#include "primitives/dispatch/prim_memory.h"
#include "raw/camera_table.h"

namespace kv::demosaic {
namespace {

std::atomic<int> work_prefill{-1};

// Camera-to-sRGB matrices; each row sums to 1.
constexpr float matrix_recent[9] = {1.400719f,  -0.208526f, -0.192193f, -0.205007f, 1.711214f,
                                    -0.506207f, 0.019086f,  -0.529545f, 1.510459f};
constexpr float matrix_compact[9] = {1.342486f,  -0.1098f,   -0.232686f, -0.124082f, 1.535438f,
                                     -0.411356f, -0.033073f, -0.553516f, 1.586589f};
constexpr float matrix_other[9] = {1.447491f,  -0.276429f, -0.171062f, -0.202701f, 1.652084f,
                                   -0.449383f, 0.019447f,  -0.444774f, 1.425327f};
// sRGB to XYZ, each row divided by the D65 white.
constexpr float srgb_to_xyz_d65[9] = {0.43395275f, 0.37621942f,  0.18982783f,  0.212671f,  0.71516f,
                                      0.072169f,   0.017757913f, 0.109476514f, 0.87276554f};

const float* camera_matrix(const char* model)
{
    switch (kv::cameras::camera_for(model).matrix) {
    case kv::cameras::matrix_group::recent:
        return matrix_recent;
    case kv::cameras::matrix_group::compact:
        return matrix_compact;
    case kv::cameras::matrix_group::other:
        break;
    }
    return matrix_other;
}

// Mean of each colour's own samples over the 3 x 3 neighbourhood of (r, c)
// that lies inside the mosaic; false for a colour with no sample there.
void neighbourhood_means(const uint16_t (*work)[4], int W, int H, const uint8_t* pattern, int r, int c,
                         uint32_t mean[3], bool have[3], int radius = 1)
{
    uint32_t sum[3] = {0, 0, 0}, count[3] = {0, 0, 0};
    for (int y = std::max(r - radius, 0); y <= std::min(r + radius, H - 1); ++y)
        for (int x = std::max(c - radius, 0); x <= std::min(c + radius, W - 1); ++x) {
            int f = pattern[mod6(y) * 6 + mod6(x)];
            sum[f] += work[static_cast<size_t>(y) * W + x][f];
            ++count[f];
        }
    for (int k = 0; k < 3; ++k) {
        have[k] = count[k] > 0;
        mean[k] = have[k] ? sum[k] / count[k] : 0;
    }
}

// Row walk of the green-limit pass starting at row r; visit(r, c) for each
// non-green site, reset() where the running limits start over. Returns the
// row the walk ends on. The path depends only on the pattern and the size.
template <typename Visitor>
int green_walk(const xtrans_image& img, int r, Visitor& v)
{
    const int W = img.raw_width, H = img.raw_height;
    const int ar = img.anchor_row;
    int c = 2;
    v.reset();
    while (c < W - 2) {
        if (img.pattern[mod6(r) * 6 + mod6(c)] == 1) {
            v.reset();
            ++c;
            continue;
        }
        v.visit(r, c);
        switch (mod3(r - ar)) {
        case 1:
            if (r < H - 3)
                ++r;
            else
                ++c;
            break;
        case 2:
            v.reset();
            if (c + 2 < W - 3 && r > 2)
                --r;
            c += 3;
            break;
        default:
            ++c;
        }
    }
    return r;
}

struct path_only {
    void reset() { }
    void visit(int, int) { }
};

struct path_marker {
    int row;
    uint8_t* cols;
    void reset() { }
    void visit(int r, int c)
    {
        if (r == row)
            cols[c] = 1;
    }
};

struct limit_writer {
    const xtrans_image& img;
    int skip_row;
    const uint8_t* skip_cols;
    int m = 65535, M = 0;
    void reset()
    {
        m = 65535;
        M = 0;
    }
    void visit(int r, int c)
    {
        const int W = img.raw_width;
        uint16_t(*px)[4] = img.work_image + static_cast<size_t>(r) * W + c;
        if (M == 0) {
            const int32_t* h = img.hexagon_map.list[mod3(r)][mod3(c)][0];
            int lo = 65535, hi = 0;
            for (int k = 0; k < 6; ++k) {
                int g = px[h[k]][1];
                lo = std::min(lo, g);
                hi = std::max(hi, g);
            }
            m = lo;
            M = hi;
        }
        if (r == skip_row && skip_cols && skip_cols[c])
            return;
        px[0][1] = static_cast<uint16_t>(m);
        px[0][3] = static_cast<uint16_t>(M);
    }
};

int walk_end_row(const xtrans_image& img, int r)
{
    path_only p;
    return green_walk(img, r, p);
}

using tile_worker_fn = void (*)(xtrans_band_args*, const xtrans_tile_origin*, kv::dispatch::tile_counter&);

// The window of the mosaic the output holds, and its pixels.
struct output_window {
    uint16_t* rgb;
    int32_t left, top, width, height;
};

// The tiles, taken by the workers from one counter, so a slow band cannot
// hold the others up; the band plan fixes the set of tiles.
int run_tiles(const xtrans_image& img, const float* cube, const float* lab_matrix, const output_window& out, int T,
              tile_worker_fn worker)
{
    const int32_t W = img.raw_width, H = img.raw_height;
    const std::vector<xtrans_tile_origin> tile_list = xtrans_plan_tiles(xtrans_plan_bands(H, T), W);
    const int workers = std::max(1, std::min<int>(T, static_cast<int>(tile_list.size())));
    std::vector<xtrans_band_args> args(workers);
    for (xtrans_band_args& a : args) {
        a.raw_width = W;
        a.raw_height = H;
        a.out_left = out.left;
        a.out_top = out.top;
        a.out_width = out.width;
        a.out_height = out.height;
        a.cube_root_table = cube;
        a.anchor_row = img.anchor_row;
        a.anchor_col = img.anchor_col;
        a.pattern = img.pattern;
        a.hexagon_map = &img.hexagon_map;
        a.lab_matrix = lab_matrix;
        a.work_image = img.work_image;
        a.rgb = out.rgb;
    }
    kv::dispatch::run_tile_workers(
        workers, static_cast<int64_t>(tile_list.size()),
        [&](int w, kv::dispatch::tile_counter& tiles) { worker(&args[w], tile_list.data(), tiles); });
    // Every tile ran unless no worker at all had a tile buffer.
    if (std::all_of(args.begin(), args.end(), [](const xtrans_band_args& a) { return a.status != 0; }))
        return status_memory;
    return status_ok;
}

// Output pixels the tiles do not reach: the border average of the nearest
// mosaic site (work channels 0..2 are only exact there for the site's own
// colour, so the means are taken afresh). Rows in bands: each reads only
// the mosaic samples and writes its own rows.
void fill_edge_pixels(const xtrans_image& img, const output_window& out, bool tiles, int T)
{
    const int32_t W = img.raw_width, H = img.raw_height;
    const int inner_r0 = tiles ? xtrans_border : H, inner_r1 = tiles ? H - xtrans_border : H;
    const int inner_c0 = tiles ? xtrans_border : W, inner_c1 = tiles ? W - xtrans_border : W;
    auto edge_rows = [&](int y0, int y1) {
        for (int y = y0; y < y1; ++y) {
            const int64_t r64 = static_cast<int64_t>(out.top) + y;
            const bool row_inner = r64 >= inner_r0 && r64 < inner_r1;
            const int r = static_cast<int>(std::clamp<int64_t>(r64, 0, H - 1));
            uint16_t* row = out.rgb + static_cast<size_t>(y) * out.width * 3;
            for (int x = 0; x < out.width; ++x) {
                const int64_t c64 = static_cast<int64_t>(out.left) + x;
                if (row_inner && c64 >= inner_c0 && c64 < inner_c1) {
                    x = static_cast<int>(inner_c1 - 1 - out.left); // jump over the tiles' area
                    continue;
                }
                const int c = static_cast<int>(std::clamp<int64_t>(c64, 0, W - 1));
                // A corner's 2 x 2 may lack a colour: widen until every colour
                // has a sample (an X-Trans layout has all three within 2 sites).
                uint32_t mean[3] = {0, 0, 0};
                bool have[3] = {false, false, false};
                for (int radius = 1; radius <= 6 && !(have[0] && have[1] && have[2]); ++radius)
                    neighbourhood_means(img.work_image, W, H, img.pattern, r, c, mean, have, radius);
                for (int k = 0; k < 3; ++k)
                    row[x * 3 + k] = static_cast<uint16_t>(mean[k]);
            }
        }
    };
    const int out_bands = std::max(1, std::min(T, out.height));
    kv::dispatch::run_bands(out_bands, out_bands, [&](int k) {
        edge_rows(static_cast<int>(int64_t(out.height) * k / out_bands),
                  static_cast<int>(int64_t(out.height) * (k + 1) / out_bands));
    });
}

int xtrans_run(const char* model, int32_t W, int32_t H, int32_t top, int32_t left, int32_t bottom, int32_t right,
               float wb_red, float wb_green, float wb_blue, const uint8_t* pattern, const uint16_t* mosaic,
               uint16_t* rgb, tile_worker_fn worker)
{
    if (!pattern || !mosaic || !rgb || W < 1 || H < 1 || right <= left || bottom <= top)
        return status_memory;
    const output_window output{rgb, left, top, right - left, bottom - top};
    if (!checked_alloc_bytes(output.width, output.height, 6))
        return status_memory;

    xtrans_image img;
    img.raw_width = W;
    img.raw_height = H;
    std::memcpy(img.pattern, pattern, 36);
    if (!xtrans_build_hexagon_map(img.pattern, W, &img.hexagon_map, &img.anchor_row, &img.anchor_col))
        return status_cfa_layout;

    const int T = kv::sysinfo::worker_thread_count();

    kv::owned_buffer<float, kv::release_with_free> cube(static_cast<float*>(std::malloc(65536 * sizeof(float))));
    int32_t work_bytes = checked_alloc_bytes(W, H, 8);
    if (!cube || !work_bytes)
        return status_memory;
    kv::owned_buffer<uint16_t[4], kv::release_with_prim_free> work(
        static_cast<uint16_t(*)[4]>(prim_malloc(work_bytes)));
    if (!work)
        return status_memory;
    img.work_image = work.get();
    int prefill = work_prefill.load();
    if (prefill >= 0)
        std::fill_n(reinterpret_cast<uint16_t*>(work.get()), static_cast<size_t>(work_bytes) / 2,
                    static_cast<uint16_t>(prefill));

    // The work image's pages are touched first here: spread over the
    // threads, that costs a fraction of a serial first touch. The bands
    // share out the cube-root table too.
    const int n = std::max(1, std::min(T, H));
    auto band_first = [&](int k) { return static_cast<int32_t>(int64_t(H) * k / n); };
    kv::dispatch::run_bands(n, n, [&](int k) {
        xtrans_fill_work_rows(img, mosaic, band_first(k), band_first(k + 1));
        xtrans_fill_cube_root_entries(cube.get(), 65536 * k / n, 65536 * (k + 1) / n);
    });
    float lab_matrix[9];
    xtrans_build_lab_matrix(model ? model : "", wb_red, wb_green, wb_blue, lab_matrix);

    // The tiles reach every site in [6, H - 6) x [6, W - 6) only when the
    // mosaic holds at least one tile row and column; below that the border
    // average covers the whole mosaic.
    const bool tiles = W > 22 && H > 22;
    kv::dispatch::run_bands(n, n, [&](int k) {
        xtrans_border_interpolate_rows(img.work_image, W, H, img.pattern, tiles ? xtrans_border : std::max(W, H),
                                       band_first(k), band_first(k + 1));
    });
    xtrans_green_limit_pass(img, T);

    const int status = tiles ? run_tiles(img, cube.get(), lab_matrix, output, T, worker) : status_ok;
    fill_edge_pixels(img, output, tiles, T);
    return status;
}

} // namespace

bool xtrans_build_hexagon_map(const uint8_t* pattern, int32_t raw_width, xtrans_hexagon_map* map, uint16_t* anchor_row,
                              uint16_t* anchor_col)
{
    static const short orth[12] = {1, 0, 0, 1, -1, 0, 0, -1, 1, 0, 0, 1};
    static const short patt[2][16] = {{0, 1, 0, -1, 2, 0, -1, 0, 1, 1, 1, -1, 0, 0, 0, 0},
                                      {0, 1, 0, -2, 1, 0, -2, 0, 1, 1, -2, -2, 1, -1, -1, 1}};
    for (int i = 0; i < 36; ++i)
        if (pattern[i] > 2)
            return false;
    auto colour = [&](int r, int c) { return pattern[mod6(r) * 6 + mod6(c)]; };
    for (int r = 0; r < 6; ++r)
        for (int c = 0; c < 6; ++c)
            if ((colour(r, c) == 1) != (colour(r % 3, c % 3) == 1))
                return false;

    *map = {};
    bool set[3][3][8] = {};
    bool anchor = false;
    for (int row = 0; row < 3; ++row)
        for (int col = 0; col < 3; ++col) {
            const int g = colour(row, col) == 1;
            int n = 0;
            for (int d = 0; d < 10; d += 2) {
                if (colour(row + orth[d], col + orth[d + 2]) == 1)
                    n = 0;
                else
                    ++n;
                if (n == 4) {
                    *anchor_row = static_cast<uint16_t>(row);
                    *anchor_col = static_cast<uint16_t>(col);
                    anchor = true;
                }
                if (n == g + 1)
                    for (int c = 0; c < 8; ++c) {
                        int v = orth[d] * patt[g][c * 2] + orth[d + 1] * patt[g][c * 2 + 1];
                        int h = orth[d + 2] * patt[g][c * 2] + orth[d + 3] * patt[g][c * 2 + 1];
                        int e = c ^ (g * 2 & d);
                        map->list[row][col][0][e] = h + v * raw_width;
                        map->list[row][col][1][e] = h + v * xtrans_tile;
                        map->dy[row][col][e] = static_cast<int8_t>(v);
                        map->dx[row][col][e] = static_cast<int8_t>(h);
                        set[row][col][e] = true;
                    }
            }
        }
    if (!anchor)
        return false;
    for (auto& a : set)
        for (auto& b : a)
            for (bool s : b)
                if (!s)
                    return false;
    // The right neighbour of a solitary green is the colour its red/blue
    // fill starts from.
    for (int r = *anchor_row; r < 6; r += 3)
        for (int c = *anchor_col; c < 6; c += 3)
            if (colour(r, c) != 1 || colour(r, c + 1) == 1)
                return false;
    // Every work-image read of the green interpolation must find the colour
    // it asks for: greens at the hexagon offsets (and twice them), the site's
    // own colour at the far offsets.
    for (int r = 0; r < 6; ++r)
        for (int c = 0; c < 6; ++c) {
            const int f = colour(r, c);
            if (f == 1)
                continue;
            const int8_t* dy = map->dy[r % 3][c % 3];
            const int8_t* dx = map->dx[r % 3][c % 3];
            auto is = [&](int k, int mult, int want) { return colour(r + mult * dy[k], c + mult * dx[k]) == want; };
            const bool ok = is(0, 1, 1) && is(1, 1, 1) && is(0, 2, 1) && is(1, 2, 1) && is(2, 1, 1) && is(3, 1, 1) &&
                            is(4, 1, 1) && is(4, -2, 1) && is(5, 1, 1) && is(5, -2, 1) && is(2, -1, f) && is(4, 3, f) &&
                            is(4, -3, f) && is(5, 3, f) && is(5, -3, f);
            if (!ok)
                return false;
        }
    return true;
}

void xtrans_fill_work_image(const xtrans_image& img, const uint16_t* mosaic)
{
    xtrans_fill_work_rows(img, mosaic, 0, img.raw_height);
}

void xtrans_fill_work_rows(const xtrans_image& img, const uint16_t* mosaic, int32_t first_row, int32_t end_row)
{
    const int W = img.raw_width;
    for (int r = first_row; r < end_row; ++r) {
        const uint8_t* prow = img.pattern + mod6(r) * 6;
        const uint16_t* src = mosaic + static_cast<size_t>(r) * W;
        uint16_t(*dst)[4] = img.work_image + static_cast<size_t>(r) * W;
        for (int c = 0, phase = 0; c < W; ++c) {
            dst[c][0] = dst[c][1] = dst[c][2] = dst[c][3] = 0;
            dst[c][prow[phase]] = src[c];
            phase = phase == 5 ? 0 : phase + 1;
        }
    }
}

void xtrans_border_interpolate(uint16_t (*work)[4], int32_t W, int32_t H, const uint8_t* pattern, int32_t border)
{
    xtrans_border_interpolate_rows(work, W, H, pattern, border, 0, H);
}

void xtrans_border_interpolate_rows(uint16_t (*work)[4], int32_t W, int32_t H, const uint8_t* pattern, int32_t border,
                                    int32_t first_row, int32_t end_row)
{
    for (int r = std::max(first_row, 0); r < std::min(end_row, H); ++r)
        for (int c = 0; c < W; ++c) {
            if (r >= border && r < H - border && c == border && W - border > c)
                c = W - border;
            if (c >= W)
                break;
            uint32_t mean[3];
            bool have[3];
            neighbourhood_means(work, W, H, pattern, r, c, mean, have);
            const int f = pattern[mod6(r) * 6 + mod6(c)];
            for (int k = 0; k < 3; ++k)
                if (k != f && have[k])
                    work[static_cast<size_t>(r) * W + c][k] = static_cast<uint16_t>(mean[k]);
        }
}

std::vector<int32_t> xtrans_green_walk_starts(const xtrans_image& img)
{
    std::vector<int32_t> starts;
    const int H = img.raw_height;
    int memo[6] = {-1, -1, -1, -1, -1, -1}; // end - start for rows clear of both edge rules
    for (int r = 2; r < H - 2;) {
        starts.push_back(r);
        int end;
        if (r >= 3 && r <= H - 4) {
            int& m = memo[r % 6];
            if (m < 0)
                m = walk_end_row(img, r) - r + 1; // stored +1 so -1 stays "unknown"
            end = r + m - 1;
        } else {
            end = walk_end_row(img, r);
        }
        // A walk never ends above its start for a valid pattern; the max
        // keeps the sequence moving whatever happens.
        r = std::max(end + 1, r + 1);
    }
    return starts;
}

void xtrans_green_limits(xtrans_band_args* a)
{
    // Rebuild the image view from the record (each range copies the pattern
    // and map it needs).
    xtrans_image img;
    img.raw_width = a->raw_width;
    img.raw_height = a->raw_height;
    std::memcpy(img.pattern, a->pattern, 36);
    img.hexagon_map = *a->hexagon_map;
    img.anchor_row = a->anchor_row;
    img.anchor_col = a->anchor_col;
    img.work_image = a->work_image;
    for (int k = a->walk_first; k < a->walk_end; ++k) {
        const bool last = k == a->walk_end - 1;
        limit_writer w{img, last ? a->skip_row : -1, last ? a->skip_cols : nullptr};
        green_walk(img, a->walk_starts[k], w);
    }
}

void xtrans_green_limit_pass(const xtrans_image& img, int threads)
{
    if (img.raw_width < 5 || img.raw_height < 5)
        return;
    const int W = img.raw_width;
    std::vector<int32_t> starts = xtrans_green_walk_starts(img);
    const int K = static_cast<int>(starts.size());
    const int T = std::max(1, threads);
    std::vector<xtrans_band_args> ranges(T);
    std::vector<std::vector<uint8_t>> skips(T);
    for (int i = 0; i < T; ++i) {
        xtrans_band_args& a = ranges[i];
        a.raw_width = W;
        a.raw_height = img.raw_height;
        a.pattern = img.pattern;
        a.hexagon_map = &img.hexagon_map;
        a.anchor_row = img.anchor_row;
        a.anchor_col = img.anchor_col;
        a.work_image = img.work_image;
        a.walk_starts = starts.data();
        a.walk_first = static_cast<int32_t>(static_cast<int64_t>(K) * i / T);
        a.walk_end = static_cast<int32_t>(static_cast<int64_t>(K) * (i + 1) / T);
        if (a.walk_end > a.walk_first && a.walk_end < K) {
            // The next walk may climb one row into this range's last rows;
            // it comes later in the serial order, so its values win there.
            const int next = starts[a.walk_end];
            skips[i].assign(W, 0);
            path_marker mark{next - 1, skips[i].data()};
            green_walk(img, next, mark);
            a.skip_row = next - 1;
            a.skip_cols = skips[i].data();
        }
    }
    kv::dispatch::run_bands(T, T, [&](int i) { xtrans_green_limits(&ranges[i]); });
}

void xtrans_fill_cube_root_table(float* table)
{
    xtrans_fill_cube_root_entries(table, 0, 65536);
}

void xtrans_fill_cube_root_entries(float* table, int32_t first, int32_t end)
{
    for (int i = std::max(first, 0); i < std::min(end, 65536); ++i) {
        const float r = static_cast<float>(i) * 1.5259022e-5f;
        table[i] = r > 0.008856f ? static_cast<float>(std::cbrt(static_cast<double>(r)))
                                 : static_cast<float>(i) * 1.18822e-4f + 0.13793103f;
    }
}

void xtrans_build_lab_matrix(const char* model, float wb_red, float wb_green, float wb_blue, float* lab_matrix)
{
    float ac[9];
    multiply_color_matrix3x3(camera_matrix(model), srgb_to_xyz_d65, ac); // A x C
    float m = std::max(wb_green, std::max(wb_red, wb_blue));
    float d[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    // Gains from the file: without a positive finite largest gain the
    // scaling would be undefined, so the matrix stays unscaled.
    if (std::isfinite(wb_red) && std::isfinite(wb_green) && std::isfinite(wb_blue) && m > 0.0f) {
        d[0] = wb_red / m;
        d[4] = wb_green / m;
        d[8] = wb_blue / m;
    }
    multiply_color_matrix3x3(ac, d, lab_matrix);
}

xtrans_band_plan xtrans_plan_bands(int32_t h, int threads)
{
    xtrans_band_plan plan;
    const int T = std::max(1, threads);
    int n, Q;
    if (h / 240 == 0) {
        // Lower than one tile step: one band (the rule below would divide by zero).
        n = 1;
        Q = 240;
    } else {
        Q = 240 * std::max(1, (h / std::min(h / 240, T)) / 240);
        n = h / Q;
        if (n > T) {
            Q += 240;
            n = h / Q;
        }
        n = std::max(n, 1);
    }
    for (int k = 0; k < n; ++k) {
        int first = 3 + k * Q;
        int end = k == n - 1 ? h - 19 : std::min(3 + (k + 1) * Q, h - 19);
        plan.first.push_back(first);
        plan.end.push_back(end);
    }
    return plan;
}

std::vector<xtrans_tile_origin> xtrans_plan_tiles(const xtrans_band_plan& plan, int32_t raw_width)
{
    std::vector<xtrans_tile_origin> tiles;
    for (size_t k = 0; k < plan.first.size(); ++k)
        for (int top = plan.first[k]; top < plan.end[k]; top += xtrans_tile_step)
            for (int left = 3; left < raw_width - 19; left += xtrans_tile_step)
                tiles.push_back({top, left});
    return tiles;
}

namespace testing {
void set_work_image_prefill(int value)
{
    work_prefill.store(value);
}
} // namespace testing

} // namespace kv::demosaic

void multiply_color_matrix3x3(const float* a, const float* b, float* out)
{
    float t[9];
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) {
            float s = 0.0f;
            for (int k = 0; k < 3; ++k)
                s += b[i * 3 + k] * a[k * 3 + j];
            t[i * 3 + j] = s;
        }
    std::memcpy(out, t, sizeof t);
}

int xtrans_demosaic(const char* model, int32_t raw_width, int32_t raw_height, int32_t top, int32_t left, int32_t bottom,
                    int32_t right, float wb_red, float wb_green, float wb_blue, const uint8_t* pattern,
                    const uint16_t* mosaic, uint16_t* rgb)
{
    return kv::demosaic::xtrans_run(model, raw_width, raw_height, top, left, bottom, right, wb_red, wb_green, wb_blue,
                                    pattern, mosaic, rgb, kv::demosaic::xtrans_tile_list_worker);
}

int xtrans_demosaic_alt(const char* model, int32_t raw_width, int32_t raw_height, int32_t top, int32_t left,
                        int32_t bottom, int32_t right, float wb_red, float wb_green, float wb_blue,
                        const uint8_t* pattern, const uint16_t* mosaic, uint16_t* rgb)
{
    return kv::demosaic::xtrans_run(model, raw_width, raw_height, top, left, bottom, right, wb_red, wb_green, wb_blue,
                                    pattern, mosaic, rgb, kv::demosaic::xtrans_tile_list_worker_alt);
}
