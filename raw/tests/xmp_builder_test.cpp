/*
 * Exercises the XMP built for a RAF's output image. Each test writes a file of 100 header bytes
 * followed by a small JPEG that may carry an XMP packet in an APP1 segment, and may place sidecar
 * .xmp files beside it. It then runs build_output_xmp with chosen options, parses ctx.xmp_packet
 * back, and checks single properties. The cases cover where the starting metadata comes from (JPEG
 * packet or sidecar), which groups are dropped or overridden, and properties moved between
 * namespaces. They also cover values filled from the context (ISO, rating, film and colour mode)
 * and the UTF-8 conversion and length limits of user text.
 */
#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "platform/xmp/xmp_meta.h"
#include "raw/xmp_builder.h"
#include "tests/support/temp_folder.h"

using namespace kv::xmp;
using kv::film_simulation_profile;
using kv::to_utf8_text;

namespace {

// Wraps property elements in one rdf:Description that declares every prefix the cases use, so each
// body can be written with prefixes alone.
std::string wrap_rdf(const std::string& body)
{
    return "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF "
           "xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">"
           "<rdf:Description rdf:about=\"\""
           " xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\""
           " xmlns:dc=\"http://purl.org/dc/elements/1.1/\""
           " xmlns:photoshop=\"http://ns.adobe.com/photoshop/1.0/\""
           " xmlns:exif=\"http://ns.adobe.com/exif/1.0/\""
           " xmlns:exifEX=\"http://cipa.jp/exif/1.0/\""
           " xmlns:aux=\"http://ns.adobe.com/exif/1.0/aux/\""
           " xmlns:tiff=\"http://ns.adobe.com/tiff/1.0/\""
           " xmlns:crs=\"http://ns.adobe.com/camera-raw-settings/1.0/\""
           " xmlns:Iptc4xmpCore=\"http://iptc.org/std/Iptc4xmpCore/1.0/xmlns/\""
           " xmlns:Iptc4xmpExt=\"http://iptc.org/std/Iptc4xmpExt/2008-02-29/\">" +
           body + "</rdf:Description></rdf:RDF></x:xmpmeta>";
}

// Builds a minimal JPEG in this order: SOI, then an APP1 segment only when the packet is
// non-empty, then an SOS with a 4-byte length, a short scan and EOI. The APP1 segment holds the
// 29-byte identifier (28 characters plus NUL) followed by the packet.
std::string jpeg_with_xmp(const std::string& packet)
{
    std::string jpeg("\xFF\xD8", 2);
    if (!packet.empty()) {
        std::string body = std::string("http://ns.adobe.com/xap/1.0/\0", 29) + packet;
        // The length field counts its own two bytes and is stored high byte first: a 100-byte
        // packet gives 129 + 2 = 131, written as 0x00 0x83.
        size_t len = body.size() + 2;
        jpeg += std::string("\xFF\xE1", 2) + static_cast<char>(len >> 8) + static_cast<char>(len & 0xFF) + body;
    }
    return jpeg + std::string("\xFF\xDA\x00\x04\x00\x00", 6) + "scan" + std::string("\xFF\xD9", 2);
}

// Options of one build, defaulting to "keep everything, add nothing".
struct options {
    bool drop_exif = false;
    wxString make_override, model_override;
    bool drop_iptc_xmp = false;
    bool drop_acr_settings = false;
    bool append_keywords = false;
    wxString keywords;
    bool disable_sharpening = false, disable_luminance_nr = false, disable_color_nr = false;
    bool ca_applied = false, vignette_applied = false, translate_film_sim = false;
};

// A RAF-like file in a temporary folder: some header bytes, then the JPEG.
class raf_fixture {
public:
    // With is_jpeg false, the bytes after the header do not start with a JPEG marker. jpeg_offset
    // points past the 100 header bytes, where the JPEG begins.
    explicit raf_fixture(const std::string& jpeg_packet, bool is_jpeg = true)
    {
        EXPECT_FALSE(dir_.empty()) << "no temporary folder";
        raf_ = dir_ + "/DSCF0001.RAF";
        std::string header(100, 'R');
        std::ofstream(raf_, std::ios::binary)
            << header << (is_jpeg ? jpeg_with_xmp(jpeg_packet) : std::string("not a jpeg"));
        ctx.path = wxString::FromUTF8(raf_);
        // The stream stays open for the fixture's whole life, and build reads the JPEG and its
        // packet through it.
        ctx.file = std::fopen(raf_.c_str(), "rb");
        ctx.jpeg_offset = header.size();
    }
    ~raf_fixture()
    {
        if (ctx.file)
            std::fclose(ctx.file);
    }
    void write(const std::string& name, const std::string& content)
    {
        std::ofstream(dir_ + "/" + name, std::ios::binary) << content;
    }
    int build(const options& o = {})
    {
        flockfile(ctx.file); // the reader holds the stream's lock
        // ctx.xmp_packet is passed in and also receives the result, which output() then parses.
        int st = build_output_xmp(&ctx, ctx.xmp_packet, o.drop_exif, o.make_override, o.model_override, o.drop_iptc_xmp,
                                  o.drop_acr_settings, o.append_keywords, o.keywords, o.disable_sharpening,
                                  o.disable_luminance_nr, o.disable_color_nr, o.ca_applied, o.vignette_applied,
                                  o.translate_film_sim);
        funlockfile(ctx.file);
        return st;
    }
    // Parses the stored text fresh on every call, so checks see what was serialised rather than
    // builder state.
    xmp_meta output() const
    {
        xmp_meta m;
        m.parse_from_buffer(ctx.xmp_packet);
        return m;
    }
    const std::string& dir() const { return dir_; }

