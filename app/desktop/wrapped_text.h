#pragma once
// Text laid out in lines that fit a width, for labels that must show all of
// their text (an alert's, the line under a settings field that refused what
// it was given). The toolkit breaks lines only at blanks, so a path or an
// address longer than the width would be cut off.
#include <wx/string.h>
#include <wx/window.h>

namespace kv::desktop {

// `text` broken into lines no wider than `width` in `label`'s font: at
// blanks, and inside a word that is wider than a line by itself (a path or
// an address), after its last '/' that fits or else where it has to.
wxString wrapped(const wxWindow& label, const wxString& text, int width);

} // namespace kv::desktop
