// Where the programs as built look for the libraries they load. The loader
// reads an empty entry of a file's search path (RUNPATH or RPATH) as the
// working folder and a relative one as a folder below it, so a program run
// from a folder another user can write would load that user's code. Every
// entry must be absolute or start at $ORIGIN, the file's own folder.
#include <gtest/gtest.h>

#include <cstdint>
#include <elf.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <system_error>
#include <unistd.h>
#include <vector>

#include "tests/support/command.h"
#include "tests/support/temp_folder.h"

namespace fs = std::filesystem;

namespace {

using kv::test_support::have_program;
using kv::test_support::run_command;
using kv::test_support::temp_folder;

const fs::path build_root = KV_BUILD_ROOT;

std::string quoted(const std::string& text)
{
    std::string out = "'";
    for (const char c : text)
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// An executable or shared object: what the loader starts or loads.
bool is_linked_elf(const fs::path& file)
{
    unsigned char header[EI_NIDENT + 2] = {};
    std::ifstream in(file, std::ios::binary);
    if (!in.read(reinterpret_cast<char*>(header), sizeof header))
        return false;
    if (header[EI_MAG0] != ELFMAG0 || header[EI_MAG1] != ELFMAG1 || header[EI_MAG2] != ELFMAG2 ||
        header[EI_MAG3] != ELFMAG3)
        return false;
    const unsigned type = header[EI_DATA] == ELFDATA2MSB ? header[EI_NIDENT] << 8 | header[EI_NIDENT + 1]
                                                         : header[EI_NIDENT] | header[EI_NIDENT + 1] << 8;
    return type == ET_EXEC || type == ET_DYN;
}

// The file's dynamic section as readelf shows it, empty when it could not be read.
std::string dynamic_section(const fs::path& file)
{
    const kv::test_support::command_result r = run_command("LC_ALL=C readelf -d -W " + quoted(file) + " 2>&1");
    return r.status == 0 ? r.out : std::string();
}

// The values of one kind of entry of a dynamic section ("RUNPATH", "NEEDED"):
// what readelf shows between the brackets.
std::vector<std::string> dynamic_values(const std::string& dynamic, const std::string& kind)
{
    std::vector<std::string> values;
    size_t at = 0;
    while ((at = dynamic.find("(" + kind + ")", at)) != std::string::npos) {
        const size_t end_of_line = dynamic.find('\n', at);
        const std::string line = dynamic.substr(at, end_of_line - at);
        const size_t open = line.find('[');
        const size_t close = line.rfind(']');
        if (open != std::string::npos && close != std::string::npos && close > open)
            values.push_back(line.substr(open + 1, close - open - 1));
        at = end_of_line;
    }
    return values;
}

std::vector<std::string> entries_of(const std::string& search_path)
{
    std::vector<std::string> entries;
    size_t start = 0;
    for (size_t colon; (colon = search_path.find(':', start)) != std::string::npos; start = colon + 1)
        entries.push_back(search_path.substr(start, colon - start));
    entries.push_back(search_path.substr(start));
    return entries;
}

// Absolute, or the file's own folder and below.
bool fixed_folder(const std::string& entry)
{
    for (const char* origin : {"$ORIGIN", "${ORIGIN}"}) {
        const std::string o = origin;
        if (entry.compare(0, o.size(), o) == 0 && (entry.size() == o.size() || entry[o.size()] == '/'))
            return true;
    }
    return !entry.empty() && entry[0] == '/';
}

struct search_path_fault {
    fs::path file;
    std::string entry;
    std::string search_path;
};

struct search_path_survey {
    std::set<fs::path> read;               // the executables and shared objects found
    std::set<fs::path> with_search_path;   // those of them with a search path
    std::vector<search_path_fault> faults; // each empty or relative entry
    std::vector<std::string> problems;     // what could not be read
};

// Every executable and shared object under `folder` (links are not
// followed: they lead to files the walk finds anyway) and each empty or
// relative entry of their search paths. Other tests may add and remove files
// meanwhile: a file or folder that is gone when it is read is passed over,
// and so is the folder of temporary files, should it lie inside.
void survey(const fs::path& folder, search_path_survey& found)
{
    static const fs::path temporary = fs::weakly_canonical(fs::temp_directory_path());
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec) {
        if (fs::exists(folder))
            found.problems.push_back(folder.string() + ": " + ec.message());
        return;
    }
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
        const fs::path path = it->path();
        const fs::file_status status = it->symlink_status(ec);
        if (ec)
            continue;
        if (fs::is_directory(status)) {
            if (fs::weakly_canonical(path, ec) != temporary)
                survey(path, found);
            continue;
        }
        if (!fs::is_regular_file(status) || !is_linked_elf(path))
            continue;
        const std::string dynamic = dynamic_section(path);
        if (dynamic.empty()) {
            if (fs::exists(path))
                found.problems.push_back(path.string() + ": readelf cannot read it");
            continue;
        }
        found.read.insert(path);
        for (const char* kind : {"RUNPATH", "RPATH"})
            for (const std::string& search_path : dynamic_values(dynamic, kind)) {
                found.with_search_path.insert(path);
                for (const std::string& entry : entries_of(search_path))
                    if (!fixed_folder(entry))
                        found.faults.push_back({path, entry, search_path});
            }
    }
    if (ec && fs::exists(folder))
        found.problems.push_back(folder.string() + ": " + ec.message());
}

