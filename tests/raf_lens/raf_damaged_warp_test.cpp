// A RAF whose distortion table has one value damaged (its denominator
// changed), converted through the lens stage on several processor counts.
// The sanitizer builds run it too: the warp must read only inside its
// buffers, whatever model the table fits.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "demosaic/demosaic.h"
#include "lens/lens.h"
#include "platform/sysinfo/sysinfo.h"
#include "raw/lens_models.h"
#include "raw/raf_reader.h"
#include "raw/raw_image_context.h"
#include "tests/raf_lens/x_pro2_lens_file.h"
#include "tests/support/temp_folder.h"
#include "tools/rafwriter/raf_writer.h"

using namespace kv::rafwriter;

namespace {

struct cpu_count_guard {
    explicit cpu_count_guard(int n) { kv::sysinfo::force_active_cpu_count(n); }
    ~cpu_count_guard() { kv::sysinfo::force_active_cpu_count(0); }
};

// The X-Pro2 file with its distortion table alone.
raf_description described()
{
    return raf_lens_test::x_pro2_with_distortion_table();
}

// The file's demosaiced image, once for every table (only the table
// changes), and the lens stage run on it with another file's table.
class damaged_table : public testing::TestWithParam<int> {
protected:
    static void SetUpTestSuite()
    {
        base_ = new raw_image_context;
        mosaic_ = new std::vector<uint16_t>(make_scene_mosaic(described(), 3));
        const kv::test_support::temp_file file("in.RAF", "kv_raf_damaged_warp_");
        std::string error;
        ASSERT_TRUE(write_raf_file(file.path(), described(), *mosaic_, &error)) << error;
        raf_load_options options;
        ASSERT_EQ(load_raf_image(wxString::FromUTF8(file.path().c_str()), base_, options), 0);
        ASSERT_EQ(process_raw_image(*base_, 0), 0);
        pixels_ = new std::vector<uint16_t>(base_->rgb.get(), base_->rgb.get() + samples());
    }
    static void TearDownTestSuite()
    {
        delete base_;
        delete pixels_;
        delete mosaic_;
        base_ = nullptr;
        pixels_ = nullptr;
        mosaic_ = nullptr;
    }
    static uint64_t samples() { return uint64_t(base_->height) * base_->rgb_step / 2; }

    // The lens model the reader fits to d's table (none for a table it
    // refuses).
    static void fit(const raf_description& d, lens_warp_model* model, bool* fitted)
    {
        const kv::test_support::temp_file file("in.RAF", "kv_raf_damaged_warp_");
        std::string error;
        ASSERT_TRUE(write_raf_file(file.path(), d, *mosaic_, &error)) << error;
        raw_image_context ctx;
        raf_load_options options;
        ASSERT_EQ(load_raf_image(wxString::FromUTF8(file.path().c_str()), &ctx, options), 0);
        *fitted = bool(ctx.lens_warp);
        if (*fitted)
            *model = *ctx.lens_warp.get();
    }

    // Distortion and lateral CA corrected on `cpus` processors (0: all):
    // the stage's status and the image it leaves.
    static int correct(const lens_warp_model& model, int cpus, std::vector<uint16_t>* out)
    {
        cpu_count_guard guard(cpus);
        std::memcpy(base_->rgb.get(), pixels_->data(), samples() * 2);
        auto* m = static_cast<lens_warp_model*>(std::malloc(sizeof(lens_warp_model)));
        *m = model;
        base_->lens_warp.reset(m);
        const int status = apply_lens_corrections(*base_, true, true, false);
        out->assign(base_->rgb.get(), base_->rgb.get() + samples());
        return status;
    }

    static raw_image_context* base_;
    static std::vector<uint16_t>* pixels_;
    static std::vector<uint16_t>* mosaic_;
};

raw_image_context* damaged_table::base_ = nullptr;
std::vector<uint16_t>* damaged_table::pixels_ = nullptr;
std::vector<uint16_t>* damaged_table::mosaic_ = nullptr;

} // namespace

// The value at one radius, its denominator 2, 3, 5, 7, 13 or 50: the model
// fitted to it folds the picture (a tile's source then lies anywhere in
// it), reaches beyond its edges, magnifies its centre hundreds of times,
// or is merely wrong. Each converts or fails with -9904, the same pixels or
// the same failure on 1, 2, 3, 8 and every processor, and a failure leaves
// the image as it was. Among them, the value at 0.5 (rational 17) over 3
// gives a warp whose tiles' sources lie before their buffers, where a tile
// plan that depended on the processor count would give other pixels on
// eight processors than on one; over 2 at 0.6 (rational 18), one whose
// tiles' sources outgrow their buffers, which must fail as -9904 and never
// as an unknown error (-9999).
TEST_P(damaged_table, SameResultOnEveryProcessorCount)
{
    const int at = GetParam();
    for (int32_t denominator : {2, 3, 5, 7, 13, 50}) {
        SCOPED_TRACE(testing::Message() << "radius " << at / 10.0 << ", denominator " << denominator);
        raf_description d = described();
        d.distortion[size_t(12 + at)].den = denominator;
        lens_warp_model model{};
        bool fitted = false;
        ASSERT_NO_FATAL_FAILURE(fit(d, &model, &fitted));
        if (!fitted)
            continue;
        std::vector<uint16_t> first;
        const int status = correct(model, 1, &first);
        EXPECT_TRUE(status == kv::lens::status_ok || status == kv::lens::status_lens_range) << status;
        if (status != kv::lens::status_ok) {
            EXPECT_EQ(first, *pixels_);
        }
        if ((at == 5 && denominator == 3) || (at == 6 && denominator == 2)) {
            EXPECT_EQ(status, kv::lens::status_lens_range) << "the reported tables fold the picture";
        }
        for (int cpus : {2, 3, 8, 0}) {
            std::vector<uint16_t> other;
            EXPECT_EQ(correct(model, cpus, &other), status) << cpus << " processors";
            EXPECT_TRUE(other == first) << cpus << " processors";
        }
    }
}

INSTANTIATE_TEST_SUITE_P(RafLens, damaged_table, testing::Range(1, 11), [](const testing::TestParamInfo<int>& info) {
    return "ValueAtRadiusTenths" + std::to_string(info.param);
});

// The intact table converts, to the same pixels on every processor count.
TEST_F(damaged_table, IntactTableConvertsAlike)
{
    lens_warp_model model{};
    bool fitted = false;
    ASSERT_NO_FATAL_FAILURE(fit(described(), &model, &fitted));
    ASSERT_TRUE(fitted);
    std::vector<uint16_t> one, all;
    ASSERT_EQ(correct(model, 1, &one), kv::lens::status_ok);
    ASSERT_EQ(correct(model, 0, &all), kv::lens::status_ok);
    EXPECT_NE(one, *pixels_);
    EXPECT_TRUE(one == all);
}
