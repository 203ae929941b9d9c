#include "platform/appkit/elf_loader.h"
#include "platform/appkit/entry_descriptors.h"
#include "platform/appkit/entry_signals.h"
#include "platform/appkit/process_start.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <chrono>
#include <csignal>
#include <cstddef>
#include <cstring>
#include <elf.h>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <grp.h>
#include <iomanip>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "tests/support/command.h"
#include "tests/support/table_rows.h"
#include "tests/support/temp_folder.h"
#include "tests/support/waits.h"

namespace fs = std::filesystem;
using namespace kv::appkit;

namespace {

// Each test in a private folder of its own under TMPDIR.
class ProcessStart : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_FALSE(folder.path().empty());
        std::ofstream(file) << "dng";
    }
    kv::test_support::temp_folder folder{"kv_start_"};
    fs::path dir{folder.path()};
    std::string file = (dir / "out file.dng").string();
};

TEST_F(ProcessStart, ExecutableMeansAnAbsoluteRegularExecutableFile)
{
    std::string script = (dir / "viewer.sh").string();
    std::ofstream(script) << "#!/bin/sh\n";
    ::chmod(script.c_str(), 0755);
    ::chmod(dir.c_str(), 0755);
    const std::string fifo = (dir / "fifo").string();
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0755), 0);
    // Whether it is one, and why not in words.
    struct {
        std::string path;
        bool expected;
        std::string problem;
    } cases[] = {
        {script, true, ""},
        {file, false, file + " is not executable for you"},
        {dir.string(), false, dir.string() + " is a folder"},
        {fifo, false, fifo + " is not a regular file"},
        {"viewer.sh", false, "\"viewer.sh\" is not a full path"},
        {"", false, "\"\" is not a full path"},
        {(dir / "missing").string(), false, "there is no " + (dir / "missing").string()},
        {file + "/viewer", false, "there is no " + file + "/viewer"},
        {(dir / "bad\x1b[2Jname").string(), false, "there is no " + dir.string() + "/bad\\x1B[2Jname"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(is_executable_file(c.path), c.expected) << c.path;
        EXPECT_EQ(executable_file_problem(c.path), c.problem) << c.path;
    }
}

TEST_F(ProcessStart, OpenWithRunsTheProgramWithTheFileAsOneArgument)
{
    std::string script = (dir / "viewer.sh").string();
    std::string marker = (dir / "marker").string();
    // Writes its arguments, one per line, to the marker file.
    std::ofstream(script) << "#!/bin/sh\nfor a in \"$@\"; do echo \"$a\"; done > '" << marker << ".tmp'\nmv '" << marker
                          << ".tmp' '" << marker << "'\n";
    ::chmod(script.c_str(), 0755);
    ::chmod(dir.c_str(), 0755); // whatever the umask: a folder no one else may write
    std::string tricky = (dir / "a; touch pwned $(id).dng").string();
    std::ofstream(tricky) << "x";
    ASSERT_TRUE(open_with_application(open_trusted_program(script), tricky, nullptr));
    ASSERT_TRUE(kv::test_support::wait_for_file(marker));
    std::ifstream in(marker);
    std::string line;
    ASSERT_TRUE(std::getline(in, line));
    EXPECT_EQ(line, tricky);
    EXPECT_FALSE(std::getline(in, line));
    EXPECT_FALSE(fs::exists(dir / "pwned"));
    EXPECT_FALSE(open_with_application(open_trusted_program(dir.string()), tricky, nullptr));
}

// What open_trusted_program opens is what runs: a binary renamed aside
// after it was opened, another program put at its name, still runs. A
// script is handed to its interpreter by its path, as the kernel hands it:
// the interpreter opened runs, and reads what the path leads to then (the
// user's own change: the walk made sure no one else can make it). Only
// what cannot be run is not opened, and nothing is started then.
TEST_F(ProcessStart, TheProgramOpenedIsTheProgramThatRuns)
{
    ::chmod(dir.c_str(), 0755);
    const std::string marker = (dir / "marker").string();
    // A script that writes `word` and its first argument to the marker.
    const auto marking_script = [&](const std::string& path, const std::string& word) {
        std::ofstream(path) << "#!/bin/sh\necho " << word << " \"$1\" > '" << marker << ".tmp'\nmv '" << marker
                            << ".tmp' '" << marker << "'\n";
        ::chmod(path.c_str(), 0755);
    };
    struct row {
        const char* what;
        bool binary; // a copy of the system's env(1), which runs the marking script named after it
    } rows[] = {{"a script", false}, {"a binary", true}};
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        const std::string program = (dir / "program").string();
        const std::string opened_script = (dir / "opened.sh").string();
        if (r.binary) {
            marking_script(opened_script, "opened");
            fs::copy_file("/usr/bin/env", program);
            ::chmod(program.c_str(), 0755);
        } else {
            marking_script(program, "opened");
        }
        trusted_program opened = open_trusted_program(program);
        ASSERT_TRUE(opened.is_open()) << opened.error << " " << opened.refusal_text();
        fs::rename(program, program + ".aside");
        marking_script(program, "other");
        // env runs its first argument: the script beside it.
        const std::string argument = r.binary ? opened_script : file;
        ASSERT_TRUE(open_with_application(opened, argument, nullptr));
        ASSERT_TRUE(kv::test_support::wait_for_file(marker));
        std::ifstream in(marker);
        std::string line;
        std::getline(in, line);
        EXPECT_EQ(line, r.binary ? "opened " : "other " + file);
        in.close();
        fs::remove(marker);
        fs::remove(program);
        fs::remove(program + ".aside");
    }

    const std::string not_executable = (dir / "not-executable").string();
    std::ofstream(not_executable) << "#!/bin/sh\n";
    ::chmod(not_executable.c_str(), 0644);
    for (const std::string& path :
         {not_executable, dir.string(), (dir / "missing").string(), std::string("relative/viewer"), std::string()}) {
        const trusted_program program = open_trusted_program(path);
        EXPECT_FALSE(program.is_open()) << path;
        EXPECT_NE(program.error, 0) << path;
        EXPECT_FALSE(program.refusal) << path;
        int why = 0;
        EXPECT_FALSE(open_with_application(program, file, &why)) << path;
        EXPECT_EQ(why, program.error) << path;
    }
}