    raw_image_context ctx;

private:
    // folder_ must be declared before dir_, because members are built in declaration order and
    // dir_ reads folder_'s path.
    const kv::test_support::temp_folder folder_{"kv_xmp_builder_"};
    const std::string dir_{folder_.path()};
    std::string raf_;
};

// Returns a marker for missing properties, so that an absent value and an empty one compare
// differently.
std::string get(const xmp_meta& m, const char* ns, const char* path)
{
    std::string v;
    return m.get_property(ns, path, &v) ? v : "<absent>";
}

// XMP array items are indexed from 1, so the loop runs 1..n. A missing array yields an empty list
// instead of a failed count.
std::vector<std::string> items(const xmp_meta& m, const char* ns, const char* path)
{
    std::vector<std::string> out;
    size_t n = m.does_property_exist(ns, path) ? m.count_array_items(ns, path) : 0;
    for (size_t i = 1; i <= n; ++i)
        out.push_back(get(m, ns, (std::string(path) + "[" + std::to_string(i) + "]").c_str()));
    return out;
}

} // namespace

TEST(XmpBuilder, NoJpegLeavesThePacketAlone)
{
    // With no JPEG at jpeg_offset, the build still returns 0 and leaves the packet the context
    // already had.
    raf_fixture f("", false);
    f.ctx.xmp_packet = "untouched";
    EXPECT_EQ(f.build(), 0);
    EXPECT_EQ(f.ctx.xmp_packet, "untouched");
}

TEST(XmpBuilder, UnreadableJpegXmpFailsTheBuild)
{
    // Malformed XML in the JPEG's packet fails the whole build, unlike an unparsable sidecar,
    // which is skipped.
    raf_fixture f("<x:xmpmeta><unclosed");
    EXPECT_EQ(f.build(), status_xmp_build_failed);
    raf_fixture g("");
    std::fclose(g.ctx.file);
    // The file pointer is set to null so the fixture does not close the same stream a second time;
    // a missing stream fails the build the same way.
    g.ctx.file = nullptr;
    EXPECT_EQ(build_output_xmp(&g.ctx, g.ctx.xmp_packet, false, {}, {}, false, false, false, {}, false, false, false,
                               false, false, false),
              status_xmp_build_failed);
}

