// libFuzzer target: load_raf_image on arbitrary bytes, through an anonymous
// memory file reached by its /proc path (the loader reads a path), so no run
// leaves a file behind. Inputs that ask for LibRaw (raw form code
// 2) are passed over: LibRaw is an outside library with its own fuzzing.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <sys/mman.h>
#include <unistd.h>

#include "raw/raf_reader.h"
#include "raw/raw_image_context.h"

namespace {

int input_fd()
{
    static const int fd = memfd_create("kv_raf_fuzz_input", MFD_CLOEXEC);
    return fd;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size >= 112 && std::memcmp(data + 16, "0201", 4) == 0 && data[108] == 0 && data[109] == 0 && data[110] == 0 &&
        data[111] == 2)
        return 0;
    const int fd = input_fd();
    if (fd < 0 || ftruncate(fd, 0) != 0)
        return 0;
    for (size_t done = 0; done < size;) {
        const ssize_t n = pwrite(fd, data + done, size - done, off_t(done));
        if (n <= 0)
            return 0;
        done += size_t(n);
    }
    const std::string path = "/proc/self/fd/" + std::to_string(fd);
    raw_image_context ctx;
    raf_load_options o;
    o.keep_makernote = true;
    o.build_xmp = size > 0 && (data[size - 1] & 1);
    load_raf_image(wxString::FromUTF8(path.c_str()), &ctx, o);
    return 0;
}
