/*
 * Sets up a job runner for tests whose stages are fakes: each fake fills a few context fields,
 * records its name and an argument text, and can stop at a gate, throw, or return a chosen status.
 * runner_harness owns the main queue, notification center, job queue, stage table and power
 * recorder, and services() hands these to each JobProcessorOperation that start() creates. Worker
 * threads read fail, throw_in and image without the lock, so tests set them before jobs run. Tests
 * then add jobs and pump the main queue with wait_idle or pump_until so that log and status
 * notifications reach the observers. stop() cancels the workers and delivers what is left, and the
 * destructor calls it.
 */
#pragma once
// A job runner set up with recording fake stages, for tests.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "jobs/job_runner.h"
#include "jobs/tests/counted_numbers.h"
#include "primitives/image/prim_image_memory.h"
#include "tests/support/waits.h"

namespace kv::jobs::testing {

// A point where a fake stage stops until the test lets it go.
class gate {
public:
    // pass_first lets that many arrivals through without waiting. With gate(1), the first arrival
    // sees arrived_ == 1 <= 1 and returns, while the second waits for open().
    explicit gate(int pass_first = 0) : pass_first_(pass_first) { }
    // The arrival is counted and announced before the pass check, so wait_for_arrival also counts
    // stages that pass straight through. Once open_ is set, every later arrival goes on at once.
    void arrive_and_wait()
    {
        std::unique_lock lock(m_);
        ++arrived_;
        cv_.notify_all();
        if (arrived_ <= pass_first_)
            return;
        // A test that failed before it let the stage go must not hang on it.
        if (!cv_.wait_for(lock, kv::test_support::wait_limit, [&] { return open_; }))
            ADD_FAILURE() << "a stage waited at a gate the test did not open within "
                          << kv::test_support::wait_limit.count() << " s";
    }
    // Blocks the test thread until at least n stages have arrived, including passed ones. On the
    // 30 s timeout, ASSERT_TRUE fails and returns from this function only, not from the test.
    void wait_for_arrival(int n = 1)
    {
        std::unique_lock lock(m_);
        ASSERT_TRUE(cv_.wait_for(lock, std::chrono::seconds(30), [&] { return arrived_ >= n; }));
    }
    // Opening cannot be undone; there is no way to close a gate again.
    void open()
    {
        std::lock_guard lock(m_);
        open_ = true;
        cv_.notify_all();
    }

private:
    std::mutex m_;
    std::condition_variable cv_;
    // pass_first_ is fixed after construction; arrived_ and open_ are read and written only under
    // m_.
    int pass_first_ = 0;
    int arrived_ = 0;
    bool open_ = false;
};

// What a fake load puts into the context.
struct fake_image {
    uint32_t filters = filters_xtrans;
    uint16_t iso = 200;
    uint8_t bits = 14;
    uint32_t width = 8, height = 6;
};

// take hands out ids 1, 2, 3… from the running count and ignores its other arguments. release
// ignores the id, so the two counters match only in number.
struct power_recorder : power::power_backend {
    std::mutex m;
    int taken = 0, released = 0;
    bool take(const std::string&, int, const std::string&, uint32_t* id) override
    {
        std::lock_guard lock(m);
        *id = static_cast<uint32_t>(++taken);
        return true;
    }
    void release(uint32_t) override
    {
        std::lock_guard lock(m);
        ++released;
    }
};

class runner_harness {
public:
    dispatch::main_queue mq;
    appkit::notification_center nc{mq};
    counted_numbers numbers;
    job_queue queue{nc, "test.JobQueue", numbers.source()};
    job_stages stages;
    power_recorder power;

    fake_image image;
    // A stage missing from this map returns 0.
    std::map<std::string, int> fail;    // stage name -> status to return
    std::string throw_in;               // stage name that throws
    // The gates are not owned here. Each one must outlive the workers that can reach it.
    std::map<std::string, gate*> gates; // stage name -> gate to stop at
    bool post_save_throws = false;
    dng_save_report save_report;              // what the save tells besides its code
    std::vector<std::string> post_save_notes; // the lines the file actions leave