TEST(XmpBuilder, StampsAndRawEditorSettings)
{
    // With no packet in the JPEG, the output holds only the stamps and the settings the options
    // ask for.
    raf_fixture f("");
    options o;
    o.disable_sharpening = o.disable_luminance_nr = o.disable_color_nr = true;
    o.ca_applied = o.vignette_applied = true;
    ASSERT_EQ(f.build(o), 0);
    xmp_meta m = f.output();
    EXPECT_EQ(get(m, ns_xmp, "CreatorTool"), "Ostrana Kelvane 1.6.7 (Linux)");
    EXPECT_EQ(get(m, ns_dc, "format"), "image/dng");
    EXPECT_EQ(get(m, ns_crs, "ProcessVersion"), "99.0");
    EXPECT_EQ(get(m, ns_crs, "Sharpness"), "0");
    EXPECT_EQ(get(m, ns_crs, "LuminanceSmoothing"), "0");
    EXPECT_EQ(get(m, ns_crs, "ColorNoiseReduction"), "0");
    EXPECT_EQ(get(m, ns_crs, "AutoLateralCA"), "1");
    EXPECT_EQ(get(m, ns_aux, "LateralChromaticAberrationCorrectionAlreadyApplied"), "True");
    EXPECT_EQ(get(m, ns_aux, "VignetteCorrectionAlreadyApplied"), "True");
    // The packet ends with the read-only trailer, end="r".
    EXPECT_NE(f.ctx.xmp_packet.find("<?xpacket end=\"r\"?>"), std::string::npos);

    // Values already present in the packet survive, and with default options none of the optional
    // settings are added.
    raf_fixture g(wrap_rdf("<crs:ProcessVersion>11.0</crs:ProcessVersion><crs:Sharpness>40</crs:Sharpness>"));
    ASSERT_EQ(g.build(), 0);
    xmp_meta n = g.output();
    EXPECT_EQ(get(n, ns_crs, "ProcessVersion"), "11.0");
    EXPECT_EQ(get(n, ns_crs, "Sharpness"), "40");
    EXPECT_EQ(get(n, ns_crs, "LuminanceSmoothing"), "<absent>");
    EXPECT_EQ(get(n, ns_aux, "VignetteCorrectionAlreadyApplied"), "<absent>");
}

TEST(XmpBuilder, SidecarChoice)
{
    // Every case uses the same JPEG packet; only the sidecar files beside the RAF change, and
    // crs:From shows which source won.
    const std::string jpeg = wrap_rdf("<crs:From>jpeg</crs:From><tiff:Make>FUJIFILM</tiff:Make>");
    // Each sidecar carries the two photoshop properties that tie it to its raw file, and neither
    // may reach the output.
    auto sidecar = [](const char* from) {
        return wrap_rdf(std::string("<crs:From>") + from +
                        "</crs:From><photoshop:SidecarForExtension>RAF</photoshop:SidecarForExtension>"
                        "<photoshop:EmbeddedXMPDigest>abc</photoshop:EmbeddedXMPDigest>"
                        "<dc:subject><rdf:Bag><rdf:li>side</rdf:li></rdf:Bag></dc:subject>");
    };
    struct {
        const char* what;
        std::vector<std::pair<const char*, std::string>> files;
        bool drop_iptc_xmp;
        const char* want_from;
    } cases[] = {
        {"none", {}, false, "jpeg"},
        {"name.ext.xmp", {{"DSCF0001.RAF.xmp", sidecar("raf.xmp")}}, false, "raf.xmp"},
        {"name.xmp", {{"DSCF0001.xmp", sidecar("xmp")}}, false, "xmp"},
        {"both: name.ext.xmp wins",
         {{"DSCF0001.RAF.xmp", sidecar("raf.xmp")}, {"DSCF0001.xmp", sidecar("xmp")}},
         false,
         "raf.xmp"},
        {"names as given, no case folding",
         {{"DSCF0001.raf.xmp", sidecar("lower")}, {"dscf0001.xmp", sidecar("lower")}},
         false,
         "jpeg"},
        {"unparsable sidecar is skipped", {{"DSCF0001.RAF.xmp", "<x:xmpmeta"}}, false, "jpeg"},
        {"empty sidecar is skipped", {{"DSCF0001.RAF.xmp", ""}}, false, "jpeg"},
        {"doctype sidecar is skipped",
         {{"DSCF0001.RAF.xmp", "<!DOCTYPE x [<!ENTITY e \"e\">]>" + sidecar("evil")}},
         false,
         "jpeg"},
        {"dropping IPTC/XMP skips the sidecar", {{"DSCF0001.RAF.xmp", sidecar("raf.xmp")}}, true, "jpeg"},
    };
    // tiff:Make exists only in the JPEG packet, yet it is expected in every case, including those
    // where a sidecar wins.
    for (const auto& c : cases) {
        raf_fixture f(jpeg);
        for (const auto& [name, content] : c.files)
            f.write(name, content);
        options o;
        o.drop_iptc_xmp = c.drop_iptc_xmp;
        ASSERT_EQ(f.build(o), 0) << c.what;
        xmp_meta m = f.output();
        EXPECT_EQ(get(m, ns_crs, "From"), c.want_from) << c.what;
        EXPECT_EQ(get(m, ns_tiff, "Make"), "FUJIFILM") << c.what;
        EXPECT_FALSE(m.does_property_exist(ns_photoshop, "SidecarForExtension")) << c.what;
        EXPECT_FALSE(m.does_property_exist(ns_photoshop, "EmbeddedXMPDigest")) << c.what;
    }
}

