#include "app/desktop/window_rules.h"

#include <algorithm>
#include <cstdlib>
#include <iterator>
#include <utility>

#include <wx/filefn.h>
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

std::vector<wxString> dropped_raf_paths(const std::vector<wxString>& paths)
{
    // Only Open Folders searches folders: a dropped one is left out,
    // whatever its name says (shoot.RAF too).
    std::vector<wxString> kept;
    for (const wxString& p : paths)
        if (is_raf_name(p) && !wxDirExists(p))
            kept.push_back(p);
    return kept;
}

namespace {

// A part of the screen a window may take, and where in it the window goes
// when it is free to: as near there as the others leave it.
struct window_area {
    wxRect area;
    wxPoint wanted;
};

// The largest window no larger than `size` and no smaller than `least` that
// lies in `slot` and covers none of `others`, as near the slot's wanted
// place as it can be; empty when none fits. The free parts of the slot
// tried are bounded by its edges and by the others' edges, `gap` from them.
wxRect free_place(const window_area& slot, const wxSize& size, const wxSize& least, const std::vector<wxRect>& others,
                  int gap)
{
    const wxRect& s = slot.area;
    if (s.IsEmpty())
        return {};
    std::vector<int> lefts{s.GetLeft()}, rights{s.GetRight() + 1}, tops{s.GetTop()}, bottoms{s.GetBottom() + 1};
    for (const wxRect& o : others) {
        lefts.push_back(o.GetRight() + 1 + gap);
        rights.push_back(o.GetLeft() - gap);
        tops.push_back(o.GetBottom() + 1 + gap);
        bottoms.push_back(o.GetTop() - gap);
    }
    auto clear = [&](const wxRect& r) {
        return std::none_of(others.begin(), others.end(), [&](const wxRect& o) { return o.Intersects(r); });
    };
    wxRect best;
    long best_area = 0, best_distance = 0;
    for (const int l : lefts)
        for (const int r : rights)
            for (const int t : tops)
                for (const int b : bottoms) {
                    const wxRect free = wxRect(l, t, r - l, b - t).Intersect(s);
                    if (free.width < least.x || free.height < least.y || !clear(free))
                        continue;
                    const int w = std::min(size.x, free.width), h = std::min(size.y, free.height);
                    const int x = std::clamp(slot.wanted.x, free.GetLeft(), free.GetRight() + 1 - w);
                    const int y = std::clamp(slot.wanted.y, free.GetTop(), free.GetBottom() + 1 - h);
                    const long area = long(w) * h;
                    const long distance = std::labs(long(x) - slot.wanted.x) + std::labs(long(y) - slot.wanted.y);
                    if (area > best_area || (area == best_area && distance < best_distance)) {
                        best = wxRect(x, y, w, h);
                        best_area = area;
                        best_distance = distance;
                    }
                }
    return best;
}

} // namespace

