#pragma once
// File names as the file system spells them. Linux names are bytes; names
// that are not valid UTF-8 must still reach the file they name. Start-up
// switches wx's file-name conversion to UTF-8 that keeps invalid bytes (as
// private-use characters), so such a name converts to a wxString and back
// to the same bytes.
#include <string>

#include <wx/string.h>

namespace kv::appkit {

void use_byte_preserving_file_names();

// False when the bytes cannot be represented (the conversion would not give
// the same bytes back); *out is then empty.
bool file_name_from_bytes(const std::string& bytes, wxString* out);
std::string file_name_bytes(const wxString& name);

// The name with every byte that is not printable ASCII or valid UTF-8
// shown as \xNN, for messages.
std::string printable_file_name(const std::string& bytes);

} // namespace kv::appkit
