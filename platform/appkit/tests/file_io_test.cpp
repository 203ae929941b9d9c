#include "platform/appkit/file_io.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <thread>

#include <fcntl.h>
#include <unistd.h>

namespace {

using kv::appkit::read_whole_file;

// A file of `size` bytes, open to read and already unlinked, so the test
// leaves nothing behind.
int file_of(std::size_t size, std::string* content)
{
    std::FILE* f = std::tmpfile();
    if (!f)
        return -1;
    content->clear();
    for (std::size_t i = 0; i < size; ++i)
        content->push_back(static_cast<char>('a' + i % 23));
    const bool written = std::fwrite(content->data(), 1, size, f) == size && std::fflush(f) == 0;
    const int fd = written ? ::dup(::fileno(f)) : -1;
    std::fclose(f);
    if (fd >= 0)
        ::lseek(fd, 0, SEEK_SET);
    return fd;
}

// Sizes on both sides of the limit, and of the reader's own buffer
// (64 KiB), where a loop that reads in pieces can miscount.
TEST(ReadWholeFile, ReadsUpToTheLimitAndNoFurther)
{
    constexpr std::size_t piece = 65536;
    const struct row {
        std::size_t size, limit;
        int answer;
    } rows[] = {
        {0, 10, 0},
        {10, 10, 0},
        {11, 10, EFBIG},
        {piece - 1, piece - 1, 0},
        {piece, piece - 1, EFBIG},
        {piece, piece, 0},
        {piece + 1, piece, EFBIG},
        {3 * piece + 7, 3 * piece + 7, 0},
        {3 * piece + 8, 3 * piece + 7, EFBIG},
        {5, 0, EFBIG},
        {0, 0, 0},
    };
    for (const row& r : rows) {
        SCOPED_TRACE("size " + std::to_string(r.size) + ", limit " + std::to_string(r.limit));
        std::string content;
        const int fd = file_of(r.size, &content);
        ASSERT_GE(fd, 0);
        std::string data = "left from before";
        EXPECT_EQ(read_whole_file(fd, r.limit, &data), r.answer);
        if (r.answer == 0)
            EXPECT_EQ(data, content);
        else
            EXPECT_EQ(data.size(), r.limit + 1); // stopped one byte past the limit
        ::close(fd);
    }
}

TEST(ReadWholeFile, ReadsFromWhereTheFileStands)
{
    std::string content;
    const int fd = file_of(100, &content);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::lseek(fd, 40, SEEK_SET), 40);
    std::string data;
    EXPECT_EQ(read_whole_file(fd, 60, &data), 0);
    EXPECT_EQ(data, content.substr(40));
    ::close(fd);
}

// A pipe gives its bytes in as many reads as its writer makes: all of
// them are read, up to the end.
TEST(ReadWholeFile, ReadsEveryPieceOfAPipe)
{
    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    std::thread writer([fd = ends[1]] {
        for (char c = 'a'; c <= 'e'; ++c) {
            const std::string piece(1000, c);
            if (::write(fd, piece.data(), piece.size()) != ssize_t(piece.size()))
                break;
        }
        ::close(fd);
    });
    std::string data;
    EXPECT_EQ(read_whole_file(ends[0], 5000, &data), 0);
    writer.join();
    ::close(ends[0]);
    EXPECT_EQ(data, std::string(1000, 'a') + std::string(1000, 'b') + std::string(1000, 'c') + std::string(1000, 'd') +
                        std::string(1000, 'e'));
}

TEST(ReadWholeFile, AnswersTheErrnoOfAFailedRead)
{
    std::string data;
    EXPECT_EQ(read_whole_file(-1, 10, &data), EBADF);
    const int fd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(read_whole_file(fd, 10, &data), EBADF);
    ::close(fd);
}

} // namespace
