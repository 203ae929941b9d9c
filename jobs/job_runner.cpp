#include "jobs/job_runner.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>
#include <optional>
#include <utility>

#include "jobs/date_tokens.h"
#include "jobs/noise_reduction_strengths.h"
#include "jobs/post_save_actions.h"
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

stage_float_plane plane_of(const raw_image_context& c, float* data)
{
    return stage_float_plane{data, c.width, c.height, c.plane_step};
}

} // namespace

job_runner_services default_job_runner_services()
{
    job_runner_services s;
    s.power = &power::default_power_backend();
    s.post_save_actions = apply_post_save_actions;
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
    int status = 0;
    int remaining = 13;     // progress steps not yet reported (13 per job)
    bool started = false;   // the first step was reported
    bool counted = false;   // the job was counted as completed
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

void JobProcessorOperation::postLogEvent(const wxString& text, int type)
{
    services_.notifications->post(
        {log_notification, this, {{log_message_key, text}, {log_message_type_key, type}}});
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

    auto report = [&](int n) {
        queue.update_task_status(s.generation, static_cast<uint64_t>(n));
        postStatusUpdateEvent();
        s.remaining -= n;
    };

    try {
        s.hold.emplace(*services_.power, power_assertion_name);
        // The continue flag was set when the job was popped, under the
        // queue's lock, so a cancel since then still counts.
        const OstranaProcessingJob& job = *s.job;
        s.prefix = wxString::Format("[T%d] ", mThreadNumber) + job.mInputFile.GetFullName();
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
            postLogEvent(s.prefix + error_line_text(s.status), LogMessageTypeError);
        s.counted = true;
        queue.update_job_status(s.generation);
        postStatusUpdateEvent();

        if (s.status == 0 && s.saved && services_.post_save_actions)
            services_.post_save_actions(job, s.input_path, s.output_path);
    } catch (...) {
        try {
            postLogEvent(wxString::Format("[T%d]: ERROR: Unknown exception thrown during image processing.\n",
                                          mThreadNumber),
                         LogMessageTypeError);
        } catch (...) {
        }
        // Keep the batch's accounting whole: the job still ends, counted.
        try {
            if (!s.counted) {
                if (s.remaining > 0)
                    report(s.remaining);
                s.counted = true;
                queue.update_job_status(s.generation);
                postStatusUpdateEvent();
            }
        } catch (...) {
        }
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
    job_queue& queue = *services_.queue;

    auto continuing = [&] { return mContinueJob.load(); };
    auto progress = [&](const char* text) { postLogEvent(s.prefix + text, LogMessageTypeProgress); };
    auto count = [&](int n) {
        queue.update_task_status(s.generation, static_cast<uint64_t>(n));
        postStatusUpdateEvent();
        s.remaining -= n;
    };

    const wxString make = job.mOverwriteMake ? job.mMake : wxString();
    const wxString model = job.mOverwriteModel ? job.mModel : wxString();
    const wxString keywords = job.mAppendXmpKeywords ? job.mKeywords : wxString();
    const bool keywords_on = job.mAppendXmpKeywords && !keywords.empty();
    const int L = job.mLuminanceNoiseReductionLevel;
    const int C = job.mColorNoiseReductionLevel;
    const int S = job.mSharpeningLevel;
    const bool lens_in_file = job.mLensCorrectionsType != 2;
    const bool lens_opcodes = job.mLensCorrectionsType == 0;
    const int nr_indicator =
        noise_reduction_indicator(L, C, job.mDisableLightroomLuminanceNR, job.mDisableLightroomColorNR);

    // Load.
    if (!continuing())
        return 0;
    progress(": Loading RAW image...\n");
    int status = st.load_raf_image(s.input_path, ctx, keywords_on || job.mPreserveIptcXmp || job.mPreserveExif,
                                   job.mPreserveMakernote, job.mPreserveExif, make, model, job.mPreserveIptcXmp,
                                   job.mPreserveAdobeCameraRawSettings, keywords_on, keywords, true, true,
                                   job.mDisableLightroomSharpening, job.mDisableLightroomLuminanceNR,
                                   job.mDisableLightroomColorNR,
                                   job.mUseLensChromaticAberrationCorrection && lens_in_file,
                                   job.mUseLensVignettingCorrection && lens_in_file,
                                   job.mTranslateFilmSimulationToCameraProfile);
    s.output_bits = job.mBitsPerSample != 0 ? job.mBitsPerSample : ctx->bits_per_sample;
    if (status == 0) {
        if (job.mOverwriteMake && !make.empty())
            copy_override(ctx->make_override, make);
        if (job.mOverwriteModel && !model.empty())
            copy_override(ctx->model_override, model);
        std::copy(std::begin(ctx->wb_as_shot), std::end(ctx->wb_as_shot), s.wb);
    }
    count(1);
    if (status)
        return status;

    const int iso = ctx->iso;
    const noise_reduction_strengths nr = compute_noise_reduction_strengths(ctx->iso, L, C);

    // RAW processing.
    if (!continuing())
        return 0;
    progress(": RAW processing...\n");
    status = st.process_raw_image(ctx, job.mRawProcessType);
    count(1);
    if (status)
        return status;

    // Lens corrections applied to the pixels.
    if (!continuing())
        return 0;
    if (job.mLensCorrectionsType == 1) {
        progress(": Lens correction...\n");
        status = st.apply_lens_corrections(ctx, job.mUseLensDistortionCorrection,
                                           job.mUseLensChromaticAberrationCorrection,
                                           job.mUseLensVignettingCorrection);
    }
    count(1);
    if (status)
        return status;

    const bool xtrans = ctx->filters == filters_xtrans;
    const bool short_path = !xtrans && L == 1 && C == 1 && S == 1 && iso > short_path_iso_above;

    if (short_path) {
        if (!continuing())
            return 0;
        if (s.output_bits != 16) {
            progress(": Bit depth conversion...\n");
            status = st.split_rgb16_to_planes(ctx, 1, 1.0f);
            if (status == 0)
                status = st.join_planes_to_rgb16(ctx, s.output_bits);
        }
        count(8);
        if (status)
            return status;
    } else {
        // Planes.
        if (!continuing())
            return 0;
        status = st.split_rgb16_to_planes(ctx, 1, 1.0f);
        count(1);
        if (status)
            return status;

        // Working space.
        if (!continuing())
            return 0;
        status = st.to_nr_space(ctx, nr.prefilter ? 1 : 0, 0.0f, s.wb[0], s.wb[1], s.wb[2]);
        count(1);
        if (status)
            return status;

        // X-Trans post-processing.
        if (!continuing())
            return 0;
        if (xtrans) {
            progress(": X-Trans RAW post processing...\n");
            bool all_planes = true;
            for (int i = 0; i < 3; ++i)
                all_planes = all_planes && ctx->planes[i] && ctx->scratch_planes[i];
            if (!all_planes) {
                status = status_out_of_memory;
            } else {
                const int w = static_cast<int>(ctx->width), h = static_cast<int>(ctx->height);
                status = st.xtrans_post_smooth(ctx->planes[0].get(), ctx->planes[1].get(), ctx->planes[2].get(),
                                               ctx->scratch_planes[0].get(), ctx->scratch_planes[1].get(),
                                               ctx->scratch_planes[2].get(), w, h, ctx->plane_step, 1, 0,
                                               job.mRawProcessType);
                if (status == 0)
                    status = st.xtrans_post_deconvolve(ctx->scratch_planes[0].get(), ctx->planes[0].get(), w, h,
                                                       ctx->plane_step, 1, 0, job.mRawProcessType);
                if (status == 0) {
                    std::swap(ctx->planes[1], ctx->scratch_planes[1]);
                    std::swap(ctx->planes[2], ctx->scratch_planes[2]);
                }
            }
        }
        count(1);
        if (status)
            return status;

        // Luminance noise reduction, stage 1.
        if (!continuing())
            return 0;
        if (L != 1) {
            progress(": Luminance noise reduction stage 1...\n");
            status = st.reduce_luminance_noise_stage1(ctx, iso, std::max(nr.stage1_strength, 0.0f));
        }
        count(1);
        if (status)
            return status;

        // Colour noise reduction.
        if (!continuing())
            return 0;
        if (C != 1) {
            progress(": Color noise reduction...\n");
            status = st.reduce_color_noise(ctx, nr.colour_strength, nr.prepass_radius);
        }
        count(1);
        if (status)
            return status;

        // Sharpening.
        if (!continuing())
            return 0;
        if (S != 1) {
            progress(": Sharpening...\n");
            status = st.sharpen_luminance(ctx, S, iso);
        } else if (iso <= short_path_iso_above) {
            status = st.light_deconvolution(ctx, iso);
        }
        count(1);
        if (status)
            return status;

        // Luminance noise reduction, stage 2.
        if (!continuing())
            return 0;
        if (L != 1) {
            progress(": Luminance noise reduction stage 2 ...\n");
            if (nr.run_stage2)
                status = st.luminance_nr_stage2(plane_of(*ctx, ctx->planes[0].get()),
                                                plane_of(*ctx, ctx->scratch_planes[0].get()),
                                                plane_of(*ctx, ctx->scratch_planes[1].get()), 0.0f,
                                                nr.stage2_strength, nr.stage2_blend);
        }
        count(1);
        if (status)
            return status;

        // Back to RGB.
        if (!continuing())
            return 0;
        status = st.from_nr_space(ctx, 0.0f, s.wb[0], s.wb[1], s.wb[2]);
        if (status == 0)
            status = st.join_planes_to_rgb16(ctx, s.output_bits);
        count(1);
        if (status)
            return status;
    }

    // Save.
    if (!continuing())
        return 0;
    progress(": Saving...\n");
    count(1);
    s.output_path = resolve_date_tokens(s.output_path, *ctx, job.mDateFormatString, job.mExternalEdit);
    status = st.write_dng(s.input_path, s.output_path, ctx, job.mCameraProfileType, s.output_bits,
                          job.mCompressionType, job.mUseLensDistortionCorrection && lens_opcodes,
                          job.mUseLensChromaticAberrationCorrection && lens_opcodes,
                          job.mUseLensVignettingCorrection && lens_opcodes, job.mBaselineSharpnessFlag,
                          job.mBaselineNoiseFlag, nr_indicator, job.mPreserveExif, job.mPreserveMakernote,
                          job.mPreserveIptcXmp || keywords_on, job.mPreviewSize, job.mPreviewQuality,
                          job.mExternalEdit);
    if (status == 0) {
        const double seconds = static_cast<double>(services_.clock_ms() - s.start_ms) * 0.001;
        postLogEvent(s.prefix + ": Success. Saved to \"" + s.output_path +
                         wxString::Format("\" (%.2fs total).\n", seconds),
                     LogMessageTypeSuccess);
        s.saved = true;
    }
    return status;
}

} // namespace kv::jobs
