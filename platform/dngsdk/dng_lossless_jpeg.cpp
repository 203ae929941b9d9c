// Lossless JPEG (ITU T.81 process 14, SOF3) encoder.
#include <array>
#include <cstring>

#include "platform/dngsdk/dng_exceptions.h"
#include "platform/dngsdk/dng_jpeg.h"

namespace {

// Category s holds differences whose magnitude needs s bits; category 16 holds only the difference
// 32768, which appears only at 16-bit precision.
constexpr int symbol_count = 17; // difference categories 0…16

// bits and values are written out as the DHT segment, while code and length, indexed by symbol,
// drive the encoder; a symbol that never occurs is absent from values and keeps length 0.
struct huffman_table {
    std::array<uint8_t, 17> bits{}; // bits[l]: codes of length l (1…16)
    std::vector<uint8_t> values;    // symbols in code order
    std::array<uint16_t, symbol_count> code{};
    std::array<uint8_t, symbol_count> length{};
};

// Code lengths limited to 16 bits with the all-ones code kept free, as the
// JPEG standard's table-building procedure gives them.
huffman_table build_table(const std::array<uint64_t, symbol_count>& counts)
{
    // The extra symbol of frequency 1 takes part in the merging, so that once its code is dropped
    // no real symbol gets the all-ones code of its length.
    constexpr int n = symbol_count + 1; // plus one reserved symbol
    std::array<uint64_t, n> freq{};
    for (int i = 0; i < symbol_count; ++i)
        freq[i] = counts[i];
    freq[symbol_count] = 1;
    std::array<int, n> codesize{};
    std::array<int, n> others;
    others.fill(-1);
    // Each pass merges the two least frequent live entries (on equal frequency the higher index
    // wins, since <= keeps the later one), adds a bit to every symbol in both chains, and links
    // v2's chain after v1's through others; the loop ends when one entry is left.
    for (;;) {
        int v1 = -1, v2 = -1;
        for (int i = 0; i < n; ++i)
            if (freq[i] && (v1 < 0 || freq[i] <= freq[v1]))
                v1 = i;
        for (int i = 0; i < n; ++i)
            if (freq[i] && i != v1 && (v2 < 0 || freq[i] <= freq[v2]))
                v2 = i;
        if (v2 < 0)
            break;
        freq[v1] += freq[v2];
        freq[v2] = 0;
        ++codesize[v1];
        while (others[v1] >= 0) {
            v1 = others[v1];
            ++codesize[v1];
        }
        others[v1] = v2;
        ++codesize[v2];
        while (others[v2] >= 0) {
            v2 = others[v2];
            ++codesize[v2];
        }
    }
    std::array<int, 40> bits{};
    for (int i = 0; i < n; ++i)
        if (codesize[i])
            ++bits[codesize[i]];
    // Lengths above 16 are folded: two codes of length i become one code of length i−1, and one
    // code of a shorter length j becomes two of length j+1, which keeps the code space exactly
    // filled.
    for (int i = 39; i > 16; --i) {
        while (bits[i] > 0) {
            int j = i - 2;
            while (bits[j] == 0)
                --j;
            bits[i] -= 2;
            bits[i - 1] += 1;
            bits[j + 1] += 2;
            bits[j] -= 1;
        }
    }
    // Removing one code of the greatest length leaves that length's last, all-ones code
    // unassigned.
    int last = 16;
    while (bits[last] == 0)
        --last;
    bits[last] -= 1; // drop the reserved symbol's code

    huffman_table t;
    for (int l = 1; l <= 16; ++l)
        t.bits[l] = static_cast<uint8_t>(bits[l]);
    // values lists symbols by increasing original code size, ties by symbol number; lengths are
    // then handed out from the adjusted bits in this order, so folding changes only the lengths of
    // the last symbols.
    for (int size = 1; size < 40; ++size)
        for (int i = 0; i < symbol_count; ++i)
            if (codesize[i] == size)
                t.values.push_back(static_cast<uint8_t>(i));
    // Canonical codes in value order, lengths from the adjusted counts.
    uint32_t code = 0;
    size_t k = 0;
    // Codes of one length are consecutive, and the shift after each length gives the next length's
    // first code; for example bits[2]=2 and bits[3]=1 give 00, 01 and 100.
    for (int l = 1; l <= 16; ++l) {
        for (int c = 0; c < t.bits[l]; ++c, ++k) {
            t.code[t.values[k]] = static_cast<uint16_t>(code++);
            t.length[t.values[k]] = static_cast<uint8_t>(l);
        }
        code <<= 1;
    }
    return t;
}

// Entropy-coded bytes with 0xFF stuffing, written through a raw pointer
// into room the caller reserved (at most 8 bytes per call of put()).
class bit_writer {
public:
    // Nothing here checks room; out must hold every byte written, stuffing included.
    explicit bit_writer(uint8_t* out) : start_(out), p_(out) { }
    // Appends the low `count` bits of v (count ≤ 32).
    void put(uint32_t v, int count)
    {
        // At most 31 bits are pending before a call, so with count up to 32 acc_ never needs more
        // than 63 bits; older bits shift out at the top.
        acc_ = (acc_ << count) | (v & ((uint64_t(1) << count) - 1));
        bits_ += count;
        if (bits_ < 32)
            return;
        // The oldest 32 pending bits form a big-endian word, and the newest bits_ bits stay in
        // acc_ for the next one.
        bits_ -= 32;
        const uint32_t word = static_cast<uint32_t>(acc_ >> bits_);
        // No 0xFF byte in the word: store it whole.
        if (!has_ff(word)) {
            p_[0] = uint8_t(word >> 24);
            p_[1] = uint8_t(word >> 16);
            p_[2] = uint8_t(word >> 8);
            p_[3] = uint8_t(word);
            p_ += 4;
            return;
        }
        // Bytes are written one at a time so that each 0xFF gets its stuffed zero.
        for (int shift = 24; shift >= 0; shift -= 8)
            emit(uint8_t(word >> shift));
    }
    // Pads the last byte with one bits; returns the bytes written.
    size_t finish()
    {
        // A final partial byte is filled with one bits; for example, pending bits 101 give
        // 10111111.
        while (bits_ >= 8) {
            bits_ -= 8;
            emit(uint8_t(acc_ >> bits_));
        }
        if (bits_ > 0)
            emit(uint8_t((acc_ << (8 - bits_)) | ((1u << (8 - bits_)) - 1)));
        bits_ = 0;
        return size_t(p_ - start_);
    }

private:
    static bool has_ff(uint32_t w)
    {
        const uint32_t x = ~w; // a 0xFF byte of w is a zero byte of x
        // The result is nonzero exactly when some byte of x is zero: subtracting 1 borrows into
        // bit 7 of a zero byte, and ~x masks out bytes that already had bit 7 set.
        return ((x - 0x01010101u) & ~x & 0x80808080u) != 0;
    }
    // JPEG needs a zero byte after every 0xFF in entropy-coded data, so that it is not read as a
    // marker.
    void emit(uint8_t byte)
    {
        *p_++ = byte;
        if (byte == 0xFF)
            *p_++ = 0;
    }

