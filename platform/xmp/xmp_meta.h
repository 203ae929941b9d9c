#pragma once
// Our XMP metadata layer, on expat: a packet is parsed into a
// namespace-qualified tree (simple, struct and array properties with their
// qualifiers), edited, and serialised again as an xpacket.
//
// Usage:
//   kv::xmp::xmp_meta meta;
//   meta.parse_from_buffer(packet);                        // throws XMP_Error
//   std::string v;
//   if (meta.get_property(kv::xmp::ns_tiff, "Make", &v)) ...
//   meta.set_property(kv::xmp::ns_crs, "CameraProfile", "Camera PROVIA/STANDARD");
//   meta.set_property_int(kv::xmp::ns_tiff, "Orientation", 6);
//   meta.append_array_item(kv::xmp::ns_dc, "subject", kv::xmp::prop_array, "kw");
//   meta.delete_property(kv::xmp::ns_crs, "CameraProfileDigest");
//   std::string out = meta.serialize_to_buffer(kv::xmp::serial_use_compact_format, 4096);
//
// Paths: "Name" or "prefix:Name" for a top-level property of the namespace
// given, then any of "/prefix:Field" (struct field), "[N]" (array item,
// 1-based), "[last()]" and "/?prefix:Qual" (qualifier), e.g.
// "exif:Flash/exif:Fired" or "dc:title[1]/?xml:lang". Prefixes are those of
// the registry below, or the ones a parsed packet declared.
//
// Every failure is an XMP_Error carrying one of the xmp_err_* codes. Packets
// come from files: DOCTYPE and entity declarations are refused, and the
// packet size and element nesting are bounded.
//
// A meta object is used by one thread at a time; different objects can be
// used on different threads at once (the namespace registry is locked).

#include <cstdint>
#include <exception>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kv::xmp {

// Error numbers (the values other XMP software uses for the same faults).
inline constexpr int32_t xmp_err_unknown = 0;
inline constexpr int32_t xmp_err_bad_object = 3;
inline constexpr int32_t xmp_err_bad_param = 4;
inline constexpr int32_t xmp_err_bad_value = 5;
inline constexpr int32_t xmp_err_enforce_failure = 7;
inline constexpr int32_t xmp_err_internal_failure = 9;
inline constexpr int32_t xmp_err_bad_schema = 101;
inline constexpr int32_t xmp_err_bad_xpath = 102;
inline constexpr int32_t xmp_err_bad_options = 103;
inline constexpr int32_t xmp_err_bad_index = 104;
inline constexpr int32_t xmp_err_bad_serialize = 107;
inline constexpr int32_t xmp_err_file_permission = 112;
inline constexpr int32_t xmp_err_read_error = 114;
inline constexpr int32_t xmp_err_bad_xml = 201;
inline constexpr int32_t xmp_err_bad_rdf = 202;
inline constexpr int32_t xmp_err_bad_xmp = 203;
inline constexpr int32_t xmp_err_bad_unicode = 205;
inline constexpr int32_t xmp_err_bad_jpeg = 207;

} // namespace kv::xmp

// The layer's exception: an error number, a constant message text, and
// whether the error was already reported to the user (always false here).
class XMP_Error : public std::exception {
public:
    XMP_Error(int32_t id, const char* message, bool notified = false) noexcept
        : id_(id), message_(message ? message : ""), notified_(notified)
    { }
    int32_t id() const noexcept { return id_; }
    const char* message() const noexcept { return message_; }
    bool notified() const noexcept { return notified_; }
    const char* what() const noexcept override { return message_; }

private:
    int32_t id_;
    const char* message_;
    bool notified_;
};

