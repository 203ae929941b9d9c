// Property access on the XMP tree: paths, get/set/delete, arrays, iteration
// and templates.
#include <algorithm>
#include <charconv>
#include <climits>
#include <set>

#include "platform/xmp/xmp_internal.h"
#include "platform/xmp/xmp_meta.h"

namespace kv::xmp {

// Checks every byte. Position 0 must be a name-start byte: an ASCII letter, '_', ':' or any byte
// 0x80 and up. Later positions may also be a digit, '-' or '.'. So "a-9" passes while "9a", "-a"
// and the empty string fail.
bool is_xml_name(std::string_view s)
{
    if (s.empty())
        return false;
    for (size_t i = 0; i < s.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        bool start = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c == ':' || c >= 0x80;
        bool other = (c >= '0' && c <= '9') || c == '-' || c == '.';
        if (!start && !(i > 0 && other))
            return false;
    }
    return true;
}

// Decodes UTF-8 by hand and rejects at the first bad byte. ASCII bytes need only the control
// check, so DEL (0x7F) passes, and the empty string is accepted.
bool is_xml_text(std::string_view s)
{
    const auto* p = reinterpret_cast<const unsigned char*>(s.data());
    const auto* end = p + s.size();
    while (p < end) {
        unsigned c = *p;
        if (c < 0x80) {
            if (c < 0x20 && c != '\t' && c != '\n' && c != '\r')
                return false;
            ++p;
            continue;
        }
        int extra;
        uint32_t cp;
        // The lead byte fixes how many continuation bytes follow and gives the top bits of the
        // code point. The bytes 0xC0, 0xC1, 0xF5 and up, and stray continuation bytes 0x80–0xBF
        // all fall to the else branch.
        if (c >= 0xC2 && c <= 0xDF) {
            extra = 1;
            cp = c & 0x1F;
        } else if (c >= 0xE0 && c <= 0xEF) {
            extra = 2;
            cp = c & 0x0F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            extra = 3;
            cp = c & 0x07;
        } else {
            return false;
        }
        // The sequence needs extra + 1 bytes starting at p; fewer left means it is cut off at the
        // end of the string.
        if (end - p <= extra)
            return false;
        for (int k = 1; k <= extra; ++k) {
            if ((p[k] & 0xC0) != 0x80)
                return false;
            // Each continuation byte adds six payload bits; for example C3 A9 gives (0x03 << 6) |
            // 0x29 = 0xE9.
            cp = (cp << 6) | (p[k] & 0x3F);
        }
        // Rejects overlong three- and four-byte forms, code points past 0x10FFFF, UTF-16
        // surrogates, and 0xFFFE and 0xFFFF. Two-byte forms need no overlong check because their
        // lead bytes start at 0xC2.
        if ((extra == 2 && cp < 0x800) || (extra == 3 && (cp < 0x10000 || cp > 0x10FFFF)) ||
            (cp >= 0xD800 && cp <= 0xDFFF) || cp == 0xFFFE || cp == 0xFFFF)
            return false;
        p += extra + 1;
    }
    return true;
}

// Walks depth-first with an explicit stack over every top-level node, its children and its
// qualifiers. The set holds views into the nodes of m, so it removes duplicates and sorts without
// copying. The strings are copied into the result before returning.
std::vector<std::string> namespaces_used(const xmp_meta& m)
{
    std::set<std::string_view> seen;
    std::vector<const xmp_node*> todo;
    for (const auto& [key, e] : xmp_meta_access::props(m))
        todo.push_back(&e.node);
    while (!todo.empty()) {
        const xmp_node* n = todo.back();
        todo.pop_back();
        if (!n->ns.empty())
            seen.insert(n->ns);
        for (const auto& c : n->children)
            todo.push_back(&c);
        for (const auto& q : n->qualifiers)
            todo.push_back(&q);
    }
    return {seen.begin(), seen.end()};
}

// URIs the registry knows and URIs that already have a local prefix are left alone. A wanted
// prefix is used only if it is an XML name without ':', not already a local prefix and not a
// registry prefix; otherwise the first free "nsN" is chosen.
void add_local_prefixes(xmp_meta& m, const std::vector<std::pair<std::string, std::string>>& wanted)
{
    auto& local = xmp_meta_access::local_prefixes(m);
    std::set<std::string> taken;
    for (const auto& [uri, prefix] : local)
        taken.insert(prefix);
    auto is_free = [&](const std::string& p) { return !taken.count(p) && namespace_uri(p).empty(); };
    // Numbering starts past the local count. With two local prefixes the first candidate is "ns3",
    // then "ns4" if that is taken, and so on.
    uint64_t counter = local.size();
    for (const auto& [uri, want] : wanted) {
        if (!namespace_prefix(uri).empty() || local.count(uri))
            continue;
        std::string prefix;
        if (is_xml_name(want) && want.find(':') == std::string::npos && is_free(want))
            prefix = want;
        while (prefix.empty()) {
            std::string candidate = "ns" + std::to_string(++counter);
            if (is_free(candidate))
                prefix = std::move(candidate);
        }
        // Marking the prefix taken keeps two URIs in the same call from receiving the same one.
        taken.insert(prefix);
        local.emplace(uri, std::move(prefix));
    }
}

// Looks in the registry first, then in the local map. This is the reverse of uri_for_prefix, which
// looks in the local map first.
std::string prefix_for(const xmp_meta& m, std::string_view uri)
{
    std::string p = namespace_prefix(uri);
    if (!p.empty())
        return p;
    const auto& local = xmp_meta_access::local_prefixes(m);
    auto it = local.find(uri);
    return it == local.end() ? std::string() : it->second;
}

namespace {

// Holds every bit that makes a node a struct or an array. array_form_bits is the same set without
// the struct bit, and is used to check that array forms come with the array bit.
constexpr uint32_t composite_bits = prop_value_is_struct | prop_value_is_array | prop_array_is_ordered |
                                    prop_array_is_alternate | prop_array_is_alt_text;
constexpr uint32_t array_form_bits =
    prop_value_is_array | prop_array_is_ordered | prop_array_is_alternate | prop_array_is_alt_text;

bool is_struct(const xmp_node& n)
{
    return (n.options & prop_value_is_struct) != 0;
}
bool is_array(const xmp_node& n)
{
    return (n.options & prop_value_is_array) != 0;
}
bool is_composite(const xmp_node& n)
{
    return (n.options & composite_bits) != 0;
}

// One step of a parsed path: a struct field "/p:n", a qualifier "/?p:n", a numbered item "[n]" or
// "[last()]". The namespace is already resolved from the prefix.
struct path_step {
    enum kind_t { field, qualifier, index, last } kind;
    std::string ns;
    std::string name;
    size_t item = 0; // 1-based, for index steps
};

// The top-level property (ns, name) that keys the property map, plus the steps below it.
struct parsed_path {
    std::string ns;
    std::string name;
    std::vector<path_step> steps;
};

// The object's own prefixes first: they were chosen clear of the registry's,
// and stay valid even if the registry later gains the same prefix.
std::string uri_for_prefix(const xmp_meta& m, std::string_view prefix)
{
    for (const auto& [u, p] : xmp_meta_access::local_prefixes(m))
        if (p == prefix)
            return u;
    std::string uri = namespace_uri(prefix);
    if (uri.empty())
        throw XMP_Error(xmp_err_bad_schema, "Unknown namespace prefix in path");
    return uri;
}

// "prefix:name" -> (uri, name).
std::pair<std::string, std::string> qualified(const xmp_meta& m, std::string_view q)
{
    // Rejects a missing prefix (":x"), a missing local part ("x:") and a second colon in the local
    // part ("a:b:c"). The prefix itself is checked only by looking it up.
    size_t colon = q.find(':');
    if (colon == std::string_view::npos || colon == 0 || colon + 1 == q.size())
        throw XMP_Error(xmp_err_bad_xpath, "Path step needs a namespace prefix");
    std::string_view local = q.substr(colon + 1);
    if (!is_xml_name(local) || local.find(':') != std::string_view::npos)
        throw XMP_Error(xmp_err_bad_xpath, "Path step is not an XML name");
    return {uri_for_prefix(m, q.substr(0, colon)), std::string(local)};
}

// Splits the path at '/' and '['. With the dc namespace, "dc:creator[2]/?xml:lang" gives name
// "creator", an index step with item 2 and a qualifier step for xml:lang. The first segment may be
// bare or prefixed, but a prefix must resolve to ns itself.
parsed_path parse_path(const xmp_meta& m, std::string_view ns, std::string_view path)
{
    if (ns.empty() || ns == ns_rdf || ns == ns_xml)
        throw XMP_Error(xmp_err_bad_schema, "Not a property namespace");
    if (path.empty())
        throw XMP_Error(xmp_err_bad_xpath, "Empty property path");
    parsed_path out;
    out.ns = std::string(ns);
    size_t end = path.find_first_of("/[");
    std::string_view first = path.substr(0, end);
    if (first.find(':') != std::string_view::npos) {
        auto [uri, name] = qualified(m, first);
        if (uri != ns)
            throw XMP_Error(xmp_err_bad_schema, "Path prefix does not match the namespace");
        out.name = name;
    } else {
        if (!is_xml_name(first))
            throw XMP_Error(xmp_err_bad_xpath, "Property name is not an XML name");
        out.name = std::string(first);
    }
    size_t pos = end == std::string_view::npos ? path.size() : end;
    while (pos < path.size()) {
        if (path[pos] == '/') {
            ++pos;
            bool qual = pos < path.size() && path[pos] == '?';
            if (qual)
                ++pos;
            size_t next = path.find_first_of("/[", pos);
            // A trailing '/' leaves q empty, which qualified rejects.
            std::string_view q = path.substr(pos, next == std::string_view::npos ? std::string_view::npos : next - pos);
            auto [uri, name] = qualified(m, q);
            // The RDF and XML namespaces are never fields or qualifiers, except xml:lang as a
            // qualifier.
            if (uri == ns_rdf || (uri == ns_xml && !(qual && name == "lang")))
                throw XMP_Error(xmp_err_bad_xpath, "RDF and XML names are not fields");
            out.steps.push_back({qual ? path_step::qualifier : path_step::field, uri, name});
            pos = next == std::string_view::npos ? path.size() : next;
        } else { // '['
            size_t close = path.find(']', pos);
            if (close == std::string_view::npos)
                throw XMP_Error(xmp_err_bad_xpath, "Missing ']' in path");
            std::string_view inner = path.substr(pos + 1, close - pos - 1);
            path_step step{path_step::index, {}, {}};
            if (inner == "last()") {
                step.kind = path_step::last;
            } else {
                // Only "last()" or a plain positive decimal is allowed. "[0]", "[]", "[+1]",
                // "[1a]" and numbers too large for size_t all throw.
                auto res = std::from_chars(inner.data(), inner.data() + inner.size(), step.item);
                if (inner.empty() || res.ec != std::errc() || res.ptr != inner.data() + inner.size() || step.item == 0)
                    throw XMP_Error(xmp_err_bad_xpath, "Bad array index in path");
            }
            out.steps.push_back(std::move(step));
            pos = close + 1;
            // After ']' only another step may follow, so "x[1]y" is refused.
            if (pos < path.size() && path[pos] != '/' && path[pos] != '[')
                throw XMP_Error(xmp_err_bad_xpath, "Unexpected text after ']' in path");
        }
    }
    return out;
}

// Searches linearly and returns the first node with this namespace and name, or nullptr when there
// is none.
xmp_node* find_child(std::vector<xmp_node>& v, const std::string& ns, const std::string& name)
{
    for (auto& n : v)
        if (n.ns == ns && n.name == name)
            return &n;
    return nullptr;
}

void check_text(std::string_view value)
{
    if (!is_xml_text(value))
        throw XMP_Error(xmp_err_bad_unicode, "Value is not valid UTF-8 XML text");
}

// One step down from `node`; nullptr when absent. With `create`, missing
// struct fields, qualifiers and the item after the last are made.
xmp_node* step_into(xmp_node& node, const path_step& s, bool create)
{
    switch (s.kind) {
    case path_step::field: {
        if (xmp_node* f = is_struct(node) ? find_child(node.children, s.ns, s.name) : nullptr)
            return f;
        if (!create)
            return nullptr;
        // A field may be added to a plain node only while it has no value and no URI bit; the node
        // then becomes a struct. Arrays and nodes with a value throw instead.
        if (!is_struct(node)) {
            if (is_array(node) || !node.value.empty() || (node.options & prop_value_is_uri))
                throw XMP_Error(xmp_err_bad_xpath, "Named children only allowed for structs");
            node.options |= prop_value_is_struct;
        }
        node.children.push_back({s.ns, s.name, {}, 0, {}, {}});
        return &node.children.back();
    }
    case path_step::qualifier: {
        if (xmp_node* q = find_child(node.qualifiers, s.ns, s.name))
            return q;
        if (!create)
            return nullptr;
        xmp_node q{s.ns, s.name, {}, 0, {}, {}};
        // xml:lang is kept as the first qualifier, because get_property reports prop_has_lang only
        // when it is in front.
        bool lang = s.ns == ns_xml && s.name == "lang";
        auto it = node.qualifiers.insert(lang ? node.qualifiers.begin() : node.qualifiers.end(), std::move(q));
        return &*it;
    }
    case path_step::index:
    case path_step::last: {
        // Index steps on a non-array fail: they throw when creating and return nullptr when only
        // looking.
        if (!is_array(node)) {
            if (create)
                throw XMP_Error(xmp_err_bad_xpath, "Indexing applied to a non-array");
            return nullptr;
        }
        size_t count = node.children.size();
        // last() resolves to the item count, so on an empty array it gives 0 and finds nothing; it
        // never appends.
        size_t item = s.kind == path_step::last ? count : s.item;
        if (item >= 1 && item <= count)
            return &node.children[item - 1];
        // Only the position just past the end can be created, as an empty item with no namespace,
        // name or options. With 3 items, "[4]" appends, while "[5]" throws bad_index.
        if (create && s.kind == path_step::index && item == count + 1) {
            node.children.push_back({});
            return &node.children.back();
        }
        if (create)
            throw XMP_Error(xmp_err_bad_index, "Array index out of range");
        return nullptr;
    }
    }
    return nullptr;
}

// Accepts optional blanks and tabs around the number, one sign, and a "0x"/"0X" prefix for hex;
// for example "  -0x10 " gives -16. The prefix needs a digit after it: "0x" alone is read as
// decimal "0" followed by 'x', and throws.
int32_t to_int32(std::string_view text)
{
    auto trim = [](std::string_view s) {
        while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
            s.remove_prefix(1);
        while (!s.empty() && (s.back() == ' ' || s.back() == '\t'))
            s.remove_suffix(1);
        return s;
    };
    std::string_view s = trim(text);
    bool negative = false;
    if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
        negative = s.front() == '-';
        s.remove_prefix(1);
    }
    int base = 10;
    if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
        base = 16;
        s.remove_prefix(2);
    }
    uint64_t magnitude = 0;
    auto res = std::from_chars(s.data(), s.data() + s.size(), magnitude, base);
    if (s.empty() || res.ptr != s.data() + s.size())
        throw XMP_Error(xmp_err_bad_value, "Invalid integer string");
    // A negative value may reach one more than INT32_MAX, so "-2147483648" gives INT32_MIN while
    // "2147483648" throws.
    const uint64_t limit = negative ? uint64_t(INT32_MAX) + 1 : uint64_t(INT32_MAX);
    if (res.ec == std::errc::result_out_of_range || magnitude > limit)
        throw XMP_Error(xmp_err_bad_value, "Out of range integer");
    // The negation happens in 64 bits, where -(INT32_MAX + 1) fits, before narrowing.
    return negative ? static_cast<int32_t>(-static_cast<int64_t>(magnitude)) : static_cast<int32_t>(magnitude);
}

