#include "platform/appkit/file_io.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "tests/support/temp_folder.h"

namespace {

namespace fs = std::filesystem;
using kv::appkit::read_whole_file;

// What is at a name decides whether it is opened, the same whether it is
// named in an open folder or by its path. A regular file is opened with
// the flags asked for; nothing else is opened.
TEST(OpenRegularIn, OpensOnlyARegularFileAtTheName)
{
    const kv::test_support::temp_folder own("kv_open_regular_");
    ASSERT_FALSE(own.path().empty());
    const fs::path dir = own.path();
    std::ofstream(dir / "file") << "regular";
    const kv::appkit::unique_fd folder(::open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    ASSERT_GE(folder.get(), 0);
    const struct row {
        const char* what;
        std::function<void(const fs::path&)> make;
        bool opened, missing, not_regular;
        mode_t kind; // of what `st` describes
    } rows[] = {
        {"a regular file", [&](const fs::path& p) { fs::copy_file(dir / "file", p); }, true, false, false, S_IFREG},
        {"a link to a regular file", [&](const fs::path& p) { fs::create_symlink(dir / "file", p); }, false, false,
         true, S_IFLNK},
        {"a dangling link", [&](const fs::path& p) { fs::create_symlink(dir / "none", p); }, false, false, true,
         S_IFLNK},
        {"a folder", [](const fs::path& p) { fs::create_directory(p); }, false, false, true, S_IFDIR},
        {"a FIFO", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }, false, false, true, S_IFIFO},
        {"nothing", [](const fs::path&) {}, false, true, false, 0},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        const fs::path name = dir / "name";
        r.make(name);
        for (const bool by_path : {false, true}) {
            SCOPED_TRACE(by_path ? "by its path" : "in its folder");
            const kv::appkit::regular_at found = by_path
                                                     ? kv::appkit::open_regular_in(AT_FDCWD, name.string(), O_WRONLY)
                                                     : kv::appkit::open_regular_in(folder.get(), "name", O_WRONLY);
            EXPECT_EQ(found.is_open(), r.opened);
            EXPECT_EQ(found.missing, r.missing);
            EXPECT_EQ(found.not_regular, r.not_regular);
            EXPECT_EQ(found.error, r.missing ? ENOENT : 0);
            if (!r.missing) {
                EXPECT_EQ(found.st.st_mode & S_IFMT, r.kind);
            }
            if (found.is_open()) { // opened to write, as asked
                EXPECT_EQ(::write(found.fd.get(), "x", 1), 1);
                EXPECT_NE(::fcntl(found.fd.get(), F_GETFD) & FD_CLOEXEC, 0);
            }
        }
        fs::remove(name);
    }
}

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

// A value whose size is asked first and that may change before it is read
// (an extended attribute another process rewrites): read again while it
// outgrows the buffer sized by the last answer, at most four times; a
// value that shrank or stayed is read at once, and a failure other than
// growth is answered.
TEST(ReadSized, ReadsAgainWhileTheValueOutgrowsItsBuffer)
{
    constexpr long first = 64; // the size answered first, and so the first buffer's
    struct row {
        const char* what;
        std::vector<long> looks; // the value's size at each call in turn, or -errno
        int answer;
        long read; // the size of what was read
        size_t calls;
    } const rows[] = {
        {"as large as its buffer", {first, first}, 0, first, 2},
        {"one byte short of its buffer", {first, first - 1}, 0, first - 1, 2},
        {"shrunk far below its buffer", {first, 1}, 0, 1, 2},
        {"one byte past its buffer, then steady", {first, first + 1, first + 1, first + 1}, 0, first + 1, 4},
        {"far past its buffer, then steady", {first, 100000, 100000, 100000}, 0, 100000, 4},
        {"growing at three reads, then steady",
         {first, first + 1, first + 1, first + 2, first + 2, first + 3, first + 3, first + 3},
         0,
         first + 3,
         8},
        {"growing at every read",
         {first, first + 1, first + 1, first + 2, first + 2, first + 3, first + 3, first + 4},
         ERANGE,
         0,
         8},
        {"empty", {0}, 0, 0, 1},
        {"missing", {-ENODATA}, ENODATA, 0, 1},
        {"removed before the read", {first, -ENODATA}, ENODATA, 0, 2},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        size_t calls = 0;
        // The value now: its bytes are the alphabet over and over.
        const auto get = [&](char* buffer, std::size_t size) -> ssize_t {
            const long now = r.looks[std::min(calls++, r.looks.size() - 1)];
            if (now < 0) {
                errno = static_cast<int>(-now);
                return -1;
            }
            if (!buffer)
                return now;
            if (static_cast<std::size_t>(now) > size) {
                errno = ERANGE;
                return -1;
            }
            for (long i = 0; i < now; ++i)
                buffer[i] = static_cast<char>('a' + i % 26);
            return now;
        };
        std::string value = "left from before";
        EXPECT_EQ(kv::appkit::read_sized(get, &value), r.answer);
        EXPECT_EQ(calls, r.calls);
        if (r.answer == 0) {
            ASSERT_EQ(value.size(), static_cast<std::size_t>(r.read));
            for (long i = 0; i < r.read; ++i)
                ASSERT_EQ(value[static_cast<std::size_t>(i)], 'a' + i % 26) << i;
        }
    }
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
