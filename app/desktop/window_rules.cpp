#include "app/desktop/window_rules.h"

#include <algorithm>
#include <iterator>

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

void paced_intake::add(std::vector<wxString> paths)
{
    if (!active())
        clear();
    total_ += paths.size();
    paths_.insert(paths_.end(), std::make_move_iterator(paths.begin()), std::make_move_iterator(paths.end()));
}

std::vector<wxString> paced_intake::next()
{
    const size_t n = std::min(step, total_ - done_);
    std::vector<wxString> out(std::make_move_iterator(paths_.begin() + static_cast<std::ptrdiff_t>(done_)),
                              std::make_move_iterator(paths_.begin() + static_cast<std::ptrdiff_t>(done_ + n)));
    done_ += n;
    if (!active())
        paths_.clear();
    return out;
}

void paced_intake::clear()
{
    paths_.clear();
    done_ = total_ = 0;
}

app::status_view with_intake_progress(const app::status_view& status, size_t done, size_t total)
{
    app::status_view shown = status;
    shown.text = wxString::Format("Adding files: %zu of %zu...", done, total);
    if (status.idle && total > 0) {
        shown.indeterminate = false;
        shown.percent = static_cast<int>(done * 100 / total);
    }
    return shown;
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
