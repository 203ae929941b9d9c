#include "app/desktop/window_placing.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include <wx/frame.h>
#include <wx/timer.h>
#include <wx/toplevel.h>
#include <wx/weakref.h>

#include "app/desktop/main_window.h"
#include "app/desktop/toolkit_glue.h"
#include "app/desktop/window_rules.h"

namespace kv::desktop {

namespace {

using toolkit::shown_window;

// What of the main window, framed as `main`, stays in view: its title and
// menus down to its status row with its buttons.
wxRect kept_in_view(const wxWindow& parent, const wxRect& main)
{
    wxRect keep = main;
    if (const auto* main_window = dynamic_cast<const OKVMainWindow*>(&parent))
        keep.SetBottom(std::min(main.GetBottom(), std::max(main.GetTop(), main_window->kept_in_view().GetBottom())));
    return keep;
}

// The least frame of `window` (the toolkit's pixels) with `extents` round
// its least inside.
wxSize least_frame(const wxTopLevelWindow& window, const frame_extents& extents)
{
    return toolkit::least_inside(window) + frame_size(extents, toolkit::scale_of(window));
}

// Where `window`, `size` large, goes beside its parent, the main window, now.
wxRect place_beside(const wxFrame& window, const wxSize& size, const wxWindow& parent)
{
    const wxRect main = toolkit::frame_of(parent);
    const wxRect keep = kept_in_view(parent, main);
    // The main window's other windows that are up (the log, the
    // acknowledgements) stay in view too where the screen has room.
    std::vector<wxRect> others;
    for (const wxWindow* child : parent.GetChildren())
        if (child != &window && child->IsShown() && dynamic_cast<const wxFrame*>(child))
            others.push_back(toolkit::frame_of(*child));
    // Narrower than this a log line is cut too short to read.
    const wxSize least = window.FromDIP(wxSize(280, 160));
    return beside_window(main, keep, size, least, toolkit::work_area(parent), window.FromDIP(8), others);
}

// Gives the window its place: the frame's corner there, and the inside with
// which the frame the manager reports (or, while it has reported none,
// `guess`) fits the place.
void give(wxTopLevelWindow& window, const wxRect& place, const frame_extents& guess = {})
{
    const shown_window s = toolkit::shown(window);
    toolkit::set_inside(
        window, inside_fitting(place.GetSize(), s.extents_known ? s.extents : guess, toolkit::scale_of(window)));
    // A window not shown yet is moved by the toolkit too, which then knows
    // where it shows.
    if (!s.framed)
        window.Move(place.GetPosition());
    toolkit::move_frame_to(window, place.GetPosition());
}

// The window as the X server shows it now, told to its placement: whether
// it is to be given its place.
bool tell_placement(wxTopLevelWindow& window, window_placement& placement)
{
    const shown_window s = toolkit::shown(window);
    const int scale = toolkit::scale_of(window);
    window_seen now;
    now.corner = toolkit::in_toolkit_pixels(s.frame(), scale).GetPosition();
    now.framed = s.framed;
    now.known = s.framed && toolkit::toolkit_knows(window, s.extents);
    now.extents = s.extents;
    now.inside = toolkit::inside_of(window);
    now.fitting = inside_fitting(placement.place().GetSize(), s.extents, scale);
    now.held = toolkit::pointer_button_down();
    return placement.window_changed(now);
}

// How long a window's frame stays as it is before it counts as settled:
// GTK gives a chooser the size it remembers a moment after it shows, and a
// window manager may move a window more than once as it frames it.
constexpr int settle_milliseconds = 1000;

// How long a window beside the main window waits for the manager to place
// the main window before it shows anyway (a manager that never frames it):
// it then follows the main window's frame as it comes.
constexpr int most_wait_milliseconds = 5000;

// A window kept in the work area (follow_work_area): what is known of it,
// and the moment its frame counts as settled.
struct following {
    explicit following(const std::optional<wxRect>& given, const wxRect& given_in) : rules(given, given_in) { }
    work_area_keeping rules;
    wxTimer settled;
};

// The main window's follow-up (keep_in_work_area), for as long as it lives:
// its entry goes with it.
std::map<const wxWindow*, std::weak_ptr<following>>& main_window_follow_ups()
{
    static std::map<const wxWindow*, std::weak_ptr<following>> follow_ups;
    return follow_ups;
}

// Runs `then` once the window manager has put the main window `main` where
// it keeps it: framed, the frame taken in by the toolkit, and lying in the
// work area, or, where it does not, once keep_in_work_area has judged it
// settled there or left it where it is (the user's, or the manager's after
// its last try). At once where nothing will place it (no manager runs, or
// the window is not on the screen), and at the latest
// most_wait_milliseconds from now; not at all once `window` is gone.
void when_main_placed(wxWindow& window, wxTopLevelWindow& main, std::function<void()> then)
{
    using clock = std::chrono::steady_clock;
    struct waiting {
        std::function<void()> then;
        clock::time_point until;
        wxTimer look;
    };
    auto state = std::make_shared<waiting>();
    state->then = std::move(then);
    state->until = clock::now() + std::chrono::milliseconds(most_wait_milliseconds);
    wxWeakRef<wxTopLevelWindow> weak_main(&main);
    auto ready = [weak_main](const waiting& state) {
        if (!weak_main || clock::now() >= state.until || !weak_main->IsShown() || weak_main->IsIconized() ||
            weak_main->IsMaximized() || !toolkit::window_manager_runs())
            return true;
        const shown_window s = toolkit::shown(*weak_main);
        if (!s.framed || !toolkit::toolkit_knows(*weak_main, s.extents))
            return false;
        // Its frame rounded outwards to whole pixels of the toolkit's, less
        // that rounding: a frame that fills the area to the screen pixel
        // lies in it.
        const wxRect frame = toolkit::in_toolkit_pixels(s.frame(), toolkit::scale_of(*weak_main));
        if (lies_in(wxRect(frame).Deflate(1), toolkit::work_area(*weak_main), least_frame(*weak_main, s.extents)))
            return true;
        const auto follow_up = main_window_follow_ups().find(weak_main.get());
        if (follow_up == main_window_follow_ups().end())
            return false;
        const std::shared_ptr<following> kept = follow_up->second.lock();
        return !kept || !kept->rules.following() || kept->rules.settled_at() == frame;
    };
    if (ready(*state)) {
        state->then();
        return;
    }
    // Looked at every few milliseconds: the toolkit tells of no change of
    // the frame the manager reports.
    state->look.Bind(wxEVT_TIMER, [ready, state_ = std::weak_ptr<waiting>(state)](wxTimerEvent&) {
        const std::shared_ptr<waiting> state = state_.lock();
        if (!state || !ready(*state))
            return;
        state->look.Stop();
        const std::function<void()> then = std::move(state->then);
        if (then)
            then();
    });
    state->look.Start(40);
    // The wait lives as long as the window.
    window.Bind(wxEVT_DESTROY, [state](wxWindowDestroyEvent& e) {
        e.Skip();
        state->look.Stop();
    });
}

// Places `window` beside the main window `parent` now and has it follow its
// place from then on (place_beside_main_window).
void follow_place_beside(wxFrame& window, wxWindow* parent)
{
    // Its parts laid out at its size before the toolkit realises it (as it
    // asks the manager for its frame): realised, GTK gives each part the
    // size the toolkit gave it, and a text view's scroll bar given none has
    // less room than it needs.
    window.Layout();
    const wxSize size = window.GetSize();
    auto placement = std::make_shared<window_placement>(place_beside(window, size, *parent));
    // The frame the manager will put round the window, asked of it; where
    // it does not tell, a frame like the main window's is the best guess (a
    // maximised main window's may lack the sides).
    give(window, placement->place(), toolkit::ask_frame_extents(window).value_or(toolkit::shown(*parent).extents));

    wxWeakRef<wxFrame> weak(&window);
    // Nothing is given while a button of the pointer is held (the user may
    // be taking the window by its title bar): it is looked at again once the
    // button is let go, and given its place then where it is still to be.
    struct waiting_for_release {
        wxTimer look;
        bool give = false;
    };
    auto release = std::make_shared<waiting_for_release>();
    auto once_let_go = [release] {
        if (!release->look.IsRunning())
            release->look.Start(40);
    };
    // Given its place from the event loop, not from inside the toolkit's
    // own handling of a new frame, which would undo it.
    auto give_later = [weak, placement, release, once_let_go] {
        weak->CallAfter([weak, placement, release, once_let_go] {
            if (!weak || !placement->following())
                return;
            if (toolkit::pointer_button_down()) {
                release->give = true;
                once_let_go();
                return;
            }
            give(*weak, placement->place());
        });
    };
    release->look.Bind(wxEVT_TIMER,
                       [weak, placement, state = std::weak_ptr<waiting_for_release>(release)](wxTimerEvent&) {
                           const std::shared_ptr<waiting_for_release> release = state.lock();
                           if (!release || toolkit::pointer_button_down())
                               return;
                           release->look.Stop();
                           const bool wanted = std::exchange(release->give, false);
                           if (weak && (tell_placement(*weak, *placement) || wanted) && placement->following())
                               give(*weak, placement->place());
                       });
    // Shown again after it was hidden: once framed, it is fitted to the
    // work area as it is then.
    auto fit_again = std::make_shared<bool>(false);
    auto window_changed = [weak, placement, fit_again, give_later, once_let_go](wxEvent& e) {
        e.Skip();
        if (!weak || (!placement->following() && !*fit_again))
            return;
        if (*fit_again) {
            const shown_window s = toolkit::shown(*weak);
            if (!weak->IsShownOnScreen() || !s.framed || !toolkit::toolkit_knows(*weak, s.extents))
                return;
            *fit_again = false;
            const wxRect frame = toolkit::in_toolkit_pixels(s.frame(), toolkit::scale_of(*weak));
            const wxRect fitted = fitted_into(frame, toolkit::work_area(*weak));
            if (fitted == frame)
                return; // it fits where the user left it
            // Given its fitted place even where it is near it: a few pixels
            // past the screen's edge are what is mended.
            placement->shown_again(fitted);
            give_later();
            return;
        }
        if (tell_placement(*weak, *placement))
            give_later();
        else if (placement->following() && !placement->settled() && toolkit::pointer_button_down())
            once_let_go();
    };
    window.Bind(wxEVT_SIZE, window_changed);
    window.Bind(wxEVT_MOVE, window_changed);
    // The toolkit may take in the frame the manager reports after the
    // window's last move and size were told (a frame not yet known then):
    // until the window is seen at its place, it is looked at again once the
    // events of the moment are handled.
    window.Bind(wxEVT_IDLE, [placement, fit_again, window_changed](wxIdleEvent& e) {
        if (!placement->settled() || *fit_again)
            window_changed(e);
        else
            e.Skip();
    });
    // Hidden, the window loses its frame and gets it back when it shows
    // again, its inside kept: it stays where it was, if it fits there. The
    // toolkit tells of a window taken off the screen for a moment too (a
    // manager coming up late puts its frame round it so): that one is not
    // hidden.
    window.Bind(wxEVT_SHOW, [weak, placement, fit_again](wxShowEvent& e) {
        e.Skip();
        if (!e.IsShown() && weak && !weak->IsShown())
            placement->hidden();
        else if (e.IsShown() && placement->was_hidden())
            *fit_again = true;
    });
    // The main window framed late, or framed anew: the window's place is
    // worked out again beside the new frame; so too while the window has not
    // yet been seen at its place, and when the main window, moved by the
    // manager as it frames it, comes under the window. The main window
    // counts as framed anew too when the toolkit takes in the frame the
    // manager told before: it then sizes and places the main window for it.
    struct main_frame_seen {
        frame_extents extents;
        bool toolkit_knows = false;
    };
    const shown_window main_at_start = toolkit::shown(*parent);
    auto main_seen = std::make_shared<main_frame_seen>(main_frame_seen{
        main_at_start.extents, main_at_start.extents_known && toolkit::toolkit_knows(*parent, main_at_start.extents)});
    auto main_changed = [weak, parent, placement, size, main_seen, give_later](wxEvent& e) {
        e.Skip();
        if (!weak || !placement->following() || !placement->beside_main() || !parent->IsShownOnScreen())
            return;
        // Framed: the manager has told its frame (the window may be off
        // the screen for the moment the manager puts the frame round it).
        const shown_window main = toolkit::shown(*parent);
        if (!main.extents_known)
            return;
        const bool toolkit_knows = toolkit::toolkit_knows(*parent, main.extents);
        const bool new_frame = main.extents != main_seen->extents || (toolkit_knows && !main_seen->toolkit_knows);
        *main_seen = {main.extents, toolkit_knows};
        if (!new_frame && placement->settled() &&
            !toolkit::frame_of(*weak).Intersects(
                kept_in_view(*parent, toolkit::in_toolkit_pixels(main.frame(), toolkit::scale_of(*parent)))))
            return;
        if (placement->main_framed(place_beside(*weak, size, *parent)) && toolkit::shown(*weak).framed)
            give_later();
    };
    parent->Bind(wxEVT_SIZE, main_changed);
    parent->Bind(wxEVT_MOVE, main_changed);
    // The toolkit may take in the main window's frame without a size or a
    // move of it to tell: until it has, the window looks again once the
    // events of the moment are handled.
    window.Bind(wxEVT_IDLE, [main_seen, main_changed](wxIdleEvent& e) {
        if (main_seen->toolkit_knows)
            e.Skip();
        else
            main_changed(e);
    });
    // A work area the manager publishes late, or changes: the window's
    // place is worked out again in it. (The parent outlives its windows.)
    toolkit::on_work_area_change(window, [weak, parent, placement, size, give_later] {
        if (!weak || !placement->following() || !parent->IsShownOnScreen())
            return;
        const wxRect place = placement->beside_main() ? place_beside(*weak, size, *parent)
                                                      : fitted_into(placement->place(), toolkit::work_area(*weak));
        if (placement->new_place(place) && toolkit::shown(*weak).framed)
            give_later();
    });
}

} // namespace

void place_beside_main_window(wxFrame& window, std::function<void()> show)
{
    wxWindow* parent = window.GetParent();
    auto* main = dynamic_cast<wxTopLevelWindow*>(parent);
    if (!main || !toolkit::on_x11_display()) {
        show();
        return;
    }
    toolkit::show_at_once(window);
    // Its first frame on the screen is its place: it shows once the main
    // window is where the manager keeps it.
    wxWeakRef<wxFrame> weak(&window);
    when_main_placed(window, *main, [weak, parent, show = std::move(show)] {
        if (!weak)
            return;
        follow_place_beside(*weak, parent);
        show();
    });
}

namespace {

// Keeps `window` in the work area, as work_area_keeping judges it: looked at
// once its frame has stayed as it is for a moment (framed by a manager,
// maybe one that came up late; given a size by the toolkit; in a work area
// published or changed), and, with `at_each_change`, also as each change of
// the frame is told (a dialog GTK sizes as it shows). `given` is the frame
// it was given before it showed, in the work area `given_in`;
// `area_changed`, where there is one, fits the window to a new area, told
// whether the window still follows it.
std::shared_ptr<following> follow_work_area(wxTopLevelWindow& window, bool at_each_change,
                                            std::optional<wxRect> given = {}, const wxRect& given_in = {},
                                            std::function<void(bool following)> area_changed = {})
{
    auto state = std::make_shared<following>(given, given_in);
    wxWeakRef<wxTopLevelWindow> weak(&window);
    auto look = [weak, at_each_change](following& state, bool settled) {
        if (!weak || !state.rules.following() || !weak->IsShown() || weak->IsMaximized())
            return;
        const shown_window s = toolkit::shown(*weak);
        if (!s.framed || !toolkit::toolkit_knows(*weak, s.extents))
            return;
        const int scale = toolkit::scale_of(*weak);
        work_area_keeping::look now;
        now.frame = toolkit::in_toolkit_pixels(s.frame(), scale);
        now.extents = s.extents;
        now.area = toolkit::work_area(*weak);
        now.least = least_frame(*weak, s.extents);
        now.border = (std::max({s.extents.left, s.extents.right, s.extents.bottom}) + scale - 1) / scale;
        now.held = toolkit::pointer_button_down();
        now.settled = settled;
        if (!state.rules.looked(now, at_each_change))
            return;
        toolkit::set_largest_inside(*weak, inside_fitting(now.area.GetSize(), s.extents, scale));
        give(*weak, state.rules.place());
        // Looked at again even where the manager does not answer.
        state.settled.StartOnce(settle_milliseconds);
    };
    state->settled.Bind(wxEVT_TIMER, [look, state_ = std::weak_ptr<following>(state)](wxTimerEvent&) {
        if (const std::shared_ptr<following> state = state_.lock())
            look(*state, true);
    });
    // The state lives as long as the window's handler of its changes.
    toolkit::on_configure(window, [look, state] {
        if (!state->rules.following())
            return;
        state->settled.StartOnce(settle_milliseconds);
        look(*state, false);
    });
    toolkit::on_work_area_change(window, [weak, area_changed, state_ = std::weak_ptr<following>(state)] {
        const std::shared_ptr<following> state = state_.lock();
        if (!state || !weak)
            return;
        const bool following =
            state->rules.area_changed(toolkit::work_area(*weak), least_frame(*weak, toolkit::shown(*weak).extents));
        if (area_changed) {
            area_changed(following);
            state->rules.refitted(toolkit::frame_of(*weak));
        }
        if (state->rules.following())
            state->settled.StartOnce(settle_milliseconds);
    });
    return state;
}

} // namespace

void fit_on_screen(wxTopLevelWindow& dialog)
{
    const wxWindow* parent = dialog.GetParent() ? wxGetTopLevelParent(dialog.GetParent()) : nullptr;
    const wxWindow& screen_of = parent ? *parent : static_cast<const wxWindow&>(dialog);
    // A dialog of GTK's own takes a size as it is realised, and may take
    // another (one it remembers, or a default one) after it shows: it is
    // never given one larger than the work area, and long folder names on
    // its path give up their middle rather than widen it.
    toolkit::realise_now(dialog);
    toolkit::let_folder_names_shorten(dialog);
    const wxRect area = toolkit::work_area(screen_of);
    const int scale = toolkit::scale_of(dialog);
    if (!toolkit::on_x11_display()) {
        // The compositor places the window, and draws no frame round it:
        // its size is the program's to keep within the work area.
        toolkit::set_largest_inside(dialog, area.GetSize());
        toolkit::take_remembered_size(dialog);
        const wxSize inside = toolkit::inside_of(dialog);
        if (inside.x > area.width || inside.y > area.height)
            toolkit::set_inside(dialog, wxSize(std::min(inside.x, area.width), std::min(inside.y, area.height)));
        return;
    }
    // The frame the manager will put round it, asked of it; else a frame
    // like the parent's is the best guess.
    const frame_extents guess =
        toolkit::ask_frame_extents(dialog).value_or(parent ? toolkit::shown(*parent).extents : frame_extents{});
    const wxSize largest = inside_fitting(area.GetSize(), guess, scale);
    toolkit::set_largest_inside(dialog, largest);
    toolkit::take_remembered_size(dialog);
    // The size it shows with: as it is now, within its largest, and no
    // smaller than its contents need.
    const wxSize inside = toolkit::inside_of(dialog), least = toolkit::least_inside(dialog);
    const wxSize frame =
        wxSize(std::max(std::min(inside.x, largest.x), least.x), std::max(std::min(inside.y, largest.y), least.y)) +
        frame_size(guess, scale);
    const wxRect over = parent ? toolkit::frame_of(*parent) : area;
    const wxRect fitted = fitted_into(wxRect(frame).CentreIn(over), area, least_frame(dialog, guess));
    give(dialog, fitted, guess);

    follow_work_area(dialog, true, fitted, area);
}

void keep_in_work_area(wxTopLevelWindow& window, std::function<void(bool following)> area_changed)
{
    if (!toolkit::on_x11_display())
        return;
    // Its first frame on the screen is its place: the frame the manager
    // will put round it (as it tells, else guessed; a manager that comes
    // later puts it where the window is) lies in the work area, centred in
    // it as far as the area has room.
    const frame_extents extents = toolkit::frame_to_come(window);
    const wxRect area = toolkit::work_area(window);
    const wxRect frame(toolkit::inside_of(window) + frame_size(extents, toolkit::scale_of(window)));
    const wxRect place = fitted_into(wxRect(frame).CentreIn(area), area, least_frame(window, extents));
    give(window, place, extents);
    main_window_follow_ups()[&window] = follow_work_area(window, false, place, area, std::move(area_changed));
    window.Bind(wxEVT_DESTROY, [&window](wxWindowDestroyEvent& e) {
        e.Skip();
        if (e.GetEventObject() == &window)
            main_window_follow_ups().erase(&window);
    });
}

} // namespace kv::desktop
