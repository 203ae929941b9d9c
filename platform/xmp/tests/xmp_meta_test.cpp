#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>

#include "platform/xmp/xmp_meta.h"
#include "tests/support/command.h"
#include "tests/support/temp_folder.h"

using namespace kv::xmp;

namespace {

// A sidecar in the style raw editors write: attributes, nested structs,
// every array form, alt-text, a URI, general qualifiers and a namespace
// the registry does not know.
const char* const editor_packet = R"(<?xpacket begin="﻿" id="W5M0MpCehiHzreSzNTczkc9d"?>
<x:xmpmeta xmlns:x="adobe:ns:meta/" x:xmptk="Editor 1.0">
 <rdf:RDF xmlns:rdf="http://www.w3.org/1999/02/22-rdf-syntax-ns#">
  <rdf:Description rdf:about=""
    xmlns:tiff="http://ns.adobe.com/tiff/1.0/"
    xmlns:exif="http://ns.adobe.com/exif/1.0/"
    xmlns:dc="http://purl.org/dc/elements/1.1/"
    xmlns:crs="http://ns.adobe.com/camera-raw-settings/1.0/"
    xmlns:xmpMM="http://ns.adobe.com/xap/1.0/mm/"
    xmlns:stEvt="http://ns.adobe.com/xap/1.0/sType/ResourceEvent#"
    xmlns:my="http://example.com/my/1.0/"
    tiff:Make="FUJIFILM"
    crs:Sharpness="25">
   <exif:Flash rdf:parseType="Resource">
    <exif:Fired>False</exif:Fired>
    <exif:Mode>2</exif:Mode>
   </exif:Flash>
   <exif:ISOSpeedRatings><rdf:Seq><rdf:li>200</rdf:li></rdf:Seq></exif:ISOSpeedRatings>
   <dc:subject><rdf:Bag><rdf:li>one</rdf:li><rdf:li>two &amp; &lt;three&gt;</rdf:li></rdf:Bag></dc:subject>
   <dc:title><rdf:Alt>
    <rdf:li xml:lang="x-default">Title</rdf:li>
    <rdf:li xml:lang="fr-FR">Titre</rdf:li>
   </rdf:Alt></dc:title>
   <dc:rights rdf:resource="http://example.com/licence"/>
   <xmpMM:History><rdf:Seq>
    <rdf:li><rdf:Description stEvt:action="saved" stEvt:when="2024-01-02T03:04:05"/></rdf:li>
    <rdf:li stEvt:action="converted" stEvt:parameters="from x to y"/>
   </rdf:Seq></xmpMM:History>
   <my:Note rdf:parseType="Resource">
    <rdf:value>noted</rdf:value>
    <my:by>someone</my:by>
   </my:Note>
   <my:Deep><rdf:Description><my:A rdf:parseType="Resource"><my:B><rdf:Bag><rdf:li>x</rdf:li></rdf:Bag></my:B></my:A></rdf:Description></my:Deep>
  </rdf:Description>
 </rdf:RDF>
</x:xmpmeta>
<?xpacket end="w"?>)";

std::string text_of(const xmp_meta& m, const char* ns, const char* path)
{
    std::string v;
    EXPECT_TRUE(m.get_property(ns, path, &v)) << path;
    return v;
}

// Property-by-property equality (value, form and qualifiers, recursively).
void expect_same_nodes(const xmp_node& a, const xmp_node& b)
{
    EXPECT_EQ(a.ns, b.ns);
    EXPECT_EQ(a.name, b.name);
    EXPECT_EQ(a.value, b.value) << a.name;
    EXPECT_EQ(a.options & 0xF02u, b.options & 0xF02u) << a.name;
    ASSERT_EQ(a.children.size(), b.children.size()) << a.name;
    for (size_t i = 0; i < a.children.size(); ++i)
        expect_same_nodes(a.children[i], b.children[i]);
    ASSERT_EQ(a.qualifiers.size(), b.qualifiers.size()) << a.name;
    for (size_t i = 0; i < a.qualifiers.size(); ++i)
        expect_same_nodes(a.qualifiers[i], b.qualifiers[i]);
}

