/*
 * Byte-aligned reads over a StreamParam: big-endian values of 1, 2 or 4 bytes, skipping,
 * realignment to the next byte, and position queries.
 */
#include "corlanedec/ls_io.h"

namespace corlanedec {

void InitStreamParam(StreamParam* reader, const uint8_t* data, uint32_t size)
{
    reader->bitPos = 0;
    reader->bytePos = 0;
    reader->size = size;
    reader->data = data;
}

static int bytes_in(StreamParam* reader, uint32_t count, uint32_t* value)
{
    // Multi-byte reads need a byte boundary; bitstuffing realigns after bit reads.
    if (reader->bitPos != 0)
        return kErrAlignedRead;
    // Written so that bytePos + count cannot overflow; a short range fails and consumes nothing.
    if (reader->bytePos >= reader->size || reader->size - reader->bytePos < count)
        return kErrReadPastEnd;
    uint32_t v = 0;
    for (uint32_t i = 0; i < count; ++i)
        v = (v << 8) | reader->data[reader->bytePos + i];
    reader->bytePos += count;
    *value = v;
    return kOk;
}

int byte1in(StreamParam* reader, uint32_t* value)
{
    return bytes_in(reader, 1, value);
}
int byte2in(StreamParam* reader, uint32_t* value)
{
    return bytes_in(reader, 2, value);
}
int byte4in(StreamParam* reader, uint32_t* value)
{
    return bytes_in(reader, 4, value);
}

void bitstuffing(StreamParam* reader)
{
    if (reader->bitPos != 0) {
        reader->bitPos = 0;
        ++reader->bytePos;
    }
}

int bytemove(StreamParam* reader, uint32_t n)
{
    if (reader->bitPos != 0)
        return kErrAlignedRead;
    // Widened to 64 bits so that a huge n cannot wrap; ending exactly at size is allowed.
    if (uint64_t(reader->bytePos) + n > reader->size)
        return kErrReadPastEnd;
    reader->bytePos += n;
    return kOk;
}

uint32_t getsize(const StreamParam* reader)
{
    // A partly read byte counts as consumed.
    return reader->bytePos + (reader->bitPos != 0 ? 1u : 0u);
}

uint32_t getlimitsize(const StreamParam* reader)
{
    // Returns 0 once bytePos reaches or passes size.
    return reader->bytePos < reader->size ? reader->size - reader->bytePos : 0;
}

const uint8_t* getpos(const StreamParam* reader)
{
    return reader->data + reader->bytePos;
}

} // namespace corlanedec