// `path` is taken by value: it usually is an element of `out`, which grows.
void list_below(const xmp_meta& m, const xmp_node& node, const std::string path, uint32_t options,
                std::vector<std::string>& out)
{
    // Lists in preorder: each node's qualifiers (unless omitted) come before its children, and
    // each entry is followed at once by everything below it. Array items are named by 1-based
    // index, struct fields by "/prefix:name".
    if (!(options & iter_omit_qualifiers))
        for (const auto& q : node.qualifiers) {
            out.push_back(path + "/?" + prefix_for(m, q.ns) + ":" + q.name);
            list_below(m, q, out.back(), options, out);
        }
    for (size_t i = 0; i < node.children.size(); ++i) {
        const xmp_node& c = node.children[i];
        if (is_array(node))
            out.push_back(path + "[" + std::to_string(i + 1) + "]");
        else
            out.push_back(path + "/" + prefix_for(m, c.ns) + ":" + c.name);
        list_below(m, c, out.back(), options, out);
    }
}

// The node of a path, or nullptr when any step is missing.
template <typename Props>
const xmp_node* locate(const Props& props, const parsed_path& p)
{
    // Finds the top-level (ns, name) entry, then goes down one level per step and stops at the
    // first missing one.
    auto it = props.find(std::make_pair(p.ns, p.name));
    if (it == props.end())
        return nullptr;
    const xmp_node* node = &it->second.node;
    for (const auto& s : p.steps) {
        // Without `create` the step changes nothing.
        node = step_into(const_cast<xmp_node&>(*node), s, false);
        if (!node)
            return nullptr;
    }
    return node;
}

} // namespace

