#include "app/desktop/window_rules.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <dlfcn.h>
#include <iterator>
#include <memory>

#include <wx/display.h>
#include <wx/filename.h>
#include <wx/toplevel.h>
#include <wx/utils.h>
#include <wx/version.h>
#include <wx/weakref.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include "app/desktop/main_window.h"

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
    return {over_x, top, w, h};
}

namespace {

bool near(const wxPoint& a, const wxPoint& b)
{
    return std::abs(a.x - b.x) <= window_placement::slack && std::abs(a.y - b.y) <= window_placement::slack;
}

} // namespace

wxSize inside_fitting(const wxSize& size, const frame_extents& extents, int scale)
{
    scale = std::max(scale, 1);
    // Whole pixels of the toolkit's, rounded down: the frame ends at or
    // before the place's edge.
    return {std::max(1, (size.x * scale - extents.left - extents.right) / scale),
            std::max(1, (size.y * scale - extents.top - extents.bottom) / scale)};
}

bool window_placement::window_changed(const wxPoint& corner, bool framed, const wxSize& inside, const wxSize& fitting)
{
    // Until the window manager has framed the window, what it was given may
    // still be undone: nothing is settled.
    if (left_ || !framed)
        return false;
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
    if (left_ || place == place_)
        return false;
    place_ = place;
    settled_ = false;
    tries_ = 0;
    return true;
}

namespace {

// A top-level window as the X server shows it, in screen pixels: its inside
// and the frame the window manager reports round it (none while it has not
// framed the window, or where no manager runs).
struct shown_window {
    bool framed = false;
    frame_extents extents;
    wxRect inside;
    wxRect frame() const
    {
        return {inside.x - extents.left, inside.y - extents.top, inside.width + extents.left + extents.right,
                inside.height + extents.top + extents.bottom};
    }
};

// The X window of a top-level window, through the toolkit's own calls
// (looked up, as the toolkit's headers are not at hand): None where the
// windows are not on an X server.
Window x_window_of(const wxWindow& window)
{
    using widget_window = void* (*)(void*);
    using window_id = unsigned long (*)(void*);
    static const auto get_window = reinterpret_cast<widget_window>(::dlsym(RTLD_DEFAULT, "gtk_widget_get_window"));
    static const auto get_id = reinterpret_cast<window_id>(::dlsym(RTLD_DEFAULT, "gdk_x11_window_get_xid"));
    if (!get_window || !get_id || !window.GetHandle() || !wxGetX11Display())
        return None;
    void* gdk_window = get_window(window.GetHandle());
    return gdk_window ? get_id(gdk_window) : None;
}

shown_window shown(const wxWindow& window)
{
    shown_window out;
    Display* display = wxGetX11Display();
    const Window w = x_window_of(window);
    if (!display || w == None)
        return out;
    Window root = None, child = None;
    int x = 0, y = 0;
    unsigned width = 0, height = 0, border = 0, depth = 0;
    if (!XGetGeometry(display, w, &root, &x, &y, &width, &height, &border, &depth) ||
        !XTranslateCoordinates(display, w, root, 0, 0, &x, &y, &child))
        return out;
    out.inside = wxRect(x, y, static_cast<int>(width), static_cast<int>(height));
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(display, w, XInternAtom(display, "_NET_FRAME_EXTENTS", False), 0, 4, False, XA_CARDINAL,
                           &type, &format, &count, &after, &data) == Success &&
        type == XA_CARDINAL && format == 32 && count == 4 && data) {
        const auto* e = reinterpret_cast<const long*>(data); // 32-bit items arrive as longs
        out.extents = {static_cast<int>(e[0]), static_cast<int>(e[1]), static_cast<int>(e[2]), static_cast<int>(e[3])};
        out.framed = true;
    }
    if (data)
        XFree(data);
    return out;
}

int scale_of(const wxWindow& window)
{
    return std::max(1, static_cast<int>(std::lround(window.GetContentScaleFactor())));
}

