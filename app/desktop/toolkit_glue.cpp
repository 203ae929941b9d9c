#include "app/desktop/toolkit_glue.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <dlfcn.h>
#include <memory>
#include <unistd.h>
#include <vector>

#include <wx/app.h>
#include <wx/display.h>
#include <wx/frame.h>
#include <wx/toplevel.h>
#include <wx/utils.h>
#include <wx/version.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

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

std::vector<std::function<void()>>& work_area_listeners()
{
    static std::vector<std::function<void()>> listeners;
    return listeners;
}

Atom g_work_area_atom = None;

// Sees every X event for the root window before the toolkit does; lets
// each go on to it.
int root_event_seen(void* x_event, void*, void*)
{
    const auto* e = static_cast<const XEvent*>(x_event);
    if (e->type == PropertyNotify && e->xproperty.atom == g_work_area_atom && wxTheApp)
        wxTheApp->CallAfter([] {
            const std::vector<std::function<void()>> listeners = work_area_listeners();
            for (const std::function<void()>& changed : listeners)
                changed();
        });
    return 0; // GDK_FILTER_CONTINUE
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

void on_work_area_change(std::function<void()> changed)
{
    Display* display = x_display();
    if (!display || !changed)
        return;
    static bool watching = false;
    if (!watching) {
        static const auto root_window = toolkit_call<void* (*)()>("gdk_get_default_root_window");
        static const auto get_events = toolkit_call<int (*)(void*)>("gdk_window_get_events");
        static const auto set_events = toolkit_call<void (*)(void*, int)>("gdk_window_set_events");
        static const auto add_filter =
            toolkit_call<void (*)(void*, int (*)(void*, void*, void*), void*)>("gdk_window_add_filter");
        void* root = root_window ? root_window() : nullptr;
        if (!root || !get_events || !set_events || !add_filter)
            return;
        g_work_area_atom = XInternAtom(display, "_NET_WORKAREA", False);
        constexpr int property_change_mask = 1 << 16; // GDK_PROPERTY_CHANGE_MASK
        set_events(root, get_events(root) | property_change_mask);
        add_filter(root, root_event_seen, nullptr);
        watching = true;
    }
    work_area_listeners().push_back(std::move(changed));
}

void show_at_once(wxFrame& window)
{
#if defined(__WXGTK__) && wxCHECK_VERSION(3, 2, 0) && !wxCHECK_VERSION(3, 3, 0)
    // The toolkit's internal as its 3.2 series has it.
    struct toolkit_window : wxFrame {
        static void show_at_once(wxFrame& w) { w.*(&toolkit_window::m_deferShow) = false; }
    };
    toolkit_window::show_at_once(window);
#else
    (void)window;
#endif
}

bool toolkit_knows(const wxWindow& window, const frame_extents& extents)
{
#if defined(__WXGTK__) && wxCHECK_VERSION(3, 2, 0) && !wxCHECK_VERSION(3, 3, 0)
    // The toolkit's internal as its 3.2 series has it; it counts the frame
    // in its own pixels (a part of one dropped).
    // A dialog of GTK's own is sized by GTK, which knows its frame.
    const auto* w = dynamic_cast<const wxTopLevelWindowGTK*>(&window);
    if (!w || !w->m_wxwindow)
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
#if defined(__WXGTK__)
    if (!window.m_wxwindow) {
        static const auto get_size = toolkit_call<void (*)(void*, int*, int*)>("gtk_window_get_size");
        int width = 0, height = 0;
        if (get_size && window.GetHandle())
            get_size(window.GetHandle(), &width, &height);
        return {width, height};
    }
#endif
    return window.GetClientSize();
}

void set_inside(wxTopLevelWindow& window, const wxSize& inside)
{
#if defined(__WXGTK__)
    // A dialog of GTK's own has no client area of the toolkit's: GTK sizes
    // it. The toolkit's own windows keep their idea of their size.
    if (!window.m_wxwindow) {
        static const auto resize = toolkit_call<void (*)(void*, int, int)>("gtk_window_resize");
        if (resize && window.GetHandle())
            resize(window.GetHandle(), inside.x, inside.y);
        return;
    }
#endif
    window.SetClientSize(inside);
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

} // namespace kv::desktop::toolkit
