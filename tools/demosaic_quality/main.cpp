// Demosaic quality and speed against LibRaw's dcraw_emu on the same mosaics.
//
//   kv_demosaic_quality [--size WxH] [--zone N] [--work DIR] [--no-libraw]
//   kv_demosaic_quality --noisy [--size WxH]
//
// Builds a synthetic photographic scene (default 6000 x 4000) and a grey
// zone plate, mosaics both through X-Trans and Bayer layouts, demosaics them
// with our four routines and with dcraw_emu (-4 -T -o 0 -r 1 1 1 1 -q 3, read
// from a CFA DNG of the same samples), and prints per-channel PSNR against
// the ground truth, the zone plate's false colour, our megapixels per second
// at 1, 2, 4 and 8 threads, and dcraw_emu's wall time in the same run.
// With --noisy: the Bayer routines on the scene's mosaic with sensor noise
// at ISO 12800, 25600 and 51200, scored against the clean scene.
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "demosaic/demosaic.h"
#include "platform/sysinfo/sysinfo.h"
#include "tools/demosaic_quality/cfa_files.h"
#include "tools/demosaic_quality/synthetic_scene.h"

extern char** environ;

using namespace kv::demosaic_quality;

namespace {

constexpr int border = 16; // left out of every measure

struct scores {
    double psnr[3] = {0, 0, 0};
    double false_colour = 0; // RMS of R-G and B-G on the zone plate, % of full scale
};

double psnr_of(const rgb_image& truth, const std::vector<uint16_t>& out, int k)
{
    double se = 0;
    size_t n = 0;
    for (int y = border; y < truth.height - border; ++y)
        for (int x = border; x < truth.width - border; ++x) {
            const size_t i = (static_cast<size_t>(y) * truth.width + x) * 3 + k;
            const double d = static_cast<double>(out[i]) - truth.samples[i];
            se += d * d;
            ++n;
        }
    const double mse = se / static_cast<double>(n);
    return mse > 0 ? 10.0 * std::log10(65535.0 * 65535.0 / mse) : 999.0;
}

double false_colour_of(const rgb_image& plate, const std::vector<uint16_t>& out)
{
    double s = 0;
    size_t n = 0;
    for (int y = border; y < plate.height - border; ++y)
        for (int x = border; x < plate.width - border; ++x) {
            const uint16_t* p = &out[(static_cast<size_t>(y) * plate.width + x) * 3];
            const double rg = static_cast<double>(p[0]) - p[1], bg = static_cast<double>(p[2]) - p[1];
            s += (rg * rg + bg * bg) / 2;
            ++n;
        }
    return 100.0 * std::sqrt(s / static_cast<double>(n)) / 65535.0;
}

using clock_type = std::chrono::steady_clock;

// Our routine on a mosaic: the output and the seconds it took.
std::vector<uint16_t> ours(const rgb_image& img, const std::vector<uint16_t>& mosaic, bool xtrans, bool alt,
                           int threads, double* seconds)
{
    std::vector<uint16_t> out(img.samples.size());
    kv::sysinfo::force_active_cpu_count(threads);
    const auto t0 = clock_type::now();
    int rc;
    if (xtrans)
        rc = (alt ? xtrans_demosaic_alt : xtrans_demosaic)("X-T3", img.width, img.height, 0, 0, img.height, img.width,
                                                           1.0f, 1.0f, 1.0f, xtrans_layout, mosaic.data(), out.data());
    else
        rc = (alt ? demosaic_bayer_mt_alt : demosaic_bayer_mt)(img.width, img.height, 0, 0, img.height, img.width,
                                                               bayer_rggb, 65535, mosaic.data(), out.data(), threads);
    *seconds = std::chrono::duration<double>(clock_type::now() - t0).count();
    kv::sysinfo::force_active_cpu_count(0);
    if (rc != 0)
        std::fprintf(stderr, "demosaic failed: %d\n", rc);
    return out;
}

bool run_program(const std::vector<std::string>& args)
{
    std::vector<char*> argv;
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid;
    if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0)
        return false;
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// dcraw_emu on a CFA DNG of the mosaic; empty when it is not available.
std::vector<uint16_t> libraw(const rgb_image& img, const std::vector<uint16_t>& mosaic, bool xtrans,
                             const std::string& work, const std::string& name, double* seconds)
{
    static const uint8_t rggb[4] = {0, 1, 1, 2};
    const std::string dng = work + "/" + name + ".dng";
    std::string error;
    if (!write_cfa_dng(dng, img.width, img.height, mosaic, xtrans ? xtrans_layout : rggb, xtrans ? 36 : 4, &error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return {};
    }
    const auto t0 = clock_type::now();
    const bool ok = run_program({"dcraw_emu", "-4", "-T", "-o", "0", "-r", "1", "1", "1", "1", "-q", "3", dng});
    *seconds = std::chrono::duration<double>(clock_type::now() - t0).count();
    if (!ok) {
        std::fprintf(stderr, "dcraw_emu failed on %s\n", dng.c_str());
        return {};
    }
    int w = 0, h = 0;
    std::vector<uint16_t> out;
    if (!read_rgb16_tiff(dng + ".tiff", &w, &h, &out, &error) || w != img.width || h != img.height) {
        std::fprintf(stderr, "dcraw_emu output unusable (%s, %dx%d)\n", error.c_str(), w, h);
        return {};
    }
    std::remove(dng.c_str());
    std::remove((dng + ".tiff").c_str());
    // dcraw_emu stretches the data to its own idea of the white level (the
    // largest sample rather than the DNG's WhiteLevel): undo that scale,
    // fitted on the sites where the output keeps the raw sample.
    double sxy = 0, sxx = 0;
    for (int y = border; y < img.height - border; ++y)
        for (int x = border; x < img.width - border; ++x) {
            const int f = xtrans ? xtrans_layout[(y % 6) * 6 + x % 6] : rggb[(y & 1) * 2 + (x & 1)];
            const double m = mosaic[static_cast<size_t>(y) * img.width + x];
            sxy += m * out[(static_cast<size_t>(y) * img.width + x) * 3 + f];
            sxx += m * m;
        }
    const double scale = sxx > 0 ? sxy / sxx : 1.0;
    for (uint16_t& v : out)
        v = static_cast<uint16_t>(std::lround(std::min(65535.0, v / scale)));
    return out;
}

// PSNR of each channel and of all three against the clean scene, at each
// ISO speed, for both Bayer routines.
void noisy_bayer(const rgb_image& scene)
{
    const std::vector<uint16_t> clean = mosaic_of(scene, false);
    std::printf("| routine | ISO | PSNR R | PSNR G | PSNR B | PSNR all |\n|---|---|---|---|---|---|\n");
    for (int iso : {0, 12800, 25600, 51200}) {
        const std::vector<uint16_t> m = iso ? add_sensor_noise(clean, iso) : clean;
        for (bool alt : {false, true}) {
            double unused = 0;
            const std::vector<uint16_t> out = ours(scene, m, false, alt, 8, &unused);
            double p[3], mse = 0;
            for (int k = 0; k < 3; ++k) {
                p[k] = psnr_of(scene, out, k);
                mse += 65535.0 * 65535.0 / std::pow(10.0, p[k] / 10.0) / 3.0;
            }
            std::printf("| %s | %s | %.2f | %.2f | %.2f | %.2f |\n",
                        alt ? "demosaic_bayer_mt_alt" : "demosaic_bayer_mt",
                        iso ? std::to_string(iso).c_str() : "clean", p[0], p[1], p[2],
                        10.0 * std::log10(65535.0 * 65535.0 / mse));
        }
    }
}

} // namespace

int main(int argc, char** argv)
{
    int W = 6000, H = 4000, Z = 1200;
    std::string work = "/tmp";
    bool use_libraw = true, noisy = false;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--size" && i + 1 < argc)
            std::sscanf(argv[++i], "%dx%d", &W, &H);
        else if (a == "--zone" && i + 1 < argc)
            Z = std::atoi(argv[++i]);
        else if (a == "--work" && i + 1 < argc)
            work = argv[++i];
        else if (a == "--no-libraw")
            use_libraw = false;
        else if (a == "--noisy")
            noisy = true;
        else {
            std::fprintf(stderr, "usage: %s [--size WxH] [--zone N] [--work DIR] [--no-libraw] [--noisy]\n", argv[0]);
            return 2;
        }
    }
    std::printf("scene %dx%d, zone plate %dx%d, measures leave out a %d-pixel border\n\n", W, H, Z, Z, border);
    const rgb_image scene = make_photo_scene(W, H);
    if (noisy) {
        noisy_bayer(scene);
        return 0;
    }
    const rgb_image plate = make_zone_plate(Z);
    const double mp = W * static_cast<double>(H) / 1e6;
    const int thread_counts[] = {1, 2, 4, 8};

