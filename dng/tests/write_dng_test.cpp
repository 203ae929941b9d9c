// The save stage end to end: files judged by exiftool, LibRaw and
// darktable, every entry read back with our reader, and the output-name
// and replacement rules under concurrency and failing writes.
#include <gtest/gtest.h>

#include <libraw/libraw.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <thread>
#include <vector>

#include <grp.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include "dng/tests/dng_test_files.h"
#include "dng/tests/tiff_test_reader.h"
#include "dng/write_dng.h"
#include "platform/appkit/file_attributes.h"
#include "platform/sysinfo/sysinfo.h"
#include "primitives/dispatch/prim_memory.h"
#include "raw/lens_models.h"
#include "raw/raw_image_context.h"
#include "tests/support/command.h"
#include "tests/support/file_locks.h"
#include "tests/support/table_rows.h"
#include "tests/support/temp_folder.h"
#include "tests/support/waits.h"

namespace kv::test {
namespace {

namespace fs = std::filesystem;

uint16_t sample(uint32_t x, uint32_t y, int k)
{
    return uint16_t((x * 997 + y * 263 + k * 20011) * 31 % 65536);
}

// A context as the working-space stages leave it: 16-bit RGB of an X-T3.
void fill_context(raw_image_context& ctx, uint32_t width, uint32_t height)
{
    ctx.rgb.reset(static_cast<uint16_t*>(prim_malloc(int32_t(width * height * 6))));
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x)
            for (int k = 0; k < 3; ++k)
                ctx.rgb[(size_t(y) * width + x) * 3 + k] = sample(x, y, k);
    ctx.width = width;
    ctx.height = height;
    ctx.rgb_step = width * 6;
    std::snprintf(ctx.make, sizeof ctx.make, "FUJIFILM");
    std::snprintf(ctx.model, sizeof ctx.model, "X-T3");
    ctx.bits_per_sample = 14;
    ctx.crop_top = 2;
    ctx.crop_left = 4;
    ctx.crop_bottom = int32_t(height) - 2;
    ctx.crop_right = int32_t(width) - 4;
    ctx.aspect_width = ctx.crop_right - ctx.crop_left;
    ctx.aspect_height = ctx.crop_bottom - ctx.crop_top;
    ctx.wb_as_shot[0] = 2.0f;
    ctx.wb_as_shot[1] = 1.0f;
    ctx.wb_as_shot[2] = 1.4f;
    ctx.wb_d65[0] = 610;
    ctx.wb_d65[1] = 302;
    ctx.wb_d65[2] = 380;
    ctx.iso = 400;
    ctx.dynamic_range = 100;
    ctx.orientation = 6;
}

struct save_options {
    int profile_type = 2;
    int bits = 16;
    int code = 0;
    int sharpness = 1;
    int noise = 1;
    int indicator = 25;
    bool keep_exif = true;
    bool keep_makernote = false;
    bool keep_xmp = true;
    bool external = false;
    bool distortion = false, aberration = false, vignetting = false;
    int preview_size = 0;
    int preview_quality = 0;
};

// A save of the context to `out`, which then holds the path written; what
// the save tells besides its code goes to `report` when one is given.
int save(raw_image_context& ctx, std::string& out, const save_options& o = {}, dng_save_report* report = nullptr)
{
    dng_save_options d;
    d.camera_profile_type = o.profile_type;
    d.bits_per_sample = o.bits;
    d.compression_code = o.code;
    d.distortion_opcode = o.distortion;
    d.chromatic_aberration_opcode = o.aberration;
    d.vignetting_opcode = o.vignetting;
    d.baseline_sharpness_choice = o.sharpness;
    d.baseline_noise_choice = o.noise;
    d.noise_reduction_indicator = o.indicator;
    d.keep_exif = o.keep_exif;
    d.keep_makernote = o.keep_makernote;
    d.keep_xmp = o.keep_xmp;
    d.preview_size = o.preview_size;
    d.preview_quality = o.preview_quality;
    d.external_edit = o.external;
    wxString path = wxString::FromUTF8(out);
    const int r = write_dng(wxString::FromUTF8("/photos/DSCF0001.RAF"), path, ctx, d, report);
    out = std::string(path.utf8_str());
    return r;
}

// exiftool's verdict on a file: "OK" with no warning. Its one note that
// arrays beyond its size limit (the profile's maps) are not decoded is
// lifted with -m, which makes it decode and validate them.
void expect_exiftool_clean(const std::string& path)
{
    const std::string plain = run_command("exiftool -validate -warning -a '" + path + "' 2>&1");
    EXPECT_EQ(plain.find("Error"), std::string::npos) << plain;
    const std::string verdict = run_command("exiftool -m -validate -warning -a '" + path + "' 2>&1");
    EXPECT_NE(verdict.find(": OK"), std::string::npos) << verdict;
    EXPECT_EQ(verdict.find("Warning"), std::string::npos) << verdict;
}

std::string fresh_dir(const std::string& name)
{
    const std::string dir = temp_path(name);
    fs::remove_all(dir);
    fs::create_directories(dir);
    return dir;
}

TEST(write_dng, judges_accept_the_file_and_libraw_reads_the_pixels)
{
    const std::string dir = fresh_dir("save_judges");
    raw_image_context ctx;
    fill_context(ctx, 96, 64);
    std::string out = dir + "/judged.dng";
    ASSERT_EQ(save(ctx, out), 0);
    EXPECT_EQ(out, dir + "/judged.dng");

    expect_exiftool_clean(out);

    std::unique_ptr<libraw_data_t, void (*)(libraw_data_t*)> lr(libraw_init(0), libraw_close);
    ASSERT_EQ(libraw_open_file(lr.get(), out.c_str()), 0);
    ASSERT_EQ(libraw_unpack(lr.get()), 0);
    ASSERT_EQ(lr->sizes.raw_width, 96u);
    ASSERT_EQ(lr->sizes.raw_height, 64u);
    ASSERT_NE(lr->rawdata.color4_image, nullptr);
    size_t mismatches = 0;
    for (uint32_t y = 0; y < 64; ++y)
        for (uint32_t x = 0; x < 96; ++x)
            for (int k = 0; k < 3; ++k)
                mismatches += lr->rawdata.color4_image[y * 96 + x][k] != sample(x, y, k);
    EXPECT_EQ(mismatches, 0u);
    EXPECT_STREQ(lr->idata.make, "Fujifilm");
}

TEST(write_dng, darktable_renders_the_file)
{
    if (run_command("command -v darktable-cli").empty()) {
        std::printf("SKIPPED: darktable-cli is not installed; the darktable rendering check did not run\n");
        GTEST_SKIP() << "darktable-cli is not installed";
    }
    const std::string dir = fresh_dir("save_darktable");
    raw_image_context ctx;
    fill_context(ctx, 96, 64);
    std::string out = dir + "/render.dng";
    ASSERT_EQ(save(ctx, out), 0);
    const tiff_file f = tiff_file::load(out);
    ASSERT_NE(f.ifds[0].find(271), nullptr) << "IFD0 Make";
    const std::string tif = dir + "/render.tif";
    const std::string log =
        run_command(kv::test_support::darktable_render_command(out, tif, dir) + " 2>&1; echo rc=$?");
    EXPECT_NE(log.find("rc=0"), std::string::npos) << log;
    EXPECT_EQ(log.find("error"), std::string::npos) << log;
    EXPECT_TRUE(fs::exists(tif)) << log;
}

// Previews and lens opcodes through the whole stage: the samples are
// packed after the previews at 9 to 15 bits, before them at 8; the judges
// accept the file and darktable opens it.
TEST(write_dng, previews_and_lens_opcodes)
{
    struct row {
        const char* name;
        int bits, code, preview_size;
    };
    const row rows[] = {{"ten_bits", 10, 0, 2}, {"eight_bits_lossy", 8, 4, 1}, {"sixteen_lossless", 16, 1, 3}};
    for (const row& r : rows) {
        const std::string dir = fresh_dir(std::string("save_previews_") + r.name);
        raw_image_context ctx;
        fill_context(ctx, 96, 64);
        for (size_t i = 0; i < size_t(96) * 64 * 3; ++i)
            ctx.rgb[i] = uint16_t(ctx.rgb[i] >> (16 - r.bits));
        ctx.lens_vignette.reset(static_cast<lens_vignette_model*>(calloc(1, sizeof(lens_vignette_model))));
        ctx.lens_vignette->k[0] = -0.2;
        ctx.lens_vignette->center_x = ctx.lens_vignette->center_y = 0.5;
        ctx.lens_warp.reset(static_cast<lens_warp_model*>(calloc(1, sizeof(lens_warp_model))));
        ctx.lens_warp->model = lens_model_per_plane;
        for (int p = 0; p < 3; ++p)
            ctx.lens_warp->radial[p][0] = 1.0 + 0.001 * p;
        ctx.lens_warp->center_x = ctx.lens_warp->center_y = 0.5;
        save_options o;
        o.bits = r.bits;
        o.code = r.code;
        o.distortion = o.aberration = o.vignetting = true;
        o.preview_size = r.preview_size;
        std::string out = dir + "/previews.dng";
        ASSERT_EQ(save(ctx, out, o), 0) << r.name;
        expect_exiftool_clean(out);

        const tiff_file f = tiff_file::load(out);
        int jpeg_previews = 0, list2 = 0, list3 = 0;
        for (const tiff_ifd& ifd : f.ifds) {
            const tiff_entry* kind = ifd.find(254);
            const tiff_entry* compression = ifd.find(259);
            if (kind && kind->bytes[0] == 1 && compression && compression->bytes[0] == 7)
                ++jpeg_previews;
            list2 += ifd.find(51009) != nullptr;
            list3 += ifd.find(51022) != nullptr;
        }
        EXPECT_EQ(jpeg_previews, 1) << r.name;
        EXPECT_EQ(list2, 1) << r.name;
        EXPECT_EQ(list3, 1) << r.name;
        ASSERT_NE(f.ifds[0].find(273), nullptr) << "the thumbnail in IFD 0";

        std::unique_ptr<libraw_data_t, void (*)(libraw_data_t*)> lr(libraw_init(0), libraw_close);
        ASSERT_EQ(libraw_open_file(lr.get(), out.c_str()), 0) << r.name;
        ASSERT_EQ(libraw_unpack(lr.get()), 0) << r.name;
        ASSERT_NE(lr->rawdata.color4_image, nullptr);
        if (r.code != 4) {
            // Stored values, or the linearization table applied to them.
            size_t mismatches = 0;
            for (uint32_t y = 0; y < 64; ++y)
                for (uint32_t x = 0; x < 96; ++x)
                    for (int k = 0; k < 3; ++k) {
                        const uint16_t want = uint16_t(sample(x, y, k) >> (16 - r.bits));
                        const uint16_t got = lr->rawdata.color4_image[y * 96 + x][k];
                        mismatches += got != want && got != lr->color.curve[want];
                    }
            EXPECT_EQ(mismatches, 0u) << r.name;
        }

        if (run_command("command -v darktable-cli").empty()) {
            std::printf("SKIPPED: darktable-cli is not installed; files with previews and opcodes not rendered\n");
            continue;
        }
        const std::string tif = dir + "/render.tif";
        const std::string log =
            run_command(kv::test_support::darktable_render_command(out, tif, dir) + " 2>&1; echo rc=$?");
        EXPECT_NE(log.find("rc=0"), std::string::npos) << log;
        EXPECT_TRUE(fs::exists(tif)) << log;
    }
}

TEST(write_dng, no_rgb_image_creates_no_file)
{
    const std::string dir = fresh_dir("save_no_rgb");
    raw_image_context ctx;
    std::string out = dir + "/none.dng";
    EXPECT_EQ(save(ctx, out), dng_status_memory);
    EXPECT_TRUE(fs::is_empty(dir));
}

TEST(write_dng, taken_names_get_a_number_before_the_extension)
{
    const std::string dir = fresh_dir("save_names");
    fs::create_directory(dir + "/b.dng");                 // a folder takes the name too
    fs::create_symlink(dir + "/nowhere", dir + "/c.dng"); // so does a dangling link
    struct row {
        const char* asked;
        const char* first;
        const char* second;
    } rows[] = {
        {"a.dng", "a.dng", "a-2.dng"},
        {"b.dng", "b-2.dng", "b-3.dng"},
        {"c.dng", "c-2.dng", "c-3.dng"},
        {"no_extension", "no_extension", "no_extension-2"},
    };
    for (const row& r : rows) {
        for (const char* expected : {r.first, r.second}) {
            raw_image_context ctx;
            fill_context(ctx, 32, 16);
            std::string out = dir + "/" + r.asked;
            ASSERT_EQ(save(ctx, out), 0) << r.asked;
            EXPECT_EQ(out, dir + "/" + expected);
        }
    }
    // A dot in a folder name is not an extension.
    fs::create_directories(dir + "/x.folder");
    for (const char* expected : {"x.folder/plain", "x.folder/plain-2"}) {
        raw_image_context ctx;
        fill_context(ctx, 32, 16);
        std::string out = dir + "/x.folder/plain";
        ASSERT_EQ(save(ctx, out), 0);
        EXPECT_EQ(out, dir + "/" + expected);
    }
}

TEST(write_dng, fifty_saves_to_one_name_on_eight_threads_give_fifty_files)
{
    const std::string dir = fresh_dir("save_race");
    std::atomic<int> next{0}, failures{0};
    std::vector<std::string> written(50);
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&] {
            for (int i; (i = next.fetch_add(1)) < 50;) {
                raw_image_context ctx;
                fill_context(ctx, 32, 16);
                std::string out = dir + "/same.dng";
                if (save(ctx, out) != 0)
                    failures.fetch_add(1);
                written[i] = out;
            }
        });
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(std::set<std::string>(written.begin(), written.end()).size(), 50u);
    size_t files = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir))
        ++files;
    EXPECT_EQ(files, 50u);
    for (const char* name : {"same.dng", "same-2.dng", "same-50.dng"})
        expect_exiftool_clean(dir + "/" + name);
}

