#pragma once
// A DNG stream over an open standard I/O stream. Every read and write seeks
// first, so the layer may write the file in any order. Failed seeks and
// short transfers throw dng_error_read_file / dng_error_write_file. close()
// flushes and closes with checks, so a file that did not reach the disk is
// an error and never a silent success.
#include <cstdio>

#include "platform/dngsdk/dng_stream.h"

class vx_dng_file_stream : public dng_stream {
public:
    // Takes `file` (owning it when owns is true); a null file throws
    // dng_error_open_file. Little-endian, 16384-byte buffer, no sniffer.
    explicit vx_dng_file_stream(std::FILE* file, bool owns = true);
    // Closes an owned file that close() did not; errors are lost here.
    ~vx_dng_file_stream() override;

    // Flushes everything to the file and closes it when owned; any failure
    // throws dng_error_write_file (the file is closed in any case).
    void close();

    std::FILE* file = nullptr;
    bool owns_file = false;

protected:
    uint64_t do_get_length() override;
    void do_read(void* data, uint32_t count, uint64_t offset) override;
    void do_write(const void* data, uint32_t count, uint64_t offset) override;
    void do_flush() override;
};
