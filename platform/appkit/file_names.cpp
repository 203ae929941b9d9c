/*
 * Converts file names between raw bytes and wxString through wx's file-name conversion, refusing
 * any name that does not convert back to the same bytes, and renders names for messages by
 * escaping each byte that does not begin a printable character or a UTF-8 sequence with fitting
 * continuation bytes.
 */
#include "platform/appkit/file_names.h"

#include <cstdio>

#include <wx/strconv.h>

namespace kv::appkit {

void use_byte_preserving_file_names()
{
    // Static, so the conversion outlives this call while wxConvFileName keeps pointing at it.
    static wxMBConvUTF8 conversion(wxMBConvUTF8::MAP_INVALID_UTF8_TO_PUA);
    wxConvFileName = &conversion;
}

bool file_name_from_bytes(const std::string& bytes, wxString* out)
{
    *out = wxString(bytes.c_str(), *wxConvFileName);
    if (file_name_bytes(*out) == bytes)
        return true;
    out->clear();
    return false;
}

std::string file_name_bytes(const wxString& name)
{
    wxCharBuffer b = name.fn_str();
    return b.data() ? std::string(b.data()) : std::string();
}

std::string printable_file_name(const std::string& bytes)
{
    std::string out;
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    size_t n = bytes.size();
    for (size_t i = 0; i < n;) {
        unsigned char c = p[i];
        // Sequence length from the lead byte: 0xC3 gives 2; a stray continuation byte such as 0x80
        // gives 0 and is escaped.
        size_t len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
        bool ok = len > 0 && i + len <= n;
        for (size_t k = 1; ok && k < len; ++k)
            ok = (p[i + k] & 0xC0) == 0x80;
        // ASCII control characters are escaped too, so a tab shows as \x09.
        if (ok && len == 1 && (c < 0x20 || c == 0x7F))
            ok = false;
        if (!ok) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\x%02X", c);
            out += buf;
            ++i;
        } else {
            out.append(bytes, i, len);
            i += len;
        }
    }
    return out;
}

} // namespace kv::appkit
