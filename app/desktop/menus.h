#pragma once
// The main window's menus. Every item stays enabled, also while jobs run;
// validation only retitles the log menu's show/hide item ("Show" or "Hide"
// after the log window's visibility).
#include <wx/menu.h>

namespace kv::desktop {

enum menu_id : int {
    menu_open_files = 1001,
    menu_open_folders = 1002,
    menu_install_plugin = 1003,
    menu_reduce_processor_use = 1010,
    menu_batch_one_by_one = 1011,
    menu_show_log = 1100, // the log menu's show/hide item
    menu_only_log_errors = 1101,
    menu_clear_log = 1102,
    menu_technical_support = 1200,
    menu_check_for_update = 1201,
    menu_project_online = 1202,
    menu_acknowledgements = 1203,
};

wxMenuBar* make_menu_bar();

// Retitles the show/hide item; every item is left enabled.
void validate_menu_items(wxMenuBar* bar, bool log_window_visible);

} // namespace kv::desktop
