#include "app/desktop/window_rules.h"

#include <algorithm>

#include <wx/filename.h>

namespace kv::desktop {

namespace {

bool is_raf_name(const wxString& path)
{
    return wxFileName(path).GetExt().Lower() == "raf";
}

} // namespace

drag_operation accepted_drag(drag_operation offered)
{
    switch (offered) {
    case drag_operation::copy:
    case drag_operation::move:
    case drag_operation::link:
        return offered;
    default:
        return drag_operation::none;
    }
}

drag_operation drag_operation_for(const std::vector<wxString>& paths, drag_operation offered)
{
    for (const wxString& p : paths)
        if (is_raf_name(p))
            return accepted_drag(offered);
    return drag_operation::none;
}

std::vector<wxString> dropped_raf_paths(const std::vector<wxString>& paths)
{
    std::vector<wxString> kept;
    for (const wxString& p : paths)
        if (is_raf_name(p))
            kept.push_back(p);
    return kept;
}

wxPoint beside_window(const wxRect& main, const wxSize& size, const wxRect& screen, int gap)
{
    const int right = main.GetRight() + 1 + gap;
    const int left = main.GetLeft() - gap - size.x;
    int x;
    if (right + size.x <= screen.GetRight() + 1)
        x = right;
    else if (left >= screen.GetLeft())
        x = left;
    else if (screen.GetRight() - main.GetRight() >= main.GetLeft() - screen.GetLeft())
        x = screen.GetRight() + 1 - size.x;
    else
        x = screen.GetLeft();
    x = std::max(screen.GetLeft(), std::min(x, screen.GetRight() + 1 - size.x));
    const int y = std::max(screen.GetTop(), std::min(main.GetTop(), screen.GetBottom() + 1 - size.y));
    return {x, y};
}

wxString log_menu_item_title(bool log_window_visible)
{
    return log_window_visible ? "Hide" : "Show";
}

dock_gauge_state dock_gauge_for(const app::status_view& status)
{
    if (status.idle)
        return {true, false, 0};
    if (status.show_dock_progress)
        return {true, true, status.percent};
    if (!status.cancel_enabled) // cancelling: the bar fades out
        return {true, false, 0};
    return {};
}

} // namespace kv::desktop
