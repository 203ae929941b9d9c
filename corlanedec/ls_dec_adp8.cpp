// Line decoding: the context-modelling coder that fills the colour lines of
// one line group from the stripe's bit stream.
#include "corlanedec/dec_api.h"
#include "corlanedec/ls_math.h"

namespace corlanedec {

namespace {

struct LineCursor {
    uint16_t evenPos;
    uint16_t oddPos;
    uint16_t width;
    uint16_t* line; // sample 0 of the line inside its buffer
};

// Neighbours of position x of a line; the line above starts W + 2 samples
// earlier, the one two above 2 x (W + 2) earlier.
inline int stride_of(const LineCursor* c)
{
    return int(c->width) + 2;
}
inline int getRa(const LineCursor* c, int x)
{
    return c->line[x - 1];
}
inline int getRg(const LineCursor* c, int x)
{
    return c->line[x + 1];
}
inline int getRb(const LineCursor* c, int x)
{
    return c->line[x - stride_of(c)];
}
inline int getRc(const LineCursor* c, int x)
{
    return c->line[x - 1 - stride_of(c)];
}
inline int getRd(const LineCursor* c, int x)
{
    return c->line[x + 1 - stride_of(c)];
}
inline int getRf(const LineCursor* c, int x)
{
    return c->line[x - 2 * stride_of(c)];
}

// Coding mode of one sample: effective bound, context, range and escape width.
struct Mode {
    int m;
    int context;
    int range;
    int qbpp;
    int sign;
};

inline Mode choose_mode(const LSParam* p, int d1, int d2, bool odd)
{
    Mode mode;
    int c;
    const int activity = _abs(d1) + _abs(d2);
    if (p->NEAR != 0 && activity <= p->activityLimit0) {
        c = quant_gradient0(p, d1, d2);
        mode = Mode{0, (odd ? kCtxOdd0 : kCtxEven0) + _abs(c), p->RANGE0, p->qbpp0, 1};
    } else if (p->NEAR >= 2 && activity <= p->activityLimit1) {
        c = quant_gradient1(p, d1, d2);
        mode = Mode{1, (odd ? kCtxOdd1 : kCtxEven1) + _abs(c), p->RANGE1, p->qbpp1, 1};
    } else if (p->NEAR >= 3 && activity <= p->activityLimit2) {
        c = quant_gradient2(p, d1, d2);
        mode = Mode{2, (odd ? kCtxOdd2 : kCtxEven2) + _abs(c), p->RANGE2, p->qbpp2, 1};
    } else {
        c = quant_gradient(p, d1, d2);
        mode = Mode{p->NEAR, (odd ? kCtxOdd : kCtxEven) + _abs(c), p->RANGE, p->qbpp, 1};
    }
    mode.sign = c < 0 ? -1 : 1;
    return mode;
}

inline int predict_even(int rb, int rc, int rd, int rf)
{
    const int dc = _abs(rc - rb), df = _abs(rf - rb), dd = _abs(rd - rb);
    if (dc > df && dc > dd)
        return (rd + 2 * rb + rf) >> 2;
    if (dd > dc && dd > df)
        return (rc + 2 * rb + rf) >> 2;
    return (rc + 2 * rb + rd) >> 2;
}

inline int predict_odd(int ra, int rb, int rc, int rd, int rg)
{
    if ((rb > rc && rb > rd) || (rb < rc && rb < rd))
        return (ra + 2 * rb + rg) >> 2;
    return (ra + rg) >> 1;
}

// The common case of a regular code that lies wholly within one 64-bit
// window and well before the end of the data; anything else (escapes, long
// prefixes, the last bytes) goes through the general reader.
inline bool read_code_fast(StreamParam* reader, uint32_t threshold, int k, uint32_t* merr)
{
    if (reader->bytePos >= reader->size || reader->size - reader->bytePos < 8)
        return false;
    const uint64_t w = peek64(reader);
    if (w == 0)
        return false;
    const uint32_t zeros = uint32_t(__builtin_clzll(w));
    const uint32_t length = zeros + 1 + uint32_t(k);
    if (zeros >= threshold || length > 57)
        return false;
    const uint32_t bits = k == 0 ? 0 : uint32_t((w << (zeros + 1)) >> (64 - k));
    *merr = (zeros << k) + bits;
    skip_bits(reader, length);
    return true;
}

// Steps d to i shared by even and odd samples: reads one code, updates the
// context and returns the reconstructed sample through `value`.
__attribute__((always_inline)) inline int decode_value(LSParam* p, const Mode& mode, int prediction,
                                                       StreamParam* reader, int* value)
{
    ContextStat& ctx = p->contexts[p->contextSet][mode.context];
    // Smallest k with N x 2^k >= A: with k0 = floor(log2 A) - floor(log2 N),
    // N x 2^(k0 - 1) < A always, so k is k0 or k0 + 1.
    int k = 0;
    if (ctx.A > ctx.N) {
        k = __builtin_clz(uint32_t(ctx.N)) - __builtin_clz(uint32_t(ctx.A));
        if ((ctx.N << k) < ctx.A)
            ++k;
        if (k > 15)
            return kErrGolombParameter;
    }
    const uint32_t threshold = uint32_t(p->LIMIT - mode.qbpp - 1);
    uint32_t merr;
    if (!read_code_fast(reader, threshold, k, &merr)) {
        uint32_t zeros;
        int rc = unrayin(reader, threshold, &zeros);
        if (rc != kOk)
            return rc;
        uint32_t bits;
        if (zeros < threshold) {
            rc = codein(reader, k, &bits);
            merr = (zeros << k) + bits;
        } else {
            rc = codein(reader, mode.qbpp, &bits);
            merr = bits + 1;
        }
        if (rc != kOk)
            return rc;
    }
    if (merr >= uint32_t(mode.range))
        return kErrCodedValue;
    const int errval = (merr & 1u) ? -int((merr + 1) >> 1) : int(merr >> 1);

    ctx.A += _abs(errval);
    if (ctx.N == p->RESET) {
        ctx.A >>= 1;
        ctx.N >>= 1;
    }
    ctx.N += 1;

    const int step = 2 * mode.m + 1;
    int r = prediction + mode.sign * errval * step;
    if (r < -mode.m)
        r += mode.range * step;
    else if (r > p->MAXVAL + mode.m)
        r -= mode.range * step;
    if (r < 0)
        r = 0;
    if (r > p->MAXVAL)
        r = p->MAXVAL;
    *value = r;
    return kOk;
}

inline int decode_sample_even(LSParam* params, LineCursor* cursor, StreamParam* reader)
{
    const int x = cursor->evenPos;
    const int rb = getRb(cursor, x), rc = getRc(cursor, x), rd = getRd(cursor, x), rf = getRf(cursor, x);
    const int d1 = rb - rf, d2 = rc - rb;
    const Mode mode = choose_mode(params, d1, d2, false);
    int value;
    const int result = decode_value(params, mode, predict_even(rb, rc, rd, rf), reader, &value);
    if (result != kOk)
        return result;
    cursor->line[x] = uint16_t(value);
    return kOk;
}

inline int decode_sample_odd(LSParam* params, LineCursor* cursor, StreamParam* reader)
{
    const int x = cursor->oddPos;
    const int ra = getRa(cursor, x), rb = getRb(cursor, x), rc = getRc(cursor, x);
    const int rd = getRd(cursor, x), rg = getRg(cursor, x);
    const int d1 = rb - rc, d2 = rc - ra;
    const Mode mode = choose_mode(params, d1, d2, true);
    int value;
    const int result = decode_value(params, mode, predict_odd(ra, rb, rc, rd, rg), reader, &value);
    if (result != kOk)
        return result;
    cursor->line[x] = uint16_t(value);
    return kOk;
}

inline int decode_interpolation_even(LineCursor* cursor)
{
    const int x = cursor->evenPos;
    cursor->line[x] = uint16_t(predict_even(getRb(cursor, x), getRc(cursor, x), getRd(cursor, x), getRf(cursor, x)));
    return kOk;
}

// Which even positions of a line carry a code; the others hold no mosaic
// sample and are interpolated.
enum class EvenCoding { all, none, mod4_is_2, mod4_is_0 };

template <EvenCoding coding>
inline bool even_coded(int e)
{
    switch (coding) {
    case EvenCoding::all:
        return true;
    case EvenCoding::none:
        return false;
    case EvenCoding::mod4_is_2:
        return (e & 3) == 2;
    case EvenCoding::mod4_is_0:
        return (e & 3) == 0;
    }
    return true;
}

template <EvenCoding coding>
inline int even_step(LSParam* p, LineCursor* c, StreamParam* reader, int e)
{
    c->evenPos = uint16_t(e);
    if (even_coded<coding>(e))
        return decode_sample_even(p, c, reader);
    return decode_interpolation_even(c);
}

inline int odd_step(LSParam* p, LineCursor* c, StreamParam* reader, int o)
{
    c->oddPos = uint16_t(o);
    return decode_sample_odd(p, c, reader);
}

// One pass: a first and a second line interleaved, with one context set.
template <EvenCoding first, EvenCoding second>
int decode_pass(DecoderState* state, uint16_t* firstLine, uint16_t* secondLine, int contextSet, int width)
{
    LSParam* p = &state->params;
    StreamParam* reader = &state->stripeReader;
    p->contextSet = contextSet;
    LineCursor a{0, 1, uint16_t(width), firstLine};
    LineCursor b{0, 1, uint16_t(width), secondLine};
    int rc;
    for (int e = 0; e < 8; e += 2) {
        if ((rc = even_step<first>(p, &a, reader, e)) != kOk)
            return rc;
        if ((rc = even_step<second>(p, &b, reader, e)) != kOk)
            return rc;
    }
    for (int e = 8; e < width; e += 2) {
        if ((rc = even_step<first>(p, &a, reader, e)) != kOk)
            return rc;
        if ((rc = even_step<second>(p, &b, reader, e)) != kOk)
            return rc;
        if ((rc = odd_step(p, &a, reader, e - 7)) != kOk)
            return rc;
        if ((rc = odd_step(p, &b, reader, e - 7)) != kOk)
            return rc;
    }
    for (int o = width - 7; o < width; o += 2) {
        if ((rc = odd_step(p, &a, reader, o)) != kOk)
            return rc;
        if ((rc = odd_step(p, &b, reader, o)) != kOk)
            return rc;
    }
    return kOk;
}

using PassRoutine = int (*)(DecoderState*, uint16_t*, uint16_t*, int, int);

enum class Guards { red_green, green_blue };

// The six passes of a line group, each with the routine for the even
// coding of its two lines (X-Trans lines interpolate some even positions,
// Bayer lines code them all).
int decode_line_group(DecoderState* state, const PassRoutine (&routines)[6])
{
    int rc = SetDecMCU(state);
    if (rc != kOk)
        return rc;
    ImageWork* w = &state->lineWork;
    struct Pass {
        uint16_t* first;
        uint16_t* second;
        int contextSet;
        Guards guards;
    };
    const Pass passes[6] = {
        {w->lineR[2], w->lineG[2], 0, Guards::red_green}, {w->lineG[3], w->lineB[2], 1, Guards::green_blue},
        {w->lineR[3], w->lineG[4], 2, Guards::red_green}, {w->lineG[5], w->lineB[3], 0, Guards::green_blue},
        {w->lineR[4], w->lineG[6], 1, Guards::red_green}, {w->lineG[7], w->lineB[4], 2, Guards::green_blue},
    };
    // All three colours share one width for both layouts.
    const int width = w->widthG;
    for (int i = 0; i < 6; ++i) {
        const Pass& pass = passes[i];
        rc = routines[i](state, pass.first, pass.second, pass.contextSet, width);
        if (rc != kOk)
            return rc;
        if (pass.guards == Guards::red_green) {
            ExtendRL(w);
            ExtendGL(w);
        } else {
            ExtendGL(w);
            ExtendBL(w);
        }
    }
    return kOk;
}

} // namespace

int SetDecMCU(DecoderState* state)
{
    if (state->version != 0)
        return kOk;
    uint32_t near;
    const int rc = byte1in(&state->quantReader, &near);
    if (rc != kOk)
        return rc;
    LSParam* p = &state->params;
    if (near != p->NEAR) {
        SetDefaultParameters(p, int(near), state->bitsPerSample);
        const int made = make_quanttable(p);
        if (made != kOk)
            return made;
        init_LSParam(p);
    }
    return kOk;
}

int DecodeXtransMCU(int, DecoderState* state)
{
    using E = EvenCoding;
    // Even coding of each pass's lines: red 2 / green 2, green 3 / blue 2,
    // red 3 / green 4, green 5 / blue 3, red 4 / green 6, green 7 / blue 4.
    static constexpr PassRoutine routines[6] = {
        decode_pass<E::none, E::all>,      decode_pass<E::all, E::none>,      decode_pass<E::mod4_is_2, E::none>,
        decode_pass<E::all, E::mod4_is_0>, decode_pass<E::mod4_is_0, E::all>, decode_pass<E::none, E::mod4_is_2>,
    };
    return decode_line_group(state, routines);
}

int DecodeBayerMCU(int, DecoderState* state)
{
    using E = EvenCoding;
    static constexpr PassRoutine routines[6] = {
        decode_pass<E::all, E::all>, decode_pass<E::all, E::all>, decode_pass<E::all, E::all>,
        decode_pass<E::all, E::all>, decode_pass<E::all, E::all>, decode_pass<E::all, E::all>,
    };
    return decode_line_group(state, routines);
}

} // namespace corlanedec
