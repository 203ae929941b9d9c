// libFuzzer target: load_raf_image on arbitrary bytes, through a temporary
// file (the loader reads a path). Inputs that ask for LibRaw (raw form code
// 2) are passed over: LibRaw is an outside library with its own fuzzing.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <unistd.h>

#include "raw/raf_reader.h"
#include "raw/raw_image_context.h"

namespace {

std::string temp_path()
{
    static std::string path = [] {
        char tmpl[] = "/tmp/kv_raf_fuzz_XXXXXX";
        int fd = mkstemp(tmpl);
        if (fd >= 0)
            close(fd);
        return std::string(tmpl);
    }();
    return path;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size >= 112 && std::memcmp(data + 16, "0201", 4) == 0 && data[108] == 0 && data[109] == 0 &&
        data[110] == 0 && data[111] == 2)
        return 0;
    const std::string path = temp_path();
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f)
        return 0;
    std::fwrite(data, 1, size, f);
    std::fclose(f);
    raw_image_context ctx;
    raf_load_options o;
    o.keep_makernote = true;
    o.build_xmp = size > 0 && (data[size - 1] & 1);
    load_raf_image(wxString::FromUTF8(path.c_str()), &ctx, o);
    return 0;
}
