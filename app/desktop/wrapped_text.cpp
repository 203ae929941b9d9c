/*
 * Lays text out by measuring each candidate line in the label's font: paragraphs split at
 * newlines, words joined while the line fits, and an overlong word cut into pieces that fit.
 */
#include "app/desktop/wrapped_text.h"

#include <wx/arrstr.h>

namespace kv::desktop {

wxString wrapped(const wxWindow& label, const wxString& text, int width)
{
    auto fits = [&](const wxString& s) { return label.GetTextExtent(s).x <= width; };
    wxString out;
    for (const wxString& paragraph : wxSplit(text, '\n', '\0')) {
        if (!out.empty())
            out += '\n';
        wxString line;
        for (wxString word : wxSplit(paragraph, ' ', '\0')) {
            if (!line.empty() && fits(line + ' ' + word)) {
                line += ' ' + word;
                continue;
            }
            if (!line.empty()) {
                out += line + '\n';
                line.clear();
            }
            // Each piece keeps at least one character, so a word too wide for even one still ends;
            // with only "/usr/sha" fitting, "/usr/share/x" breaks after "/usr/".
            while (word.length() > 1 && !fits(word)) {
                size_t n = 1;
                while (n < word.length() && fits(word.Left(n + 1)))
                    ++n;
                const size_t slash = word.Left(n).find_last_of('/');
                // A slash at position 0 is passed over, so a path is never cut to a lone "/".
                if (slash != wxString::npos && slash > 0)
                    n = slash + 1;
                out += word.Left(n) + '\n';
                word = word.Mid(n);
            }
            // The word's last piece opens the next line, so later words may join it.
            line = word;
        }
        out += line;
    }
    return out;
}

} // namespace kv::desktop
