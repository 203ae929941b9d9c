#pragma once
// What the conversion tests share: a fresh folder per test for the RAFs and
// DNGs, outside commands run with their standard error folded in, and the
// outside judges of a DNG.
#include <gtest/gtest.h>

#include <libraw/libraw.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <unistd.h>
#include <vector>

#include "tests/support/command.h"
#include "tests/support/temp_folder.h"
#include "tests/support/test_home.h"

namespace kv::convert_tests {

namespace fs = std::filesystem;

inline kv::test_support::command_result run_command(const std::string& cmd)
{
    return kv::test_support::run_command(cmd + " 2>&1");
}

// The test's own folder (tests/support/temp_folder.h), named after the test
// with the slash of a parameterised test's name ("XTransAndBayerConvert/
// Defaults") taken as part of the name, and removed with the test.
class conversion_folder_test : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        std::replace(name.begin(), name.end(), '/', '_');
        folder.emplace("kv_convert_" + name + "_");
        ASSERT_FALSE(folder->path().empty());
        dir = folder->path();
    }
    std::optional<kv::test_support::temp_folder> folder;
    fs::path dir;
};

inline std::vector<char> file_bytes(const fs::path& p)
{
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Two DNGs agree when only the digits of the time stamps written at the
// save differ.
inline testing::AssertionResult same_but_for_time_stamps(const fs::path& a, const fs::path& b)
{
    const std::vector<char> x = file_bytes(a), y = file_bytes(b);
    if (x.empty() || x.size() != y.size())
        return testing::AssertionFailure() << a << " has " << x.size() << " bytes, " << b << " " << y.size();
    auto is_digit = [](char c) { return c >= '0' && c <= '9'; };
    size_t differing = 0;
    for (size_t i = 0; i < x.size(); ++i) {
        if (x[i] == y[i])
            continue;
        if (!is_digit(x[i]) || !is_digit(y[i]) || ++differing > 32)
            return testing::AssertionFailure() << a << " and " << b << " differ at byte " << i;
    }
    return testing::AssertionSuccess();
}

// exiftool's verdict on one DNG: its validation ran, found it OK and gave
// no warning.
inline void expect_valid_verdict(const std::string& verdict)
{
    EXPECT_NE(verdict.find("Validate"), std::string::npos) << verdict;
    EXPECT_NE(verdict.find(": OK"), std::string::npos) << verdict;
    EXPECT_EQ(verdict.find("Warning"), std::string::npos) << verdict;
}

// exiftool's validator on every DNG at once (one start of the program); -m
// lets it decode the profile's large hue/saturation arrays, which it
// otherwise only notes as a minor warning. The verdicts come in sections
// headed "======== <file>", in the order of the files.
inline void validate_dngs(const std::vector<fs::path>& dngs)
{
    if (dngs.empty())
        return;
    std::string files;
    for (const fs::path& d : dngs)
        files += " '" + d.string() + "'";
    const kv::test_support::command_result r = run_command("exiftool -m -validate -warning -a" + files);
    if (dngs.size() == 1) {
        SCOPED_TRACE(dngs[0].string());
        expect_valid_verdict(r.out);
        return;
    }
    for (const fs::path& d : dngs) {
        SCOPED_TRACE(d.string());
        const std::string head = "======== " + d.string() + "\n";
        const size_t at = r.out.find(head);
        ASSERT_NE(at, std::string::npos) << r.out;
        const size_t from = at + head.size();
        const size_t next = r.out.find("========", from);
        expect_valid_verdict(r.out.substr(from, next == std::string::npos ? std::string::npos : next - from));
    }
}

// LibRaw reads the DNG as a linear DNG of at least min_width x min_height
// with real data.
inline void expect_libraw_reads(const fs::path& dng, uint32_t min_width = 0, uint32_t min_height = 0)
{
    SCOPED_TRACE(dng.string());
    std::unique_ptr<libraw_data_t, void (*)(libraw_data_t*)> lr(libraw_init(0), libraw_close);
    ASSERT_TRUE(lr);
    ASSERT_EQ(libraw_open_file(lr.get(), dng.c_str()), LIBRAW_SUCCESS);
    ASSERT_EQ(libraw_unpack(lr.get()), LIBRAW_SUCCESS);
    EXPECT_STREQ(lr->idata.make, "Fujifilm");
    EXPECT_GE(lr->sizes.raw_width, min_width);
    EXPECT_GE(lr->sizes.raw_height, min_height);
    ASSERT_NE(lr->rawdata.color4_image, nullptr);
    uint64_t sum = 0;
    const size_t pixels = size_t(lr->sizes.raw_width) * lr->sizes.raw_height;
    for (size_t i = 0; i < pixels; ++i)
        sum += lr->rawdata.color4_image[i][0] + lr->rawdata.color4_image[i][1] + lr->rawdata.color4_image[i][2];
    EXPECT_GT(sum, 0u);
}

// Every DNG exists and passes exiftool's validator and LibRaw (without the
// renderers).
inline void judge_dngs(const std::vector<fs::path>& dngs)
{
    for (const fs::path& d : dngs)
        ASSERT_TRUE(fs::exists(d)) << d.string();
    validate_dngs(dngs);
    for (const fs::path& d : dngs)
        expect_libraw_reads(d);
}

// exiftool's validator and LibRaw's decoder (at least min_width x
// min_height) and, with render set, darktable and RawTherapee must all accept
// the DNG; a renderer that is not installed is reported as skipped.
inline void judge_dng(const fs::path& dng, const fs::path& work, bool render, uint32_t min_width = 0,
                      uint32_t min_height = 0)
{
    SCOPED_TRACE(dng.string());
    ASSERT_TRUE(fs::exists(dng));
    validate_dngs({dng});
    expect_libraw_reads(dng, min_width, min_height);
    if (!render)
        return;

    if (kv::test_support::have_program("darktable-cli")) {
        const fs::path tif = work / (dng.stem().string() + "_dt.tif");
        const kv::test_support::command_result r =
            run_command(kv::test_support::darktable_render_command(dng.string(), tif.string(), work.string()));
        EXPECT_EQ(r.status, 0) << r.out;
        EXPECT_TRUE(fs::exists(tif)) << r.out;
        EXPECT_EQ(r.out.find("Failed to find MAKE entry"), std::string::npos) << r.out;
    } else {
        std::printf("SKIPPED: darktable-cli is not installed; its rendering check did not run\n");
    }
    if (kv::test_support::have_program("rawtherapee-cli")) {
        const fs::path tif = work / (dng.stem().string() + "_rt.tif");
        const kv::test_support::command_result r =
            run_command(kv::test_support::home_inside_command(work.string()) + "rawtherapee-cli -q -Y -t -o '" +
                        tif.string() + "' -c '" + dng.string() + "'");
        EXPECT_EQ(r.status, 0) << r.out;
        EXPECT_TRUE(fs::exists(tif)) << r.out;
    } else {
        std::printf("SKIPPED: rawtherapee-cli is not installed; its rendering check did not run\n");
    }
}

} // namespace kv::convert_tests