// A script's interpreter is opened and checked as the program is, and the
// interpreter opened is the one that runs: renamed aside after it was
// opened and another put at its name, the opened one still runs the
// script.
TEST_F(ProcessStart, TheInterpreterOpenedIsTheInterpreterThatRuns)
{
    ::chmod(dir.c_str(), 0755);
    const std::string marker = (dir / "marker").string();
    const std::string interpreter = (dir / "sh").string();
    fs::copy_file("/bin/sh", interpreter);
    ::chmod(interpreter.c_str(), 0755);
    const std::string program = (dir / "viewer").string();
    std::ofstream(program) << "#!" << interpreter << "\necho opened \"$1\" > '" << marker << ".tmp'\nmv '" << marker
                           << ".tmp' '" << marker << "'\n";
    ::chmod(program.c_str(), 0755);

    trusted_program opened = open_trusted_program(program);
    ASSERT_TRUE(opened.is_open()) << opened.error << " " << opened.refusal_text();
    ASSERT_EQ(opened.interpreters.size(), 1u);
    EXPECT_EQ(opened.interpreters[0].path, interpreter);
    fs::rename(interpreter, interpreter + ".aside");
    // Run by the system's shell, it would mark "other".
    std::ofstream(interpreter) << "#!/bin/sh\necho other > '" << marker << ".tmp'\nmv '" << marker << ".tmp' '"
                               << marker << "'\n";
    ::chmod(interpreter.c_str(), 0755);
    ASSERT_TRUE(open_with_application(opened, file, nullptr));
    ASSERT_TRUE(kv::test_support::wait_for_file(marker));
    std::ifstream in(marker);
    std::string line;
    std::getline(in, line);
    EXPECT_EQ(line, "opened " + file);

    // A "#!" line that names no interpreter, or one the kernel would cut
    // off, starts nothing.
    const std::string long_name = "/" + std::string(300, 'x');
    for (const std::string& head : {std::string("#!\n"), std::string("#!  \t\n"), "#!" + long_name}) {
        std::ofstream(program) << head;
        const trusted_program bad = open_trusted_program(program);
        EXPECT_FALSE(bad.is_open()) << head;
        EXPECT_EQ(bad.error, ENOEXEC) << head;
    }
}

// A program the user may run but not read (mode 0711) starts for an
// ordinary user; a script of that mode, which no interpreter of theirs
// could read, does not start at all, so the interpreter it names never
// runs unchecked. Run as root, the programs are root's and nobody runs
// them; run by an ordinary user, they are the user's own with mode 0111
// (root reads any file).
TEST_F(ProcessStart, AProgramTheUserMayOnlyRunStartsAsABinaryOnly)
{
    const bool root = ::geteuid() == 0;
    kv::test_support::temp_folder shared("kv_start_others_", kv::test_support::folder_reach::other_users);
    ASSERT_FALSE(shared.path().empty());
    const fs::path top = shared.path();
    fs::create_directories(top / "bin");
    fs::create_directories(top / "out");
    ::chmod((top / "bin").c_str(), 0755);
    if (root) {
        ASSERT_EQ(::chown((top / "out").c_str(), 65534, 65534), 0);
    }
    const std::string binary = (top / "bin/touch").string();
    fs::copy_file("/usr/bin/touch", binary);
    const std::string script = (top / "bin/script").string();
    std::ofstream(script) << "#!/bin/sh\ntouch \"$1.script\"\n";
    for (const std::string& p : {binary, script})
        ASSERT_EQ(::chmod(p.c_str(), root ? 0711 : 0111), 0) << p;
    const std::string touched = (top / "out/a.dng").string();

    struct row {
        const char* what;
        std::string program;
        bool starts;
    };
    const row rows[] = {{"a binary", binary, true}, {"a script", script, false}};
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            if (root && (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0))
                ::_exit(10);
            const trusted_program program = open_trusted_program(r.program);
            if (!program.is_open())
                ::_exit(11);
            ::_exit(open_with_application(program, touched, nullptr) ? 0 : 12);
        }
        int status = 0;
        ASSERT_TRUE(kv::test_support::wait_for_end(pid, &status, "the child process"));
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), r.starts ? 0 : 12) << "10: not nobody; 11: not opened; 12: not started";
        if (r.starts) {
            EXPECT_TRUE(kv::test_support::wait_for_file(touched));
        }
        EXPECT_FALSE(fs::exists(touched + ".script"));
    }
}

// A file's text, empty when it cannot be read.
std::string text_of(const std::string& path)
{
    std::ifstream in(path);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// An executable script of `text` at `path`.
void write_script(const std::string& path, const std::string& text)
{
    std::ofstream(path) << text;
    ::chmod(path.c_str(), 0755);
}

// The body of a script that writes "$0" and its arguments to `marker`,
// whole once it is there.
std::string marking_body(const std::string& marker)
{
    return "echo \"$0\" \"$@\" > '" + marker + ".tmp'\nmv '" + marker + ".tmp' '" + marker + "'\n";
}

// A launcher that starts the program beside it, as many do, finds that
// program through its own path ($0): started as the open-with program it
// works as it does when run by hand.
TEST_F(ProcessStart, ALauncherScriptStartsTheProgramBesideIt)
{
    ::chmod(dir.c_str(), 0755);
    fs::create_directories(dir / "bin");
    ::chmod((dir / "bin").c_str(), 0755);
    const std::string marker = (dir / "marker").string();
    const std::string launcher = (dir / "bin/launcher").string();
    const std::string real = (dir / "bin/real").string();
    write_script(launcher, "#!/bin/sh\nexec \"$(dirname \"$0\")/real\" \"$@\"\n");
    write_script(real, "#!/bin/sh\n" + marking_body(marker));

    struct row {
        const char* what;
        bool by_hand;
    } rows[] = {{"run by hand", true}, {"as the open-with program", false}};
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        fs::remove(marker);
        if (r.by_hand) {
            const kv::test_support::command_result ran =
                kv::test_support::run_command("'" + launcher + "' '" + file + "' 2>&1");
            ASSERT_EQ(ran.status, 0) << ran.out;
        } else {
            ASSERT_TRUE(open_with_application(open_trusted_program(launcher), file, nullptr));
        }
        ASSERT_TRUE(kv::test_support::wait_for_file(marker));
        EXPECT_EQ(text_of(marker), real + " " + file + "\n");
    }
}