    uint8_t* start_;
    uint8_t* p_;
    uint64_t acc_ = 0;
    int bits_ = 0;
};

// The bit count of |d|: for example, d = −5 gives a = 5 and category 3, and 0 gives 0, which also
// avoids __builtin_clz(0).
inline int category(int32_t d)
{
    uint32_t a = static_cast<uint32_t>(d < 0 ? -d : d);
    return a ? 32 - __builtin_clz(a) : 0;
}

// Calls f(difference) for every sample in coding order.
template <typename F>
void for_each_difference(const uint16_t* s, uint32_t w, uint32_t h, uint32_t comps, uint64_t step, uint32_t precision,
                         F&& f)
{
    // Below 16 bits the differences stay within ±(2^precision − 1); at 16 bits they are taken
    // modulo 65536, and −32768 becomes 32768. For example, a first sample 0 predicted from 32768
    // is coded as 32768.
    const uint32_t mask = precision >= 16 ? 0xFFFFu : ((1u << precision) - 1);
    const bool wrap = precision >= 16;
    auto fix = [wrap](int32_t d) {
        if (!wrap)
            return d;
        d = static_cast<int16_t>(d);
        return d == -32768 ? 32768 : d;
    };
    for (uint32_t y = 0; y < h; ++y) {
        const uint16_t* row = s + y * step;
        const uint16_t* above = y ? row - step : nullptr;
        for (uint32_t k = 0; k < comps; ++k) {
            // The first column is predicted from the row above, and the first row from
            // 2^(precision−1); at precision 12, a sample of 2000 gives 2000 − 2048 = −48.
            int32_t pred = above ? int32_t(above[k] & mask) : int32_t(1u << (precision - 1));
            f(fix(int32_t(row[k] & mask) - pred));
        }
        for (uint32_t x = 1; x < w; ++x) {
            const uint16_t* p = row + x * comps;
            const uint16_t* left = p - comps;
            for (uint32_t k = 0; k < comps; ++k)
                f(fix(int32_t(p[k] & mask) - int32_t(left[k] & mask)));
        }
    }
}

void put16(std::vector<uint8_t>& out, uint32_t v)
{
    out.push_back(static_cast<uint8_t>(v >> 8));
    out.push_back(static_cast<uint8_t>(v));
}

} // namespace

