/*
 * Builds DNG files for the tests from a deterministic RGB pattern. make_pattern gives the samples,
 * pack_rows lays them out as the uncompressed strip, and write_case sets up a negative with one
 * profile. write_case writes the negative through vx_dng_image_writer, passing the packed strip
 * alongside the stage-3 image, and reads the whole file back. temp_path and run_command wrap the
 * shared test support so failures surface as exceptions.
 */
#include "dng/tests/dng_test_files.h"

#include <array>
#include <fstream>
#include <iterator>
#include <memory>
#include <stdexcept>

#include "dng/vx_dng_buffer_image.h"
#include "dng/vx_dng_file_stream.h"
#include "dng/vx_dng_host.h"
#include "dng/vx_dng_image_writer.h"
#include "platform/dngsdk/dng_negative.h"
#include "tests/support/command.h"
#include "tests/support/temp_folder.h"

namespace kv::test {

std::vector<uint16_t> make_pattern(uint32_t width, uint32_t height, uint8_t bits)
{
    const uint32_t mask = (1u << bits) - 1;
    std::vector<uint16_t> rgb(size_t(width) * height * 3);
    // A fixed seed with a linear congruential step, so every run and every case of the same size
    // gets the same samples.
    uint32_t seed = 12345;
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x)
            for (uint32_t c = 0; c < 3; ++c) {
                seed = seed * 1103515245u + 12345u;
                // A diagonal gradient, scaled up by 2^(bits − 8) / 4 above 8 bits so it spans more
                // of the range. Eight bits of noise come from the generator's upper bits. The mask
                // wraps the sum into range.
                uint32_t smooth = (x * 97 + y * 53 + c * 4001) * (1u << (bits > 8 ? bits - 8 : 0)) / 4;
                uint32_t noise = (seed >> 16) & 0xFF;
                uint32_t v = (smooth + noise) & mask;
                // Extremes: full-scale jumps give the largest differences.
                if (y == 1 && x < 8)
                    v = (x & 1) ? mask : 0;
                if (y == 2 && x < 8)
                    v = (x & 1) ? (1u << (bits - 1)) : 0;
                rgb[(size_t(y) * width + x) * 3 + c] = static_cast<uint16_t>(v);
            }
    return rgb;
}

std::vector<uint8_t> pack_rows(const std::vector<uint16_t>& rgb, uint32_t width, uint32_t height, uint8_t bits)
{
    // Rows are padded to whole bytes: for example, 5 pixels at 10 bits is 150 bits, so (150 + 7) /
    // 8 = 19 bytes.
    const size_t row_bytes = (size_t(width) * 3 * bits + 7) / 8;
    // Zero-filled, because the bit loop only ORs ones in.
    std::vector<uint8_t> out(row_bytes * height, 0);
    for (uint32_t y = 0; y < height; ++y) {
        uint8_t* row = out.data() + y * row_bytes;
        const uint16_t* s = rgb.data() + size_t(y) * width * 3;
        // Sixteen-bit samples are written low byte first.
        if (bits == 16) {
            for (size_t i = 0; i < size_t(width) * 3; ++i) {
                row[2 * i] = uint8_t(s[i]);
                row[2 * i + 1] = uint8_t(s[i] >> 8);
            }
            continue;
        }
        // The bit position restarts per row, so each row starts byte-aligned. Eight-bit samples
        // take this path too and come out as plain bytes.
        uint64_t bit = 0;
        for (size_t i = 0; i < size_t(width) * 3; ++i)
            for (int b = bits - 1; b >= 0; --b, ++bit)
                if ((s[i] >> b) & 1)
                    row[bit / 8] |= uint8_t(0x80 >> (bit % 8));
    }
    return out;
}