std::string describe(const std::vector<search_path_fault>& faults)
{
    std::string out;
    for (const search_path_fault& f : faults)
        out += f.file.string() + ": search path [" + f.search_path + "] holds " +
               (f.entry.empty() ? std::string("an empty entry (the working folder)")
                                : "the relative entry \"" + f.entry + "\"") +
               "\n";
    return out;
}

// Gives a copy of a built file another search path, in place, as CMake's
// install step does (no longer than the one it has).
void set_search_path(const fs::path& file, const std::string& search_path, const fs::path& scratch)
{
    const fs::path script = scratch / "set_search_path.cmake";
    std::ofstream(script) << "file(RPATH_SET FILE [=[" << file.string() << "]=] NEW_RPATH [=[" << search_path
                          << "]=])\n";
    const kv::test_support::command_result r = run_command("cmake -P " + quoted(script) + " 2>&1");
    ASSERT_EQ(r.status, 0) << r.out;
    fs::remove(script);
}

TEST(SearchPaths, NothingBuiltSearchesAnEmptyOrRelativeFolder)
{
    ASSERT_TRUE(have_program("readelf"));
    search_path_survey found;
    survey(build_root, found);
    EXPECT_TRUE(found.problems.empty()) << found.problems.front();
    EXPECT_TRUE(found.faults.empty()) << describe(found.faults);
    // The walk read the programs and the decoder library, and the programs'
    // search path, which leads to the library.
    for (const char* file : {"app/kelvane", "app/kelvane-desktop", "corlanedec/libcorlanedec.so.1.0.0"})
        EXPECT_EQ(found.read.count(build_root / file), 1u) << file;
    for (const char* program : {"app/kelvane", "app/kelvane-desktop"})
        EXPECT_EQ(found.with_search_path.count(build_root / program), 1u) << program;
}

// The survey itself, on copies of the program with search paths the loader
// reads as the working folder or below it, and with ones it does not.
TEST(SearchPaths, SurveyNamesTheFileAndEveryEmptyOrRelativeEntry)
{
    ASSERT_TRUE(have_program("readelf"));
    if (!have_program("cmake"))
        GTEST_SKIP() << "cmake is not on PATH";
    struct row {
        const char* search_path;
        std::vector<std::string> named;
    };
    const row rows[] = {
        {"/usr/lib:", {""}}, // the build tree's, as CMake padded it for the install step
        {"::", {"", "", ""}},
        {"lib:/usr/lib", {"lib"}},
        {"./lib", {"./lib"}},
        {"$ORIGINAL/lib", {"$ORIGINAL/lib"}},
        {"$ORIGIN/../lib:${ORIGIN}:/opt/lib", {}},
    };
    const temp_folder scratch("kv_search_paths_");
    ASSERT_FALSE(scratch.path().empty());
    for (const row& r : rows) {
        SCOPED_TRACE(r.search_path);
        const fs::path folder = fs::path(scratch.path()) / "copy";
        fs::create_directories(folder);
        fs::copy_file(KV_SEARCH_PATH_ROOM, folder / "kelvane");
        set_search_path(folder / "kelvane", r.search_path, scratch.path());
        search_path_survey found;
        survey(folder, found);
        EXPECT_TRUE(found.problems.empty()) << found.problems.front();
        std::vector<std::string> named;
        for (const search_path_fault& f : found.faults) {
            EXPECT_EQ(f.file, folder / "kelvane");
            EXPECT_EQ(f.search_path, r.search_path);
            named.push_back(f.entry);
        }
        EXPECT_EQ(named, r.named) << describe(found.faults);
        fs::remove_all(folder);
    }
}

