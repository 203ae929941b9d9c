// Writes a synthetic RAF file with a photograph-like scene.
//   kv_rafwriter OUT.RAF [--preset NAME] [--model M] [--size WxH]
//                [--form plain|packed|compressed] [--bits N] [--iso N] [--seed N] [--full-exif]
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "tools/rafwriter/raf_writer.h"

using namespace kv::rafwriter;

static int usage()
{
    std::fprintf(stderr,
                 "usage: kv_rafwriter OUT.RAF [--preset "
                 "xtrans-small|bayer-small|bayer-lens|xtrans-sample|bayer-sample|xtrans-24mp|xtrans-26mp|bayer-51mp]\n"
                 "                    [--model NAME] [--bayer] [--size WxH] [--form plain|packed|compressed]\n"
                 "                    [--bits N] [--iso N] [--seed N] [--full-exif]\n");
    return 2;
}

int main(int argc, char** argv)
{
    // The first argument must be the output path; a missing one, or an option in its place, prints
    // the usage.
    if (argc < 2 || argv[1][0] == '-')
        return usage();
    std::string out = argv[1];
    raf_description d;
    // Defaults come from the xtrans-small preset. A later --preset replaces the whole description,
    // so any option given before it is lost.
    preset_description("xtrans-small", &d);
    uint32_t seed = 1;
    for (int i = 2; i < argc; ++i) {
        std::string a = argv[i];
        // Advances i past the option's value and returns it, or nullptr when the option is the
        // last argument.
        auto next = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
        const char* v = nullptr;
        if (a == "--bayer") {
            d.xtrans = false;
            continue;
        }
        if (a == "--full-exif") {
            d.full_exif = true;
            continue;
        }
        // Every option except --bayer and --full-exif takes a value; an option given without one
        // prints the usage.
        if (!(v = next()))
            return usage();
        if (a == "--preset") {
            if (!preset_description(v, &d)) {
                std::fprintf(stderr, "unknown preset %s\n", v);
                return 2;
            }
        } else if (a == "--model") {
            d.model = v;
        } else if (a == "--size") {
            unsigned w = 0, h = 0;
            // For example "640x480" gives a 640 by 480 raw with a 632 by 472 active area. A height
            // under 8 makes the active height negative, which leaves the active-area tag out of
            // the file.
            if (std::sscanf(v, "%ux%u", &w, &h) != 2)
                return usage();
            d.width = w;
            d.height = h;
            d.active_width = int(w) - 8;
            d.active_height = int(h) - 8;
            d.frame_width = 0; // the frame follows the raw size
            d.frame_height = 0;
        } else if (a == "--form") {
            std::string f = v;
            if (f == "plain")
                d.form = raw_form::plain16;
            else if (f == "packed")
                d.form = raw_form::packed;
            else if (f == "compressed")
                d.form = raw_form::compressed;
            else
                return usage();
        } else if (a == "--bits") {
            // Bit depths outside 8..16 are refused later by build_raf, not here.
            d.bits_per_sample = std::atoi(v);
        } else if (a == "--iso") {
            // Values above 65535 keep only their low 16 bits.
            d.iso = uint16_t(std::strtoul(v, nullptr, 10));
        } else if (a == "--seed") {
            seed = uint32_t(std::strtoul(v, nullptr, 10));
        } else {
            return usage();
        }
    }
    // A preset's lens tables are made again for the final frame.
    if (!d.distortion.empty() || !d.vignetting.empty())
        add_example_lens_tables(&d);
    std::string err;
    // The scene depends only on the description and the seed. An error from building or writing
    // the file ends with status 1.
    if (!write_raf_file(out, d, make_scene_mosaic(d, seed), &err)) {
        std::fprintf(stderr, "kv_rafwriter: %s\n", err.c_str());
        return 1;
    }
    return 0;
}