TEST(XmpBuilder, SidecarWithoutJpegXmpGivesTheSidecarPlusStamps)
{
    raf_fixture f("");
    f.write("DSCF0001.RAF.xmp",
            wrap_rdf("<crs:Exposure2012>+0.50</crs:Exposure2012>"
                     "<photoshop:SidecarForExtension>RAF</photoshop:SidecarForExtension>"
                     "<dc:title><rdf:Alt><rdf:li xml:lang=\"x-default\">T</rdf:li></rdf:Alt></dc:title>"));
    ASSERT_EQ(f.build(), 0);
    xmp_meta m = f.output();
    std::vector<std::string> want = {"crs:Exposure2012", "dc:title",           "xmp:CreatorTool",
                                     "dc:format",        "crs:ProcessVersion", "crs:AutoLateralCA"};
    // iterate with iter_just_children lists the top-level properties of all namespaces. Both lists
    // are sorted, so only the set is compared.
    std::vector<std::string> got = m.iterate({}, iter_just_children);
    std::sort(want.begin(), want.end());
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, want);
    // The alt-text item keeps its language qualifier when taken from the sidecar.
    EXPECT_EQ(get(m, ns_dc, "title[1]/?xml:lang"), "x-default");
}

TEST(XmpBuilder, DropOptions)
{
    // Holds properties of each group the drop options act on, plus ones no option touches:
    // photoshop:City, and tiff:Make for the override.
    const std::string jpeg =
        wrap_rdf("<exif:ExposureTime>1/100</exif:ExposureTime><exifEX:Gamma>2.2</exifEX:Gamma>"
                 "<aux:Firmware>1.0</aux:Firmware><xmp:CreateDate>2024-05-06T07:08:09</xmp:CreateDate>"
                 "<xmp:Label>Red</xmp:Label><photoshop:City>Oslo</photoshop:City>"
                 "<crs:Temperature>5000</crs:Temperature><crs:CameraProfileDigest>D</crs:CameraProfileDigest>"
                 "<Iptc4xmpCore:Location>here</Iptc4xmpCore:Location>"
                 "<Iptc4xmpExt:Event>party</Iptc4xmpExt:Event><tiff:Make>FUJIFILM</tiff:Make>");
    struct probe {
        const char* ns;
        const char* name;
    };
    const probe exif_like[] = {{ns_exif, "ExposureTime"}, {ns_exif_ex, "Gamma"}, {ns_aux, "Firmware"}};
    // xmp:CreatorTool, which the builder stamps, is expected to go along with the IPTC/XMP group.
    const probe iptc_like[] = {
        {ns_iptc_core, "Location"}, {ns_iptc_ext, "Event"}, {ns_xmp, "Label"}, {ns_xmp, "CreatorTool"}};
    struct {
        bool drop_exif, drop_iptc, drop_acr;
    } cases[] = {
        {false, false, false}, {true, false, false}, {false, true, false}, {false, false, true}, {true, true, true}};
    // Each row drops one group or all three. make_override and a context rating of 4 show which
    // later writes depend on the drops.
    for (const auto& c : cases) {
        raf_fixture f(jpeg);
        options o;
        o.drop_exif = c.drop_exif;
        o.drop_iptc_xmp = c.drop_iptc;
        o.drop_acr_settings = c.drop_acr;
        o.disable_sharpening = true;
        o.make_override = "Acme";
        f.ctx.rating = 4;
        ASSERT_EQ(f.build(o), 0);
        xmp_meta m = f.output();
        // A tag such as "010" names the row in failure messages.
        std::string tag = std::to_string(c.drop_exif) + std::to_string(c.drop_iptc) + std::to_string(c.drop_acr);
        for (const auto& p : exif_like)
            EXPECT_EQ(m.does_property_exist(p.ns, p.name), !c.drop_exif) << tag << " " << p.name;
        for (const auto& p : iptc_like)
            EXPECT_EQ(m.does_property_exist(p.ns, p.name), !c.drop_iptc) << tag << " " << p.name;
        EXPECT_EQ(m.does_property_exist(ns_crs, "Temperature"), !c.drop_acr) << tag;
        // The creation dates remain only when neither the EXIF nor the IPTC/XMP group is dropped.
        // DateCreated is filled from CreateDate, as the next test shows.
        EXPECT_EQ(m.does_property_exist(ns_xmp, "CreateDate"), !c.drop_exif && !c.drop_iptc) << tag;
        EXPECT_EQ(m.does_property_exist(ns_photoshop, "DateCreated"), !c.drop_exif && !c.drop_iptc) << tag;
        EXPECT_EQ(m.does_property_exist(ns_xmp, "Rating"), !c.drop_iptc) << tag;
        // The make override is applied only while EXIF is kept; with EXIF dropped, the JPEG's own
        // value is expected.
        EXPECT_EQ(get(m, ns_tiff, "Make"), c.drop_exif ? "FUJIFILM" : "Acme") << tag;
        EXPECT_EQ(get(m, ns_photoshop, "City"), "Oslo") << tag;
        // Written after the drops, so always there.
        EXPECT_EQ(get(m, ns_crs, "Sharpness"), "0") << tag;
        EXPECT_EQ(get(m, ns_crs, "AutoLateralCA"), "1") << tag;
        EXPECT_EQ(get(m, ns_dc, "format"), "image/dng") << tag;
    }
}

