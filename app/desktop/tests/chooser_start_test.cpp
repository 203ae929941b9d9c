// Where the open panels start: the folder stored under
// "lastOpenedImageDirectory", in the form the window stores (a file URL
// ending in "/") or the one --set is given (a full path), is the folder the
// panels open in, not its parent; a folder that is gone, or a value that
// names none, falls back to the pictures folder, then home.
#include "app/desktop/chooser_start.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/preferences.h"
#include "tests/support/temp_folder.h"

namespace {

namespace fs = std::filesystem;

// HOME and XDG_CONFIG_HOME inside the test's folder (no user-dirs.dirs, so
// the pictures folder is HOME/Pictures), given back as they were.
class ChooserStart : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_FALSE(folder.path().empty());
        for (const char* name : {"HOME", "XDG_CONFIG_HOME"}) {
            const char* value = std::getenv(name);
            kept.push_back({name, value ? std::optional<std::string>(value) : std::nullopt});
        }
        fs::create_directories(home);
        ::setenv("HOME", home.c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (home / ".config").c_str(), 1);
    }
    void TearDown() override
    {
        for (const auto& [name, value] : kept) {
            if (value)
                ::setenv(name.c_str(), value->c_str(), 1);
            else
                ::unsetenv(name.c_str());
        }
    }

    // The start folder after `--set lastOpenedImageDirectory=VALUE`.
    wxString start_after_set(const std::string& value)
    {
        preferences_store store(folder.path() + "/preferences");
        register_preference_defaults(store);
        EXPECT_EQ(set_preference_from_text(store, "lastOpenedImageDirectory", value), "");
        return kv::desktop::open_panel_start_folder(store.string("lastOpenedImageDirectory"));
    }

    kv::test_support::temp_folder folder{"kv_chooser_start_"};
    fs::path home = fs::path(folder.path()) / "home";
    std::vector<std::pair<std::string, std::optional<std::string>>> kept;
};

TEST_F(ChooserStart, OpenPanelsStartInTheStoredFolder)
{
    const fs::path shoot = fs::path(folder.path()) / "x" / "my shoot";
    fs::create_directories(shoot);
    const wxString expected = wxString::FromUTF8(shoot.string());

    // What --set stores, from a plain full path, with or without its last
    // "/", and from the URL the window stores.
    EXPECT_EQ(start_after_set(shoot.string()), expected);
    EXPECT_EQ(start_after_set(shoot.string() + "/"), expected);
    const std::string url = open_panel_folder_value(expected);
    EXPECT_EQ(url.rfind("file://", 0), 0u) << url;
    EXPECT_EQ(url.back(), '/') << url;
    EXPECT_EQ(start_after_set(url), expected);

    // Values as files may hold them: the window's URL, a plain path (as an
    // earlier --set stored it), and a URL without its last "/".
    for (const std::string& stored : {url, shoot.string(), url.substr(0, url.size() - 1)}) {
        SCOPED_TRACE(stored);
        EXPECT_EQ(kv::desktop::open_panel_start_folder(stored), expected);
    }
}

TEST_F(ChooserStart, AFolderThatIsGoneOrNoneFallsBackToPicturesThenHome)
{
    const fs::path gone = fs::path(folder.path()) / "gone";
    const std::string gone_url = open_panel_folder_value(wxString::FromUTF8(gone.string()));
    const wxString home_text = wxString::FromUTF8(home.string());
    for (const std::string& stored : {gone_url, gone.string(), std::string(), std::string("x/shoot")}) {
        SCOPED_TRACE(stored);
        EXPECT_EQ(kv::desktop::open_panel_start_folder(stored), home_text);
    }
    fs::create_directories(home / "Pictures");
    for (const std::string& stored : {gone_url, std::string()}) {
        SCOPED_TRACE(stored);
        EXPECT_EQ(kv::desktop::open_panel_start_folder(stored), wxString::FromUTF8((home / "Pictures").string()));
    }
}

} // namespace
