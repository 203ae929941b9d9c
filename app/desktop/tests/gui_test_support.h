#pragma once
// The windows under test run on a private X server (Xvfb), started once per
// test program on the first test that needs it, with the toolkit set up on
// it and an event loop the tests pump. Without Xvfb those tests are skipped.
#include <functional>
#include <string>

#include <wx/image.h>

class wxWindow;

namespace kv::desktop::testing {

// Empty when the windows can run; otherwise why not (the skip message).
std::string gui_unavailable_reason();

// An X server of its own (Xvfb, 1400x1000), for a test that stops it: its
// display (":N", empty when it did not start) and process.
struct x_server {
    int pid = -1;
    std::string display;
    std::string reason; // why it did not start
};
x_server start_x_server();

// Runs the event loop until done() is true; false when `seconds` passed first.
bool pump_until(const std::function<bool()>& done, double seconds = 60);
// Lets the windows settle (pending events, paints, idle work).
void settle();

// The window as it is on the screen; saved as PNG under `path` when given.
wxImage screenshot(wxWindow* window, const std::string& path = {});
// Distinct colours in the image (up to `limit`): a blank window has one or two.
int distinct_colours(const wxImage& image, int limit = 64);

} // namespace kv::desktop::testing