// Whether the kernel runs a "#!" script decides whether it is started:
// each case is run by the kernel (execve of the script's path) and as the
// open-with program, and the two must agree, on running (with what the
// final interpreter was handed: $0 and the arguments) or on why not. The
// cases lie on both sides of the kernel's limits, measured on this
// machine's kernel: the line is read from the first 256 bytes, where the
// interpreter's name must end (a line break or a blank follows it there,
// the 256th byte counting), and five scripts may each run the next, a
// sixth is refused (ELOOP).
TEST_F(ProcessStart, TheInterpreterLineIsReadAsTheKernelReadsIt)
{
    ::chmod(dir.c_str(), 0755);
    const std::string marker = (dir / "marker").string();
    const std::string body = marking_body(marker);
    // The system's shell under a name of exactly `length` bytes, for a line
    // whose interpreter's name ends at byte `length` + 1.
    const auto shell_named_in = [&](size_t length) {
        const std::string folder = dir.string() + "/";
        if (folder.size() + 1 > length || length - folder.size() > 255)
            return std::string();
        const std::string path = folder + std::string(length - folder.size(), 's');
        if (!fs::is_symlink(path))
            fs::create_symlink("/bin/sh", path);
        return path;
    };
    // `count` scripts, each run by the next, the last by the shell.
    const auto chain = [&](int count) {
        std::vector<std::string> scripts;
        for (int i = 0; i < count; ++i)
            scripts.push_back((dir / ("chain" + std::to_string(count) + "_" + std::to_string(i))).string());
        for (int i = 0; i < count; ++i)
            write_script(scripts[i], "#!" + (i + 1 < count ? scripts[i + 1] : std::string("/bin/sh")) + "\n" + body);
        return scripts.front();
    };
    const std::string s253 = shell_named_in(253), s254 = shell_named_in(254);
    if (s253.empty() || s254.empty())
        GTEST_SKIP() << "the temporary folder's path is too long for an interpreter name of 253 bytes: " << dir;
    // A script whose first line is `line`, then `body`.
    const auto script = [&](const std::string& name, const std::string& line) {
        const std::string path = (dir / name).string();
        write_script(path, line + body);
        return path;
    };
    const std::string tail(20, 'y'); // what follows the name on the line, past the head
    struct row {
        const char* what;
        std::string program;
        int error; // 0 where the kernel runs it
    };
    const row rows[] = {
        {"a name ending at byte 254, a blank at 255, no line break in the head",
         script("blank255", "#!" + s253 + " " + tail + "\n"), 0},
        {"a name ending at byte 254, a tab at 255", script("tab255", "#!" + s253 + "\t" + tail + "\n"), 0},
        {"a name ending at byte 255, nothing after it in the head", script("name255", "#!" + s254 + " " + tail + "\n"),
         ENOEXEC},
        {"a name ending at byte 254, a line break at 255", script("break255", "#!" + s253 + "\n"), 0},
        {"a name ending at byte 255, a line break at 256", script("break256", "#!" + s254 + "\n"), ENOEXEC},
        {"a name and an argument", script("argument", "#! /bin/sh -e \n"), 0},
        {"four scripts, each run by the next", chain(4), 0},
        {"five scripts, each run by the next", chain(5), 0},
        {"six scripts, each run by the next", chain(6), ELOOP},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        // The kernel's verdict.
        fs::remove(marker);
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            const char* argv[] = {r.program.c_str(), file.c_str(), nullptr};
            ::execv(argv[0], const_cast<char* const*>(argv));
            ::_exit(errno);
        }
        int status = 0;
        ASSERT_TRUE(kv::test_support::wait_for_end(pid, &status, "the child process"));
        ASSERT_TRUE(WIFEXITED(status));
        const bool kernel_runs = fs::exists(marker);
        const int kernel_error = kernel_runs ? 0 : WEXITSTATUS(status);
        const std::string kernel_saw = text_of(marker);
        EXPECT_EQ(kernel_error, r.error) << "the kernel, measured";

        // Ours.
        fs::remove(marker);
        const trusted_program program = open_trusted_program(r.program);
        EXPECT_EQ(program.error, kernel_error);
        EXPECT_FALSE(program.refusal) << program.refusal_text();
        const bool started = open_with_application(program, file, nullptr);
        EXPECT_EQ(started, kernel_runs);
        if (started && kernel_runs) {
            ASSERT_TRUE(kv::test_support::wait_for_file(marker));
            EXPECT_EQ(text_of(marker), kernel_saw);
        }
    }
}

// The machine the tests run on as an ELF header names it, in the 64-bit
// layout and in the 32-bit one its kernel may run too; 0 where the tests do
// not know it.
#if defined(__x86_64__)
constexpr uint16_t machine_64 = EM_X86_64, machine_32 = EM_386;
#elif defined(__aarch64__)
constexpr uint16_t machine_64 = EM_AARCH64, machine_32 = EM_ARM;
#else
constexpr uint16_t machine_64 = 0, machine_32 = 0;
#endif

// An ELF program's head made for a case: the file header in the 64- or
// 32-bit layout and either byte order, its program header table and, at
// `tail_at`, the bytes its headers point at. Nothing is written at an
// offset past 1 MiB: such a table or path lies past the file's end.
struct elf_head {
    struct entry {
        uint32_t type;
        uint64_t offset;
        uint64_t size;
    };
    bool wide = true;
    bool big = std::endian::native == std::endian::big;
    int ident_class = -1;  // the class byte; -1: the layout's
    int ident_data = -1;   // the byte-order byte; -1: the order's
    int entry_size = -1;   // -1: the layout's
    int count = -1;        // -1: the entries'
    uint64_t table_at = 0; // 0: after the file header
    std::vector<entry> entries;
    uint64_t tail_at = 0x1000;
    std::string tail;
};

// A loader path as a PT_INTERP header gives it, ended by its NUL, in the
// tail of `head`; `size` counts the bytes the header gives (0: the path's
// and its NUL).
void name_loader(elf_head& head, const std::string& path, uint64_t size = 0)
{
    head.tail = path + '\0';
    head.entries.push_back({PT_INTERP, head.tail_at, size != 0 ? size : head.tail.size()});
}

// `size` bytes of `value` at `at` in `bytes`, in the head's byte order.
void put(std::string& bytes, std::size_t at, uint64_t value, std::size_t size, bool big)
{
    if (bytes.size() < at + size)
        bytes.resize(at + size);
    for (std::size_t i = 0; i < size; ++i)
        bytes[at + (big ? size - 1 - i : i)] = char(value >> (8 * i) & 0xff);
}

