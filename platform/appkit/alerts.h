#pragma once
// Alerts and questions as plain records. A front end shows them (a sheet on
// the main window, or printed text on the console) and calls the completion
// with the button chosen: 1000 for the first button, 1001 for the second.
#include <functional>
#include <vector>

#include <wx/string.h>

namespace kv::appkit {

enum class alert_style { warning, informational, critical };

inline constexpr int alert_first_button = 1000;
inline constexpr int alert_second_button = 1001;

struct alert {
    alert_style style = alert_style::warning;
    wxString title;
    wxString text;
    std::vector<wxString> buttons; // "OK" when empty
};

class alert_presenter {
public:
    virtual ~alert_presenter() = default;
    // Shows the alert; the completion (may be empty) receives the return code.
    // A presenter may call the completion before show() returns.
    virtual void show(const alert& a, std::function<void(int)> completion) = 0;
    // Shows the alert and waits for the answer (the fatal-error road).
    virtual int run_modal(const alert& a) = 0;
};

} // namespace kv::appkit