wxRect beside_window(const wxRect& main, const wxRect& keep, const wxSize& size, const wxSize& least,
                     const wxRect& screen, int gap, const std::vector<wxRect>& others)
{
    const int screen_right = screen.GetRight() + 1, screen_bottom = screen.GetBottom() + 1;
    const int w = std::min(size.x, screen.width), h = std::min(size.y, screen.height);
    const wxSize whole(w, h);
    auto inside_x = [&](int x, int width) { return std::max(screen.GetLeft(), std::min(x, screen_right - width)); };
    const int top = std::max(screen.GetTop(), std::min(main.GetTop(), screen_bottom - h));
    const int right = main.GetRight() + 1 + gap, room_right = screen_right - right;
    const int room_left = main.GetLeft() - gap - screen.GetLeft();
    const int below = main.GetBottom() + 1 + gap, above = main.GetTop() - gap;
    const bool wider_right = room_right >= room_left;
    const int over_x = inside_x(wider_right ? screen_right - w : screen.GetLeft(), w);
    const int under_keep = std::max(screen.GetTop(), keep.GetBottom() + 1 + gap);

    // The parts of the screen beside the main window, in the order they are
    // tried (the side with more room first where it is narrower), and the
    // part over its settings, below `keep`.
    const window_area right_column{{right, screen.GetTop(), room_right, screen.height}, {right, top}};
    const window_area left_column{{screen.GetLeft(), screen.GetTop(), room_left, screen.height},
                                  {main.GetLeft() - gap - w, top}};
    const window_area below_band{{screen.GetLeft(), below, screen.width, screen_bottom - below},
                                 {inside_x(main.GetLeft(), w), below}};
    const window_area above_band{{screen.GetLeft(), screen.GetTop(), screen.width, above - screen.GetTop()},
                                 {inside_x(main.GetLeft(), w), above - h}};
    const window_area over{{screen.GetLeft(), under_keep, screen.width, screen_bottom - under_keep},
                           {over_x, under_keep}};
    const window_area beside[] = {wider_right ? right_column : left_column, wider_right ? left_column : right_column,
                                  below_band, above_band};

    // Whole beside the main window, on the right, the left, below or above
    // it where it fits there whole...
    for (const window_area& slot : {right_column, left_column, below_band, above_band})
        if (const wxRect r = free_place(slot, whole, whole, others, gap); !r.IsEmpty())
            return r;
    // ...else as large as the room beside it leaves, narrower or, under a
    // window the user already has (the log, the acknowledgements), shorter...
    wxRect best;
    for (const window_area& slot : beside)
        if (const wxRect r = free_place(slot, whole, least, others, gap);
            long(r.width) * r.height > long(best.width) * best.height)
            best = r;
    if (!best.IsEmpty())
        return best;
    // ...else over the main window's settings, beside the others there...
    if (const wxRect r = free_place(over, whole, least, others, gap); !r.IsEmpty())
        return r;
    // ...and where the screen has no room for it beside them, where it
    // would go alone, over them.
    for (const window_area& slot : {right_column, left_column, below_band, above_band})
        if (const wxRect r = free_place(slot, whole, whole, {}, gap); !r.IsEmpty())
            return r;
    for (const window_area& slot : {beside[0], beside[1]})
        if (const wxRect r = free_place(slot, whole, wxSize(least.x, h), {}, gap); !r.IsEmpty())
            return r;
    if (const wxRect r = free_place(over, whole, least, {}, gap); !r.IsEmpty())
        return r;
    // ...or there shorter than its least, down to half that, rather than
    // over the main window's title, menus and status row.
    if (const wxRect r = free_place(over, whole, wxSize(least.x, least.y / 2), {}, gap); !r.IsEmpty())
        return r;
    return {over_x, top, w, h};
}

namespace {

bool near(const wxPoint& a, const wxPoint& b)
{
    return std::abs(a.x - b.x) <= window_placement::slack && std::abs(a.y - b.y) <= window_placement::slack;
}

} // namespace

wxSize frame_size(const frame_extents& extents, int scale)
{
    scale = std::max(scale, 1);
    auto in_toolkit = [scale](int screen_pixels) { return (screen_pixels + scale - 1) / scale; };
    return {in_toolkit(extents.left + extents.right), in_toolkit(extents.top + extents.bottom)};
}

wxSize inside_fitting(const wxSize& size, const frame_extents& extents, int scale)
{
    scale = std::max(scale, 1);
    // Whole pixels of the toolkit's, rounded down: the frame ends at or
    // before the place's edge.
    return {std::max(1, (size.x * scale - extents.left - extents.right) / scale),
            std::max(1, (size.y * scale - extents.top - extents.bottom) / scale)};
}

bool moved_or_resized(const window_look& before, const window_look& now)
{
    return before.framed && now.framed && before.extents == now.extents && before.rect != now.rect;
}

bool changed_by_pointer(const window_look& before, const window_look& now, bool held)
{
    return held && moved_or_resized(before, now);
}

