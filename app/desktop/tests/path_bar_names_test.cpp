#include "app/desktop/path_bar_names.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

using namespace kv::desktop::path_bar;

namespace {

// A chooser whose least width is its other parts' beside the path bar (the
// places list, the new-folder button: `beside`) and the bar's (its widest
// name and two arrows of 26 pixels), or what its other rows need (`rows`),
// whichever is more; its widest name is `whole` pixels wide, its ellipsis 20.
struct chooser {
    int beside, rows, whole;
    int least_width(std::optional<int> cap) const
    {
        return std::max(rows, beside + std::min(whole, cap.value_or(whole)) + 2 * 26);
    }
};

// A name is shortened only where the chooser would otherwise be wider than
// its largest inside, by no more than that takes: the chooser is then as
// wide as its largest, or as narrow as names can make it; not at all where
// something else holds the chooser wider.
TEST(PathBarNames, ANameIsShortenedOnlyWhereTheChooserCouldNotOtherwiseFit)
{
    struct row {
        const char* what;
        chooser c;
        int largest;
        std::optional<int> widest;
    };
    const row rows[] = {
        {"fits whole", {169, 400, 563}, 800, std::nullopt},
        {"just fits whole", {169, 400, 563}, 784, std::nullopt},
        {"a pixel short", {169, 400, 563}, 783, 562},
        {"a small screen at scale 2", {169, 400, 563}, 682, 461},
        {"largest not known yet", {169, 400, 563}, 0, std::nullopt},
        {"other rows wider than the largest", {169, 900, 563}, 682, std::nullopt},
        {"other rows between", {169, 700, 563}, 682, 479},
        {"not even the ellipsis fits", {169, 100, 563}, 200, 20},
        {"a short name on a tiny screen", {169, 100, 20}, 150, std::nullopt},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        int asked = 0;
        const std::optional<int> widest = widest_name(r.c.whole, 20, r.largest, [&](std::optional<int> cap) {
            ++asked;
            return r.c.least_width(cap);
        });
        EXPECT_EQ(widest, r.widest);
        EXPECT_LE(asked, 12); // a search, not a walk pixel by pixel
        if (widest) {
            EXPECT_LE(r.c.least_width(widest), std::max(r.largest, r.c.least_width(20)));
            EXPECT_GT(r.c.least_width(*widest + 1), std::max(r.largest, r.c.least_width(20)));
        }
    }
}

// A bar `width` pixels wide with arrows of 26 and `folders` as GTK laid
// them out (a button's least width counts the margin it was given). The
// rows below are the buttons of Shoot (the current folder),
// kv_window_fit_09g70A, build.x7Kq2Z, /tmp and / as GTK sizes them.
laid_out_bar bar(int width, std::vector<laid_out_bar::folder> folders, std::size_t current = 0)
{
    laid_out_bar b;
    b.folders = std::move(folders);
    b.current = current;
    b.width = width;
    b.arrow = 26;
    return b;
}

std::string margins_of(const bar_change& c)
{
    std::string out;
    for (int m : c.margins)
        out += (out.empty() ? "" : " ") + std::to_string(m);
    return out + (c.slide_on ? " slide on" : "");
}

// The current folder's button stays in view without a name shortened:
// where GTK lays the names out from the first folder and leaves the current
// one out (they fit but for the arrows), the first folder's button is given
// the room that makes the bar slide, and keeps it while that is so; where
// the bar has room for all, or slides anyway, none; a bar slid away from
// the current folder is slid back, unless the user slid it.
TEST(PathBarNames, TheCurrentFolderStaysInViewWithNoNameShortened)
{
    struct row {
        const char* what;
        laid_out_bar seen;
        const char* change;
    };
    laid_out_bar user_slid = bar(471, {{62, 0, false}, {174, 0, true}, {111, 0, true}, {51, 0, true}, {33, 0, true}});
    user_slid.user_slid = true;
    laid_out_bar slid_often =
        bar(300, {{62, 0, false}, {174, 0, true}, {111, 0, false}, {51, 0, false}, {33, 0, false}});
    slid_often.slid_back = 5;
    const row rows[] = {
        {"all fit", bar(513, {{62, 0, true}, {174, 0, true}, {111, 0, true}, {51, 0, true}, {33, 0, true}}),
         "0 0 0 0 0"},
        {"fit but for the arrows",
         bar(471, {{62, 0, false}, {174, 0, true}, {111, 0, true}, {51, 0, true}, {33, 0, true}}), "0 0 0 0 41"},
        {"slid with the margin",
         bar(471, {{62, 0, true}, {174, 0, true}, {111, 0, true}, {51, 0, false}, {74, 41, false}}), "0 0 0 0 41"},
        {"wider since: all fit",
         bar(500, {{62, 0, true}, {174, 0, true}, {111, 0, true}, {51, 0, false}, {74, 41, false}}), "0 0 0 0 0"},
        {"narrower since: slides anyway",
         bar(400, {{62, 0, true}, {174, 0, true}, {111, 0, true}, {51, 0, false}, {74, 41, false}}), "0 0 0 0 0"},
        {"a pixel wider than fits but for one arrow",
         bar(458, {{62, 0, false}, {174, 0, true}, {111, 0, true}, {51, 0, true}, {33, 0, true}}), "0 0 0 0 28"},
        {"exactly fits with the arrows",
         bar(483, {{62, 0, true}, {174, 0, true}, {111, 0, true}, {51, 0, true}, {33, 0, true}}), "0 0 0 0 0"},
        {"under the home folder (counted as an arrow)",
         bar(440, {{62, 0, false}, {174, 0, true}, {111, 0, true}, {51, 0, true}, {33, 0, false}}), "0 0 0 17 0"},
        {"slid away from the current folder",
         bar(300, {{62, 0, false}, {174, 0, true}, {111, 0, false}, {51, 0, false}, {33, 0, false}}),
         "0 0 0 0 0 slide on"},
        {"slid away by the user", user_slid, "0 0 0 0 0"},
        {"slid back as often as it has folders", slid_often, "0 0 0 0 0"},
        {"gone up: the deeper folder remembered",
         bar(471, {{57, 0, true}, {62, 0, true}, {174, 0, true}, {111, 0, true}, {51, 0, false}, {74, 41, false}}, 1),
         "0 0 0 0 0 0"},
        {"gone to the folder that had the margin",
         bar(471, {{62, 0, true}, {174, 0, true}, {111, 0, true}, {51, 0, true}, {74, 41, true}}, 4), "0 0 0 0 0"},
    };
    for (const row& r : rows)
        EXPECT_EQ(margins_of(keep_current_in_view(r.seen)), r.change) << r.what;
}

} // namespace