template <typename Header, typename Entry>
std::string head_bytes(const elf_head& h, uint16_t machine)
{
    std::string b(sizeof(Header), '\0');
    std::memcpy(b.data(), ELFMAG, SELFMAG);
    b[EI_CLASS] = char(h.ident_class >= 0 ? h.ident_class : h.wide ? ELFCLASS64 : ELFCLASS32);
    b[EI_DATA] = char(h.ident_data >= 0 ? h.ident_data : h.big ? ELFDATA2MSB : ELFDATA2LSB);
    b[EI_VERSION] = EV_CURRENT;
    const uint64_t table_at = h.table_at != 0 ? h.table_at : sizeof(Header);
    const uint64_t entry_size = h.entry_size >= 0 ? uint64_t(h.entry_size) : sizeof(Entry);
    const auto field = [&](std::size_t at, std::size_t size, uint64_t value) { put(b, at, value, size, h.big); };
    field(offsetof(Header, e_type), sizeof(Header::e_type), ET_DYN);
    field(offsetof(Header, e_machine), sizeof(Header::e_machine), machine);
    field(offsetof(Header, e_version), sizeof(Header::e_version), EV_CURRENT);
    field(offsetof(Header, e_phoff), sizeof(Header::e_phoff), table_at);
    field(offsetof(Header, e_ehsize), sizeof(Header::e_ehsize), sizeof(Header));
    field(offsetof(Header, e_phentsize), sizeof(Header::e_phentsize), entry_size);
    field(offsetof(Header, e_phnum), sizeof(Header::e_phnum), h.count >= 0 ? uint64_t(h.count) : h.entries.size());
    if (table_at < (1u << 20))
        b.resize(std::max<std::size_t>(b.size(), table_at + h.entries.size() * sizeof(Entry)));
    for (std::size_t i = 0; i < h.entries.size() && table_at < (1u << 20); ++i) {
        const std::size_t at = table_at + i * sizeof(Entry);
        const elf_head::entry& e = h.entries[i];
        field(at + offsetof(Entry, p_type), sizeof(Entry::p_type), e.type);
        field(at + offsetof(Entry, p_offset), sizeof(Entry::p_offset), e.offset);
        field(at + offsetof(Entry, p_filesz), sizeof(Entry::p_filesz), e.size);
    }
    if (!h.tail.empty() && h.tail_at < (1u << 20)) {
        if (b.size() < h.tail_at + h.tail.size())
            b.resize(h.tail_at + h.tail.size());
        b.replace(h.tail_at, h.tail.size(), h.tail);
    }
    return b;
}

// The head as a file at `path`, executable.
std::string write_head(const elf_head& h, const std::string& path)
{
    std::ofstream(path, std::ios::binary) << (h.wide ? head_bytes<Elf64_Ehdr, Elf64_Phdr>(h, machine_64)
                                                     : head_bytes<Elf32_Ehdr, Elf32_Phdr>(h, machine_32));
    ::chmod(path.c_str(), 0755);
    return path;
}

// What the kernel answers when asked to start the file at `path`: 0 when it
// started it, else the errno of execve.
int kernel_verdict(const std::string& path)
{
    int told[2];
    if (::pipe2(told, O_CLOEXEC) != 0)
        return -1;
    const pid_t pid = ::fork();
    if (pid == 0) {
        const char* argv[] = {path.c_str(), nullptr};
        ::execv(argv[0], const_cast<char* const*>(argv));
        const int why = errno;
        [[maybe_unused]] const ssize_t n = ::write(told[1], &why, sizeof why);
        ::_exit(127);
    }
    ::close(told[1]);
    int why = 0;
    const ssize_t n = pid > 0 ? ::read(told[0], &why, sizeof why) : -1;
    ::close(told[0]);
    int status = 0;
    if (pid > 0)
        kv::test_support::wait_for_end(pid, &status, path);
    return n == sizeof why ? why : n == 0 ? 0 : -1;
}

