#pragma once
// Ad-audience lists: the business records of scraping sessions turned into a customer list for Google
// Customer Match or Meta Custom Audience, a CSV of normalised (optionally SHA-256 hashed) phone numbers
// and e-mail addresses. Filters by category and name, drops fixed lines and role addresses on request,
// leaves out contacts of earlier lists and repeats, and counts everything it leaves out by reason.
// Plain functions without shared state; safe on any thread.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/ad_audience/contacts.h"
#include "app/ad_audience/previous_lists.h"
#include "app/common/pyjson.h"
#include "app/export_manager/safe_write.h"

namespace qv::ad_audience {

inline constexpr std::string_view GOOGLE = "google";
inline constexpr std::string_view META = "meta";
// The platform's title ("Google Customer Match" / "Meta Custom Audience"); an unknown key is Google.
std::string_view platform_title(std::string_view platform);
// The CSV header row of a platform; an unknown key is Google.
const std::vector<std::string>& platform_columns(std::string_view platform);

// Reason keys: records left out ("dropped") and values taken out of records ("removed").
inline constexpr std::string_view R_CATEGORY = "category";
inline constexpr std::string_view R_NAME_INC = "name_include";
inline constexpr std::string_view R_NAME_EXC = "name_exclude";
inline constexpr std::string_view R_NO_CONTACT = "no_contact";
inline constexpr std::string_view R_DUPLICATE = "duplicate";
inline constexpr std::string_view R_PREVIOUS = "previous";
inline constexpr std::string_view F_PHONE_INVALID = "phone_invalid";
inline constexpr std::string_view F_PHONE_FIXED = "phone_fixed";
inline constexpr std::string_view F_EMAIL_INVALID = "email_invalid";
inline constexpr std::string_view F_EMAIL_ROLE = "email_role";
inline constexpr std::string_view F_PHONE_DUP = "phone_dup";
inline constexpr std::string_view F_EMAIL_DUP = "email_dup";
// The translated label of a reason key; an unknown key unchanged.
std::string reason_label(std::string_view key);

// Where a business is, for Meta's geography columns.
struct Geo {
    std::string country;  // two letters A-Z, or empty
    std::string city;
    std::string state;
    std::string zip;
};
// From raw_data's complete_address: country (two letters only), city (else borough), state, postal code
// (else zip).
Geo business_geo(const Json& record);

// What the audience dialog keeps per business record: the four fields a list needs, the geography and
// business key worked out once at load time, and the record id.
struct CompactRecord {
    std::string title;
    std::string category;
    std::string phone;
    std::string email;
    Geo geo;
    std::optional<std::uint64_t> bk;
    std::int64_t id = 0;
};
CompactRecord compact_audience(const Json& record);

struct AudienceOptions {
    std::string platform = std::string(GOOGLE);
    std::optional<std::vector<std::string>> categories;  // none or empty keeps all; "" = without category
    std::string name_include;
    std::string name_exclude;
    bool use_phone = true;
    bool use_email = true;
    bool mobile_only = false;
    bool drop_role_emails = true;
    bool dedup = true;
    bool hash_values = false;
    std::string default_region = "TR";
    std::shared_ptr<const PrevList> previous;
};

struct AudienceResult {
    std::string platform;
    std::vector<std::string> headers;
    std::vector<std::vector<std::string>> rows;
    std::int64_t total = 0;
    std::map<std::string, std::int64_t> dropped;  // only reasons that occurred
    std::map<std::string, std::int64_t> removed;
    std::vector<std::string> first_seen;  // the reason keys of both maps in the order they first occurred
    std::int64_t phones = 0, emails = 0, mobiles = 0, foreign = 0;
    bool hashed = false;
    std::vector<std::pair<std::optional<std::uint64_t>, std::int64_t>> row_keys;  // (business key, record id)

    std::int64_t kept() const { return static_cast<std::int64_t>(rows.size()); }
};

// Raised by load_compact and build_audience when their cancel probe answers true.
class AudienceCancelled : public std::exception {
public:
    const char* what() const noexcept override { return "audience build cancelled"; }
};

using CancelProbe = std::function<bool()>;

// The probe is asked before records 0, 2,000, 4,000, ...
AudienceResult build_audience(const std::vector<CompactRecord>& records, const AudienceOptions& options,
                              const CancelProbe& cancel = {});
AudienceResult build_audience(const std::vector<Json>& records, const AudienceOptions& options,
                              const CancelProbe& cancel = {});

// Records per trimmed category: named categories by count descending, then folded name; "" last.
std::vector<std::pair<std::string, std::int64_t>> category_counts(const std::vector<CompactRecord>& records);

// The file's exact bytes: UTF-8 without a mark, "," separated, "\n" line ends, a field quoted only when it
// holds a comma, quote or line break. Values are written as normalised, never formula-escaped: the file
// is for upload, and any escaping would change what matches and what is hashed.
std::string csv_text(const AudienceResult& result);
// Writes the file through a temporary sibling moved over the target when complete: a failure leaves no
// partial list and an older file at the path intact. Failures are raised (ExportTargetError for a target
// that cannot be written).
void write_csv(const AudienceResult& result, const std::filesystem::path& path,
               const export_manager::FileOps& ops = export_manager::real_file_ops());

// "google_customer_match_YYYYmmdd_HHMM.csv" (any other platform: "meta_custom_audience_..."), local time.
std::string default_filename(std::string_view platform,
                             std::chrono::system_clock::time_point when = std::chrono::system_clock::now());

struct LoadedRecords {
    std::vector<CompactRecord> records;                      // session by session, ascending id
    std::vector<std::pair<std::int64_t, std::string>> failed;  // sessions left out, with the cause
};
// Compact records of the sessions in order. A session that cannot be read is left out whole (listed in
// `failed`); only cancellation (AudienceCancelled, asked before records 0, 2,000, ... of each session)
// ends the load early.
LoadedRecords load_compact(const std::vector<std::int64_t>& session_ids, const CancelProbe& cancel = {});

using RecordList = std::shared_ptr<std::vector<CompactRecord>>;
// Empties the bag, freeing each list that nobody else holds from its end in slices of 20,000 with a 1 ms
// pause after each, so a large list does not stall the thread that frees it; a list still held elsewhere
// (a build that runs) lives on with its other holder.
void release_lists(std::vector<RecordList>& bag);

}  // namespace qv::ad_audience
