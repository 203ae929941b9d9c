/*
 * Encodes a mosaic as independent stripes 768 columns wide, each coded six rows at a time by a
 * fresh stripe_coder. Each row group is split into colour lines: three red, six green and three
 * blue. Each position is predicted from the lines above and its coded neighbours. Its error is
 * quantised to the group's NEAR bound, or to a finer one in flat areas, and Golomb-coded with
 * adaptive per-context statistics through a bit_writer. The coder keeps the reconstructed values
 * as later predictions, and they are copied out after each group. encode_stream then joins a
 * header, a stripe size table, a NEAR table for version 0, and the padded stripes.
 */
#include "tools/corlane_encoder/corlane_encoder.h"

#include <algorithm>
#include <array>
#include <cstdlib>

namespace kv::corlane {

namespace {

constexpr int stripe_columns = 768;
constexpr int rows_per_group = 6;

// X-Trans colour of mosaic row y, column x (0 red, 1 green, 2 blue).
constexpr int xtrans_colour[6][6] = {
    {1, 1, 0, 1, 1, 2}, {1, 1, 2, 1, 1, 0}, {2, 0, 1, 0, 2, 1},
    {1, 1, 2, 1, 1, 0}, {1, 1, 0, 1, 1, 2}, {0, 2, 1, 2, 0, 1},
};

// Returns the smallest b of at least 1 with 2^b ≥ n, and 0 for n = 0. For example, 1 gives 1, 4096
// gives 12 and 4097 gives 13.
int log2ceil(int n)
{
    if (n == 0)
        return 0;
    int b = 1;
    while ((1 << b) < n)
        ++b;
    return b;
}

class bit_writer {
public:
    // Appends the low `count` bits of value (count <= 32), most significant first.
    void put(uint32_t value, int count)
    {
        if (count == 0)
            return;
        // The mask is special-cased at 32 because shifting 1u by 32 is undefined. Since pending_
        // stays below 8 between calls, at most 39 live bits sit in the 64-bit accumulator.
        acc_ = (acc_ << count) | (value & (count == 32 ? 0xffffffffu : (1u << count) - 1u));
        pending_ += count;
        while (pending_ >= 8) {
            pending_ -= 8;
            bytes_.push_back(uint8_t(acc_ >> pending_));
        }
    }
    void put_zeros(uint32_t count)
    {
        for (; count > 32; count -= 32)
            put(0, 32);
        put(0, int(count));
    }
    void put_bit(uint32_t bit) { put(bit, 1); }
    // A partly filled byte counts as a whole one; the padding that finish adds is not counted.
    size_t coded_bytes() const { return bytes_.size() + (pending_ > 0 ? 1 : 0); }
    // Ends the stripe: remaining bits zero, then filler up to 16 bytes.
    std::vector<uint8_t> finish(uint8_t filler)
    {
        if (pending_ > 0)
            put(0, 8 - pending_);
        while (bytes_.size() % 16 != 0)
            bytes_.push_back(filler);
        return std::move(bytes_);
    }

private:
    std::vector<uint8_t> bytes_;
    uint64_t acc_ = 0;
    int pending_ = 0;
};

// Gradient quantiser of the coder for one bound.
struct quantiser {
    int near = 0, t1 = 0, t2 = 0, t3 = 0;

