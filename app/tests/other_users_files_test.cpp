// Converting files in a folder another user can write: that user's links,
// FIFOs and planted names neither reach nor stop anything, and the user's
// own links and files convert as before.
//
// Under root, "the other user" is nobody: the objects of theirs are given
// to nobody. Rows that need no second user run as any user.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include "app/console_front_end.h"
#include "tests/support/command.h"
#include "tests/support/table_rows.h"
#include "tests/support/temp_folder.h"
#include "tools/rafwriter/raf_writer.h"

namespace fs = std::filesystem;
using namespace kv::app;

namespace {

// Owner given to the objects a row calls the other user's. Only root can chown to it, which is why
// the rows that need it are marked other_user.
constexpr uid_t other_uid = 65534;
constexpr gid_t other_gid = 65534;

// Writes a RAF from the bayer-small preset at ISO 25600. A failed ASSERT here returns from this
// helper only; the test body catches it through HasFatalFailure once plant is done.
void write_raf(const fs::path& path)
{
    kv::rafwriter::raf_description d;
    ASSERT_TRUE(kv::rafwriter::preset_description("bayer-small", &d));
    d.iso = 25600;
    std::string error;
    ASSERT_TRUE(kv::rafwriter::write_raf_file(path.string(), d, kv::rafwriter::make_scene_mosaic(d), &error)) << error;
}

// Sets the mode explicitly after writing, so the umask does not decide the permission bits that
// later checks compare.
void write_text(const fs::path& path, const std::string& text, mode_t mode = 0644)
{
    std::ofstream(path, std::ios::binary) << text;
    ASSERT_EQ(::chmod(path.c_str(), mode), 0);
}

// Reads the whole file as bytes. A file that cannot be opened reads as empty, so a later find on
// it reports the text as absent.
std::string read_text(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// A sidecar whose caption shows whether it reached the DNG.
std::string sidecar_with_caption(const std::string& caption)
{
    return "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF "
           "xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\"><rdf:Description rdf:about=\"\" "
           "xmlns:dc=\"http://purl.org/dc/elements/1.1/\"><dc:description><rdf:Alt><rdf:li "
           "xml:lang=\"x-default\">" +
           caption + "</rdf:li></rdf:Alt></dc:description></rdf:Description></rdf:RDF></x:xmpmeta>";
}

// Makes the object the other user's (a link itself, not what it names).
void give_to_other_user(const fs::path& path)
{
    ASSERT_EQ(::lchown(path.c_str(), other_uid, other_gid), 0) << path;
}

// What one row plants in the shared folder `shared` and in `outside`, a
// folder of the user's own that the other user cannot reach; `theirs` is
// false where the row plants nothing of the other user's.
struct places {
    fs::path shared, outside;
    bool theirs; // the objects the row calls the other user's are given to them
    bool sticky; // the shared folder is sticky (as /tmp), else the other user's when `theirs`
    // Gives the object away only when `theirs` is set. Without root the row's objects stay the
    // running user's own, and the row checks the same outcome.
    void owned(const fs::path& path) const
    {
        if (theirs)
            give_to_other_user(path);
    }
};

// One case of the table: plant builds the files, sets and path complete the command line, and
// status, line and check judge the run.
struct row {
    const char* what;
    bool other_user; // needs a second user: runs only under root
    std::function<void(const places&)> plant;
    std::string sets; // more settings
    std::string path; // what the program is given, in the shared folder
    // Expected exit status of the whole run, compared with the status run_command reports.
    int status;
    std::string line; // a line the run prints
    // Called after the run with the places and the combined output, for checks beyond the status
    // and the printed line.
    std::function<void(const places&, const std::string& out)> check;
};

// Parameterised by how the shared folder is held. SetUp skips the test when the kelvane binary is
// not built beside this test binary.
class OtherUsersFiles : public ::testing::TestWithParam<const char*> {
protected:
    void SetUp() override
    {
        // /proc/self/exe names the running test binary, and kelvane is looked for in the same
        // folder.
        const fs::path here = fs::read_symlink("/proc/self/exe").parent_path();
        kelvane = (here / "kelvane").string();
        if (!fs::exists(kelvane))
            GTEST_SKIP() << "kelvane not built";
        ASSERT_FALSE(folder.path().empty());
        dir = folder.path();
    }
    const kv::test_support::temp_folder folder{"kv_others_"};
    fs::path dir;
    std::string kelvane;
};

// Fixed settings placed on every command line ahead of the row's own settings.
const char* const quick_sets = "--set rawOptions_luminanceNoiseReductionLevel=1 "
                               "--set rawOptions_colorNoiseReductionLevel=1 --set rawOptions_sharpeningLevel=1 "
                               "--set rawOptions_lensCorrectionsType=0 --set dngOptions_compressionOption=90 ";
// Saves into a sub-folder named Out beside the input, for the rows that plant something at
// shared/Out.
const char* const subfolder_sets = "--set saveToOptions_saveToLocation=1 --set saveToOptions_saveToSubfolderName=Out ";

// Content of the file outside that a link points at. The row checks that it is byte for byte the
// same after the run.
const char* const root_file = "root:x:0:0:root:/root:/bin/bash\n";

std::vector<row> rows()
{
    return {
        {"an external edit through their link replaces nothing", true,
         [](const places& p) {
             write_raf(p.shared / "DSCF0001.RAF");
             p.owned(p.shared / "DSCF0001.RAF");
             write_text(p.outside / "passwd", root_file);
             // The edit name is the other user's link to a file outside. Writing the DNG through
             // it would replace passwd, so the run must fail and leave both the file and the link
             // in place.
             fs::create_symlink(p.outside / "passwd", p.shared / "DSCF0001-OstranaEdit.dng");
             p.owned(p.shared / "DSCF0001-OstranaEdit.dng");
         },
         "", "DSCF0001-OstranaEdit.dng", exit_failed, "DSCF0001-OstranaEdit.dng: a link owned by another user",
         [](const places& p, const std::string&) {
             EXPECT_EQ(read_text(p.outside / "passwd"), root_file);
             EXPECT_TRUE(fs::is_symlink(p.shared / "DSCF0001-OstranaEdit.dng"));
         }},
        {"an external edit of their own file keeps it theirs", true,
         [](const places& p) {
             write_raf(p.shared / "DSCF0003.RAF");
             p.owned(p.shared / "DSCF0003.RAF");
             write_text(p.shared / "DSCF0003-OstranaEdit.dng", "old", 0644);
             // Afterwards this six-byte attribute, together with the owner and mode, shows that
             // the replaced edit kept the old file's metadata.
             ASSERT_EQ(::setxattr((p.shared / "DSCF0003-OstranaEdit.dng").c_str(), "user.xdg.tags", "theirs", 6, 0), 0);
             p.owned(p.shared / "DSCF0003-OstranaEdit.dng");
         },
         "", "DSCF0003-OstranaEdit.dng", exit_ok, "Success",
         [](const places& p, const std::string&) {
             struct stat st { };
             ASSERT_EQ(::lstat((p.shared / "DSCF0003-OstranaEdit.dng").c_str(), &st), 0);
             // More than 100 bytes means a DNG was written over the three bytes of "old".
             EXPECT_GT(st.st_size, 100);
             EXPECT_EQ(st.st_uid, other_uid);
             EXPECT_EQ(st.st_gid, other_gid);
             EXPECT_EQ(st.st_mode & 07777, 0644u);
             // Sixteen zeroed bytes hold the six-byte value with a zero after it, so EXPECT_STREQ
             // can compare it as a C string.
             char tags[16] = {};
             EXPECT_EQ(::getxattr((p.shared / "DSCF0003-OstranaEdit.dng").c_str(), "user.xdg.tags", tags, sizeof tags),
                       6);
             EXPECT_STREQ(tags, "theirs");
         }},
        {"their link to a RAF only this user can read is not read", true,
         [](const places& p) {
             fs::create_directory(p.outside / "private");
             write_raf(p.outside / "private/holiday.RAF");
             // The private folder and the RAF are closed to others, so only the running user could
             // read through the link.
             ASSERT_EQ(::chmod((p.outside / "private").c_str(), 0700), 0);
             ASSERT_EQ(::chmod((p.outside / "private/holiday.RAF").c_str(), 0600), 0);
             fs::create_symlink(p.outside / "private/holiday.RAF", p.shared / "holiday.RAF");
             p.owned(p.shared / "holiday.RAF");
         },
         "", "holiday.RAF", exit_failed, "holiday.RAF: a link owned by another user",
         [](const places& p, const std::string&) { EXPECT_FALSE(fs::exists(p.shared / "holiday.dng")); }},
        {"their link as a sidecar is left out", true,
         [](const places& p) {
             write_raf(p.shared / "s.RAF");
             p.owned(p.shared / "s.RAF");
             // The secret sidecar is mode 0600 and carries a marked caption. The conversion still
             // succeeds, and the caption's absence from the DNG shows the linked sidecar was left
             // out.
             write_text(p.outside / "secret.xmp", sidecar_with_caption("PRIVATE-CAPTION"), 0600);
             fs::create_symlink(p.outside / "secret.xmp", p.shared / "s.xmp");
             p.owned(p.shared / "s.xmp");
         },
         "", "s.RAF", exit_ok, "s.xmp: a link owned by another user",
         [](const places& p, const std::string&) {
             ASSERT_TRUE(fs::exists(p.shared / "s.dng"));
             EXPECT_EQ(read_text(p.shared / "s.dng").find("PRIVATE-CAPTION"), std::string::npos);
         }},
        {"their link as the output subfolder is not written through", true,
         [](const places& p) {
             write_raf(p.shared / "x.RAF");
             p.owned(p.shared / "x.RAF");
             fs::create_directory(p.outside / "vault");
             // vault stays empty only if nothing was written through the Out link.
             ASSERT_EQ(::chmod((p.outside / "vault").c_str(), 0700), 0);
             fs::create_symlink(p.outside / "vault", p.shared / "Out");
             p.owned(p.shared / "Out");
         },
         subfolder_sets, "x.RAF", exit_failed, "Out is a link owned by another user",
         [](const places& p, const std::string&) { EXPECT_TRUE(fs::is_empty(p.outside / "vault")); }},
        {"a FIFO as the sidecar is left out and nothing waits", false,
         [](const places& p) {
             write_raf(p.shared / "f.RAF");
             // A FIFO as the sidecar. Opening it for reading would block until a writer came, so
             // finishing within the timeout shows it was never opened.
             ASSERT_EQ(::mkfifo((p.shared / "f.xmp").c_str(), 0666), 0);
             p.owned(p.shared / "f.xmp");
         },
         "", "f.RAF", exit_ok, "f.xmp: not a regular file",
         [](const places& p, const std::string&) { EXPECT_TRUE(fs::exists(p.shared / "f.dng")); }},
        {"a FIFO as the RAF ends its job with the reason", false,
         [](const places& p) {
             // A FIFO named as the RAF itself: the job fails and gives a reason instead of waiting
             // on it.
             ASSERT_EQ(::mkfifo((p.shared / "p.RAF").c_str(), 0666), 0);
             p.owned(p.shared / "p.RAF");
         },
         "", "p.RAF", exit_failed, "p.RAF: not a regular file",
         [](const places& p, const std::string&) { EXPECT_FALSE(fs::exists(p.shared / "p.dng")); }},
        {"the user's own link to a RAF", false,
         [](const places& p) {
             write_raf(p.outside / "mine.RAF");
             // The user's own link to a RAF converts as a plain file would, and the DNG is written
             // beside the link in shared.
             fs::create_symlink(p.outside / "mine.RAF", p.shared / "mine.RAF");
         },
         "", "mine.RAF", exit_ok, "Success",
         [](const places& p, const std::string&) { EXPECT_TRUE(fs::exists(p.shared / "mine.dng")); }},
        {"the user's own link to a sidecar", false,
         [](const places& p) {
             write_raf(p.shared / "c.RAF");
             write_text(p.outside / "c.xmp", sidecar_with_caption("OWN-CAPTION"));
             fs::create_symlink(p.outside / "c.xmp", p.shared / "c.xmp");
         },
         "", "c.RAF", exit_ok, "Success",
         [](const places& p, const std::string&) {
             // The caption appears in the DNG, so the user's own linked sidecar was read.
             EXPECT_NE(read_text(p.shared / "c.dng").find("OWN-CAPTION"), std::string::npos);
         }},
        {"the user's own link as the output subfolder", false,
         [](const places& p) {
             write_raf(p.shared / "y.RAF");
             fs::create_directory(p.outside / "outdir");
             // Out is the user's own link, so the DNG lands in its target, outdir.
             fs::create_symlink(p.outside / "outdir", p.shared / "Out");
         },
         subfolder_sets, "y.RAF", exit_ok, "Success",
         [](const places& p, const std::string&) { EXPECT_TRUE(fs::exists(p.outside / "outdir/y.dng")); }},
        {"the DNG is opened only where no other user can change its name", false,
         [](const places& p) { write_raf(p.shared / "o.RAF"); },
         "--set saveToOptions_openWithApp=1 --set saveToOptions_openWithAppPath=/bin/true ", "o.RAF", exit_ok,
         "Success",
         [](const places& p, const std::string& out) {
             // openWithApp asks the program to open the DNG with /bin/true; the row checks whether
             // it refused.
             ASSERT_TRUE(fs::exists(p.shared / "o.dng"));
             // Their folder (not sticky) lets them swap the name before the
             // program opens it; a sticky one keeps the user's DNG theirs.
             const std::string refusal =
                 "o.RAF: Not opened with /bin/true: the folder " + p.shared.string() + " is owned by another user.";
             // The refusal is expected only when the shared folder was given to the other user and
             // is not sticky. In a sticky folder, or without root, "Not opened" must not appear at
             // all.
             if (p.theirs && !p.sticky) {
                 EXPECT_NE(out.find(refusal), std::string::npos) << out;
             } else {
                 EXPECT_EQ(out.find("Not opened"), std::string::npos) << out;
             }
         }},
        {"the user's own external-edit file", false,
         [](const places& p) {
             write_raf(p.shared / "e.RAF");
             // Mode 0640, checked afterwards, shows that the rewritten edit keeps the old file's
             // mode.
             write_text(p.shared / "e-OstranaEdit.dng", "old", 0640);
         },
         "", "e-OstranaEdit.dng", exit_ok, "Success",
         [](const places& p, const std::string&) {
             struct stat st { };
             ASSERT_EQ(::lstat((p.shared / "e-OstranaEdit.dng").c_str(), &st), 0);
             EXPECT_GT(st.st_size, 100);
             // The file stays the running user's, as it was before the run.
             EXPECT_EQ(st.st_uid, ::geteuid());
             EXPECT_EQ(st.st_mode & 07777, 0640u);
         }},
    };
}

// The shared folder: one the other user owns, or a sticky one anyone may
// write in (as /tmp).
TEST_P(OtherUsersFiles, NeitherReachNorStopTheRun)
{
    // Under root the rows can give objects away, so this flag also sets `theirs` in each row's
    // places.
    const bool root = ::geteuid() == 0;
    const bool sticky = std::string(GetParam()) == "sticky_folder";
    // tally.runs is asked, for each row, whether the row can run; the text names why the others
    // are not run.
    kv::test_support::table_rows tally("needs root, to give things to another user");
    int ran = 0;
    for (const row& r : rows()) {
        SCOPED_TRACE(r.what);
        if (!tally.runs(!r.other_user || root))
            continue;
        // Each row gets its own numbered work folder, so one row's files never meet another's.
        const fs::path work = dir / std::to_string(ran++);
        places p{work / "shared", work / "outside", root, sticky};
        fs::create_directories(p.shared);
        fs::create_directories(p.outside);
        // Mode 01777 lets anyone write in the folder, with the sticky bit set as on /tmp.
        // Otherwise, under root, the folder itself is given to the other user.
        if (sticky)
            ASSERT_EQ(::chmod(p.shared.c_str(), 01777), 0);
        else if (root)
            give_to_other_user(p.shared);
        r.plant(p);
        // A failed ASSERT inside plant only ended a helper, so it is checked here before the
        // program runs on a half-planted folder.
        if (::testing::Test::HasFatalFailure())
            return;
        // `timeout` turns a run that waits for ever into a failure of its own.
        const std::string cmd = "timeout 120 env XDG_CONFIG_HOME='" + (work / "config").string() + "' '" + kelvane +
                                "' --prefs '" + (work / "prefs").string() + "' " + quick_sets + r.sets + "'" +
                                (p.shared / r.path).string() + "' 2>&1";
        // The command points XDG_CONFIG_HOME and --prefs into the row's work folder, so no row
        // reads settings saved by an earlier run, and 2>&1 captures the messages.
        const kv::test_support::command_result out = kv::test_support::run_command(cmd);
        EXPECT_EQ(out.status, r.status) << out.out;
        // The expected line only has to appear somewhere in the combined output.
        EXPECT_NE(out.out.find(r.line), std::string::npos) << out.out;
        r.check(p, out.out);
        // Nothing of the run is left in either folder under a hidden name.
        for (const fs::path& folder : {p.shared, p.outside})
            for (const auto& e : fs::recursive_directory_iterator(folder))
                EXPECT_EQ(e.path().filename().string().find(".kelvane-unfinished"), std::string::npos) << e.path();
    }
}

// Runs the whole table twice, once with the other user's folder and once with a sticky one; the
// parameter string names each instance.
INSTANTIATE_TEST_SUITE_P(folders, OtherUsersFiles, ::testing::Values("their_folder", "sticky_folder"),
                         [](const auto& info) { return std::string(info.param); });

} // namespace
