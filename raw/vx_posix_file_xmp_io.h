#pragma once
// A read-only XMP_IO over an already open stdio stream, from a base offset
// to the end of the file: the XMP file reader reads the RAF's embedded JPEG
// in place through it. Every operation that would change the file throws.
//
// The constructor takes the stream's lock without waiting (it is recursive,
// so it succeeds on the thread that already holds it, as the RAF reader
// does) and the destructor gives that level back; the stream is closed only
// when the object owns it.
#include <cstdint>
#include <cstdio>

#include "platform/xmp/xmp_io.h"

class VX_PosixFile_XMP_IO : public XMP_IO {
public:
    // Throws XMP_Error 9 for a null stream or a negative base.
    VX_PosixFile_XMP_IO(FILE* stream, int64_t base_offset, bool owns_file);
    ~VX_PosixFile_XMP_IO() override;

    // Reads min(count, bytes left in the view); returns and advances by the
    // bytes that actually arrived.
    uint32_t Read(void* buffer, uint32_t count, bool read_all = false) override;
    void Write(const void* buffer, uint32_t count) override; // throws 112
    int64_t Seek(int64_t offset, int mode) override;         // outside the view: 7
    int64_t Length() override;
    void Truncate(int64_t length) override; // throws 112
    XMP_IO* DeriveTemp() override;          // throws 9
    void AbsorbTemp() override;             // throws 9
    void DeleteTemp() override;             // nothing to delete

private:
    FILE* stream;
    bool owns_file;
    bool locked;
    int64_t position = 0; // relative to base_offset, 0 .. view_length
    int64_t base_offset = 0;
    int64_t view_length = 0; // file length minus base_offset, at least 0
};
