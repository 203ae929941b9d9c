/*
 * corlanedec: decoder for Fujifilm compressed raw strips.
 *
 * Turns one compressed strip (the whole byte stream as stored in the raw
 * file) into a 16-bit X-Trans or Bayer mosaic. The library keeps no global
 * state, takes no locks and allocates nothing: the caller owns the parameter
 * record, the work memory and the output mosaic, so several threads may
 * decode different images at once on separate work memories.
 *
 * Use: fill `workMemory`/`workSize` and `data`/`dataSize`, call
 * CorlaneDecInit to learn the mosaic size, point `output` at width x height
 * samples (row stride `width`), call CorlaneDecode once, then always call
 * CorlaneDecFinish. Decoding the same strip again needs a new
 * CorlaneDecInit.
 */
#ifndef CORLANEDEC_CORLANEDEC_API_H
#define CORLANEDEC_CORLANEDEC_API_H

#include <stdint.h>

#if defined(CORLANEDEC_BUILDING)
#define CORLANEDEC_EXPORT __attribute__((visibility("default")))
#else
#define CORLANEDEC_EXPORT
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Smallest work memory the decoder accepts, in bytes. */
#define CORLANEDEC_WORK_SIZE 552960u

/* Results of the exported functions. */
#define CORLANEDEC_OK 0
#define CORLANEDEC_BAD_ARGUMENTS (-1) /* null pointer or work memory too small */
#define CORLANEDEC_ABORTED (-2)       /* the progress callback returned non-zero */
#define CORLANEDEC_STREAM_ERROR (-3)  /* stream rejected, a stripe failed, or no usable decoder set up */

/* Colour-filter types reported in CorlaneDecInfo.cfaType. */
#define CORLANEDEC_CFA_BAYER 0u
#define CORLANEDEC_CFA_XTRANS 16u

/* Called on the decoding thread after every stripe, the last one included;
 * a non-zero result stops the decode with CORLANEDEC_ABORTED. */
typedef int (*CorlaneDecProgress)(void* userData, uint8_t stripesDone, uint8_t stripeCount);

typedef struct CorlaneDecParam {
    uint32_t workSize;           /* bytes of workMemory, at least CORLANEDEC_WORK_SIZE */
    uint32_t dataSize;           /* bytes of the compressed strip */
    void* workMemory;            /* caller-owned work area */
    const uint8_t* data;         /* the compressed strip */
    uint16_t* output;            /* width x height samples; needed by CorlaneDecode only */
    CorlaneDecProgress progress; /* may be null */
    void* userData;              /* first argument of progress */
} CorlaneDecParam;

typedef struct CorlaneDecInfo {
    uint8_t bitsPerSample; /* 12, 14 or 16 */
    uint32_t cfaType;      /* CORLANEDEC_CFA_BAYER or CORLANEDEC_CFA_XTRANS */
    uint16_t width;        /* mosaic width in samples */
    uint16_t height;       /* mosaic height in rows */
} CorlaneDecInfo;

/* Reads the stream header and prepares the work memory. 0, -1 or -3;
 * `info` is written only on success. */
CORLANEDEC_EXPORT int CorlaneDecInit(CorlaneDecInfo* info, CorlaneDecParam* param);

/* Decodes every stripe into `output`. 0, -1, -2 or -3. After a failure the
 * rows decoded before it stay in the output. */
CORLANEDEC_EXPORT int CorlaneDecode(CorlaneDecParam* param);

/* Wipes the work memory (workSize bytes). 0 or -1. */
CORLANEDEC_EXPORT int CorlaneDecFinish(CorlaneDecParam* param);

/* 17031001. */
CORLANEDEC_EXPORT int CorlaneGetVersion(void);

#ifdef __cplusplus
}
#endif

#endif