// The loader of an ELF program is read from its head as the kernel reads
// it: each case is started by the kernel (execve) and opened as the
// open-with program, the loader it names a missing file, so the kernel's
// ENOENT says it looked for that loader. Wherever the kernel looks for a
// loader, it is looked for here too, and a head the kernel refuses opens
// nothing (ENOEXEC). The kernel reads a header in its own layout whatever
// the identification bytes say; the other byte order is read here too, so
// that a program another way of starting it could run has its loader
// checked all the same. The bounds are the kernel's, measured on this
// machine's kernel: 64 KiB of program headers, a loader path of 2 to 4096
// bytes (PATH_MAX) whose last byte is NUL.
TEST_F(ProcessStart, TheLoaderIsReadAsTheKernelReadsIt)
{
    if (machine_64 == 0)
        GTEST_SKIP() << "the tests know no ELF machine for this processor";
    ::chmod(dir.c_str(), 0755);
    const std::string missing = (dir / "missing-ld.so").string();
    const auto naming = [&](elf_head h) {
        name_loader(h, missing);
        return h;
    };
    const bool big = std::endian::native == std::endian::big;
    // A path of exactly `size` bytes with its NULs: the missing loader's,
    // then NULs.
    const auto padded = [&](std::size_t size) {
        elf_head h;
        name_loader(h, missing + std::string(size - missing.size() - 1, '\0'));
        return h;
    };
    const auto changed = [&](std::function<void(elf_head&)> change) {
        elf_head h = naming({});
        change(h);
        return h;
    };
    // ENOENT, or ENOEXEC from a kernel that does not take such a head (one
    // that runs no 32-bit program, one that takes no more than a page of
    // program headers): it is read here all the same.
    constexpr int kernel_may_refuse = -2;
    constexpr int not_asked = -3; // the kernel would start it, and a head with no code only crashes
    struct row {
        const char* what;
        elf_head head;
        int kernel; // measured
        int ours;
    };
    const row rows[] = {
        {"a 64-bit head", naming({}), ENOENT, ENOENT},
        {"a 64-bit head marked 32-bit", changed([](elf_head& h) { h.ident_class = ELFCLASS32; }), ENOENT, ENOENT},
        {"a 64-bit head marked in the other byte order",
         changed([&](elf_head& h) { h.ident_data = big ? ELFDATA2LSB : ELFDATA2MSB; }), ENOENT, ENOENT},
        {"a 64-bit head marked neither", changed([](elf_head& h) { h.ident_class = h.ident_data = 0; }), ENOENT,
         ENOENT},
        {"a 32-bit head", changed([](elf_head& h) { h.wide = false; }), kernel_may_refuse, ENOENT},
        {"a 64-bit head in the other byte order", changed([&](elf_head& h) { h.big = !big; }), ENOEXEC, ENOENT},
        {"a 32-bit head in the other byte order", changed([&](elf_head& h) {
             h.wide = false;
             h.big = !big;
         }),
         ENOEXEC, ENOENT},
        {"two loaders named: the first counts", changed([](elf_head& h) {
             h.tail += "/bin/sh";
             h.tail += '\0';
             h.entries.push_back({PT_INTERP, h.tail_at + h.entries[0].size, 8});
         }),
         ENOENT, ENOENT},
        {"no loader named (a static program)", changed([](elf_head& h) {
             h.entries = {{PT_NULL, 0, 0}};
             h.tail.clear();
         }),
         not_asked, 0},
        {"program headers of another size", changed([](elf_head& h) { h.entry_size = sizeof(Elf64_Phdr) - 1; }),
         ENOEXEC, ENOEXEC},
        {"no program headers", changed([](elf_head& h) { h.count = 0; }), ENOEXEC, ENOEXEC},
        {"64 KiB of program headers, the loader's last", changed([](elf_head& h) {
             h.entries.insert(h.entries.begin(), 65536 / sizeof(Elf64_Phdr) - 1, {PT_NULL, 0, 0});
             h.tail_at = 0x20000;
             h.entries.back().offset = h.tail_at;
         }),
         kernel_may_refuse, ENOENT},
        {"one program header past 64 KiB", changed([](elf_head& h) {
             h.entries.insert(h.entries.begin(), 65536 / sizeof(Elf64_Phdr), {PT_NULL, 0, 0});
             h.tail_at = 0x20000;
             h.entries.back().offset = h.tail_at;
         }),
         ENOEXEC, ENOEXEC},
        {"the program headers past the file's end", changed([](elf_head& h) { h.table_at = 1ull << 30; }), ENOEXEC,
         ENOEXEC},
        {"the program headers at an offset past 2^63", changed([](elf_head& h) { h.table_at = ~0ull - 16; }), ENOEXEC,
         ENOEXEC},
        {"a loader path of 4096 bytes", padded(4096), ENOENT, ENOENT},
        {"a loader path of 4097 bytes", padded(4097), ENOEXEC, ENOEXEC},
        {"a loader path of one byte", changed([](elf_head& h) { h.entries[0].size = 1; }), ENOEXEC, ENOEXEC},
        {"a loader path not ended by a NUL", changed([](elf_head& h) { h.entries[0].size = h.tail.size() - 1; }),
         ENOEXEC, ENOEXEC},
        {"an empty loader path", changed([](elf_head& h) {
             h.tail = std::string(2, '\0');
             h.entries[0].size = 2;
         }),
         EACCES, ENOEXEC},
        {"a loader path past the file's end", changed([](elf_head& h) { h.entries[0].offset = 1ull << 30; }), EIO,
         ENOEXEC},
        {"a loader path running past the file's end",
         changed([](elf_head& h) { h.entries[0].size = h.tail.size() + 100; }), EIO, ENOEXEC},
        {"a loader path of 2^62 bytes", changed([](elf_head& h) { h.entries[0].size = 1ull << 62; }), ENOEXEC, ENOEXEC},
        {"a loader path at an offset past 2^63", changed([](elf_head& h) { h.entries[0].offset = ~0ull - 16; }), EINVAL,
         ENOEXEC},
    };
    int round = 0;
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        const std::string program = write_head(r.head, (dir / ("head" + std::to_string(++round))).string());
        const int kernel = r.kernel == not_asked ? not_asked : kernel_verdict(program);
        if (r.kernel == kernel_may_refuse) {
            EXPECT_TRUE(kernel == ENOENT || kernel == ENOEXEC) << kernel;
        } else {
            EXPECT_EQ(kernel, r.kernel) << "the kernel, measured: " << std::strerror(kernel);
        }
        const trusted_program opened = open_trusted_program(program);
        EXPECT_EQ(opened.error, r.ours) << std::strerror(opened.error);
        EXPECT_EQ(opened.is_open(), r.ours == 0);
        EXPECT_FALSE(opened.refusal) << opened.refusal_text();
    }
}

// The loader path is read whole from a head in either layout and byte
// order, the first PT_INTERP's; a file that is not ELF, or names no loader,
// names none, and one open only to be run cannot be read.
TEST_F(ProcessStart, TheLoaderPathIsReadFromTheHead)
{
    if (machine_64 == 0)
        GTEST_SKIP() << "the tests know no ELF machine for this processor";
    const auto naming = [](bool wide, bool big, const std::string& path) {
        elf_head h;
        h.wide = wide;
        h.big = big;
        name_loader(h, path);
        return h;
    };
    elf_head two = naming(true, false, "/first/ld.so");
    two.tail += std::string("/second/ld.so") + '\0';
    two.entries.push_back({PT_INTERP, two.tail_at + two.entries[0].size, 14});
    elf_head none;
    none.entries = {{PT_NULL, 0, 0}, {PT_LOAD, 0, 0}};
    elf_head no_headers = naming(true, false, "/x/ld.so");
    no_headers.count = 0;
    using head = elf_loaders::head;
    struct row {
        const char* what;
        std::string bytes;
        head state;
        std::vector<std::string> paths;
    };
    const auto bytes = [&](const elf_head& h) {
        const std::string path = (dir / "head").string();
        write_head(h, path);
        return text_of(path);
    };
    const row rows[] = {
        {"64-bit, least significant byte first",
         bytes(naming(true, false, "/lib/ld-64-lsb.so")),
         head::read,
         {"/lib/ld-64-lsb.so"}},
        {"64-bit, most significant byte first",
         bytes(naming(true, true, "/lib/ld-64-msb.so")),
         head::read,
         {"/lib/ld-64-msb.so"}},
        {"32-bit, least significant byte first",
         bytes(naming(false, false, "/lib/ld-32-lsb.so")),
         head::read,
         {"/lib/ld-32-lsb.so"}},
        {"32-bit, most significant byte first",
         bytes(naming(false, true, "/lib/ld-32-msb.so")),
         head::read,
         {"/lib/ld-32-msb.so"}},
        {"two loaders named", bytes(two), head::read, {"/first/ld.so"}},
        {"no loader named", bytes(none), head::read, {}},
        {"no program headers", bytes(no_headers), head::malformed, {}},
        {"a script", "#!/bin/sh\ntrue\n", head::read, {}},
        {"an empty file", "", head::read, {}},
        {"the ELF mark cut short",
         "\x7f"
         "EL",
         head::read,
         {}},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        const std::string path = (dir / "program").string();
        std::ofstream(path, std::ios::binary | std::ios::trunc) << r.bytes;
        const kv::appkit::unique_fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
        const elf_loaders found = read_elf_loaders(fd.get());
        EXPECT_EQ(found.state, r.state);
        EXPECT_EQ(found.paths, r.paths);
    }
    const kv::appkit::unique_fd only_to_run(::open("/usr/bin/touch", O_PATH | O_CLOEXEC));
    EXPECT_EQ(read_elf_loaders(only_to_run.get()).state, head::unreadable);
}