    // Each threshold drops to the bound below it (near + 1 for t1) when it exceeds maxval or falls
    // under that bound, which keeps near < t1 ≤ t2 ≤ t3. With near 0 and maxval 4095 they are 18,
    // 67 and 276.
    static quantiser make(int near, int maxval)
    {
        quantiser q;
        q.near = near;
        q.t1 = 18 + 3 * near;
        if (q.t1 > maxval || q.t1 < near + 1)
            q.t1 = near + 1;
        q.t2 = 67 + 5 * near;
        if (q.t2 > maxval || q.t2 < q.t1)
            q.t2 = q.t1;
        q.t3 = 276 + 7 * near;
        if (q.t3 > maxval || q.t3 < q.t2)
            q.t3 = q.t2;
        return q;
    }
    // Maps a gradient symmetrically to -4..4, and |d| ≤ near gives 0. With near 0, d = 20 lies in
    // [18, 67) and gives 2, while d = -20 gives -2.
    int operator()(int d) const
    {
        if (d <= -t3)
            return -4;
        if (d <= -t2)
            return -3;
        if (d <= -t1)
            return -2;
        if (d < -near)
            return -1;
        if (d <= near)
            return 0;
        if (d < t1)
            return 1;
        if (d < t2)
            return 2;
        if (d < t3)
            return 3;
        return 4;
    }
};

// a sums the magnitudes of the quantised errors coded in a context and n counts them; their ratio
// picks the Golomb parameter.
struct statistic {
    int a = 0, n = 0;
};

// Where one colour-line position of a line group gets its value from.
struct line_slot {
    int row = -1; // mosaic row within the group, -1 when no sample lands here
    int column = -1;
};

class stripe_coder {
public:
    stripe_coder(const encode_options& o, int bits) : opt_(o), maxval_((1 << bits) - 1)
    {
        // Gives the positions per colour line. Bayer's column / 2 spans 0..383, and X-Trans packs
        // every three columns into two positions, 0..511.
        width_ = o.cfa_type == cfa_xtrans ? 512 : 384;
        limit_ = 4 * log2ceil(maxval_ + 1);
        // Line histories: two zero lines before the stripe's first group.
        for (int c = 0; c < 3; ++c)
            lines_[c].assign(2, std::vector<int>(width_, 0));
        build_slots();
        fine_[0] = quantiser::make(0, maxval_);
        fine_[1] = quantiser::make(1, maxval_);
        fine_[2] = quantiser::make(2, maxval_);
        for (int m = 0; m < 3; ++m) {
            // For 12 bits, fine bound m 0 has range 4096 and m 1 has (4095 + 2) / 3 + 1 = 1366,
            // with qbpp 12 and 11.
            fine_range_[m] = (maxval_ + 2 * m) / (2 * m + 1) + 1;
            fine_qbpp_[m] = log2ceil(fine_range_[m]);
        }
        set_near(0);
        // Contexts 82..111 belong to the three fine bounds, ten each, and are set only here;
        // set_near resets only contexts 0..81. A range of 4096 starts a context at a = 64, n = 1.
        for (auto& set : stats_)
            for (int i = 82; i < 112; ++i) {
                const int m = (i - 82) / 10;
                set[i] = statistic{std::max(2, (fine_range_[m] + 32) >> 6), 1};
            }
    }

    // Codes one line group: `value(row, column)` gives the stripe's samples.
    template <class Source>
    bool code_group(int near_byte, const Source& value, encode_stats* st, std::string* error)
    {
        // Only version 0 changes NEAR. A change resets the main contexts' statistics through
        // set_near.
        if (opt_.version == 0 && near_byte != near_) {
            set_near(near_byte);
            ++st->near_changes;
        }
        // Only the last two lines of each colour are looked at again.
        for (int c = 0; c < 3; ++c)
            lines_[c].erase(lines_[c].begin(), lines_[c].end() - 2);
        // New lines of this group; each starts from its colour's history.
        const int first_line[3] = {int(lines_[0].size()), int(lines_[1].size()), int(lines_[2].size())};
        // After the erase every colour has exactly two history lines, so first_line is 2 for each.
        const int per_group[3] = {3, 6, 3};
        for (int c = 0; c < 3; ++c)
            for (int i = 0; i < per_group[c]; ++i)
                lines_[c].emplace_back(width_, 0);

        // Each pass interleaves one line of two colours and uses one of three statistic sets. The
        // order codes each colour's lines top to bottom, so every line follows the lines of its
        // colour above it.
        struct pass {
            int colour_a, line_a, colour_b, line_b, set;
        };
        // Lines within the group: red 0..2, green 0..5, blue 0..2.
        static constexpr pass passes[6] = {
            {0, 0, 1, 0, 0}, {1, 1, 2, 0, 1}, {0, 1, 1, 2, 2}, {1, 3, 2, 1, 0}, {0, 2, 1, 4, 1}, {1, 5, 2, 2, 2},
        };
        for (const pass& p : passes) {
            const line_ref a{p.colour_a, first_line[p.colour_a] + p.line_a, p.line_a};
            const line_ref b{p.colour_b, first_line[p.colour_b] + p.line_b, p.line_b};
            auto even = [&](const line_ref& l, int x) { return even_step(l, x, p.set, value, st, error); };
            auto odd = [&](const line_ref& l, int x) { return code_sample(l, x, true, p.set, value, st, error); };
            // Even positions run seven ahead of odd ones, so when odd position e - 7 is coded, its
            // even neighbours on the same line are already reconstructed. Width 384 codes evens
            // 0..6, then evens 8..382 together with odds 1..375, then odds 377..383.
            for (int e = 0; e < 8; e += 2)
                if (!even(a, e) || !even(b, e))
                    return false;
            for (int e = 8; e < width_; e += 2)
                if (!even(a, e) || !even(b, e) || !odd(a, e - 7) || !odd(b, e - 7))
                    return false;
            for (int o = width_ - 7; o < width_; o += 2)
                if (!odd(a, o) || !odd(b, o))
                    return false;
        }
        return true;
    }

