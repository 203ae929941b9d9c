/*
 * Adapts a C standard I/O stream to dng_stream. Each transfer first seeks to its absolute offset
 * with fseeko. The length comes from seeking to the end. Flush and close failures surface as DNG
 * exceptions. checked() makes a null file fail in the constructor itself.
 */
#include "dng/vx_dng_file_stream.h"

#include <sys/types.h>

#include "platform/dngsdk/dng_exceptions.h"

namespace {
std::FILE* checked(std::FILE* f)
{
    if (!f)
        dng_throw(dng_error_open_file);
    return f;
}
} // namespace

vx_dng_file_stream::vx_dng_file_stream(std::FILE* f, bool owns)
    : dng_stream(nullptr, default_buffer_size), file(checked(f)), owns_file(owns)
{ }

vx_dng_file_stream::~vx_dng_file_stream()
{
    // Only an owned file is closed. After close() the pointer is null, so an owned file is never
    // closed twice.
    if (file && owns_file)
        std::fclose(file);
    file = nullptr;
}

void vx_dng_file_stream::close()
{
    if (!file)
        return;
    bool ok = true;
    // A flush failure is only recorded, so that an owned file still gets closed before the error
    // is thrown.
    try {
        flush();
    } catch (...) {
        ok = false;
    }
    if (owns_file) {
        // fclose writes out buffered data too, so its failure also counts as a write error.
        if (std::fclose(file) != 0)
            ok = false;
        file = nullptr;
    }
    if (!ok)
        dng_throw(dng_error_write_file);
}

uint64_t vx_dng_file_stream::do_get_length()
{
    // This leaves the file position at the end, which is harmless because every read and write
    // seeks first.
    if (!file || fseeko(file, 0, SEEK_END) != 0)
        dng_throw(dng_error_read_file);
    off_t end = ftello(file);
    if (end < 0)
        dng_throw(dng_error_read_file);
    return static_cast<uint64_t>(end);
}

void vx_dng_file_stream::do_read(void* data, uint32_t count, uint64_t offset)
{
    // An offset above INT64_MAX is rejected before the cast to off_t could wrap it negative.
    if (!file || offset > INT64_MAX || fseeko(file, static_cast<off_t>(offset), SEEK_SET) != 0)
        dng_throw(dng_error_read_file);
    if (std::fread(data, 1, count, file) != count)
        dng_throw(dng_error_read_file);
}

void vx_dng_file_stream::do_write(const void* data, uint32_t count, uint64_t offset)
{
    if (!file || offset > INT64_MAX || fseeko(file, static_cast<off_t>(offset), SEEK_SET) != 0)
        dng_throw(dng_error_write_file);
    if (std::fwrite(data, 1, count, file) != count)
        dng_throw(dng_error_write_file);
}

void vx_dng_file_stream::do_flush()
{
    // ferror also catches an error left on the stream by an earlier call.
    if (!file || std::fflush(file) != 0 || std::ferror(file))
        dng_throw(dng_error_write_file);
}