// The property map is ordered by (namespace, name); sorting on seq gives the order in which
// entries were added instead. The pointers refer into props_ and go stale when it changes.
std::vector<const xmp_node*> xmp_meta::top_level_nodes() const
{
    std::vector<const entry*> entries;
    entries.reserve(props_.size());
    for (const auto& [key, e] : props_)
        entries.push_back(&e);
    std::sort(entries.begin(), entries.end(), [](const entry* a, const entry* b) { return a->seq < b->seq; });
    std::vector<const xmp_node*> out;
    out.reserve(entries.size());
    for (const entry* e : entries)
        out.push_back(&e->node);
    return out;
}

bool xmp_meta::does_property_exist(std::string_view ns, std::string_view path) const
{
    parsed_path p = parse_path(*this, ns, path);
    return locate(props_, p) != nullptr;
}

// Parse errors throw. A missing property returns false and leaves value and options untouched.
bool xmp_meta::get_property(std::string_view ns, std::string_view path, std::string* value, uint32_t* options) const
{
    parsed_path p = parse_path(*this, ns, path);
    const xmp_node* n = locate(props_, p);
    if (!n)
        return false;
    if (value)
        *value = n->value;
    // The stored options carry only form and URI bits; the qualifier, language and is-qualifier
    // flags are derived here on each call.
    if (options) {
        uint32_t o = n->options;
        if (!n->qualifiers.empty())
            o |= prop_has_qualifiers;
        if (!n->qualifiers.empty() && n->qualifiers.front().ns == ns_xml && n->qualifiers.front().name == "lang")
            o |= prop_has_lang;
        if (!p.steps.empty() && p.steps.back().kind == path_step::qualifier)
            o |= prop_is_qualifier;
        *options = o;
    }
    return true;
}