// Runs a save in a child whose file-size limit stops the write part way;
// 0 when it fails as a write failure that names the file `named`.
int save_with_size_limit(const std::string& out, bool external, rlim_t limit, const std::string& named)
{
    const pid_t pid = fork();
    if (pid == 0) {
        signal(SIGXFSZ, SIG_IGN);
        rlimit rl{limit, limit};
        setrlimit(RLIMIT_FSIZE, &rl);
        raw_image_context ctx;
        fill_context(ctx, 256, 128);
        std::string path = out;
        save_options o;
        o.external = external;
        dng_save_report report;
        const bool failed = save(ctx, path, o, &report) == dng_status_write;
        _exit(failed && report.failed_file == named ? 0 : 1);
    }
    int status = 0;
    if (!kv::test_support::wait_for_end(pid, &status, "the saving child process"))
        return 2;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 2;
}

TEST(write_dng, a_failed_write_keeps_the_edited_file_and_leaves_no_new_file)
{
    const std::string dir = fresh_dir("save_failures");
    const std::string edited = dir + "/photo-OstranaEdit.tif";
    const std::string original(100000, 'E');
    {
        std::ofstream(edited, std::ios::binary) << original;
    }
    EXPECT_EQ(save_with_size_limit(edited, true, 8192, edited), 0) << "the write must fail with -1090, naming the file";
    std::ifstream in(edited, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), original);

    EXPECT_EQ(save_with_size_limit(dir + "/plain.dng", false, 8192, dir + "/plain.dng"), 0);
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(dir))
        names.insert(e.path().filename().string());
    EXPECT_EQ(names, std::set<std::string>{"photo-OstranaEdit.tif"}) << "no plain file, no temporary file";
}