    // The reconstructed value of a mosaic position of the last coded group.
    int reconstructed(int row, int column) const
    {
        const line_pos lp = position_of(row, column);
        const auto& hist = lines_[lp.colour];
        // The last group's lines are the last six of green's history and the last three of red's
        // and blue's, so this must be read before the next code_group.
        const int last_group_first = int(hist.size()) - (lp.colour == 1 ? 6 : 3);
        return hist[last_group_first + lp.line][lp.pos];
    }

    size_t coded_bytes() const { return bits_.coded_bytes(); }
    std::vector<uint8_t> finish() { return bits_.finish(opt_.filler); }

private:
    struct line_ref {
        int colour;
        int index;    // in the colour's history
        int in_group; // line number within the group
    };
    struct line_pos {
        int colour, line, pos;
    };

    line_pos position_of(int row, int column) const
    {
        if (opt_.cfa_type == cfa_xtrans) {
            const int colour = xtrans_colour[row][column % 6];
            // Green takes one line per row, while red and blue take one per two rows.
            const int line = colour == 1 ? row : row / 2;
            // Column 3j maps to even position 2j, and columns 3j+1 and 3j+2 map to odd position
            // 2j+1.
            const int pos = 2 * (column / 3) + (column % 3 != 0 ? 1 : 0);
            return {colour, line, pos};
        }
        const int colour = (row % 2) + (column % 2); // 0 R, 1 G, 2 B
        const int line = colour == 1 ? row : row / 2;
        return {colour, line, column / 2};
    }

    void build_slots()
    {
        // A slot that no mosaic position maps to keeps row -1. At an even position even_step
        // interpolates it without coding; at an odd position code_sample stops with an error.
        for (int c = 0; c < 3; ++c)
            slots_[c].assign(c == 1 ? 6 : 3, std::vector<line_slot>(width_));
        for (int row = 0; row < rows_per_group; ++row)
            for (int x = 0; x < stripe_columns; ++x) {
                const line_pos lp = position_of(row, x);
                slots_[lp.colour][lp.line][lp.pos] = line_slot{row, x};
            }
    }

    void set_near(int near)
    {
        near_ = near;
        main_ = quantiser::make(near, maxval_);
        // For 12 bits and NEAR 2, the range is (4095 + 4) / 5 + 1 = 820 with qbpp 10, and the main
        // contexts restart at a = 13.
        range_ = (maxval_ + 2 * near) / (2 * near + 1) + 1;
        qbpp_ = log2ceil(range_);
        const int a = std::max(2, (range_ + 32) >> 6);
        for (auto& set : stats_)
            for (int i = 0; i < 82; ++i)
                set[i] = statistic{a, 1};
    }

    int sample(int colour, int index, int x) const
    {
        if (index < 0)
            return 0;
        const auto& line = lines_[colour][index];
        // Guards: position -1 and W mirror the previous line's ends.
        if (x < 0)
            return index >= 1 ? lines_[colour][index - 1][0] : 0;
        if (x >= width_)
            return index >= 1 ? lines_[colour][index - 1][width_ - 1] : 0;
        return line[x];
    }

    static int even_prediction(int rb, int rc, int rd, int rf)
    {
        // Drops rc or rd if it differs strictly most from rb, otherwise drops rf, and averages the
        // remaining two with rb at double weight. For rb 100, rc 140, rd 104, rf 98, rc is
        // dropped: (104 + 200 + 98) >> 2 = 100.
        const int c = std::abs(rc - rb), f = std::abs(rf - rb), d = std::abs(rd - rb);
        if (c > f && c > d)
            return (rd + 2 * rb + rf) >> 2;
        if (d > c && d > f)
            return (rc + 2 * rb + rf) >> 2;
        return (rc + 2 * rb + rd) >> 2;
    }