// A copy at `to` of the system's program `from` (in this machine's 64-bit
// layout) whose loader is `loader`: the path is put at the file's end and
// its PT_INTERP header pointed there, where the kernel reads it (the loader
// finds its own name at the header's address in memory, left as it was).
// With `marked_otherwise`, its identification bytes say 32-bit and the
// other byte order, which the kernel does not look at.
std::string with_loader(const std::string& from, const std::string& to, const std::string& loader,
                        bool marked_otherwise = false)
{
    std::ifstream in(from, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    Elf64_Ehdr header{};
    if (bytes.size() < sizeof header)
        return {};
    std::memcpy(&header, bytes.data(), sizeof header);
    bool named = false;
    for (std::size_t i = 0; i < header.e_phnum; ++i) {
        const std::size_t at = header.e_phoff + i * sizeof(Elf64_Phdr);
        Elf64_Phdr entry{};
        if (header.e_phentsize != sizeof entry || at + sizeof entry > bytes.size())
            return {};
        std::memcpy(&entry, bytes.data() + at, sizeof entry);
        if (entry.p_type != PT_INTERP)
            continue;
        entry.p_offset = bytes.size();
        entry.p_filesz = loader.size() + 1;
        std::memcpy(bytes.data() + at, &entry, sizeof entry);
        named = true;
        break;
    }
    if (!named)
        return {};
    bytes += loader + '\0';
    if (marked_otherwise) {
        bytes[EI_CLASS] = ELFCLASS32;
        bytes[EI_DATA] = std::endian::native == std::endian::big ? ELFDATA2LSB : ELFDATA2MSB;
    }
    std::ofstream(to, std::ios::binary) << bytes;
    ::chmod(to.c_str(), 0755);
    return to;
}

// The loader the system's programs name, as this system's touch(1) names it.
std::string system_loader()
{
    const kv::appkit::unique_fd touch(::open("/usr/bin/touch", O_RDONLY | O_CLOEXEC));
    const elf_loaders named = read_elf_loaders(touch.get());
    return named.paths.size() == 1 ? named.paths[0] : std::string();
}

// A folder with these rights and owner.
void make_folder(const fs::path& path, mode_t mode, uid_t owner = 0)
{
    fs::create_directories(path);
    EXPECT_EQ(::chmod(path.c_str(), mode), 0) << path;
    if (owner != 0) {
        EXPECT_EQ(::chown(path.c_str(), owner, owner), 0) << path;
    }
}

// The loader the kernel opens by its path to start a program is held to the
// rule the program is: it, every folder on its way and every link followed
// are the user's or root's and no one else can write them, whatever the
// program's identification bytes say and whether the program is the one
// chosen or the binary a script's "#!" line leads to. A relative path,
// which the kernel follows from the working folder, is refused. Otherwise
// nothing starts and the line names the loader (or the folder or link on
// its way). The system's loader, and a copy of it where only the user or
// root can change it, start the program.
TEST_F(ProcessStart, TheLoaderIsHeldToTheRule)
{
    const bool root = ::geteuid() == 0;
    const std::string system = system_loader();
    ASSERT_FALSE(system.empty()) << "touch(1) names no one loader";
    ASSERT_FALSE(with_loader("/usr/bin/touch", (dir / "probe").string(), system).empty())
        << "touch(1) is not a program in this machine's 64-bit layout";
    ::chmod(dir.c_str(), 0755);
    // What a case starts (a copy of touch(1), or a script run by a copy of
    // the shell, that makes the file it is handed) and the line that
    // refuses it; "" where it starts.
    struct made {
        std::string program;
        std::string refusal;
    };
    // A copy of the system's loader at `path`.
    const auto loader_copy = [&](const fs::path& path) {
        fs::copy_file(fs::canonical(system), path);
        EXPECT_EQ(::chmod(path.c_str(), 0755), 0);
        return path.string();
    };
    const auto owned_by_other = [](const std::string& path) {
        EXPECT_EQ(::chown(path.c_str(), 65534, 65534), 0) << path;
        return path;
    };
    const auto refused = [](const std::string& loader) { return "the loader " + loader + " is owned by another user"; };
    struct row {
        const char* what;
        bool other_user; // needs root, to give files to nobody
        std::function<made(const fs::path& base)> make;
    };
    const row rows[] = {
        {"the system's loader", false,
         [&](const fs::path& b) {
             return made{with_loader("/usr/bin/touch", (b / "touch").string(), system), ""};
         }},
        {"a copy of the system's loader in a folder of the user's", false,
         [&](const fs::path& b) {
             return made{with_loader("/usr/bin/touch", (b / "touch").string(), loader_copy(b / "ld.so")), ""};
         }},
        {"a loader of the other user's", true,
         [&](const fs::path& b) {
             const std::string loader = owned_by_other(loader_copy(b / "ld.so"));
             return made{with_loader("/usr/bin/touch", (b / "touch").string(), loader), refused(loader)};
         }},
        {"a loader in a folder of the other user's", true,
         [&](const fs::path& b) {
             make_folder(b / "theirs", 0755, 65534);
             const std::string loader = loader_copy(b / "theirs/ld.so");
             return made{with_loader("/usr/bin/touch", (b / "touch").string(), loader),
                         "the folder " + (b / "theirs").string() +
                             " is owned by another user (on the way to the loader " + loader + ")"};
         }},
        {"a loader in a folder anyone may write", false,
         [&](const fs::path& b) {
             make_folder(b / "open", 0777);
             const std::string loader = loader_copy(b / "open/ld.so");
             return made{with_loader("/usr/bin/touch", (b / "touch").string(), loader),
                         "the folder " + (b / "open").string() +
                             " is writable by other users (on the way to the loader " + loader + ")"};
         }},
        {"a loader reached through a link of the other user's", true,
         [&](const fs::path& b) {
             const std::string link = (b / "ld.so").string();
             fs::create_symlink(system, link);
             EXPECT_EQ(::lchown(link.c_str(), 65534, 65534), 0);
             return made{with_loader("/usr/bin/touch", (b / "touch").string(), link),
                         "the link " + link + " is owned by another user (on the way to the loader " + link + ")"};
         }},
        {"a loader named by a relative path", false,
         [&](const fs::path& b) {
             return made{with_loader("/usr/bin/touch", (b / "touch").string(), "ld.so"),
                         "the loader ld.so is a relative path (followed from the working folder)"};
         }},
        {"a program marked 32-bit and in the other byte order, its loader the system's", false,
         [&](const fs::path& b) {
             return made{with_loader("/usr/bin/touch", (b / "touch").string(), system, true), ""};
         }},
        {"a program marked 32-bit and in the other byte order, its loader the other user's", true,
         [&](const fs::path& b) {
             const std::string loader = owned_by_other(loader_copy(b / "ld.so"));
             return made{with_loader("/usr/bin/touch", (b / "touch").string(), loader, true), refused(loader)};
         }},
        {"a script whose interpreter's loader is a copy of the user's", false,
         [&](const fs::path& b) {
             const std::string shell = with_loader("/bin/sh", (b / "sh").string(), loader_copy(b / "ld.so"));
             write_script((b / "viewer").string(), "#!" + shell + "\ntouch \"$1\"\n");
             return made{(b / "viewer").string(), ""};
         }},
        {"a script whose interpreter's loader is the other user's", true,
         [&](const fs::path& b) {
             const std::string loader = owned_by_other(loader_copy(b / "ld.so"));
             const std::string shell = with_loader("/bin/sh", (b / "sh").string(), loader);
             write_script((b / "viewer").string(), "#!" + shell + "\ntouch \"$1\"\n");
             return made{(b / "viewer").string(), refused(loader)};
         }},
    };
    kv::test_support::table_rows count("need root to give files to another user");
    int round = 0;
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        if (!count.runs(root || !r.other_user))
            continue;
        const fs::path base = dir / ("loader" + std::to_string(++round));
        make_folder(base, 0755);
        const made m = r.make(base);
        ASSERT_FALSE(m.program.empty());
        const std::string opened_file = (base / "opened.dng").string();
        const trusted_program program = open_trusted_program(m.program);
        EXPECT_EQ(program.refusal_text(), m.refusal);
        EXPECT_EQ(program.is_open(), m.refusal.empty()) << program.error;
        EXPECT_EQ(open_with_application(program, opened_file, nullptr), m.refusal.empty());
        if (m.refusal.empty()) {
            EXPECT_TRUE(kv::test_support::wait_for_file(opened_file));
        } else {
            EXPECT_FALSE(fs::exists(opened_file)); // nothing was started to make it
        }
    }
}

