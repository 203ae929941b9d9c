/*
 * Checks the read-only XMP I/O adapter over a stdio stream. The adapter gives a view that starts
 * at a byte offset into the file, and seeks are bounded by that view. Reads stop at the view's end
 * or at a short stream. Writes, truncation and temp files are refused with XMP_Error ids, and the
 * tests also cover the stream lock and closing an owned stream. Each test builds a fresh file or
 * cookie stream, so no position carries over between them.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <thread>

#include "raw/vx_posix_file_xmp_io.h"
#include "tests/support/temp_folder.h"

using namespace kv::xmp;

namespace {

// A 1000-byte temporary file whose byte i is i % 251, written through its
// own descriptor and opened for reading like the RAF.
struct temp_file {
    FILE* f = nullptr;
    int write_fd = -1;
    temp_file()
    {
        const kv::test_support::temp_file name("bytes", "kv_vx_io_");
        // O_EXCL makes the open fail if the name already exists, so the bytes always go into a new
        // file. The read stream f is opened separately, so it has its own position.
        write_fd = ::open(name.path().c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        EXPECT_GE(write_fd, 0) << name.path();
        unsigned char bytes[1000];
        for (int i = 0; i < 1000; ++i)
            bytes[i] = static_cast<unsigned char>(i % 251);
        EXPECT_EQ(write(write_fd, bytes, sizeof bytes), 1000);
        f = fopen(name.path().c_str(), "rb");
    }
    ~temp_file()
    {
        if (f)
            fclose(f);
        close(write_fd);
    }
};

// Runs op and returns the id of the XMP_Error it throws, or -1 when nothing is thrown. Every error
// caught is expected to be unnotified.
int32_t error_of(const std::function<void()>& op)
{
    try {
        op();
    } catch (const XMP_Error& e) {
        EXPECT_FALSE(e.notified());
        return e.id();
    }
    return -1;
}

} // namespace

TEST(VxPosixFileXmpIo, SeekWithinTheView)
{
    temp_file t;
    // Base 600 in a 1000-byte file leaves a 400-byte view, and every offset below is relative to
    // it.
    VX_PosixFile_XMP_IO io(t.f, 600, false);
    ASSERT_EQ(io.Length(), 400);
    struct {
        int64_t offset;
        int mode;
        // No valid target is negative, so a negative want marks the rows that must throw.
        int64_t want; // -1: throws 7
    } cases[] = {
        {0, seek_from_start, 0},        {400, seek_from_start, 400},    {401, seek_from_start, -1},
        {-1, seek_from_start, -1},      {-10, seek_from_end, 390},      {1, seek_from_end, -1},
        {-400, seek_from_end, 0},       {-401, seek_from_end, -1},      {5, seek_from_current, 5},
        {INT64_MAX, seek_from_end, -1}, {INT64_MIN, seek_from_end, -1}, {7, 99, 7},
    };
    for (const auto& c : cases) {
        io.Seek(0, seek_from_start);
        if (c.want < 0) {
            // Moving to 3 first shows that a refused seek keeps the old position instead of
            // falling back to 0.
            io.Seek(3, seek_from_start);
            EXPECT_EQ(error_of([&] { io.Seek(c.offset, c.mode); }), 7) << c.offset << " " << c.mode;
            EXPECT_EQ(io.Seek(0, seek_from_current), 3) << "a failed seek changes nothing";
        } else {
            EXPECT_EQ(io.Seek(c.offset, c.mode), c.want) << c.offset << " " << c.mode;
        }
    }
    io.Seek(-10, seek_from_end);
    unsigned char b = 0;
    ASSERT_EQ(io.Read(&b, 1), 1u);
    // View offset 390 is file offset 990, whose byte is 990 % 251 = 237.
    EXPECT_EQ(b, 990 % 251);
}

TEST(VxPosixFileXmpIo, ReadStopsAtTheEndOfTheView)
{
    temp_file t;
    VX_PosixFile_XMP_IO io(t.f, 600, false);
    unsigned char buf[100];
    ASSERT_EQ(io.Read(buf, 4), 4u);
    EXPECT_EQ(buf[0], 600 % 251);
    io.Seek(360, seek_from_start);
    // From 360 only 40 bytes remain in the view, so even with the third argument set the read
    // returns 40, not 100.
    EXPECT_EQ(io.Read(buf, 100, true), 40u);
    EXPECT_EQ(io.Seek(0, seek_from_current), 400);
    EXPECT_EQ(io.Read(buf, 100), 0u);
    io.Seek(400, seek_from_start);
    EXPECT_EQ(io.Read(buf, 1), 0u);
}

// A stream that says it is 1000 bytes long but ends after 500, as a file
// cut short under the reader would.
struct short_source {
    int64_t pos = 0;
    static ssize_t read(void* c, char* buf, size_t size)
    {
        auto* s = static_cast<short_source*>(c);
        // Data exists only below offset 500, while seek resolves SEEK_END against 1000, so the
        // reported length and the real data disagree.
        size_t n = s->pos >= 500 ? 0 : std::min<size_t>(size, 500 - s->pos);
        std::memset(buf, 1, n);
        s->pos += static_cast<int64_t>(n);
        return static_cast<ssize_t>(n);
    }
    static int seek(void* c, off64_t* offset, int whence)
    {
        auto* s = static_cast<short_source*>(c);
        // Offsets are resolved without bounds checks and the new position is reported back through
        // *offset, as a fopencookie seek callback must do.
        s->pos = (whence == SEEK_END ? 1000 : whence == SEEK_CUR ? s->pos : 0) + *offset;
        *offset = s->pos;
        return 0;
    }
};

TEST(VxPosixFileXmpIo, ShortReadAdvancesByWhatArrived)
{
    short_source src;
    FILE* f = fopencookie(&src, "rb", {short_source::read, nullptr, short_source::seek, nullptr});
    ASSERT_NE(f, nullptr);
    {
        VX_PosixFile_XMP_IO io(f, 0, false);
        ASSERT_EQ(io.Length(), 1000);
        io.Seek(450, seek_from_start);
        unsigned char buf[100];
        // Of the 100 bytes asked for at 450 only 50 arrive, and the position then stands at 500,
        // not 550.
        EXPECT_EQ(io.Read(buf, 100), 50u);
        EXPECT_EQ(io.Seek(0, seek_from_current), 500);
    }
    fclose(f);
}

TEST(VxPosixFileXmpIo, BaseBeyondTheEndGivesAnEmptyView)
{
    temp_file t;
    // A base past the 1000-byte end gives length 0 instead of throwing.
    VX_PosixFile_XMP_IO io(t.f, 5000, false);
    EXPECT_EQ(io.Length(), 0);
    unsigned char b;
    EXPECT_EQ(io.Read(&b, 1), 0u);
    EXPECT_EQ(io.Seek(0, seek_from_end), 0);
    // Any positive offset is outside an empty view.
    EXPECT_EQ(error_of([&] { io.Seek(1, seek_from_start); }), 7);
}

TEST(VxPosixFileXmpIo, ChangesAndBadStreamsAreRefused)
{
    temp_file t;
    VX_PosixFile_XMP_IO io(t.f, 0, false);
    struct {
        const char* what;
        std::function<void()> op;
        int32_t id;
    } cases[] = {
        {"write", [&] { io.Write("x", 1); }, 112},
        {"empty write", [&] { io.Write(nullptr, 0); }, 112},
        {"truncate", [&] { io.Truncate(0); }, 112},
        {"truncate longer", [&] { io.Truncate(5000); }, 112},
        {"derive temp", [&] { io.DeriveTemp(); }, 9},
        {"absorb temp", [&] { io.AbsorbTemp(); }, 9},
        {"null stream", [] { VX_PosixFile_XMP_IO bad(nullptr, 0, false); }, 9},
        {"negative base", [&] { VX_PosixFile_XMP_IO bad(t.f, -1, false); }, 9},
    };
    for (const auto& c : cases)
        EXPECT_EQ(error_of(c.op), c.id) << c.what;
    // DeleteTemp is the one temp-file call that throws nothing, and none of the refused calls
    // changed the length.
    io.DeleteTemp();
    EXPECT_EQ(io.Length(), 1000);
}

TEST(VxPosixFileXmpIo, LockIsHeldForTheObjectsLifeAndOwnershipCloses)
{
    temp_file t;
    // Tries the lock from a new thread, because stdio stream locks are recursive and the owning
    // thread would always succeed.
    auto other_thread_can_lock = [&] {
        bool ok = false;
        std::thread([&] {
            ok = ftrylockfile(t.f) == 0;
            if (ok)
                funlockfile(t.f);
        }).join();
        return ok;
    };
    flockfile(t.f); // as the RAF reader does
    {
        VX_PosixFile_XMP_IO io(t.f, 0, false);
        EXPECT_FALSE(other_thread_can_lock());
    }
    // Destroying the adapter leaves in place the lock the test took before creating it.
    EXPECT_FALSE(other_thread_can_lock()); // the reader's own level stays
    funlockfile(t.f);
    EXPECT_TRUE(other_thread_can_lock());

    FILE* owned = std::tmpfile();
    int fd = fileno(owned);
    {
        VX_PosixFile_XMP_IO io(owned, 0, true);
    }
    // F_GETFD on a descriptor that is no longer open returns -1, so this shows that the owning
    // adapter closed the stream.
    EXPECT_EQ(fcntl(fd, F_GETFD), -1); // closed with the object
}
