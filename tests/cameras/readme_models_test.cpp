// The README names the supported models, the rows of the camera table, in
// its "Cameras" section (an X-Trans and a Bayer list), and says that any
// other model is refused with the reader's line. The lists and the table are
// kept the same here, so that neither can change alone.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "raw/camera_table.h"
#include "raw/raw_status.h"
#include "tests/support/readme.h"

namespace {

// The section's list items, "- Label: name, name, … name." with continuation
// lines indented, as label -> names in their order.
std::map<std::string, std::vector<std::string>> model_lists(const std::string& section)
{
    std::map<std::string, std::vector<std::string>> lists;
    for (std::string item : kv::test_support::readme_list_items(section)) {
        const std::size_t colon = item.find(": ");
        if (colon == std::string::npos)
            continue;
        std::vector<std::string>& names = lists[item.substr(0, colon)];
        std::string rest = item.substr(colon + 2);
        if (!rest.empty() && rest.back() == '.')
            rest.pop_back();
        for (std::size_t at = 0;;) {
            const std::size_t comma = rest.find(", ", at);
            names.push_back(rest.substr(at, comma == std::string::npos ? std::string::npos : comma - at));
            if (comma == std::string::npos)
                break;
            at = comma + 2;
        }
    }
    return lists;
}

TEST(readme_models, the_readme_lists_the_camera_tables_rows)
{
    const std::string section = kv::test_support::readme_section(kv::test_support::readme_text(), "## Cameras");
    ASSERT_FALSE(section.empty()) << "README.md has no \"## Cameras\" section";
    const auto lists = model_lists(section);
    ASSERT_EQ(lists.size(), 2u) << section;
    ASSERT_EQ(lists.count("X-Trans"), 1u) << section;
    ASSERT_EQ(lists.count("Bayer"), 1u) << section;

    // The table's rows by the layout the reader gives their files: as the
    // file's header says (the X-Trans cameras) or Bayer.
    std::set<std::string> x_trans, bayer;
    for (const kv::cameras::camera_row& row : kv::cameras::camera_rows())
        (row.layout == kv::cameras::cfa_layout::bayer ? bayer : x_trans).insert(row.name);

    // Each name once, and the lists the rows.
    std::set<std::string> seen;
    for (const auto& [label, names] : lists)
        for (const std::string& name : names)
            EXPECT_TRUE(seen.insert(name).second) << name << " is listed twice";
    const std::vector<std::string>& readme_x_trans = lists.at("X-Trans");
    const std::vector<std::string>& readme_bayer = lists.at("Bayer");
    EXPECT_EQ(std::set<std::string>(readme_x_trans.begin(), readme_x_trans.end()), x_trans);
    EXPECT_EQ(std::set<std::string>(readme_bayer.begin(), readme_bayer.end()), bayer);
}

// The README's examples of refused models have no row, and the line it
// quotes is the one such a file's conversion ends with.
TEST(readme_models, the_readme_says_that_other_models_are_refused)
{
    std::string section =
        kv::test_support::readme_section(kv::test_support::readme_text(), "## Cameras"); // as one line
    std::replace(section.begin(), section.end(), '\n', ' ');
    EXPECT_NE(section.find("\"Unsupported model or file format (err=" + std::to_string(status_unsupported) + ")\""),
              std::string::npos)
        << section;
    for (const char* model : {"X-S10", "X-T5"}) {
        EXPECT_NE(section.find(model), std::string::npos) << model;
        EXPECT_EQ(kv::cameras::find_camera(model), nullptr) << model;
    }
    // The prefix example: a model that begins with a listed name is that row's.
    EXPECT_NE(section.find("an X-T10 as the X-T1"), std::string::npos) << section;
    ASSERT_NE(kv::cameras::find_camera("X-T10"), nullptr);
    EXPECT_STREQ(kv::cameras::find_camera("X-T10")->name, "X-T1");
}

} // namespace
