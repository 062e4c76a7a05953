/*
 * Helpers for a template's header media. check_header_file vets a local file against the rule for
 * its kind and returns a problem word, or nothing when the file passes. auto_header_media turns a
 * template's stored header example into a media object, or null when that link should not be sent.
 * Both take the kind rules from HEADER_MEDIA_RULES through rule_of.
 */
#include "client/media.h"

#include <algorithm>
#include <array>

#include "app/common/pytext.h"
#include "client/values.h"

namespace qv::client {

namespace {

// Meta's content-delivery hosts hand out template example files that expire: never send those links.
constexpr std::array<std::string_view, 2> SHORT_LIVED_HOSTS = {"mmg.whatsapp.net", "fbcdn.net"};

// Linear search; nullptr for a kind with no rule, which check_header_file reports as "ext".
const HeaderMediaRule* rule_of(std::string_view kind) {
    for (const HeaderMediaRule& rule : HEADER_MEDIA_RULES) {
        if (rule.kind == kind) return &rule;
    }
    return nullptr;
}

// The extension of a file name, lower-cased with its dot; "" when the name has none (leading dots do not count).
std::string extension_of(const std::string& name) {
    const std::size_t dot = name.rfind('.');
    if (dot == std::string::npos) return {};
    // Also true when nothing but dots comes before the last dot: ".bashrc" and "..." have no
    // extension, while "a.TXT" gives ".txt".
    if (name.find_first_not_of('.') >= dot) return {};
    return pytext::lower(std::string_view(name).substr(dot));
}

// A stored value as text: "" when it is not set.
std::string stored_text(const Json& map, std::string_view key) {
    const Json* value = find(map, key);
    return is_set(value) ? text_of(*value) : std::string();
}

}  // namespace

std::optional<std::string> check_header_file(std::string_view kind, const std::filesystem::path& path) {
    const HeaderMediaRule* rule = rule_of(kind);
    if (!rule) return "ext";
    std::error_code ec;
    // Checks run in order: unknown kind, missing file, extension, size. The error_code form turns
    // an unreadable path into "missing" instead of an exception.
    if (path.empty() || !std::filesystem::is_regular_file(path, ec)) return "missing";
    const std::string ext = extension_of(path.filename().string());
    if (std::find(rule->extensions.begin(), rule->extensions.end(), ext) == rule->extensions.end()) return "ext";
    // A file of exactly max_bytes passes.
    if (std::filesystem::file_size(path) > rule->max_bytes) return "size";
    return std::nullopt;
}

Json auto_header_media(const Json& tpl, std::string_view kind) {
    const Json* stored = find(tpl, "header_media");
    if (!stored || !stored->is_object()) return nullptr;

    const std::string link = pytext::strip(stored_text(*stored, "url"));
    const std::string lowered = pytext::lower(link);
    // Compared lower-cased, but the link keeps its own letter case in the result.
    if (!lowered.starts_with("https://")) return nullptr;
    if (const Json* temporary = find(*stored, "temporary"); temporary && temporary->is_boolean() && temporary->get<bool>()) return nullptr;
    for (std::string_view host : SHORT_LIVED_HOSTS) {
        if (lowered.find(host) != std::string::npos) return nullptr;
    }

    const std::string format = pytext::upper(stored_text(*stored, "format"));
    const std::string chosen = pytext::lower(kind.empty() ? pytext::lower(format) : std::string(kind));
    if (chosen != "image" && chosen != "video" && chosen != "document") return nullptr;
    // An explicit kind wins over the stored format, but a stored format must then agree: format
    // "IMAGE" with kind "video" gives null.
    if (!format.empty() && pytext::lower(format) != chosen) return nullptr;

    Json name;
    if (const Json* filename = find(*stored, "filename"); is_set(filename)) {
        name = *filename;
    } else {
        std::string tail = link.substr(link.rfind('/') + 1);  // npos + 1 == 0: the whole link
        name = tail.substr(0, tail.find('?'));
    }
    const Json* mime_type = find(*stored, "mime_type");
    const Json* file_size = find(*stored, "file_size");
    Json media = {{"kind", chosen}, {"link", link}, {"auto", true}};
    // Documents carry "filename"; images and videos carry "display_name". mime_type and file_size
    // are copied when stored, else null.
    if (chosen == "document") media["filename"] = name;
    media["mime_type"] = mime_type ? *mime_type : Json();
    media["file_size"] = file_size ? *file_size : Json();
    if (chosen != "document") media["display_name"] = name;
    return media;
}

}  // namespace qv::client