// A save whose tiles are written on the writer's threads fails part way;
// the reason must come back to the thread that asked for the save, however
// the failing write ran. In a child, so the file-size limit, the mount and
// the forced thread count stay there.
struct failing_disk_case {
    const char* name;
    int expected;                                // errno the save must report
    bool (*prepare)(const std::string&, size_t); // folder, bytes the folder may take
};

void PrintTo(const failing_disk_case& c, std::ostream* os)
{
    *os << c.name;
}

// A file-size limit: writes beyond it fail with EFBIG (the signal ignored).
bool limit_file_size(const std::string&, size_t bytes)
{
    signal(SIGXFSZ, SIG_IGN);
    rlimit rl{bytes, bytes};
    return setrlimit(RLIMIT_FSIZE, &rl) == 0;
}

// A small file system of its own in a private mount namespace: a full disk.
bool mount_small_file_system(const std::string& dir, size_t bytes)
{
    const std::string size = "size=" + std::to_string(bytes);
    return ::unshare(CLONE_NEWNS) == 0 && ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
           ::mount("kelvane-test", dir.c_str(), "tmpfs", 0, size.c_str()) == 0;
}

class write_dng_on_a_failing_disk : public ::testing::TestWithParam<failing_disk_case> { };

TEST_P(write_dng_on_a_failing_disk, reports_the_reason_of_a_write_on_a_writer_thread)
{
    const failing_disk_case& c = GetParam();
    const std::string dir = fresh_dir(std::string("save_failing_disk_") + c.name);
    constexpr uint32_t width = 1024, height = 512; // lossless tiles: several, so the writer uses its threads
    save_options o;
    o.code = 1;
    size_t full_size = 0;
    {
        raw_image_context ctx;
        fill_context(ctx, width, height);
        std::string out = dir + "/whole.dng";
        ASSERT_EQ(save(ctx, out, o), 0);
        full_size = size_t(fs::file_size(out));
        fs::remove(out);
    }
    constexpr int not_possible_here = 99;
    // With an earlier output under the name, the new file would be cut-2.dng:
    // the failure names that, never the intact earlier file.
    struct row {
        bool earlier_output;
        const char* named;
    };
    for (const row r : {row{false, "cut.dng"}, row{true, "cut-2.dng"}}) {
        SCOPED_TRACE(r.named);
        fs::remove_all(dir);
        fs::create_directories(dir);
        const pid_t pid = fork();
        if (pid == 0) {
            // Half the file: the header and the first tiles fit, later tiles do not.
            if (!c.prepare(dir, full_size / 2 / 4096 * 4096))
                _exit(not_possible_here);
            const std::string earlier = "an earlier output";
            if (r.earlier_output)
                std::ofstream(dir + "/cut.dng") << earlier;
            sysinfo::force_active_cpu_count(4);
            raw_image_context ctx;
            fill_context(ctx, width, height);
            std::string path = dir + "/cut.dng";
            dng_save_report report;
            const int status = save(ctx, path, o, &report);
            std::ifstream in(dir + "/cut.dng");
            const bool left_nothing =
                r.earlier_output ? std::string(std::istreambuf_iterator<char>(in), {}) == earlier &&
                                       std::distance(fs::directory_iterator(dir), fs::directory_iterator()) == 1
                                 : fs::is_empty(dir);
            const bool named = report.failed_file == dir + "/" + r.named;
            _exit(status == dng_status_write && left_nothing && named ? report.system_error : 98);
        }
        int status = 0;
        ASSERT_TRUE(kv::test_support::wait_for_end(pid, &status, "the saving child process"));
        ASSERT_TRUE(WIFEXITED(status));
        if (WEXITSTATUS(status) == not_possible_here)
            GTEST_SKIP() << "cannot set this up here (a private mount needs the right to mount)";
        EXPECT_EQ(WEXITSTATUS(status), c.expected)
            << "98: not a write failure, a file was left or changed, or the failure named another file; else the "
               "errno the save reported";
    }
}

