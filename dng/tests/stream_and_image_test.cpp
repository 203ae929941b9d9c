// The file stream, the abort sniffer and the buffer image.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "dng/tests/dng_test_files.h"
#include "dng/vx_dng_abort_sniffer.h"
#include "dng/vx_dng_buffer_image.h"
#include "dng/vx_dng_file_stream.h"
#include "platform/dngsdk/dng_exceptions.h"
#include "platform/dngsdk/dng_memory.h"

namespace {

// Runs f and returns the error code of any dng_exception it throws, or dng_error_none if it
// returns. Other exception types propagate to the test.
template <typename F>
dng_error_code code_of(F&& f)
{
    try {
        f();
    } catch (const dng_exception& e) {
        return e.error_code();
    }
    return dng_error_none;
}

TEST(vx_dng_file_stream, writes_anywhere_reads_back_and_closes_with_checks)
{
    const std::string path = kv::test::temp_path("stream.bin");
    vx_dng_file_stream s(std::fopen(path.c_str(), "w+b"));
    // Writing at position 100 of an empty file leaves a gap before the 4 bytes, so the length is
    // 104.
    s.set_position(100);
    s.put_uint32(0x11223344);
    s.set_position(0);
    s.put_uint16(0xABCD);
    EXPECT_EQ(s.length(), 104u);
    s.set_position(100);
    EXPECT_EQ(s.get_uint32(), 0x11223344u);
    s.set_position(0);
    // The stream writes little-endian here, so 0xABCD's low byte 0xCD comes first.
    EXPECT_EQ(s.get_uint8(), 0xCD) << "little-endian";
    std::vector<uint8_t> big(70000, 7);
    s.set_position(104);
    s.put(big.data(), big.size());
    // 70000 bytes written from position 104 extend the length to 70104.
    EXPECT_EQ(s.length(), 70104u);
    s.close();
    // close clears the file pointer, which is what turns the second close into a no-op.
    EXPECT_EQ(s.file, nullptr);
    s.close(); // a second close does nothing
}

TEST(vx_dng_file_stream, failures_carry_the_read_write_and_open_codes)
{
    EXPECT_EQ(code_of([] { vx_dng_file_stream s(nullptr); }), dng_error_open_file);

    // A full device: the data cannot reach the disk, which close() reports.
    EXPECT_EQ(code_of([] {
                  // On Linux, /dev/full opens but every write fails with ENOSPC. The buffered
                  // bytes only fail when they are flushed, so close reports the error.
                  vx_dng_file_stream s(std::fopen("/dev/full", "wb"));
                  s.put_zeros(1000);
                  s.close();
              }),
              dng_error_write_file);

    const std::string path = kv::test::temp_path("short.bin");
    EXPECT_EQ(code_of([&] {
                  vx_dng_file_stream s(std::fopen(path.c_str(), "w+b"));
                  s.put_zeros(10);
                  // Reading 10 bytes from position 5 of a 10-byte file runs past the end.
                  s.set_position(5);
                  uint8_t b[10];
                  s.get(b, 10);
              }),
              dng_error_read_file);
    EXPECT_EQ(code_of([&] {
                  // A stream opened "rb" takes the bytes into its buffer, and the write fails once
                  // flush pushes them to the file.
                  vx_dng_file_stream s(std::fopen(path.c_str(), "rb"));
                  s.put_zeros(10);
                  s.flush();
              }),
              dng_error_write_file);
}

TEST(vx_dng_file_stream, leaves_a_file_it_does_not_own_open)
{
    std::FILE* f = std::tmpfile();
    {
        // The false argument leaves ownership of f with the caller, so close keeps it open, as the
        // fputc below shows.
        vx_dng_file_stream s(f, false);
        s.put_uint8(1);
        s.close();
    }
    EXPECT_EQ(std::fputc('x', f), 'x') << "still open";
    std::fclose(f);
}

TEST(vx_dng_abort_sniffer, throws_the_cancel_code_when_the_flag_is_set)
{
    int32_t flag = 0;
    vx_dng_abort_sniffer sniffer(&flag);
    EXPECT_TRUE(sniffer.thread_safe());
    EXPECT_EQ(sniffer.priority(), 2u);
    EXPECT_EQ(code_of([&] { sniffer.sniff(); }), dng_error_none);
    flag = 1;
    // sniff_for_abort raises dng_error_user_canceled once the flag is nonzero.
    EXPECT_EQ(code_of([&] { dng_abort_sniffer::sniff_for_abort(&sniffer); }), dng_error_user_canceled);
}

TEST(vx_dng_buffer_image, steps_follow_the_layout)
{
    uint16_t buffer[1];
    struct layout_case {
        bool planar;
        int32_t row_step;
        int32_t rows, cols, planes_step;
    };
    // 10 wide, 4 high, 3 planes.
    const layout_case cases[] = {
        {false, 0, 30, 3, 1}, {true, 0, 10, 1, 40}, {false, 32, 32, 3, 1}, {true, 12, 12, 1, 48}};
    for (const layout_case& c : cases) {
        vx_dng_buffer_image image(dng_rect(0, 0, 4, 10), 3, ttShort, buffer, c.row_step, c.planar);
        EXPECT_EQ(image.buffer().row_step, c.rows);
        EXPECT_EQ(image.buffer().col_step, c.cols);
        EXPECT_EQ(image.buffer().plane_step, c.planes_step);
        EXPECT_EQ(image.buffer().pixel_size, 2u);
    }
    // Rows from −2 to INT32_MAX give a height that overflows int32, and the constructor rejects it
    // with dng_error_unknown.
    EXPECT_EQ(code_of([&] { vx_dng_buffer_image(dng_rect(-2, 0, INT32_MAX, 10), 3, ttShort, buffer, 0, false); }),
              dng_error_unknown);
}

TEST(vx_dng_buffer_image, tile_buffers_are_clipped_windows_into_the_callers_rows)
{
    // Packed rows of 7 bytes for 2 pixels of 3 planes: one spare byte per row.
    std::vector<uint8_t> bytes(7 * 5);
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = uint8_t(i);
    vx_dng_buffer_image image(dng_rect(0, 0, 5, 2), 3, ttByte, bytes.data(), 7, false);
    dng_tile_buffer tile;
    // The request (−3, 1)–(2, 9) is clipped to the 5×2 image, giving (0, 1)–(2, 2). Its data
    // starts at column 1, which is byte 3. Row 1, column 1, plane 2 is byte 7 + 3 + 2 = 12.
    image.acquire_tile_buffer(tile, dng_rect(-3, 1, 2, 9), false);
    EXPECT_EQ(tile.area, dng_rect(0, 1, 2, 2));
    EXPECT_EQ(tile.data, bytes.data() + 3);
    EXPECT_EQ(*tile.const_pixel_as<uint8_t>(1, 1, 2), 7 + 3 + 2);

    // Writing through the image writes the caller's buffer.
    dng_pixel_buffer one;
    uint8_t px[3] = {200, 201, 202};
    // One pixel at row 4, column 0 occupies bytes 4 × 7 = 28 to 30 of the caller's rows.
    one.set_interleaved(dng_rect(4, 0, 5, 1), 0, 3, ttByte, px, false);
    image.put(one);
    EXPECT_EQ(bytes[28], 200);
    EXPECT_EQ(bytes[30], 202);
}

TEST(vx_dng_buffer_image, clone_is_independent_and_edges_repeat)
{
    std::vector<uint16_t> rgb = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}; // 2 × 2
    vx_dng_buffer_image image(dng_rect(0, 0, 2, 2), 3, ttShort, rgb.data(), 0, false);
    // The clone copies the samples, so changing rgb afterwards leaves the clone's first value at
    // 1.
    auto copy = image.clone(dng_default_allocator());
    rgb[0] = 999;
    dng_pixel_buffer out;
    std::vector<uint16_t> got(3 * 3 * 3);
    out.set_interleaved(dng_rect(0, 0, 3, 3), 0, 3, ttShort, got.data(), false);
    // got is indexed (row × 3 + column) × 3 + plane. Reading 3×3 from a 2×2 image repeats the last
    // column and row: the corner gets pixel (1, 1), whose blue is 12.
    copy->get(out, dng_image::edge_repeat);
    EXPECT_EQ(got[0], 1) << "the clone kept the old value";
    EXPECT_EQ(got[2 * 3 + 1], 5) << "right edge repeats column 1";
    EXPECT_EQ(got[(2 * 3 + 0) * 3 + 2], 9) << "bottom edge repeats row 1";
    EXPECT_EQ(got[(2 * 3 + 2) * 3 + 2], 12) << "corner";

    // Float fetches scale to 0…1.
    std::vector<float> f(12);
    dng_pixel_buffer fb;
    fb.set_interleaved(dng_rect(0, 0, 2, 2), 0, 3, ttFloat, f.data(), false);
    image.get(fb);
    // A float fetch divides by 65535. Putting 1.0 back through the original image writes 65535
    // into the caller's rgb.
    EXPECT_FLOAT_EQ(f[1], 2.0f / 65535.0f);
    f[1] = 1.0f;
    image.put(fb);
    EXPECT_EQ(rgb[1], 65535);
}

} // namespace
