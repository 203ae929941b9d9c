// Decoder state kept in the caller's work memory, and the stripe driver.
//
// Work memory layout: DecoderStatus at the very start, DecoderState right
// after it, then the line buffers. Nothing lives outside it.
#pragma once

#include <stdint.h>

#include "corlanedec/line_work.h"
#include "corlanedec/ls_common.h"
#include "corlanedec/ls_io.h"
#include "corlanedec/result_codes.h"

namespace corlanedec {

constexpr uint32_t kWorkSize = 552960;
constexpr int kStripeWidth = 768;
constexpr int kLineGroupRows = 6;
constexpr uint32_t kMagic = 0x4953;
constexpr int kCfaBayer = 0;
constexpr int kCfaXtrans = 16;

struct DecoderState;

struct DecoderStatus {
    uint8_t failed;
    uint8_t cfaType;
    uint8_t bitsPerSample;
    uint16_t width;
    uint16_t height;
    uint16_t stripeCount;
    uint16_t lineGroupCount;
    DecoderState* state;
};

using LineGroupRoutine = int (*)(int g, DecoderState* state);

struct DecoderState {
    DecoderStatus* status;
    LineGroupRoutine decodeLineGroup;
    StreamParam dataReader;
    StreamParam sizeReader;
    StreamParam quantReader;
    ImageWork lineWork;
    uint8_t initialNear;
    // Header fields.
    uint8_t cfaType;
    uint8_t bitsPerSample;
    uint8_t stripeCount;
    uint8_t version;
    uint16_t width;
    uint16_t height;
    uint16_t roundedWidth;
    uint16_t stripeWidth;
    uint16_t lineGroupCount;
    // Per-stripe state, zeroed at the end of every stripe.
    uint16_t stripeColumns;
    StreamParam stripeReader;
    LSParam params;
};

int decode_header(DecoderState* state);
int InitDecCU(DecoderState* state, int k);
int TermDecCU(DecoderState* state);
int start_decode(DecoderState* state);
void init_decoder_status(DecoderState* state);
int InitDec(DecoderStatus* status, uint8_t initialNear, const uint8_t* data, uint32_t dataSize, void* stateMemory,
            uint32_t stateBytes);
int CUDecoder(DecoderStatus* status, int k, uint16_t* output);

// Line coding (ls_dec_adp8.cpp).
int SetDecMCU(DecoderState* state);
int DecodeXtransMCU(int g, DecoderState* state);
int DecodeBayerMCU(int g, DecoderState* state);

} // namespace corlanedec