INSTANTIATE_TEST_SUITE_P(failures, write_dng_on_a_failing_disk,
                         ::testing::Values(failing_disk_case{"full_file_system", ENOSPC, mount_small_file_system},
                                           failing_disk_case{"file_size_limit", EFBIG, limit_file_size}),
                         [](const auto& info) { return std::string(info.param.name); });

// A process id that existed a moment ago and no longer does.
pid_t finished_process_id()
{
    const pid_t pid = fork();
    if (pid == 0)
        _exit(0);
    int status = 0;
    kv::test_support::wait_for_end(pid, &status, "a child process that ends at once");
    return pid;
}

TEST(write_dng, a_save_removes_only_the_certainly_orphaned_temporary_files_of_its_folder)
{
    const std::string dir = fresh_dir("save_leftovers");
    const std::string dead = std::to_string(finished_process_id());
    const std::string alive = std::to_string(getppid());
    const std::string tail = ".kelvane-unfinished";
    enum kind { file, link, folder, other_user };
    struct {
        std::string name;
        kind made;
        long age_seconds;
        bool removed;
    } cases[] = {
        {".IMG.dng." + dead + "-0" + tail, file, 11 * 60, true},
        {".IMG.dng." + dead + "-09af23bc45de6701" + tail, file, 11 * 60, true}, // the random form
        {".IMG.dng." + dead + "-09af23bc45de670" + tail, file, 3600, false},    // one hexadecimal digit short
        {".IMG.dng." + dead + "-09AF23BC45DE6701" + tail, file, 3600, false},   // not as written
        {".IMG.dng-" + dead + "-9" + tail, file, 3600, false},                  // no dot before the process id
        {"." + dead + "-3" + tail, file, 3600, false}, // no separating dot: not a name this program writes
        {".." + dead + "-3" + tail, file, 3600, true}, // the name cut to nothing
        {".IMG.dng." + alive + "-0" + tail, file, 3600, false},
        {".IMG.dng." + dead + "-1" + tail, file, 9 * 60, false},
        {".IMG.dng." + dead + "-2" + tail, link, 3600, false},
        {".IMG.dng." + dead + "-3" + tail, folder, 3600, false},
        {".IMG.dng." + dead + "-4" + tail, other_user, 3600, false},
        {"IMG.dng." + dead + "-5" + tail, file, 3600, false},
        {".IMG.dng." + dead + "-6" + tail + "x", file, 3600, false},
        {".IMG.dng." + dead + "-06" + tail, file, 3600, false},
        {".IMG.dng.0" + dead + "-7" + tail, file, 3600, false},
        {".IMG.dng." + dead + tail, file, 3600, false},
        {".IMG.dng.1-8" + tail, file, 3600, false},
    };
    const std::string target = dir + "/target.dng";
    std::ofstream(target) << "linked to";
    for (const auto& c : cases) {
        const std::string path = dir + "/" + c.name;
        switch (c.made) {
        case link:
            fs::create_symlink(target, path);
            break;
        case folder:
            fs::create_directory(path);
            break;
        default:
            std::ofstream(path) << "partial";
        }
        if (c.made == other_user && ::geteuid() == 0) {
            ASSERT_EQ(::lchown(path.c_str(), 65534, 65534), 0);
        }
        const timeval then[2] = {{::time(nullptr) - c.age_seconds, 0}, {::time(nullptr) - c.age_seconds, 0}};
        ASSERT_EQ(::lutimes(path.c_str(), then), 0) << c.name;
    }
    raw_image_context ctx;
    fill_context(ctx, 32, 16);
    std::string out = dir + "/new.dng";
    ASSERT_EQ(save(ctx, out), 0);
    // Without the right to give the file away, it is ours like the first one.
    kv::test_support::table_rows tally("needs root, to give a file to another user");
    for (const auto& c : cases) {
        if (!tally.runs(c.made != other_user || ::geteuid() == 0))
            continue;
        EXPECT_EQ(!fs::exists(fs::symlink_status(dir + "/" + c.name)), c.removed) << c.name;
    }
    EXPECT_TRUE(fs::exists(target));
    EXPECT_TRUE(fs::exists(out));
}

