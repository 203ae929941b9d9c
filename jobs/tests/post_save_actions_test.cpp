#include "jobs/post_save_actions.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <elf.h>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <grp.h>
#include <iterator>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "platform/appkit/elf_loader.h"
#include "platform/appkit/file_attributes.h"
#include "platform/appkit/unique_fd.h"
#include "tests/support/command.h"
#include "tests/support/file_locks.h"
#include "tests/support/file_tags.h"
#include "tests/support/table_rows.h"
#include "tests/support/temp_folder.h"
#include "tests/support/waits.h"

namespace fs = std::filesystem;
using namespace kv::jobs;

namespace {

// The other user, where a case needs one (under root).
constexpr uid_t other_uid = 65534;
constexpr gid_t other_gid = 65534;

std::string run(const std::string& cmd)
{
    return kv::test_support::command_output(cmd);
}

bool have(const char* tool)
{
    return kv::test_support::have_program(tool);
}

class PostSave : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_FALSE(dir.empty()) << "no temporary folder";
        input = (dir / "DSCF0001.RAF").string();
        output = (dir / "DSCF0001.dng").string();
        std::ofstream(input) << "raf";
        std::ofstream(output) << "dng";
        written = kv::appkit::open_regular_file(output).identity();
        timespec t{input_time, 0};
        kv::appkit::set_modification_time(kv::appkit::open_regular_file(input), t);
        job.mAppendXmpKeywords = false;
    }
    void TearDown() override
    {
        // Locked files cannot be removed (the folder goes with `own_folder`).
        for (auto& e : fs::recursive_directory_iterator(dir))
            kv::test_support::unlock_file(kv::appkit::open_regular_file(e.path().string()));
    }
    // The actions after a save that wrote `output`.
    void act() { act_notes(); }
    std::vector<std::string> act_notes()
    {
        return apply_post_save_actions(job, wxString(input), dng_saved_file{output, written});
    }
    long mtime(const std::string& p)
    {
        struct stat st { };
        ::stat(p.c_str(), &st);
        return st.st_mtime;
    }

    static constexpr time_t input_time = 1584198566;
    const kv::test_support::temp_folder own_folder{"kv_postsave_"};
    const fs::path dir{own_folder.path()};
    std::string input, output;
    kv::appkit::file_identity written; // of the file the save wrote at `output`
    OstranaProcessingJob job;
};

// What an action could change about a file, read without following a link.
struct file_state {
    mode_t mode = 0;
    time_t mtime = 0;
    bool locked = false;
    bool tagged = false;
    bool operator==(const file_state&) const = default;
};

file_state state_of(const std::string& path)
{
    file_state s;
    struct stat st { };
    if (::lstat(path.c_str(), &st) != 0)
        return s;
    s.mode = st.st_mode;
    s.mtime = st.st_mtime;
    s.locked = kv::test_support::is_locked(kv::appkit::open_regular_file(path));
    std::vector<std::string> tags;
    s.tagged = !S_ISLNK(st.st_mode) && kv::test_support::read_file_tags(path, &tags);
    return s;
}

std::ostream& operator<<(std::ostream& out, const file_state& s)
{
    return out << "mode " << std::oct << s.mode << std::dec << " mtime " << s.mtime << " locked " << s.locked
               << " tagged " << s.tagged;
}

