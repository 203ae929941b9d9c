// Packet writing: one rdf:Description holding every property, in the
// order they were added, optionally inside the xpacket wrapper with padding.
#include <map>
#include <set>

#include "platform/xmp/xmp_internal.h"
#include "platform/xmp/xmp_meta.h"

namespace kv::xmp {
namespace {

// Any other bit is refused by serialize_to_buffer.
constexpr uint32_t known_serial_options =
    serial_omit_packet_wrapper | serial_read_only_packet | serial_use_compact_format;
constexpr uint32_t default_padding = 2048;

// &, <, > and carriage return are always escaped; a raw CR would come back as a line feed after
// XML line-end handling. In attributes the quote, tab and line feed are also escaped, since
// attribute normalisation would turn them into spaces. Attributes are always written with double
// quotes.
void escape(std::string& out, std::string_view s, bool attribute)
{
    for (char c : s) {
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '\r':
            out += "&#xD;";
            break;
        case '"':
            out += attribute ? "&quot;" : "\"";
            break;
        case '\t':
            out += attribute ? "&#x9;" : "\t";
            break;
        case '\n':
            out += attribute ? "&#xA;" : "\n";
            break;
        default:
            out += c;
        }
    }
}

bool is_lang(const xmp_node& q)
{
    return q.ns == ns_xml && q.name == "lang";
}

struct writer {
    std::string out;
    // Keys are views into the `uris` list built in serialize_to_buffer.
    std::map<std::string_view, std::string> prefix; // uri -> prefix used in this packet
    std::string_view newline, indent;

    void pad(int level)
    {
        for (int i = 0; i < level; ++i)
            out += indent;
    }
    // at() throws instead of inserting when a namespace has no prefix entry.
    std::string qname(const xmp_node& n) const { return prefix.at(n.ns) + ":" + n.name; }

    // One property element. `bare` writes the node without its qualifiers
    // (the rdf:value of the qualified form).
    void node(const std::string& name, const xmp_node& n, int level, bool bare = false)
    {
        // Other qualifiers switch to the qualified form <p
        // rdf:parseType="Resource"><rdf:value>v</rdf:value><ex:q>1</ex:q></p>, which
        // fix_qualified_value turns back into a value with qualifiers. xml:lang stays an attribute
        // on the outer element in every form.
        const xmp_node* lang = nullptr;
        bool other_quals = false;
        if (!bare)
            for (const auto& q : n.qualifiers) {
                if (is_lang(q))
                    lang = &q;
                else
                    other_quals = true;
            }
        pad(level);
        out += "<" + name;
        if (lang) {
            out += " xml:lang=\"";
            escape(out, lang->value, true);
            out += "\"";
        }
        if (other_quals) {
            out += " rdf:parseType=\"Resource\">";
            out += newline;
            node("rdf:value", n, level + 1, true);
            for (const auto& q : n.qualifiers)
                if (!is_lang(q))
                    node(qname(q), q, level + 1);
            close(name, level);
            return;
        }
        // An empty struct is written self-closed, a parseType Resource element without fields.
        if (n.options & prop_value_is_struct) {
            out += " rdf:parseType=\"Resource\"";
            if (n.children.empty()) {
                out += "/>";
                out += newline;
                return;
            }
            out += ">";
            out += newline;
            for (const auto& f : n.children)
                node(qname(f), f, level + 1);
            close(name, level);
        } else if (n.options & prop_value_is_array) {
            // Alt is tested first because an Alt also carries the ordered bit.
            const char* form = (n.options & prop_array_is_alternate) ? "rdf:Alt"
                               : (n.options & prop_array_is_ordered) ? "rdf:Seq"
                                                                     : "rdf:Bag";
            out += ">";
            out += newline;
            pad(level + 1);
            out += "<";
            out += form;
            // An empty array is written as a self-closed rdf:Bag, Seq or Alt, which parses back as
            // an array with no items.
            if (n.children.empty()) {
                out += "/>";
                out += newline;
            } else {
                out += ">";
                out += newline;
                for (const auto& item : n.children)
                    node("rdf:li", item, level + 2);
                pad(level + 1);
                out += "</";
                out += form;
                out += ">";
                out += newline;
            }
            close(name, level);
        } else if (n.options & prop_value_is_uri) {
            out += " rdf:resource=\"";
            escape(out, n.value, true);
            out += "\"/>";
            out += newline;
        } else {
            out += ">";
            escape(out, n.value, false);
            out += "</" + name + ">";
            out += newline;
        }
    }