bool window_placement::window_changed(const window_seen& now)
{
    auto look = [](const window_seen& w) { return window_look{wxRect(w.corner, w.inside), w.extents, w.framed}; };
    const bool users = changed_by_pointer(look(seen_), look(now), now.held);
    seen_ = now;
    if (left_)
        return false;
    if (users)
        left_ = true;
    if (now.held)
        return false; // judged again once it is let go
    // Until the window manager has framed the window, what it was given may
    // still be undone: nothing is settled.
    if (!now.known)
        return false;
    const wxPoint& corner = now.corner;
    const wxSize &inside = now.inside, &fitting = now.fitting;
    if (near(corner, place_.GetPosition()) && inside == fitting) {
        settled_ = true;
        tries_ = 0;
        return false;
    }
    if (settled_) {
        // The inside it had before it was last given its place, back at the
        // place: the late answer to an earlier size, not the user's doing.
        if (near(corner, place_.GetPosition()) && inside == tried_inside_ && reverts_ < most_tries) {
            ++reverts_;
            settled_ = false;
            tries_ = 1;
            tried_corner_ = corner;
            return true;
        }
        left_ = true; // moved or resized after it was in its place
        return false;
    }
    if (tries_ > 0 && corner == tried_corner_ && inside == tried_inside_)
        return false; // the change it was given its place for, told again
    if (tries_ == most_tries) {
        left_ = true;
        return false;
    }
    ++tries_;
    tried_corner_ = corner;
    tried_inside_ = inside;
    return true;
}

bool window_placement::main_framed(const wxRect& place)
{
    return beside_main_ && new_place(place);
}

bool window_placement::new_place(const wxRect& place)
{
    if (left_ || place == place_)
        return false;
    place_ = place;
    settled_ = false;
    tries_ = 0;
    return true;
}

void window_placement::shown_again(const wxRect& place)
{
    place_ = place;
    beside_main_ = false;
    left_ = false;
    settled_ = false;
    tries_ = reverts_ = 0;
}

namespace {

// Where a side of `length` starting at `start` goes in a side of the area,
// `least` at the smallest: its start and length.
std::pair<int, int> fitted_side(int start, int length, int area_start, int area_length, int least)
{
    if (least > area_length)
        return {area_start, std::min(length, least)};
    const int fitted = std::min(length, area_length);
    return {std::clamp(start, area_start, area_start + area_length - fitted), fitted};
}

} // namespace

wxRect fitted_into(const wxRect& frame, const wxRect& area, const wxSize& least)
{
    const auto [x, w] = fitted_side(frame.x, frame.width, area.x, area.width, least.x);
    const auto [y, h] = fitted_side(frame.y, frame.height, area.y, area.height, least.y);
    return {x, y, w, h};
}

bool lies_in(const wxRect& frame, const wxRect& area, const wxSize& least)
{
    auto side = [](int start, int length, int area_start, int area_length, int least_length) {
        // A manager may put the frame's top border above the screen: the
        // title bar under it is on the screen.
        if (least_length > area_length)
            return std::abs(start - area_start) <= window_placement::slack;
        return start >= area_start && start + length <= area_start + area_length;
    };
    return !frame.IsEmpty() && side(frame.x, frame.width, area.x, area.width, least.x) &&
           side(frame.y, frame.height, area.y, area.height, least.y);
}

bool work_area_keeping::by_manager(const change& c, const wxRect& area, const wxSize& least, const wxRect& to) const
{
    if (c.in.IsEmpty() || c.in == area || lies_in(c.from, area, least))
        return false;
    // Out of the room a panel took: towards the area, along each side the
    // frame moved, from where it reached past the area's edge.
    auto towards = [](int by, int start, int end, int area_start, int area_end) {
        return by == 0 || (by > 0 && start < area_start) || (by < 0 && end > area_end);
    };
    return towards(to.x - c.from.x, c.from.x, c.from.x + c.from.width, area.x, area.x + area.width) &&
           towards(to.y - c.from.y, c.from.y, c.from.y + c.from.height, area.y, area.y + area.height);
}