TEST_F(PostSave, KeywordsBecomeTagsTrimmedAndWithoutEmptyPieces)
{
    struct {
        const char* keywords;
        std::vector<std::string> tags;
    } cases[] = {
        {" alpha , ,\n beta\t", {"alpha", "beta"}},
        {"one", {"one"}},
        {" , ,", {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(keyword_tags(c.keywords), c.tags) << c.keywords;

    job.mAppendXmpKeywords = true;
    job.mKeywords = " alpha , , beta ";
    act();
    if (have("getfattr")) {
        EXPECT_EQ(run("getfattr --only-values -n user.xdg.tags '" + output + "' 2>/dev/null"), "alpha,beta");
    }
    std::vector<std::string> tags;
    ASSERT_TRUE(kv::test_support::read_file_tags(output, &tags));
    EXPECT_EQ(tags, (std::vector<std::string>{"alpha", "beta"}));
}

TEST_F(PostSave, NoTagsWhenKeywordsAreOff)
{
    job.mKeywords = "alpha";
    act();
    std::vector<std::string> tags;
    EXPECT_FALSE(kv::test_support::read_file_tags(output, &tags));
}

TEST_F(PostSave, DatesOfTheInputForPlainJobsOnly)
{
    job.mPreserveOriginalFileDate = true;
    const long before = mtime(output);
    job.mExternalEdit = true;
    act();
    EXPECT_EQ(mtime(output), before); // an external edit keeps the new write's date

    job.mExternalEdit = false;
    act();
    EXPECT_EQ(mtime(output), 1584198566);
    if (have("stat")) {
        EXPECT_EQ(run("stat -c %Y '" + output + "'"), "1584198566\n");
    }
}

TEST_F(PostSave, LockedAndDatedTogether)
{
    job.mPreserveOriginalFileDate = true;
    job.mLockOutputFile = true;
    act();
    EXPECT_TRUE(kv::test_support::is_locked(kv::appkit::open_regular_file(output)));
    EXPECT_EQ(mtime(output), 1584198566);
    if (have("lsattr")) {
        std::string attrs = run("lsattr '" + output + "' 2>/dev/null");
        struct stat st { };
        ::stat(output.c_str(), &st);
        // Either the immutable flag or, where it is refused, no write bits.
        EXPECT_TRUE(attrs.substr(0, attrs.find(' ')).find('i') != std::string::npos || (st.st_mode & 0222) == 0)
            << attrs;
    }
}

// Between the save and its actions, another user who can write the folder
// puts something else at the new file's name. Each action (date, tags,
// lock) then changes nothing: not the file the name now leads to, not
// what is at the name, and not the file written either. With the name
// left alone, each action lands on the file written.
TEST_F(PostSave, ANameSwappedAfterTheSaveLeadsTheActionsNowhere)
{
    struct action {
        const char* what;
        void (*ask)(OstranaProcessingJob&);
        void (*check_done)(const std::string& file);
    } actions[] = {
        {"date", [](OstranaProcessingJob& j) { j.mPreserveOriginalFileDate = true; },
         [](const std::string& f) { EXPECT_EQ(state_of(f).mtime, input_time); }},
        {"tags",
         [](OstranaProcessingJob& j) {
             j.mAppendXmpKeywords = true;
             j.mKeywords = "alpha";
         },
         [](const std::string& f) {
             std::vector<std::string> tags;
             EXPECT_TRUE(kv::test_support::read_file_tags(f, &tags));
             EXPECT_EQ(tags, std::vector<std::string>{"alpha"});
         }},
        {"lock", [](OstranaProcessingJob& j) { j.mLockOutputFile = true; },
         [](const std::string& f) { EXPECT_TRUE(kv::test_support::is_locked(kv::appkit::open_regular_file(f))); }},
    };
    // Each swap leaves the file written at `moved` and puts something at
    // `name`; it answers the path of the other file to watch.
    struct swap {
        const char* what;
        std::string (*make)(const std::string& name, const std::string& other);
    } swaps[] = {
        {"nothing swapped", nullptr},
        {"a link to another file",
         [](const std::string& name, const std::string& other) {
             fs::create_symlink(other, name);
             return other;
         }},
        {"a hard link to another file",
         [](const std::string& name, const std::string& other) {
             fs::create_hard_link(other, name);
             return other;
         }},
        {"another regular file moved in",
         [](const std::string& name, const std::string& other) {
             fs::rename(other, name);
             return name;
         }},
        {"a FIFO",
         [](const std::string& name, const std::string&) {
             EXPECT_EQ(::mkfifo(name.c_str(), 0644), 0);
             return name;
         }},
    };
    int round = 0;
    for (const action& a : actions) {
        for (const swap& w : swaps) {
            SCOPED_TRACE(std::string(a.what) + ", " + w.what);
            const fs::path folder = dir / std::to_string(++round);
            fs::create_directories(folder);
            const std::string name = (folder / "DSCF0001.dng").string();
            const std::string moved = (folder / "moved.dng").string();
            const std::string other = (folder / "other.dng").string();
            std::ofstream(name) << "dng";
            const kv::appkit::file_identity saved = kv::appkit::open_regular_file(name).identity();
            std::ofstream(other) << "someone else's";
            ::chmod(other.c_str(), 0644);
            kv::appkit::set_modification_time(kv::appkit::open_regular_file(other), timespec{1000000000, 0});

            OstranaProcessingJob j;
            j.mAppendXmpKeywords = false;
            a.ask(j);
            if (!w.make) {
                apply_post_save_actions(j, wxString(input), dng_saved_file{name, saved});
                a.check_done(name);
                continue;
            }
            fs::rename(name, moved);
            const file_state written_before = state_of(moved);
            const std::string watched = w.make(name, other);
            const file_state watched_before = state_of(watched);
            const file_state at_name_before = state_of(name);
            apply_post_save_actions(j, wxString(input), dng_saved_file{name, saved});
            EXPECT_EQ(state_of(watched), watched_before);
            EXPECT_EQ(state_of(name), at_name_before);
            EXPECT_EQ(state_of(moved), written_before);
        }
    }
}

// An external edit replaces the file that a link at its name leads to: the
// actions reach that file, which the save names, and leave the link alone.
TEST_F(PostSave, AnExternalEditIsActedOnThroughTheFileItReplaced)
{
    const std::string link = (dir / "edit-link.dng").string();
    fs::create_symlink(output, link);
    const file_state link_before = state_of(link);
    job.mExternalEdit = true;
    job.mLockOutputFile = true;
    job.mAppendXmpKeywords = true;
    job.mKeywords = "alpha";
    apply_post_save_actions(job, wxString(input), dng_saved_file{output, written});
    EXPECT_TRUE(kv::test_support::is_locked(kv::appkit::open_regular_file(output)));
    std::vector<std::string> tags;
    EXPECT_TRUE(kv::test_support::read_file_tags(output, &tags));
    EXPECT_EQ(state_of(link), link_before);
}

// A program that writes the name it was handed to "<name>.opened" once it
// has run.
std::string write_marking_viewer(const fs::path& folder)
{
    const std::string viewer = (folder / "viewer").string();
    std::ofstream(viewer) << "#!/bin/sh\necho \"$1\" > \"$1.opened.tmp\" && mv \"$1.opened.tmp\" \"$1.opened\"\n";
    ::chmod(viewer.c_str(), 0755);
    return viewer;
}

// A copy of touch(1): a binary viewer that leaves its mark on the file it
// is handed (its modification time).
// A marking viewer at `path` run by the interpreter `line` names.
std::string script_viewer(const fs::path& path, const std::string& line)
{
    std::ofstream(path) << "#!" << line << "\necho \"$1\" > \"$1.opened.tmp\" && mv \"$1.opened.tmp\" \"$1.opened\"\n";
    EXPECT_EQ(::chmod(path.c_str(), 0755), 0);
    return path.string();
}

// A copy of the system's shell: an interpreter that can be given away.
std::string shell_copy(const fs::path& path)
{
    fs::copy_file("/bin/sh", path);
    EXPECT_EQ(::chmod(path.c_str(), 0755), 0);
    return path.string();
}

std::string touch_viewer(const fs::path& path)
{
    fs::copy_file("/usr/bin/touch", path);
    EXPECT_EQ(::chmod(path.c_str(), 0755), 0);
    return path.string();
}

// The system's program `from` copied to `to`, its ELF file header changed
// by `change` (the bytes of the file head, read whole), mode `mode`.
std::string changed_copy(const std::string& from, const fs::path& to, mode_t mode,
                         const std::function<bool(std::string&)>& change)
{
    std::ifstream in(from, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (bytes.size() < sizeof(Elf64_Ehdr) || !change(bytes))
        return {};
    std::ofstream(to, std::ios::binary) << bytes;
    EXPECT_EQ(::chmod(to.c_str(), mode), 0);
    return to.string();
}

// Built for a processor no machine here runs (a VAX).
bool for_another_processor(std::string& bytes)
{
    const uint16_t vax = EM_VAX;
    std::memcpy(bytes.data() + offsetof(Elf64_Ehdr, e_machine), &vax, sizeof vax);
    return true;
}

// Its loader (PT_INTERP) a path of the same length that leads nowhere.
bool with_a_missing_loader(std::string& bytes)
{
    Elf64_Ehdr header{};
    std::memcpy(&header, bytes.data(), sizeof header);
    for (std::size_t i = 0; i < header.e_phnum; ++i) {
        Elf64_Phdr entry{};
        const std::size_t at = header.e_phoff + i * sizeof entry;
        if (header.e_phentsize != sizeof entry || at + sizeof entry > bytes.size())
            return false;
        std::memcpy(&entry, bytes.data() + at, sizeof entry);
        if (entry.p_type != PT_INTERP || entry.p_filesz < 3 || entry.p_offset + entry.p_filesz > bytes.size())
            continue;
        // "/" and x's up to the NUL that ends it.
        bytes.replace(entry.p_offset, entry.p_filesz - 1, "/" + std::string(entry.p_filesz - 2, 'x'));
        return true;
    }
    return false;
}

TEST_F(PostSave, OpenWithStartsTheApplicationOnlyWhenItIsAnExecutableFile)
{
    const std::string viewer = write_marking_viewer(dir);
    job.mOpenWithApp = true;
    // What cannot start is said, so the conversion's success is not taken
    // for the program's; no program asked for, nothing is said. A missing
    // interpreter or loader is named, whichever script or binary names it.
    const std::string missing = (dir / "missing").string();
    const std::string bad_interpreter = script_viewer(dir / "script", missing);
    const std::string nested = script_viewer(dir / "nested", bad_interpreter);
    const std::string no_loader = changed_copy("/usr/bin/touch", dir / "no-loader", 0755, with_a_missing_loader);
    ASSERT_FALSE(no_loader.empty()) << "the program could not be made";
    const kv::appkit::elf_loaders named =
        kv::appkit::read_elf_loaders(kv::appkit::open_regular_file(no_loader).descriptor());
    ASSERT_EQ(named.paths.size(), 1u);
    const std::string by_no_loader = script_viewer(dir / "by-no-loader", no_loader);
    // Six scripts in a row, each run by the next, the last by the shell.
    std::vector<std::string> chain(6);
    for (std::size_t i = chain.size(); i-- > 0;)
        chain[i] =
            script_viewer(dir / ("chain" + std::to_string(i + 1)), i + 1 < chain.size() ? chain[i + 1] : "/bin/sh");
    struct row {
        std::string app;
        std::string said;
    };
    const row rows[] = {
        {dir.string(), "Not opened with " + dir.string() + ": " + dir.string() + " is a folder"},
        {input, "Not opened with " + input + ": " + input + " is not executable for you"},
        {"viewer", "Not opened with viewer: \"viewer\" is not a full path"},
        {bad_interpreter, "Not opened with " + bad_interpreter + ": the interpreter " + missing + " is missing"},
        {nested, "Not opened with " + nested + ": the interpreter " + missing + " is missing"},
        {no_loader, "Not opened with " + no_loader + ": the loader " + named.paths[0] + " is missing"},
        {by_no_loader, "Not opened with " + by_no_loader + ": the loader " + named.paths[0] + " is missing"},
        {chain[0], "Not opened with " + chain[0] + ": the interpreter " + chain[5] + " is a sixth script in a row"},
        {"", ""},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.app);
        job.mOpenWithAppPath = r.app;
        const open_with_plan plan = plan_open_with(job, dng_saved_file{output, written});
        EXPECT_FALSE(plan.starts());
        EXPECT_EQ(plan.refusal, r.said);
        EXPECT_EQ(act_notes(), r.said.empty() ? std::vector<std::string>{} : std::vector<std::string>{r.said});
    }
    job.mOpenWithApp = false;
    job.mOpenWithAppPath = viewer;
    EXPECT_FALSE(plan_open_with(job, dng_saved_file{output, written}).starts());

    job.mOpenWithApp = true;
    const open_with_plan plan = plan_open_with(job, dng_saved_file{output, written});
    EXPECT_TRUE(plan.starts());
    EXPECT_EQ(plan.program.path, viewer);
    EXPECT_EQ(plan.file, output);
    EXPECT_TRUE(act_notes().empty());
    ASSERT_TRUE(kv::test_support::wait_for_file(output + ".opened"));
    std::ifstream in(output + ".opened");
    std::string line;
    std::getline(in, line);
    EXPECT_EQ(line, output);
}

// The open-with program is handed the new file's name only while that name
// still leads to the file written: a name swapped for a link to another
// file, or for another file, is handed to nothing.
TEST_F(PostSave, OpenWithIsNotHandedASwappedName)
{
    job.mOpenWithApp = true;
    job.mOpenWithAppPath = write_marking_viewer(dir);
    struct row {
        const char* what;
        void (*swap)(const std::string& name, const std::string& other);
    } rows[] = {
        {"a link to another file",
         [](const std::string& name, const std::string& other) { fs::create_symlink(other, name); }},
        {"another file moved in", [](const std::string& name, const std::string& other) { fs::rename(other, name); }},
    };
    int round = 0;
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        const fs::path folder = dir / ("swap" + std::to_string(++round));
        fs::create_directories(folder);
        const std::string name = (folder / "DSCF0001.dng").string();
        const std::string other = (folder / "other.dng").string();
        std::ofstream(name) << "dng";
        const kv::appkit::file_identity saved = kv::appkit::open_regular_file(name).identity();
        std::ofstream(other) << "someone else's";
        fs::rename(name, (folder / "moved.dng").string());
        r.swap(name, other);
        const open_with_plan plan = plan_open_with(job, dng_saved_file{name, saved});
        EXPECT_FALSE(plan.starts()) << plan.file;
        EXPECT_TRUE(plan.refusal.empty()) << plan.refusal; // only the user could have swapped it here
    }
    // The name left alone: handed on, and the program runs on it.
    const std::string name = (dir / "kept.dng").string();
    std::ofstream(name) << "dng";
    const dng_saved_file kept{name, kv::appkit::open_regular_file(name).identity()};
    EXPECT_EQ(plan_open_with(job, kept).file, name);
    apply_post_save_actions(job, wxString(input), kept);
    EXPECT_TRUE(kv::test_support::wait_for_file(name + ".opened"));
}

// When a row ends, the folders it made in `base` and gave to another user
// or opened to other users are the test's own again (its user's and
// group's, 0755), never through a link. The removal of the test's folder
// does beneath such a folder only what another user could, and so would
// leave what the row made there as the test's; taken back, it all goes with
// the test's folder. Any user may give its own folders to itself; only
// root gives them away, and so only root has any to take back from another.
struct taken_back_with_row {
    fs::path base;
    ~taken_back_with_row()
    {
        const kv::appkit::unique_fd at(::open(base.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        std::error_code error;
        for (fs::directory_iterator e(base, error), end; at.get() >= 0 && !error && e != end; e.increment(error)) {
            const std::string name = e->path().filename().string();
            const kv::appkit::unique_fd folder(
                ::openat(at.get(), name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            if (folder.get() < 0)
                continue; // not a folder (a link, a file)
            EXPECT_EQ(::fchownat(folder.get(), "", ::geteuid(), ::getegid(), AT_EMPTY_PATH), 0) << e->path();
            // fchmod refuses an O_PATH descriptor; its entry in /proc does not.
            EXPECT_EQ(::chmod(("/proc/self/fd/" + std::to_string(folder.get())).c_str(), 0755), 0) << e->path();
        }
    }
};

// Makes a folder with these rights and owners.
void make_folder(const fs::path& path, mode_t mode, uid_t uid = 0, gid_t gid = 0)
{
    fs::create_directories(path);
    EXPECT_EQ(::chmod(path.c_str(), mode), 0) << path;
    if (uid != 0 || gid != 0) {
        EXPECT_EQ(::chown(path.c_str(), uid, gid), 0) << path;
    }
}

// Makes a file as a save leaves it, given to `uid` unless that is root.
std::string make_dng(const fs::path& path, uid_t uid = 0)
{
    std::ofstream(path) << "dng";
    if (uid != 0) {
        EXPECT_EQ(::chown(path.c_str(), uid, other_gid), 0) << path;
    }
    return path.string();
}

// The program opens the file later by its name, so it is handed the name
// only where no other user can change what it leads to: every folder on the
// way is the user's or root's and no one else can write it, or is sticky
// and holds the user's or root's own entry. Elsewhere nothing is started
// and the line names the folder (or link) at fault.
TEST_F(PostSave, OpenWithOnlyWhereNoOtherUserCanChangeTheName)
{
    const bool root = ::geteuid() == 0;
    struct row {
        const char* what;
        bool other_user; // needs root, to give things to nobody
        // Makes the DNG under `base` and answers the path it is handed by.
        std::string (*make)(const fs::path& base);
        const char* refused_at; // the folder or link the line names, under `base`; "" when opened
        const char* problem;    // what the line says of it
    };
    const row rows[] = {
        {"the user's own folder", false,
         [](const fs::path& b) {
             make_folder(b / "own", 0755);
             return make_dng(b / "own/a.dng");
         },
         "", ""},
        {"a sticky folder (as /tmp) and the user's own DNG", false,
         [](const fs::path& b) {
             make_folder(b / "sticky", 01777);
             return make_dng(b / "sticky/a.dng");
         },
         "", ""},
        {"the user's own link to a folder, in a sticky folder", false,
         [](const fs::path& b) {
             make_folder(b / "real", 0755);
             make_folder(b / "sticky", 01777);
             fs::create_directory_symlink(b / "real", b / "sticky/link");
             make_dng(b / "real/a.dng");
             return (b / "sticky/link/a.dng").string();
         },
         "", ""},
        {"a folder anyone may write", false,
         [](const fs::path& b) {
             make_folder(b / "open", 0777);
             return make_dng(b / "open/a.dng");
         },
         "open", "writable by other users"},
        {"the user's own folder inside one anyone may write", false,
         [](const fs::path& b) {
             make_folder(b / "open", 0777);
             make_folder(b / "open/mine", 0755);
             return make_dng(b / "open/mine/a.dng");
         },
         "open", "writable by other users"},
        {"the user's own link in a folder anyone may write", false,
         [](const fs::path& b) {
             make_folder(b / "real", 0755);
             make_folder(b / "open", 0777);
             fs::create_directory_symlink(b / "real", b / "open/link");
             make_dng(b / "real/a.dng");
             return (b / "open/link/a.dng").string();
         },
         "open", "writable by other users"},
        {"the other user's folder", true,
         [](const fs::path& b) {
             make_folder(b / "theirs", 0755, other_uid, other_gid);
             return make_dng(b / "theirs/a.dng");
         },
         "theirs", "owned by another user"},
        {"a folder a group with other users may write", true,
         [](const fs::path& b) {
             make_folder(b / "group", 0775, 0, other_gid);
             return make_dng(b / "group/a.dng");
         },
         "group", "writable by other users"},
        {"a sticky folder and a DNG that is not the user's own", true,
         [](const fs::path& b) {
             make_folder(b / "sticky", 01777);
             return make_dng(b / "sticky/a.dng", other_uid);
         },
         "sticky", "writable by other users"},
        {"a sticky folder of the other user's", true,
         [](const fs::path& b) {
             make_folder(b / "sticky", 01777, other_uid, other_gid);
             return make_dng(b / "sticky/a.dng");
         },
         "sticky", "owned by another user"},
        {"the other user's link in a sticky folder", true,
         [](const fs::path& b) {
             make_folder(b / "real", 0755);
             make_folder(b / "sticky", 01777);
             fs::create_directory_symlink(b / "real", b / "sticky/link");
             EXPECT_EQ(::lchown((b / "sticky/link").c_str(), other_uid, other_gid), 0);
             make_dng(b / "real/a.dng");
             return (b / "sticky/link/a.dng").string();
         },
         "sticky/link", "owned by another user"},
    };
    job.mOpenWithApp = true;
    job.mOpenWithAppPath = "/bin/true";
    kv::test_support::table_rows count("need root to give files to another user");
    int round = 0;
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        if (!count.runs(root || !r.other_user))
            continue;
        const fs::path base = dir / ("place" + std::to_string(++round));
        const taken_back_with_row made{base};
        fs::create_directories(base);
        const std::string path = r.make(base);
        const dng_saved_file saved{path, kv::appkit::open_regular_file(path).identity()};
        ASSERT_TRUE(saved.identity.known);
        const open_with_plan plan = plan_open_with(job, saved);
        const std::vector<std::string> notes = apply_post_save_actions(job, wxString(input), saved);
        if (!*r.refused_at) {
            EXPECT_TRUE(plan.starts());
            EXPECT_EQ(plan.program.path, "/bin/true");
            EXPECT_EQ(plan.file, path);
            EXPECT_TRUE(notes.empty());
            continue;
        }
        const bool link = std::string(r.refused_at).find('/') != std::string::npos;
        const std::string why = "Not opened with /bin/true: the " + std::string(link ? "link " : "folder ") +
                                (base / r.refused_at).string() + " is " + r.problem;
        EXPECT_FALSE(plan.starts()) << plan.file;
        EXPECT_EQ(plan.refusal, why);
        EXPECT_EQ(notes, std::vector<std::string>{why});
    }
}

// The program itself decides what code runs, so it is started only when
// no other user can change it or put another in its place: it, every
// folder on its way and every link followed are the user's or root's and
// no one else can write them; so is a script's interpreter, and that
// one's where it is a script too. Otherwise nothing is started and the
// line names the program or interpreter, the folder or the link at fault.
TEST_F(PostSave, OpenWithStartsOnlyAProgramNoOtherUserCanChange)
{
    const bool root = ::geteuid() == 0;
    struct row {
        const char* what;
        bool other_user; // needs root, to give things to nobody
        // Makes the viewer under `base` and answers the path it is named by.
        std::string (*make)(const fs::path& base);
        const char* refused_at;       // the program, folder or link the line names, under `base`; "" when opened
        const char* problem;          // what the line says of it
        const char* interpreter = ""; // the interpreter refused, under `base`; "" when it is the program
    };
    const row rows[] = {
        {"a viewer of the other user's", true,
         [](const fs::path& b) {
             make_folder(b / "bin", 0755);
             const std::string viewer = touch_viewer(b / "bin/viewer");
             EXPECT_EQ(::chown(viewer.c_str(), other_uid, other_gid), 0);
             return viewer;
         },
         "bin/viewer", "owned by another user"},
        {"a viewer of the user's in a folder anyone may write", false,
         [](const fs::path& b) {
             make_folder(b / "open", 0777);
             return touch_viewer(b / "open/viewer");
         },
         "open", "writable by other users"},
        {"a viewer of the user's in the user's own folder", false,
         [](const fs::path& b) {
             make_folder(b / "bin", 0755);
             return touch_viewer(b / "bin/viewer");
         },
         "", ""},
        {"a viewer reached through a link of the other user's", true,
         [](const fs::path& b) {
             make_folder(b / "bin", 0755);
             touch_viewer(b / "bin/viewer");
             fs::create_symlink(b / "bin/viewer", b / "bin/link");
             EXPECT_EQ(::lchown((b / "bin/link").c_str(), other_uid, other_gid), 0);
             return (b / "bin/link").string();
         },
         "bin/link", "owned by another user"},
        {"a viewer of the user's under a folder of the other user's", true,
         [](const fs::path& b) {
             make_folder(b / "theirs", 0755, other_uid, other_gid);
             make_folder(b / "theirs/bin", 0755);
             return touch_viewer(b / "theirs/bin/viewer");
         },
         "theirs", "owned by another user"},
        {"a viewer of the user's under a folder the other user's group may write", true,
         [](const fs::path& b) {
             make_folder(b / "group", 0775, 0, other_gid);
             make_folder(b / "group/bin", 0755);
             return touch_viewer(b / "group/bin/viewer");
         },
         "group", "writable by other users"},
        {"a viewer of the user's in a sticky folder (as /tmp)", false,
         [](const fs::path& b) {
             make_folder(b / "sticky", 01777);
             return touch_viewer(b / "sticky/viewer");
         },
         "", ""},
        {"a script viewer of the user's", false,
         [](const fs::path& b) {
             make_folder(b / "bin", 0755);
             return write_marking_viewer(b / "bin");
         },
         "", ""},
        {"a script whose interpreter is the other user's", true,
         [](const fs::path& b) {
             make_folder(b / "bin", 0755);
             const std::string sh = shell_copy(b / "bin/sh");
             EXPECT_EQ(::chown(sh.c_str(), other_uid, other_gid), 0);
             return script_viewer(b / "bin/viewer", sh);
         },
         "bin/sh", "owned by another user", "bin/sh"},
        {"a script whose interpreter lies in a folder anyone may write", false,
         [](const fs::path& b) {
             make_folder(b / "bin", 0755);
             make_folder(b / "open", 0777);
             return script_viewer(b / "bin/viewer", shell_copy(b / "open/sh"));
         },
         "open", "writable by other users", "open/sh"},
        {"a script whose interpreter is reached through a link of the other user's", true,
         [](const fs::path& b) {
             make_folder(b / "bin", 0755);
             fs::create_symlink("/bin/sh", b / "bin/sh");
             EXPECT_EQ(::lchown((b / "bin/sh").c_str(), other_uid, other_gid), 0);
             return script_viewer(b / "bin/viewer", (b / "bin/sh").string() + " -e");
         },
         "bin/sh", "owned by another user", "bin/sh"},
        {"a script whose interpreter is a script whose interpreter is the other user's", true,
         [](const fs::path& b) {
             make_folder(b / "bin", 0755);
             const std::string sh = shell_copy(b / "bin/sh");
             EXPECT_EQ(::chown(sh.c_str(), other_uid, other_gid), 0);
             std::ofstream(b / "bin/run") << "#!" << sh << "\nexec /bin/sh \"$@\"\n";
             EXPECT_EQ(::chmod((b / "bin/run").c_str(), 0755), 0);
             return script_viewer(b / "bin/viewer", (b / "bin/run").string());
         },
         "bin/sh", "owned by another user", "bin/sh"},
        {"a script whose interpreter is a script of the user's, with an argument", false,
         [](const fs::path& b) {
             make_folder(b / "bin", 0755);
             // Run as `run -x VIEWER FILE`: it runs the viewer with the file.
             std::ofstream(b / "bin/run") << "#!/bin/sh\n[ \"$1\" = -x ] && shift && exec /bin/sh \"$@\"\n";
             EXPECT_EQ(::chmod((b / "bin/run").c_str(), 0755), 0);
             return script_viewer(b / "bin/viewer", " " + (b / "bin/run").string() + "  -x \t");
         },
         "", ""},
    };
    ::chmod(dir.c_str(), 0755);
    job.mOpenWithApp = true;
    kv::test_support::table_rows count("need root to give files to another user");
    int round = 0;
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        if (!count.runs(root || !r.other_user))
            continue;
        const fs::path base = dir / ("program" + std::to_string(++round));
        const taken_back_with_row made{base};
        make_folder(base, 0755);
        const std::string viewer = r.make(base);
        job.mOpenWithAppPath = viewer;
        make_folder(base / "out", 0755);
        const std::string path = make_dng(base / "out/a.dng");
        kv::appkit::set_modification_time(kv::appkit::open_regular_file(path), timespec{1000000000, 0});
        const dng_saved_file saved{path, kv::appkit::open_regular_file(path).identity()};
        const open_with_plan plan = plan_open_with(job, saved);
        const std::vector<std::string> notes = apply_post_save_actions(job, wxString(input), saved);
        if (!*r.refused_at) {
            EXPECT_TRUE(plan.starts());
            EXPECT_EQ(plan.program.path, viewer);
            EXPECT_TRUE(notes.empty());
            // The viewer ran on the file: the script leaves a file beside
            // it, the binary its modification time.
            EXPECT_TRUE(kv::test_support::wait_until(
                [&] { return fs::exists(path + ".opened") || state_of(path).mtime != 1000000000; }));
            continue;
        }
        const std::string at = (base / r.refused_at).string();
        const std::string interpreter = *r.interpreter ? (base / r.interpreter).string() : "";
        const bool link = fs::is_symlink(fs::symlink_status(at));
        const std::string what = link                                        ? "the link "
                                 : at == viewer                              ? "the program "
                                 : !interpreter.empty() && at == interpreter ? "the interpreter "
                                                                             : "the folder ";
        const std::string on_the_way = interpreter.empty() || (at == interpreter && !link)
                                           ? ""
                                           : " (on the way to the interpreter " + interpreter + ")";
        const std::string why = "Not opened with " + viewer + ": " + what + at + " is " + r.problem + on_the_way;
        EXPECT_FALSE(plan.starts());
        EXPECT_EQ(plan.refusal, why);
        EXPECT_EQ(notes, std::vector<std::string>{why});
    }
}

// What the checks let through the kernel may still refuse to start: a file
// it cannot run, or one the user may only run (not read), whose loader or
// "#!" line the checks cannot see. The DNG is not opened then, and the line
// says why, with the kernel's answer, as for a program refused before; the
// job still counts as saved. A file the user may only run is root's (mode
// 0711) and run by the other user where the test is root, else the user's
// own (mode 0111).
TEST_F(PostSave, AProgramTheKernelRefusesToStartIsNamedWithWhy)
{
    const bool root = ::geteuid() == 0;
    const mode_t only_run = root ? 0711 : 0111;
    kv::test_support::temp_folder shared("kv_postsave_others_", kv::test_support::folder_reach::other_users);
    ASSERT_FALSE(shared.path().empty());
    const fs::path top = shared.path();
    make_folder(top / "bin", 0755);
    struct row {
        const char* what;
        std::function<std::string(const fs::path& bin)> make;
        std::string why;
    };
    const std::string not_found = "the loader it names is missing, or it is a script you may not read";
    const std::string cannot_run = "it cannot be started (" + std::string(std::strerror(ENOEXEC)) + ")";
    const row rows[] = {
        {"a text file without a \"#!\" line",
         [](const fs::path& bin) {
             std::ofstream(bin / "text") << "echo hi\n";
             EXPECT_EQ(::chmod((bin / "text").c_str(), 0755), 0);
             return (bin / "text").string();
         },
         cannot_run},
        {"a program for another processor",
         [](const fs::path& bin) { return changed_copy("/bin/true", bin / "vax", 0755, for_another_processor); },
         cannot_run},
        {"a script the user may only run",
         [&](const fs::path& bin) {
             std::ofstream(bin / "script") << "#!/bin/sh\ntouch \"$1.opened\"\n";
             EXPECT_EQ(::chmod((bin / "script").c_str(), only_run), 0);
             return (bin / "script").string();
         },
         not_found},
        {"a program the user may only run whose loader is missing",
         [&](const fs::path& bin) {
             return changed_copy("/usr/bin/touch", bin / "no-loader", only_run, with_a_missing_loader);
         },
         not_found},
    };
    job.mOpenWithApp = true;
    int round = 0;
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        const std::string viewer = r.make(top / "bin");
        ASSERT_FALSE(viewer.empty()) << "the program could not be made";
        job.mOpenWithAppPath = viewer;
        const fs::path out = top / ("out" + std::to_string(++round));
        make_folder(out, 0755, root ? other_uid : 0, root ? other_gid : 0);
        const std::string path = make_dng(out / "a.dng", root ? other_uid : 0);
        const dng_saved_file saved{path, kv::appkit::open_regular_file(path).identity()};
        // The actions, as the other user where the test is root; their
        // lines come back through a pipe.
        int lines[2];
        ASSERT_EQ(::pipe(lines), 0);
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            ::close(lines[0]);
            if (root && (::setgroups(0, nullptr) != 0 || ::setgid(other_gid) != 0 || ::setuid(other_uid) != 0))
                ::_exit(10);
            std::string told;
            for (const std::string& note : apply_post_save_actions(job, wxString(input), saved))
                told += note + "\n";
            ::_exit(::write(lines[1], told.data(), told.size()) == static_cast<ssize_t>(told.size()) ? 0 : 11);
        }
        ::close(lines[1]);
        std::string told;
        kv::test_support::read_to_end(lines[0], &told, "the child process");
        ::close(lines[0]);
        int status = 0;
        ASSERT_TRUE(kv::test_support::wait_for_end(pid, &status, "the child process"));
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0) << "10: not the other user; 11: lines not told";
        EXPECT_EQ(told, "Not opened with " + viewer + ": " + r.why + "\n");
        EXPECT_FALSE(fs::exists(path + ".opened"));
    }
}

TEST_F(PostSave, FailuresAreSilent)
{
    job.mAppendXmpKeywords = true;
    job.mKeywords = "a";
    job.mPreserveOriginalFileDate = true;
    job.mLockOutputFile = true;
    job.mOpenWithApp = true;
    job.mOpenWithAppPath = "/nonexistent/app";
    input = (dir / "missing.RAF").string();
    output = (dir / "missing.dng").string();
    act(); // nothing to act on; must not throw or create anything
    EXPECT_FALSE(fs::exists(output));
}

} // namespace
