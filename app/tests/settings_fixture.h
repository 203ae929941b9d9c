#pragma once
// A settings model for tests: over a preferences store in a folder of the
// test's own (removed at the end), writing through to settings of its own.
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>

#include "app/settings_model.h"
#include "tests/support/temp_folder.h"

namespace kv::app::testing {

struct settings_harness {
    const kv::test_support::temp_folder own_folder;
    const std::filesystem::path dir;
    std::unique_ptr<preferences_store> store;
    OstranaConversionOptionsObject options;
    output_naming_settings naming;
    save_to_settings save_to;
    std::unique_ptr<settings_model> model;

    // The folder is named `prefix` and random characters.
    explicit settings_harness(const std::string& prefix) : own_folder(prefix), dir(own_folder.path())
    {
        if (dir.empty())
            throw std::runtime_error("no temporary folder for " + prefix);
    }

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
