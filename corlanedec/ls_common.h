// Coding parameters, gradient quantisers and context statistics of one
// stripe of the line coder.
#pragma once

#include <stdint.h>

namespace corlanedec {

constexpr int kQuantTableSize = 131071; // 2 x 65535 + 1: room for 16-bit samples
constexpr int kContextsPerSet = 112;
constexpr int kContextSets = 3;

// Context indices within a set.
constexpr int kCtxEven = 0;
constexpr int kCtxOdd = 41;
constexpr int kCtxEven0 = 82;
constexpr int kCtxOdd0 = 87;
constexpr int kCtxEven1 = 92;
constexpr int kCtxOdd1 = 97;
constexpr int kCtxEven2 = 102;
constexpr int kCtxOdd2 = 107;

struct ContextStat {
    int32_t A; // sum of error magnitudes
    int32_t N; // samples seen
};

struct LSParam {
    uint8_t NEAR;
    int32_t T1, T2, T3;
    int32_t MAXVAL;
    int32_t activityLimit0, activityLimit1, activityLimit2;
    int32_t LIMIT;
    int32_t RESET;
    int32_t qbpp, qbpp0, qbpp1, qbpp2;
    int32_t RANGE, RANGE0, RANGE1, RANGE2;
    int32_t contextSet;
    ContextStat contexts[kContextSets][kContextsPerSet];
    // Entry for a difference d at MAXVAL + d.
    int8_t quantTable[kQuantTableSize];
    int8_t quantTable0[kQuantTableSize];
    int8_t quantTable1[kQuantTableSize];
    int8_t quantTable2[kQuantTableSize];
};

void SetDefaultParameters(LSParam* params, int near, int bits);
int make_quanttable(LSParam* params);
int make_quanttable0(LSParam* params);
int make_quanttable1(LSParam* params);
int make_quanttable2(LSParam* params);
void init_LSParam(LSParam* params);
void init_LSParam2(LSParam* params);

// Parameter set-up at the start of a stripe; 0 or the first failure.
int init_stripe_params(LSParam* params, int near, int bits);

inline int quant_gradient(const LSParam* p, int d1, int d2)
{
    return 9 * p->quantTable[p->MAXVAL + d1] + p->quantTable[p->MAXVAL + d2];
}
inline int quant_gradient0(const LSParam* p, int d1, int d2)
{
    return 3 * p->quantTable0[p->MAXVAL + d1] + p->quantTable0[p->MAXVAL + d2];
}
inline int quant_gradient1(const LSParam* p, int d1, int d2)
{
    return 3 * p->quantTable1[p->MAXVAL + d1] + p->quantTable1[p->MAXVAL + d2];
}
inline int quant_gradient2(const LSParam* p, int d1, int d2)
{
    return 3 * p->quantTable2[p->MAXVAL + d1] + p->quantTable2[p->MAXVAL + d2];
}

} // namespace corlanedec
