// Packet parsing: expat builds a small element tree (no DOCTYPE, no entity
// declarations, bounded size and depth), then the RDF/XML forms XMP uses are
// turned into properties.
#include <expat.h>

#include <algorithm>
#include <memory>

#include "platform/xmp/xmp_internal.h"
#include "platform/xmp/xmp_meta.h"

namespace kv::xmp {
namespace {

// With triplets on, expat reports a name as "uri", separator, "local", separator, "prefix";
// split_name cuts on this character.
constexpr char ns_sep = '\x01'; // cannot occur in XML text, so never in a URI

struct xml_attr {
    std::string ns, name, prefix, value;
};

// `text` gathers all character data of the element, including white space between child elements,
// which later checks test with blank().
struct xml_elem {
    std::string ns, name, prefix;
    std::vector<xml_attr> attrs;
    std::vector<std::unique_ptr<xml_elem>> kids;
    std::string text;
};

// `stack` holds raw pointers to the open elements, owned through `root`; `nodes` counts elements
// plus attributes against max_parsed_nodes.
struct dom_builder {
    XML_Parser parser = nullptr;
    std::unique_ptr<xml_elem> root;
    std::vector<xml_elem*> stack;
    size_t nodes = 0;
    const char* failure = nullptr;                             // our own refusal, set before stopping
    std::vector<std::pair<std::string, std::string>> declared; // (uri, prefix)

