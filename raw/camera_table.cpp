/*
 * Holds the per-model camera table as a constant array and answers lookups into it. find_camera
 * scans the rows in order with a case-blind prefix test and returns the first hit, and camera_for
 * turns a miss into the shared unlisted row. Because the first match wins, a row must stand before
 * any row whose name is a prefix of its own. profile_disagreements checks the table: for each
 * Adobe profile key, every row naming it must carry the same colour matrix as the first row that
 * names it. The rows, and every pointer or reference handed out to them, live for the whole
 * program.
 */
#include "raw/camera_table.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <strings.h>

namespace kv::cameras {
namespace {

using cfa = cfa_layout;
using win = window_group;
using mat = matrix_group;
using pk = packed_12bit;
using er = exposure_rule;
// Short aliases keep the table's profile columns narrow: ad, f1 and f2 stand for the three
// families, in the order the enum declares them.
constexpr profile_family ad = profile_family::adobe;
constexpr profile_family f1 = profile_family::first_version;
constexpr profile_family f2 = profile_family::second_version;

// name, layout, crop factor, window, matrix, 12-bit packing, profiles (types
// 0 and 3, type 1, type 2), sharpness, noise, reference levels, exposure
// rule and its values a, b, c, p, q; then the colour matrix (the public
// per-model figures, as LibRaw 0.20 carries them).
// clang-format off
constexpr camera_row rows[] = {
    {"X-T200",       cfa::bayer,   1.5f, win::plain,     mat::recent,  pk::triplets,  "A1",  {f2, "X-T200"},  {f2, "X-T200"},
     133, 100, {522, 256, 413}, er::fixed_dr,                {-0.15, 0.85, 1.85, 0, 0},
     { 15055,  -7391,  -1274,  -4062,  12071,   2238,   -610,   1217,   6147}},
    {"X-T20",        cfa::as_read, 1.5f, win::fixed,     mat::recent,  pk::triplets,  "A2",  {f1, "X-T20"},   {f2, "X-T20"},
     190, 100, {690, 302, 501}, er::iso100_then_dr_step,     {-0.85, 0.15, 0, 0, 0},
     { 11434,  -4948,  -1210,  -3746,  12042,   1903,   -666,   1479,   5235}},
    {"X-E3",         cfa::as_read, 1.5f, win::fixed,     mat::recent,  pk::triplets,  "A2",  {f1, "X-T20"},   {f2, "X-E3"},
     190, 100, {690, 302, 501}, er::iso100_then_dr_step,     {-0.85, 0.15, 0, 0, 0},
     { 11434,  -4948,  -1210,  -3746,  12042,   1903,   -666,   1479,   5235}},
    {"X100V",        cfa::as_read, 1.5f, win::fixed,     mat::other,   pk::triplets,  "A3",  {f2, "X100V"},   {f2, "X100V"},
     110, 100, {627, 302, 475}, er::low_iso_then_bias_dr,    {-0.93, 0, 0, 1.30, 0.30},
     { 13426,  -6334,  -1177,  -4244,  12136,   2371,    580,   1303,   5980}},
    {"X100F",        cfa::as_read, 1.5f, win::fixed,     mat::recent,  pk::triplets,  "A2",  {f1, "X100F"},   {f2, "X100F"},
     190, 100, {673, 302, 499}, er::iso100_then_dr_step,     {-0.85, 0.15, 0, 0, 0},
     { 11434,  -4948,  -1210,  -3746,  12042,   1903,   -666,   1479,   5235}},
    {"X-Pro3",       cfa::as_read, 1.5f, win::fixed,     mat::recent,  pk::triplets,  "A3",  {f2, "X-Pro3"},  {f2, "X-Pro3"},
     110, 100, {627, 302, 475}, er::low_iso_then_bias_dr,    {-0.93, 0, 0, 1.76, 0.76},
     { 13426,  -6334,  -1177,  -4244,  12136,   2371,    580,   1303,   5980}},
    {"X-T30",        cfa::as_read, 1.5f, win::fixed,     mat::recent,  pk::triplets,  "A4",  {f2, "X-T30"},   {f2, "X-T30"},
     190, 100, {627, 302, 475}, er::low_iso_then_dr_step,    {-0.88, 0.12, 0, 1.77, 0.77},
     { 13426,  -6334,  -1177,  -4244,  12136,   2371,    580,   1303,   5980}},
    {"X-T4",         cfa::as_read, 1.5f, win::fixed,     mat::recent,  pk::triplets,  "A5",  {f2, "X-T4"},    {f2, "X-T4"},
     110, 100, {627, 302, 475}, er::low_iso_then_bias_dr,    {-0.93, 0, 0, 1.57, 0.57},
     { 13426,  -6334,  -1177,  -4244,  12136,   2371,    580,   1303,   5980}},
    {"X-T3",         cfa::as_read, 1.5f, win::fixed,     mat::recent,  pk::triplets,  "A6",  {f2, "X-T3"},    {f2, "X-T3"},
     190, 100, {627, 302, 475}, er::low_iso_then_dr_step,    {-0.93, 0.07, 0, 1.71, 0.71},
     { 13426,  -6334,  -1177,  -4244,  12136,   2371,    580,   1303,   5980}},
    {"X-H1",         cfa::as_read, 1.5f, win::fixed,     mat::recent,  pk::triplets,  "A2",  {f1, "X-T2"},    {f2, "X-H1"},
     190, 100, {659, 302, 509}, er::iso100_then_dr_step_xh1, {-0.85, 0.15, 0, 0, 0},
     { 11434,  -4948,  -1210,  -3746,  12042,   1903,   -666,   1479,   5235}},
    {"X-T2",         cfa::as_read, 1.5f, win::fixed,     mat::recent,  pk::triplets,  "A2",  {f1, "X-T2"},    {f2, "X-T2"},
     190, 100, {659, 302, 509}, er::iso100_then_dr_step,     {-0.85, 0.15, 0, 0, 0},
     { 11434,  -4948,  -1210,  -3746,  12042,   1903,   -666,   1479,   5235}},
    {"X-Pro2",       cfa::as_read, 1.5f, win::fixed,     mat::recent,  pk::triplets,  "A2",  {f1, "X-Pro2"},  {f2, "X-Pro2"},
     190, 100, {659, 302, 509}, er::iso100_then_dr_step,     {-0.85, 0.15, 0, 0, 0},
     { 11434,  -4948,  -1210,  -3746,  12042,   1903,   -666,   1479,   5235}},
    {"GFX 50S",      cfa::bayer,   0.8f, win::plain,     mat::other,   pk::triplets,  "A7",  {f1, "GFX 50S"}, {f2, "GFX 50S"},
     190, 100, {567, 302, 440}, er::gfx,                     {1.00, 0, 0, 0, 0},
     { 11756,  -4754,   -874,  -3056,  11045,   2305,   -381,   1457,   6006}},
    {"GFX 100",      cfa::bayer,   0.8f, win::plain,     mat::other,   pk::triplets,  "A8",  {f1, "GFX 50S"}, {f2, "GFX 100"},
     190, 100, {605, 302, 478}, er::gfx,                     {0.00, 0, 0, 0, 0},
     { 16212,  -8423,  -1583,  -4336,  12583,   1937,   -195,    726,   6199}},
    {"GFX 50R",      cfa::bayer,   0.8f, win::plain,     mat::other,   pk::triplets,  "A7",  {f1, "GFX 50S"}, {f2, "GFX 50R"},
     190, 100, {566, 302, 440}, er::gfx,                     {1.01, 0, 0, 0, 0},
     { 11756,  -4754,   -874,  -3056,  11045,   2305,   -381,   1457,   6006}},
    {"X-E2S",        cfa::as_read, 1.5f, win::columns_4, mat::recent,  pk::triplets,  "A9",  {f1, "X-E2S"},   {f2, "X-E2S"},
     133, 100, {648, 302, 416}, er::standard,                {0, 0, 0, 0, 0},
     { 11562,  -5118,   -961,  -3022,  11007,   2311,   -525,   1569,   6097}},
    {"X-A7",         cfa::bayer,   1.5f, win::plain,     mat::other,   pk::triplets,  "A1",  {f1, "X-A3"},    {f2, "X-A7"},
     133, 100, {550, 256, 396}, er::fixed_dr,                {-0.15, 0.85, 1.85, 0, 0},
     { 15055,  -7391,  -1274,  -4062,  12071,   2238,   -610,   1217,   6147}},
    {"XF10",         cfa::bayer,   1.5f, win::plain,     mat::other,   pk::triplets,  "A10", {f1, "X-A3"},    {f2, "XF10"},
     190, 100, {547, 256, 384}, er::fixed_dr,                {-0.25, 0.75, 1.75, 0, 0},
     { 11673,  -4760,  -1041,  -3988,  12058,   2166,   -771,   1417,   5569}},
    {"X-T100",       cfa::bayer,   1.5f, win::columns_4, mat::recent,  pk::triplets,  "A10", {f1, "X-A3"},    {f2, "X-T100"},
     190, 100, {547, 256, 384}, er::fixed_dr,                {-0.25, 0.75, 1.75, 0, 0},
     { 11673,  -4760,  -1041,  -3988,  12058,   2166,   -771,   1417,   5569}},
    {"X-A5",         cfa::bayer,   1.5f, win::plain,     mat::other,   pk::triplets,  "A10", {f1, "X-A3"},    {f2, "X-A5"},
     190, 100, {547, 256, 384}, er::fixed_dr,                {-0.25, 0.75, 1.75, 0, 0},
     { 11673,  -4760,  -1041,  -3988,  12058,   2166,   -771,   1417,   5569}},
    {"X-T1",         cfa::as_read, 1.5f, win::columns_4, mat::recent,  pk::triplets,  "A11", {f1, "X-T1"},    {f2, "X-T1"},
     133, 100, {662, 302, 394}, er::standard,                {0, 0, 0, 0, 0},
     {  8458,  -2451,   -855,  -4597,  12447,   2407,  -1475,   2482,   6526}},
    {"X-E2",         cfa::as_read, 1.5f, win::columns_4, mat::recent,  pk::triplets,  "A11", {f1, "X-E2"},    {f2, "X-E2"},
     133, 100, {662, 302, 394}, er::standard,                {0, 0, 0, 0, 0},
     {  8458,  -2451,   -855,  -4597,  12447,   2407,  -1475,   2482,   6526}},
    {"X70",          cfa::as_read, 1.5f, win::columns_4, mat::other,   pk::triplets,  "A12", {f1, "X70"},     {f2, "X70"},
     125, 100, {671, 302, 397}, er::standard,                {0, 0, 0, 0, 0},
     { 10450,  -4329,   -878,  -3217,  11105,   2421,   -752,   1758,   6519}},
    {"X100T",        cfa::as_read, 1.5f, win::columns_4, mat::recent,  pk::triplets,  "A13", {f1, "X100T"},   {f2, "X100T"},
     133, 100, {667, 302, 390}, er::standard,                {0, 0, 0, 0, 0},
     { 10592,  -4262,  -1008,  -3514,  11355,   2465,   -870,   2025,   6386}},
    {"X100S",        cfa::as_read, 1.5f, win::columns_4, mat::recent,  pk::triplets,  "A13", {f1, "X100S"},   {f2, "X100S"},
     133, 100, {667, 302, 390}, er::standard,                {0, 0, 0, 0, 0},
     { 10592,  -4262,  -1008,  -3514,  11355,   2465,   -870,   2025,   6386}},
    {"X-M1",         cfa::as_read, 1.5f, win::plain,     mat::other,   pk::triplets,  "A14", {f1, "X-M1"},    {f2, "X-M1"},
     190, 100, {648, 302, 453}, er::standard,                {0, 0, 0, 0, 0},
     { 10413,  -3996,   -993,  -3721,  11640,   2361,   -733,   1540,   6011}},
    {"X-E1",         cfa::as_read, 1.5f, win::plain,     mat::other,   pk::triplets,  "A15", {f1, "X-E1"},    {f2, "X-Pro1"},
     190, 100, {648, 302, 453}, er::standard,                {0, 0, 0, 0, 0},
     { 10413,  -3996,   -993,  -3721,  11640,   2361,   -733,   1540,   6011}},
    {"X-Pro1",       cfa::as_read, 1.5f, win::plain,     mat::other,   pk::triplets,  "A15", {f1, "X-Pro1"},  {f2, "X-Pro1"},
     190, 100, {648, 302, 453}, er::standard,                {0, 0, 0, 0, 0},
     { 10413,  -3996,   -993,  -3721,  11640,   2361,   -733,   1540,   6011}},
    {"X-A10",        cfa::bayer,   1.5f, win::plain,     mat::other,   pk::msb_words, "A16", {ad, "A16"},     {f2, "X-A3"},
     190, 100, {467, 256, 479}, er::three_dr,                {-0.10, 1.00, 1.90, 0, 0},
     { 11540,  -4999,   -991,  -2949,  10963,   2278,   -382,   1049,   5605}},
    {"X-A20",        cfa::bayer,   1.5f, win::plain,     mat::other,   pk::msb_words, "A16", {ad, "A16"},     {f2, "X-A5"},
     190, 100, {467, 256, 479}, er::three_dr,                {-0.10, 1.00, 1.90, 0, 0},
     { 11540,  -4999,   -991,  -2949,  10963,   2278,   -382,   1049,   5605}},
    {"X-A3",         cfa::bayer,   1.5f, win::plain,     mat::other,   pk::triplets,  "A17", {f1, "X-A3"},    {f2, "X-A3"},
     190, 100, {522, 256, 406}, er::three_dr,                {-0.10, 0.90, 1.90, 0, 0},
     { 12407,  -5222,  -1086,  -2971,  11116,   2120,   -294,   1029,   5284}},
    {"X-A2",         cfa::bayer,   1.5f, win::plain,     mat::other,   pk::triplets,  "A18", {f1, "X-A2"},    {f2, "X-A2"},
     190, 100, {675, 302, 468}, er::standard,                {0, 0, 0, 0, 0},
     { 10763,  -4560,   -917,  -3346,  11311,   2322,   -475,   1135,   5843}},
    {"X-A1",         cfa::bayer,   1.5f, win::plain,     mat::other,   pk::triplets,  "A19", {f1, "X-A1"},    {f2, "X-A1"},
     190, 100, {594, 302, 466}, er::standard,                {0, 0, 0, 0, 0},
     { 11086,  -4555,   -839,  -3512,  11310,   2517,   -815,   1341,   5940}},
    {"FinePix X100", cfa::bayer,   1.5f, win::finepix,   mat::other,   pk::triplets,  "A20", {f1, "FinePix X100"},   {f1, "FinePix X100"},
     125, 100, {0, 0, 0},       er::finepix,                 {0, 0, 0, 0, 0},
     { 12161,  -4457,  -1069,  -5034,  12874,   2400,   -795,   1724,   6904}},
    {"XQ2",          cfa::as_read, 3.9f, win::plain,     mat::compact, pk::triplets,  "A21", {ad, "A21"},     {f2, "XQ2"},
     200, 300, {620, 302, 555}, er::zero,                    {0, 0, 0, 0, 0},
     {  9252,  -2704,  -1064,  -5893,  14265,   1717,  -1101,   2341,   4349}},
    {"XQ1",          cfa::as_read, 3.9f, win::plain,     mat::compact, pk::triplets,  "A21", {ad, "A21"},     {f2, "XQ1"},
     200, 300, {622, 302, 534}, er::zero,                    {0, 0, 0, 0, 0},
     {  9252,  -2704,  -1064,  -5893,  14265,   1717,  -1101,   2341,   4349}},
    {"X30",          cfa::as_read, 3.9f, win::plain,     mat::compact, pk::triplets,  "A22", {ad, "A22"},     {f2, "X30"},
     200, 300, {572, 302, 572}, er::zero,                    {0, 0, 0, 0, 0},
     { 12328,  -5256,  -1144,  -4469,  12927,   1675,    -87,   1291,   4351}},
    {"X20",          cfa::as_read, 3.9f, win::plain,     mat::compact, pk::triplets,  "A23", {ad, "A23"},     {f2, "X20"},
     200, 300, {633, 302, 496}, er::zero,                    {0, 0, 0, 0, 0},
     { 11768,  -4971,  -1133,  -4904,  12927,   2183,   -480,   1723,   4605}},
};

// A model no row matches.
constexpr camera_row unlisted =
    {"",             cfa::as_read, 1.0f, win::plain,     mat::other,   pk::triplets,  "A11", {f1, "X-E2"},    {f2, "X-E2"},
     133, 100, {0, 0, 0},       er::standard,                {0, 0, 0, 0, 0},
     {}}; // no colour matrix: its profiles are other cameras'
// clang-format on

bool model_begins_with(const char* model, const char* name)
{
    // Compares only as many bytes as the name holds, so the model may run on past it: "X-T2"
    // matches "x-t2" and "X-T20". A model shorter than the name, such as "X-T" against "X-T1",
    // fails because its terminator meets a non-NUL byte of the name. The model must be
    // NUL-terminated.
    return strncasecmp(model, name, std::strlen(name)) == 0;
}

} // namespace

// Exposes the array itself, in match order. Any caller that searches it must keep the first-match
// rule that find_camera uses, or a shorter name such as "X-T2" would shadow "X-T20".
std::span<const camera_row> camera_rows()
{
    return rows;
}

// Runs in quadratic time over the rows. For each key of each row it rescans rows 0 to i to find
// the earliest row naming the same key, then compares nine matrix entries. Keys are compared by
// content with strcmp, so separate "A2" literals count as one profile. In the table above, X-T20,
// X-E3, X100F, X-H1, X-T2 and X-Pro2 all name "A2" with one matrix, so none of them yields a line.
std::vector<std::string> profile_disagreements(std::span<const camera_row> rows)
{
    // The Adobe profiles each row names, in its three columns.
    auto adobe_keys = [](const camera_row& row) {
        // The adobe_profile column always counts, whatever its value. The type 1 and type 2
        // columns count only when their family is adobe. X-A10 gives {"A16", "A16"} because its
        // first_profile is {ad, "A16"}, while X-T20 gives just {"A2"}.
        std::vector<const char*> keys = {row.adobe_profile};
        for (const camera_profile_ref& ref : {row.first_profile, row.second_profile})
            if (ref.family == profile_family::adobe)
                keys.push_back(ref.key);
        return keys;
    };
    std::vector<std::string> lines;
    // Every key of every row is visited. A key that no other row shares finds its own row as first
    // and is skipped below.
    for (std::size_t i = 0; i < rows.size(); ++i)
        for (const char* key : adobe_keys(rows[i])) {
            // The first row that names the profile gives its matrix.
            const camera_row* first = nullptr;
            // Row i names the key itself, so the search always sets first, at the latest when j
            // reaches i. The !first tests stop at the earliest row and keep a later match from
            // overwriting it.
            for (std::size_t j = 0; j <= i && !first; ++j)
                for (const char* other : adobe_keys(rows[j]))
                    if (!first && std::strcmp(other, key) == 0)
                        first = &rows[j];
            // A row that is itself the first to name a key has nothing to compare against.
            // Otherwise std::equal walks all nine entries of the first row's matrix against row
            // i's, and a single differing entry is enough to produce a line.
            if (first == &rows[i] || std::equal(std::begin(first->color_matrix), std::end(first->color_matrix),
                                                std::begin(rows[i].color_matrix)))
                continue;
            // The earlier row is named first and the later second, then the key. Every line pairs
            // the first row with a later one, so two later rows that both differ from it are never
            // compared with each other.
            std::string line = std::string("camera rows ") + first->name + " and " + rows[i].name +
                               " name the Adobe profile " + key + " but give different colour matrices";
            // A row can name one key in several columns, as X-A10 names "A16" twice. Each
            // repetition would build the same text, so a line already present is not added again.
            if (std::find(lines.begin(), lines.end(), line) == lines.end())
                lines.push_back(std::move(line));
        }
    return lines;
}

// A null model returns null before any string call is made. The scan walks the rows in order and
// returns a pointer into the static array, which stays valid for the life of the program.
const camera_row* find_camera(const char* model)
{
    if (!model)
        return nullptr;
    for (const camera_row& row : rows)
        if (model_begins_with(model, row.name))
            return &row;
    return nullptr;
}

// Never returns null. On a miss, including a null model, it returns unlisted, whose colour matrix
// is value-initialised to nine zeros and whose reference levels are all zero. A caller that must
// tell a listed camera from an unlisted one has to use find_camera instead.
const camera_row& camera_for(const char* model)
{
    const camera_row* row = find_camera(model);
    return row ? *row : unlisted;
}

} // namespace kv::cameras
