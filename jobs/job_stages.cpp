/*
 * Builds the program's stage table once: each job_stages entry is bound to the real stage,
 * directly where the stage already has the entry's exact signature, otherwise through a lambda
 * that unpacks the entry's options record into the stage's positional arguments. The table is
 * read-only after it is built, and product_job_stages hands every caller the same instance.
 */
#include "jobs/job_stages.h"

#include "workspace/chroma_nr.h"
#include "workspace/float_planes.h"
#include "workspace/luma_nr_stage1.h"
#include "workspace/luma_nr_stage2.h"
#include "workspace/nr_space.h"
#include "workspace/sharpening.h"
#include "workspace/xtrans_postprocess.h"

namespace kv::jobs {

namespace {

// Takes the overload of a stage whose signature is exactly the entry's.
template <typename R, typename... Args>
void wire(std::function<R(Args...)>& entry, R (*stage)(Args...))
{
    // Both R and Args are deduced from the entry as well, so the stage name must resolve to a
    // function with exactly the entry's signature; an overload that would need a conversion does
    // not match, and the build fails.
    entry = stage;
}

job_stages build_product_stages()
{
    job_stages s;
    // load_raf_image already has the entry's shape (path, context pointer, options, int result),
    // so it is wired without a lambda.
    wire(s.load_raf_image, ::load_raf_image);
    s.process_raw_image = [](raw_image_context* c, const raw_processing_options& o) {
        // The stage takes the context by reference, so the caller must pass a non-null context.
        return process_raw_image(*c, o);
    };
    s.apply_lens_corrections = [](raw_image_context* c, const lens_correction_options& o) {
        return apply_lens_corrections(*c, o);
    };
    s.check_recorded_lens_models = [](raw_image_context* c, const dng_save_options& o) {
        return check_recorded_lens_models(*c, o);
    };
    s.split_rgb16_to_planes = [](raw_image_context* c, const split_options& o) {
        // The record holds subtract_black as an int, so any non-zero value becomes true.
        return split_rgb16_to_planes(c, o.subtract_black != 0, o.exponent);
    };
    s.to_nr_space = [](raw_image_context* c, const nr_space_options& o) {
        // The three white-balance gains go in as separate arguments in R, G, B order, and the same
        // record serves from_nr_space below.
        return to_nr_space(c, o.prefilter != 0, o.transfer_exponent, o.wb[0], o.wb[1], o.wb[2]);
    };
    s.xtrans_post_smooth = [](const xtrans_post_options& o) {
        return xtrans_post_smooth(o.planes_a, o.planes_b, o.width, o.height, o.row_step, o.strengthen,
                                  o.raw_process_type);
    };
    s.xtrans_post_deconvolve = [](const xtrans_post_options& o) {
        // Only the first plane of each set is passed: the deconvolution reads B0 and writes A0,
        // the opposite direction to the smoothing above.
        return xtrans_post_deconvolve(o.planes_b[0], o.planes_a[0], o.width, o.height, o.row_step, o.strengthen,
                                      o.raw_process_type);
    };
    s.reduce_luminance_noise_stage1 = [](raw_image_context* c, const luminance_nr1_options& o) {
        return reduce_luminance_noise_stage1(c, o.iso, o.strength);
    };
    s.reduce_color_noise = [](raw_image_context* c, const color_nr_options& o) {
        return reduce_color_noise(c, o.strength, o.prepass_radius);
    };
    s.sharpen_luminance = [](raw_image_context* c, const sharpen_options& o) {
        return sharpen_luminance(c, o.level, o.iso);
    };
    s.light_deconvolution = [](raw_image_context* c, const light_deconvolution_options& o) {
        return light_deconvolution(c, o.iso);
    };
    // The runner's stage-2 strength is the weight of the Wiener average in
    // the result, its blend value the factor on the estimated noise level.
    s.luminance_nr_stage2 = [](const luminance_nr2_options& o) {
        // The stage gets pointers to the plane views inside the record, so they stay valid only as
        // long as the record passed in.
        return luminance_nr_stage2(&o.a0, &o.b0, &o.b1, o.noise_level, o.strength, o.blend);
    };
    s.from_nr_space = [](raw_image_context* c, const nr_space_options& o) {
        return from_nr_space(c, o.transfer_exponent, o.wb[0], o.wb[1], o.wb[2]);
    };
    s.join_planes_to_rgb16 = [](raw_image_context* c, const join_options& o) {
        return join_planes_to_rgb16(c, o.output_bits);
    };
    s.write_dng = [](const wxString& in, wxString& out, raw_image_context* c, const dng_save_options& o,
                     dng_save_report& report) { return write_dng(in, out, *c, o, &report); };
    s.free_raw_image_context = ::free_raw_image_context;
    return s;
}

} // namespace

const job_stages& product_job_stages()
{
    // A function-local static is initialised once, on the first call, even when several workers
    // call at the same time; later calls return the same table.
    static const job_stages stages = build_product_stages();
    return stages;
}

} // namespace kv::jobs