// Reads the text through get_property. The value is written only after the whole text has
// converted, so a failed conversion leaves it as it was.
bool xmp_meta::get_property_int(std::string_view ns, std::string_view path, int32_t* value) const
{
    std::string text;
    uint32_t options = 0;
    if (!get_property(ns, path, &text, &options))
        return false;
    if (options & composite_bits)
        throw XMP_Error(xmp_err_bad_xpath, "Property must be simple");
    int32_t v = to_int32(text);
    if (value)
        *value = v;
    return true;
}

// All option checks and the UTF-8 check run before the path is parsed or anything changes. For
// example, prop_array_is_ordered alone throws because the array bit is missing, and a composite
// with a non-empty value throws.
void xmp_meta::set_property(std::string_view ns, std::string_view path, std::string_view value, uint32_t options)
{
    if (options & ~(composite_bits | prop_value_is_uri))
        throw XMP_Error(xmp_err_bad_options, "Unsupported property options");
    const bool composite = (options & composite_bits) != 0;
    if (composite && (!value.empty() || (options & prop_value_is_uri)))
        throw XMP_Error(xmp_err_bad_options, "Structs and arrays cannot have a value");
    if ((options & prop_value_is_struct) && (options & array_form_bits))
        throw XMP_Error(xmp_err_bad_options, "A node cannot be both a struct and an array");
    if ((options & array_form_bits) && !(options & prop_value_is_array))
        throw XMP_Error(xmp_err_bad_options, "Array form bits need the array bit");
    check_text(value);
    parsed_path p = parse_path(*this, ns, path);
    auto key = std::make_pair(p.ns, p.name);
    auto it = props_.find(key);
    bool created_top = false;
    if (it == props_.end()) {
        // A new top-level property gets the next sequence number, so it lists after all existing
        // ones.
        it = props_.emplace(key, entry{next_seq_++, xmp_node{p.ns, p.name, {}, 0, {}, {}}}).first;
        created_top = true;
    }
    try {
        xmp_node* node = &it->second.node;
        for (const auto& s : p.steps)
            node = step_into(*node, s, true);
        if (composite) {
            // Setting the same form again keeps the children. A different form is taken only by a
            // plain node with no value, whose children are then cleared.
            if ((node->options & composite_bits) != (options & composite_bits)) {
                if (is_composite(*node) || !node->value.empty() || (node->options & prop_value_is_uri))
                    throw XMP_Error(xmp_err_bad_xpath, "Node already has another form");
                node->options = options & composite_bits;
                node->children.clear();
            }
        } else {
            if (is_composite(*node))
                throw XMP_Error(xmp_err_bad_xpath, "Composite nodes cannot have values");
            node->value = std::string(value);
            // Assigning a value resets the options to just the URI bit from this call.
            node->options = options & prop_value_is_uri;
        }
    } catch (...) {
        if (created_top)
            props_.erase(it);
        throw;
    }
}

