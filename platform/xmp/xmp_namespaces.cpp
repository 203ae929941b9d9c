// The process-wide namespace registry: the published schemas are there from
// the start; callers may add their own. Prefixes found in parsed packets are
// kept by each meta object, so hostile files cannot grow this table.
#include <mutex>
#include <shared_mutex>

#include "platform/xmp/xmp_internal.h"
#include "platform/xmp/xmp_meta.h"

namespace kv::xmp {
namespace {

// Both directions are kept in step: each insertion adds one entry to each map while the exclusive
// lock is held, so prefix_of and uri_of stay inverses of each other.
struct registry {
    std::shared_mutex lock;
    std::map<std::string, std::string, std::less<>> prefix_of; // uri -> prefix
    std::map<std::string, std::string, std::less<>> uri_of;    // prefix -> uri

    // emplace never overwrites, so each standard URI and prefix is stored once; this runs once,
    // before any lookup can see the table.
    registry()
    {
        const std::pair<const char*, const char*> standard[] = {
            {ns_x, "x"},
            {ns_rdf, "rdf"},
            {ns_xml, "xml"},
            {ns_xmp, "xmp"},
            {ns_xmp_rights, "xmpRights"},
            {ns_xmp_mm, "xmpMM"},
            {ns_dc, "dc"},
            {ns_photoshop, "photoshop"},
            {ns_exif, "exif"},
            {ns_exif_ex, "exifEX"},
            {ns_aux, "aux"},
            {ns_tiff, "tiff"},
            {ns_crs, "crs"},
            {ns_iptc_core, "Iptc4xmpCore"},
            {ns_iptc_ext, "Iptc4xmpExt"},
        };
        for (const auto& [uri, prefix] : standard) {
            prefix_of.emplace(uri, prefix);
            uri_of.emplace(prefix, uri);
        }
    }
};

std::string unique_prefix(std::string_view suggested, const std::map<std::string, std::string, std::less<>>& uri_of)
{
    std::string prefix(suggested);
    // The suggested prefix is kept when free; otherwise numbered suffixes are tried in turn, e.g.
    // "foo" taken gives "foo_1_", and if that is taken too, "foo_2_".
    for (int n = 1; uri_of.count(prefix); ++n)
        prefix = std::string(suggested) + "_" + std::to_string(n) + "_";
    return prefix;
}

registry& the_registry()
{
    // A function-local static is built on first use, and C++ makes that initialisation
    // thread-safe.
    static registry r;
    return r;
}

} // namespace

std::string register_namespace(std::string_view uri, std::string_view suggested)
{
    if (uri.empty())
        throw XMP_Error(xmp_err_bad_param, "Empty namespace URI");
    if (!is_xml_name(suggested) || suggested.find(':') != std::string_view::npos)
        throw XMP_Error(xmp_err_bad_param, "Namespace prefix is not an XML name");
    registry& r = the_registry();
    // The lookup and the insertion share one exclusive lock, so two threads registering the same
    // URI both get the same prefix.
    std::unique_lock guard(r.lock);
    // A URI already registered keeps its prefix; `suggested` is then ignored even when it differs.
    if (auto it = r.prefix_of.find(uri); it != r.prefix_of.end())
        return it->second;
    std::string prefix = unique_prefix(suggested, r.uri_of);
    r.prefix_of.emplace(std::string(uri), prefix);
    r.uri_of.emplace(prefix, std::string(uri));
    return prefix;
}

std::string namespace_prefix(std::string_view uri)
{
    registry& r = the_registry();
    // Readers share the lock; the prefix is returned by value, so it stays valid after the lock is
    // released.
    std::shared_lock guard(r.lock);
    auto it = r.prefix_of.find(uri);
    return it == r.prefix_of.end() ? std::string() : it->second;
}

std::string namespace_uri(std::string_view prefix)
{
    registry& r = the_registry();
    std::shared_lock guard(r.lock);
    auto it = r.uri_of.find(prefix);
    return it == r.uri_of.end() ? std::string() : it->second;
}

} // namespace kv::xmp