// A started program gets the signal dispositions this process came with:
// those it came with ignored ignored again, every other one at its
// default, whatever this process made of them meanwhile (a handler, an
// ignore of its own, one it came with ignored set to its default), and
// nothing blocked. SIGCHLD, which came ignored here, is at its default in
// this process once the dispositions are taken, so its programs can be
// waited for. In a process of its own, whose entry the test sets.
TEST_F(ProcessStart, AStartedProgramGetsTheSignalsThisProcessCameWith)
{
    ::chmod(dir.c_str(), 0755);
    const std::string marker = (dir / "marker").string();
    const std::string program = (dir / "report").string();
    // Its own status's signal lines. An awk program: the shell would catch
    // SIGCHLD for itself.
    write_script(program, "#!/usr/bin/awk -f\nBEGIN {\n    while ((getline line < \"/proc/self/status\") > 0)\n"
                          "        if (line ~ /^Sig(Ign|Blk):/)\n            print line > \"" +
                              marker + ".tmp\"\n    close(\"" + marker + ".tmp\")\n    system(\"mv '" + marker +
                              ".tmp' '" + marker + "'\")\n}\n");
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        for (int sig : {SIGHUP, SIGUSR1, SIGCHLD})
            ::signal(sig, SIG_IGN);
        for (int sig : {SIGINT, SIGTERM, SIGPIPE})
            ::signal(sig, SIG_DFL);
        take_signals_at_entry();
        struct sigaction now { };
        if (::sigaction(SIGCHLD, nullptr, &now) != 0 || now.sa_handler != SIG_DFL)
            ::_exit(10);
        // What the process makes of them for its own use.
        ::signal(SIGHUP, [](int) {});
        ::signal(SIGINT, [](int) {});
        ::signal(SIGUSR1, SIG_DFL);
        ::signal(SIGPIPE, SIG_IGN);
        ::signal(SIGTERM, SIG_IGN);
        sigset_t blocked;
        sigemptyset(&blocked);
        sigaddset(&blocked, SIGINT);
        ::pthread_sigmask(SIG_BLOCK, &blocked, nullptr);
        ::_exit(open_with_application(open_trusted_program(program), file, nullptr) ? 0 : 11);
    }
    int status = 0;
    ASSERT_TRUE(kv::test_support::wait_for_end(pid, &status, "the child process"));
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0) << "10: SIGCHLD not at its default; 11: not started";
    ASSERT_TRUE(kv::test_support::wait_for_file(marker));
    const unsigned long long hup = 1ull << (SIGHUP - 1), usr1 = 1ull << (SIGUSR1 - 1), chld = 1ull << (SIGCHLD - 1);
    std::ostringstream expected;
    expected << "SigBlk:\t" << std::hex << std::setw(16) << std::setfill('0') << 0 << "\nSigIgn:\t" << std::setw(16)
             << (hup | usr1 | chld) << "\n";
    EXPECT_EQ(text_of(marker), expected.str());
}

