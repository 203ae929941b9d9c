/*
 * Tests the JPEG XMP reader against hand-built files held in memory. memory_io serves a string
 * through the XMP_IO interface and hands out only a few bytes per Read. segment builds marker
 * segments whose length field counts its own two bytes. The first test runs each file through
 * open_file, get_xmp and close_file. The second checks which calls return false and which throw.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "platform/xmp/xmp_files.h"

using namespace kv::xmp;

namespace {

// A read-only XMP_IO over a string, handing out at most `chunk` bytes per
// Read so that callers must loop.
class memory_io : public XMP_IO {
public:
    explicit memory_io(std::string data, uint32_t chunk = 7) : data_(std::move(data)), chunk_(chunk) { }
    uint32_t Read(void* buffer, uint32_t count, bool) override
    {
        // Takes the smallest of the request, the chunk size and the bytes left, so at the end it
        // returns 0. For example, with 10 bytes left, count 64 and chunk 7, it returns 7.
        uint32_t n = static_cast<uint32_t>(std::min<int64_t>({count, chunk_, Length() - pos_}));
        std::memcpy(buffer, data_.data() + pos_, n);
        pos_ += n;
        return n;
    }
    void Write(const void*, uint32_t) override { throw XMP_Error(xmp_err_file_permission, "read only"); }
    int64_t Seek(int64_t offset, int mode) override
    {
        // The target depends on the mode. For example, with a length of 20, seeking -5 from the
        // end lands on 15. Seeking exactly to Length is allowed, and only positions outside
        // 0..Length throw.
        int64_t to = mode == seek_from_end ? Length() + offset : mode == seek_from_current ? pos_ + offset : offset;
        if (to < 0 || to > Length())
            throw XMP_Error(xmp_err_enforce_failure, "seek beyond EOF");
        return pos_ = to;
    }
    int64_t Length() override { return static_cast<int64_t>(data_.size()); }
    void Truncate(int64_t) override { throw XMP_Error(xmp_err_file_permission, "read only"); }
    XMP_IO* DeriveTemp() override { throw XMP_Error(xmp_err_internal_failure, "no temp"); }
    void AbsorbTemp() override { throw XMP_Error(xmp_err_internal_failure, "no temp"); }
    void DeleteTemp() override { }

private:
    std::string data_;
    // Held as int64_t so that min<int64_t> compares count, chunk and the remaining length as one
    // type.
    int64_t chunk_;
    int64_t pos_ = 0;
};

std::string segment(unsigned char marker, const std::string& body)
{
    std::string s{'\xFF', static_cast<char>(marker)};
    // The JPEG length field includes its own two bytes. For example, the body "JFIF" gives 6,
    // written big-endian as 0x00 0x06.
    size_t len = body.size() + 2;
    s += static_cast<char>(len >> 8);
    s += static_cast<char>(len & 0xFF);
    return s + body;
}

// The explicit length of 29 keeps the trailing NUL, which a plain C-string constructor would drop.
const std::string xap_sig("http://ns.adobe.com/xap/1.0/\0", 29);
const std::string packet =
    "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">"
    "<rdf:Description xmlns:tiff=\"http://ns.adobe.com/tiff/1.0/\" tiff:Make=\"FUJIFILM\"/></rdf:RDF></x:xmpmeta>";
const std::string soi("\xFF\xD8", 2);
// A start-of-scan segment with a 10-byte zero body, followed by scan bytes.
const std::string sos = segment(0xDA, std::string(10, '\0')) + "image data";

} // namespace

TEST(XmpFiles, FindsTheXmpSegmentOfAJpeg)
{
    struct {
        const char* what;
        std::string file;
        bool opens;
        bool has_xmp;
    } cases[] = {
        {"APP1 EXIF then XMP",
         soi + segment(0xE1, std::string("Exif\0\0", 6) + "II*") + segment(0xE1, xap_sig + packet) + sos, true, true},
        {"fill bytes and APP0 before", soi + "\xFF\xFF" + segment(0xE0, "JFIF") + segment(0xE1, xap_sig + packet) + sos,
         true, true},
        {"XMP after the scan is ignored", soi + sos + segment(0xE1, xap_sig + packet), true, false},
        {"no XMP", soi + segment(0xE1, "Exif") + sos, true, false},
        {"segment past the end", soi + segment(0xE1, "Exif").substr(0, 4) + "\x00\x00", true, false},
        {"truncated length", soi + "\xFF\xE1\x01", true, false},
        {"length below 2", soi + std::string("\xFF\xE1\x00\x01", 4) + segment(0xE1, xap_sig + packet), true, false},
        {"not a JPEG", "II*\0" + segment(0xE1, xap_sig + packet), false, false},
        {"empty", "", false, false},
    };
    for (const auto& c : cases) {
        memory_io io(c.file);
        xmp_files files;
        // When opening is expected to fail, the remaining checks are skipped for that case.
        ASSERT_EQ(files.open_file(&io, file_format_jpeg, open_read_xmp_smart), c.opens) << c.what;
        if (!c.opens)
            continue;
        xmp_meta meta;
        // A property set beforehand must be gone after get_xmp, even when no packet is found, so
        // get_xmp replaces the contents of meta rather than merging into them.
        meta.set_property(ns_crs, "Stale", "1");
        EXPECT_EQ(files.get_xmp(&meta), c.has_xmp) << c.what;
        std::string make;
        EXPECT_EQ(meta.get_property(ns_tiff, "Make", &make), c.has_xmp) << c.what;
        EXPECT_FALSE(meta.does_property_exist(ns_crs, "Stale")) << c.what;
        files.close_file();
    }
}

TEST(XmpFiles, RefusesWhatItCannotDo)
{
    memory_io io(soi + sos);
    xmp_files files;
    // An unsupported format returns false instead of throwing, which leaves nothing open, so the
    // next get_xmp throws.
    EXPECT_FALSE(files.open_file(&io, 0x54494646 /* TIFF */, open_read_xmp_smart));
    xmp_meta meta;
    EXPECT_THROW(files.get_xmp(&meta), XMP_Error);
    EXPECT_THROW(files.open_file(&io, file_format_jpeg, 0x2), XMP_Error); // for update
    EXPECT_THROW(files.open_file(nullptr, file_format_jpeg, open_read_xmp_smart), XMP_Error);
    ASSERT_TRUE(files.open_file(&io, file_format_jpeg, open_read_xmp_smart));
    // Opening a second time without close_file throws.
    EXPECT_THROW(files.open_file(&io, file_format_jpeg, open_read_xmp_smart), XMP_Error);
    files.close_file();
    EXPECT_THROW(files.get_xmp(&meta), XMP_Error);
}