namespace kv::xmp {

// Published namespace URIs, by the prefix they are registered under.
inline constexpr const char* ns_xmp = "http://ns.adobe.com/xap/1.0/";
inline constexpr const char* ns_xmp_rights = "http://ns.adobe.com/xap/1.0/rights/";
inline constexpr const char* ns_xmp_mm = "http://ns.adobe.com/xap/1.0/mm/";
inline constexpr const char* ns_dc = "http://purl.org/dc/elements/1.1/";
inline constexpr const char* ns_photoshop = "http://ns.adobe.com/photoshop/1.0/";
inline constexpr const char* ns_exif = "http://ns.adobe.com/exif/1.0/";
inline constexpr const char* ns_exif_ex = "http://cipa.jp/exif/1.0/";
inline constexpr const char* ns_aux = "http://ns.adobe.com/exif/1.0/aux/";
inline constexpr const char* ns_tiff = "http://ns.adobe.com/tiff/1.0/";
inline constexpr const char* ns_crs = "http://ns.adobe.com/camera-raw-settings/1.0/";
inline constexpr const char* ns_iptc_core = "http://iptc.org/std/Iptc4xmpCore/1.0/xmlns/";
inline constexpr const char* ns_iptc_ext = "http://iptc.org/std/Iptc4xmpExt/2008-02-29/";
inline constexpr const char* ns_rdf = "http://www.w3.org/1999/02/22-rdf-syntax-ns#";
inline constexpr const char* ns_xml = "http://www.w3.org/XML/1998/namespace";
inline constexpr const char* ns_x = "adobe:ns:meta/";

// Registers a namespace for the whole process. Returns the prefix it is
// known by: the one already registered for the URI, else `suggested` (made
// unique with a suffix when another URI holds it). Throws bad_param for an
// empty URI or a prefix that is not an XML name.
std::string register_namespace(std::string_view uri, std::string_view suggested);
// Prefix of a registered URI, or an empty string.
std::string namespace_prefix(std::string_view uri);
// URI of a registered prefix, or an empty string.
std::string namespace_uri(std::string_view prefix);

// Property option bits (returned by get_property, given to set_property and
// append_array_item).
inline constexpr uint32_t prop_value_is_uri = 0x2;
inline constexpr uint32_t prop_has_qualifiers = 0x10;
inline constexpr uint32_t prop_is_qualifier = 0x20;
inline constexpr uint32_t prop_has_lang = 0x40;
inline constexpr uint32_t prop_value_is_struct = 0x100;
inline constexpr uint32_t prop_value_is_array = 0x200;     // unordered (Bag)
inline constexpr uint32_t prop_array_is_ordered = 0x400;   // Seq
inline constexpr uint32_t prop_array_is_alternate = 0x800; // Alt
inline constexpr uint32_t prop_array_is_alt_text = 0x1000; // Alt of xml:lang items
inline constexpr uint32_t prop_array = prop_value_is_array;
inline constexpr uint32_t prop_array_ordered = prop_value_is_array | prop_array_is_ordered;
inline constexpr uint32_t prop_array_alternate = prop_value_is_array | prop_array_is_ordered | prop_array_is_alternate;

// Iteration options.
inline constexpr uint32_t iter_just_children = 0x100; // top-level properties only
inline constexpr uint32_t iter_omit_qualifiers = 0x1000;

// apply_template actions.
inline constexpr uint32_t template_include_internal = 0x1;
inline constexpr uint32_t template_replace_existing = 0x2;
inline constexpr uint32_t template_replace_with_delete_empty = 0x4;
inline constexpr uint32_t template_add_new = 0x8;
inline constexpr uint32_t template_clear_unnamed = 0x10;

// Serialisation options.
inline constexpr uint32_t serial_omit_packet_wrapper = 0x10;
inline constexpr uint32_t serial_read_only_packet = 0x20;
inline constexpr uint32_t serial_use_compact_format = 0x40;

// Limits on parsed input.
inline constexpr size_t max_packet_bytes = 16u << 20;
inline constexpr int max_nesting_depth = 64;
inline constexpr size_t max_parsed_nodes = 500000;

// One node of the tree: a property, a struct field, an array item or a
// qualifier. Array items have an empty name.
struct xmp_node {
    std::string ns;
    std::string name;
    std::string value;
    uint32_t options = 0;             // prop_value_is_uri and the struct / array bits
    std::vector<xmp_node> children;   // struct fields or array items
    std::vector<xmp_node> qualifiers; // xml:lang first when present
};

class xmp_meta {
public:
    xmp_meta() = default;

