// Writes the fuzzer's seed corpus: small synthetic RAFs of each raw form.
#include <cstdio>
#include <string>

#include "tools/rafwriter/raf_writer.h"

using namespace kv::rafwriter;

int main(int argc, char** argv)
{
    // Without an output directory the program writes nothing and exits with 2.
    if (argc < 2)
        return 2;
    const std::string out = argv[1];
    struct seed {
        const char* name;
        const char* model;
        bool xtrans;
        raw_form form;
        int bits;
        uint32_t w, h;
    };
    // Each seed gives the file name under the output directory, the model string, X-Trans or
    // Bayer, the raw form, the bits per sample, then the width and height.
    const seed seeds[] = {
        {"xtrans_plain.raf", "X-T2", true, raw_form::plain16, 14, 24, 24},
        {"bayer_packed12.raf", "X-A5", false, raw_form::packed, 12, 24, 24},
        {"xa10_packed12.raf", "X-A10", false, raw_form::packed, 12, 24, 24},
        {"xtrans_packed14.raf", "X-T20", true, raw_form::packed, 14, 32, 24},
        {"xtrans_compressed.raf", "X-T3", true, raw_form::compressed, 14, 768, 6},
    };
    for (const auto& s : seeds) {
        raf_description d;
        d.model = s.model;
        d.xtrans = s.xtrans;
        d.form = s.form;
        d.bits_per_sample = s.bits;
        d.width = s.w;
        d.height = s.h;
        d.preview_width = 8;
        // The distortion list holds 17 entries: this head entry, then eight pairs of {i, 10} and
        // eight of {i, 5}, for i from 1 to 8.
        d.distortion = {{5160, 8}};
        for (int i = 1; i <= 8; ++i)
            d.distortion.push_back({i, 10});
        for (int i = 1; i <= 8; ++i)
            d.distortion.push_back({i, 5});
        d.chromatic_aberration.assign(25, {1, 1000});
        d.chromatic_aberration[0] = {5160, 8};
        d.vignetting.assign(23, {95, 1});
        d.vignetting[0] = {3605, 11};
        std::string err;
        // The first failed write prints that seed's name and error and exits with 1; seeds already
        // written stay on disk, and later ones are not written.
        if (!write_raf_file(out + "/" + s.name, d, make_scene_mosaic(d), &err)) {
            std::fprintf(stderr, "%s: %s\n", s.name, err.c_str());
            return 1;
        }
    }
    return 0;
}
