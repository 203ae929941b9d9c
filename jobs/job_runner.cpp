#include "jobs/job_runner.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

#include "jobs/date_tokens.h"
#include "jobs/noise_reduction_strengths.h"
#include "jobs/post_save_actions.h"
#include "platform/appkit/file_names.h"
#include "raw/raw_image_context.h"

namespace kv::jobs {

namespace {

int64_t utc_now_ms()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

// Copies an override into a fixed context field: the current multibyte
// conversion, at most 63 bytes and a terminating zero.
void copy_override(char (&field)[64], const wxString& text)
{
    wxCharBuffer b = text.mb_str(*wxConvCurrent);
    const char* s = b.data() ? b.data() : "";
    size_t n = std::min<size_t>(std::strlen(s), sizeof field - 1);
    std::memcpy(field, s, n);
    field[n] = '\0';
}

// A file name as log lines show it: bytes that are not printable UTF-8
// (control characters, escape sequences, stray bytes) as \xNN, like the alerts.
wxString log_name(const wxString& name)
{
    return wxString::FromUTF8(appkit::printable_file_name(appkit::file_name_bytes(name)));
}

stage_float_plane plane_of(const raw_image_context& c, float* data)
{
    return stage_float_plane{data, c.width, c.height, c.plane_step};
}

// The loader's options for a job.
raf_load_options raf_load_options_for(const OstranaProcessingJob& job)
{
    const bool lens_in_file = job.mLensCorrectionsType != 2;
    raf_load_options o;
    o.make_override = job.mOverwriteMake ? job.mMake : wxString();
    o.model_override = job.mOverwriteModel ? job.mModel : wxString();
    o.keywords = job.mAppendXmpKeywords ? job.mKeywords : wxString();
    o.append_keywords = job.mAppendXmpKeywords && !o.keywords.empty();
    o.build_xmp = o.append_keywords || job.mPreserveIptcXmp || job.mPreserveExif;
    o.keep_makernote = job.mPreserveMakernote;
    o.preserve_exif = job.mPreserveExif;
    o.preserve_iptc_xmp = job.mPreserveIptcXmp;
    o.preserve_acr_settings = job.mPreserveAdobeCameraRawSettings;
    o.normalise = true;
    o.shift_to_16 = true;
    o.disable_lr_sharpening = job.mDisableLightroomSharpening;
    o.disable_lr_luminance_nr = job.mDisableLightroomLuminanceNR;
    o.disable_lr_color_nr = job.mDisableLightroomColorNR;
    o.ca_applied = job.mUseLensChromaticAberrationCorrection && lens_in_file;
    o.distortion_applied = job.mUseLensDistortionCorrection && job.mLensCorrectionsType == 1;
    o.vignette_applied = job.mUseLensVignettingCorrection && lens_in_file;
    o.translate_film_sim = job.mTranslateFilmSimulationToCameraProfile;
    return o;
}

// Every stage's options after the load, and the choices between stages.
struct stage_plan {
    raw_processing_options raw;
    bool lens_on_pixels = false;
    lens_correction_options lens;
    int luminance_level = 1, color_level = 1, sharpening_level = 1, iso = 0;
    split_options split;
    nr_space_options to_nr, from_nr;
    xtrans_post_options xtrans; // the planes and sizes are taken when the step runs
    bool luminance_nr = false, color_nr = false, sharpen_on = false, light_on = false, run_stage2 = false;
    luminance_nr1_options luminance1;
    color_nr_options color;
    sharpen_options sharpen;
    light_deconvolution_options light;
    float stage2_strength = 0.0f, stage2_blend = 0.0f;
    join_options join;
    dng_save_options save;

    // The save records lens-correction opcodes.
    bool lens_recorded() const
    {
        return save.distortion_opcode || save.chromatic_aberration_opcode || save.vignetting_opcode;
    }