TEST(XmpBuilder, DatesFillEachOther)
{
    // Each date fills the other only when that one is missing. When both exist they keep their own
    // values, and when neither exists nothing is made up.
    struct {
        const char* body;
        const char* create_date;
        const char* date_created;
    } cases[] = {
        {"<photoshop:DateCreated>2020-01-02</photoshop:DateCreated>", "2020-01-02", "2020-01-02"},
        {"<xmp:CreateDate>2021-03-04T05:06:07</xmp:CreateDate>", "2021-03-04T05:06:07", "2021-03-04T05:06:07"},
        {"<xmp:CreateDate>A</xmp:CreateDate><photoshop:DateCreated>B</photoshop:DateCreated>", "A", "B"},
        {"", "<absent>", "<absent>"},
    };
    for (const auto& c : cases) {
        raf_fixture f(wrap_rdf(c.body));
        ASSERT_EQ(f.build(), 0);
        xmp_meta m = f.output();
        EXPECT_EQ(get(m, ns_xmp, "CreateDate"), c.create_date) << c.body;
        EXPECT_EQ(get(m, ns_photoshop, "DateCreated"), c.date_created) << c.body;
    }
}

TEST(XmpBuilder, SensitivityAndExifExMoves)
{
    // A numeric exifEX:SensitivityType moves to exif, while 70000 and non-numeric text stay in
    // exifEX. An existing exif value wins and the exifEX copy is removed. Owner, serial and lens
    // fields move to aux or exif, and an aux:Lens already present is kept over exifEX:LensModel.
    struct {
        const char* body;
        uint16_t iso;
        std::vector<std::pair<std::pair<const char*, const char*>, const char*>> want; // (ns, path) -> value
    } cases[] = {
        {"<exifEX:SensitivityType>3</exifEX:SensitivityType><exifEX:PhotographicSensitivity>400</"
         "exifEX:PhotographicSensitivity>",
         400,
         {{{ns_exif, "SensitivityType"}, "3"},
          {{ns_exif_ex, "SensitivityType"}, "<absent>"},
          {{ns_exif_ex, "PhotographicSensitivity"}, "<absent>"}}},
        {"<exifEX:SensitivityType>70000</exifEX:SensitivityType>",
         400,
         {{{ns_exif, "SensitivityType"}, "<absent>"}, {{ns_exif_ex, "SensitivityType"}, "70000"}}},
        {"<exif:SensitivityType>1</exif:SensitivityType><exifEX:SensitivityType>3</exifEX:SensitivityType>",
         400,
         {{{ns_exif, "SensitivityType"}, "1"}, {{ns_exif_ex, "SensitivityType"}, "<absent>"}}},
        {"<exifEX:SensitivityType>x</exifEX:SensitivityType><exifEX:PhotographicSensitivity>high</"
         "exifEX:PhotographicSensitivity>",
         400,
         {{{ns_exif_ex, "SensitivityType"}, "x"}, {{ns_exif_ex, "PhotographicSensitivity"}, "high"}}},
        {"",
         65535,
         {{{ns_exif, "ISO"}, "65535"}, {{ns_exif, "ISOSpeed"}, "65535"}, {{ns_exif, "SensitivityType"}, "2"}}},
        {"<exifEX:CameraOwnerName>Me</exifEX:CameraOwnerName><exifEX:BodySerialNumber>123</exifEX:BodySerialNumber>"
         "<exifEX:LensMake>FUJIFILM</exifEX:LensMake><exifEX:LensModel>XF18-55</exifEX:LensModel>"
         "<exifEX:LensSerialNumber>L9</exifEX:LensSerialNumber>",
         200,
         {{{ns_aux, "OwnerName"}, "Me"},
          {{ns_aux, "SerialNumber"}, "123"},
          {{ns_exif, "LensMake"}, "FUJIFILM"},
          {{ns_aux, "Lens"}, "XF18-55"},
          {{ns_aux, "LensSerialNumber"}, "L9"},
          {{ns_exif_ex, "CameraOwnerName"}, "<absent>"},
          {{ns_exif_ex, "LensModel"}, "<absent>"}}},
        {"<aux:Lens>kept</aux:Lens><exifEX:LensModel>dropped</exifEX:LensModel>",
         200,
         {{{ns_aux, "Lens"}, "kept"}, {{ns_exif_ex, "LensModel"}, "<absent>"}}},
    };
    for (const auto& c : cases) {
        raf_fixture f(wrap_rdf(c.body));
        // ctx.iso supplies the camera ISO; the empty-body row shows it written as exif:ISO and
        // ISOSpeed with SensitivityType 2.
        f.ctx.iso = c.iso;
        ASSERT_EQ(f.build(), 0) << c.body;
        xmp_meta m = f.output();
        for (const auto& [where, value] : c.want)
            EXPECT_EQ(get(m, where.first, where.second), value) << c.body << " " << where.second;
    }

    // The space-separated LensSpecification becomes a four-item aux:LensInfo array, and the double
    // space yields no empty item.
    raf_fixture f(wrap_rdf("<exifEX:LensSpecification>18 55  2.8 4</exifEX:LensSpecification>"));
    ASSERT_EQ(f.build(), 0);
    xmp_meta m = f.output();
    EXPECT_EQ(items(m, ns_aux, "LensInfo"), (std::vector<std::string>{"18", "55", "2.8", "4"}));
    uint32_t form = 0;
    // get_property also returns the form flags, which must mark the array as ordered.
    ASSERT_TRUE(m.get_property(ns_aux, "LensInfo", nullptr, &form));
    EXPECT_TRUE(form & prop_array_is_ordered);
    EXPECT_FALSE(m.does_property_exist(ns_exif_ex, "LensSpecification"));
}