// The temporary file's name holds a random part no other user can foresee,
// so names planted ahead of a save (every counter a predictable scheme
// would try) do not stop it.
TEST(write_dng, planted_temporary_names_do_not_stop_a_save)
{
    const std::string dir = fresh_dir("save_planted");
    for (int n = 0; n < 1000; ++n)
        std::ofstream(dir + "/.s.dng." + std::to_string(::getpid()) + "-" + std::to_string(n) + ".kelvane-unfinished")
            << "planted";
    // The save's own temporary file is the empty one when it is created.
    static std::string folder, seen;
    folder = dir;
    seen.clear();
    set_dng_save_point_observer([](dng_save_point point) {
        if (point != dng_save_point::created)
            return;
        for (const auto& e : fs::directory_iterator(folder))
            if (fs::file_size(e.path()) == 0)
                seen = e.path().filename().string();
    });
    raw_image_context ctx;
    fill_context(ctx, 32, 16);
    std::string out = dir + "/s.dng";
    const int status = save(ctx, out);
    set_dng_save_point_observer(nullptr);
    ASSERT_EQ(status, 0);
    EXPECT_EQ(out, dir + "/s.dng");
    const std::string prefix = ".s.dng." + std::to_string(::getpid()) + "-";
    ASSERT_EQ(seen.rfind(prefix, 0), 0u) << seen;
    const std::string random = seen.substr(prefix.size(), seen.size() - prefix.size() - 19);
    EXPECT_EQ(random.size(), 16u) << seen;
    EXPECT_EQ(random.find_first_not_of("0123456789abcdef"), std::string::npos) << seen;
}

