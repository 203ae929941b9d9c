#include "platform/appkit/file_io.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <set>
#include <string>
#include <thread>
#include <vector>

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

TEST(FreshNames, RandomPartsAreHexadecimalAndDiffer)
{
    std::set<std::string> seen;
    for (int i = 0; i < 1000; ++i) {
        const std::string part = kv::appkit::random_name_part();
        ASSERT_EQ(part.size(), kv::appkit::random_name_digits) << part;
        EXPECT_EQ(part.find_first_not_of("0123456789abcdef"), std::string::npos) << part;
        seen.insert(part);
    }
    EXPECT_EQ(seen.size(), 1000u);
}

// `count` answers that the name is there, then `last`.
std::vector<int> existing_then(int count, int last)
{
    std::vector<int> answers(std::size_t(count), EEXIST);
    answers.push_back(last);
    return answers;
}

// The loop offers fresh parts while the names made of them exist, and
// stops at the first other answer.
TEST(FreshNames, OffersFreshPartsWhileTheNamesExist)
{
    const int all = kv::appkit::fresh_name_attempts;
    const struct row {
        const char* what;
        std::vector<int> answers; // what `take` answers in turn
        int result;
        int calls;
    } rows[] = {
        {"the first name free", existing_then(0, 0), 0, 1},
        {"two names there, then one free", existing_then(2, 0), 0, 3},
        {"a failure other than a name there", existing_then(1, EACCES), EACCES, 2},
        {"the last attempt free", existing_then(all - 1, 0), 0, all},
        {"every name there", existing_then(all + 5, 0), EEXIST, all},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        std::set<std::string> offered;
        int calls = 0;
        const int result = kv::appkit::take_fresh_name([&](const std::string& random) {
            offered.insert(random);
            return r.answers.at(std::size_t(calls++));
        });
        EXPECT_EQ(result, r.result);
        EXPECT_EQ(calls, r.calls);
        EXPECT_EQ(offered.size(), std::size_t(calls)); // a fresh part each time
    }
}

} // namespace