void xmp_meta::set_property_int(std::string_view ns, std::string_view path, int32_t value, uint32_t options)
{
    set_property(ns, path, std::to_string(value), options);
}

void xmp_meta::set_property_bool(std::string_view ns, std::string_view path, bool value, uint32_t options)
{
    // Booleans are stored as the text "True" or "False".
    set_property(ns, path, value ? "True" : "False", options);
}

// A missing property or step returns quietly. Without steps, the whole top-level entry goes.
void xmp_meta::delete_property(std::string_view ns, std::string_view path)
{
    parsed_path p = parse_path(*this, ns, path);
    auto it = props_.find(std::make_pair(p.ns, p.name));
    if (it == props_.end())
        return;
    if (p.steps.empty()) {
        props_.erase(it);
        return;
    }
    xmp_node* parent = &it->second.node;
    // Walks to the parent without creating anything, so a path that misses changes nothing.
    for (size_t i = 0; i + 1 < p.steps.size(); ++i) {
        parent = step_into(*parent, p.steps[i], false);
        if (!parent)
            return;
    }
    const path_step& last = p.steps.back();
    xmp_node* target = step_into(*parent, last, false);
    if (!target)
        return;
    std::vector<xmp_node>& list = last.kind == path_step::qualifier ? parent->qualifiers : parent->children;
    // target points into list, so its offset from list.data() is the element's index. Removing an
    // array item shifts later ones down: deleting "[2]" of three makes the old third item "[2]".
    list.erase(list.begin() + (target - list.data()));
}

