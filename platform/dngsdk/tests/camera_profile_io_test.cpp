/*
 * Writes a full camera profile with dng_write_camera_profile, reads it back with
 * dng_parse_camera_profile, then damages the written bytes one field at a time and checks which
 * damage the parser refuses. full_profile sets every field, parse feeds bytes through a memory
 * stream, and entry_of, set16 and set32 find and patch little-endian IFD entries in place. Each
 * damage case starts from newly written bytes, so one case never carries into the next, and a
 * refused parse must leave the target profile's name unchanged.
 */
#include "platform/dngsdk/dng_camera_profile_io.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "platform/dngsdk/dng_stream.h"
#include "platform/dngsdk/dng_tiff.h"

namespace {

// Fills a rows × cols matrix with first + 0.25·row − 0.5·col; for first 1.0, entry [2][1] is 1.0 +
// 0.5 − 0.5 = 1.0. Quarter and half steps keep every entry a short binary fraction, which the
// round trip's == comparison relies on.
dng_matrix matrix(uint32_t rows, uint32_t cols, double first)
{
    dng_matrix m(rows, cols);
    for (uint32_t r = 0; r < rows; ++r)
        for (uint32_t c = 0; c < cols; ++c)
            m[r][c] = first + r * 0.25 - c * 0.5;
    return m;
}

// A profile with every tag the file form holds.
dng_camera_profile full_profile()
{
    dng_camera_profile p;
    p.name = "Test Standard";
    p.unique_camera_model = "Maker Camera";
    p.calibration_signature = "com.example";
    p.copyright = "Nobody";
    p.embed_policy = 3;
    p.calibration_illuminant1 = 17;
    p.calibration_illuminant2 = 21;
    p.color_matrix1 = matrix(3, 3, 1.0);
    p.color_matrix2 = matrix(3, 3, 2.0);
    p.forward_matrix1 = matrix(3, 3, 0.5);
    p.forward_matrix2 = matrix(3, 3, 0.75);
    p.tone_curve = {{0.0, 0.0}, {0.5, 0.625}, {1.0, 1.0}};
    p.hue_sat_map1 = dng_hue_sat_map::identity(4, 3, 1);
    // Changing one entry makes map 1 differ from the identity map 2, so a parse that swapped the
    // two maps would fail the comparison.
    p.hue_sat_map1.data[0] = 2.5f;
    p.hue_sat_map2 = dng_hue_sat_map::identity(4, 3, 1);
    p.hue_sat_map_encoding = 1;
    p.look_table = dng_hue_sat_map::identity(2, 2, 2);
    p.look_table_encoding = 1;
    return p;
}

// Puts the bytes into a memory stream, flushes it, then parses from it; an empty vector skips the
// put, so the "cut" cases can still reach the parser. Returns the parser's answer unchanged.
bool parse(const std::vector<uint8_t>& bytes, dng_camera_profile& p)
{
    dng_memory_stream stream;
    if (!bytes.empty())
        stream.put(bytes.data(), uint32_t(bytes.size()));
    stream.flush();
    return dng_parse_camera_profile(stream, p);
}

// The IFD entry of a tag in the written form (the IFD starts at byte 8).
uint8_t* entry_of(std::vector<uint8_t>& bytes, uint16_t code)
{
    // Reads the little-endian entry count at bytes 8–9, then scans the 12-byte entries from byte
    // 10; an entry's first two bytes are its tag code. Gives nullptr when no entry has the code,
    // and the damage lambdas write through the result directly, so they only name tags that
    // full_profile writes.
    const uint32_t count = bytes[8] | bytes[9] << 8;
    for (uint32_t i = 0; i < count; ++i) {
        uint8_t* e = &bytes[10 + 12 * i];
        if ((e[0] | e[1] << 8) == code)
            return e;
    }
    return nullptr;
}
// Stores v low byte first: 0x1234 becomes 0x34, 0x12.
void set16(uint8_t* at, uint16_t v)
{
    at[0] = uint8_t(v);
    at[1] = uint8_t(v >> 8);
}
// Stores v in four bytes, low byte first, as the written form is little-endian.
void set32(uint8_t* at, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        at[i] = uint8_t(v >> (8 * i));
}

void expect_same_map(const dng_hue_sat_map& a, const dng_hue_sat_map& b)
{
    EXPECT_EQ(a.hue_divisions, b.hue_divisions);
    EXPECT_EQ(a.sat_divisions, b.sat_divisions);
    EXPECT_EQ(a.val_divisions, b.val_divisions);
    EXPECT_EQ(a.data, b.data);
}

TEST(CameraProfileFile, EveryTagComesBack)
{
    const dng_camera_profile written = full_profile();
    dng_camera_profile p;
    ASSERT_TRUE(parse(dng_write_camera_profile(written), p));
    EXPECT_EQ(p.name, written.name);
    EXPECT_EQ(p.unique_camera_model, written.unique_camera_model);
    EXPECT_EQ(p.calibration_signature, written.calibration_signature);
    EXPECT_EQ(p.copyright, written.copyright);
    EXPECT_EQ(p.embed_policy, 3u);
    EXPECT_EQ(p.calibration_illuminant1, 17u);
    EXPECT_EQ(p.calibration_illuminant2, 21u);
    EXPECT_EQ(p.hue_sat_map_encoding, 1u);
    EXPECT_EQ(p.look_table_encoding, 1u);
    // Matrices go through rationals of a fixed denominator; these values are exact in them.
    EXPECT_EQ(p.color_matrix1, written.color_matrix1);
    EXPECT_EQ(p.color_matrix2, written.color_matrix2);
    EXPECT_EQ(p.forward_matrix1, written.forward_matrix1);
    EXPECT_EQ(p.forward_matrix2, written.forward_matrix2);
    // Only the middle point is checked by value; 0.5 and 0.625 are exact binary fractions.
    ASSERT_EQ(p.tone_curve.size(), 3u);
    EXPECT_EQ(p.tone_curve[1].input, 0.5);
    EXPECT_EQ(p.tone_curve[1].output, 0.625);
    expect_same_map(p.hue_sat_map1, written.hue_sat_map1);
    expect_same_map(p.hue_sat_map2, written.hue_sat_map2);
    expect_same_map(p.look_table, written.look_table);
}

TEST(CameraProfileFile, DamagedFormsAreRefusedAndLeaveTheProfileAsItWas)
{
    struct damage_case {
        const char* what;
        std::function<void(std::vector<uint8_t>&)> damage;
        bool parses;
    };
    // retag rewrites an entry's code (bytes 0–1), retype its field type (bytes 2–3) and recount
    // its count (bytes 4–7). Each finds the entry by its original code when the damage runs.
    auto retag = [](uint16_t code, uint16_t into) {
        return [=](std::vector<uint8_t>& b) { set16(entry_of(b, code), into); };
    };
    auto retype = [](uint16_t code, uint16_t type) {
        return [=](std::vector<uint8_t>& b) { set16(entry_of(b, code) + 2, type); };
    };
    auto recount = [](uint16_t code, uint32_t count) {
        return [=](std::vector<uint8_t>& b) { set32(entry_of(b, code) + 4, count); };
    };
    // Retagging an entry to this code hides that tag from the parser; the "an unknown tag" case
    // shows such an entry is skipped, not refused.
    const uint16_t unknown_tag = 0x0101;
    // Only the first case and the last two must parse: an entry with a code or type the parser
    // does not use is passed over. Every other case breaks the header, a bound or the shape of a
    // required tag, e.g. "cut to the header" keeps 7 bytes, one short of the 8-byte header.
    const damage_case cases[] = {
        {"untouched", [](std::vector<uint8_t>&) {}, true},
        {"cut to the header", [](std::vector<uint8_t>& b) { b.resize(7); }, false},
        {"wrong byte order", [](std::vector<uint8_t>& b) { b[0] = 'M'; }, false},
        {"wrong magic", [](std::vector<uint8_t>& b) { b[3] = 'X'; }, false},
        {"IFD beyond the end", [](std::vector<uint8_t>& b) { set32(&b[4], uint32_t(b.size())); }, false},
        {"no entries", [](std::vector<uint8_t>& b) { set16(&b[8], 0); }, false},
        {"more entries than bytes", [](std::vector<uint8_t>& b) { set16(&b[8], 0xFFFF); }, false},
        {"a value beyond the end",
         [](std::vector<uint8_t>& b) { set32(entry_of(b, tc::ColorMatrix1) + 8, uint32_t(b.size())); }, false},
        {"no ColorMatrix1", retag(tc::ColorMatrix1, unknown_tag), false},
        {"ColorMatrix1 of integers", retype(tc::ColorMatrix1, ttLong), false},
        {"ColorMatrix2 of integers", retype(tc::ColorMatrix2, ttLong), false},
        {"a forward matrix of the wrong size", recount(tc::ForwardMatrix1, 6), false},
        {"a forward matrix of integers", retype(tc::ForwardMatrix2, ttLong), false},
        {"an illuminant of two values", recount(tc::CalibrationIlluminant1, 2), false},
        {"an embed policy as a float", retype(tc::ProfileEmbedPolicy, ttFloat), false},
        {"a tone curve of an odd count", recount(tc::ProfileToneCurve, 5), false},
        {"a tone curve of integers", retype(tc::ProfileToneCurve, ttLong), false},
        {"maps without their dimensions", retag(tc::ProfileHueSatMapDims, unknown_tag), false},
        {"map dimensions of two values", recount(tc::ProfileHueSatMapDims, 2), false},
        {"map data of integers", retype(tc::ProfileHueSatMapData2, ttLong), false},
        {"a look table without its dimensions", retag(tc::ProfileLookTableDims, unknown_tag), false},
        {"look table data of integers", retype(tc::ProfileLookTableData, ttLong), false},
        {"an unknown tag", retag(tc::ProfileCopyright, unknown_tag), true},
        {"a name of a type no tag uses", retype(tc::ProfileName, 99), true},
    };
    for (const damage_case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint8_t> bytes = dng_write_camera_profile(full_profile());
        c.damage(bytes);
        dng_camera_profile p;
        // Marks the profile so a refused parse can be seen to have written nothing; only the name
        // is checked.
        p.name = "before";
        EXPECT_EQ(parse(bytes, p), c.parses);
        if (!c.parses) {
            EXPECT_EQ(p.name, "before");
        }
    }
}

} // namespace