void expect_same(const xmp_meta& a, const xmp_meta& b)
{
    auto na = a.top_level_nodes();
    auto nb = b.top_level_nodes();
    ASSERT_EQ(na.size(), nb.size());
    for (size_t i = 0; i < na.size(); ++i)
        expect_same_nodes(*na[i], *nb[i]);
}

int32_t error_of(const std::function<void()>& f)
{
    try {
        f();
    } catch (const XMP_Error& e) {
        return e.id();
    }
    return -1;
}

} // namespace

TEST(XmpMeta, ParsesEveryFormAnEditorWrites)
{
    xmp_meta m;
    m.parse_from_buffer(editor_packet);
    constexpr const char* my = "http://example.com/my/1.0/";
    constexpr const char* st = "http://ns.adobe.com/xap/1.0/sType/ResourceEvent#";
    EXPECT_EQ(text_of(m, ns_tiff, "Make"), "FUJIFILM");
    EXPECT_EQ(text_of(m, ns_tiff, "tiff:Make"), "FUJIFILM");
    EXPECT_EQ(text_of(m, ns_exif, "Flash/exif:Mode"), "2");
    EXPECT_EQ(text_of(m, ns_exif, "ISOSpeedRatings[1]"), "200");
    EXPECT_EQ(text_of(m, ns_dc, "subject[2]"), "two & <three>");
    EXPECT_EQ(text_of(m, ns_dc, "title[2]"), "Titre");
    EXPECT_EQ(text_of(m, ns_dc, "title[last()]/?xml:lang"), "fr-FR");
    EXPECT_EQ(text_of(m, my, "Note"), "noted");
    EXPECT_EQ(text_of(m, my, "Note/?my:by"), "someone");
    EXPECT_EQ(text_of(m, my, "Deep/my:A/my:B[1]"), "x");
    EXPECT_EQ(text_of(m, ns_xmp_mm, "History[2]/stEvt:parameters"), "from x to y");
    (void)st;

    struct form_case {
        const char* ns;
        const char* path;
        uint32_t must_have;
    } forms[] = {
        {ns_exif, "Flash", prop_value_is_struct}, {ns_exif, "ISOSpeedRatings", prop_array_ordered},
        {ns_dc, "subject", prop_value_is_array},  {ns_dc, "title", prop_array_alternate | prop_array_is_alt_text},
        {ns_dc, "rights", prop_value_is_uri},     {ns_dc, "title[1]", prop_has_lang | prop_has_qualifiers},
        {my, "Note", prop_has_qualifiers},
    };
    for (const auto& c : forms) {
        uint32_t o = 0;
        ASSERT_TRUE(m.get_property(c.ns, c.path, nullptr, &o)) << c.path;
        EXPECT_EQ(o & c.must_have, c.must_have) << c.path;
    }
    EXPECT_EQ(m.count_array_items(ns_dc, "subject"), 2u);
}

TEST(XmpMeta, RoundTripKeepsEveryProperty)
{
    xmp_meta m;
    m.parse_from_buffer(editor_packet);
    for (uint32_t options : {0u, serial_use_compact_format, serial_read_only_packet, serial_omit_packet_wrapper}) {
        for (const char* indent : {" ", "\t", ""}) {
            std::string packet = m.serialize_to_buffer(options, 0, "\n", indent);
            xmp_meta back;
            back.parse_from_buffer(packet);
            expect_same(m, back);
            EXPECT_EQ(back.serialize_to_buffer(options, 0, "\n", indent), packet);
        }
    }
}