// A rectangle of screen pixels in the toolkit's, rounded outwards.
wxRect in_toolkit_pixels(const wxRect& r, int scale)
{
    auto down = [scale](int v) { return v >= 0 ? v / scale : -((-v + scale - 1) / scale); };
    const int left = down(r.x), top = down(r.y);
    const int right = -down(-(r.x + r.width)), bottom = -down(-(r.y + r.height));
    return {left, top, right - left, bottom - top};
}

// The window's frame in the toolkit's pixels: as the X server shows it, or
// as the toolkit has it where that cannot be asked.
wxRect frame_of(const wxWindow& window)
{
    const shown_window s = shown(window);
    if (s.inside.IsEmpty())
        return window.GetScreenRect();
    return in_toolkit_pixels(s.frame(), scale_of(window));
}

// What of the main window, framed as `main`, stays in view: its title and
// menus down to its status row with its buttons.
wxRect kept_in_view(const wxWindow& parent, const wxRect& main)
{
    wxRect keep = main;
    if (const auto* main_window = dynamic_cast<const OKVMainWindow*>(&parent))
        keep.SetBottom(std::min(main.GetBottom(), std::max(main.GetTop(), main_window->kept_in_view().GetBottom())));
    return keep;
}

// Where `window`, `size` large, goes beside its parent, the main window, now.
wxRect place_beside(const wxFrame& window, const wxSize& size, const wxWindow& parent)
{
    const int display = wxDisplay::GetFromWindow(&parent);
    const wxRect screen = wxDisplay(display == wxNOT_FOUND ? 0u : static_cast<unsigned>(display)).GetClientArea();
    const wxRect main = frame_of(parent);
    const wxRect keep = kept_in_view(parent, main);
    // The main window's other windows that are up (the log, the
    // acknowledgements) stay in view too where the screen has room.
    std::vector<wxRect> others;
    for (const wxWindow* child : parent.GetChildren())
        if (child != &window && child->IsShown() && dynamic_cast<const wxFrame*>(child))
            others.push_back(frame_of(*child));
    // Narrower than this a log line is cut too short to read.
    const wxSize least = window.FromDIP(wxSize(280, 160));
    return beside_window(main, keep, size, least, screen, window.FromDIP(8), others);
}

// The toolkit holds back the first show of a window until the window
// manager has said how wide its frame is: one shown without coming forward
// then comes up where the manager likes, its text laid out at 1x1 pixels
// and scrolled out of view. Shown at once, it shows where and as large as
// placed, and its frame is fitted to its place once the manager has told
// it. This is the toolkit's internal as its 3.2 series has it.
void show_at_once(wxFrame& window)
{
#if defined(__WXGTK__) && wxCHECK_VERSION(3, 2, 0) && !wxCHECK_VERSION(3, 3, 0)
    struct toolkit_window : wxFrame {
        static void show_at_once(wxFrame& w) { w.*(&toolkit_window::m_deferShow) = false; }
    };
    toolkit_window::show_at_once(window);
#else
    (void)window;
#endif
}

// Whether the toolkit has taken in the frame the window manager reports: it
// keeps the inside as it was when it learns of a frame, so a window given
// its place before that grows by the frame once more. The toolkit counts
// the frame in its own pixels (a part of one dropped). This is the
// toolkit's internal as its 3.2 series has it.
bool toolkit_knows(const wxWindow& window, const frame_extents& extents)
{
#if defined(__WXGTK__) && wxCHECK_VERSION(3, 2, 0) && !wxCHECK_VERSION(3, 3, 0)
    const auto* w = dynamic_cast<const wxTopLevelWindowGTK*>(&window);
    if (!w)
        return true;
    const int scale = scale_of(window);
    const auto& d = w->m_decorSize;
    auto same = [scale](int toolkit, int reported) { return std::abs(toolkit * scale - reported) < scale; };
    return same(d.left, extents.left) && same(d.right, extents.right) && same(d.top, extents.top) &&
           same(d.bottom, extents.bottom);
#else
    (void)window;
    (void)extents;
    return true;
#endif
}

