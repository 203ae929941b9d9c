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

wxRect beside_window(const wxRect& main, const wxRect& keep, const wxSize& size, const wxSize& least,
                     const wxRect& screen, int gap, const std::vector<wxRect>& others)
{
    const int screen_right = screen.GetRight() + 1, screen_bottom = screen.GetBottom() + 1;
    const int w = std::min(size.x, screen.width), h = std::min(size.y, screen.height);
    auto inside_x = [&](int x, int width) { return std::max(screen.GetLeft(), std::min(x, screen_right - width)); };
    const int top = std::max(screen.GetTop(), std::min(main.GetTop(), screen_bottom - h));
    const int right = main.GetRight() + 1 + gap, room_right = screen_right - right;
    const int room_left = main.GetLeft() - gap - screen.GetLeft();
    const int below = main.GetBottom() + 1 + gap, above = main.GetTop() - gap;
    const bool wider_right = room_right >= room_left;

    // The places in the order they are tried; an empty rectangle where one
    // does not fit.
    std::vector<wxRect> places;
    auto column = [&](bool on_right, int width) {
        if (width > (on_right ? room_right : room_left) || width <= 0)
            return wxRect();
        return wxRect(on_right ? right : main.GetLeft() - gap - width, top, width, h);
    };
    places.push_back(column(true, w));
    places.push_back(column(false, w));
    places.push_back(below + h <= screen_bottom ? wxRect(inside_x(main.GetLeft(), w), below, w, h) : wxRect());
    places.push_back(above - h >= screen.GetTop() ? wxRect(inside_x(main.GetLeft(), w), above - h, w, h) : wxRect());
    // Narrower, on the side with more room first.
    for (const bool on_right : {wider_right, !wider_right}) {
        const int room = std::min(w, on_right ? room_right : room_left);
        places.push_back(room >= least.x ? column(on_right, room) : wxRect());
    }
    // Over the main window's settings, on the side with more room.
    const int over_x = inside_x(wider_right ? screen_right - w : screen.GetLeft(), w);
    const int under_keep = std::max(screen.GetTop(), keep.GetBottom() + 1 + gap);
    places.push_back(screen_bottom - under_keep >= least.y
                         ? wxRect(over_x, under_keep, w, std::min(h, screen_bottom - under_keep))
                         : wxRect());

    auto clear_of_others = [&](const wxRect& r) {
        return std::none_of(others.begin(), others.end(), [&](const wxRect& o) { return o.Intersects(r); });
    };
    // A window the user already has (the log, the acknowledgements) is not
    // covered where the screen has room: first a place clear of them...
    for (const wxRect& r : places)
        if (!r.IsEmpty() && clear_of_others(r))
            return r;
    // ...then one beside the main window under one of them, as short as the
    // room there leaves it...
    for (const wxRect& r : places) {
        const bool beside_main = !r.IsEmpty() && (r.GetLeft() > main.GetRight() || r.GetRight() < main.GetLeft());
        if (!beside_main)
            continue;
        for (const wxRect& o : others) {
            wxRect under(r.x, o.GetBottom() + 1 + gap, r.width, 0);
            under.height = std::min(h, screen_bottom - under.y);
            if (under.height >= least.y && clear_of_others(under))
                return under;
        }
    }
    // ...else the first place that fits, over them if need be.
    for (const wxRect& r : places)
        if (!r.IsEmpty())
            return r;
    return {over_x, top, w, h};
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
    // Cancel drops the files not yet taken in, from the first moment of the
    // list on, also before the first of its jobs shows.
    if (done < total)
        shown.cancel_enabled = true;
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