TEST(XmpBuilder, TiffKeepListAndExifRemovals)
{
    raf_fixture f(wrap_rdf(
        "<tiff:Make>F</tiff:Make><tiff:Model>X</tiff:Model><tiff:ImageDescription>D</tiff:ImageDescription>"
        "<tiff:Artist>A</tiff:Artist><tiff:Copyright>C</tiff:Copyright><tiff:ImageWidth>6000</tiff:ImageWidth>"
        "<tiff:BitsPerSample><rdf:Seq><rdf:li>8</rdf:li></rdf:Seq></tiff:BitsPerSample>"
        "<tiff:Orientation>6</tiff:Orientation>"
        "<exif:ColorSpace>1</exif:ColorSpace><exif:PixelXDimension>6000</exif:PixelXDimension>"
        "<exif:PixelYDimension>4000</exif:PixelYDimension><exif:CompressedBitsPerPixel>4</exif:CompressedBitsPerPixel>"
        "<exif:FlashpixVersion>0100</exif:FlashpixVersion><exif:CFAPattern "
        "rdf:parseType=\"Resource\"><exif:Columns>2</exif:Columns></exif:CFAPattern>"
        "<exif:ComponentsConfiguration><rdf:Seq><rdf:li>1</rdf:li></rdf:Seq></exif:ComponentsConfiguration>"
        "<exif:FNumber>28/10</exif:FNumber>"));
    ASSERT_EQ(f.build(), 0);
    xmp_meta m = f.output();
    std::vector<std::string> tiff = m.iterate(ns_tiff, iter_just_children);
    std::sort(tiff.begin(), tiff.end());
    EXPECT_EQ(tiff, (std::vector<std::string>{"tiff:Artist", "tiff:Copyright", "tiff:ImageDescription", "tiff:Make",
                                              "tiff:Model"}));
    EXPECT_EQ(m.iterate(ns_exif, iter_just_children), (std::vector<std::string>{"exif:FNumber"}));
}

