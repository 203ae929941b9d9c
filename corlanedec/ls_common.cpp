/*
 * Sets up the coding parameters of a stripe: default thresholds from NEAR and the sample depth,
 * four gradient quantiser tables (one for the stripe's NEAR and one each for bounds 0, 1 and 2),
 * then the ranges, escape widths and starting context statistics. init_stripe_params runs these in
 * dependency order, because the tables read MAXVAL, NEAR and T1..T3 and the ranges come last.
 */
#include "corlanedec/ls_common.h"

#include <string.h>

#include "corlanedec/ls_math.h"
#include "corlanedec/result_codes.h"

namespace corlanedec {

namespace {

struct Thresholds {
    int t1, t2, t3;
};

// Thresholds grow with near and are clamped so that near < t1 <= t2 <= t3 <= maxval whenever
// maxval > near. A threshold above maxval, or below its predecessor, drops to that predecessor.
// With near = 0 and maxval = 16383 they are 18, 67 and 276; with maxval = 15 all three become 1.
Thresholds thresholds_for(int near, int maxval)
{
    Thresholds t;
    t.t1 = 18 + 3 * near;
    if (t.t1 > maxval || t.t1 < near + 1)
        t.t1 = near + 1;
    t.t2 = 67 + 5 * near;
    if (t.t2 > maxval || t.t2 < t.t1)
        t.t2 = t.t1;
    t.t3 = 276 + 7 * near;
    if (t.t3 > maxval || t.t3 < t.t2)
        t.t3 = t.t2;
    return t;
}

// Fills the quantiser for d = -maxval .. maxval (entry maxval + d) by
// ranges, which keeps a change of NEAR per line group cheap.
int fill_quanttable(int8_t* table, int maxval, int near, const Thresholds& t)
{
    // The bands below rely on rising bounds, so thresholds out of order are rejected.
    if (!(maxval >= t.t3 && t.t3 >= t.t2 && t.t2 >= t.t1 && t.t1 > near))
        return kErrThresholds;
    // Upper bounds (inclusive) of each class for d, from -maxval upwards.
    struct Band {
        int last;
        int8_t q;
    };
    const Band bands[] = {
        {-t.t3, -4},   {-t.t2, -3},   {-t.t1, -2},   {-near - 1, -1}, {near, 0},
        {t.t1 - 1, 1}, {t.t2 - 1, 2}, {t.t3 - 1, 3}, {maxval, 4},
    };
    int d = -maxval;
    // A band whose bound lies below the next unfilled d is empty and skipped, so collapsed
    // thresholds simply lose classes. With near = 0 and t1 = 18, d = -17..-1 maps to -1, 0 maps to
    // 0, 1..17 to 1 and 18..66 to 2.
    for (const Band& b : bands) {
        const int last = b.last < maxval ? b.last : maxval;
        if (last >= d) {
            memset(table + maxval + d, b.q, size_t(last - d + 1));
            d = last + 1;
        }
    }
    return kOk;
}

int initial_a(int range)
{
    // The starting A is range / 64 rounded, but at least 2; range 16384 gives 256.
    return _max(2, (range + 32) >> 6);
}

void reset_contexts(LSParam* p, int first, int last, int a)
{
    for (int s = 0; s < kContextSets; ++s)
        for (int i = first; i <= last; ++i)
            p->contexts[s][i] = ContextStat{a, 1};
}

} // namespace

void SetDefaultParameters(LSParam* params, int near, int bits)
{
    params->MAXVAL = (1 << bits) - 1;
    params->NEAR = uint8_t(near);
    params->RESET = 64;
    params->activityLimit0 = 5;
    params->activityLimit1 = 6;
    params->activityLimit2 = 7;
    const Thresholds t = thresholds_for(near, params->MAXVAL);
    params->T1 = t.t1;
    params->T2 = t.t2;
    params->T3 = t.t3;
}

int make_quanttable(LSParam* params)
{
    return fill_quanttable(params->quantTable, params->MAXVAL, params->NEAR,
                           Thresholds{params->T1, params->T2, params->T3});
}

int make_quanttable0(LSParam* params)
{
    return fill_quanttable(params->quantTable0, params->MAXVAL, 0, thresholds_for(0, params->MAXVAL));
}

int make_quanttable1(LSParam* params)
{
    return fill_quanttable(params->quantTable1, params->MAXVAL, 1, thresholds_for(1, params->MAXVAL));
}

int make_quanttable2(LSParam* params)
{
    return fill_quanttable(params->quantTable2, params->MAXVAL, 2, thresholds_for(2, params->MAXVAL));
}

void init_LSParam(LSParam* params)
{
    const int near = params->NEAR;
    // Counts the quantised error values. Maxval 16383 with near 2 gives 16387 / 5 + 1 = 3278, so
    // qbpp = 12, and LIMIT = 4 x 14 = 56.
    params->RANGE = (params->MAXVAL + 2 * near) / (2 * near + 1) + 1;
    params->qbpp = _log2ceil(params->RANGE);
    params->LIMIT = 4 * _log2ceil(params->MAXVAL + 1);
    reset_contexts(params, kCtxEven, kCtxEven0 - 1, initial_a(params->RANGE));
}

void init_LSParam2(LSParam* params)
{
    params->RANGE0 = params->MAXVAL + 1;
    params->RANGE1 = (params->MAXVAL + 2) / 3 + 1;
    params->RANGE2 = (params->MAXVAL + 4) / 5 + 1;
    params->qbpp0 = _log2ceil(params->RANGE0);
    params->qbpp1 = _log2ceil(params->RANGE1);
    params->qbpp2 = _log2ceil(params->RANGE2);
    // RANGE0..2 equal RANGE with near fixed at 0, 1 and 2, and each bound's contexts (82..111)
    // start from its own range.
    reset_contexts(params, kCtxEven0, kCtxEven1 - 1, initial_a(params->RANGE0));
    reset_contexts(params, kCtxEven1, kCtxEven2 - 1, initial_a(params->RANGE1));
    reset_contexts(params, kCtxEven2, kContextsPerSet - 1, initial_a(params->RANGE2));
}

int init_stripe_params(LSParam* params, int near, int bits)
{
    SetDefaultParameters(params, near, bits);
    // Stops at the first table that fails; ranges and contexts are set only when all four tables
    // were built.
    int rc = make_quanttable(params);
    if (rc == kOk)
        rc = make_quanttable0(params);
    if (rc == kOk)
        rc = make_quanttable1(params);
    if (rc == kOk)
        rc = make_quanttable2(params);
    if (rc != kOk)
        return rc;
    init_LSParam(params);
    init_LSParam2(params);
    return kOk;
}

} // namespace corlanedec
