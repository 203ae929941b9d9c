#pragma once
// A settings model for tests: over a preferences store in a folder of the
// test's own (removed at the end), writing through to settings of its own.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <unistd.h>

#include "app/settings_model.h"

namespace kv::app::testing {

struct settings_harness {
    std::filesystem::path dir;
    std::unique_ptr<preferences_store> store;
    OstranaConversionOptionsObject options;
    output_naming_settings naming;
    save_to_settings save_to;
    std::unique_ptr<settings_model> model;

    // The folder: the prefix, the process and the running test's name.
    explicit settings_harness(const std::string& prefix)
    {
        dir =
            std::filesystem::temp_directory_path() / (prefix + std::to_string(::getpid()) + "_" +
                                                      ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(dir);
        std::filesystem::create_directories(dir);
    }
    ~settings_harness() { std::filesystem::remove_all(dir); }
    settings_harness(const settings_harness&) = delete;
    settings_harness& operator=(const settings_harness&) = delete;

    // A store over the folder's file (as at a launch, the model dropped
    // first), and the targets that write through to it and to the settings
    // above.
    settings_targets open_store()
    {
        model.reset();
        store = std::make_unique<preferences_store>((dir / "prefs").string());
        register_preference_defaults(*store);
        settings_targets t;
        t.preferences = store.get();
        t.options = &options;
        t.naming = &naming;
        t.save_to = &save_to;
        return t;
    }
    // The model over those targets, its controls set up.
    void open_model(const settings_targets& t)
    {
        model = std::make_unique<settings_model>(t);
        model->setupOptionsPanel();
    }
};

} // namespace kv::app::testing
