#include "app/desktop/toolkit_glue.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <dlfcn.h>
#include <filesystem>
#include <memory>
#include <system_error>
#include <unistd.h>
#include <vector>

#include <wx/app.h>
#include <wx/dirdlg.h>
#include <wx/display.h>
#include <wx/filedlg.h>
#include <wx/frame.h>
#include <wx/sizer.h>
#include <wx/toplevel.h>
#include <wx/utils.h>
#include <wx/version.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include "app/desktop/path_bar_names.h"

namespace kv::desktop::toolkit {

namespace {

// A GTK or GDK function, looked up once in the toolkit the program runs
// with (the toolkit's headers are no build dependency); nullptr where it
// is missing.
template <class F>
F toolkit_call(const char* name)
{
    return reinterpret_cast<F>(::dlsym(RTLD_DEFAULT, name));
}

// The three internals of wxWidgets' GTK port this file reads, named here
// and read only here, as its 3.2 series has them; with another version the
// answers are the safe ones below each.
#if defined(__WXGTK__) && wxCHECK_VERSION(3, 2, 0) && !wxCHECK_VERSION(3, 3, 0)
#define KV_WX_GTK_32_INTERNALS 1
#endif

// m_wxwindow: the widget wxWidgets draws a window's inside in. A dialog of
// GTK's own (a file or folder chooser) has none: GTK sizes it, and
// wxWidgets' idea of its size means nothing.
bool is_gtk_own_dialog(const wxWindow& window)
{
#if defined(KV_WX_GTK_32_INTERNALS)
    return !window.m_wxwindow;
#else
    return dynamic_cast<const wxFileDialogBase*>(&window) || dynamic_cast<const wxDirDialogBase*>(&window);
#endif
}

// m_deferShow: whether the toolkit holds back a window's first show until
// the window manager has told its frame. Left as it is elsewhere.
void stop_deferring_show(wxFrame& window)
{
#if defined(KV_WX_GTK_32_INTERNALS)
    struct toolkit_window : wxFrame {
        static void show_at_once(wxFrame& w) { w.*(&toolkit_window::m_deferShow) = false; }
    };
    toolkit_window::show_at_once(window);
#else
    (void)window;
#endif
}

// m_decorSize: the frame the toolkit counts round a window of its own, in
// its pixels (a part of one dropped); unknown elsewhere.
std::optional<frame_extents> toolkit_frame_of(const wxWindow& window)
{
#if defined(KV_WX_GTK_32_INTERNALS)
    if (const auto* w = dynamic_cast<const wxTopLevelWindowGTK*>(&window); w && !is_gtk_own_dialog(window)) {
        const auto& d = w->m_decorSize;
        return frame_extents{d.left, d.right, d.top, d.bottom};
    }
#else
    (void)window;
#endif
    return std::nullopt;
}

// The folder names on the path bars of a chooser of GTK's own fit an
// inside no wider than `largest_width` from now on (the path bar's part,
// below).
void fit_folder_names_within(void* chooser, int largest_width);

Display* x_display()
{
    return on_x11_display() ? static_cast<Display*>(wxGetX11Display()) : nullptr;
}

// The X window of a top-level window: None off an X display or before the
// toolkit has made it.
Window x_window_of(const wxWindow& window)
{
    static const auto get_window = toolkit_call<void* (*)(void*)>("gtk_widget_get_window");
    static const auto get_id = toolkit_call<unsigned long (*)(void*)>("gdk_x11_window_get_xid");
    if (!get_window || !get_id || !window.GetHandle() || !on_x11_display())
        return None;
    void* gdk_window = get_window(window.GetHandle());
    return gdk_window ? get_id(gdk_window) : None;
}

// Up to `count` 32-bit items of a property of `w` of the type `wanted`
// (CARDINAL unless said), from item `offset` on; empty when it is not set so.
std::vector<long> cardinals(Display* display, Window w, const char* property, long offset, long count,
                            Atom wanted = XA_CARDINAL)
{
    Atom type = None;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    std::vector<long> out;
    if (XGetWindowProperty(display, w, XInternAtom(display, property, False), offset, count, False, wanted, &type,
                           &format, &items, &after, &data) == Success &&
        type == wanted && format == 32 && data) {
        const auto* values = reinterpret_cast<const long*>(data); // 32-bit items arrive as longs
        out.assign(values, values + items);
    }
    if (data)
        XFree(data);
    return out;
}

// A handler of a window's that watches the work area.
struct work_area_listener {
    const wxWindow* window;
    std::uint64_t number; // which listener it is, never given to another
    std::function<void()> changed;
};

std::vector<work_area_listener>& work_area_listeners()
{
    static std::vector<work_area_listener> listeners;
    return listeners;
}

Atom g_work_area_atom = None;

// Whether `window` is on its way out: destroyed, and deleted once the
// events of the moment are handled (a top-level window), or being deleted.
bool going(const wxWindow& window)
{
    auto& w = const_cast<wxWindow&>(window);
    return w.IsBeingDeleted() || (wxTheApp && wxTheApp->IsScheduledForDestruction(&w));
}

// Sees every X event for the root window before the toolkit does; lets
// each go on to it.
int root_event_seen(void* x_event, void*, void*)
{
    const auto* e = static_cast<const XEvent*>(x_event);
    if (e->type == PropertyNotify && e->xproperty.atom == g_work_area_atom && wxTheApp)
        wxTheApp->CallAfter([] {
            // A handler may end a window, and with it the window's own
            // handlers: each runs only while it is still there, and not
            // once its window is on its way out (a top-level window goes
            // only at the next idle time after it is destroyed).
            const std::vector<work_area_listener> listeners = work_area_listeners();
            for (const work_area_listener& listener : listeners) {
                const auto still =
                    std::ranges::find_if(work_area_listeners(), [&listener](const work_area_listener& l) {
                        return l.number == listener.number;
                    });
                if (still != work_area_listeners().end() && !going(*still->window))
                    listener.changed();
            }
        });
    return 0; // GDK_FILTER_CONTINUE
}

// The root window's property changes reach root_event_seen from now on.
// Set up before the work area is first read: a change that comes after any
// read is then told, whenever a handler is added for it (a window realised
// before its handler is added, as a panel maps, is not left with the area
// it was first fitted to). Whether it is watched.
bool watch_work_area(Display* display)
{
    static bool watching = false;
    if (watching)
        return true;
    static const auto root_window = toolkit_call<void* (*)()>("gdk_get_default_root_window");
    static const auto get_events = toolkit_call<int (*)(void*)>("gdk_window_get_events");
    static const auto set_events = toolkit_call<void (*)(void*, int)>("gdk_window_set_events");
    static const auto add_filter =
        toolkit_call<void (*)(void*, int (*)(void*, void*, void*), void*)>("gdk_window_add_filter");
    void* root = root_window ? root_window() : nullptr;
    if (!root || !get_events || !set_events || !add_filter)
        return false;
    g_work_area_atom = XInternAtom(display, "_NET_WORKAREA", False);
    add_filter(root, root_event_seen, nullptr);
    constexpr int property_change_mask = 1 << 16; // GDK_PROPERTY_CHANGE_MASK
    // The X server takes requests in order: the area read after this is the
    // one before any change it tells of.
    set_events(root, get_events(root) | property_change_mask);
    watching = true;
    return true;
}

} // namespace

bool on_x11_display()
{
#if defined(__WXGTK__)
    return wxGetDisplayInfo().type == wxDisplayX11;
#else
    return false;
#endif
}

shown_window shown(const wxWindow& window)
{
    shown_window out;
    Display* display = x_display();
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
    if (const std::vector<long> e = cardinals(display, w, "_NET_FRAME_EXTENTS", 0, 4); e.size() == 4) {
        out.extents = {static_cast<int>(e[0]), static_cast<int>(e[1]), static_cast<int>(e[2]), static_cast<int>(e[3])};
        out.extents_known = true;
        XWindowAttributes a;
        out.framed = XGetWindowAttributes(display, w, &a) && a.map_state == IsViewable;
    }
    return out;
}

std::optional<frame_extents> ask_frame_extents(wxTopLevelWindow& window)
{
    Display* display = x_display();
    if (!display || !realise_now(window))
        return std::nullopt;
    const Window w = x_window_of(window);
    if (w == None)
        return std::nullopt;
    auto told = [&]() -> std::optional<frame_extents> {
        const std::vector<long> e = cardinals(display, w, "_NET_FRAME_EXTENTS", 0, 4);
        if (e.size() != 4)
            return std::nullopt;
        return frame_extents{static_cast<int>(e[0]), static_cast<int>(e[1]), static_cast<int>(e[2]),
                             static_cast<int>(e[3])};
    };
    if (const auto known = told())
        return known;
    // Only a manager that says it answers is asked (_NET_SUPPORTED).
    const Window root = DefaultRootWindow(display);
    const Atom request = XInternAtom(display, "_NET_REQUEST_FRAME_EXTENTS", False);
    const std::vector<long> supported = cardinals(display, root, "_NET_SUPPORTED", 0, 4096, XA_ATOM);
    const bool offered = std::find(supported.begin(), supported.end(), static_cast<long>(request)) != supported.end();
    // A manager that said nothing when asked before, and never answered
    // (fluxbox does not for a window not shown yet), is not asked again.
    static Window silent_manager = None, answering_manager = None;
    const std::vector<long> check = cardinals(display, root, "_NET_SUPPORTING_WM_CHECK", 0, 1, XA_WINDOW);
    const Window manager = check.size() == 1 ? static_cast<Window>(check[0]) : None;
    if (!offered || (manager != None && manager == silent_manager))
        return std::nullopt;
    XEvent ask{};
    ask.xclient.type = ClientMessage;
    ask.xclient.window = w;
    ask.xclient.message_type = request;
    ask.xclient.format = 32;
    XSendEvent(display, root, False, SubstructureRedirectMask | SubstructureNotifyMask, &ask);
    // The manager answers as it reads the request, before the window is
    // shown (within milliseconds); one that is busy is not waited for long
    // (the frame is then guessed, and fitted once it is known).
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
    for (;;) {
        XSync(display, False);
        if (const auto answer = told()) {
            answering_manager = manager;
            return answer;
        }
        if (std::chrono::steady_clock::now() > deadline) {
            if (manager != answering_manager)
                silent_manager = manager;
            return std::nullopt;
        }
        ::usleep(500);
    }
}

frame_extents frame_to_come(wxTopLevelWindow& window)
{
    if (!on_x11_display())
        return {};
    const shown_window s = shown(window);
    if (s.extents_known)
        return s.extents;
    if (const std::optional<frame_extents> told = ask_frame_extents(window))
        return *told;
    // A title bar and a border as small desktops draw them, in screen
    // pixels, where the manager does not tell its frame before it shows
    // (or none runs yet): rather more than they draw, so that a window
    // placed for it fits the frame it gets.
    return {4, 4, 32, 8};
}

wxSize frame_not_counted(wxTopLevelWindow& window)
{
    // Realised, a window GTK decorates itself is counted with its frame.
    const bool realised = realise_now(window);
    const std::optional<frame_extents> counted = toolkit_frame_of(window);
    const wxSize known =
        counted ? wxSize(counted->left + counted->right, counted->top + counted->bottom) : wxSize(0, 0);
    if (!on_x11_display()) {
        // GTK lays a window it decorates itself out as its contents, with
        // the title bar and the shadow round them: the difference between
        // the two is what it draws round the contents.
        static const auto child_of = toolkit_call<void* (*)(void*)>("gtk_bin_get_child");
        static const auto preferred_width = toolkit_call<void (*)(void*, int*, int*)>("gtk_widget_get_preferred_width");
        static const auto preferred_height =
            toolkit_call<void (*)(void*, int*, int*)>("gtk_widget_get_preferred_height");
        void* const child = realised && child_of ? child_of(window.GetHandle()) : nullptr;
        if (!child || !preferred_width || !preferred_height)
            return {0, 0};
        wxSize whole, inside;
        preferred_width(window.GetHandle(), nullptr, &whole.x);
        preferred_height(window.GetHandle(), nullptr, &whole.y);
        preferred_width(child, nullptr, &inside.x);
        preferred_height(child, nullptr, &inside.y);
        return {std::max(0, whole.x - inside.x - known.x), std::max(0, whole.y - inside.y - known.y)};
    }
    const int scale = scale_of(window);
    const wxSize frame = frame_size(frame_to_come(window), scale);
    return {std::max(0, frame.x - known.x), std::max(0, frame.y - known.y)};
}

wxSize least_size_counting_frame(const wxTopLevelWindow& window)
{
    return window.ClientToWindowSize(window.GetSizer()->GetMinSize());
}

bool window_manager_runs()
{
    Display* display = x_display();
    if (!display)
        return false;
    const std::vector<long> check =
        cardinals(display, DefaultRootWindow(display), "_NET_SUPPORTING_WM_CHECK", 0, 1, XA_WINDOW);
    if (check.size() != 1)
        return false;
    // Asked of a window that may be gone: the error that answers is the
    // toolkit's to take, not to end the program with.
    static const auto trap_push = toolkit_call<void (*)()>("gdk_error_trap_push");
    static const auto trap_pop = toolkit_call<int (*)()>("gdk_error_trap_pop");
    if (!trap_push || !trap_pop)
        return false;
    trap_push();
    const std::vector<long> named =
        cardinals(display, static_cast<Window>(check[0]), "_NET_SUPPORTING_WM_CHECK", 0, 1, XA_WINDOW);
    const bool failed = trap_pop() != 0;
    return !failed && named.size() == 1 && named[0] == check[0];
}

bool pointer_button_down()
{
    Display* display = x_display();
    if (!display)
        return false;
    Window root = None, child = None;
    int root_x = 0, root_y = 0, x = 0, y = 0;
    unsigned mask = 0;
    if (!XQueryPointer(display, DefaultRootWindow(display), &root, &child, &root_x, &root_y, &x, &y, &mask))
        return false;
    return (mask & (Button1Mask | Button2Mask | Button3Mask)) != 0;
}

int scale_of(const wxWindow& window)
{
    return std::max(1, static_cast<int>(std::lround(window.GetContentScaleFactor())));
}

wxRect in_toolkit_pixels(const wxRect& r, int scale)
{
    auto down = [scale](int v) { return v >= 0 ? v / scale : -((-v + scale - 1) / scale); };
    const int left = down(r.x), top = down(r.y);
    const int right = -down(-(r.x + r.width)), bottom = -down(-(r.y + r.height));
    return {left, top, right - left, bottom - top};
}

wxRect frame_of(const wxWindow& window)
{
    const shown_window s = shown(window);
    if (s.inside.IsEmpty())
        return window.GetScreenRect();
    return in_toolkit_pixels(s.frame(), scale_of(window));
}

wxRect work_area(const wxWindow& window)
{
    const int index = wxDisplay::GetFromWindow(&window);
    const wxDisplay screen(index == wxNOT_FOUND ? 0u : static_cast<unsigned>(index));
    Display* display = x_display();
    if (!display)
        return screen.GetClientArea();
    watch_work_area(display);
    const Window root = DefaultRootWindow(display);
    const std::vector<long> desktop = cardinals(display, root, "_NET_CURRENT_DESKTOP", 0, 1);
    const long current = desktop.size() == 1 && desktop[0] >= 0 ? desktop[0] : 0;
    const std::vector<long> a = cardinals(display, root, "_NET_WORKAREA", 4 * current, 4);
    const wxRect geometry = screen.GetGeometry();
    if (a.size() != 4)
        return geometry; // no window manager has published one: the whole screen
    // In the toolkit's pixels, rounded inwards: nothing of it under a panel.
    const int s = scale_of(window);
    auto up = [s](long v) { return static_cast<int>(v >= 0 ? (v + s - 1) / s : -(-v / s)); };
    auto down = [s](long v) { return static_cast<int>(v >= 0 ? v / s : -((-v + s - 1) / s)); };
    const int left = up(a[0]), top = up(a[1]), right = down(a[0] + a[2]), bottom = down(a[1] + a[3]);
    const wxRect published = wxRect(left, top, right - left, bottom - top).Intersect(geometry);
    return published.IsEmpty() ? geometry : published;
}

void on_work_area_change(wxWindow& window, std::function<void()> changed)
{
    Display* display = x_display();
    if (!display || !changed || !watch_work_area(display))
        return;
    static std::uint64_t listeners_made = 0;
    work_area_listeners().push_back({&window, ++listeners_made, std::move(changed)});
    // The window's handlers go with it.
    window.Bind(wxEVT_DESTROY, [gone = &window](wxWindowDestroyEvent& e) {
        e.Skip();
        if (e.GetEventObject() == gone)
            std::erase_if(work_area_listeners(), [gone](const work_area_listener& l) { return l.window == gone; });
    });
}

void show_at_once(wxFrame& window)
{
    stop_deferring_show(window);
}

bool toolkit_knows(const wxWindow& window, const frame_extents& extents)
{
    // A dialog of GTK's own is sized by GTK, which knows its frame; where
    // the toolkit's count cannot be read, it is taken as known.
    const std::optional<frame_extents> counted = toolkit_frame_of(window);
    if (!counted)
        return true;
    const int scale = scale_of(window);
    auto same = [scale](int toolkit, int reported) { return std::abs(toolkit * scale - reported) < scale; };
    return same(counted->left, extents.left) && same(counted->right, extents.right) &&
           same(counted->top, extents.top) && same(counted->bottom, extents.bottom);
}

void move_frame_to(wxTopLevelWindow& window, const wxPoint& to)
{
    static const auto move = toolkit_call<void (*)(void*, int, int)>("gtk_window_move");
    if (move && window.GetHandle() && on_x11_display())
        move(window.GetHandle(), to.x, to.y);
}

bool realise_now(wxTopLevelWindow& dialog)
{
    static const auto realise = toolkit_call<void (*)(void*)>("gtk_widget_realize");
    if (!realise || !dialog.GetHandle())
        return false;
    realise(dialog.GetHandle());
    return true;
}

wxSize inside_of(const wxTopLevelWindow& window)
{
    if (is_gtk_own_dialog(window)) {
        static const auto get_size = toolkit_call<void (*)(void*, int*, int*)>("gtk_window_get_size");
        int width = 0, height = 0;
        if (get_size && window.GetHandle())
            get_size(window.GetHandle(), &width, &height);
        return {width, height};
    }
    // The toolkit's window less the frame it counts round it: its menu
    // and status bars included, which its client area leaves out.
    if (const std::optional<frame_extents> frame = toolkit_frame_of(window))
        return window.GetSize() - wxSize(frame->left + frame->right, frame->top + frame->bottom);
    return window.GetClientSize();
}

void set_inside(wxTopLevelWindow& window, const wxSize& inside)
{
    // A dialog of GTK's own has no client area of the toolkit's: GTK sizes
    // it. The toolkit's own windows keep their idea of their size.
    if (is_gtk_own_dialog(window)) {
        static const auto resize = toolkit_call<void (*)(void*, int, int)>("gtk_window_resize");
        if (resize && window.GetHandle())
            resize(window.GetHandle(), inside.x, inside.y);
        return;
    }
    if (const std::optional<frame_extents> frame = toolkit_frame_of(window)) {
        window.SetSize(inside + wxSize(frame->left + frame->right, frame->top + frame->bottom));
        return;
    }
    window.SetClientSize(inside);
}

wxSize least_inside(const wxTopLevelWindow& window)
{
    if (!is_gtk_own_dialog(window)) {
        // The toolkit's least window less the frame it counts round it: its
        // menu and status bars included, as in inside_of.
        const wxSize least = window.GetMinSize();
        const std::optional<frame_extents> frame = toolkit_frame_of(window);
        if (!frame || least.x < 0 || least.y < 0)
            return window.GetMinClientSize();
        return least - wxSize(frame->left + frame->right, frame->top + frame->bottom);
    }
    struct requisition {
        int width = 0, height = 0;
    };
    static const auto preferred =
        toolkit_call<void (*)(void*, requisition*, requisition*)>("gtk_widget_get_preferred_size");
    requisition least;
    if (preferred && window.GetHandle())
        preferred(window.GetHandle(), &least, nullptr);
    return {least.width, least.height};
}

namespace {

// The least width and height GTK lets a part of a window have, each asked
// on its own (not the height at the least width).
wxSize least_size_of(const wxWindow& part)
{
    static const auto width = toolkit_call<void (*)(void*, int*, int*)>("gtk_widget_get_preferred_width");
    static const auto height = toolkit_call<void (*)(void*, int*, int*)>("gtk_widget_get_preferred_height");
    wxSize least(0, 0), natural(0, 0);
    if (width && height && part.GetHandle()) {
        width(part.GetHandle(), &least.x, &natural.x);
        height(part.GetHandle(), &least.y, &natural.y);
    }
    return least;
}

} // namespace

int least_height(const wxWindow& part)
{
    return least_size_of(part).y;
}

int least_width(const wxWindow& part)
{
    return least_size_of(part).x;
}

void set_largest_inside(wxTopLevelWindow& window, const wxSize& largest)
{
    // GdkGeometry, and its flag for the largest size (GDK_HINT_MAX_SIZE).
    struct geometry {
        int min_width = 0, min_height = 0, max_width = 0, max_height = 0;
        int base_width = 0, base_height = 0, width_inc = 0, height_inc = 0;
        double min_aspect = 0, max_aspect = 0;
        int win_gravity = 0;
    };
    constexpr int max_size_hint = 1 << 2;
    static const auto set_hints = toolkit_call<void (*)(void*, void*, geometry*, int)>("gtk_window_set_geometry_hints");
    if (!is_gtk_own_dialog(window) || !set_hints || !window.GetHandle())
        return;
    geometry g;
    g.max_width = std::max(1, largest.x);
    g.max_height = std::max(1, largest.y);
    set_hints(window.GetHandle(), nullptr, &g, max_size_hint);
    fit_folder_names_within(window.GetHandle(), g.max_width);
}

namespace {

using widget_visitor = void (*)(void* widget, void* data);

bool is_a(void* instance, const char* type_name)
{
    static const auto from_name = toolkit_call<unsigned long (*)(const char*)>("g_type_from_name");
    static const auto is_instance_of = toolkit_call<int (*)(void*, unsigned long)>("g_type_check_instance_is_a");
    if (!from_name || !is_instance_of || !instance)
        return false;
    const unsigned long type = from_name(type_name);
    return type != 0 && is_instance_of(instance, type);
}

// Calls `visit` on `widget` and on every widget inside it, GTK's own parts
// of it included.
void for_each_widget(void* widget, widget_visitor visit, void* data)
{
    static const auto forall = toolkit_call<void (*)(void*, widget_visitor, void*)>("gtk_container_forall");
    visit(widget, data);
    if (!forall || !is_a(widget, "GtkContainer"))
        return;
    struct walk {
        widget_visitor visit;
        void* data;
    } w{visit, data};
    forall(
        widget,
        [](void* child, void* d) {
            const auto& w = *static_cast<const walk*>(d);
            for_each_widget(child, w.visit, w.data);
        },
        &w);
}

// Runs `run` on `object` (a GObject of the toolkit's, kept until then)
// from the event loop once the toolkit is done with what it does now, and
// before it lays out and draws the next frame.
void soon(void* object, void (*run)(void* object))
{
    static const auto ref = toolkit_call<void* (*)(void*)>("g_object_ref");
    static const auto unref = toolkit_call<void (*)(void*)>("g_object_unref");
    static const auto idle_add =
        toolkit_call<unsigned (*)(int, int (*)(void*), void*, void (*)(void*))>("g_idle_add_full");
    constexpr int before_drawing = 100; // G_PRIORITY_HIGH_IDLE; laying out and drawing is 120
    if (!ref || !unref || !idle_add || !object)
        return;
    struct call {
        void (*run)(void*);
        void* object;
    };
    idle_add(
        before_drawing,
        [](void* c) {
            const auto& k = *static_cast<const call*>(c);
            k.run(k.object);
            return 0; // G_SOURCE_REMOVE
        },
        new call{run, ref(object)},
        [](void* c) {
            const auto* k = static_cast<const call*>(c);
            unref(k->object);
            delete k;
        });
}

// GObject data: the label of a folder's name on a path bar, set up to
// shorten; the chooser's largest inside width (set_largest_inside); a
// fitting of the chooser's names to come; the current folder's button of a
// bar when the user slid it; the steps a bar was slid back since its
// current folder's button last showed.
constexpr const char* folder_name_key = "kv-folder-name";
constexpr const char* largest_width_key = "kv-largest-width";
constexpr const char* names_to_fit_key = "kv-names-to-fit";
constexpr const char* slid_by_user_key = "kv-slid-by-user";
constexpr const char* slid_back_key = "kv-slid-back";

void* data_of(void* object, const char* key)
{
    static const auto get_data = toolkit_call<void* (*)(void*, const char*)>("g_object_get_data");
    return get_data && object ? get_data(object, key) : nullptr;
}

void set_data_of(void* object, const char* key, void* value)
{
    static const auto set_data = toolkit_call<void (*)(void*, const char*, void*)>("g_object_set_data");
    if (set_data && object)
        set_data(object, key, value);
}

// The folder names on the path bars of the chooser `chooser` (a toolkit
// window) show whole, or no wider than the widest with which the chooser
// fits the largest inside it was given (path_bar::widest_name). The bar
// gives each button the least width it asks for, and a label that
// shortens asks for no more than its ellipsis: each is asked to be as
// wide as its name, as it shows it (the current folder's is bold; its
// padding counted), or the widest that fits.
void fit_folder_names(void* chooser)
{
    static const auto get_request = toolkit_call<void (*)(void*, int*, int*)>("gtk_widget_get_size_request");
    static const auto size_request = toolkit_call<void (*)(void*, int, int)>("gtk_widget_set_size_request");
    static const auto preferred_width = toolkit_call<void (*)(void*, int*, int*)>("gtk_widget_get_preferred_width");
    if (!get_request || !size_request || !preferred_width || !chooser)
        return;
    struct name {
        void* label;
        int whole = 0, ellipsis = 0, height = -1;
    };
    std::vector<name> names;
    for_each_widget(
        chooser,
        [](void* widget, void* found) {
            if (data_of(widget, folder_name_key))
                static_cast<std::vector<name>*>(found)->push_back({widget});
        },
        &names);
    if (names.empty())
        return;
    int whole = 0, ellipsis = 0;
    for (name& n : names) {
        get_request(n.label, nullptr, &n.height);
        size_request(n.label, -1, n.height); // the height the bar asks for stays
        preferred_width(n.label, &n.ellipsis, &n.whole);
        whole = std::max(whole, n.whole);
        ellipsis = std::max(ellipsis, n.ellipsis);
    }
    const auto ask = [&](std::optional<int> cap) {
        for (const name& n : names)
            size_request(n.label, cap ? std::min(n.whole, *cap) : n.whole, n.height);
    };
    const auto largest = static_cast<int>(reinterpret_cast<std::intptr_t>(data_of(chooser, largest_width_key)));
    const std::optional<int> cap = path_bar::widest_name(whole, ellipsis, largest, [&](std::optional<int> cap) {
        ask(cap);
        int least = 0;
        preferred_width(chooser, &least, nullptr);
        return least;
    });
    ask(cap);
}

void fit_folder_names_within(void* chooser, int largest_width)
{
    set_data_of(chooser, largest_width_key, reinterpret_cast<void*>(static_cast<std::intptr_t>(largest_width)));
    fit_folder_names(chooser);
}

// The same once the toolkit is done with what it does now: a label's font
// changes while the toolkit lays the chooser out, and a size asked for
// then would not be laid out. Once for all the names that change together.
void fit_folder_names_soon(void* widget)
{
    static const auto toplevel = toolkit_call<void* (*)(void*)>("gtk_widget_get_toplevel");
    void* chooser = toplevel ? toplevel(widget) : nullptr;
    if (!chooser || data_of(chooser, names_to_fit_key))
        return;
    set_data_of(chooser, names_to_fit_key, chooser);
    soon(chooser, [](void* chooser) {
        set_data_of(chooser, names_to_fit_key, nullptr);
        fit_folder_names(chooser);
    });
}

// A folder's name on a path bar's button gives up its middle where it is
// shortened ("Photos…lake"), and is measured again when the bar names
// another folder on the button or the label's font changes (the current
// folder's is bold).
void let_name_shorten(void* widget, void*)
{
    static const auto ellipsize = toolkit_call<void (*)(void*, int)>("gtk_label_set_ellipsize");
    static const auto get_request = toolkit_call<void (*)(void*, int*, int*)>("gtk_widget_get_size_request");
    static const auto size_request = toolkit_call<void (*)(void*, int, int)>("gtk_widget_set_size_request");
    static const auto preferred_width = toolkit_call<void (*)(void*, int*, int*)>("gtk_widget_get_preferred_width");
    // Handlers are passed to GLib as a plain function pointer (GCallback),
    // each called with the arguments of its own signal.
    using any_handler = void (*)();
    static const auto connect =
        toolkit_call<unsigned long (*)(void*, const char*, any_handler, void*, void (*)(void*, void*), int)>(
            "g_signal_connect_data");
    constexpr int ellipsize_middle = 2; // PANGO_ELLIPSIZE_MIDDLE
    if (!ellipsize || !get_request || !size_request || !preferred_width || !connect || !is_a(widget, "GtkLabel") ||
        data_of(widget, folder_name_key))
        return;
    set_data_of(widget, folder_name_key, widget);
    // Whole until the names are fitted, so that the bar never lays them
    // out shortened to their ellipses meanwhile.
    int height = -1, whole = 0;
    get_request(widget, nullptr, &height);
    preferred_width(widget, nullptr, &whole);
    ellipsize(widget, ellipsize_middle);
    size_request(widget, whole, height);
    const auto renamed = +[](void* label, void* /*property*/, void*) { fit_folder_names_soon(label); };
    const auto restyled = +[](void* label, void*) { fit_folder_names_soon(label); };
    connect(widget, "notify::label", reinterpret_cast<any_handler>(renamed), nullptr, nullptr, 0);
    connect(widget, "notify::attributes", reinterpret_cast<any_handler>(renamed), nullptr, nullptr, 0);
    connect(widget, "style-updated", reinterpret_cast<any_handler>(restyled), nullptr, nullptr, 0);
}

// A path bar's children: its folders' buttons in its order (the deepest
// folder it remembers first, the first folder last), then its arrows
// (back, then on).
struct bar_parts {
    std::vector<void*> folders;
    std::vector<void*> arrows;
};

bar_parts parts_of(void* bar)
{
    static const auto forall = toolkit_call<void (*)(void*, widget_visitor, void*)>("gtk_container_forall");
    bar_parts parts;
    if (forall)
        forall(
            bar,
            [](void* child, void* data) {
                auto& parts = *static_cast<bar_parts*>(data);
                if (is_a(child, "GtkToggleButton"))
                    parts.folders.push_back(child);
                else if (is_a(child, "GtkButton"))
                    parts.arrows.push_back(child);
            },
            &parts);
    return parts;
}

// The button of the current folder, the one pressed in.
void* current_folder_of(const bar_parts& parts)
{
    static const auto is_active = toolkit_call<int (*)(void*)>("gtk_toggle_button_get_active");
    const auto current = std::find_if(parts.folders.begin(), parts.folders.end(),
                                      [](void* b) { return is_active && is_active(b) != 0; });
    return current == parts.folders.end() ? nullptr : *current;
}

// The user slides the bar with an arrow or the wheel: the bar shows what
// the user slid it to until it goes to another folder.
void note_user_slide(void* bar)
{
    set_data_of(bar, slid_by_user_key, current_folder_of(parts_of(bar)));
}

// The button of the folder the chooser is in stays in view, and no name is
// shortened to keep it there (path_bar::keep_current_in_view): the room it
// gives beside buttons is their start margin.
void keep_current_folder_in_view(void* bar)
{
    struct box {
        int x = 0, y = 0, width = 0, height = 0;
    };
    static const auto child_visible = toolkit_call<int (*)(void*)>("gtk_widget_get_child_visible");
    static const auto is_sensitive = toolkit_call<int (*)(void*)>("gtk_widget_is_sensitive");
    static const auto clicked = toolkit_call<void (*)(void*)>("gtk_button_clicked");
    static const auto allocation = toolkit_call<void (*)(void*, box*)>("gtk_widget_get_allocation");
    static const auto preferred_width = toolkit_call<void (*)(void*, int*, int*)>("gtk_widget_get_preferred_width");
    static const auto margin = toolkit_call<int (*)(void*)>("gtk_widget_get_margin_start");
    static const auto set_margin = toolkit_call<void (*)(void*, int)>("gtk_widget_set_margin_start");
    if (!child_visible || !is_sensitive || !clicked || !allocation || !preferred_width || !margin || !set_margin)
        return;
    const bar_parts parts = parts_of(bar);
    void* current = current_folder_of(parts);
    if (!current || parts.arrows.size() != 2)
        return;
    path_bar::laid_out_bar seen;
    for (void* button : parts.folders) {
        path_bar::laid_out_bar::folder f;
        preferred_width(button, &f.least, nullptr);
        f.margin = margin(button);
        f.shown = child_visible(button) != 0;
        if (button == current)
            seen.current = seen.folders.size();
        seen.folders.push_back(f);
    }
    box whole, back;
    allocation(bar, &whole);
    allocation(parts.arrows[0], &back);
    seen.width = whole.width;
    seen.arrow = back.width;
    if (!child_visible(parts.arrows[0]))
        preferred_width(parts.arrows[0], &seen.arrow, nullptr);
    seen.user_slid = data_of(bar, slid_by_user_key) == current;
    seen.slid_back = static_cast<int>(reinterpret_cast<std::intptr_t>(data_of(bar, slid_back_key)));
    if (child_visible(current))
        seen.slid_back = 0;
    const path_bar::bar_change change = path_bar::keep_current_in_view(seen);
    for (std::size_t i = 0; i < parts.folders.size(); ++i)
        if (change.margins[i] != seen.folders[i].margin)
            set_margin(parts.folders[i], change.margins[i]);
    if (change.slide_on && is_sensitive(parts.arrows[1])) {
        ++seen.slid_back;
        clicked(parts.arrows[1]);
    }
    set_data_of(bar, slid_back_key, reinterpret_cast<void*>(static_cast<std::intptr_t>(seen.slid_back)));
}

// Sets up a path bar of a chooser of GTK's own: the names on it now and on
// the buttons it makes as the chooser goes to other folders, and a look at
// where it placed them each time it lays them out.
void follow_path_bar(void* bar, void*)
{
    // Handlers are passed to GLib as a plain function pointer (GCallback),
    // each called with the arguments of its own signal.
    using any_handler = void (*)();
    static const auto connect =
        toolkit_call<unsigned long (*)(void*, const char*, any_handler, void*, void (*)(void*, void*), int)>(
            "g_signal_connect_data");
    constexpr int connect_after = 1; // G_CONNECT_AFTER
    if (!connect || !is_a(bar, "GtkPathBar"))
        return;
    for_each_widget(bar, let_name_shorten, nullptr);
    const auto added = +[](void* bar, void* child, void*) {
        for_each_widget(child, let_name_shorten, nullptr);
        fit_folder_names_soon(bar);
    };
    connect(bar, "add", reinterpret_cast<any_handler>(added), nullptr, nullptr, connect_after);
    // Looked at from the event loop: sliding the bar lays it out again.
    const auto placed = +[](void* bar, void* /*allocation*/, void*) { soon(bar, keep_current_folder_in_view); };
    connect(bar, "size-allocate", reinterpret_cast<any_handler>(placed), nullptr, nullptr, connect_after);
    const auto slid = +[](void* widget, void* /*event*/, void*) {
        static const auto parent = toolkit_call<void* (*)(void*)>("gtk_widget_get_parent");
        note_user_slide(is_a(widget, "GtkPathBar") || !parent ? widget : parent(widget));
        return 0; // the bar slides as it does without this
    };
    connect(bar, "scroll-event", reinterpret_cast<any_handler>(slid), nullptr, nullptr, 0);
    for (void* arrow : parts_of(bar).arrows)
        connect(arrow, "button-press-event", reinterpret_cast<any_handler>(slid), nullptr, nullptr, 0);
}

} // namespace

void take_remembered_size(wxTopLevelWindow& dialog)
{
    static const auto emit = toolkit_call<void (*)(void*, const char*, ...)>("g_signal_emit_by_name");
    if (!is_gtk_own_dialog(dialog) || !dialog.GetHandle() || !emit)
        return;
    for_each_widget(
        dialog.GetHandle(),
        [](void* widget, void*) {
            // The chooser tells its dialog the size to take so, and does
            // again as it shows: the same size then.
            if (is_a(widget, "GtkFileChooserWidget"))
                emit(widget, "default-size-changed");
        },
        nullptr);
}

void let_folder_names_shorten(wxTopLevelWindow& dialog)
{
    if (!is_gtk_own_dialog(dialog) || !dialog.GetHandle())
        return;
    for_each_widget(dialog.GetHandle(), follow_path_bar, nullptr);
    fit_folder_names(dialog.GetHandle());
}

void on_configure(wxTopLevelWindow& window, std::function<void()> changed)
{
    using handler = int (*)(void*, void*, void*);
    static const auto connect =
        toolkit_call<unsigned long (*)(void*, const char*, handler, void*, void (*)(void*, void*), int)>(
            "g_signal_connect_data");
    if (!connect || !window.GetHandle() || !changed)
        return;
    const handler configured = [](void*, void*, void* data) {
        const auto& call = *static_cast<const std::function<void()>*>(data);
        if (wxTheApp)
            wxTheApp->CallAfter(call);
        return 0; // the toolkit handles the event as well
    };
    const auto forget = [](void* data, void*) { delete static_cast<std::function<void()>*>(data); };
    // Before GTK's own handler, which ends the signal's emission; what the
    // event means is looked at from the event loop, once GTK has taken it in.
    connect(window.GetHandle(), "configure-event", configured, new std::function<void()>(std::move(changed)), forget,
            0);
}

void on_close_dropped(wxTopLevelWindow& window, std::function<void()> dropped)
{
    using hook = int (*)(void*, unsigned, const void*, void*);
    static const auto widget_type = toolkit_call<unsigned long (*)()>("gtk_widget_get_type");
    static const auto lookup = toolkit_call<unsigned (*)(const char*, unsigned long)>("g_signal_lookup");
    static const auto add_hook =
        toolkit_call<unsigned long (*)(unsigned, unsigned, hook, void*, void (*)(void*))>("g_signal_add_emission_hook");
    static const auto remove_hook = toolkit_call<void (*)(unsigned, unsigned long)>("g_signal_remove_emission_hook");
    static const auto object_of = toolkit_call<void* (*)(const void*)>("g_value_get_object");
    if (!widget_type || !lookup || !add_hook || !remove_hook || !object_of || !window.GetHandle() || !dropped)
        return;
    // The toolkit's own handler of the request ends the signal's emission:
    // only a hook, which runs before every handler, hears it.
    const unsigned deleted = lookup("delete-event", widget_type());
    if (deleted == 0)
        return;
    struct watch {
        wxTopLevelWindow* window;
        std::function<void()> dropped;
    };
    const hook heard = [](void*, unsigned count, const void* values, void* data) {
        const auto& w = *static_cast<const watch*>(data);
        // The first value is the widget the request is for.
        if (count > 0 && object_of(values) == w.window->GetHandle() && !w.window->IsEnabled() && wxTheApp)
            wxTheApp->CallAfter(w.dropped);
        return 1; // heard again next time
    };
    const unsigned long id = add_hook(deleted, 0, heard, new watch{&window, std::move(dropped)},
                                      [](void* data) { delete static_cast<watch*>(data); });
    window.Bind(wxEVT_DESTROY, [gone = &window, deleted, id](wxWindowDestroyEvent& e) {
        e.Skip();
        if (e.GetEventObject() == gone)
            remove_hook(deleted, id);
    });
}

namespace {

// A chooser whose Open button hands a path that names nothing to `missing`.
struct only_what_exists {
    void* chooser;
    std::function<void(const std::string&)> missing;
};

// The first of the paths the chooser would answer with (its location
// field's, or the folders chosen in its list) that names nothing, through
// links too; empty when each is there.
std::string first_missing_choice(void* chooser)
{
    struct slist {
        void* data;
        slist* next;
    };
    static const auto get_files = toolkit_call<slist* (*)(void*)>("gtk_file_chooser_get_files");
    static const auto get_path = toolkit_call<char* (*)(void*)>("g_file_get_path");
    static const auto release = toolkit_call<void (*)(void*)>("g_free");
    static const auto unref = toolkit_call<void (*)(void*)>("g_object_unref");
    static const auto free_list = toolkit_call<void (*)(slist*)>("g_slist_free");
    std::string missing;
    if (!get_files || !get_path || !release || !unref || !free_list)
        return missing;
    slist* files = get_files(chooser);
    for (slist* f = files; f; f = f->next) {
        char* path = get_path(f->data); // none for a place that is no local file
        std::error_code e;
        if (path && missing.empty() && std::filesystem::status(path, e).type() == std::filesystem::file_type::not_found)
            missing = path;
        release(path);
        unref(f->data);
    }
    free_list(files);
    return missing;
}

} // namespace

bool choose_only_what_exists(wxTopLevelWindow& chooser, std::function<void(const std::string& path)> missing)
{
    using handler = void (*)(void* button, void* data);
    static const auto button_for = toolkit_call<void* (*)(void*, int)>("gtk_dialog_get_widget_for_response");
    static const auto button_type = toolkit_call<unsigned long (*)()>("gtk_button_get_type");
    static const auto lookup = toolkit_call<unsigned (*)(const char*, unsigned long)>("g_signal_lookup");
    static const auto block_matched = toolkit_call<unsigned (*)(void*, int, unsigned, unsigned, void*, void*, void*)>(
        "g_signal_handlers_block_matched");
    static const auto response_for = toolkit_call<int (*)(void*, void*)>("gtk_dialog_get_response_for_widget");
    static const auto respond = toolkit_call<void (*)(void*, int)>("gtk_dialog_response");
    static const auto connect =
        toolkit_call<unsigned long (*)(void*, const char*, handler, void*, void (*)(void*, void*), int)>(
            "g_signal_connect_data");
    constexpr int accept = -3;                        // GTK_RESPONSE_ACCEPT, the Open button's
    constexpr int match_signal_and_data = 1 | 1 << 4; // G_SIGNAL_MATCH_ID | G_SIGNAL_MATCH_DATA
    void* dialog = chooser.GetHandle();
    if (!button_for || !button_type || !lookup || !block_matched || !response_for || !respond || !connect || !missing ||
        !is_gtk_own_dialog(chooser) || !is_a(dialog, "GtkDialog") || !is_a(dialog, "GtkFileChooser"))
        return false;
    void* open = button_for(dialog, accept);
    const unsigned clicked = lookup("clicked", button_type());
    if (!open || !clicked)
        return false;
    // The dialog answers a click on the button (pressed by Return too) with
    // its response, in which the chooser makes a folder it is to choose
    // that is not there: that answer is held back, and given here only when
    // every path chosen is there.
    if (block_matched(open, match_signal_and_data, clicked, 0, nullptr, nullptr, dialog) == 0)
        return false;
    const handler pressed = [](void* button, void* data) {
        const auto& c = *static_cast<const only_what_exists*>(data);
        const std::string missing = first_missing_choice(c.chooser);
        if (!missing.empty())
            c.missing(missing);
        else
            respond(c.chooser, response_for(c.chooser, button));
    };
    const auto forget = [](void* data, void*) { delete static_cast<only_what_exists*>(data); };
    connect(open, "clicked", pressed, new only_what_exists{dialog, std::move(missing)}, forget, 0);
    return true;
}

std::vector<void*> windows_in_front_of(const wxWindow& window)
{
    struct list {
        void* data;
        list* next;
        list* prev;
    };
    static const auto toplevels = toolkit_call<list* (*)()>("gtk_window_list_toplevels");
    static const auto free_list = toolkit_call<void (*)(list*)>("g_list_free");
    static const auto transient_for = toolkit_call<void* (*)(void*)>("gtk_window_get_transient_for");
    std::vector<void*> out;
    if (!toplevels || !free_list || !transient_for || !window.GetHandle())
        return out;
    list* windows = toplevels();
    for (list* w = windows; w; w = w->next)
        if (transient_for(w->data) == window.GetHandle())
            out.push_back(w->data);
    free_list(windows);
    return out;
}

void answer_toolkit_messages_over(const wxWindow& dialog)
{
    static const auto respond = toolkit_call<void (*)(void*, int)>("gtk_dialog_response");
    constexpr int cancel = -6; // GTK_RESPONSE_CANCEL
    // Gathered first: an answer may end a window.
    for (void* window : windows_in_front_of(dialog))
        if (respond && is_a(window, "GtkMessageDialog"))
            respond(window, cancel);
}

base_folders glib_base_folders()
{
    // GLib is part of the process (the toolkit links it), asked by name as
    // the toolkit is.
    const auto folder = [](const char* getter) -> std::optional<std::string> {
        const auto get = toolkit_call<const char* (*)()>(getter);
        const char* answer = get ? get() : nullptr;
        return answer ? std::optional<std::string>(answer) : std::nullopt;
    };
    const auto list = [](const char* getter) -> std::optional<std::vector<std::string>> {
        const auto get = toolkit_call<const char* const* (*)()>(getter);
        if (!get)
            return std::nullopt;
        std::vector<std::string> answer;
        for (const char* const* entry = get(); entry && *entry; ++entry)
            answer.emplace_back(*entry);
        return answer;
    };
    base_folders b;
    b.home = folder("g_get_home_dir");
    b.config = folder("g_get_user_config_dir");
    b.data = folder("g_get_user_data_dir");
    b.cache = folder("g_get_user_cache_dir");
    b.state = folder("g_get_user_state_dir");
    b.runtime = folder("g_get_user_runtime_dir");
    b.config_dirs = list("g_get_system_config_dirs");
    b.data_dirs = list("g_get_system_data_dirs");
    return b;
}

} // namespace kv::desktop::toolkit