// The names a program loads by name: the libraries it needs, and the
// decoder library under each of its names.
std::set<std::string> names_loaded(const fs::path& program)
{
    std::set<std::string> names = {"libcorlanedec.so", "libcorlanedec.so.1", "libcorlanedec.so.1.0.0"};
    for (const fs::path& file : {program, build_root / "corlanedec/libcorlanedec.so.1"})
        for (const std::string& name : dynamic_values(dynamic_section(file), "NEEDED"))
            names.insert(name);
    return names;
}

struct started_program {
    int status = -1;
    std::string said;   // standard output and error
    std::string loaded; // the planted libraries that were loaded, one a line
};

// Runs `program --help` with the working folder `folder`, its environment
// free of the loader's own search variables, and the planted library told
// where to say it was loaded.
started_program start_in(const fs::path& folder, const fs::path& program, const fs::path& marker)
{
    const kv::test_support::command_result r =
        run_command("cd " + quoted(folder) + " && env -u LD_LIBRARY_PATH -u LD_PRELOAD -u DISPLAY -u WAYLAND_DISPLAY " +
                    "KV_PLANTED_MARKER=" + quoted(marker) + " " + quoted(program) + " --help 2>&1");
    started_program started{r.status, r.out, {}};
    std::ifstream in(marker);
    started.loaded.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return started;
}

// Another user leaves libraries under the names the programs load in a
// folder of theirs; the programs started there load none of them. The last
// rows are the fault itself: a copy of the program whose search path begins
// with an empty entry, the way the build used to leave it, loads the one
// planted library there (the one of the reported case, which the program
// can start with).
TEST(SearchPaths, ProgramsStartedAmongPlantedLibrariesLoadNoneOfThem)
{
    if (!have_program("cmake"))
        GTEST_SKIP() << "cmake is not on PATH";
    struct row {
        const char* program;
        const char* search_path; // given to a copy of the program, or nullptr
        const char* planted;     // the one name planted, or nullptr: every name it loads
    };
    const row rows[] = {
        {"app/kelvane", nullptr, nullptr},
        {"app/kelvane-desktop", nullptr, nullptr},
        {"app/kelvane", ":$ORIGIN", "libexpat.so.1"},
    };
    const temp_folder folders("kv_search_paths_");
    ASSERT_FALSE(folders.path().empty());
    const fs::path scratch = folders.path();
    for (const row& r : rows) {
        SCOPED_TRACE(std::string(r.program) + (r.search_path ? std::string(" with [") + r.search_path + "]" : ""));
        const fs::path folder = scratch / "theirs";
        const fs::path marker = scratch / "loaded";
        fs::create_directories(folder);
        fs::path program = build_root / r.program;
        if (r.search_path) {
            // The copy finds the decoder library beside it.
            const fs::path copies = scratch / "copy";
            fs::create_directories(copies);
            fs::copy_file(program, copies / program.filename());
            fs::copy_file(build_root / "corlanedec/libcorlanedec.so.1", copies / "libcorlanedec.so.1");
            program = copies / program.filename();
            set_search_path(program, r.search_path, scratch);
        }
        const std::set<std::string> names = r.planted ? std::set<std::string>{r.planted} : names_loaded(program);
        for (const std::string& name : names)
            fs::copy_file(KV_PLANTED_LIBRARY, folder / name);

        const started_program started = start_in(folder, program, marker);
        if (r.search_path) {
            EXPECT_NE(started.loaded.find(r.planted), std::string::npos) << started.said;
        } else {
            EXPECT_EQ(started.loaded, "") << started.said;
            EXPECT_EQ(started.status, 0) << started.said;
            EXPECT_NE(started.said.find("Usage:"), std::string::npos) << started.said;
        }
        fs::remove_all(folder);
        fs::remove_all(scratch / "copy");
        fs::remove(marker);
    }
}

} // namespace