    void close(const std::string& name, int level)
    {
        pad(level);
        out += "</" + name + ">";
        out += newline;
    }
};

} // namespace

std::string xmp_meta::serialize_to_buffer(uint32_t options, uint32_t padding, std::string_view newline,
                                          std::string_view indent) const
{
    if (options & ~known_serial_options)
        throw XMP_Error(xmp_err_bad_options, "Unsupported serialisation options");
    const bool wrapper = !(options & serial_omit_packet_wrapper);
    // The read-only mark lives in the trailer, which only the wrapper writes.
    if (!wrapper && (options & serial_read_only_packet))
        throw XMP_Error(xmp_err_bad_options, "Read-only packet needs the packet wrapper");
    // Newline and indent are written unescaped, so they must be XML text made only of white space.
    if (!is_xml_text(newline) || !is_xml_text(indent) ||
        newline.find_first_not_of(" \t\r\n") != std::string_view::npos ||
        indent.find_first_not_of(" \t") != std::string_view::npos)
        throw XMP_Error(xmp_err_bad_param, "Newline and indent must be white space");

    writer w;
    w.newline = newline;
    w.indent = indent;

    // One prefix per namespace in this packet, unique within it.
    std::vector<std::string> uris = namespaces_used(*this);
    // Prefixes the writer hard-codes are taken from the start. A namespace whose prefix is empty
    // or already used gets "ns1", "ns2" and so on; the counter keeps rising, so a taken "nsN" is
    // skipped.
    std::set<std::string> taken{"x", "rdf", "xml"};
    int counter = 0;
    for (const std::string& uri : uris) {
        // The xml prefix is predefined and is never declared.
        if (uri == ns_xml) {
            w.prefix[uri] = "xml";
            continue;
        }
        std::string p = prefix_for(*this, uri);
        while (p.empty() || taken.count(p))
            p = "ns" + std::to_string(++counter);
        taken.insert(p);
        w.prefix[uri] = p;
    }

    std::string& out = w.out;
    if (wrapper) {
        out += "<?xpacket begin=\"\xEF\xBB\xBF\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>";
        out += newline;
    }
    out += "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\">";
    out += newline;
    w.pad(1);
    out += "<rdf:RDF xmlns:rdf=\"";
    out += ns_rdf;
    out += "\">";
    out += newline;
    w.pad(2);
    out += "<rdf:Description rdf:about=\"\"";
    // Declarations come out in URI order, not in property order.
    for (const auto& [uri, p] : w.prefix) {
        if (uri == ns_xml)
            continue;
        out += newline;
        w.pad(4);
        out += "xmlns:" + p + "=\"";
        escape(out, uri, true);
        out += "\"";
    }
    const bool compact = (options & serial_use_compact_format) != 0;
    // Only plain simple values without qualifiers become attributes; parsing reads Description
    // attributes back as simple properties.
    auto as_attribute = [&](const xmp_node& n) {
        return compact && n.qualifiers.empty() &&
               !(n.options & (prop_value_is_struct | prop_value_is_array | prop_value_is_uri));
    };
    std::vector<const xmp_node*> nodes = top_level_nodes();
    bool has_elements = false;
    // The first pass writes the attribute properties and notes whether any property needs an
    // element; with none, the Description closes itself.
    for (const xmp_node* n : nodes) {
        if (!as_attribute(*n)) {
            has_elements = true;
            continue;
        }
        out += newline;
        w.pad(4);
        out += w.qname(*n) + "=\"";
        escape(out, n->value, true);
        out += "\"";
    }
    if (!has_elements) {
        out += "/>";
        out += newline;
    } else {
        out += ">";
        out += newline;
        for (const xmp_node* n : nodes)
            if (!as_attribute(*n))
                w.node(w.qname(*n), *n, 3);
        w.close("rdf:Description", 2);
    }
    w.close("rdf:RDF", 1);
    w.close("x:xmpmeta", 0);
    if (wrapper) {
        // Padding is written in lines of up to 100 bytes, 99 spaces and a newline, with the last
        // chunk all spaces. For 250: 100, 100, then 50 spaces, 250 bytes in total.
        uint32_t left = padding ? padding : default_padding;
        while (left > 0) {
            uint32_t line = left < 100 ? left : 100;
            out.append(line - 1, ' ');
            out += line == left ? ' ' : '\n';
            left -= line;
        }
        out += (options & serial_read_only_packet) ? "<?xpacket end=\"r\"?>" : "<?xpacket end=\"w\"?>";
    }
    return out;
}

} // namespace kv::xmp