// An edited file is replaced under its own name, with its rights and never
// more: a setuid, setgid or sticky bit does not pass to the new image.
TEST(write_dng, an_external_edit_replaces_its_target_without_a_number)
{
    struct row {
        const char* what;
        mode_t before, after;
    };
    const row rows[] = {
        {"plain rights", 0640, 0640},
        {"setuid", 04750, 0750},
        {"setgid and sticky", 03770, 0770},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        const std::string dir = fresh_dir("save_external");
        const std::string edited = dir + "/photo-OstranaEdit.dng";
        {
            std::ofstream(edited) << "old";
        }
        ASSERT_EQ(::chmod(edited.c_str(), r.before), 0);
        raw_image_context ctx;
        fill_context(ctx, 32, 16);
        std::string out = edited;
        save_options o;
        o.external = true;
        ASSERT_EQ(save(ctx, out, o), 0);
        EXPECT_EQ(out, edited);
        EXPECT_GT(fs::file_size(edited), 1000u);
        struct stat st { };
        ASSERT_EQ(::stat(edited.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, r.after);
        size_t files = 0;
        for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir))
            ++files;
        EXPECT_EQ(files, 1u);
    }
}

// The extended attributes of a file in one namespace ("user.", "trusted."),
// by name.
std::map<std::string, std::string> attributes_of(const std::string& path, const std::string& prefix)
{
    std::map<std::string, std::string> found;
    std::string names(65536, '\0');
    const ssize_t listed = ::listxattr(path.c_str(), names.data(), names.size());
    for (size_t at = 0; listed > 0 && at < size_t(listed); at = names.find('\0', at) + 1) {
        const std::string name(names.c_str() + at);
        if (name.compare(0, prefix.size(), prefix) != 0)
            continue;
        std::string value(65536, '\0');
        const ssize_t got = ::getxattr(path.c_str(), name.c_str(), value.data(), value.size());
        if (got >= 0)
            found[name] = value.substr(0, size_t(got));
    }
    return found;
}