TEST(XmpMeta, PacketWrapperAndPadding)
{
    xmp_meta m;
    m.set_property(ns_tiff, "Make", "X");
    struct {
        uint32_t options, padding;
        const char* trailer;
        size_t pad;
    } cases[] = {
        {0, 0, "<?xpacket end=\"w\"?>", 2048},
        {serial_read_only_packet, 0, "<?xpacket end=\"r\"?>", 2048},
        {serial_use_compact_format, 4096, "<?xpacket end=\"w\"?>", 4096},
        {0, 1, "<?xpacket end=\"w\"?>", 1},
    };
    for (const auto& c : cases) {
        std::string p = m.serialize_to_buffer(c.options, c.padding);
        EXPECT_EQ(p.rfind("<?xpacket begin=\"\xEF\xBB\xBF\"", 0), 0u);
        ASSERT_GE(p.size(), strlen(c.trailer) + c.pad);
        EXPECT_EQ(p.substr(p.size() - strlen(c.trailer)), c.trailer);
        std::string pad = p.substr(p.size() - strlen(c.trailer) - c.pad, c.pad);
        EXPECT_EQ(pad.find_first_not_of(" \n"), std::string::npos);
        EXPECT_EQ(p[p.size() - strlen(c.trailer) - c.pad - 1], '\n'); // padding starts on its own line
    }
    std::string bare = m.serialize_to_buffer(serial_omit_packet_wrapper);
    EXPECT_EQ(bare.find("xpacket"), std::string::npos);
    xmp_meta empty;
    xmp_meta back;
    back.parse_from_buffer(empty.serialize_to_buffer());
    EXPECT_TRUE(back.empty());
}

TEST(XmpMeta, SetGetDeleteAndTheirErrors)
{
    xmp_meta m;
    m.set_property(ns_crs, "Sharpness", "0");
    m.set_property_int(ns_exif, "ISO", -65535);
    m.set_property_bool(ns_aux, "VignetteCorrectionAlreadyApplied", true);
    m.set_property(ns_exif, "Flash/exif:Fired", "True"); // creates the struct
    m.set_property(ns_dc, "title", {}, prop_array_alternate);
    m.append_array_item(ns_dc, "title", 0, "T");
    m.set_property(ns_dc, "title[1]/?xml:lang", "x-default");
    EXPECT_EQ(text_of(m, ns_aux, "VignetteCorrectionAlreadyApplied"), "True");
    int32_t v = 0;
    ASSERT_TRUE(m.get_property_int(ns_exif, "ISO", &v));
    EXPECT_EQ(v, -65535);
    EXPECT_FALSE(m.get_property_int(ns_exif, "Missing", &v));
    EXPECT_TRUE(m.does_property_exist(ns_exif, "Flash/exif:Fired"));

    struct int_case {
        const char* text;
        int32_t want; // when ok
        bool ok;
    } ints[] = {
        {"42", 42, true},
        {" -7 ", -7, true},
        {"0x10", 16, true},
        {"2147483647", INT32_MAX, true},
        {"-2147483648", INT32_MIN, true},
        {"2147483648", 0, false},
        {"-2147483649", 0, false},
        {"99999999999999999999", 0, false},
        {"", 0, false},
        {"12a", 0, false},
        {"1.5", 0, false},
    };
    for (const auto& c : ints) {
        m.set_property(ns_exif, "N", c.text);
        if (c.ok) {
            ASSERT_TRUE(m.get_property_int(ns_exif, "N", &v)) << c.text;
            EXPECT_EQ(v, c.want) << c.text;
        } else {
            EXPECT_EQ(error_of([&] { m.get_property_int(ns_exif, "N", &v); }), xmp_err_bad_value) << c.text;
        }
    }

    struct error_case {
        const char* what;
        std::function<void()> op;
        int32_t id;
    } errors[] = {
        {"int of a struct", [&] { m.get_property_int(ns_exif, "Flash", &v); }, xmp_err_bad_xpath},
        {"empty namespace", [&] { m.does_property_exist("", "A"); }, xmp_err_bad_schema},
        {"prefix of another namespace", [&] { m.get_property(ns_exif, "tiff:Make", nullptr); }, xmp_err_bad_schema},
        {"unknown prefix", [&] { m.get_property(ns_exif, "Flash/zz:Fired", nullptr); }, xmp_err_bad_schema},
        {"empty path", [&] { m.delete_property(ns_exif, ""); }, xmp_err_bad_xpath},
        {"bad index", [&] { m.get_property(ns_dc, "title[0]", nullptr); }, xmp_err_bad_xpath},
        {"unclosed index", [&] { m.get_property(ns_dc, "title[1", nullptr); }, xmp_err_bad_xpath},
        {"value on an array", [&] { m.set_property(ns_dc, "title", "x"); }, xmp_err_bad_xpath},
        {"field of a simple value", [&] { m.set_property(ns_crs, "Sharpness/crs:X", "1"); }, xmp_err_bad_xpath},
        {"index past the end", [&] { m.set_property(ns_dc, "title[3]", "x"); }, xmp_err_bad_index},
        {"array with a value", [&] { m.set_property(ns_dc, "x", "v", prop_array); }, xmp_err_bad_options},
        {"control character", [&] { m.set_property(ns_dc, "x", "a\x01"); }, xmp_err_bad_unicode},
        {"broken UTF-8", [&] { m.set_property(ns_dc, "x", "\xC3("); }, xmp_err_bad_unicode},
        {"append without a form", [&] { m.append_array_item(ns_dc, "new", 0, "x"); }, xmp_err_bad_options},
        {"append to a simple value", [&] { m.append_array_item(ns_crs, "Sharpness", prop_array, "x"); },
         xmp_err_bad_xpath},
        {"append with another form", [&] { m.append_array_item(ns_dc, "title", prop_array, "x"); },
         xmp_err_bad_options},
        {"count of a simple value", [&] { m.count_array_items(ns_crs, "Sharpness"); }, xmp_err_bad_xpath},
        {"unknown serialise option", [&] { m.serialize_to_buffer(0x8000); }, xmp_err_bad_options},
        {"read-only without wrapper",
         [&] { m.serialize_to_buffer(serial_read_only_packet | serial_omit_packet_wrapper); }, xmp_err_bad_options},
        {"rdf as a namespace", [&] { m.set_property(ns_rdf, "value", "x"); }, xmp_err_bad_schema},
    };
    for (const auto& c : errors)
        EXPECT_EQ(error_of(c.op), c.id) << c.what;
    EXPECT_FALSE(m.does_property_exist(ns_dc, "x")); // failed sets leave nothing behind

    m.delete_property(ns_exif, "Flash/exif:Fired");
    EXPECT_TRUE(m.does_property_exist(ns_exif, "Flash"));
    m.delete_property(ns_dc, "title[1]/?xml:lang");
    EXPECT_FALSE(m.does_property_exist(ns_dc, "title[1]/?xml:lang"));
    m.delete_property(ns_dc, "title[1]");
    EXPECT_EQ(m.count_array_items(ns_dc, "title"), 0u);
    m.delete_property(ns_crs, "Sharpness");
    m.delete_property(ns_crs, "Sharpness"); // absent: nothing happens
    EXPECT_FALSE(m.does_property_exist(ns_crs, "Sharpness"));
}