void dng_encode_lossless_jpeg(const uint16_t* samples, uint32_t width, uint32_t height, uint32_t components,
                              uint64_t row_step, uint32_t precision, std::vector<uint8_t>& out)
{
    if (width == 0 || height == 0 || width > 65535 || height > 65535 || components == 0 || components > 4 ||
        precision < 2 || precision > 16)
        dng_throw_program_error("Bad lossless JPEG parameters");

    std::array<uint64_t, symbol_count> counts{};
    for_each_difference(samples, width, height, components, row_step, precision,
                        [&](int32_t d) { ++counts[category(d)]; });
    const huffman_table table = build_table(counts);

    out.push_back(0xFF);
    out.push_back(0xD8); // SOI
    out.push_back(0xFF);
    out.push_back(0xC3); // SOF3
    // The segment length is 8 bytes of fixed fields plus 3 per component; each component gets 1×1
    // sampling (0x11) and table selector 0.
    put16(out, 8 + 3 * components);
    out.push_back(static_cast<uint8_t>(precision));
    put16(out, height);
    put16(out, width);
    out.push_back(static_cast<uint8_t>(components));
    for (uint32_t c = 0; c < components; ++c) {
        out.push_back(static_cast<uint8_t>(c));
        out.push_back(0x11);
        out.push_back(0);
    }
    out.push_back(0xFF);
    out.push_back(0xC4); // DHT
    // There is one table, of class 0 and id 0, and its length counts itself, the class byte, 16
    // counts and the values.
    put16(out, 2 + 1 + 16 + uint32_t(table.values.size()));
    out.push_back(0x00);
    for (int l = 1; l <= 16; ++l)
        out.push_back(table.bits[l]);
    out.insert(out.end(), table.values.begin(), table.values.end());
    out.push_back(0xFF);
    out.push_back(0xDA); // SOS
    put16(out, 6 + 2 * components);
    out.push_back(static_cast<uint8_t>(components));
    for (uint32_t c = 0; c < components; ++c) {
        out.push_back(static_cast<uint8_t>(c));
        out.push_back(0x00);
    }
    out.push_back(1); // predictor
    out.push_back(0);
    out.push_back(0); // point transform

    // The coded length is known from the counts; stuffing at most doubles it.
    uint64_t coded_bits = 0;
    // Each difference costs its code length plus s extra bits, except category 16, which has none;
    // for example, ten differences of category 3 with a 4-bit code cost 70 bits.
    for (int s = 0; s < symbol_count; ++s)
        coded_bits += counts[s] * (table.length[s] + (s == 16 ? 0 : s));
    const size_t header = out.size();
    // If every coded byte were 0xFF it would gain a stuffed zero, hence the doubling, and the 8
    // spare bytes cover the final partial byte. The whole reserve is made before encoding because
    // out must not reallocate while bits writes through its pointer.
    out.resize(header + (coded_bits / 8 + 8) * 2);
    bit_writer bits(out.data() + header);
    for_each_difference(samples, width, height, components, row_step, precision, [&](int32_t d) {
        const int s = category(d);
        const uint32_t code = table.code[s];
        const int len = table.length[s];
        if (s == 0 || s == 16) {
            bits.put(code, len);
            return;
        }
        // A negative difference sends the low s bits of d − 1: d = −5 with s = 3 sends 010, and d
        // = 5 sends 101.
        const uint32_t extra = static_cast<uint32_t>(d < 0 ? d - 1 : d) & ((1u << s) - 1);
        bits.put((code << s) | extra, len + s);
    });
    // The vector shrinks to the bytes actually written before EOI is appended.
    out.resize(header + bits.finish());
    out.push_back(0xFF);
    out.push_back(0xD9); // EOI
}
