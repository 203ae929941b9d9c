// Stream header, stripe framing and the stripe driver.
#include "corlanedec/dec_api.h"

#include <stddef.h>
#include <string.h>

namespace corlanedec {

namespace {

constexpr uint32_t kStripeAlign = 16;

// Rounds up to a multiple of 16, the padding used for the size table, each version-0 table slot
// and each stripe's coded data: 88 becomes 96, 96 stays 96.
uint32_t round_up16(uint32_t n)
{
    return (n + kStripeAlign - 1) & ~(kStripeAlign - 1);
}

// Any width other than 1 or 2 is read as 4 bytes; the reader's result code is passed through.
int read_field(StreamParam* r, int bytes, uint32_t* value)
{
    switch (bytes) {
    case 1:
        return byte1in(r, value);
    case 2:
        return byte2in(r, value);
    default:
        return byte4in(r, value);
    }
}

// Accepts only a self-consistent header. Example: width 6048 (a multiple of 24), rounded width
// 6144 = 8 * 768 so 8 stripes, 96 columns of rounding, height 4032 so 672 line groups.
bool header_sound(const DecoderState* s)
{
    const uint32_t height = s->height, width = s->width, rounded = s->roundedWidth;
    if (s->cfaType != kCfaBayer && s->cfaType != kCfaXtrans)
        return false;
    if (s->bitsPerSample != 12 && s->bitsPerSample != 14 && s->bitsPerSample != 16)
        return false;
    if (height < 6 || height > 16386 || height % 6 != 0)
        return false;
    if (rounded < 768 || rounded > 16896 || rounded % 768 != 0)
        return false;
    if (width < 768 || width > 16896 || width % 24 != 0)
        return false;
    if (rounded < width || rounded - width > 767)
        return false;
    if (s->stripeWidth != kStripeWidth)
        return false;
    if (s->stripeCount < 1 || s->stripeCount > 22 || s->stripeCount != rounded / 768)
        return false;
    if (s->lineGroupCount < 1 || s->lineGroupCount > 2731 || s->lineGroupCount != height / 6)
        return false;
    return true;
}

// Zeroes the per-stripe state: the stripe's columns, reader and parameters.
void clear_stripe_state(DecoderState* s)
{
    // Everything from stripeColumns to the end of DecoderState is cleared, so header fields,
    // readers and line buffers must stay declared before it.
    const size_t from = offsetof(DecoderState, stripeColumns);
    memset(reinterpret_cast<uint8_t*>(s) + from, 0, sizeof(DecoderState) - from);
}

int failed_with(DecoderStatus* status, int rc)
{
    // The flag makes every later CUDecoder call fail; a non-negative code is reported as
    // kErrUnspecified.
    status->failed = 1;
    return rc < 0 ? rc : kErrUnspecified;
}

} // namespace

int decode_header(DecoderState* state)
{
    StreamParam* r = &state->dataReader;
    uint32_t v;
    int rc = byte2in(r, &v);
    if (rc != kOk)
        return rc;
    if (v != kMagic)
        return kErrMagic;
    if ((rc = byte1in(r, &v)) != kOk)
        return rc;
    if (v > 1)
        return kErrHeaderField;
    state->version = uint8_t(v);

    // Remaining fields in stream order: width in bytes of each.
    uint32_t f[8];
    // cfaType, bitsPerSample, height, roundedWidth, width, stripeWidth, stripeCount,
    // lineGroupCount: with magic and version, 16 bytes.
    static constexpr int kBytes[8] = {1, 1, 2, 2, 2, 2, 1, 2};
    for (int i = 0; i < 8; ++i)
        if ((rc = read_field(r, kBytes[i], &f[i])) != kOk)
            return rc;
    state->cfaType = uint8_t(f[0]);
    state->bitsPerSample = uint8_t(f[1]);
    state->height = uint16_t(f[2]);
    state->roundedWidth = uint16_t(f[3]);
    state->width = uint16_t(f[4]);
    state->stripeWidth = uint16_t(f[5]);
    state->stripeCount = uint8_t(f[6]);
    state->lineGroupCount = uint16_t(f[7]);
    return header_sound(state) ? kOk : kErrHeaderField;
}

int InitDecCU(DecoderState* state, int k)
{
    const bool last = k == state->stripeCount - 1;
    // Only the last stripe may be narrower: width 6048 in 8 stripes gives stripe 7 6048 - 7 * 768
    // = 672 columns.
    state->stripeColumns = uint16_t(last ? state->width - kStripeWidth * k : kStripeWidth);
    // Set up again for every stripe because TermDecCU zeroes the parameters.
    int rc = init_stripe_params(&state->params, state->initialNear, state->bitsPerSample);
    if (rc != kOk)
        return rc;
    // Before the first stripe comes a table of 4-byte coded stripe sizes padded to 16 bytes, read
    // in order by sizeReader; version 0 adds round_up16(lineGroupCount) bytes per stripe, e.g. 672
    // * 8 = 5376.
    if (k == 0) {
        const uint32_t sizeBytes = round_up16(4u * state->stripeCount);
        InitStreamParam(&state->sizeReader, getpos(&state->dataReader),
                        sizeBytes < getlimitsize(&state->dataReader) ? sizeBytes : getlimitsize(&state->dataReader));
        if ((rc = bytemove(&state->dataReader, sizeBytes)) != kOk)
            return rc;
        if (state->version == 0) {
            const uint32_t quantBytes = round_up16(state->lineGroupCount) * state->stripeCount;
            InitStreamParam(&state->quantReader, getpos(&state->dataReader),
                            quantBytes < getlimitsize(&state->dataReader) ? quantBytes
                                                                          : getlimitsize(&state->dataReader));
            if ((rc = bytemove(&state->dataReader, quantBytes)) != kOk)
                return rc;
        }
    }
    // dataReader stays at the stripe start until TermDecCU moves it by the listed size.
    InitStreamParam(&state->stripeReader, getpos(&state->dataReader), getlimitsize(&state->dataReader));
    return kOk;
}

int TermDecCU(DecoderState* state)
{
    StreamParam* stripe = &state->stripeReader;
    // The size is checked after the bit reader is flushed and padded to 16 bytes: 1000 used bytes
    // must be listed as 1008, else kErrCodedValue.
    bitstuffing(stripe);
    const uint32_t used = getsize(stripe);
    int rc = bytemove(stripe, round_up16(used) - used);
    if (rc != kOk)
        return rc;
    uint32_t expected;
    if ((rc = byte4in(&state->sizeReader, &expected)) != kOk)
        return rc;
    if (getsize(stripe) != expected)
        return kErrCodedValue;
    if ((rc = bytemove(&state->dataReader, expected)) != kOk)
        return rc;
    if (state->version == 0) {
        // Skips the padding of this stripe's version-0 slot so the next stripe reads its own.
        const uint32_t pos = state->quantReader.bytePos;
        if ((rc = bytemove(&state->quantReader, round_up16(pos) - pos)) != kOk)
            return rc;
    }
    clear_stripe_state(state);
    return kOk;
}

int start_decode(DecoderState* state)
{
    const int rc = decode_header(state);
    return rc < 0 ? rc : kOk;
}

void init_decoder_status(DecoderState* state)
{
    // The API reads CorlaneDecInfo and the stripe count from this copy in the status block.
    DecoderStatus* status = state->status;
    status->width = state->width;
    status->height = state->height;
    status->cfaType = state->cfaType;
    status->bitsPerSample = state->bitsPerSample;
    status->stripeCount = state->stripeCount;
    status->lineGroupCount = state->lineGroupCount;
}

int InitDec(DecoderStatus* status, uint8_t initialNear, const uint8_t* data, uint32_t dataSize, void* stateMemory,
            uint32_t stateBytes)
{
    // Here the status block is flagged but not zeroed, so status must still point to writable
    // memory.
    if (stateMemory == nullptr || data == nullptr) {
        status->failed = 1;
        return kErrMissing;
    }
    memset(status, 0, sizeof(*status));
    if (stateBytes < sizeof(DecoderState))
        return failed_with(status, kErrWorkTooSmall);

    DecoderState* state = static_cast<DecoderState*>(stateMemory);
    memset(state, 0, sizeof(*state));
    // CorlaneDecode checks this two-way link to tell a set-up decoder from a failed or wiped one.
    state->status = status;
    status->state = state;
    state->initialNear = initialNear;
    InitStreamParam(&state->dataReader, data, dataSize);

    int rc = start_decode(state);
    if (rc < 0)
        return failed_with(status, rc);
    init_decoder_status(state);
    if (state->cfaType == kCfaXtrans)
        state->decodeLineGroup = DecodeXtransMCU;
    else if (state->cfaType == kCfaBayer)
        state->decodeLineGroup = DecodeBayerMCU;
    else
        return failed_with(status, kErrMissing);
    rc = SetLineParameters(&state->lineWork, state->stripeWidth, state->cfaType);
    if (rc < 0)
        return failed_with(status, rc);
    // Cannot wrap after the first size check; X-Trans needs 18504 bytes of line buffers here.
    if (stateBytes - sizeof(DecoderState) < GetImageWorkSize(&state->lineWork))
        return failed_with(status, kErrWorkTooSmall);
    // The buffers start right after the state, sized only once SetLineParameters has run.
    AllocLineBuffer(&state->lineWork, reinterpret_cast<uint16_t*>(state + 1));
    return kOk;
}

int CUDecoder(DecoderStatus* status, int k, uint16_t* output)
{
    DecoderState* state = status->state;
    if (state == nullptr)
        return kErrMissing;
    // After any failure every later stripe is refused.
    if (status->failed)
        return kErrFailedBefore;

    int rc = InitDecCU(state, k);
    if (rc != kOk)
        return failed_with(status, rc);
    // Clears the carried lines too, so a stripe's first line group sees zeros, not the previous
    // stripe's lines.
    ResetImageWorkALL(&state->lineWork);
    // Stripe k starts at column 768 * k of every row; rows are width samples apart, and each line
    // group fills six rows.
    uint16_t* out = output + size_t(kStripeWidth) * size_t(k);
    for (int g = 0; g < state->lineGroupCount; ++g) {
        if ((rc = state->decodeLineGroup(g, state)) != kOk)
            return failed_with(status, rc);
        GetImageWorkData(&state->lineWork, g, state->width, state->stripeColumns, out);
    }
    if ((rc = TermDecCU(state)) != kOk)
        return failed_with(status, rc);
    return kOk;
}

} // namespace corlanedec