TEST(XmpMeta, AppendCreatesTheArrayForm)
{
    xmp_meta m;
    m.append_array_item(ns_dc, "subject", prop_array, "a");
    m.append_array_item(ns_dc, "subject", prop_array, "");
    m.append_array_item(ns_aux, "LensInfo", prop_array_ordered, "18");
    m.append_array_item(ns_aux, "LensInfo", 0, "55");
    uint32_t o = 0;
    ASSERT_TRUE(m.get_property(ns_dc, "subject", nullptr, &o));
    EXPECT_EQ(o & 0xE00u, prop_value_is_array);
    ASSERT_TRUE(m.get_property(ns_aux, "LensInfo", nullptr, &o));
    EXPECT_EQ(o & 0xE00u, prop_array_ordered);
    EXPECT_EQ(text_of(m, ns_dc, "subject[2]"), "");
    EXPECT_EQ(text_of(m, ns_aux, "LensInfo[2]"), "55");
}

TEST(XmpMeta, IterateOneNamespace)
{
    xmp_meta m;
    m.parse_from_buffer(editor_packet);
    EXPECT_EQ(m.iterate(ns_exif, iter_just_children), (std::vector<std::string>{"exif:Flash", "exif:ISOSpeedRatings"}));
    EXPECT_EQ(m.iterate(ns_exif, 0),
              (std::vector<std::string>{"exif:Flash", "exif:Flash/exif:Fired", "exif:Flash/exif:Mode",
                                        "exif:ISOSpeedRatings", "exif:ISOSpeedRatings[1]"}));
    EXPECT_EQ(m.iterate(ns_dc, iter_just_children), (std::vector<std::string>{"dc:subject", "dc:title", "dc:rights"}));
    auto all = m.iterate(ns_dc, 0);
    EXPECT_NE(std::find(all.begin(), all.end(), "dc:title[1]/?xml:lang"), all.end());
    // Every listed path reads back.
    for (const auto& p : m.iterate({}, 0)) {
        std::string ns = namespace_uri(p.substr(0, p.find(':')));
        if (ns.empty())
            ns = "http://example.com/my/1.0/";
        if (p.rfind("xmpMM:", 0) == 0 || p.rfind("my:", 0) == 0)
            continue; // qualified by prefixes tested above
        EXPECT_TRUE(m.does_property_exist(ns, p)) << p;
    }
    for (const auto& p : m.iterate(ns_exif, iter_just_children))
        m.delete_property(ns_exif, p); // deleting while walking the snapshot
    EXPECT_TRUE(m.iterate(ns_exif, 0).empty());
    EXPECT_TRUE(m.iterate(ns_iptc_core, 0).empty());
}