// Gives the window its place: the frame's corner there, and the inside with
// which the frame the manager reports (or, while it has reported none,
// `guess`) fits the place.
void give(wxFrame& window, const window_placement& placement, const frame_extents& guess = {})
{
    const shown_window s = shown(window);
    window.SetClientSize(inside_fitting(placement.place().GetSize(), s.framed ? s.extents : guess, scale_of(window)));
    // Asked of the toolkit directly: the window's own idea of where it is
    // can be stale while the manager frames it, and it does not ask to move
    // a window it thinks is there already.
    using move_window = void (*)(void*, int, int);
    static const auto move = reinterpret_cast<move_window>(::dlsym(RTLD_DEFAULT, "gtk_window_move"));
    const wxPoint to = placement.place().GetPosition();
    if (move && window.GetHandle() && x_window_of(window) != None)
        move(window.GetHandle(), to.x, to.y);
    else
        window.Move(to);
}

} // namespace

void place_beside_main_window(wxFrame& window)
{
    wxWindow* parent = window.GetParent();
    if (!parent)
        return;
    show_at_once(window);
    const wxSize size = window.GetSize();
    auto placement = std::make_shared<window_placement>(place_beside(window, size, *parent));
    // Before the window manager has told the window's frame, a frame like
    // the main window's is the best guess of it.
    give(window, *placement, shown(*parent).extents);

    wxWeakRef<wxFrame> weak(&window);
    // Given its place from the event loop, not from inside the toolkit's
    // own handling of a new frame, which would undo it.
    auto give_later = [weak, placement] {
        weak->CallAfter([weak, placement] {
            if (weak && placement->following())
                give(*weak, *placement);
        });
    };
    auto window_changed = [weak, placement, give_later](wxEvent& e) {
        e.Skip();
        if (!weak || !placement->following())
            return;
        const shown_window s = shown(*weak);
        const int scale = scale_of(*weak);
        const wxPoint corner = in_toolkit_pixels(s.frame(), scale).GetPosition();
        if (placement->window_changed(corner, s.framed && toolkit_knows(*weak, s.extents), weak->GetClientSize(),
                                      inside_fitting(placement->place().GetSize(), s.extents, scale)))
            give_later();
    };
    window.Bind(wxEVT_SIZE, window_changed);
    window.Bind(wxEVT_MOVE, window_changed);
    // The toolkit may take in the frame the manager reports after the
    // window's last move and size were told (a frame not yet known then):
    // until the window is seen at its place, it is looked at again once the
    // events of the moment are handled.
    window.Bind(wxEVT_IDLE, [placement, window_changed](wxIdleEvent& e) {
        if (!placement->settled())
            window_changed(e);
        else
            e.Skip();
    });
    // Hidden, the window loses its frame and gets it back when it shows
    // again, its inside kept: it stays where it was.
    window.Bind(wxEVT_SHOW, [placement](wxShowEvent& e) {
        e.Skip();
        if (!e.IsShown())
            placement->hidden();
    });
    // The main window framed late, or framed anew: the window's place is
    // worked out again beside the new frame; so too while the window has not
    // yet been seen at its place, and when the main window, moved by the
    // manager as it frames it, comes under the window.
    auto main_extents = std::make_shared<frame_extents>(shown(*parent).extents);
    auto main_changed = [weak, parent, placement, size, main_extents, give_later](wxEvent& e) {
        e.Skip();
        if (!weak || !placement->following() || !parent->IsShownOnScreen())
            return;
        const shown_window main = shown(*parent);
        if (!main.framed)
            return;
        const bool new_frame = main.extents != *main_extents;
        *main_extents = main.extents;
        if (!new_frame && placement->settled() &&
            !frame_of(*weak).Intersects(kept_in_view(*parent, in_toolkit_pixels(main.frame(), scale_of(*parent)))))
            return;
        if (placement->main_framed(place_beside(*weak, size, *parent)) && shown(*weak).framed)
            give_later();
    };
    parent->Bind(wxEVT_SIZE, main_changed);
    parent->Bind(wxEVT_MOVE, main_changed);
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
