/*
 * Builds the main window's menu bar from the ids in menus.h, and later retitles the log menu's
 * show/hide item to match the log window's visibility. The returned bar owns the four menus, and
 * every item is left enabled.
 */
#include "app/desktop/menus.h"

#include "app/desktop/window_rules.h"

namespace kv::desktop {

wxMenuBar* make_menu_bar()
{
    auto* file = new wxMenu;
    file->Append(menu_open_files, "&Open Files...\tCtrl+O", "Choose RAF files to convert");
    file->Append(menu_open_folders, "Open &Folders...\tCtrl+Shift+O", "Choose folders to search for RAF files");
    file->AppendSeparator();
    file->Append(menu_install_plugin, "Install Lightroom Plug-in...");
    file->AppendSeparator();
    file->Append(wxID_EXIT, "&Quit\tCtrl+Q");

    auto* processing = new wxMenu;
    processing->AppendCheckItem(menu_reduce_processor_use, "Reduce Processor Utilization");
    processing->AppendCheckItem(menu_batch_one_by_one, "Process Images One by One");

    auto* log = new wxMenu;
    // The show/hide item starts with the title for a hidden log window; validate_menu_items
    // retitles it from then on.
    log->Append(menu_show_log, log_menu_item_title(false));
    log->AppendCheckItem(menu_only_log_errors, "Only Log Errors");
    log->Append(menu_clear_log, "Clear Log");

    auto* help = new wxMenu;
    help->Append(menu_technical_support, "Technical Support");
    help->Append(menu_check_for_update, "Check for Update");
    help->Append(menu_project_online, "Kelvane Online");
    help->AppendSeparator();
    help->Append(menu_acknowledgements, "Acknowledgements");

    auto* bar = new wxMenuBar;
    bar->Append(file, "&File");
    bar->Append(processing, "&Processing");
    bar->Append(log, "&Log");
    bar->Append(help, "&Help");
    return bar;
}

void validate_menu_items(wxMenuBar* bar, bool log_window_visible)
{
    // A null bar is ignored.
    if (!bar)
        return;
    // FindItem searches every menu of the bar; where the item is absent, nothing changes.
    if (wxMenuItem* item = bar->FindItem(menu_show_log))
        item->SetItemLabel(log_menu_item_title(log_window_visible));
}

} // namespace kv::desktop