TEST(XmpMeta, ApplyTemplateActions)
{
    auto make = [](std::initializer_list<std::pair<const char*, const char*>> props) {
        xmp_meta m;
        for (const auto& [name, value] : props)
            m.set_property(ns_crs, name, value);
        return m;
    };
    struct {
        uint32_t actions;
        std::vector<std::pair<const char*, const char*>> want; // absent when value is null
    } cases[] = {
        {template_include_internal | template_replace_existing | template_add_new,
         {{"A", "1"}, {"B", "template"}, {"C", "3"}, {"E", ""}}},
        {template_add_new, {{"A", "1"}, {"B", "2"}, {"C", "3"}, {"E", ""}}},
        {template_replace_existing, {{"A", "1"}, {"B", "template"}, {"C", nullptr}}},
        {template_replace_existing | template_clear_unnamed, {{"A", nullptr}, {"B", "template"}, {"C", nullptr}}},
        {template_replace_existing | template_replace_with_delete_empty | template_add_new,
         {{"A", "1"}, {"D", nullptr}, {"E", nullptr}}},
    };
    for (const auto& c : cases) {
        xmp_meta dest = make({{"A", "1"}, {"B", "2"}, {"D", "4"}});
        xmp_meta tmpl = make({{"B", "template"}, {"C", "3"}, {"D", ""}, {"E", ""}});
        dest.apply_template(tmpl, c.actions);
        for (const auto& [name, value] : c.want) {
            std::string got;
            bool present = dest.get_property(ns_crs, name, &got);
            EXPECT_EQ(present, value != nullptr) << c.actions << " " << name;
            if (present && value) {
                EXPECT_EQ(got, value) << c.actions << " " << name;
            }
        }
    }
    // A template's unknown namespace keeps its prefix in the output.
    xmp_meta src;
    src.parse_from_buffer(editor_packet);
    xmp_meta dest;
    dest.apply_template(src, template_replace_existing | template_add_new);
    expect_same(src, dest);
    EXPECT_NE(dest.serialize_to_buffer().find("xmlns:my=\"http://example.com/my/1.0/\""), std::string::npos);
}