// An edited image keeps what a file manager or an earlier save put in its
// extended attributes: every `user.` one, binary and large values too,
// whether it is named or reached through a link of the user's own. Other
// namespaces stay with the old file.
TEST(write_dng, an_external_edit_keeps_the_user_attributes_of_the_image)
{
    const std::map<std::string, std::string> kept = {
        {"user.xdg.tags", "alpha,beta"},
        {"user.xdg.comment", "a comment, with UTF-8: \xc3\xa9t\xc3\xa9"},
        {"user.binary", std::string("\0\1\2\xff", 4)},
        {"user.large", std::string(3000, 'L')},
        {"user.empty", ""},
    };
    for (const bool through_link : {false, true}) {
        SCOPED_TRACE(through_link ? "through a link" : "named");
        const std::string dir = fresh_dir("save_external_attributes");
        const std::string edited = dir + "/photo-OstranaEdit.dng";
        std::ofstream(edited) << "old";
        for (const auto& [name, value] : kept)
            ASSERT_EQ(::setxattr(edited.c_str(), name.c_str(), value.data(), value.size(), 0), 0) << name;
        const bool trusted = ::setxattr(edited.c_str(), "trusted.kelvane", "t", 1, 0) == 0; // root only
        raw_image_context ctx;
        fill_context(ctx, 32, 16);
        std::string out = edited;
        if (through_link) {
            out = dir + "/link.dng";
            fs::create_symlink(edited, out);
        }
        save_options o;
        o.external = true;
        dng_save_report report;
        ASSERT_EQ(save(ctx, out, o, &report), 0);
        EXPECT_GT(fs::file_size(edited), 1000u);
        EXPECT_EQ(attributes_of(edited, "user."), kept);
        if (trusted) {
            EXPECT_TRUE(attributes_of(edited, "trusted.").empty());
        }
        EXPECT_TRUE(report.warnings.empty());
    }
}

// Runs an external edit of `edited` in a child as the other user (nobody);
// what it answered: the status, then the refusal and each warning in
// sorted order, on lines of their own.
std::string external_edit_as_other_user(const std::string& edited)
{
    int out[2];
    if (::pipe(out) != 0)
        return "no pipe";
    const pid_t pid = fork();
    if (pid == 0) {
        ::close(out[0]);
        if (::setgroups(0, nullptr) != 0 || ::setresgid(65534, 65534, 65534) != 0 ||
            ::setresuid(65534, 65534, 65534) != 0)
            _exit(1);
        raw_image_context ctx;
        fill_context(ctx, 32, 16);
        std::string path = edited;
        save_options o;
        o.external = true;
        dng_save_report report;
        const int status = save(ctx, path, o, &report);
        std::string answer = std::to_string(status) + "\n" + report.refusal + "\n";
        const std::vector<std::string>& warnings = report.warnings;
        for (const std::string& warning : std::set<std::string>(warnings.begin(), warnings.end()))
            answer += warning + "\n";
        const bool told = ::write(out[1], answer.data(), answer.size()) == ssize_t(answer.size());
        _exit(told ? 0 : 1);
    }
    ::close(out[1]);
    std::string answer;
    kv::test_support::read_to_end(out[0], &answer, "the saving child process");
    ::close(out[0]);
    int status = 0;
    const bool ended = kv::test_support::wait_for_end(pid, &status, "the saving child process");
    return ended && WIFEXITED(status) && WEXITSTATUS(status) == 0 ? answer : "the child failed: " + answer;
}

// A user who is not root edits: another user's image is refused before
// anything is written (only root can give a new file to its owner), even
// when its rights let them write it; their own image is replaced, and its
// attributes that they may not read (an image they cannot read) are named,
// one line each, while the edit goes on.
TEST(write_dng, an_edit_by_a_user_who_is_not_root)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root, to act as the other user";
    struct row {
        const char* what;
        uid_t owner;
        mode_t mode;
        std::string answer;
        bool replaced;
    };
    const row rows[] = {
        {"root's image that anyone may write", 0, 0666,
         std::to_string(dng_status_create) + "\nowned by another user, to whom only root could give the new file\n",
         false},
        {"their own image that they cannot read", 65534, 0200,
         "0\n\nextended attribute user.xdg.comment not kept (Permission denied)\n"
         "extended attribute user.xdg.tags not kept (Permission denied)\n",
         true},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        // Given to the other user, who must reach it.
        const kv::test_support::temp_folder folder("kv_save_external_other_user_",
                                                   kv::test_support::folder_reach::other_users);
        const std::string& dir = folder.path();
        ASSERT_FALSE(dir.empty());
        ASSERT_EQ(::chown(dir.c_str(), 65534, 65534), 0);
        const std::string edited = dir + "/photo-OstranaEdit.dng";
        std::ofstream(edited) << "old";
        for (const char* name : {"user.xdg.tags", "user.xdg.comment"})
            ASSERT_EQ(::setxattr(edited.c_str(), name, "v", 1, 0), 0);
        ASSERT_EQ(::chown(edited.c_str(), r.owner, r.owner), 0);
        ASSERT_EQ(::chmod(edited.c_str(), r.mode), 0);
        EXPECT_EQ(external_edit_as_other_user(edited), r.answer);
        struct stat st { };
        ASSERT_EQ(::stat(edited.c_str(), &st), 0);
        EXPECT_EQ(st.st_uid, r.owner);
        EXPECT_EQ(st.st_mode & 07777, r.mode);
        if (r.replaced) {
            EXPECT_GT(st.st_size, 1000);
            EXPECT_TRUE(attributes_of(edited, "user.").empty());
        } else {
            std::ifstream in(edited);
            EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "old");
            EXPECT_EQ(attributes_of(edited, "user.").size(), 2u);
        }
        size_t files = 0;
        for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir))
            ++files;
        EXPECT_EQ(files, 1u) << "no temporary file left";
    }
}