    // Only the first reason is kept. The stop is not resumable, so XML_Parse returns an error and
    // build_dom reports this text instead of a generic one.
    void refuse(const char* why)
    {
        if (!failure)
            failure = why;
        XML_StopParser(parser, XML_FALSE);
    }
};

// "uri<sep>Name<sep>p" gives ns "uri", name "Name", prefix "p"; "uri<sep>Name" gives an empty
// prefix; "Name" with no separator clears both ns and prefix.
void split_name(const XML_Char* raw, std::string& ns, std::string& name, std::string& prefix)
{
    std::string_view s(raw);
    size_t a = s.find(ns_sep);
    if (a == std::string_view::npos) {
        ns.clear();
        prefix.clear();
        name = std::string(s);
        return;
    }
    ns = std::string(s.substr(0, a));
    size_t b = s.find(ns_sep, a + 1);
    name = std::string(s.substr(a + 1, b == std::string_view::npos ? std::string_view::npos : b - a - 1));
    prefix = b == std::string_view::npos ? std::string() : std::string(s.substr(b + 1));
}

void XMLCALL on_start(void* ud, const XML_Char* name, const XML_Char** atts)
{
    auto* b = static_cast<dom_builder*>(ud);
    if (b->failure)
        return;
    // The stack holds the open ancestors, so with 64 already open the 65th nested element is
    // refused before anything is allocated for it.
    if (static_cast<int>(b->stack.size()) >= max_nesting_depth)
        return b->refuse("XMP nesting too deep");
    auto e = std::make_unique<xml_elem>();
    split_name(name, e->ns, e->name, e->prefix);
    // One for the element plus one per attribute: an element with three attributes adds 4.
    size_t count = 1;
    for (const XML_Char** a = atts; *a; a += 2) {
        xml_attr at;
        split_name(a[0], at.ns, at.name, at.prefix);
        at.value = a[1];
        e->attrs.push_back(std::move(at));
        ++count;
    }
    b->nodes += count;
    if (b->nodes > max_parsed_nodes)
        return b->refuse("XMP packet has too many nodes");
    xml_elem* raw = e.get();
    // The first element becomes the root; every later one is attached to the innermost open
    // element, keeping document order in `kids`.
    if (b->stack.empty()) {
        b->root = std::move(e);
    } else {
        b->stack.back()->kids.push_back(std::move(e));
    }
    b->stack.push_back(raw);
}

void XMLCALL on_end(void* ud, const XML_Char*)
{
    auto* b = static_cast<dom_builder*>(ud);
    if (!b->stack.empty())
        b->stack.pop_back();
}

// Character data can arrive in several calls, so pieces are appended; text outside any element is
// dropped.
void XMLCALL on_text(void* ud, const XML_Char* s, int len)
{
    auto* b = static_cast<dom_builder*>(ud);
    if (!b->failure && !b->stack.empty() && len > 0)
        b->stack.back()->text.append(s, static_cast<size_t>(len));
}

void XMLCALL on_doctype(void* ud, const XML_Char*, const XML_Char*, const XML_Char*, int)
{
    static_cast<dom_builder*>(ud)->refuse("DOCTYPE not allowed in XMP");
}

void XMLCALL on_entity(void* ud, const XML_Char*, int, const XML_Char*, int, const XML_Char*, const XML_Char*,
                       const XML_Char*, const XML_Char*)
{
    static_cast<dom_builder*>(ud)->refuse("Entity declarations not allowed in XMP");
}

// Declarations are kept in document order; default namespaces (null prefix) and undeclarations
// (empty URI) are skipped.
void XMLCALL on_ns_start(void* ud, const XML_Char* prefix, const XML_Char* uri)
{
    auto* b = static_cast<dom_builder*>(ud);
    if (prefix && uri && *uri)
        b->declared.emplace_back(uri, prefix);
}

// Frees the parser on every way out of build_dom, including the throws.
struct parser_owner {
    XML_Parser p;
    ~parser_owner() { XML_ParserFree(p); }
};

std::unique_ptr<xml_elem> build_dom(std::string_view packet, dom_builder& b)
{
    // The size bound is checked first; it also keeps the length within int for the XML_Parse call.
    if (packet.size() > max_packet_bytes)
        throw XMP_Error(xmp_err_bad_xml, "XMP packet too large");
    parser_owner owner{XML_ParserCreateNS(nullptr, ns_sep)};
    if (!owner.p)
        throw XMP_Error(xmp_err_internal_failure, "Cannot create the XML parser");
    b.parser = owner.p;
    // Triplet mode makes each reported name carry the prefix the packet used, stored in
    // xml_elem::prefix.
    XML_SetReturnNSTriplet(owner.p, 1);
    XML_SetUserData(owner.p, &b);
    XML_SetElementHandler(owner.p, on_start, on_end);
    XML_SetCharacterDataHandler(owner.p, on_text);
    XML_SetStartDoctypeDeclHandler(owner.p, on_doctype);
    XML_SetEntityDeclHandler(owner.p, on_entity);
    XML_SetStartNamespaceDeclHandler(owner.p, on_ns_start);
    // External parameter entities are never read.
    XML_SetParamEntityParsing(owner.p, XML_PARAM_ENTITY_PARSING_NEVER);
    XML_Status st = XML_Parse(owner.p, packet.data(), static_cast<int>(packet.size()), XML_TRUE);
    // A refusal also makes XML_Parse fail, so it is checked first to throw the specific reason.
    if (b.failure)
        throw XMP_Error(xmp_err_bad_xml, b.failure);
    if (st != XML_STATUS_OK)
        throw XMP_Error(xmp_err_bad_xml, "XML parsing failure");
    return std::move(b.root);
}

// ---- RDF to properties ----------------------------------------------------

bool rdf_named(const xml_elem& e, std::string_view name)
{
    return e.ns == ns_rdf && e.name == name;
}
bool rdf_named(const xml_attr& a, std::string_view name)
{
    return a.ns == ns_rdf && a.name == name;
}
bool is_lang(const xml_attr& a)
{
    return a.ns == ns_xml && a.name == "lang";
}

// Only space, tab, line feed and carriage return count; an empty string is blank.
bool blank(std::string_view s)
{
    return std::all_of(s.begin(), s.end(), [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; });
}

[[noreturn]] void bad_rdf(const char* why)
{
    throw XMP_Error(xmp_err_bad_rdf, why);
}

xmp_node lang_qualifier(const std::string& value)
{
    return xmp_node{ns_xml, "lang", value, 0, {}, {}};
}

// A property or field needs a namespace, and it may not be the xml one.
void check_name(const std::string& ns)
{
    if (ns.empty() || ns == ns_xml)
        bad_rdf("XMP property without a proper namespace");
}

// Attributes that carry fields or values. Unqualified attributes are old
// RDF noise; of the RDF namespace only rdf:value carries content.
bool content_attr(const xml_attr& a)
{
    // xml:lang is excluded here because callers turn it into a qualifier.
    if (a.ns.empty() || a.ns == ns_xml)
        return false;
    if (a.ns == ns_rdf)
        return a.name == "value";
    return true;
}

void parse_property(const xml_elem& e, xmp_node& node);

// rdf:value among the fields makes the node a qualified value: the value
// comes from rdf:value, the other fields become its qualifiers.
void fix_qualified_value(xmp_node& node)
{
    // Example: fields rdf:value="v" and ex:q="1" give node value "v" with qualifier ex:q.
    // Qualifiers come from the node's own (such as xml:lang from the element), then the remaining
    // fields, then those of rdf:value itself.
    auto it = std::find_if(node.children.begin(), node.children.end(),
                           [](const xmp_node& c) { return c.ns == ns_rdf && c.name == "value"; });
    if (it == node.children.end())
        return;
    xmp_node value = std::move(*it);
    node.children.erase(it);
    std::vector<xmp_node> quals = std::move(node.qualifiers);
    for (auto& f : node.children)
        quals.push_back(std::move(f));
    for (auto& q : value.qualifiers)
        quals.push_back(std::move(q));
    node.value = std::move(value.value);
    // The options of rdf:value replace the struct bit, so the value may itself be a URI, struct or
    // array.
    node.options = value.options;
    node.children = std::move(value.children);
    // An xml:lang on both the element and its rdf:value ends up twice in the list and is refused
    // below.
    node.qualifiers.clear();
    // xml:lang first, then the rest in document order; no duplicates.
    std::stable_partition(quals.begin(), quals.end(),
                          [](const xmp_node& q) { return q.ns == ns_xml && q.name == "lang"; });
    for (auto& q : quals) {
        for (const auto& have : node.qualifiers)
            if (have.ns == q.ns && have.name == q.name)
                bad_rdf("Duplicate qualifier");
        node.qualifiers.push_back(std::move(q));
    }
}

// Fields of a struct node from an element's attributes and child elements.
void parse_fields(const xml_elem& e, xmp_node& node, bool with_attrs)
{
    // Attribute fields are added before element fields. Child elements of the RDF namespace are
    // refused except rdf:value, which fix_qualified_value then consumes.
    node.options |= prop_value_is_struct;
    if (with_attrs)
        for (const auto& a : e.attrs) {
            if (!content_attr(a))
                continue;
            node.children.push_back({a.ns, a.name, a.value, 0, {}, {}});
        }
    if (!blank(e.text))
        bad_rdf("Text mixed with fields");
    for (const auto& k : e.kids) {
        if (k->ns == ns_rdf && k->name != "value")
            bad_rdf("Unexpected RDF element among fields");
        check_name(k->ns);
        xmp_node f{k->ns, k->name, {}, 0, {}, {}};
        parse_property(*k, f);
        node.children.push_back(std::move(f));
    }
    fix_qualified_value(node);
}

void parse_array(const xml_elem& arr, xmp_node& node)
{
    // Seq sets ordered, Alt sets ordered and alternate, and Bag leaves only the array bit. Items
    // are parsed with parse_property and keep an empty name.
    node.options |= prop_value_is_array;
    if (rdf_named(arr, "Seq"))
        node.options |= prop_array_is_ordered;
    else if (rdf_named(arr, "Alt"))
        node.options |= prop_array_is_ordered | prop_array_is_alternate;
    if (!blank(arr.text))
        bad_rdf("Text inside an array");
    for (const auto& k : arr.kids) {
        if (!rdf_named(*k, "li"))
            bad_rdf("Array items must be rdf:li");
        xmp_node item;
        parse_property(*k, item);
        node.children.push_back(std::move(item));
    }
    // Alt-text needs at least one item, each simple and with xml:lang as its first qualifier; an
    // empty Alt never gets the flag.
    if ((node.options & prop_array_is_alternate) && !node.children.empty() &&
        std::all_of(node.children.begin(), node.children.end(), [](const xmp_node& c) {
            return !c.qualifiers.empty() && c.qualifiers.front().ns == ns_xml && c.qualifiers.front().name == "lang" &&
                   !(c.options & (prop_value_is_struct | prop_value_is_array));
        }))
        node.options |= prop_array_is_alt_text;
}

// The forms are tried in a fixed order and exclude one another: parseType Resource, rdf:resource,
// one node element, property attributes as fields, then plain text.
void parse_property(const xml_elem& e, xmp_node& node)
{
    const xml_attr* parse_type = nullptr;
    const xml_attr* resource = nullptr;
    bool has_content_attr = false;
    for (const auto& a : e.attrs) {
        // Inserted at the front, so xml:lang stays the first qualifier.
        if (is_lang(a))
            node.qualifiers.insert(node.qualifiers.begin(), lang_qualifier(a.value));
        else if (rdf_named(a, "parseType"))
            parse_type = &a;
        else if (rdf_named(a, "resource"))
            resource = &a;
        else if (content_attr(a))
            has_content_attr = true;
    }
    if (parse_type) {
        // Other parse types such as Literal or Collection give bad_xmp rather than bad_rdf.
        if (parse_type->value != "Resource")
            throw XMP_Error(xmp_err_bad_xmp, "Only rdf:parseType=\"Resource\" is supported");
        if (resource || has_content_attr)
            bad_rdf("Attributes not allowed with parseType Resource");
        return parse_fields(e, node, false);
    }
    if (resource) {
        // Text must be truly empty here, not just blank: even white space inside an rdf:resource
        // element is refused.
        if (!e.kids.empty() || !e.text.empty() || has_content_attr)
            bad_rdf("rdf:resource property must be empty");
        node.value = resource->value;
        node.options |= prop_value_is_uri;
        return;
    }
    // White space around the single node element is allowed; anything else beside it is refused.
    if (!e.kids.empty()) {
        if (e.kids.size() != 1 || !blank(e.text) || has_content_attr)
            bad_rdf("Property element must hold one node element");
        const xml_elem& k = *e.kids.front();
        if (rdf_named(k, "Bag") || rdf_named(k, "Seq") || rdf_named(k, "Alt"))
            return parse_array(k, node);
        if (rdf_named(k, "Description")) {
            for (const auto& a : k.attrs)
                if (is_lang(a))
                    node.qualifiers.insert(node.qualifiers.begin(), lang_qualifier(a.value));
            return parse_fields(k, node, true);
        }
        bad_rdf("Unsupported node element inside a property");
    }
    // E.g. <exif:Flash exif:Fired="True"/> becomes a struct whose fields are the attributes.
    if (has_content_attr) {
        if (!e.text.empty())
            bad_rdf("Text with property attributes");
        return parse_fields(e, node, true);
    }
    // Plain text is kept exactly, white space included.
    node.value = e.text;
}

// Properties may nest less deeply than elements: written back, a level of
// properties can take two levels of elements (array and item), and our own
// output must always parse again.
constexpr int max_property_depth = (max_nesting_depth - 8) / 2;

// Duplicate names among struct fields (anywhere) are a malformed packet, and
// so is nesting beyond what the writer can give back.
void check_node(const xmp_node& n, int depth = 1)
{
    // Depth starts at 1 for a top-level property and grows by one for each field, item or
    // qualifier; max_property_depth works out to (64 - 8) / 2 = 28. Sorting the (ns, name) pairs
    // puts duplicates next to each other.
    if (depth > max_property_depth)
        throw XMP_Error(xmp_err_bad_xmp, "XMP properties nested too deeply");
    if ((n.options & prop_value_is_struct) && n.children.size() > 1) {
        std::vector<std::pair<std::string_view, std::string_view>> keys;
        keys.reserve(n.children.size());
        for (const auto& c : n.children)
            keys.emplace_back(c.ns, c.name);
        std::sort(keys.begin(), keys.end());
        if (std::adjacent_find(keys.begin(), keys.end()) != keys.end())
            bad_rdf("Duplicate struct field");
    }
    for (const auto& c : n.children)
        check_node(c, depth + 1);
    for (const auto& q : n.qualifiers)
        check_node(q, depth + 1);
}

const xml_elem* find_rdf(const xml_elem& e)
{
    // Depth first, and the first rdf:RDF found is used wherever it sits, so the x:xmpmeta wrapper
    // is optional.
    if (rdf_named(e, "RDF"))
        return &e;
    for (const auto& k : e.kids)
        if (const xml_elem* r = find_rdf(*k))
            return r;
    return nullptr;
}

} // namespace

void xmp_meta::parse_from_buffer(std::string_view packet, uint32_t /*options*/)
{
    dom_builder b;
    std::unique_ptr<xml_elem> root = build_dom(packet, b);

    // Everything is built in `fresh` and assigned only at the end, so a throw anywhere leaves this
    // object's content unchanged.
    xmp_meta fresh;
    const xml_elem* rdf = root ? find_rdf(*root) : nullptr;
    if (rdf) {
        // Each property is checked before insertion; the same name in two rdf:Description elements
        // is refused. The sequence numbers record document order for top_level_nodes.
        auto add = [&](xmp_node node) {
            check_node(node);
            auto key = std::make_pair(node.ns, node.name);
            if (fresh.props_.count(key))
                bad_rdf("Duplicate property");
            fresh.props_.emplace(std::move(key), entry{fresh.next_seq_++, std::move(node)});
        };
        for (const auto& d : rdf->kids) {
            if (!rdf_named(*d, "Description"))
                bad_rdf("Top level of rdf:RDF must be rdf:Description");
            // Description attributes become simple top-level properties; the a.ns test also drops
            // rdf:value, which content_attr would otherwise accept.
            for (const auto& a : d->attrs)
                if (content_attr(a) && a.ns != ns_rdf)
                    add(xmp_node{a.ns, a.name, a.value, 0, {}, {}});
            if (!blank(d->text))
                bad_rdf("Text inside rdf:Description");
            for (const auto& k : d->kids) {
                // The namespace check comes first, so an element without a namespace reports that
                // fault rather than the RDF one.
                check_name(k->ns);
                if (k->ns == ns_rdf)
                    bad_rdf("RDF element used as a property");
                xmp_node node{k->ns, k->name, {}, 0, {}, {}};
                parse_property(*k, node);
                add(std::move(node));
            }
        }
    }

    // Keep the packet's own prefixes for the namespaces its properties use
    // that the registry lacks.
    std::map<std::string_view, std::string_view> first_declared;
    // emplace keeps the first declaration of each URI; later prefixes for it are ignored. The
    // views point into b.declared, which outlives this map.
    for (const auto& [uri, prefix] : b.declared)
        first_declared.emplace(uri, prefix);
    std::vector<std::pair<std::string, std::string>> wanted;
    for (const std::string& uri : namespaces_used(fresh)) {
        auto it = first_declared.find(uri);
        // An empty prefix is passed when the packet never declared the URI.
        wanted.emplace_back(uri, it == first_declared.end() ? std::string() : std::string(it->second));
    }
    add_local_prefixes(fresh, wanted);
    *this = std::move(fresh);
}

} // namespace kv::xmp