TEST(XmpBuilder, Rating)
{
    // An existing nonzero xmp:Rating wins, even when it is negative or fractional. An existing 0
    // is replaced by the context rating of 3. Context ratings of 0 and 6 add nothing when no
    // rating exists.
    struct {
        const char* body;
        uint32_t rating;
        const char* want;
    } cases[] = {
        {"<xmp:Rating>5</xmp:Rating>", 3, "5"},
        {"<xmp:Rating>0</xmp:Rating>", 3, "3"},
        {"", 3, "3"},
        {"", 0, "<absent>"},
        {"", 6, "<absent>"},
        {"<xmp:Rating>2</xmp:Rating>", 0, "2"},
        {"<xmp:Rating>-1</xmp:Rating>", 4, "-1"},
        {"<xmp:Rating>2.5</xmp:Rating>", 4, "2.5"},
    };
    for (const auto& c : cases) {
        raf_fixture f(wrap_rdf(c.body));
        f.ctx.rating = c.rating;
        ASSERT_EQ(f.build(), 0) << c.body;
        EXPECT_EQ(get(f.output(), ns_xmp, "Rating"), c.want) << c.body << " " << c.rating;
    }
}

TEST(XmpBuilder, FilmSimulationProfiles)
{
    struct {
        unsigned film, color;
        const char* want;
    } rows[] = {
        {0x100, 0x300, "Camera ASTIA/SOFT"},
        {0x110, 0, "Camera ASTIA/SOFT"},
        {0x120, 0, "Camera ASTIA/SOFT"},
        {0x130, 0, "Camera ASTIA/SOFT"},
        {0x200, 0, "Camera Velvia/VIVID"},
        {0x400, 0, "Camera Velvia/VIVID"},
        {0x500, 0, "Camera Pro Neg. Std"},
        {0x501, 0, "Camera Pro Neg. Hi"},
        {0x600, 0, "Camera CLASSIC CHROME"},
        {0x700, 0, "Camera ETERNA/CINEMA"},
        {0, 0x300, "Camera MONOCHROME"},
        {0, 0x301, "Camera MONOCHROME+R FILTER"},
        {0, 0x302, "Camera MONOCHROME+Ye FILTER"},
        {0, 0x303, "Camera MONOCHROME+G FILTER"},
        {0, 0x310, "Camera SEPIA"},
        {0, 0x500, "Camera ACROS"},
        {0, 0x501, "Camera ACROS+R FILTER"},
        {0, 0x502, "Camera ACROS+Ye FILTER"},
        {0, 0x503, "Camera ACROS+G FILTER"},
        {0, 0, "Camera PROVIA/STANDARD"},
        {0, 0x999, "Camera PROVIA/STANDARD"},
        {0x800, 0x300, "Camera PROVIA/STANDARD"},
    };
    // The rows show that a nonzero film mode decides alone: 0x100 with colour 0x300 still gives
    // ASTIA, and an unmatched 0x800 falls back to PROVIA/STANDARD. Colour codes decide only when
    // film is 0, and unmatched ones fall back the same way.
    for (const auto& r : rows)
        EXPECT_STREQ(film_simulation_profile(r.film, r.color), r.want) << r.film << " " << r.color;

    raf_fixture f(wrap_rdf("<crs:CameraProfile>Adobe Standard</crs:CameraProfile>"
                           "<crs:CameraProfileDigest>ABC</crs:CameraProfileDigest>"));
    f.ctx.film_mode = 0;
    f.ctx.color_mode = 0x501;
    options o;
    o.translate_film_sim = true;
    // With translate_film_sim set, film mode 0 and colour mode 0x501 replace the JPEG's
    // CameraProfile, and CameraProfileDigest is removed.
    ASSERT_EQ(f.build(o), 0);
    xmp_meta m = f.output();
    EXPECT_EQ(get(m, ns_crs, "CameraProfile"), "Camera ACROS+R FILTER");
    EXPECT_FALSE(m.does_property_exist(ns_crs, "CameraProfileDigest"));
}