// The file a save published, as the actions after it find it: the path it
// is reached by and the identity of the file written, which the name still
// leads to right after the save. A failed save leaves no record.
TEST(write_dng, a_save_tells_which_file_it_published)
{
    const std::string dir = fresh_dir("save_published");
    std::ofstream(dir + "/taken.dng") << "taken";
    std::ofstream(dir + "/edited.dng") << "old";
    fs::create_directory(dir + "/elsewhere");
    std::ofstream(dir + "/elsewhere/linked.dng") << "old";
    fs::create_symlink(dir + "/elsewhere/linked.dng", dir + "/link.dng");
    struct row {
        const char* asked;
        bool external;
        const char* published; // the path the record names, "" when the save fails
    } rows[] = {
        {"free.dng", false, "free.dng"},
        {"taken.dng", false, "taken-2.dng"},
        {"edited.dng", true, "edited.dng"},
        {"link.dng", true, "elsewhere/linked.dng"}, // the file the link names, not the link
        {"no/such/folder/x.dng", false, ""},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.asked);
        raw_image_context ctx;
        fill_context(ctx, 32, 16);
        std::string out = dir + "/" + r.asked;
        save_options o;
        o.external = r.external;
        dng_save_report report;
        const bool saved = save(ctx, out, o, &report) == 0;
        const dng_saved_file& record = report.saved;
        if (!*r.published) {
            EXPECT_FALSE(saved);
            EXPECT_TRUE(record.path.empty());
            EXPECT_FALSE(record.identity.known);
            continue;
        }
        ASSERT_TRUE(saved);
        EXPECT_EQ(record.path, dir + "/" + r.published);
        struct stat st { };
        ASSERT_EQ(::lstat(record.path.c_str(), &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode));
        EXPECT_TRUE(record.identity.known);
        EXPECT_EQ(record.identity.device, st.st_dev);
        EXPECT_EQ(record.identity.inode, st.st_ino);
        EXPECT_GT(st.st_size, 1000);
    }
    EXPECT_TRUE(fs::is_symlink(dir + "/link.dng"));
}

TEST(write_dng, a_missing_folder_is_a_create_failure)
{
    raw_image_context ctx;
    fill_context(ctx, 32, 16);
    std::string out = fresh_dir("save_missing") + "/no/such/folder/x.dng";
    dng_save_report report;
    EXPECT_EQ(save(ctx, out, {}, &report), dng_status_create);
    EXPECT_EQ(report.system_error, ENOENT);
}

TEST(write_dng, an_external_edit_onto_a_file_that_cannot_be_opened_is_a_create_failure)
{
    const std::string dir = fresh_dir("save_external_locked");
    const std::string edited = dir + "/photo-OstranaEdit.dng";
    std::ofstream(edited) << "old";
    // The immutable flag stops root too; without the right to set it, the
    // write bits (which stop everyone else).
    const bool immutable = appkit::lock_file(appkit::open_regular_file(edited)) == appkit::lock_kind::immutable_flag;
    if (!immutable && ::geteuid() == 0) {
        kv::test_support::unlock_file(appkit::open_regular_file(edited));
        GTEST_SKIP() << "no immutable flag here, and permissions do not stop root";
    }
    raw_image_context ctx;
    fill_context(ctx, 32, 16);
    std::string out = edited;
    save_options o;
    o.external = true;
    dng_save_report report;
    EXPECT_EQ(save(ctx, out, o, &report), dng_status_create);
    EXPECT_NE(report.system_error, 0);
    kv::test_support::unlock_file(appkit::open_regular_file(edited));
    std::ifstream in(edited);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "old");
    size_t files = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir))
        ++files;
    EXPECT_EQ(files, 1u) << "no temporary file left";
}

} // namespace
} // namespace kv::test