    // A Bayer image above the ISO limit with every level off skips the
    // working space.
    bool short_path(bool xtrans) const
    {
        return !xtrans && luminance_level == 1 && color_level == 1 && sharpening_level == 1 &&
               iso > short_path_iso_above;
    }
};

stage_plan plan_stages(const OstranaProcessingJob& job, const raf_load_options& load, const raw_image_context& ctx,
                       int output_bits, const float (&wb)[3])
{
    stage_plan p;
    const int L = job.mLuminanceNoiseReductionLevel;
    const int C = job.mColorNoiseReductionLevel;
    const int S = job.mSharpeningLevel;
    const int iso = ctx.iso;
    const noise_reduction_strengths nr = compute_noise_reduction_strengths(iso, L, C);
    const bool lens_opcodes = job.mLensCorrectionsType == 0;
    p.luminance_level = L;
    p.color_level = C;
    p.sharpening_level = S;
    p.iso = iso;

    p.raw.raw_process_type = job.mRawProcessType;
    p.lens_on_pixels = job.mLensCorrectionsType == 1;
    p.lens = {job.mUseLensDistortionCorrection, job.mUseLensChromaticAberrationCorrection,
              job.mUseLensVignettingCorrection};
    p.split = {1, 1.0f};
    p.to_nr.prefilter = nr.prefilter ? 1 : 0;
    std::copy(std::begin(wb), std::end(wb), p.to_nr.wb);
    p.from_nr = p.to_nr;
    p.from_nr.prefilter = 0;
    p.xtrans.strengthen = 1;
    p.xtrans.raw_process_type = job.mRawProcessType;
    p.luminance_nr = L != 1;
    p.color_nr = C != 1;
    p.sharpen_on = S != 1;
    p.light_on = !p.sharpen_on && iso <= short_path_iso_above;
    p.run_stage2 = nr.run_stage2;
    p.luminance1 = {iso, std::max(nr.stage1_strength, 0.0f)};
    p.color = {nr.colour_strength, nr.prepass_radius};
    p.sharpen = {S, iso};
    p.light = {iso};
    p.stage2_strength = nr.stage2_strength;
    p.stage2_blend = nr.stage2_blend;
    p.join.output_bits = output_bits;

    dng_save_options& d = p.save;
    d.camera_profile_type = job.mCameraProfileType;
    d.bits_per_sample = output_bits;
    d.compression_code = job.mCompressionType;
    d.distortion_opcode = job.mUseLensDistortionCorrection && lens_opcodes;
    d.chromatic_aberration_opcode = job.mUseLensChromaticAberrationCorrection && lens_opcodes;
    d.vignetting_opcode = job.mUseLensVignettingCorrection && lens_opcodes;
    d.baseline_sharpness_choice = job.mBaselineSharpnessFlag;
    d.baseline_noise_choice = job.mBaselineNoiseFlag;
    d.noise_reduction_indicator =
        noise_reduction_indicator(L, C, job.mDisableLightroomLuminanceNR, job.mDisableLightroomColorNR);
    d.keep_exif = job.mPreserveExif;
    d.keep_makernote = job.mPreserveMakernote;
    d.keep_xmp = job.mPreserveIptcXmp || load.append_keywords;
    d.preview_size = job.mPreviewSize;
    d.preview_quality = job.mPreviewQuality;
    d.external_edit = job.mExternalEdit;
    return p;
}

// The second luminance stage's planes, read from the context when the step
// runs (the stages before it exchange plane pointers).
luminance_nr2_options luminance_nr2_for(const raw_image_context& c, const stage_plan& p)
{
    luminance_nr2_options o;
    o.a0 = plane_of(c, c.planes[0].get());
    o.b0 = plane_of(c, c.scratch_planes[0].get());
    o.b1 = plane_of(c, c.scratch_planes[1].get());
    o.noise_level = 0.0f;
    o.strength = p.stage2_strength;
    o.blend = p.stage2_blend;
    return o;
}

// The X-Trans post-processing: smoothing, then deconvolution of the
// luminance, then set A takes the smoothed chroma planes. A missing plane
// fails the step with -1 before either operation runs.
template <typename Progress>
int xtrans_post_processing(const job_stages& st, raw_image_context& c, const xtrans_post_options& planned,
                           const Progress& progress)
{
    progress(": X-Trans RAW post processing...\n");
    xtrans_post_options o = planned;
    for (int i = 0; i < 3; ++i) {
        o.planes_a[i] = c.planes[i].get();
        o.planes_b[i] = c.scratch_planes[i].get();
        if (!o.planes_a[i] || !o.planes_b[i])
            return status_out_of_memory;
    }
    o.width = static_cast<int>(c.width);
    o.height = static_cast<int>(c.height);
    o.row_step = c.plane_step;
    int status = st.xtrans_post_smooth(o);
    if (status == 0)
        status = st.xtrans_post_deconvolve(o);
    if (status == 0) {
        std::swap(c.planes[1], c.scratch_planes[1]);
        std::swap(c.planes[2], c.scratch_planes[2]);
    }
    return status;
}

// The load with what the job asks of it: the make and model overrides
// copied, the output depth (the RAF's when the job does not set one) and
// the as-shot white balance kept for the plan.
template <typename Progress>
int load_raw_image(const job_stages& st, const OstranaProcessingJob& job, const wxString& input_path,
                   const raf_load_options& load, raw_image_context& ctx, const Progress& progress, int& output_bits,
                   float (&wb)[3])
{
    progress(": Loading RAW image...\n");
    const int result = st.load_raf_image(input_path, &ctx, load);
    output_bits = job.mBitsPerSample != 0 ? job.mBitsPerSample : ctx.bits_per_sample;
    if (result == 0) {
        if (job.mOverwriteMake && !load.make_override.empty())
            copy_override(ctx.make_override, load.make_override);
        if (job.mOverwriteModel && !load.model_override.empty())
            copy_override(ctx.model_override, load.model_override);
        std::copy(std::begin(ctx.wb_as_shot), std::end(ctx.wb_as_shot), wb);
    }
    return result;
}

// The working space, 8 progress steps: one each, or the short path's one
// of 8. False when the job ends in it (the step's status tells why).
template <typename Step, typename Progress>
bool run_working_space(const job_stages& st, raw_image_context& ctx, const stage_plan& plan, int output_bits,
                       Step& step, const Progress& progress)
{
    const bool xtrans = ctx.filters == filters_xtrans;
    if (plan.short_path(xtrans)) {
        if (!step(8, [&] {
                if (output_bits == 16)
                    return 0;
                progress(": Bit depth conversion...\n");
                const int result = st.split_rgb16_to_planes(&ctx, plan.split);
                return result != 0 ? result : st.join_planes_to_rgb16(&ctx, plan.join);
            }))
            return false;
    } else {
        const std::function<int()> working_space[] = {
            [&] { return st.split_rgb16_to_planes(&ctx, plan.split); },
            [&] { return st.to_nr_space(&ctx, plan.to_nr); },
            [&] { return xtrans ? xtrans_post_processing(st, ctx, plan.xtrans, progress) : 0; },
            [&] {
                if (!plan.luminance_nr)
                    return 0;
                progress(": Luminance noise reduction stage 1...\n");
                return st.reduce_luminance_noise_stage1(&ctx, plan.luminance1);
            },
            [&] {
                if (!plan.color_nr)
                    return 0;
                progress(": Color noise reduction...\n");
                return st.reduce_color_noise(&ctx, plan.color);
            },
            [&] {
                if (plan.sharpen_on) {
                    progress(": Sharpening...\n");
                    return st.sharpen_luminance(&ctx, plan.sharpen);
                }
                return plan.light_on ? st.light_deconvolution(&ctx, plan.light) : 0;
            },
            [&] {
                if (!plan.luminance_nr)
                    return 0;
                progress(": Luminance noise reduction stage 2 ...\n");
                return plan.run_stage2 ? st.luminance_nr_stage2(luminance_nr2_for(ctx, plan)) : 0;
            },
            [&] {
                const int result = st.from_nr_space(&ctx, plan.from_nr);
                return result != 0 ? result : st.join_planes_to_rgb16(&ctx, plan.join);
            },
        };
        for (const std::function<int()>& body : working_space)
            if (!step(1, body))
                return false;
    }
    return true;
}

} // namespace

job_runner_services default_job_runner_services()
{
    job_runner_services s;
    s.power = &power::default_power_backend();
    s.post_save_actions = [](const OstranaProcessingJob& job, const wxString& input, const wxString&,
                             const dng_saved_file& written) { return apply_post_save_actions(job, input, written); };
    s.clock_ms = utc_now_ms;
    return s;
}

wxString error_line_text(int status)
{
    switch (status) {
    case status_unsupported_raf:
        return wxString::Format(": ERROR: Unsupported model or file format (err=%d).\n", status);
    case status_out_of_memory:
        return wxString::Format(": ERROR: Memory error, could not allocate required memory buffer (err=%d).\n", status);
    case kv::demosaic::status_too_small:
        return wxString::Format(": ERROR: The image is too small to process (err=%d).\n", status);
    case kv::lens::status_lens_range:
        return wxString::Format(": ERROR: The lens correction data is damaged or out of range (err=%d).\n", status);
    // The save's line says which part failed; the system's reason follows
    // on the line under it when known.
    case dng_status_create:
        return wxString::Format(": ERROR: Could not create the DNG file (err=%d).\n", status);
    case dng_status_write:
        return wxString::Format(": ERROR: Could not write the DNG file (err=%d).\n", status);
    default:
        return wxString::Format(": ERROR: Unknown error occurred while processing (err=%d).\n", status);
    }
}

// Everything one job owns while it runs.
struct JobProcessorOperation::job_state {
    std::unique_ptr<OstranaProcessingJob> job;
    uint64_t generation = 0;
    std::unique_ptr<raw_image_context> context;
    std::optional<power::power_hold> hold;
    wxString prefix;
    wxString input_path;
    wxString output_path;
    wxString detail;        // the file and the system's reason of a failed save
    dng_saved_file written; // the file a successful save published
    int status = 0;
    int remaining = 13;   // progress steps not yet reported (13 per job)
    bool started = false; // the first step was reported
    bool counted = false; // the job was counted as completed
    bool saved = false;
    int output_bits = 0;
    float wb[3] = {1.0f, 1.0f, 1.0f};
    int64_t start_ms = 0;
};

JobProcessorOperation::JobProcessorOperation(const job_runner_services& services) : services_(services)
{
    if (!services_.power)
        services_.power = &power::default_power_backend();
    if (!services_.clock_ms)
        services_.clock_ms = utc_now_ms;
}

void JobProcessorOperation::cancel()
{
    dispatch::operation::cancel();
    cancelCurrentJob();
}

void JobProcessorOperation::postStatusUpdateEvent()
{
    services_.notifications->post({status_notification, this, {}});
}

void JobProcessorOperation::postLogEvent(const wxString& text, int type, const wxString& detail)
{
    appkit::notification n{log_notification, this, {{log_message_key, text}, {log_message_type_key, type}}};
    if (!detail.empty())
        n.user_info[log_detail_key] = detail;
    services_.notifications->post(n);
}

void JobProcessorOperation::main()
{
    while (!is_cancelled()) {
        popped_job popped = services_.queue->remove_job(mContinueJob);
        if (!popped.job)
            continue;
        run_job(std::move(popped));
    }
}

void JobProcessorOperation::run_job(popped_job popped)
{
    job_state s;
    s.job = std::move(popped.job);
    s.generation = popped.generation;
    job_queue& queue = *services_.queue;

    auto report = [&](int n) { report_steps(s, n); };

    try {
        s.hold.emplace(*services_.power, power_assertion_name);
        // The continue flag was set when the job was popped, under the
        // queue's lock, so a cancel since then still counts.
        const OstranaProcessingJob& job = *s.job;
        s.prefix = wxString::Format("[T%d] ", mThreadNumber) + log_name(job.mInputFile.GetFullName());
        s.input_path = job.mInputFile.GetFullPath();
        s.output_path = job.mOutputFile.GetFullPath();
        s.context = std::make_unique<raw_image_context>();

        report(1);
        s.started = true;

        try {
            s.start_ms = services_.clock_ms();
            s.status = run_steps(s);
        } catch (...) {
            s.status = status_exception_in_step;
        }

        if (s.remaining > 0) {
            report(s.remaining);
            if (!mContinueJob.load())
                postLogEvent(s.prefix + ": Canceled.\n", LogMessageTypeCanceled);
        }
        if (s.status != 0)
            postLogEvent(s.prefix + error_line_text(s.status), LogMessageTypeError, s.detail);
        s.counted = true;
        queue.update_job_status(s.generation);
        postStatusUpdateEvent();

        if (s.status == 0 && s.saved && services_.post_save_actions) {
            for (const std::string& note : services_.post_save_actions(job, s.input_path, s.output_path, s.written))
                postLogEvent(s.prefix + ": " + wxString::FromUTF8(note) + ".\n", LogMessageTypeInfo);
        }
    } catch (...) {
        try {
            postLogEvent(
                wxString::Format("[T%d]: ERROR: Unknown exception thrown during image processing.\n", mThreadNumber),
                LogMessageTypeError);
        } catch (...) { }
        // Keep the batch's accounting whole: the job still ends, counted.
        try {
            if (!s.counted) {
                if (s.remaining > 0)
                    report(s.remaining);
                s.counted = true;
                queue.update_job_status(s.generation);
                postStatusUpdateEvent();
            }
        } catch (...) { }
    }

    s.job.reset();
    s.hold.reset();
    if (s.context) {
        if (services_.stages->free_raw_image_context)
            services_.stages->free_raw_image_context(s.context.get());
        s.context.reset();
    }
}

int JobProcessorOperation::run_steps(job_state& s)
{
    const OstranaProcessingJob& job = *s.job;
    const job_stages& st = *services_.stages;
    raw_image_context* ctx = s.context.get();

    auto progress = [&](const char* text) { postLogEvent(s.prefix + text, LogMessageTypeProgress); };
    // One step of the job: it does not start once the job was cancelled
    // (the job then ends with 0); otherwise body() runs, its result goes to
    // `status` and the step's share of the 13 progress steps is reported.
    // The next step may follow when the result is 0.
    int status = 0;
    auto step = [&](int weight, auto&& body) {
        if (!mContinueJob.load())
            return false;
        status = body();
        report_steps(s, weight);
        return status == 0;
    };

    const raf_load_options load = raf_load_options_for(job);
    if (!step(1, [&] { return load_raw_image(st, job, s.input_path, load, *ctx, progress, s.output_bits, s.wb); })) {
        // Why the RAF itself was not read: another user's link, not a
        // regular file, or the system's reason.
        if (!ctx->load_refusal.empty())
            s.detail = log_name(s.input_path) + ": " + wxString::FromUTF8(ctx->load_refusal);
        return status;
    }
    if (!ctx->sidecar_note.empty())
        postLogEvent(s.prefix + ": Sidecar left out (" + wxString::FromUTF8(ctx->sidecar_note) + ").\n",
                     LogMessageTypeInfo);

    // Every other stage's options, filled once from the job and what the
    // load found.
    const stage_plan plan = plan_stages(job, load, *ctx, s.output_bits, s.wb);

    if (!step(1, [&] {
            progress(": RAW processing...\n");
            return st.process_raw_image(ctx, plan.raw);
        }))
        return status;

    // Lens models no lens has fail the file here in both lens modes, before
    // the working space's work: applied, the lens stage checks them;
    // recorded, the save's check runs now on the models and the image size
    // it will see (the stages between change neither).
    if (!step(1, [&] {
            if (plan.lens_on_pixels) {
                progress(": Lens correction...\n");
                return st.apply_lens_corrections(ctx, plan.lens);
            }
            return plan.lens_recorded() ? st.check_recorded_lens_models(ctx, plan.save) : 0;
        }))
        return status;

    if (!run_working_space(st, *ctx, plan, s.output_bits, step, progress))
        return status;

    // Save: its progress is reported before the write.
    if (!step(1, [&] {
            progress(": Saving...\n");
            return 0;
        }))
        return status;
    return save_output(s, plan.save);
}

void JobProcessorOperation::report_steps(job_state& s, int n)
{
    services_.queue->update_task_status(s.generation, static_cast<uint64_t>(n));
    postStatusUpdateEvent();
    s.remaining -= n;
}

int JobProcessorOperation::save_output(job_state& s, const dng_save_options& save)
{
    const OstranaProcessingJob& job = *s.job;
    raw_image_context* ctx = s.context.get();
    s.output_path = resolve_date_tokens(s.output_path, *ctx, job.mDateFormatString, job.mExternalEdit);
    dng_save_report report;
    const int status = services_.stages->write_dng(s.input_path, s.output_path, ctx, save, report);
    if (status != 0) {
        // The reason names the file being written (a new "-2" name beside
        // an earlier output, or the file an external edit replaces).
        const wxString failed_file = report.failed_file.empty()
                                         ? log_name(s.output_path)
                                         : wxString::FromUTF8(appkit::printable_file_name(report.failed_file));
        if (!report.refusal.empty())
            s.detail = failed_file + ": " + wxString::FromUTF8(report.refusal);
        else if (report.system_error != 0)
            s.detail = failed_file + ": " + wxString::FromUTF8(std::strerror(report.system_error));
        return status;
    }
    s.written = report.saved;
    // What the save could not carry over (an edited image's attribute).
    for (const std::string& warning : report.warnings)
        postLogEvent(s.prefix + ": " + log_name(s.output_path) + ": " + wxString::FromUTF8(warning) + ".\n",
                     LogMessageTypeInfo);
    const double seconds = static_cast<double>(services_.clock_ms() - s.start_ms) * 0.001;
    postLogEvent(s.prefix + ": Success. Saved to \"" + log_name(s.output_path) +
                     wxString::Format("\" (%.2fs total).\n", seconds),
                 LogMessageTypeSuccess);
    s.saved = true;
    return status;
}

} // namespace kv::jobs