    template <class Source>
    bool even_step(const line_ref& l, int x, int set, const Source& value, encode_stats* st, std::string* error)
    {
        if (slots_[l.colour][l.in_group][x].row < 0) {
            // No mosaic sample here: both sides interpolate from above.
            const int i = l.index;
            lines_[l.colour][i][x] = even_prediction(sample(l.colour, i - 1, x), sample(l.colour, i - 1, x - 1),
                                                     sample(l.colour, i - 1, x + 1), sample(l.colour, i - 2, x));
            return true;
        }
        return code_sample(l, x, false, set, value, st, error);
    }

    template <class Source>
    bool code_sample(const line_ref& l, int x, bool odd, int set, const Source& value, encode_stats* st,
                     std::string* error)
    {
        const line_slot slot = slots_[l.colour][l.in_group][x];
        if (slot.row < 0) {
            *error = "internal: coded position without a sample";
            return false;
        }
        const int target = value(slot.row, slot.column);
        const int c = l.colour, i = l.index;
        const int rb = sample(c, i - 1, x), rc = sample(c, i - 1, x - 1), rd = sample(c, i - 1, x + 1);
        int d1, d2, prediction;
        if (!odd) {
            const int rf = sample(c, i - 2, x);
            d1 = rb - rf;
            d2 = rc - rb;
            prediction = even_prediction(rb, rc, rd, rf);
        } else {
            const int ra = sample(c, i, x - 1), rg = sample(c, i, x + 1);
            d1 = rb - rc;
            d2 = rc - ra;
            // When the upper neighbour rb is a strict local extreme against rc and rd, it gets
            // half the weight; otherwise the prediction is the mean of the left and right
            // neighbours on the line.
            const bool peak = (rb > rc && rb > rd) || (rb < rc && rb < rd);
            prediction = peak ? (ra + 2 * rb + rg) >> 2 : (ra + rg) >> 1;
        }

        // Flat neighbourhoods take a finer bound than NEAR.
        const int activity = std::abs(d1) + std::abs(d2);
        int m, q1, q2, weight, ctx, range, qbpp;
        // A finer bound m is used only below NEAR, so NEAR 0 always takes the main path. The
        // activity limits keep each fine-quantised gradient within -1..1, so |3q1 + q2| ≤ 4 fits
        // the five slots per parity at 82 + 10m.
        if (near_ != 0 && activity <= 5) {
            m = 0;
        } else if (near_ >= 2 && activity <= 6) {
            m = 1;
        } else if (near_ >= 3 && activity <= 7) {
            m = 2;
        } else {
            m = -1;
        }
        if (m >= 0) {
            q1 = fine_[m](d1);
            q2 = fine_[m](d2);
            weight = 3;
            ctx = 82 + 10 * m + (odd ? 5 : 0);
            range = fine_range_[m];
            qbpp = fine_qbpp_[m];
            ++st->fine_codes;
        } else {
            m = near_;
            q1 = main_(d1);
            q2 = main_(d2);
            // |9q1 + q2| reaches at most 40, so even positions use contexts 0..40 and odd
            // positions 41..81.
            weight = 9;
            ctx = odd ? 41 : 0;
            range = range_;
            qbpp = qbpp_;
        }
        const int cq = weight * q1 + q2;
        const int sign = cq < 0 ? -1 : 1;
        statistic& s = stats_[set][ctx + std::abs(cq)];

        // Quantised, sign-folded error, reduced modulo the range.
        int err = sign * (target - prediction);
        const int step = 2 * m + 1;
        // Rounds to the nearest multiple of step: with m 2 and step 5, 7 becomes 1 and -7 becomes
        // -1. It then wraps modulo range, so with range 820, values 410..819 become -410..-1.
        int q = err > 0 ? (err + m) / step : -((m - err) / step);
        if (q < 0)
            q += range;
        if (q >= (range + 1) / 2)
            q -= range;

        // k is the smallest value with n · 2^k ≥ a; for example, a = 64 and n = 1 give 6.
        int k = 0;
        while ((s.n << k) < s.a) {
            if (++k > 15) {
                *error = "a Golomb parameter above 15 would be needed";
                return false;
            }
        }
        // Interleaves signs, so 0, -1, 1, -2 map to 0, 1, 2, 3.
        const uint32_t mapped = q >= 0 ? uint32_t(2 * q) : uint32_t(-2 * q - 1);
        // A quotient that reaches the threshold escapes: threshold zeros and a 1 are followed by
        // mapped - 1 in qbpp bits. For 12 bits at NEAR 0 the threshold is 48 - 12 - 1 = 35.
        const uint32_t threshold = uint32_t(limit_ - qbpp - 1);
        if ((mapped >> k) < threshold) {
            bits_.put_zeros(mapped >> k);
            bits_.put_bit(1);
            bits_.put(mapped & ((1u << k) - 1u), k);
        } else {
            bits_.put_zeros(threshold);
            bits_.put_bit(1);
            bits_.put(mapped - 1, qbpp);
            ++st->escapes;
        }
        ++st->codes;

        s.a += std::abs(q);
        // At 64 codes a and n halve before the increment, so n goes from 64 to 33 and older errors
        // weigh half.
        if (s.n == 64) {
            s.a >>= 1;
            s.n >>= 1;
            ++st->halvings;
        }
        s.n += 1;

        // Continue from what the decoder will reconstruct.
        int r = prediction + sign * q * step;
        // The wrap undoes the modulo reduction and the clamp keeps the result in 0..maxval. A
        // value more than m from the target stops encoding with an error.
        if (r < -m)
            r += range * step;
        else if (r > maxval_ + m)
            r -= range * step;
        r = std::clamp(r, 0, maxval_);
        if (std::abs(r - target) > m) {
            *error = "reconstruction outside the near-lossless bound";
            return false;
        }
        lines_[c][i][x] = r;
        return true;
    }

