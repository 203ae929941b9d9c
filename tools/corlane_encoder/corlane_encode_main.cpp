// corlane_encode: writes a compressed strip of a synthetic mosaic, or the
// same strip inside a minimal RAF, for fuzz seeds and checks by hand
// (raw-identify, dcraw_emu).
//
//   corlane_encode OUT [--xtrans|--bayer] [--bits N] [--width W] [--height H]
//                  [--near N] [--seed S] [--raf MODEL]
// --near makes a near-lossless (version 0) stream with that NEAR everywhere.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "tools/corlane_encoder/corlane_encoder.h"
#include "tools/corlane_encoder/minimal_raf.h"

namespace {

// Exit status 2 marks a usage error; main returns 1 instead when encoding or writing fails.
int usage()
{
    std::fprintf(stderr, "usage: corlane_encode OUT [--xtrans|--bayer] [--bits N] [--width W] [--height H]\n"
                         "                      [--near N] [--seed S] [--raf MODEL]\n");
    return 2;
}

// Accepts only a whole decimal number from 0 to 1000000. "12x", "" and "-3" all fail, because
// strtol must stop at the terminator and the value is range-checked.
bool parse_int(const char* text, int* value)
{
    char* end = nullptr;
    const long v = std::strtol(text, &end, 10);
    if (end == text || *end != '\0' || v < 0 || v > 1000000)
        return false;
    *value = int(v);
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2)
        return usage();
    const std::string out = argv[1];
    kv::corlane::encode_options o;
    // near stays -1 unless --near is given, and a NEAR table is built only then.
    int width = 768, height = 24, seed = 1, near = -1;
    std::string raf_model;
    for (int i = 2; i < argc; ++i) {
        const std::string a = argv[i];
        // An option that needs a value but comes last fails has_value and falls through to usage.
        const bool has_value = i + 1 < argc;
        if (a == "--xtrans") {
            o.cfa_type = kv::corlane::cfa_xtrans;
        } else if (a == "--bayer") {
            o.cfa_type = kv::corlane::cfa_bayer;
        } else if (a == "--bits" && has_value) {
            if (!parse_int(argv[++i], &o.bits))
                return usage();
        } else if (a == "--width" && has_value) {
            if (!parse_int(argv[++i], &width))
                return usage();
        } else if (a == "--height" && has_value) {
            if (!parse_int(argv[++i], &height))
                return usage();
        } else if (a == "--near" && has_value) {
            // Each NEAR is stored as one byte of the table, hence the cap at 255.
            if (!parse_int(argv[++i], &near) || near > 255)
                return usage();
        } else if (a == "--seed" && has_value) {
            if (!parse_int(argv[++i], &seed))
                return usage();
        } else if (a == "--raf" && has_value) {
            raf_model = argv[++i];
        } else {
            return usage();
        }
    }
    if (o.bits != 12 && o.bits != 14 && o.bits != 16)
        return usage();
    if (near >= 0) {
        o.version = 0;
        // There is one NEAR byte per stripe of 768 columns and per group of six rows. Width 1536
        // and height 24 give 2 stripes times 4 groups, so 8 bytes, all holding the same value.
        const size_t stripes = size_t(width + 767) / 768;
        o.near.assign(stripes * size_t(height / 6), uint8_t(near));
    }
    const auto mosaic = kv::corlane::synthetic_mosaic(width, height, o.bits, uint32_t(seed));
    kv::corlane::encode_result r;
    std::string error;
    if (!kv::corlane::encode_stream(mosaic.data(), width, height, o, &r, &error)) {
        std::fprintf(stderr, "corlane_encode: %s\n", error.c_str());
        return 1;
    }
    // Without --raf the bare stream is written.
    const auto bytes = raf_model.empty() ? r.stream : kv::corlane::wrap_in_minimal_raf(r.stream, raf_model);
    // Never replace an existing file.
    FILE* f = std::fopen(out.c_str(), "wbx");
    if (f == nullptr) {
        std::fprintf(stderr, "corlane_encode: cannot create %s (does it exist?)\n", out.c_str());
        return 1;
    }
    // fclose is checked as well as fwrite, because buffered bytes can still fail when they are
    // flushed on close; the file is closed either way.
    const bool written = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    if (std::fclose(f) != 0 || !written) {
        std::fprintf(stderr, "corlane_encode: cannot write %s\n", out.c_str());
        return 1;
    }
    return 0;
}