bool work_area_keeping::moved_whole(const wxRect& from, const frame_extents& extents, const look& now) const
{
    auto near = [](int a, int b) { return std::abs(a - b) <= window_placement::slack; };
    // A manager may put a frame up to its border off the place it was given
    // (icewm puts the top border of a frame taller than the area it keeps
    // above the screen).
    const int off = std::max(window_placement::slack, now.border);
    const bool at_given =
        given_ && std::abs(now.frame.x - given_->x) <= off && std::abs(now.frame.y - given_->y) <= off;
    return moved_or_resized({from, extents, true}, {now.frame, now.extents, true}) &&
           near(now.frame.width, from.width) && near(now.frame.height, from.height) && !at_given;
}

bool work_area_keeping::looked(const look& now, bool at_each_change)
{
    if (left_)
        return false;
    // The first frame seen is judged against the one it was given (taken as
    // framed as it is now): the user may have moved it before it was looked
    // at.
    const bool first = seen_.IsEmpty();
    const wxRect before = first && given_ ? *given_ : seen_;
    const frame_extents before_extents = first ? now.extents : seen_extents_;
    const window_look then{before, before_extents, !before.IsEmpty()};
    // Until the frame settles after the window was given a place, a move is
    // the manager's answer to it (icewm then puts a frame taller than the
    // area on the area's bottom edge).
    const bool answer = answer_due_;
    if (now.settled)
        answer_due_ = false;
    seen_ = now.frame;
    seen_extents_ = now.extents;
    if (changed_by_pointer(then, {now.frame, now.extents, true}, now.held)) {
        left_ = true;
        return false;
    }
    // A change that may be the user's is judged once the frame has settled,
    // against the area then: the manager may publish the area a panel leaves
    // after it moved the frame out of the panel's room, and may first map
    // the frame elsewhere for a moment.
    if (!unjudged_) {
        if (!answer && moved_whole(before, before_extents, now))
            unjudged_ = change{before, before_extents, placed_in_, true};
        else if (!settled_at_.IsEmpty() && now.frame != settled_at_)
            unjudged_ = change{settled_at_, now.extents, placed_in_, false};
    }
    if (unjudged_) {
        if (!now.settled)
            return false;
        const change c = *std::exchange(unjudged_, std::nullopt);
        const bool still = c.whole ? moved_whole(c.from, c.extents, now) : now.frame != c.from;
        if (still && !by_manager(c, now.area, now.least, now.frame)) {
            left_ = true;
            return false;
        }
        if (now.frame != settled_at_)
            settled_at_ = {};
    }
    if (lies_in(now.frame, now.area, now.least)) {
        placed_in_ = now.area;
        if (now.settled) {
            settled_at_ = now.frame;
            tries_ = 0;
        }
        return false;
    }
    // Judged again once the frame has settled, after the user lets go.
    if (now.held || (!now.settled && (!at_each_change || now.frame == given_from_)))
        return false;
    if (tries_ == window_placement::most_tries) {
        left_ = true;
        return false;
    }
    given_from_ = now.frame;
    ++tries_;
    settled_at_ = {};
    given_ = fitted_into(now.frame, now.area, now.least);
    placed_in_ = now.area;
    answer_due_ = true;
    return true;
}

bool work_area_keeping::area_changed(const wxRect& area, const wxSize& least)
{
    // A change seen before the area was told is the manager's where the
    // new area no longer holds the frame the window had and the frame moved
    // out of the room the area lost; else it is judged once it settles, and
    // the window is not fitted to the new area meanwhile.
    if (unjudged_ && by_manager(*unjudged_, area, least, seen_)) {
        unjudged_.reset();
        settled_at_ = {};
    }
    return !left_ && !unjudged_;
}

void work_area_keeping::refitted(const wxRect& frame)
{
    if (left_ || unjudged_)
        return;
    settled_at_ = {};
    given_ = frame;
    answer_due_ = true;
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