    const encode_options& opt_;
    int maxval_;
    int width_ = 0;
    int limit_ = 0;
    int near_ = 0;
    int range_ = 0, qbpp_ = 0;
    quantiser main_;
    quantiser fine_[3];
    int fine_range_[3] = {};
    int fine_qbpp_[3] = {};
    std::array<std::array<statistic, 112>, 3> stats_{};
    std::vector<std::vector<int>> lines_[3];
    std::vector<std::vector<line_slot>> slots_[3];
    bit_writer bits_;
};

void put_be(std::vector<uint8_t>& out, uint32_t value, int bytes)
{
    for (int i = bytes - 1; i >= 0; --i)
        out.push_back(uint8_t(value >> (8 * i)));
}

size_t round16(size_t n)
{
    return (n + 15) / 16 * 16;
}

} // namespace

// Deterministic per seed. Builds a ramp along x + 2y, adds noise within ±noise from a 32-bit
// xorshift generator, and turns every fifth 97-by-53 block (along its diagonal index) into maxval
// - v/3 for hard edges. About one sample in 500 becomes a random full-range spike.
std::vector<uint16_t> synthetic_mosaic(int width, int height, int bits, uint32_t seed, int noise)
{
    std::vector<uint16_t> m(size_t(width) * size_t(height));
    const int64_t maxval = (int64_t(1) << bits) - 1;
    uint32_t state = seed * 2654435761u + 12345u;
    auto next = [&]() {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        return state;
    };
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            int64_t v = maxval * (x + 2 * y) / (width + 2 * height);
            v += int64_t(next() % uint32_t(2 * noise + 1)) - noise;
            if ((x / 97 + y / 53) % 5 == 0)
                v = maxval - v / 3; // hard edges
            if (next() % 500 == 0)
                v = next() % uint32_t(maxval + 1); // spikes
            m[size_t(y) * size_t(width) + size_t(x)] = uint16_t(std::clamp<int64_t>(v, 0, maxval));
        }
    return m;
}

size_t size_table_bytes(int stripe_count)
{
    return round16(size_t(4) * size_t(stripe_count));
}

// Each stripe's NEAR bytes are padded separately to 16, so 4 groups and 2 stripes take 32 bytes.
size_t quant_table_bytes(int stripe_count, int line_groups)
{
    return round16(size_t(line_groups)) * size_t(stripe_count);
}

