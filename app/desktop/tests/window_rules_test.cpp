#include "app/desktop/window_rules.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "tests/support/temp_folder.h"

namespace fs = std::filesystem;
using namespace kv::desktop;

namespace {

// A drop keeps its RAF files by their names; a folder is left out whatever
// its name (only Open Folders searches folders), as is a link to one.
TEST(WindowRules, DropsAreTakenForTheirRafFilesOnly)
{
    struct row {
        std::vector<wxString> dropped;
        std::vector<wxString> kept;
    };
    const row rows[] = {
        {{}, {}},
        {{"/p/a.tif", "/p/b.TIFF"}, {}},
        {{"/p/IMG.RAF", "/p/img.Raf", "/p/img.raf"}, {"/p/IMG.RAF", "/p/img.Raf", "/p/img.raf"}},
        {{"/p/a.tif", "/p/b.raf", "/p/c.dng", "/p/d.RAF"}, {"/p/b.raf", "/p/d.RAF"}},
        {{"/p/raf", "/p/x.raf.xmp", "/p/folder.raf/inner.txt"}, {}},
    };
    for (const row& r : rows)
        EXPECT_EQ(dropped_raf_paths(r.dropped), r.kept);

    const kv::test_support::temp_folder own("kv_drops_");
    ASSERT_FALSE(own.path().empty());
    const fs::path dir = own.path();
    fs::create_directories(dir / "shoot.RAF");
    fs::create_directories(dir / "plain");
    std::ofstream(dir / "DSCF0001.RAF") << "raf";
    fs::create_directory_symlink(dir / "shoot.RAF", dir / "linked.raf");
    fs::create_symlink(dir / "DSCF0001.RAF", dir / "DSCF0002.RAF");
    const auto at = [&](const char* name) { return wxString((dir / name).string()); };
    EXPECT_EQ(
        dropped_raf_paths({at("shoot.RAF"), at("DSCF0001.RAF"), at("plain"), at("linked.raf"), at("DSCF0002.RAF")}),
        (std::vector<wxString>{at("DSCF0001.RAF"), at("DSCF0002.RAF")}));
}

// A source that offers only copy or move (another toolkit's file list) is
// taken as it offers, as a file manager's link is.
TEST(WindowRules, DragsAreTakenAsCopyMoveOrLink)
{
    struct row {
        drag_operation offered;
        drag_operation answer;
    };
    const row rows[] = {
        {drag_operation::copy, drag_operation::copy},           {drag_operation::move, drag_operation::move},
        {drag_operation::link, drag_operation::link},           {drag_operation::none, drag_operation::none},
        {static_cast<drag_operation>(4), drag_operation::none}, // generic
    };
    for (const row& r : rows)
        EXPECT_EQ(accepted_drag(r.offered), r.answer) << static_cast<int>(r.offered);
}

TEST(WindowRules, TheLogWindowShowsBesideTheMainWindow)
{
    const wxRect screen(0, 0, 1366, 740);
    const wxSize least(280, 160);
    struct row {
        const char* what;
        wxRect main;
        wxSize size;
        wxRect at;
    };
    const row rows[] = {
        {"room on the right", {100, 50, 500, 600}, {640, 360}, {608, 50, 640, 360}},
        {"room only on the left", {700, 50, 500, 600}, {640, 360}, {52, 50, 640, 360}},
        {"no room beside: below", {351, 40, 664, 300}, {640, 360}, {351, 348, 640, 360}},
        {"no room beside or below: above", {351, 400, 664, 300}, {640, 360}, {351, 32, 640, 360}},
        {"no room around: narrower on the wider side", {351, 40, 664, 690}, {640, 360}, {1023, 40, 343, 360}},
        {"narrower, wider on the left", {360, 40, 664, 690}, {640, 360}, {0, 40, 352, 360}},
        {"too narrow beside: over the settings, below the status row",
         {200, 40, 1000, 690},
         {640, 360},
         {0, 248, 640, 360}},
        {"low main window: the bottom stays on the screen", {100, 600, 500, 100}, {640, 360}, {608, 380, 640, 360}},
        {"main window above the screen's top", {100, -30, 500, 600}, {640, 360}, {608, 0, 640, 360}},
        {"wider than the screen", {100, 50, 500, 600}, {1500, 360}, {608, 50, 758, 360}},
    };
    for (const row& r : rows) {
        // The title, menus and status row: the window's top 200 pixels.
        const wxRect keep(r.main.GetTopLeft(), wxSize(r.main.width, 200));
        const wxRect at = beside_window(r.main, keep, r.size, least, screen, 8);
        EXPECT_EQ(at, r.at) << r.what;
        EXPECT_FALSE(at.Intersects(keep)) << r.what;
        EXPECT_TRUE(screen.Contains(at)) << r.what;
    }
    // Less room below the status row than the least height, on a screen
    // the main window fills (1366x720 at twice the scale): shorter there,
    // the title, menus and status row in view; with no room at all, over.
    EXPECT_EQ(beside_window({0, 0, 669, 360}, {0, 0, 669, 200}, {640, 360}, least, {0, 0, 683, 360}, 8),
              wxRect(43, 208, 640, 152));
    EXPECT_EQ(beside_window({0, 0, 669, 360}, {0, 0, 669, 300}, {640, 360}, least, {0, 0, 683, 360}, 8),
              wxRect(43, 0, 640, 360));
    // A work area that does not start at the origin (a second screen, a panel).
    EXPECT_EQ(beside_window({1500, 100, 400, 500}, {1500, 100, 400, 200}, {640, 360}, least, {1366, 24, 1920, 1056}, 8),
              wxRect(1908, 100, 640, 360));
}

// A second window beside the main window (the acknowledgements after the
// log, or the log after them) leaves the first in view where the screen has
// room: on the other side, else under it, shorter.
TEST(WindowRules, ASecondWindowBesideTheMainWindowLeavesTheFirstInView)
{
    const wxSize least(280, 160), log_size(640, 360), ack_size(560, 420);
    struct row {
        const char* what;
        wxRect screen, main;
        wxRect log, ack; // the log first, then the acknowledgements
    };
    const row rows[] = {
        {"centred: narrower, one on each side",
         {0, 0, 1366, 740},
         {351, 40, 664, 690},
         {1023, 40, 343, 360},
         {0, 40, 343, 420}},
        {"at the left edge: under the log, shorter",
         {0, 0, 1366, 740},
         {0, 40, 664, 690},
         {672, 40, 640, 360},
         {672, 408, 560, 332}},
        {"maximised: both over the settings, side by side",
         {0, 0, 1366, 768},
         {0, 0, 1366, 768},
         {726, 208, 640, 360},
         {158, 208, 560, 420}},
        {"twice the scale, at the left edge: beside it, one under the other",
         {0, 0, 960, 540},
         {0, 0, 620, 520},
         {628, 0, 332, 360},
         {628, 368, 332, 172}},
        {"twice the scale, at the right edge",
         {0, 0, 960, 540},
         {340, 0, 620, 520},
         {0, 0, 332, 360},
         {0, 368, 332, 172}},
        {"no room for both: over it, where it would go alone",
         {0, 0, 800, 600},
         {0, 0, 800, 600},
         {160, 208, 640, 360},
         {240, 208, 560, 392}},
    };
    for (const row& r : rows) {
        const wxRect keep(r.main.GetTopLeft(), wxSize(r.main.width, 200));
        const wxRect log = beside_window(r.main, keep, log_size, least, r.screen, 8);
        EXPECT_EQ(log, r.log) << r.what;
        EXPECT_EQ(beside_window(r.main, keep, ack_size, least, r.screen, 8, {log}), r.ack) << r.what;
    }
    // The screens of small laptops, of a desktop, of one at twice the scale
    // and of one turned upright, the main window at either edge, in the
    // middle or maximised: neither window covers the other nor the main
    // window's status row, whichever comes first.
    enum class where { left, centred, right, maximised };
    for (const wxSize screen_size :
         {wxSize(1366, 736), wxSize(1280, 688), wxSize(1920, 1048), wxSize(960, 540), wxSize(1080, 1880)}) {
        const wxRect screen(wxPoint(0, 0), screen_size);
        for (const where at : {where::left, where::centred, where::right, where::maximised}) {
            wxRect main(0, 0, 664, std::min(690, screen.height));
            if (at == where::centred)
                main = main.CentreIn(screen);
            else if (at == where::right)
                main.x = screen.width - main.width;
            else if (at == where::maximised)
                main = screen;
            const wxRect keep(main.GetTopLeft(), wxSize(main.width, 200));
            for (const bool log_first : {true, false}) {
                const wxSize first = log_first ? log_size : ack_size, second = log_first ? ack_size : log_size;
                const wxRect a = beside_window(main, keep, first, least, screen, 8);
                const wxRect b = beside_window(main, keep, second, least, screen, 8, {a});
                const char* const names[] = {" left", " centred", " right", " maximised"};
                const std::string what = std::to_string(screen.width) + "x" + std::to_string(screen.height) +
                                         names[static_cast<int>(at)] + (log_first ? ", log first" : ", log last");
                EXPECT_FALSE(a.Intersects(b)) << what;
                for (const wxRect& w : {a, b}) {
                    EXPECT_FALSE(w.Intersects(keep)) << what;
                    EXPECT_TRUE(screen.Contains(w)) << what;
                    EXPECT_GE(w.width, least.x) << what;
                    EXPECT_GE(w.height, least.y) << what;
                }
            }
        }
    }
}

// The inside of a window whose frame, as the window manager reports it,
// fits its place: at twice the scale a frame of an odd width leaves the
// window short of the place's edge, never past it.
TEST(WindowRules, TheFrameAsReportedFitsThePlace)
{
    struct row {
        const char* what;
        wxSize place;
        frame_extents extents; // left, right, top, bottom
        int scale;
        wxSize inside;
    };
    const row rows[] = {
        {"not framed", {640, 360}, {}, 1, {640, 360}},
        {"a border and a title", {640, 360}, {1, 1, 22, 1}, 1, {638, 337}},
        {"a title only (beside a maximised window)", {640, 360}, {0, 0, 20, 0}, 1, {640, 340}},
        {"wide borders", {560, 420}, {4, 4, 26, 4}, 1, {552, 390}},
        {"twice the scale, borders of one screen pixel", {640, 360}, {1, 1, 21, 1}, 2, {639, 349}},
        {"twice the scale, borders of two", {640, 360}, {2, 2, 44, 2}, 2, {638, 337}},
        {"twice the scale, not framed", {320, 180}, {}, 2, {320, 180}},
        {"a frame larger than the place", {10, 10}, {8, 8, 30, 8}, 1, {1, 1}},
    };
    for (const row& r : rows) {
        const wxSize inside = inside_fitting(r.place, r.extents, r.scale);
        EXPECT_EQ(inside, r.inside) << r.what;
        if (inside.x > 1 && inside.y > 1) {
            // The frame in screen pixels ends inside the place, by less than
            // one of the toolkit's pixels.
            const int width = inside.x * r.scale + r.extents.left + r.extents.right;
            const int height = inside.y * r.scale + r.extents.top + r.extents.bottom;
            EXPECT_LE(width, r.place.x * r.scale) << r.what;
            EXPECT_GT(width, (r.place.x - 1) * r.scale) << r.what;
            EXPECT_LE(height, r.place.y * r.scale) << r.what;
            EXPECT_GT(height, (r.place.y - 1) * r.scale) << r.what;
        }
    }
}

// The window as the X server shows it, told to its placement: framed and
// its frame taken in by the toolkit or neither, its frame fitting its place
// with the inside `fits` below.
window_seen seen(const wxPoint& corner, bool framed, const wxSize& inside, bool held = false,
                 const frame_extents& extents = {1, 1, 20, 5})
{
    window_seen s;
    s.corner = corner;
    s.framed = s.known = framed;
    s.extents = framed ? extents : frame_extents{};
    s.inside = inside;
    s.fitting = wxSize(638, 324);
    s.held = held;
    return s;
}

// The frame a window manager puts round a window counts whole pixels of the
// toolkit's, rounded up: at twice the scale a frame of an odd height counts
// the half pixel in full.
TEST(WindowRules, AFrameCountsWholePixelsOfTheToolkit)
{
    struct row {
        frame_extents extents; // left, right, top, bottom
        int scale;
        wxSize size;
    };
    const row rows[] = {
        {{}, 1, {0, 0}},
        {{}, 2, {0, 0}},
        {{1, 1, 20, 5}, 1, {2, 25}},
        {{1, 1, 20, 5}, 2, {1, 13}},
        {{1, 1, 20, 4}, 2, {1, 12}},
        {{5, 5, 24, 5}, 2, {5, 15}},
        {{0, 0, 21, 0}, 2, {0, 11}},
        {{4, 4, 32, 8}, 2, {4, 20}},
        {{1, 1, 20, 5}, 0, {2, 25}},
    };
    for (const row& r : rows)
        EXPECT_EQ(frame_size(r.extents, r.scale), r.size)
            << r.extents.left << "," << r.extents.right << "," << r.extents.top << "," << r.extents.bottom << " at "
            << r.scale;
}

// A change of a window is the user's by the pointer where it moved or was
// resized while a button was held, framed both times by the same frame; a
// frame put round it, or another one, is the window manager's doing, held
// button or not, and so is nothing changed.
TEST(WindowRules, AChangeWithAButtonHeldIsTheUsers)
{
    const frame_extents frame{1, 1, 20, 5}, other{2, 2, 24, 6};
    const window_look at{{100, 80, 640, 360}, frame, true};
    struct row {
        const char* what;
        window_look before, now;
        bool held;
        bool changed, users;
    };
    const row rows[] = {
        {"moved, held", at, {{60, 120, 640, 360}, frame, true}, true, true, true},
        {"resized by an edge, held", at, {{100, 80, 600, 300}, frame, true}, true, true, true},
        {"moved, let go", at, {{60, 120, 640, 360}, frame, true}, false, true, false},
        {"nothing changed, held", at, at, true, false, false},
        {"framed anew, held", at, {{99, 60, 640, 360}, other, true}, true, false, false},
        {"framed for the first time, held", {{100, 80, 640, 360}, {}, false}, at, true, false, false},
        {"its frame gone, held", at, {{101, 100, 640, 360}, {}, false}, true, false, false},
    };
    for (const row& r : rows) {
        EXPECT_EQ(moved_or_resized(r.before, r.now), r.changed) << r.what;
        EXPECT_EQ(changed_by_pointer(r.before, r.now, r.held), r.users) << r.what;
    }
}

// What the window manager tells after a window was placed: the window is
// given its place once it is framed, and again while the manager puts it
// elsewhere (a frame of another size than guessed, a move made before the
// frame was known undone); a main window framed late or anew gives it a new
// place; once the window has been at its place, a move or a new inside is
// the user's, and so is hiding it: it stays. A move or a new inside with a
// button of the pointer held is the user's at any time (a drag as soon as
// the window is framed), and nothing is given while one is held.
TEST(WindowRules, TheWindowFollowsItsPlaceUntilTheUserTakesItOver)
{
    enum class kind { window, main, area, hide, again };
    struct step {
        kind what;
        wxPoint corner;                     // the frame's top-left corner (window)
        bool framed;                        // (window)
        wxSize inside;                      // (window)
        wxRect place;                       // the new place (main, area, again)
        bool give;                          // whether the window is given its place
        bool held = false;                  // a button of the pointer held (window)
        frame_extents extents{1, 1, 20, 5}; // the frame round it (window)
    };
    struct row {
        const char* what;
        std::vector<step> steps;
        bool following;
        wxRect place; // at the end
    };
    // Placed at `log`; with its frame, the inside that fits is `fits`.
    const wxRect log(726, 224, 640, 360), beside(208, 1398, 640, 360);
    const wxSize fits(638, 324), guessed(640, 330);
    const row rows[] = {
        {"framed as placed", {{kind::window, {726, 224}, true, fits, {}, false}}, true, log},
        {"not framed yet: left alone",
         {{kind::window, {726, 224}, false, guessed, {}, false}, {kind::window, {0, 0}, false, guessed, {}, false}},
         true,
         log},
        {"framed larger than guessed: given its place, then there",
         {{kind::window, {724, 224}, true, guessed, {}, true}, {kind::window, {726, 224}, true, fits, {}, false}},
         true,
         log},
        {"the manager's border counted outside the place",
         {{kind::window, {723, 221}, true, fits, {}, false}},
         true,
         log},
        {"a move before the frame was known undone: given it again",
         {{kind::window, {0, 0}, false, fits, {}, false},
          {kind::window, {0, 18}, true, fits, {}, true},
          {kind::window, {0, 18}, true, fits, {}, false}, // the same change told again
          {kind::window, {726, 224}, true, fits, {}, false}},
         true,
         log},
        {"moved by the user once in its place",
         {{kind::window, {726, 224}, true, fits, {}, false}, {kind::window, {400, 300}, true, fits, {}, false}},
         false,
         log},
        {"its earlier inside back at its place: given its place again",
         {{kind::window, {724, 224}, true, guessed, {}, true},
          {kind::window, {726, 224}, true, fits, {}, false},
          {kind::window, {726, 224}, true, guessed, {}, true},
          {kind::window, {726, 224}, true, fits, {}, false}},
         true,
         log},
        {"resized by the user once in its place",
         {{kind::window, {726, 224}, true, fits, {}, false}, {kind::window, {726, 224}, true, {698, 364}, {}, false}},
         false,
         log},
        {"main window framed late: beside its frame",
         {{kind::main, {}, false, {}, beside, true},
          {kind::window, {726, 224}, true, fits, {}, true},
          {kind::window, {208, 1398}, true, fits, {}, false}},
         true,
         beside},
        {"main window framed late, the place unchanged", {{kind::main, {}, false, {}, log, false}}, true, log},
        {"main window framed anew once the window was in its place",
         {{kind::window, {726, 224}, true, fits, {}, false},
          {kind::main, {}, false, {}, beside, true},
          {kind::window, {726, 224}, true, fits, {}, true},
          {kind::window, {208, 1398}, true, fits, {}, false}},
         true,
         beside},
        {"moved by the user, then the main window framed",
         {{kind::window, {726, 224}, true, fits, {}, false},
          {kind::window, {400, 300}, true, fits, {}, false},
          {kind::main, {}, false, {}, beside, false}},
         false,
         log},
        {"hidden before the main window was framed",
         {{kind::hide, {}, false, {}, {}, false},
          {kind::main, {}, false, {}, beside, false},
          {kind::window, {0, 0}, true, fits, {}, false}},
         false,
         log},
        {"a work area published once the window was in its place",
         {{kind::window, {726, 224}, true, fits, {}, false},
          {kind::area, {}, false, {}, beside, true},
          {kind::window, {726, 224}, true, fits, {}, true},
          {kind::window, {208, 1398}, true, fits, {}, false}},
         true,
         beside},
        {"moved by the user, then a work area published",
         {{kind::window, {726, 224}, true, fits, {}, false},
          {kind::window, {400, 300}, true, fits, {}, false},
          {kind::area, {}, false, {}, beside, false}},
         false,
         log},
        {"shown again where it no longer fits: follows its fitted place, not the main window",
         {{kind::window, {726, 224}, true, fits, {}, false},
          {kind::hide, {}, false, {}, {}, false},
          {kind::again, {}, false, {}, beside, false},
          {kind::window, {726, 224}, true, fits, {}, true},
          {kind::main, {}, false, {}, log, false},
          {kind::window, {208, 1398}, true, fits, {}, false}},
         true,
         beside},
        {"dragged by the user before it was seen at its place: left where the user leaves it",
         {{kind::window, {724, 224}, true, guessed, {}, true},
          {kind::window, {600, 300}, true, guessed, {}, false, true},
          {kind::window, {500, 340}, true, guessed, {}, false, true},
          {kind::window, {500, 340}, true, guessed, {}, false}},
         false,
         log},
        {"resized by the user by an edge before it was seen at its place",
         {{kind::window, {0, 18}, true, fits, {}, true}, {kind::window, {0, 18}, true, {700, 400}, {}, false, true}},
         false,
         log},
        {"a button held as the manager frames it: given its place once it is let go",
         {{kind::window, {0, 0}, false, guessed, {}, false, true},
          {kind::window, {0, 18}, true, guessed, {}, false, true},
          {kind::window, {0, 18}, true, guessed, {}, false, true},
          {kind::window, {0, 18}, true, guessed, {}, true},
          {kind::window, {726, 224}, true, fits, {}, false}},
         true,
         log},
        {"framed anew by the manager while a button is held: not the user's",
         {{kind::window, {724, 224}, true, guessed, {}, true},
          {kind::window, {700, 200}, true, guessed, {}, false, true, {0, 0, 20, 0}},
          {kind::window, {700, 200}, true, guessed, {}, true, false, {0, 0, 20, 0}}},
         true,
         log},
        {"a button held while the window is at its place, nothing moved: still its place",
         {{kind::window, {726, 224}, true, fits, {}, false},
          {kind::window, {726, 224}, true, fits, {}, false, true},
          {kind::main, {}, false, {}, beside, true},
          {kind::window, {726, 224}, true, fits, {}, true}},
         true,
         beside},
        {"shown again and fitted, then moved by the user",
         {{kind::hide, {}, false, {}, {}, false},
          {kind::again, {}, false, {}, beside, false},
          {kind::window, {208, 1398}, true, fits, {}, false},
          {kind::window, {100, 100}, true, fits, {}, false},
          {kind::area, {}, false, {}, log, false}},
         false,
         beside},
    };
    for (const row& r : rows) {
        window_placement p(log);
        for (size_t i = 0; i < r.steps.size(); ++i) {
            const step& s = r.steps[i];
            bool give = false;
            if (s.what == kind::window)
                give = p.window_changed(seen(s.corner, s.framed, s.inside, s.held, s.extents));
            else if (s.what == kind::main)
                give = p.main_framed(s.place);
            else if (s.what == kind::area)
                give = p.new_place(s.place);
            else if (s.what == kind::again)
                p.shown_again(s.place);
            else
                p.hidden();
            EXPECT_EQ(give, s.give) << r.what << ", step " << i;
        }
        EXPECT_EQ(p.following(), r.following) << r.what;
        EXPECT_EQ(p.place(), r.place) << r.what;
    }
    // A manager that keeps the window elsewhere has the last word: the
    // window is given its place so often, then left where it is.
    window_placement p(log);
    int given = 0;
    for (int x = 0; x < 3 * window_placement::most_tries && p.following(); ++x)
        given += p.window_changed(seen({x * 10, 0}, true, fits));
    EXPECT_EQ(given, window_placement::most_tries);
    EXPECT_FALSE(p.following());
}

// A window shown again, or a dialog, fits the work area: where it is when
// it fits, else moved in as little as it takes, no larger than the area.
TEST(WindowRules, AWindowIsFittedIntoTheWorkArea)
{
    const wxRect area(0, 30, 1366, 708); // a panel above and below
    struct row {
        const char* what;
        wxRect frame;
        wxSize least; // the least frame the window can have
        wxRect fitted;
    };
    const row rows[] = {
        {"inside", {100, 100, 640, 360}, {}, {100, 100, 640, 360}},
        {"at the edges exactly", {0, 30, 1366, 708}, {}, {0, 30, 1366, 708}},
        {"5 pixels past the right edge", {731, 100, 640, 360}, {}, {726, 100, 640, 360}},
        {"under the top panel", {100, 0, 640, 360}, {}, {100, 30, 640, 360}},
        {"under the bottom panel", {100, 500, 640, 360}, {}, {100, 378, 640, 360}},
        {"the open panel of a small screen: taller than the area, its title above the screen",
         {1, -78, 1096, 822},
         {400, 300},
         {1, 30, 1096, 708}},
        {"larger than the area both ways", {-828, -920, 2194, 1668}, {400, 300}, {0, 30, 1366, 708}},
        // A screen smaller than what the window's contents need: its title
        // bar on the screen, its corner in the area, as small as it can be.
        {"taller at the least than the area, its title above the screen",
         {135, -24, 683, 775},
         {552, 740},
         {135, 30, 683, 740}},
        {"taller at the least, under the bottom panel", {135, 200, 683, 740}, {552, 740}, {135, 30, 683, 740}},
        {"wider at the least than the area", {-5, 100, 1400, 600}, {1380, 300}, {0, 100, 1380, 600}},
        {"smaller at the least both ways", {-40, -40, 1500, 800}, {1400, 720}, {0, 30, 1400, 720}},
    };
    // A frame's border above the screen, its title bar on it, lies in the
    // area; its title bar above the screen does not.
    EXPECT_TRUE(lies_in({135, 27, 683, 740}, area, {552, 740}));
    EXPECT_FALSE(lies_in({135, 18, 683, 740}, area, {552, 740}));
    EXPECT_FALSE(lies_in({135, 27, 683, 700}, area, {552, 600}));
    for (const row& r : rows) {
        const wxRect fitted = fitted_into(r.frame, area, r.least);
        EXPECT_EQ(fitted, r.fitted) << r.what;
        EXPECT_TRUE(lies_in(fitted, area, r.least)) << r.what;
        EXPECT_EQ(area.Contains(fitted), r.least.x <= area.width && r.least.y <= area.height) << r.what;
        // Where it lies so it stays.
        EXPECT_EQ(fitted_into(fitted, area, r.least), fitted) << r.what;
    }
}

// What the window manager shows of a window kept in the work area, look by
// look: a manager's move of the frame out of the room a panel takes is the
// manager's, in whichever order the window sees the move, the frame where
// the manager first maps it for a moment, and the new area; the window
// goes on following. A move or a change the area does not explain is the
// user's once the frame settles (at once with a button held), and the
// window is left where it is.
TEST(WindowRules, AWindowKeptInTheWorkAreaTellsTheManagersMovesFromTheUsers)
{
    const frame_extents ex{1, 1, 20, 5};
    const wxRect screen(0, 0, 1366, 768), below_top(0, 48, 1366, 720);
    const wxSize least(660, 600);
    enum class kind { look, area, refit };
    struct step {
        kind what;
        wxRect frame; // (look, refit)
        wxRect area;  // (look, area)
        bool settled = false;
        // What the step answers: a look whether the window is given a
        // place, the area whether the window is fitted to it as following.
        bool says = false;
        bool held = false;
    };
    struct row {
        const char* what;
        wxRect given; // before it showed, in the whole screen
        std::vector<step> steps;
        bool following;
    };
    // As tall as the screen, placed at its top (the main window at twice
    // the scale, or a tall one); a smaller one lying settled.
    const wxRect tall(350, 0, 666, 768), small(350, 34, 666, 700);
    const row rows[] = {
        {"framed at the screen's corner for a moment, then below a top panel that came before it showed",
         tall,
         {{kind::look, {-1, -20, 666, 768}, below_top},
          {kind::look, {350, 48, 666, 768}, below_top},
          {kind::area, {}, below_top, false, true},
          {kind::refit, {350, 48, 666, 768}, {}},
          {kind::look, {350, 48, 666, 768}, below_top, true, true}},
         true},
        {"the same, the area told while the frame was at the screen's corner",
         tall,
         {{kind::look, {-1, -20, 666, 768}, below_top},
          {kind::area, {}, below_top},
          {kind::look, {350, 48, 666, 768}, below_top},
          {kind::look, {350, 48, 666, 768}, below_top, true, true}},
         true},
        {"the same, the area told only after the frame settled",
         tall,
         {{kind::look, {-1, -20, 666, 768}, below_top},
          {kind::look, {350, 48, 666, 768}, below_top},
          {kind::look, {350, 48, 666, 768}, below_top, true, true}},
         true},
        {"seen where it was given in the new area, then moved below the panel",
         tall,
         {{kind::look, {350, 0, 666, 768}, below_top},
          {kind::look, {350, 48, 666, 768}, below_top},
          {kind::look, {350, 48, 666, 768}, below_top, true, true}},
         true},
        {"moved below a panel before the manager published the area it leaves",
         small,
         {{kind::look, {350, 34, 666, 700}, screen, true},
          {kind::look, {350, 60, 666, 700}, screen},
          {kind::look, {350, 60, 666, 700}, below_top, true}},
         true},
        {"the same, the area told before the frame settled",
         small,
         {{kind::look, {350, 34, 666, 700}, screen, true},
          {kind::look, {350, 60, 666, 700}, screen},
          {kind::area, {}, below_top, false, true},
          {kind::look, {350, 60, 666, 700}, below_top, true}},
         true},
        {"framed at the screen's corner for a moment, then where it was given",
         small,
         {{kind::look, {-1, -20, 666, 700}, screen},
          {kind::look, {350, 34, 666, 700}, screen},
          {kind::look, {350, 34, 666, 700}, screen, true}},
         true},
        {"moved by the user without the pointer once settled",
         small,
         {{kind::look, {350, 34, 666, 700}, screen, true},
          {kind::look, {100, 40, 666, 700}, screen},
          {kind::look, {100, 40, 666, 700}, screen, true}},
         false},
        {"moved by the user before it was first looked at",
         small,
         {{kind::look, {100, 40, 666, 700}, screen}, {kind::look, {100, 40, 666, 700}, screen, true}},
         false},
        {"resized by the user once settled",
         small,
         {{kind::look, {350, 34, 666, 700}, screen, true}, {kind::look, {350, 34, 700, 600}, screen, true}},
         false},
        {"moved by the user as a panel comes that leaves room for where it was",
         {350, 100, 666, 600},
         {{kind::look, {350, 100, 666, 600}, screen, true},
          {kind::look, {100, 100, 666, 600}, screen},
          {kind::area, {}, below_top},
          {kind::look, {100, 100, 666, 600}, below_top, true}},
         false},
        {"dragged aside, let go before it was looked at, then a panel below a window as tall as the area",
         tall,
         {{kind::look, {350, 0, 666, 768}, screen, true},
          {kind::look, {330, 0, 666, 768}, screen},
          {kind::area, {}, {0, 0, 1366, 688}},
          {kind::look, {330, 0, 666, 768}, {0, 0, 1366, 688}, true}},
         false},
        {"dragged with a button held",
         small,
         {{kind::look, {350, 34, 666, 700}, screen, true},
          {kind::look, {300, 40, 666, 700}, screen, false, false, true}},
         false},
        {"moved again by the manager as its answer to the place it was given under a new panel",
         {350, 20, 666, 600},
         {{kind::look, {350, 20, 666, 600}, screen, true},
          {kind::area, {}, below_top, false, true},
          {kind::look, {350, 20, 666, 600}, below_top, true, true},
          {kind::look, {350, 60, 666, 600}, below_top},
          {kind::look, {350, 60, 666, 600}, below_top, true}},
         true},
    };
    for (const row& r : rows) {
        work_area_keeping k(r.given, screen);
        for (size_t i = 0; i < r.steps.size(); ++i) {
            const step& s = r.steps[i];
            bool says = false;
            if (s.what == kind::look)
                says = k.looked({s.frame, ex, s.area, least, 5, s.held, s.settled}, false);
            else if (s.what == kind::area)
                says = k.area_changed(s.area, least);
            else
                k.refitted(s.frame);
            EXPECT_EQ(says, s.says) << r.what << ", step " << i;
            if (says && s.what == kind::look) {
                EXPECT_TRUE(lies_in(k.place(), s.area, least)) << r.what << ", step " << i;
            }
        }
        EXPECT_EQ(k.following(), r.following) << r.what;
    }
}

TEST(WindowRules, ALongIntakeGoesInAStepAtATimeInOrder)
{
    auto names = [](int from, int count) {
        std::vector<wxString> v;
        for (int i = from; i < from + count; ++i)
            v.push_back(wxString::Format("/p/%d.RAF", i));
        return v;
    };
    paced_intake intake;
    EXPECT_FALSE(intake.takes(paced_intake::step)); // a short list goes in at once
    EXPECT_TRUE(intake.takes(paced_intake::step + 1));
    intake.add(names(0, 60));
    EXPECT_TRUE(intake.takes(1)); // while a list goes in, everything joins it
    std::vector<wxString> taken = intake.next();
    intake.add(names(60, 3));
    EXPECT_EQ(intake.total(), 63u);
    std::vector<size_t> steps{taken.size()};
    while (intake.active()) {
        const std::vector<wxString> more = intake.next();
        steps.push_back(more.size());
        taken.insert(taken.end(), more.begin(), more.end());
    }
    EXPECT_EQ(steps, (std::vector<size_t>{25, 25, 13}));
    EXPECT_EQ(taken, names(0, 63));
    EXPECT_EQ(intake.done(), 63u);
    EXPECT_TRUE(intake.next().empty());
    // The next list starts counting anew.
    intake.add(names(0, 30));
    EXPECT_EQ(intake.total(), 30u);
    EXPECT_EQ(intake.next().front(), "/p/0.RAF");
    intake.clear();
    EXPECT_FALSE(intake.active());
}

TEST(WindowRules, TheStatusRowShowsHowFarTheIntakeIs)
{
    kv::app::status_view idle;
    idle.text = "Idle";
    const kv::app::status_view adding = with_intake_progress(idle, 50, 200);
    EXPECT_EQ(adding.text, "Adding files: 50 of 200...");
    EXPECT_EQ(adding.percent, 25);
    // Cancel drops the rest of the list, from its start on.
    EXPECT_TRUE(adding.cancel_enabled);
    EXPECT_TRUE(with_intake_progress(idle, 0, 200).cancel_enabled);
    EXPECT_FALSE(with_intake_progress(idle, 200, 200).cancel_enabled);
    // Over a running batch only the text changes: the bar is the batch's.
    kv::app::status_view busy;
    busy.text = "Processing image 1 of 40...";
    busy.idle = false;
    busy.indeterminate = true;
    busy.cancel_enabled = true;
    const kv::app::status_view both = with_intake_progress(busy, 40, 200);
    EXPECT_EQ(both.text, "Adding files: 40 of 200...");
    EXPECT_TRUE(both.indeterminate);
    EXPECT_TRUE(both.cancel_enabled);
    EXPECT_FALSE(both.idle);
}

TEST(WindowRules, LogItemReadsShowWhileTheLogIsHidden)
{
    EXPECT_EQ(log_menu_item_title(false), "Show");
    EXPECT_EQ(log_menu_item_title(true), "Hide");
}

TEST(WindowRules, DockGaugeFollowsTheBatch)
{
    struct row {
        const char* what;
        kv::app::status_view status;
        dock_gauge_state gauge;
    };
    const row rows[] = {
        {"idle", kv::app::status_for({0, 0, 0}), {true, false, 0}},
        {"queued, no step yet", kv::app::status_for({0, 0, 1}), {false, false, 0}},
        {"progress", kv::app::status_for({42, 1, 3}), {true, true, 42}},
        {"cancelling", kv::app::cancelling_status(), {true, false, 0}},
    };
    for (const row& r : rows) {
        const dock_gauge_state g = dock_gauge_for(r.status);
        EXPECT_EQ(g.change, r.gauge.change) << r.what;
        EXPECT_EQ(g.shown, r.gauge.shown) << r.what;
        if (g.shown) {
            EXPECT_EQ(g.value, r.gauge.value) << r.what;
        }
    }
}

} // namespace