// An array_options of zero means using the existing array in whatever form it has. A new array
// needs an explicit form, and an existing one must match a given form exactly, so requesting
// prop_array_is_ordered on an unordered array throws.
void xmp_meta::append_array_item(std::string_view ns, std::string_view array_path, uint32_t array_options,
                                 std::string_view value, uint32_t item_options)
{
    if (array_options & ~array_form_bits)
        throw XMP_Error(xmp_err_bad_options, "Only array form options are allowed");
    if (array_options && !(array_options & prop_value_is_array))
        throw XMP_Error(xmp_err_bad_options, "Array form bits need the array bit");
    if (item_options & ~(composite_bits | prop_value_is_uri))
        throw XMP_Error(xmp_err_bad_options, "Unsupported item options");
    uint32_t existing = 0;
    if (get_property(ns, array_path, nullptr, &existing)) {
        if (!(existing & prop_value_is_array))
            throw XMP_Error(xmp_err_bad_xpath, "The named property is not an array");
        if (array_options && (existing & array_form_bits) != array_options)
            throw XMP_Error(xmp_err_bad_options, "Mismatch of array form");
    } else {
        if (!array_options)
            throw XMP_Error(xmp_err_bad_options, "Explicit array form needed to create an array");
        set_property(ns, array_path, {}, array_options);
    }
    size_t count = count_array_items(ns, array_path);
    // The new item's path is one past the count, the single index that step_into will create.
    std::string item_path = std::string(array_path) + "[" + std::to_string(count + 1) + "]";
    set_property(ns, item_path, value, item_options);
}

