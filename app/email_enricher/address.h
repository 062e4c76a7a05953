#pragma once
// Websites and addresses: normalising a site, its host and platform, cleaning and validating candidates.
#include <optional>
#include <string>
#include <string_view>

namespace qv::email_enricher {

// Stripped; "https://" put in front unless it starts with http:// or https:// (any case). Empty: no site.
std::optional<std::string> normalize_website(std::string_view website);

// The lower-case host name of an address, without port or user part ("" when there is none).
std::string url_hostname(std::string_view url);
// The host of a site: hostname with dots stripped from both ends and a leading "www." removed.
std::string site_host(std::string_view normalized_url);
// `path` as an absolute path on the address's own host (scheme and authority kept, query dropped).
std::string with_path(std::string_view url, std::string_view path);

// True when domain equals `entry` or ends with "." + entry.
bool domain_matches(std::string_view domain, std::string_view entry);

// The platform domain the site belongs to, or "".
std::string platform_of(std::string_view url);

// A cleaned address, or "" when the candidate has no address's strict form. Letter case stays as found.
std::string clean_email(std::string_view raw);

// 1-64 of [A-Za-z0-9._%+-], "@", dot-terminated labels of 1-63 [A-Za-z0-9-] not starting or ending with
// "-", and a top-level domain of 2-24 letters.
bool is_strict_email(std::string_view address);

// The general rules: length, junk substrings, image names, junk domains and local parts.
bool is_valid_email(std::string_view address);
// The general rules plus, for a platform profile (platform not empty), the platform's own rules.
bool is_valid_for_site(std::string_view address, std::string_view platform);

}  // namespace qv::email_enricher