bool encode_stream(const uint16_t* mosaic, int width, int height, const encode_options& o, encode_result* result,
                   std::string* error)
{
    if (o.cfa_type != cfa_bayer && o.cfa_type != cfa_xtrans)
        return *error = "colour-filter type", false;
    if (o.bits != 12 && o.bits != 14 && o.bits != 16)
        return *error = "bits per sample", false;
    if (o.version != 0 && o.version != 1)
        return *error = "version", false;
    // These limits allow at most 22 stripes and 2731 groups, which fit the header's one- and
    // two-byte counts.
    if (width < 768 || width > 16896 || width % 24 != 0)
        return *error = "width", false;
    if (height < 6 || height > 16386 || height % 6 != 0)
        return *error = "height", false;
    const int stripes = (width + stripe_columns - 1) / stripe_columns;
    const int groups = height / rows_per_group;
    // An empty table codes every group at NEAR 0. Otherwise the table holds one byte per stripe
    // and group, stored stripe-major at k · groups + g.
    if (o.version == 0 && !o.near.empty() && o.near.size() != size_t(stripes) * size_t(groups))
        return *error = "NEAR table size", false;
    const int maxval = (1 << o.bits) - 1;
    for (size_t i = 0; i < size_t(width) * size_t(height); ++i)
        if (mosaic[i] > maxval)
            return *error = "sample above the bit depth", false;

    result->reconstructed.assign(size_t(width) * size_t(height), 0);
    result->stats = encode_stats{};
    result->stripe_sizes.clear();
    result->stripe_coded_bytes.clear();
    result->stripe_offsets.clear();
    std::vector<std::vector<uint8_t>> coded;
    for (int k = 0; k < stripes; ++k) {
        // A fresh coder per stripe restarts the statistics and line history, so stripes code
        // independently.
        stripe_coder coder(o, o.bits);
        const int x0 = k * stripe_columns;
        for (int g = 0; g < groups; ++g) {
            auto value = [&](int row, int column) -> int {
                const int x = x0 + column;
                // Columns past width in the last stripe are coded from this pattern but never
                // copied into reconstructed.
                if (x >= width)
                    return int((uint32_t(column) << o.pad_value_shift) & uint32_t(maxval));
                return mosaic[size_t(g * rows_per_group + row) * size_t(width) + size_t(x)];
            };
            const int near = o.version == 0 && !o.near.empty() ? o.near[size_t(k) * size_t(groups) + size_t(g)] : 0;
            if (!coder.code_group(near, value, &result->stats, error))
                return false;
            for (int row = 0; row < rows_per_group; ++row)
                for (int column = 0; column < stripe_columns && x0 + column < width; ++column)
                    result->reconstructed[size_t(g * rows_per_group + row) * size_t(width) + size_t(x0 + column)] =
                        uint16_t(coder.reconstructed(row, column));
        }
        // coded_bytes counts the bytes before finish's padding; stripe_sizes holds the padded
        // length, a multiple of 16.
        result->stripe_coded_bytes.push_back(uint32_t(coder.coded_bytes()));
        coded.push_back(coder.finish());
        result->stripe_sizes.push_back(uint32_t(coded.back().size()));
    }

    std::vector<uint8_t>& s = result->stream;
    s.clear();
    // Header fields are big-endian: magic, version, CFA type, bits, height, padded width (stripes
    // × 768), width, stripe width, stripe count and group count.
    put_be(s, 0x4953, 2);
    put_be(s, uint32_t(o.version), 1);
    put_be(s, uint32_t(o.cfa_type), 1);
    put_be(s, uint32_t(o.bits), 1);
    put_be(s, uint32_t(height), 2);
    put_be(s, uint32_t(stripes * stripe_columns), 2);
    put_be(s, uint32_t(width), 2);
    put_be(s, uint32_t(stripe_columns), 2);
    put_be(s, uint32_t(stripes), 1);
    put_be(s, uint32_t(groups), 2);
    for (uint32_t size : result->stripe_sizes)
        put_be(s, size, 4);
    while (s.size() < header_bytes + size_table_bytes(stripes))
        s.push_back(o.filler);
    if (o.version == 0) {
        // Version 0 stores each stripe's NEAR bytes, zeros when no table was given, padded to 16
        // with filler.
        const size_t share = round16(size_t(groups));
        for (int k = 0; k < stripes; ++k)
            for (size_t g = 0; g < share; ++g) {
                const bool real = g < size_t(groups);
                s.push_back(real ? (o.near.empty() ? 0 : o.near[size_t(k) * size_t(groups) + g]) : o.filler);
            }
    }
    for (const auto& stripe : coded) {
        result->stripe_offsets.push_back(s.size());
        s.insert(s.end(), stripe.begin(), stripe.end());
    }
    s.insert(s.end(), o.trailing_bytes, o.filler);
    return true;
}

} // namespace kv::corlane