std::vector<uint8_t> write_case(const dng_case& c, const std::string& path, dng_abort_sniffer* sniffer,
                                const dng_preview_list* previews, const std::function<void(dng_negative&)>& adjust)
{
    std::vector<uint16_t> rgb = make_pattern(c.width, c.height, c.bits);
    std::vector<uint8_t> packed = pack_rows(rgb, c.width, c.height, c.bits);
    std::vector<uint8_t> bytes8;
    // For 8-bit byte images the samples, all below 256, are narrowed into a byte buffer.
    if (c.byte_image && c.bits == 8)
        bytes8.assign(rgb.begin(), rgb.end());

    vx_dng_host host;
    host.set_save_dng_version(dng_version_1_4_0_0);
    host.set_sniffer(sniffer);
    dng_negative negative(host);
    const dng_rect bounds(0, 0, int32_t(c.height), int32_t(c.width));
    if (c.byte_image) {
        void* data = c.bits == 8 ? static_cast<void*>(bytes8.data()) : static_cast<void*>(packed.data());
        int32_t step = c.bits == 8 ? 0 : int32_t((uint64_t(c.width) * 3 * c.bits + 7) / 8);
        // The buffer image points into rgb, bytes8 or packed, which live until the write returns
        // at the end of this function.
        negative.set_stage3_image(std::make_unique<vx_dng_buffer_image>(bounds, 3, ttByte, data, step, false));
    } else {
        negative.set_stage3_image(std::make_unique<vx_dng_buffer_image>(bounds, 3, ttShort, rgb.data(), 0, false));
    }
    negative.set_model_name("Fujifilm X-T3");
    negative.set_original_raw_file_name("DSCF0001.RAF");
    negative.set_color_channels(3);
    negative.set_color_keys(colorKeyRed, colorKeyGreen, colorKeyBlue);
    negative.set_default_crop_origin(dng_urational(2, 1), dng_urational(2, 1));
    // The default crop trims two pixels from each side.
    negative.set_default_crop_size(dng_urational(c.width - 4, 1), dng_urational(c.height - 4, 1));
    negative.set_default_original_sizes();
    negative.set_black_level(c.bits > 8 ? 64.0 : 2.0);
    negative.set_white_level((1u << c.bits) - 1);
    // The table maps each code linearly onto 0 to 65535; at 8 bits, entry 1 → 257 and entry 255 →
    // 65535. The white level therefore becomes 65535.
    if (c.linearization) {
        std::vector<uint16_t> table(size_t(1) << c.bits);
        for (size_t i = 0; i < table.size(); ++i)
            table[i] = uint16_t(i * 65535 / (table.size() - 1));
        negative.set_linearization_table(std::move(table));
        negative.set_white_level(65535);
    }
    dng_vector neutral(3);
    neutral[0] = 0.5;
    neutral[1] = 1.0;
    neutral[2] = 0.7;
    negative.set_camera_neutral(neutral);
    negative.set_baseline_exposure(0.25);
    negative.set_noise_reduction_applied(dng_urational(0, 100));
    negative.set_linear_response_limit(1.0);
    auto profile = std::make_unique<dng_camera_profile>();
    profile->name = "Kelvane Test";
    profile->calibration_illuminant1 = 21;
    profile->color_matrix1 = dng_matrix(3, 3);
    // Filled row by row into the 3 × 3 matrix.
    const double cm[9] = {1.1, -0.3, -0.1, -0.4, 1.3, 0.1, -0.05, 0.2, 0.6};
    for (int i = 0; i < 9; ++i)
        profile->color_matrix1[i / 3][i % 3] = cm[i];
    negative.add_profile(std::move(profile));
    dng_metadata metadata;
    // Runs after every setting, so the caller can override any of them before the write.
    if (adjust)
        adjust(negative);

    std::FILE* f = std::fopen(path.c_str(), "wb");
    vx_dng_file_stream stream(f, true);
    vx_dng_image_writer writer;
    writer.write_dng_to_stream(host, stream, negative, metadata, previews, dng_version_1_1_0_0, dng_version_1_4_0_0,
                               c.code == 0, c.bits, c.code, packed.data(), uint32_t(packed.size()));
    // Closed before reading, so every written byte is on disk when the file is read back.
    stream.close();
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

std::string temp_path(const std::string& name)
{
    // One folder per test process (ctest runs many at once), under TMPDIR,
    // removed at exit.
    static const kv::test_support::temp_folder folder("kv_dng_tests_");
    // The folder is made once per process; an empty path means it could not be created.
    if (folder.path().empty())
        throw std::runtime_error("cannot make a temporary folder");
    return folder.path() + "/" + name;
}

std::string run_command(const std::string& command)
{
    kv::test_support::command_result r = kv::test_support::run_command(command);
    // A command that fails but still prints something returns its output, so a caller can inspect
    // a tool's complaints.
    if (r.status < 0 && r.out.empty())
        throw std::runtime_error("cannot run " + command);
    return r.out;
}

} // namespace kv::test