    // Recorded, under m.
    std::mutex m;
    std::vector<std::string> calls;                 // "stage" per call, in order (per job order with one worker)
    std::map<std::string, std::string> args;        // last argument text per stage
    std::vector<std::pair<int, std::string>> lines; // log type, text (main thread only)
    std::vector<std::string> details;               // each line's detail, "" when none (main thread only)
    std::vector<std::string> post_saved;            // output paths
    std::vector<std::string> post_saved_files;      // the files the saves published, as handed to the actions
    int frees = 0;
    int status_notes = 0;

    // Observers run when the main queue is pumped, which is why lines and details are written
    // without m. The two vectors are pushed together, so the same index refers to the same
    // notification.
    runner_harness()
    {
        nc.add_observer(log_notification, [this](const appkit::notification& n) {
            // A notification without a type is recorded as -1.
            lines.emplace_back(n.number(log_message_type_key, -1), n.text(log_message_key).ToStdString());
            details.push_back(n.text(log_detail_key).ToStdString());
        });
        nc.add_observer(status_notification, [this](const appkit::notification&) { ++status_notes; });
        install_fakes();
    }
    ~runner_harness() { stop(); }

    // The call and its argument are recorded under m, but the gate is waited on after the lock is
    // released, so other workers and the test's reads are not blocked meanwhile. throw_in is
    // checked before fail, so a throw wins over a failure status set for the same stage.
    int enter(const std::string& name, const std::string& arg_text = {})
    {
        gate* g = nullptr;
        {
            std::lock_guard lock(m);
            calls.push_back(name);
            args[name] = arg_text;
            auto it = gates.find(name);
            if (it != gates.end())
                g = it->second;
        }
        if (g)
            g->arrive_and_wait();
        if (throw_in == name)
            throw std::runtime_error("stage threw");
        auto f = fail.find(name);
        return f == fail.end() ? 0 : f->second;
    }

