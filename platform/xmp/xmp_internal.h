#pragma once
// Helpers shared by the files of the XMP layer; not for use outside it.
#include <set>
#include <string>
#include <string_view>

#include "platform/xmp/xmp_meta.h"

namespace kv::xmp {

// An XML name (NCName characters; ':' allowed). Non-ASCII bytes are
// accepted as name characters, as expat has already checked them.
bool is_xml_name(std::string_view s);
// True when `s` is well-formed UTF-8 holding only characters XML 1.0 can
// carry (no C0 controls other than tab, line feed and carriage return).
bool is_xml_text(std::string_view s);

// Reach into a meta object's storage (parser and serialiser).
struct xmp_meta_access {
    static auto& props(xmp_meta& m) { return m.props_; }
    static const auto& props(const xmp_meta& m) { return m.props_; }
    static auto& local_prefixes(xmp_meta& m) { return m.local_prefixes_; }
    static const auto& local_prefixes(const xmp_meta& m) { return m.local_prefixes_; }
    static uint64_t next_seq(xmp_meta& m) { return m.next_seq_++; }
};

// The prefix a meta object writes for `uri`: the registry's, else the one
// its packet declared; empty when neither knows it.
std::string prefix_for(const xmp_meta& m, std::string_view uri);

// Every namespace URI the object's nodes use, sorted.
std::vector<std::string> namespaces_used(const xmp_meta& m);
// Gives each (uri, wanted prefix) the registry does not know a prefix of the
// object's own: the wanted one when it is a free XML name, else "nsN".
void add_local_prefixes(xmp_meta& m, const std::vector<std::pair<std::string, std::string>>& wanted);

} // namespace kv::xmp