// Variables of this process's environment set (or, without a value, unset)
// while it lives, then put back as they were.
class environment_change {
public:
    explicit environment_change(const std::vector<std::pair<std::string, std::optional<std::string>>>& values)
    {
        for (const auto& [name, value] : values) {
            const char* was = std::getenv(name.c_str());
            was_.emplace_back(name, was ? std::optional<std::string>(was) : std::nullopt);
            set(name, value);
        }
    }
    ~environment_change()
    {
        for (const auto& [name, value] : was_)
            set(name, value);
    }
    environment_change(const environment_change&) = delete;
    environment_change& operator=(const environment_change&) = delete;

private:
    static void set(const std::string& name, const std::optional<std::string>& value)
    {
        if (value)
            ::setenv(name.c_str(), value->c_str(), 1);
        else
            ::unsetenv(name.c_str());
    }
    std::vector<std::pair<std::string, std::optional<std::string>>> was_;
};

// What the opener's end reports: success only for exit status 0 (xdg-open
// exits non-zero when no program can show the address). The opener is the
// system's, on no display and no desktop of the test's, its browser (the
// way it takes for such an address) a stand-in that ends as the row says.
TEST_F(ProcessStart, TheOpenersEndIsReported)
{
    if (!is_executable_file("/usr/bin/xdg-open"))
        GTEST_SKIP() << "xdg-open is not installed (package xdg-utils)";
    ::chmod(dir.c_str(), 0755);
    const std::string browser = (dir / "browser").string();
    // This process's environment as the opener is to see it, put back after.
    const environment_change opener_environment(
        {{"BROWSER", browser}, {"XDG_CURRENT_DESKTOP", "X-Generic"}, {"DISPLAY", {}}, {"WAYLAND_DISPLAY", {}}});
    struct row {
        const char* what;
        const char* browser_does;
        bool exited_ok;
    };
    const row rows[] = {
        {"shown", "exit 0", true},
        {"not shown", "exit 3", false},
        {"the opener killed", "kill -TERM $PPID", false},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        write_script(browser, std::string("#!/bin/sh\n") + r.browser_does + "\n");
        std::promise<bool> ended;
        std::future<bool> result = ended.get_future();
        ASSERT_TRUE(open_url("https://example.invalid/page", [&ended](bool ok) { ended.set_value(ok); }));
        ASSERT_EQ(result.wait_for(std::chrono::minutes(2)), std::future_status::ready);
        EXPECT_EQ(result.get(), r.exited_ok);
    }
    EXPECT_FALSE(open_url("-x")); // never an option to the opener
}

// A started program gets the descriptors this process came with and no
// other: not one it opened since without close-on-exec (as a toolkit opens
// its theme files), nor one that came with it, was closed and had its
// number given to another file. The program is started as the open-with
// program and, through the desktop's opener, as a browser. In a process of
// its own, whose entry the test sets: there, "came" and "reused" are open
// when the descriptors are taken, then "reused" is closed and its number
// given to another file, and "opened" is opened.
TEST_F(ProcessStart, AStartedProgramGetsOnlyTheDescriptorsThisProcessCameWith)
{
    ::chmod(dir.c_str(), 0755);
    const std::string marker = (dir / "marker").string();
    const std::string program = (dir / "list-descriptors").string();
    // Each of its descriptors, by number, and the file it leads to.
    write_script(program, "#!/bin/sh\nfor f in /proc/$$/fd/*; do echo \"${f##*/} $(readlink \"$f\")\"; done > '" +
                              marker + ".tmp'\nmv '" + marker + ".tmp' '" + marker + "'\n");
    const std::string came = (dir / "came").string(), reused = (dir / "reused").string(),
                      other = (dir / "other").string(), opened = (dir / "opened").string();
    for (const std::string& path : {came, reused, other, opened})
        std::ofstream(path) << "x";
    const bool have_opener = is_executable_file("/usr/bin/xdg-open");
    struct row {
        const char* what;
        bool through_opener;
    };
    const row rows[] = {{"as the open-with program", false}, {"through the desktop's opener", true}};
    kv::test_support::table_rows count("xdg-open is not installed (package xdg-utils)");
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        if (!count.runs(have_opener || !r.through_opener))
            continue;
        fs::remove(marker);
        const environment_change opener_environment(
            {{"BROWSER", program}, {"XDG_CURRENT_DESKTOP", "X-Generic"}, {"DISPLAY", {}}, {"WAYLAND_DISPLAY", {}}});
        int numbers[2] = {-1, -1};
        ASSERT_EQ(::pipe(numbers), 0);
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            ::close(numbers[0]);
            const int came_fd = ::open(came.c_str(), O_RDONLY);
            const int reused_fd = ::open(reused.c_str(), O_RDONLY);
            take_descriptors_at_entry();
            const int other_fd = ::open(other.c_str(), O_RDONLY);
            const int opened_fd = ::open(opened.c_str(), O_RDONLY);
            if (came_fd < 0 || reused_fd < 0 || other_fd < 0 || opened_fd < 0 || ::dup2(other_fd, reused_fd) < 0 ||
                ::close(other_fd) != 0)
                ::_exit(10);
            const int told[] = {came_fd, reused_fd, opened_fd};
            if (::write(numbers[1], told, sizeof told) != sizeof told)
                ::_exit(10);
            const bool started = r.through_opener ? open_url("https://example.invalid/page")
                                                  : open_with_application(open_trusted_program(program), file, nullptr);
            ::_exit(started ? 0 : 11);
        }
        ::close(numbers[1]);
        int told[3] = {-1, -1, -1};
        const ssize_t n = ::read(numbers[0], told, sizeof told);
        ::close(numbers[0]);
        int status = 0;
        ASSERT_TRUE(kv::test_support::wait_for_end(pid, &status, "the child process"));
        ASSERT_TRUE(WIFEXITED(status));
        ASSERT_EQ(WEXITSTATUS(status), 0) << "10: not set up; 11: not started";
        ASSERT_EQ(n, static_cast<ssize_t>(sizeof told));
        ASSERT_TRUE(kv::test_support::wait_for_file(marker));
        std::map<int, std::string> open_in_it;
        std::istringstream lines(text_of(marker));
        for (std::string line; std::getline(lines, line);) {
            std::istringstream fields(line);
            int fd = -1;
            std::string target;
            fields >> fd;
            std::getline(fields >> std::ws, target);
            open_in_it[fd] = target;
        }
        EXPECT_EQ(open_in_it[told[0]], came) << text_of(marker);
        for (const auto& [fd, target] : open_in_it) {
            EXPECT_NE(target, reused) << fd;
            EXPECT_NE(target, other) << fd;
            EXPECT_NE(target, opened) << fd;
        }
    }
}

} // namespace