    void install_fakes()
    {
        // Fills in the filters, ISO, bit depth and as-shot white balance (2.0, 1.0, 1.5), which
        // the later stages' options can be derived from.
        stages.load_raf_image = [this](const wxString& path, raw_image_context* c, const raf_load_options& o) {
            c->filters = image.filters;
            c->iso = image.iso;
            c->bits_per_sample = image.bits;
            c->wb_as_shot[0] = 2.0f;
            c->wb_as_shot[1] = 1.0f;
            c->wb_as_shot[2] = 1.5f;
            return enter("load",
                         wxString::Format("%s xmp=%d mn=%d exif=%d make=%s model=%s iptc=%d acr=%d kw=%d:%s "
                                          "norm=%d shift=%d lr=%d%d%d ca=%d vig=%d film=%d",
                                          path, o.build_xmp, o.keep_makernote, o.preserve_exif, o.make_override,
                                          o.model_override, o.preserve_iptc_xmp, o.preserve_acr_settings,
                                          o.append_keywords, o.keywords, o.normalise, o.shift_to_16,
                                          o.disable_lr_sharpening, o.disable_lr_luminance_nr, o.disable_lr_color_nr,
                                          o.ca_applied, o.vignette_applied, o.translate_film_sim)
                             .ToStdString());
        };
        // Sets the size that split_rgb16_to_planes allocates with; this is 8×6 unless the test
        // changes image.
        stages.process_raw_image = [this](raw_image_context* c, const raw_processing_options& o) {
            c->width = image.width;
            c->height = image.height;
            return enter("raw", std::to_string(o.raw_process_type));
        };
        stages.apply_lens_corrections = [this](raw_image_context*, const lens_correction_options& o) {
            return enter("lens",
                         std::to_string(o.distortion) + std::to_string(o.lateral_ca) + std::to_string(o.vignetting));
        };
        stages.check_recorded_lens_models = [this](raw_image_context*, const dng_save_options& o) {
            return enter("lens_check", std::to_string(o.distortion_opcode) +
                                           std::to_string(o.chromatic_aberration_opcode) +
                                           std::to_string(o.vignetting_opcode));
        };
        // Allocates three planes and three scratch planes of the context size. plane_step keeps
        // the step reported by the last allocation.
        stages.split_rgb16_to_planes = [this](raw_image_context* c, const split_options& o) {
            int step = 0;
            for (int i = 0; i < 3; ++i) {
                c->planes[i].reset(prim_image_alloc_f32(int(c->width), int(c->height), &step));
                c->scratch_planes[i].reset(prim_image_alloc_f32(int(c->width), int(c->height), &step));
            }
            c->plane_step = step;
            return enter("split", wxString::Format("%d %g", o.subtract_black, o.exponent).ToStdString());
        };
        stages.to_nr_space = [this](raw_image_context*, const nr_space_options& o) {
            return enter("to_nr",
                         wxString::Format("%d %g %g %g %g", o.prefilter, o.transfer_exponent, o.wb[0], o.wb[1], o.wb[2])
                             .ToStdString());
        };
        // Both record whether they were handed the context's current planes.
        auto xtrans_args = [](const xtrans_post_options& o) {
            bool planes = true;
            for (int i = 0; i < 3; ++i)
                planes = planes && o.planes_a[i] && o.planes_b[i] && o.planes_a[i] != o.planes_b[i];
            return wxString::Format("%d %d %d %d %d %d", planes, o.width, o.height, o.row_step, o.strengthen,
                                    o.raw_process_type)
                .ToStdString();
        };
        stages.xtrans_post_smooth = [this, xtrans_args](const xtrans_post_options& o) {
            return enter("smooth", xtrans_args(o));
        };
        stages.xtrans_post_deconvolve = [this, xtrans_args](const xtrans_post_options& o) {
            return enter("deconvolve", xtrans_args(o));
        };
        stages.reduce_luminance_noise_stage1 = [this](raw_image_context*, const luminance_nr1_options& o) {
            return enter("lum1", wxString::Format("%d %.4f", o.iso, o.strength).ToStdString());
        };
        stages.reduce_color_noise = [this](raw_image_context*, const color_nr_options& o) {
            return enter("color", wxString::Format("%.4f %g", o.strength, o.prepass_radius).ToStdString());
        };
        stages.sharpen_luminance = [this](raw_image_context*, const sharpen_options& o) {
            return enter("sharpen", std::to_string(o.level) + " " + std::to_string(o.iso));
        };
        stages.light_deconvolution = [this](raw_image_context*, const light_deconvolution_options& o) {
            return enter("light", std::to_string(o.iso));
        };
        stages.luminance_nr_stage2 = [this](const luminance_nr2_options& o) {
            // ok is 1 when all three buffers are present and a0 has the fake image's size.
            bool ok = o.a0.data && o.b0.data && o.b1.data && o.a0.width == image.width && o.a0.height == image.height;
            return enter("lum2",
                         wxString::Format("%d %g %.4f %g", ok, o.noise_level, o.strength, o.blend).ToStdString());
        };
        stages.from_nr_space = [this](raw_image_context*, const nr_space_options& o) {
            return enter("from_nr",
                         wxString::Format("%g %g %g %g", o.transfer_exponent, o.wb[0], o.wb[1], o.wb[2]).ToStdString());
        };
        stages.join_planes_to_rgb16 = [this](raw_image_context*, const join_options& o) {
            return enter("join", std::to_string(o.output_bits));
        };
        stages.write_dng = [this](const wxString& in, wxString& out, raw_image_context*, const dng_save_options& o,
                                  dng_save_report& report) {
            int status =
                enter("write", wxString::Format("%s -> %s profile=%d bits=%d comp=%d ops=%d%d%d "
                                                "bs=%d bn=%d nri=%d exif=%d mn=%d xmp=%d prev=%d/%d ext=%d",
                                                in, out, o.camera_profile_type, o.bits_per_sample, o.compression_code,
                                                o.distortion_opcode, o.chromatic_aberration_opcode, o.vignetting_opcode,
                                                o.baseline_sharpness_choice, o.baseline_noise_choice,
                                                o.noise_reduction_indicator, o.keep_exif, o.keep_makernote, o.keep_xmp,
                                                o.preview_size, o.preview_quality, o.external_edit)
                                   .ToStdString());
            // On success the requested name gains "-2", so tests can tell the writer's name from
            // the one asked for. The report is copied whatever the status.
            if (status == 0)
                out += "-2"; // the writer reports the name it chose
            report = save_report;
            return status;
        };
        // The real free runs first; the counter then lets tests check that each context was freed
        // exactly once.
        stages.free_raw_image_context = [this](raw_image_context* c) {
            ::free_raw_image_context(c);
            std::lock_guard lock(m);
            ++frees;
        };
    }

