// Byte and bit reader over a range of the compressed strip. Bits are taken
// from the most significant end of each byte; every read is bounds checked.
#pragma once

#include <stdint.h>

#include "corlanedec/result_codes.h"

namespace corlanedec {

struct StreamParam {
    uint32_t bitPos;  // bits of the current byte already read, 0 .. 7
    uint32_t bytePos; // index of the current byte
    uint32_t size;    // bytes in the range
    const uint8_t* data;
};

void InitStreamParam(StreamParam* reader, const uint8_t* data, uint32_t size);
int byte1in(StreamParam* reader, uint32_t* value);
int byte2in(StreamParam* reader, uint32_t* value);
int byte4in(StreamParam* reader, uint32_t* value);
void bitstuffing(StreamParam* reader);
int bytemove(StreamParam* reader, uint32_t n);
uint32_t getsize(const StreamParam* reader);
uint32_t getlimitsize(const StreamParam* reader);
const uint8_t* getpos(const StreamParam* reader);

// Bits still unread in the range.
inline uint64_t bits_left(const StreamParam* r)
{
    if (r->bytePos >= r->size)
        return 0;
    return (uint64_t(r->size - r->bytePos) << 3) - r->bitPos;
}

// The next 64 bits from the current position, most significant first;
// bits past the end of the range read as 0 (callers check bits_left).
inline uint64_t peek64(const StreamParam* r)
{
    uint64_t w = 0;
    const uint32_t pos = r->bytePos;
    if (pos < r->size && r->size - pos >= 8) {
        const uint8_t* p = r->data + pos;
        w = (uint64_t(p[0]) << 56) | (uint64_t(p[1]) << 48) | (uint64_t(p[2]) << 40) | (uint64_t(p[3]) << 32) |
            (uint64_t(p[4]) << 24) | (uint64_t(p[5]) << 16) | (uint64_t(p[6]) << 8) | uint64_t(p[7]);
    } else {
        for (uint32_t i = 0; i < 8; ++i) {
            w <<= 8;
            if (pos < r->size && i < r->size - pos)
                w |= r->data[pos + i];
        }
    }
    return w << r->bitPos; // at least 57 valid bits remain
}

inline void skip_bits(StreamParam* r, uint32_t n)
{
    const uint32_t total = r->bitPos + n;
    r->bytePos += total >> 3;
    r->bitPos = total & 7;
}

inline int bitin(StreamParam* r, uint32_t* bit)
{
    if (r->bytePos >= r->size)
        return kErrReadPastEnd;
    *bit = (r->data[r->bytePos] >> (7 - r->bitPos)) & 1u;
    skip_bits(r, 1);
    return kOk;
}

// The next n bits (n <= 32) as an unsigned value; n = 0 reads nothing.
inline int codein(StreamParam* r, int n, uint32_t* value)
{
    if (n <= 0) {
        *value = 0;
        return kOk;
    }
    if (bits_left(r) < uint64_t(n))
        return kErrReadPastEnd;
    const uint64_t w = peek64(r); // n <= 32 < 57 valid bits
    *value = uint32_t(w >> (64 - n));
    skip_bits(r, uint32_t(n));
    return kOk;
}

// Counts the 0-bits before the next 1-bit and consumes both. The count
// saturates at `cap`, so an arbitrarily long run of zeros cannot overflow
// it; the bits are still consumed up to the 1-bit.
inline int unrayin(StreamParam* r, uint32_t cap, uint32_t* zeros)
{
    uint32_t count = 0;
    for (;;) {
        const uint64_t left = bits_left(r);
        if (left == 0)
            return kErrReadPastEnd;
        const uint64_t w = peek64(r);
        if (w != 0) {
            const uint32_t z = uint32_t(__builtin_clzll(w));
            if (uint64_t(z) >= left)
                return kErrReadPastEnd;
            skip_bits(r, z + 1);
            count = (cap - count > z) ? count + z : cap;
            *zeros = count;
            return kOk;
        }
        if (left <= 56)
            return kErrReadPastEnd;
        skip_bits(r, 56);
        count = (cap - count > 56) ? count + 56 : cap;
    }
}

} // namespace corlanedec
