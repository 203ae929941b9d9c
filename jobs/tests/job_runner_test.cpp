#include "jobs/job_runner.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <regex>

#include "jobs/tests/runner_harness.h"

using namespace kv::jobs;
using kv::jobs::testing::gate;
using kv::jobs::testing::runner_harness;

namespace {

// The prefix every line of the first job carries when one worker, tagged T1, converts
// /photos/DSCF0001.RAF.
const std::string P = "[T1] DSCF0001.RAF";

std::vector<std::string> with_prefix(std::initializer_list<const char*> texts)
{
    std::vector<std::string> out;
    for (const char* t : texts)
        out.push_back(P + t);
    return out;
}

// Sets the three noise and sharpening levels plus the bit depth and lens mode; the last two
// default to 0 unless a test needs otherwise.
OstranaConversionOptionsObject levels(int lum, int col, int sharp, int bits = 0, int lens = 0)
{
    OstranaConversionOptionsObject o;
    o.mLuminanceNoiseReductionLevel = lum;
    o.mColorNoiseReductionLevel = col;
    o.mSharpeningLevel = sharp;
    o.mBitsPerSample = bits;
    o.mLensCorrectionsType = lens;
    return o;
}

// The power counts are read under h.power.m because worker threads change them; equal taken and
// released counts per job mean every job let its hold go, failed and cancelled ones included.
void expect_clean_end(runner_harness& h, int jobs)
{
    EXPECT_EQ(h.queue.total_jobs(), 0u);
    processing_stats s = h.queue.get_processing_stats();
    EXPECT_EQ(s.percent, 0);
    EXPECT_EQ(s.completed, 0);
    EXPECT_EQ(s.total, 0);
    std::lock_guard lock(h.power.m);
    EXPECT_EQ(h.power.taken, jobs);
    EXPECT_EQ(h.power.released, jobs);
    EXPECT_EQ(h.frees, jobs);
}

TEST(JobRunner, OneXTransFileWithDefaultsRunsEveryStepInOrder)
{
    runner_harness h;
    h.add(OstranaConversionOptionsObject());
    h.start(1);
    h.wait_idle();
    h.stop();

    // An X-Trans image with default options logs every stage line. The success line names
    // /out/DSCF0001.dng-2, which differs from the path handed to write, so it carries the path the
    // save stage came back with.
    EXPECT_EQ(h.texts(),
              with_prefix({": Loading RAW image...\n", ": RAW processing...\n", ": X-Trans RAW post processing...\n",
                           ": Luminance noise reduction stage 1...\n", ": Color noise reduction...\n",
                           ": Sharpening...\n", ": Luminance noise reduction stage 2 ...\n", ": Saving...\n",
                           ": Success. Saved to \"/out/DSCF0001.dng-2\" (0.00s total).\n"}));
    std::vector<int> types;
    for (auto& l : h.lines)
        types.push_back(l.first);
    // Eight lines of type 0, then the success line of type 1.
    EXPECT_EQ(types, (std::vector<int>{0, 0, 0, 0, 0, 0, 0, 0, 1}));
    // The recorded order is checked exactly. lens_check comes right after raw; the planes are
    // split and moved into the noise-reduction space before the X-Trans smoothing; they are moved
    // back and joined after the second luminance stage, before write.
    EXPECT_EQ(h.recorded_calls(),
              (std::vector<std::string>{"load", "raw", "lens_check", "split", "to_nr", "smooth", "deconvolve", "lum1",
                                        "color", "sharpen", "lum2", "from_nr", "join", "write"}));
    // Lens mode 0 records the three corrections: the save's check of them
    // runs before the working space.
    EXPECT_EQ(h.arg("lens_check"), "111");
    EXPECT_EQ(h.arg("load"), "/photos/DSCF0001.RAF xmp=1 mn=1 exif=1 make= model= iptc=1 acr=1 kw=0: norm=1 "
                             "shift=1 lr=111 ca=1 vig=1 film=0");
    EXPECT_EQ(h.arg("split"), "1 1");
    EXPECT_EQ(h.arg("to_nr"), "1 0 2 1 1.5");
    EXPECT_EQ(h.arg("smooth"), "1 8 6 64 1 0");
    EXPECT_EQ(h.arg("deconvolve"), "1 8 6 64 1 0");
    EXPECT_EQ(h.arg("lum1"), "200 0.4000");
    EXPECT_EQ(h.arg("color"), "1.4187 5");
    EXPECT_EQ(h.arg("sharpen"), "0 200");
    EXPECT_EQ(h.arg("lum2"), "1 0 0.1320 0.2");
    EXPECT_EQ(h.arg("from_nr"), "0 2 1 1.5");
    EXPECT_EQ(h.arg("join"), "14");
    EXPECT_EQ(h.arg("write"), "/photos/DSCF0001.RAF -> /out/DSCF0001.dng profile=0 bits=14 comp=1 ops=111 "
                              "bs=1 bn=1 nri=201 exif=1 mn=1 xmp=1 prev=0/0 ext=0");
    // The successful save's path is handed to the post-save actions.
    EXPECT_EQ(h.post_saved, (std::vector<std::string>{"/out/DSCF0001.dng-2"}));
    expect_clean_end(h, 1);
}

TEST(JobRunner, OptionsReachTheStagesAsTheRunnerTurnsThem)
{
    runner_harness h;
    OstranaConversionOptionsObject o;
    // mOverwriteModel is false, so the model text is not passed on; the make, the keywords and the
    // cleared EXIF and IPTC switches show up in the load's arguments.
    o.mOverwriteMake = true;
    o.mMake = "generic";
    o.mOverwriteModel = false;
    o.mModel = "ignored";
    o.mAppendXmpKeywords = true;
    o.mKeywords = "alpha, beta";
    o.mPreserveIptcXmp = false;
    o.mPreserveExif = false;
    o.mLensCorrectionsType = 2;
    o.mRawProcessType = 1;
    o.mDateFormatString = "%Y%m%d";
    h.add(o, "/photos/DSCF0001.RAF", "/out/DSCF0001_Shot Date.dng");
    h.start(1);
    h.wait_idle();
    h.stop();
    EXPECT_EQ(h.arg("load"), "/photos/DSCF0001.RAF xmp=1 mn=1 exif=0 make=generic model= iptc=0 acr=1 "
                             "kw=1:alpha, beta norm=1 shift=1 lr=111 ca=0 vig=0 film=0");
    // mRawProcessType reaches the raw stage unchanged.
    EXPECT_EQ(h.arg("raw"), "1");
    // No date in the fake context: the token stays. Lens mode 2: no opcodes.
    EXPECT_EQ(h.arg("write"), "/photos/DSCF0001.RAF -> /out/DSCF0001_Shot Date.dng profile=0 bits=14 comp=1 "
                              "ops=000 bs=1 bn=1 nri=201 exif=0 mn=1 xmp=1 prev=0/0 ext=0");
}

TEST(JobRunner, ShortPathAndSkippedSteps)
{
    struct row {
        const char* name;
        uint32_t filters;
        uint16_t iso;
        OstranaConversionOptionsObject options;
        std::vector<std::string> lines;
        std::vector<std::string> calls;
    };
    const char* ok = ": Success. Saved to \"/out/DSCF0001.dng-2\" (0.00s total).\n";
    // Bayer images at ISO 25600 and 12801 with levels 1 take the short path, while one at 12799
    // does not; an X-Trans image at 25600 still takes the normal path. A 12-bit target adds a
    // split and a join for the bit depth, lens mode 1 replaces the check with the lens stage, and
    // luminance level 7 logs both luminance lines but calls no stage 2.
    std::vector<row> rows = {
        {"bayer short path, 16 bits",
         bayer_filters_rggb,
         25600,
         levels(1, 1, 1, 16),
         with_prefix({": Loading RAW image...\n", ": RAW processing...\n", ": Saving...\n", ok}),
         {"load", "raw", "lens_check", "write"}},
        {"bayer short path, 12 bits",
         bayer_filters_rggb,
         25600,
         levels(1, 1, 1, 12),
         with_prefix(
             {": Loading RAW image...\n", ": RAW processing...\n", ": Bit depth conversion...\n", ": Saving...\n", ok}),
         {"load", "raw", "lens_check", "split", "join", "write"}},
        {"bayer short path with lens correction",
         bayer_filters_rggb,
         12800 + 1,
         levels(1, 1, 1, 16, 1),
         with_prefix(
             {": Loading RAW image...\n", ": RAW processing...\n", ": Lens correction...\n", ": Saving...\n", ok}),
         {"load", "raw", "lens", "write"}},
        {"x-trans at the same ISO takes the normal path",
         filters_xtrans,
         25600,
         levels(1, 1, 1, 16),
         with_prefix({": Loading RAW image...\n", ": RAW processing...\n", ": X-Trans RAW post processing...\n",
                      ": Saving...\n", ok}),
         {"load", "raw", "lens_check", "split", "to_nr", "smooth", "deconvolve", "from_nr", "join", "write"}},
        {"bayer at ISO 12799: normal path, light deconvolution",
         bayer_filters_rggb,
         12799,
         levels(1, 1, 1, 16),
         with_prefix({": Loading RAW image...\n", ": RAW processing...\n", ": Saving...\n", ok}),
         {"load", "raw", "lens_check", "split", "to_nr", "light", "from_nr", "join", "write"}},
        {"luminance level with no strength logs both lines, runs no stage 2",
         bayer_filters_rggb,
         400,
         levels(7, 1, 1),
         with_prefix({": Loading RAW image...\n", ": RAW processing...\n", ": Luminance noise reduction stage 1...\n",
                      ": Luminance noise reduction stage 2 ...\n", ": Saving...\n", ok}),
         {"load", "raw", "lens_check", "split", "to_nr", "lum1", "light", "from_nr", "join", "write"}},
    };
    for (auto& r : rows) {
        SCOPED_TRACE(r.name);
        // A fresh harness per row keeps one row's calls and counts out of the next row.
        runner_harness h;
        h.image.filters = r.filters;
        h.image.iso = r.iso;
        h.add(r.options);
        h.start(1);
        h.wait_idle();
        h.stop();
        EXPECT_EQ(h.texts(), r.lines);
        EXPECT_EQ(h.recorded_calls(), r.calls);
        expect_clean_end(h, 1);
    }
}

TEST(JobRunner, EachFailureEndsTheJobWithItsLineAndThirteenSteps)
{
    struct row {
        const char* stage;
        int status;
        std::vector<std::string> lines;
    };
    // Each row fails one stage with a status and expects the lines up to that point, ending with
    // the error text the runner picks for that status; the other statuses get the unknown-error
    // line with the number shown. The lens_check and to_nr rows end before the X-Trans line,
    // because both stages run before the X-Trans post processing.
    std::vector<row> rows = {
        {"load", -1030,
         with_prefix({": Loading RAW image...\n", ": ERROR: Unsupported model or file format (err=-1030).\n"})},
        {"load", -99,
         with_prefix({": Loading RAW image...\n", ": ERROR: Unknown error occurred while processing (err=-99).\n"})},
        {"raw", -1,
         with_prefix({": Loading RAW image...\n", ": RAW processing...\n",
                      ": ERROR: Memory error, could not allocate required memory buffer (err=-1).\n"})},
        {"raw", -9902,
         with_prefix({": Loading RAW image...\n", ": RAW processing...\n",
                      ": ERROR: Unknown error occurred while processing (err=-9902).\n"})},
        {"raw", -9904,
         with_prefix({": Loading RAW image...\n", ": RAW processing...\n",
                      ": ERROR: The lens correction data is damaged or out of range (err=-9904).\n"})},
        {"lens_check", -9904,
         with_prefix({": Loading RAW image...\n", ": RAW processing...\n",
                      ": ERROR: The lens correction data is damaged or out of range (err=-9904).\n"})},
        {"raw", -9903,
         with_prefix({": Loading RAW image...\n", ": RAW processing...\n",
                      ": ERROR: The image is too small to process (err=-9903).\n"})},
        {"to_nr", -1,
         with_prefix({": Loading RAW image...\n", ": RAW processing...\n",
                      ": ERROR: Memory error, could not allocate required memory buffer (err=-1).\n"})},
        {"smooth", 7,
         with_prefix({": Loading RAW image...\n", ": RAW processing...\n", ": X-Trans RAW post processing...\n",
                      ": ERROR: Unknown error occurred while processing (err=7).\n"})},
        {"write", -1193,
         with_prefix({": Loading RAW image...\n", ": RAW processing...\n", ": X-Trans RAW post processing...\n",
                      ": Luminance noise reduction stage 1...\n", ": Color noise reduction...\n", ": Sharpening...\n",
                      ": Luminance noise reduction stage 2 ...\n", ": Saving...\n",
                      ": ERROR: Unknown error occurred while processing (err=-1193).\n"})},
        {"write", -1095,
         with_prefix({": Loading RAW image...\n", ": RAW processing...\n", ": X-Trans RAW post processing...\n",
                      ": Luminance noise reduction stage 1...\n", ": Color noise reduction...\n", ": Sharpening...\n",
                      ": Luminance noise reduction stage 2 ...\n", ": Saving...\n",
                      ": ERROR: Could not create the DNG file (err=-1095).\n"})},
        {"write", -1090,
         with_prefix({": Loading RAW image...\n", ": RAW processing...\n", ": X-Trans RAW post processing...\n",
                      ": Luminance noise reduction stage 1...\n", ": Color noise reduction...\n", ": Sharpening...\n",
                      ": Luminance noise reduction stage 2 ...\n", ": Saving...\n",
                      ": ERROR: Could not write the DNG file (err=-1090).\n"})},
    };
    for (auto& r : rows) {
        SCOPED_TRACE(std::string(r.stage) + " " + std::to_string(r.status));
        runner_harness h;
        // The fail entry applies to every job, so both jobs end with the same error.
        h.fail[r.stage] = r.status;
        gate second_load(1); // the second job stops in its load
        h.gates["load"] = &second_load;
        h.add(OstranaConversionOptionsObject());
        h.add(OstranaConversionOptionsObject());
        h.start(1);
        // Waiting for the second arrival at load means the first job has ended and the second is
        // held inside its load.
        second_load.wait_for_arrival(2);
        // The first job reported 13 steps, the second its first: 14 of 24.
        processing_stats s = h.queue.get_processing_stats();
        EXPECT_EQ(s.completed, 1);
        EXPECT_EQ(s.total, 2);
        // 14 of 24 is 58.3 percent, which rounds to 58.
        EXPECT_EQ(s.percent, 58);
        second_load.open();
        h.wait_idle();
        h.stop();
        // The first job's lines come first (one worker).
        auto t = h.texts();
        ASSERT_GE(t.size(), r.lines.size());
        // Only the leading lines are compared, since the second job's lines follow them.
        EXPECT_EQ(std::vector<std::string>(t.begin(), t.begin() + long(r.lines.size())), r.lines);
        EXPECT_EQ(h.lines[r.lines.size() - 1].first, LogMessageTypeError);
        EXPECT_TRUE(h.post_saved.empty());
        expect_clean_end(h, 2);
    }
}

// The save and the file actions after it hand what they have to say back
// with their results, so a stage put in their place tells it as the real
// ones do: a failed save's file and reason (or refusal) on its error line's
// detail, what a save could not carry over and what the actions left as
// lines of their own, and the file the save published to the actions.
TEST(JobRunner, TheSaveAndTheFileActionsReportThroughTheirResults)
{
    const std::string error_line = P + ": ERROR: Could not write the DNG file (err=-1090).\n";
    struct row {
        const char* what;
        int status;
        dng_save_report report;
        std::vector<std::string> notes;    // the file actions'
        std::string detail;                // of the error line
        std::vector<std::string> info;     // the lines after the saving line, but the error or success
        std::vector<std::string> acted_on; // the files handed to the actions
    };
    // no_room carries a system error and a file name. refused adds a refusal text, which takes the
    // system error's place in the detail. in_a_bad_name has an escape byte in its file name.
    // kept_less is a successful save with one warning and a different saved path.
    dng_save_report no_room;
    no_room.system_error = ENOSPC;
    no_room.failed_file = "/out/DSCF0001-2.dng";
    dng_save_report refused = no_room;
    refused.refusal = "a link owned by another user";
    dng_save_report in_a_bad_name;
    in_a_bad_name.system_error = EACCES;
    in_a_bad_name.failed_file = "/out/bad\x1b[2Jname.dng";
    dng_save_report kept_less;
    kept_less.warnings = {"extended attribute user.a not kept (Permission denied)"};
    kept_less.saved = {"/edits/DSCF0001.dng", {true, 1, 2}};
    // The detail joins the failed file and the reason, ENOSPC giving the standard "No space left
    // on device" message; the escape byte comes out as the text \x1B; with no file or reason the
    // detail is empty.
    const row rows[] = {
        {"no room", dng_status_write, no_room, {}, "/out/DSCF0001-2.dng: No space left on device", {}, {}},
        {"refused", dng_status_write, refused, {}, "/out/DSCF0001-2.dng: a link owned by another user", {}, {}},
        {"a name with control bytes",
         dng_status_write,
         in_a_bad_name,
         {},
         "/out/bad\\x1B[2Jname.dng: Permission denied",
         {},
         {}},
        {"no reason known", dng_status_write, {}, {}, "", {}, {}},
        {"saved, with less than asked",
         dng_status_ok,
         kept_less,
         {"Not opened with /opt/viewer: the program /opt/viewer is owned by another user"},
         "",
         {P + ": /out/DSCF0001.dng-2: extended attribute user.a not kept (Permission denied).\n",
          P + ": Not opened with /opt/viewer: the program /opt/viewer is owned by another user.\n"},
         {"/edits/DSCF0001.dng"}},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        runner_harness h;
        h.fail["write"] = r.status;
        h.save_report = r.report;
        h.post_save_notes = r.notes;
        h.add(OstranaConversionOptionsObject());
        h.start(1);
        h.wait_idle();
        h.stop();
        const std::vector<std::string> t = h.texts();
        // The lines before the saving line are the same in every row, so only what follows it is
        // compared.
        const auto saving = std::find(t.begin(), t.end(), P + ": Saving...\n");
        ASSERT_NE(saving, t.end());
        std::vector<std::string> after(saving + 1, t.end());
        if (r.status != dng_status_ok) {
            EXPECT_EQ(after, std::vector<std::string>{error_line});
            EXPECT_EQ(h.details.back(), r.detail);
        } else {
            // The warnings, the success line, then the actions' lines.
            ASSERT_EQ(after.size(), r.info.size() + 1);
            EXPECT_EQ(after.front(), r.info.front());
            // Only the start of the success line is checked here, not its path.
            EXPECT_EQ(after[1].rfind(P + ": Success. Saved to", 0), 0u) << after[1];
            EXPECT_EQ(std::vector<std::string>(after.begin() + 2, after.end()),
                      std::vector<std::string>(r.info.begin() + 1, r.info.end()));
            // Only the success line, at index 1, has the success type; the warning and the action
            // notes are info lines.
            for (size_t i = 0; i < after.size(); ++i) {
                EXPECT_EQ(h.lines[h.lines.size() - after.size() + i].first,
                          i == 1 ? LogMessageTypeSuccess : LogMessageTypeInfo);
            }
        }
        // The actions receive the path from the save report, here /edits/DSCF0001.dng, and receive
        // nothing when the save failed.
        EXPECT_EQ(h.post_saved_files, r.acted_on);
    }
}

// Damaged lens models fail the file before the working space's work in
// both lens modes: applied, in the lens stage; recorded, in the save's
// check of the opcodes, made right after the raw processing. Without
// corrections to record, nothing is checked.
TEST(JobRunner, LensModelsAreCheckedBeforeTheWorkInBothModes)
{
    struct row {
        const char* what;
        int mode;
        bool distortion, ca, vignetting;
        std::vector<std::string> calls;
        std::string checked; // the switches the check was given
    };
    const std::vector<std::string> refused_lines =
        with_prefix({": Loading RAW image...\n", ": RAW processing...\n",
                     ": ERROR: The lens correction data is damaged or out of range (err=-9904).\n"});
    // In mode 0 the check receives one switch per correction, in distortion, chromatic aberration,
    // vignetting order, as the checked strings show; in mode 1 the lens stage is the one that
    // refuses.
    const row rows[] = {
        {"recorded, all three", 0, true, true, true, {"load", "raw", "lens_check"}, "111"},
        {"recorded, vignetting alone", 0, false, false, true, {"load", "raw", "lens_check"}, "001"},
        {"recorded, the warp alone", 0, true, false, false, {"load", "raw", "lens_check"}, "100"},
        {"applied", 1, true, true, true, {"load", "raw", "lens"}, ""},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        runner_harness h;
        // Both lens stages are set to fail, so whichever one a mode calls ends the job.
        h.fail["lens_check"] = -9904;
        h.fail["lens"] = -9904;
        OstranaConversionOptionsObject o = levels(4, 4, 4, 0, r.mode);
        o.mUseLensDistortionCorrection = r.distortion;
        o.mUseLensChromaticAberrationCorrection = r.ca;
        o.mUseLensVignettingCorrection = r.vignetting;
        h.add(o);
        h.start(1);
        h.wait_idle();
        h.stop();
        EXPECT_EQ(h.recorded_calls(), r.calls);
        if (r.mode == 1) {
            EXPECT_EQ(h.texts(),
                      with_prefix({": Loading RAW image...\n", ": RAW processing...\n", ": Lens correction...\n",
                                   ": ERROR: The lens correction data is damaged or out of range "
                                   "(err=-9904).\n"}));
        } else {
            EXPECT_EQ(h.texts(), refused_lines);
            EXPECT_EQ(h.arg("lens_check"), r.checked);
        }
        EXPECT_TRUE(h.post_saved.empty());
        expect_clean_end(h, 1);
    }
    // Nothing to record: the check is not made, and the file converts.
    for (int mode : {0, 2}) {
        SCOPED_TRACE(::testing::Message() << "nothing recorded, lens mode " << mode);
        runner_harness h;
        h.fail["lens_check"] = -9904;
        // Short-path settings on a Bayer image at ISO 25600 make write follow raw directly, so a
        // skipped check leaves exactly load, raw and write.
        OstranaConversionOptionsObject o = levels(1, 1, 1, 16, mode);
        if (mode == 0)
            o.mUseLensDistortionCorrection = o.mUseLensChromaticAberrationCorrection = o.mUseLensVignettingCorrection =
                false;
        h.image.filters = bayer_filters_rggb;
        h.image.iso = 25600;
        h.add(o);
        h.start(1);
        h.wait_idle();
        h.stop();
        EXPECT_EQ(h.recorded_calls(), (std::vector<std::string>{"load", "raw", "write"}));
        EXPECT_EQ(h.lines.back().first, LogMessageTypeSuccess);
        expect_clean_end(h, 1);
    }
}

TEST(JobRunner, ProductTableRunsTheNoiseReductionAndSharpeningStages)
{
    // Without planes each real stage answers its own missing-plane result.
    const job_stages& p = product_job_stages();
    // Every entry is a stage.
    for (const bool wired :
         {bool(p.load_raf_image), bool(p.process_raw_image), bool(p.apply_lens_corrections),
          bool(p.check_recorded_lens_models), bool(p.split_rgb16_to_planes), bool(p.to_nr_space),
          bool(p.xtrans_post_smooth), bool(p.xtrans_post_deconvolve), bool(p.reduce_luminance_noise_stage1),
          bool(p.reduce_color_noise), bool(p.sharpen_luminance), bool(p.light_deconvolution),
          bool(p.luminance_nr_stage2), bool(p.from_nr_space), bool(p.join_planes_to_rgb16), bool(p.write_dng),
          bool(p.free_raw_image_context)})
        EXPECT_TRUE(wired);
    // An empty context has no planes, so each stage that needs them returns -1.
    raw_image_context empty;
    EXPECT_EQ(p.xtrans_post_smooth(xtrans_post_options{}), -1);
    EXPECT_EQ(p.xtrans_post_deconvolve(xtrans_post_options{}), -1);
    EXPECT_EQ(p.reduce_luminance_noise_stage1(&empty, luminance_nr1_options{200, 0.4f}), -1);
    EXPECT_EQ(p.reduce_color_noise(&empty, color_nr_options{1.4f, 5.0f}), -1);
    EXPECT_EQ(p.sharpen_luminance(&empty, sharpen_options{0, 200}), -1);
    EXPECT_EQ(p.light_deconvolution(&empty, light_deconvolution_options{200}), -1);
    EXPECT_EQ(p.luminance_nr_stage2(luminance_nr2_options{}), -1);
    // No strength: nothing to do, nothing touched.
    EXPECT_EQ(p.reduce_luminance_noise_stage1(&empty, luminance_nr1_options{200, 0.0f}), 0);
    EXPECT_EQ(p.reduce_color_noise(&empty, color_nr_options{0.0f, 5.0f}), 0);
}

TEST(JobRunner, ExceptionInsideAStepEndsTheJobWithStatus8899)
{
    runner_harness h;
    // The thrown exception is caught around the step and becomes status -8899, logged with the
    // unknown-error text after the Sharpening line.
    h.throw_in = "sharpen";
    h.add(OstranaConversionOptionsObject());
    h.start(1);
    h.wait_idle();
    h.stop();
    auto t = h.texts();
    ASSERT_GE(t.size(), 2u);
    EXPECT_EQ(t[t.size() - 2], P + ": Sharpening...\n");
    EXPECT_EQ(t.back(), P + ": ERROR: Unknown error occurred while processing (err=-8899).\n");
    EXPECT_TRUE(h.post_saved.empty());
    expect_clean_end(h, 1);
}

TEST(JobRunner, ExceptionOutsideTheStepsDoesNotStopTheWorker)
{
    runner_harness h;
    // The step after each successful save throws; each job logs its success, then an error line
    // carrying only the worker tag, and the worker goes on to the next job.
    h.post_save_throws = true;
    h.add(OstranaConversionOptionsObject());
    h.add(OstranaConversionOptionsObject(), "/photos/DSCF0002.RAF", "/out/DSCF0002.dng");
    h.start(1);
    h.wait_idle();
    // The test also pumps until both contexts are freed, so expect_clean_end does not read the
    // count early.
    h.pump_until([&] {
        std::lock_guard lock(h.m);
        return h.frees == 2;
    });
    h.stop();
    int exceptions = 0, successes = 0;
    for (auto& l : h.lines) {
        if (l.second == "[T1]: ERROR: Unknown exception thrown during image processing.\n") {
            ++exceptions;
            EXPECT_EQ(l.first, LogMessageTypeError);
        }
        successes += l.first == LogMessageTypeSuccess;
    }
    EXPECT_EQ(exceptions, 2);
    EXPECT_EQ(successes, 2); // the second job still ran
    expect_clean_end(h, 2);
}

TEST(JobRunner, CancelBeforeAnyJobStartsDeletesThemAll)
{
    runner_harness h;
    for (int i = 0; i < 3; ++i)
        h.add(OstranaConversionOptionsObject());
    // Draining before any worker starts deletes all three queued jobs, and none of them reaches a
    // stage.
    h.queue.drain();
    EXPECT_EQ(h.queue.total_jobs(), 0u);
    h.start(2);
    // Requeued after the cancel: runs normally.
    h.add(OstranaConversionOptionsObject());
    h.wait_idle();
    h.pump_until([&] {
        std::lock_guard lock(h.m);
        return h.frees == 1;
    });
    h.stop();
    EXPECT_EQ(h.recorded_calls().front(), "load");
    EXPECT_EQ(h.lines.back().first, LogMessageTypeSuccess);
    // One free and one power hold: the three drained jobs never took either.
    expect_clean_end(h, 1);
}

TEST(JobRunner, CancelDuringAJobStopsItBeforeTheNextStepAndRequeueStartsAFreshBatch)
{
    runner_harness h;
    // in_raw holds the first job inside its raw stage; in_write later holds the third job inside
    // its save.
    gate in_raw;
    gate in_write;
    h.gates["raw"] = &in_raw;
    h.add(OstranaConversionOptionsObject());
    h.add(OstranaConversionOptionsObject(), "/photos/DSCF0002.RAF", "/out/DSCF0002.dng");
    h.start(1);
    in_raw.wait_for_arrival();

    // The cancel button: drain, and stop every worker's current job.
    h.queue.drain([&] {
        // Each worker operation is told to cancel its current job from inside drain, in the same
        // call that deletes the queued second job.
        h.ops.for_each([](kv::dispatch::operation& op) { static_cast<JobProcessorOperation&>(op).cancelCurrentJob(); });
    });
    EXPECT_EQ(h.queue.total_jobs(), 0u);

    // Requeue while the cancelled job still runs.
    {
        // The worker reads the gates map, so the map is changed under h.m.
        std::lock_guard lock(h.m);
        h.gates.erase("raw");
        h.gates["write"] = &in_write;
    }
    h.add(OstranaConversionOptionsObject(), "/photos/DSCF0003.RAF", "/out/DSCF0003.dng");
    // Once released from raw, the cancelled job stops before its next step and logs Canceled
    // instead of going on.
    in_raw.open();
    in_write.wait_for_arrival();
    // The cancelled job's late reports went nowhere: the new batch is one
    // job, not yet completed, with all its 12 steps reported before saving.
    processing_stats s = h.queue.get_processing_stats();
    EXPECT_EQ(s.total, 1);
    EXPECT_EQ(s.completed, 0);
    EXPECT_EQ(s.percent, 100);
    in_write.open();
    h.wait_idle();
    h.stop();

    std::vector<std::string> first_job, third_job;
    for (auto& t : h.texts()) {
        if (t.rfind(P, 0) == 0)
            first_job.push_back(t);
        if (t.rfind("[T1] DSCF0003.RAF", 0) == 0)
            third_job.push_back(t);
        EXPECT_EQ(t.find("DSCF0002"), std::string::npos); // deleted while queued
    }
    EXPECT_EQ(first_job, with_prefix({": Loading RAW image...\n", ": RAW processing...\n", ": Canceled.\n"}));
    // The third line overall is the cancelled job's Canceled line, which has a log type of its
    // own.
    EXPECT_EQ(h.lines[2].first, LogMessageTypeCanceled);
    ASSERT_FALSE(third_job.empty());
    EXPECT_EQ(third_job.back(), "[T1] DSCF0003.RAF: Success. Saved to \"/out/DSCF0003.dng-2\" (0.00s total).\n");
    EXPECT_EQ(h.post_saved, (std::vector<std::string>{"/out/DSCF0003.dng-2"}));
    // Two jobs reached a stage, the cancelled first and the third, so there are two frees and two
    // power holds.
    expect_clean_end(h, 2);
}

TEST(JobRunner, CancelBetweenJobsLetsAStartedSaveFinish)
{
    runner_harness h;
    gate in_write;
    h.gates["write"] = &in_write;
    h.add(OstranaConversionOptionsObject());
    h.add(OstranaConversionOptionsObject(), "/photos/DSCF0002.RAF", "/out/DSCF0002.dng");
    h.start(1);
    // The first job is already inside write when the cancel comes, and its save runs to the end.
    in_write.wait_for_arrival();
    h.queue.drain([&] {
        h.ops.for_each([](kv::dispatch::operation& op) { static_cast<JobProcessorOperation&>(op).cancelCurrentJob(); });
    });
    in_write.open();
    h.pump_until([&] {
        std::lock_guard lock(h.m);
        return h.frees == 1;
    });
    h.stop();
    // A save that ends after the cancel still counts as a success and still reaches the post-save
    // actions.
    EXPECT_EQ(h.texts().back(), P + ": Success. Saved to \"/out/DSCF0001.dng-2\" (0.00s total).\n");
    for (auto& t : h.texts())
        EXPECT_EQ(t.find("Canceled"), std::string::npos);
    EXPECT_EQ(h.post_saved.size(), 1u);
    // The queued second job was deleted, so only the first took an image.
    expect_clean_end(h, 1);
}

TEST(JobRunner, ManyFilesOnSeveralWorkers)
{
    runner_harness h;
    constexpr int files = 24, workers = 4;
    // Names run from DSCF0000 to DSCF0023, so each job can be told apart in the log.
    for (int i = 0; i < files; ++i) {
        std::string name = wxString::Format("DSCF%04d", i).ToStdString();
        h.add(OstranaConversionOptionsObject(), "/photos/" + name + ".RAF", "/out/" + name + ".dng");
    }
    h.start(workers);
    h.wait_idle();
    h.pump_until([&] {
        std::lock_guard lock(h.m);
        return h.frees == files;
    });
    h.stop();
    std::map<std::string, std::set<int>> threads_of_file;
    std::map<std::string, int> successes;
    // Captures the worker tag and the file name of each line; any line not in this form fails the
    // test.
    std::regex line_re(R"(\[T(\d+)\] (DSCF\d{4})\.RAF: .*\n)");
    for (auto& l : h.lines) {
        std::smatch m;
        ASSERT_TRUE(std::regex_match(l.second, m, line_re)) << l.second;
        int t = std::stoi(m[1]);
        EXPECT_GE(t, 1);
        EXPECT_LE(t, workers);
        threads_of_file[m[2]].insert(t);
        // Counts the success lines per file; each file must have exactly one.
        successes[m[2]] += l.first == LogMessageTypeSuccess;
    }
    EXPECT_EQ(threads_of_file.size(), size_t(files));
    for (auto& [file, threads] : threads_of_file) {
        EXPECT_EQ(threads.size(), 1u) << file; // every line of a job carries its own worker
        EXPECT_EQ(successes[file], 1) << file;
    }
    expect_clean_end(h, files);
}

TEST(JobRunner, StoppingWithIdleWorkersReturns)
{
    runner_harness h;
    h.start(3);
    // Stopping with no jobs returns, logs nothing and leaves all three idle operations cancelled.
    h.stop();
    EXPECT_TRUE(h.lines.empty());
    int cancelled = 0;
    h.ops.for_each([&](kv::dispatch::operation& op) { cancelled += op.is_cancelled(); });
    EXPECT_EQ(cancelled, 3);
}

} // namespace