// A missing array counts as 0 items; an existing non-array throws.
size_t xmp_meta::count_array_items(std::string_view ns, std::string_view array_path) const
{
    parsed_path p = parse_path(*this, ns, array_path);
    const xmp_node* n = locate(props_, p);
    if (!n)
        return 0;
    if (!is_array(*n))
        throw XMP_Error(xmp_err_bad_xpath, "The named property is not an array");
    return n->children.size();
}

// Top-level properties come in insertion order, and an empty ns keeps all of them. Each gets
// "prefix:name", followed by its subtree unless iter_just_children is set.
std::vector<std::string> xmp_meta::iterate(std::string_view ns, uint32_t options) const
{
    std::vector<std::string> out;
    for (const xmp_node* n : top_level_nodes()) {
        if (!ns.empty() && n->ns != ns)
            continue;
        out.push_back(prefix_for(*this, n->ns) + ":" + n->name);
        if (!(options & iter_just_children))
            list_below(*this, *n, out.back(), options, out);
    }
    return out;
}

// Applying an object to itself does nothing.
void xmp_meta::apply_template(const xmp_meta& tmpl, uint32_t actions)
{
    if (&tmpl == this)
        return;
    // template_clear_unnamed first drops every top-level property whose (ns, name) the template
    // lacks.
    if (actions & template_clear_unnamed) {
        for (auto it = props_.begin(); it != props_.end();)
            it = tmpl.props_.count(it->first) ? std::next(it) : props_.erase(it);
    }
    for (const xmp_node* t : tmpl.top_level_nodes()) {
        auto key = std::make_pair(t->ns, t->name);
        auto it = props_.find(key);
        if (it != props_.end()) {
            if (!(actions & template_replace_existing))
                continue;
            // With template_replace_with_delete_empty, an empty simple template property removes
            // the matching one here, and such a property is never added.
            if ((actions & template_replace_with_delete_empty) && !is_composite(*t) && t->value.empty()) {
                props_.erase(it);
                continue;
            }
            // A replaced property takes the template's whole subtree but keeps its sequence
            // number, so its place in iteration order stays.
            it->second.node = *t;
        } else if (actions & template_add_new) {
            if ((actions & template_replace_with_delete_empty) && !is_composite(*t) && t->value.empty())
                continue;
            props_.emplace(key, entry{next_seq_++, *t});
        }
    }
    // Carry over the prefixes the template's packet declared.
    std::vector<std::pair<std::string, std::string>> wanted;
    // For each namespace now in use, the template's prefix is wanted. add_local_prefixes skips
    // URIs the registry knows or this object already maps, and an empty wanted prefix falls back
    // to "nsN".
    for (const std::string& uri : namespaces_used(*this))
        wanted.emplace_back(uri, prefix_for(tmpl, uri));
    add_local_prefixes(*this, wanted);
}

} // namespace kv::xmp