TEST(XmpBuilder, KeywordsAndOverridesAreUtf8)
{
    struct {
        const wchar_t* keywords;
        std::vector<std::string> want;
    } cases[] = {
        {L"a,,b,", {"old", "a", "", "b"}},
        {L" lead, trail ", {"old", " lead", " trail "}},
        {L"say \"hi\",<tag>&co", {"old", "say \"hi\"", "<tag>&co"}},
        {L"\u00e9t\u00e9,\u65e5\u672c,\U0001F600",
         {"old", "\xC3\xA9t\xC3\xA9", "\xE6\x97\xA5\xE6\x9C\xAC", "\xF0\x9F\x98\x80"}},
        {L",", {"old", ""}},
        {L"", {"old"}},
    };
    // Keywords are split on commas and appended after the existing "old". Inner empty items and
    // spaces stay as they are. A trailing comma adds no item, a lone comma adds one empty item,
    // and an empty string adds none. Quotes, markup characters and non-ASCII text come back
    // unchanged as UTF-8.
    for (const auto& c : cases) {
        raf_fixture f(wrap_rdf("<dc:subject><rdf:Bag><rdf:li>old</rdf:li></rdf:Bag></dc:subject>"));
        options o;
        o.append_keywords = true;
        o.keywords = c.keywords;
        ASSERT_EQ(f.build(o), 0);
        // The keywords are converted to UTF-8 only for the failure message.
        EXPECT_EQ(items(f.output(), ns_dc, "subject"), c.want) << wxString(c.keywords).utf8_string();
    }

    // Non-ASCII overrides survive whatever the process locale is.
    raf_fixture f(wrap_rdf(""));
    options o;
    // One override is built from UTF-8 bytes and the other from wide characters, and both must
    // come out as the same UTF-8 text.
    o.make_override = wxString::FromUTF8("Fujifilm \xC3\x85ngstr\xC3\xB6m");
    o.model_override = L"X-\u00c9";
    o.append_keywords = true;
    // U+0001 comes back replaced by U+FFFD, whose UTF-8 form is EF BF BD, between a and b.
    o.keywords = L"a\u0001b";
    ASSERT_EQ(f.build(o), 0);
    xmp_meta m = f.output();
    EXPECT_EQ(get(m, ns_tiff, "Make"), "Fujifilm \xC3\x85ngstr\xC3\xB6m");
    EXPECT_EQ(get(m, ns_tiff, "Model"), "X-\xC3\x89");
    EXPECT_EQ(items(m, ns_dc, "subject"), (std::vector<std::string>{"a\xEF\xBF\xBD"
                                                                    "b"}));
}

TEST(XmpBuilder, Utf8CutsOnlyBetweenCharacters)
{
    struct {
        const wchar_t* text;
        size_t max;
        const char* want;
    } cases[] = {
        {L"abc", 2, "ab"},
        {L"a\u00e9", 2, "a"}, // é needs 2 bytes, 1 left
        {L"a\u00e9", 3, "a\xC3\xA9"},
        {L"\u65e5\u672c", 4, "\xE6\x97\xA5"},
        {L"\U0001F600x", 3, ""},
        {L"tab\there", std::string::npos, "tab\there"},
    };
    // to_utf8_text keeps at most max bytes but never cuts inside a character. The 4-byte emoji
    // does not fit in 3, so nothing is kept, and npos keeps the whole text, tab included.
    for (const auto& c : cases)
        EXPECT_EQ(to_utf8_text(c.text, c.max), c.want) << c.max;
    wxString long_make(wxUniChar(0x00e9), 40); // 80 bytes of UTF-8
    raf_fixture f(wrap_rdf(""));
    options o;
    o.make_override = long_make;
    ASSERT_EQ(f.build(o), 0);
    // The make field is limited, and the cut falls between characters, so 80 bytes become 62.
    EXPECT_EQ(get(f.output(), ns_tiff, "Make").size(), 62u); // 31 whole characters
}