    // Replaces the content with the packet's (RDF/XML, with or without the
    // xpacket wrapper and x:xmpmeta element). A packet without rdf:RDF gives
    // an empty object. Throws bad_xml, bad_rdf or bad_xmp.
    void parse_from_buffer(std::string_view packet, uint32_t options = 0);

    bool does_property_exist(std::string_view ns, std::string_view path) const;
    // False when absent. A struct or array gives an empty value with its
    // option bits.
    bool get_property(std::string_view ns, std::string_view path, std::string* value,
                      uint32_t* options = nullptr) const;
    // False when absent; a value that is not a 32-bit integer (decimal or
    // 0x hex, optional sign, surrounding spaces allowed) throws bad_value.
    bool get_property_int(std::string_view ns, std::string_view path, int32_t* value) const;

    // Creates or replaces a property (missing parent structs are created).
    // With prop_value_is_struct or an array form and an empty value, makes
    // an empty struct or array. Text must be valid UTF-8 without control
    // characters other than tab, line feed and carriage return.
    void set_property(std::string_view ns, std::string_view path, std::string_view value, uint32_t options = 0);
    void set_property_int(std::string_view ns, std::string_view path, int32_t value, uint32_t options = 0);
    // "True" or "False".
    void set_property_bool(std::string_view ns, std::string_view path, bool value, uint32_t options = 0);
    // Removes the node at the path; nothing happens when it is absent.
    void delete_property(std::string_view ns, std::string_view path);

    // Appends an item, creating the array with `array_options` (which must
    // then name an array form) when it is absent. An existing array keeps
    // its form; `array_options` must then be 0 or the same form.
    void append_array_item(std::string_view ns, std::string_view array_path, uint32_t array_options,
                           std::string_view value, uint32_t item_options = 0);
    // Items of the array at the path; 0 when absent. Throws bad_xpath when
    // the node is not an array.
    size_t count_array_items(std::string_view ns, std::string_view array_path) const;

    // Paths of the namespace's properties ("prefix:Name"), top-level only
    // with iter_just_children, else every node below them too (depth first,
    // qualifiers unless iter_omit_qualifiers). An empty ns lists every
    // namespace. The list is a snapshot: deleting while walking it is safe.
    std::vector<std::string> iterate(std::string_view ns, uint32_t options) const;

    // Merges `tmpl` into this object, top-level property by property:
    // replace_existing replaces a property present in both (with
    // replace_with_delete_empty an empty simple template value deletes it),
    // add_new adds the ones only in the template, clear_unnamed removes
    // those only here. include_internal is accepted; this layer keeps no
    // internal-only properties.
    void apply_template(const xmp_meta& tmpl, uint32_t actions);

    // The packet text. With the wrapper, `padding` bytes of white space go
    // before the trailer (0 means the default of 2048); the trailer is
    // end="r" with serial_read_only_packet, else end="w". Compact form
    // writes unqualified simple properties as attributes.
    std::string serialize_to_buffer(uint32_t options = 0, uint32_t padding = 0, std::string_view newline = "\n",
                                    std::string_view indent = " ") const;

    // The top-level properties, in the order they were added.
    std::vector<const xmp_node*> top_level_nodes() const;
    bool empty() const { return props_.empty(); }

private:
    friend struct xmp_meta_access;
    struct entry {
        uint64_t seq;
        xmp_node node;
    };
    // Keyed by (namespace URI, local name): lookups, deletions and the walk
    // of one namespace stay logarithmic on large packets.
    std::map<std::pair<std::string, std::string>, entry, std::less<>> props_;
    uint64_t next_seq_ = 0;
    // Prefixes the parsed packet used for namespaces the registry lacks.
    std::map<std::string, std::string, std::less<>> local_prefixes_; // uri -> prefix
};

} // namespace kv::xmp