TEST(XmpMeta, RefusesHostileAndMalformedPackets)
{
    std::string deep;
    for (int i = 0; i < 200; ++i)
        deep += "<a>";
    // Nested structs: fine at 20 levels, refused at 30 (still within the
    // element limit), so that anything accepted can be written back.
    auto nested = [](int levels) {
        std::string open, close;
        for (int i = 0; i < levels; ++i) {
            open += "<d:s rdf:parseType=\"Resource\">";
            close += "</d:s>";
        }
        return "<rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\" xmlns:d=\"u:d\">"
               "<rdf:Description>" +
               open + "<d:v>1</d:v>" + close + "</rdf:Description></rdf:RDF>";
    };
    {
        xmp_meta ok;
        ok.parse_from_buffer(nested(20));
        xmp_meta back;
        back.parse_from_buffer(ok.serialize_to_buffer());
        expect_same(ok, back);
    }
    struct {
        const char* what;
        std::string packet;
        int32_t id;
    } cases[] = {
        {"doctype", "<!DOCTYPE x [<!ENTITY a \"b\">]><x:xmpmeta xmlns:x=\"adobe:ns:meta/\"/>", xmp_err_bad_xml},
        {"doctype without subset", "<!DOCTYPE x SYSTEM \"file:///etc/passwd\"><x/>", xmp_err_bad_xml},
        {"entity expansion", "<!DOCTYPE l [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;\">]><l>&b;</l>",
         xmp_err_bad_xml},
        {"too deep", deep, xmp_err_bad_xml},
        {"properties too deep", nested(30), xmp_err_bad_xmp},
        {"too large", std::string(max_packet_bytes + 1, ' '), xmp_err_bad_xml},
        {"not XML", "<rdf:RDF", xmp_err_bad_xml},
        {"undeclared prefix", "<rdf:RDF/>", xmp_err_bad_xml},
        {"parseType Literal",
         "<rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\" xmlns:d=\"u:d\">"
         "<rdf:Description><d:a rdf:parseType=\"Literal\">x</d:a></rdf:Description></rdf:RDF>",
         xmp_err_bad_xmp},
        {"duplicate property",
         "<rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\" xmlns:d=\"u:d\">"
         "<rdf:Description d:a=\"1\"/><rdf:Description><d:a>2</d:a></rdf:Description></rdf:RDF>",
         xmp_err_bad_rdf},
        {"duplicate field",
         "<rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\" xmlns:d=\"u:d\">"
         "<rdf:Description><d:s d:a=\"1\" d:b=\"2\"><d:a>3</d:a></d:s></rdf:Description></rdf:RDF>",
         xmp_err_bad_rdf},
        {"array item not rdf:li",
         "<rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\" xmlns:d=\"u:d\">"
         "<rdf:Description><d:a><rdf:Bag><d:x/></rdf:Bag></d:a></rdf:Description></rdf:RDF>",
         xmp_err_bad_rdf},
        {"property without namespace",
         "<rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">"
         "<rdf:Description><a>1</a></rdf:Description></rdf:RDF>",
         xmp_err_bad_rdf},
    };
    for (const auto& c : cases) {
        xmp_meta m;
        m.set_property(ns_tiff, "Make", "kept");
        EXPECT_EQ(error_of([&] { m.parse_from_buffer(c.packet); }), c.id) << c.what;
        EXPECT_TRUE(m.does_property_exist(ns_tiff, "Make")) << c.what; // unchanged on failure
    }
    xmp_meta none;
    none.parse_from_buffer("<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"/>");
    EXPECT_TRUE(none.empty());
}

TEST(XmpMeta, NamespaceRegistry)
{
    EXPECT_EQ(namespace_prefix(ns_exif_ex), "exifEX");
    EXPECT_EQ(namespace_uri("Iptc4xmpExt"), ns_iptc_ext);
    EXPECT_EQ(register_namespace(ns_tiff, "other"), "tiff");
    EXPECT_EQ(register_namespace("http://example.com/reg/a/", "tiff"), "tiff_1_");
    EXPECT_EQ(register_namespace("http://example.com/reg/b/", "regb"), "regb");
    EXPECT_EQ(error_of([] { register_namespace("http://example.com/reg/c/", "1bad"); }), xmp_err_bad_param);
    xmp_meta m;
    m.set_property("http://example.com/reg/b/", "regb:V", "1");
    EXPECT_EQ(text_of(m, "http://example.com/reg/b/", "V"), "1");
}

namespace {

// Runs a command and returns its standard output.
std::string run(const std::string& cmd)
{
    return kv::test_support::command_output(cmd);
}

bool have(const char* tool)
{
    return kv::test_support::have_program(tool);
}

} // namespace

// Outside judges: the packet this layer writes, read by exiftool and exiv2.
TEST(XmpMeta, ExiftoolAndExiv2ReadOurPacket)
{
    if (!have("exiftool") || !have("exiv2"))
        GTEST_SKIP() << "exiftool or exiv2 not installed";
    xmp_meta m;
    m.set_property(ns_tiff, "Make", "FUJIFILM");
    m.set_property(ns_tiff, "Model", "X-T3 \xC3\xA9t\xC3\xA9 & <co>");
    m.set_property(ns_xmp, "CreatorTool", "Ostrana Kelvane 1.6.7 (macOS)");
    m.set_property_int(ns_xmp, "Rating", 3);
    m.set_property(ns_crs, "CameraProfile", "Camera PROVIA/STANDARD");
    m.set_property_bool(ns_aux, "VignetteCorrectionAlreadyApplied", true);
    m.append_array_item(ns_dc, "subject", prop_array, "a,b \"q\"");
    m.append_array_item(ns_dc, "subject", prop_array, "second");
    for (const char* n : {"18", "55", "2.8", "4"})
        m.append_array_item(ns_aux, "LensInfo", prop_array_ordered, n);
    m.set_property(ns_exif, "Flash/exif:Fired", "False");
    m.append_array_item(ns_exif, "ISOSpeedRatings", prop_array_ordered, "200");
    m.append_array_item(ns_exif, "ISOSpeedRatings", prop_array_ordered, "400");
    const kv::test_support::temp_file packet("judged.xmp", "kv_xmp_judge_");
    ASSERT_FALSE(packet.path().empty());
    const std::string& path = packet.path();
    for (uint32_t options : {serial_read_only_packet, serial_use_compact_format}) {
        {
            std::ofstream f(path, std::ios::binary);
            f << m.serialize_to_buffer(options, 4096);
        }
        std::string et = run("exiftool -s -s -s -n -XMP:all -G0:1 -sep '|' -f -j '" + path + "' 2>&1");
        struct {
            const char* key;
            const char* value;
        } want[] = {
            {"\"XMP:XMP-tiff:Make\": \"FUJIFILM\"", nullptr},
            {"\"XMP:XMP-tiff:Model\": \"X-T3 \xC3\xA9t\xC3\xA9 & <co>\"", nullptr},
            {"\"XMP:XMP-xmp:Rating\": 3", nullptr},
            {"\"XMP:XMP-crs:CameraProfile\": \"Camera PROVIA/STANDARD\"", nullptr},
            {"\"XMP:XMP-aux:VignetteCorrectionAlreadyApplied\": true", nullptr},
            {"\"XMP:XMP-dc:Subject\": \"a,b \\\"q\\\"|second\"", nullptr},
            {"\"XMP:XMP-exif:ISO\": \"200|400\"", nullptr},
            {"\"XMP:XMP-exif:FlashFired\": false", nullptr},
        };
        for (const auto& w : want)
            EXPECT_NE(et.find(w.key), std::string::npos) << w.key << "\n" << et;
        EXPECT_EQ(et.find("Warning"), std::string::npos) << et;

        // exiv2 prints "key<spaces>value" lines.
        std::map<std::string, std::string> ev;
        std::istringstream lines(run("exiv2 -q -PXkv '" + path + "' 2>&1"));
        for (std::string line; std::getline(lines, line);) {
            size_t gap = line.find(' ');
            size_t start = line.find_first_not_of(' ', gap);
            ev[line.substr(0, gap)] = start == std::string::npos ? "" : line.substr(start);
        }
        std::pair<const char*, const char*> want_ev[] = {
            {"Xmp.tiff.Make", "FUJIFILM"},
            {"Xmp.tiff.Model", "X-T3 \xC3\xA9t\xC3\xA9 & <co>"},
            {"Xmp.xmp.Rating", "3"},
            {"Xmp.crs.CameraProfile", "Camera PROVIA/STANDARD"},
            {"Xmp.aux.VignetteCorrectionAlreadyApplied", "True"},
            {"Xmp.dc.subject", "a,b \"q\", second"},
            {"Xmp.aux.LensInfo", "18, 55, 2.8, 4"},
            {"Xmp.exif.Flash/exif:Fired", "False"},
        };
        for (const auto& [key, value] : want_ev)
            EXPECT_EQ(ev[key], value) << key;
    }
}