    std::printf("| routine | PSNR R | PSNR G | PSNR B | zone false colour %% | MP/s 1 | MP/s 2 | MP/s 4 | MP/s 8 | "
                "time 8 thr / dcraw_emu |\n|---|---|---|---|---|---|---|---|---|---|\n");
    for (bool xtrans : {true, false}) {
        const std::vector<uint16_t> ms = mosaic_of(scene, xtrans), mz = mosaic_of(plate, xtrans);
        double lib_seconds = 0, unused = 0;
        scores lib;
        bool have_lib = false;
        if (use_libraw) {
            std::vector<uint16_t> ls = libraw(scene, ms, xtrans, work, xtrans ? "kv_q_xt" : "kv_q_bayer", &lib_seconds);
            std::vector<uint16_t> lz = libraw(plate, mz, xtrans, work, xtrans ? "kv_qz_xt" : "kv_qz_bayer", &unused);
            if (!ls.empty() && !lz.empty()) {
                have_lib = true;
                for (int k = 0; k < 3; ++k)
                    lib.psnr[k] = psnr_of(scene, ls, k);
                lib.false_colour = false_colour_of(plate, lz);
            }
        }
        for (bool alt : {false, true}) {
            scores s;
            double mps[4] = {}, seconds8 = 0;
            std::vector<uint16_t> out;
            for (int t = 0; t < 4; ++t) {
                double sec = 0;
                out = ours(scene, ms, xtrans, alt, thread_counts[t], &sec);
                mps[t] = mp / sec;
                if (thread_counts[t] == 8)
                    seconds8 = sec;
            }
            for (int k = 0; k < 3; ++k)
                s.psnr[k] = psnr_of(scene, out, k);
            std::vector<uint16_t> oz = ours(plate, mz, xtrans, alt, 8, &unused);
            s.false_colour = false_colour_of(plate, oz);
            const char* name = xtrans ? (alt ? "xtrans_demosaic_alt" : "xtrans_demosaic")
                                      : (alt ? "demosaic_bayer_mt_alt" : "demosaic_bayer_mt");
            std::printf("| %s | %.2f | %.2f | %.2f | %.3f | %.1f | %.1f | %.1f | %.1f | ", name, s.psnr[0], s.psnr[1],
                        s.psnr[2], s.false_colour, mps[0], mps[1], mps[2], mps[3]);
            if (have_lib)
                std::printf("%.2f s / %.2f s |\n", seconds8, lib_seconds);
            else
                std::printf("%.2f s / - |\n", seconds8);
        }
        if (have_lib)
            std::printf(
                "| dcraw_emu -q 3 (%s) | %.2f | %.2f | %.2f | %.3f | | | | | %.2f s (decode + demosaic + TIFF) |\n",
                xtrans ? "X-Trans 3-pass" : "AHD", lib.psnr[0], lib.psnr[1], lib.psnr[2], lib.false_colour,
                lib_seconds);
        std::fflush(stdout);
    }
    return 0;
}