    // Starts from the default services and swaps in the harness's own objects. Every clock reading
    // is 1000, so any difference between two readings is 0.
    job_runner_services services()
    {
        job_runner_services s = default_job_runner_services();
        s.queue = &queue;
        s.notifications = &nc;
        s.stages = &stages;
        s.power = &power;
        s.clock_ms = [] { return int64_t(1000); };
        // The throw comes before anything is recorded, so a throwing action leaves post_saved
        // unchanged. Each call returns its own copy of post_save_notes.
        s.post_save_actions = [this](const OstranaProcessingJob&, const wxString&, const wxString& out,
                                     const dng_saved_file& written) {
            if (post_save_throws)
                throw std::runtime_error("post-save threw");
            std::lock_guard lock(m);
            post_saved.push_back(out.ToStdString());
            post_saved_files.push_back(written.path);
            return post_save_notes;
        };
        return s;
    }

    // Worker threads are numbered from 1. started tells stop() how many sleepers to wake.
    void start(int workers)
    {
        for (int k = 1; k <= workers; ++k) {
            auto op = std::make_unique<JobProcessorOperation>(services());
            op->setThreadNumber(k);
            ASSERT_TRUE(ops.add(std::move(op)));
        }
        started = workers;
    }

    // The defaults give tests a single RAF input and its DNG output.
    void add(const OstranaConversionOptionsObject& o, const std::string& input = "/photos/DSCF0001.RAF",
             const std::string& output = "/out/DSCF0001.dng")
    {
        queue.add_job(std::make_unique<OstranaProcessingJob>(o, wxFileName(input), wxFileName(output)));
    }

    // Pumps the main queue until the batch has ended (counters back to 0).
    void wait_idle()
    {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (queue.total_jobs() != 0) {
            mq.wait_and_drain(std::chrono::milliseconds(5));
            ASSERT_LT(std::chrono::steady_clock::now(), deadline);
        }
    }

    // Pumps until the condition holds.
    template <typename Pred>
    void pump_until(Pred pred)
    {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!pred()) {
            mq.wait_and_drain(std::chrono::milliseconds(5));
            ASSERT_LT(std::chrono::steady_clock::now(), deadline);
        }
    }

    // Stops the workers the way quitting does, then delivers what is left.
    void stop()
    {
        if (stopped)
            return;
        stopped = true;
        queue.drain([this] { ops.for_each([](dispatch::operation& op) { op.cancel(); }); });
        queue.wake(static_cast<size_t>(started));
        ops.wait_until_all_finished();
        mq.drain();
    }

    // Reads lines without the lock, so call it only from the main thread once pumping is done.
    std::vector<std::string> texts()
    {
        std::vector<std::string> out;
        for (auto& l : lines)
            out.push_back(l.second);
        return out;
    }
    std::vector<std::string> recorded_calls()
    {
        std::lock_guard lock(m);
        return calls;
    }
    // operator[] inserts an empty entry for a stage that never ran, so such a stage yields "".
    std::string arg(const std::string& stage)
    {
        std::lock_guard lock(m);
        return args[stage];
    }

    // ops, started and stopped belong to start() and stop(); tests do not set them.
    dispatch::operation_queue ops;
    int started = 0;
    bool stopped = false;
};

} // namespace kv::jobs::testing
