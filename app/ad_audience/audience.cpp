/*
 * Turns business records into rows of an audience CSV. build walks the records once and drops a
 * record at the first filter it fails: category, name terms, no usable contact, a previous list,
 * or a repeat. It also takes single values out of the records it keeps, and it tallies each drop
 * and each removal under its reason key. Both build_audience overloads share build and differ only
 * in how a record becomes a CompactRecord. load_compact reads sessions into compact records for
 * later builds, category_counts feeds the category choice, csv_text serialises a result, and
 * release_lists frees loaded lists gradually.
 */
#include <chrono>
#include <ctime>
#include <thread>
#include <unordered_map>
#include <unordered_set>

#include "app/ad_audience/ad_audience.h"
#include "app/biz_key/biz_key.h"
#include "app/common/i18n.h"
#include "app/common/pytext.h"
#include "app/db_manager/reads.h"

namespace qv::ad_audience {

namespace {

// Records between cancel-probe calls, used by both build and load_compact.
constexpr std::size_t kCancelEvery = 2000;
// Elements erased per step in release_lists. A list of 50,000 takes three erasures and three
// pauses: it keeps 30,000, then 10,000, then 0.
constexpr std::size_t kReleaseSlice = 20000;

// Only the exact key "meta" selects Meta; any other text, case variants included, falls back to
// Google.
bool is_meta(std::string_view platform) { return platform == META; }

// The first entry when present and not empty, else the second.
std::string first_non_empty(const Json& object, std::string_view a, std::string_view b) {
    // A value of only spaces counts as present here. Callers strip after choosing, so such a city
    // ends up empty rather than taking the borough.
    std::string value = field_text(object, a);
    return value.empty() ? field_text(object, b) : value;
}

// The length must be exactly two and both characters must lie in [from, to]. Callers upper-case
// before passing 'A'-'Z' or lower-case before passing 'a'-'z', so the check is ASCII only.
bool two_letters(std::string_view text, char from, char to) {
    return text.size() == 2 && text[0] >= from && text[0] <= to && text[1] >= from && text[1] <= to;
}

// Terms of a name filter: split at ",", ";" and line feeds, folded, trimmed, empty ones dropped.
std::vector<std::string> terms(std::string_view text) {
    std::vector<std::string> out;
    std::size_t start = 0;
    // The `<=` lets empty text yield one empty piece, which is dropped, so an empty filter gives
    // no terms and stays off. For "cafe, ;bar" the pieces are "cafe", " " and "bar", and the terms
    // are "cafe" and "bar".
    while (start <= text.size()) {
        const auto stop = text.find_first_of(",;\n", start);
        const auto piece = text.substr(start, stop == std::string_view::npos ? text.npos : stop - start);
        std::string term = pytext::strip(tr_fold(piece));
        if (!term.empty()) out.push_back(std::move(term));
        if (stop == std::string_view::npos) break;
        start = stop + 1;
    }
    return out;
}

// Records the key in first_seen only when its count first reaches 1, so each reason appears once
// there, in the order the build met it, across both maps.
void tally(std::map<std::string, std::int64_t>& counts, std::vector<std::string>& first_seen, std::string_view key) {
    if (++counts[std::string(key)] == 1) first_seen.emplace_back(key);
}

// The record's address country comes first, then the phone's region, then the build's default
// region. The result is lower-cased and kept only when it is two ASCII letters, else left empty.
// For example, no address country and a phone region of "DE" give "de".
std::string meta_country(const Geo& geo, const PhoneInfo* phone, const std::string& default_region) {
    std::string country = !geo.country.empty() ? geo.country : (phone && !phone->region.empty()) ? phone->region
                                                                                               : default_region;
    country = pytext::lower(country);
    return two_letters(country, 'a', 'z') ? country : std::string();
}

// Empty text for a value whose first character a spreadsheet reads as the start of a formula ("=", "+", "-",
// "@", tab, carriage return), so the file opened in a spreadsheet runs nothing; any other value as it is.
std::string empty_if_formula(std::string value) {
    if (!value.empty() && std::string_view("=+-@\t\r").find(value.front()) != std::string_view::npos) return {};
    return value;
}

// Lower-cases the postal code and drops every white-space code point, copying other UTF-8
// characters whole; "SW1A 1AA" becomes "sw1a1aa".
std::string zip_key(std::string_view zip) {
    std::string out;
    std::size_t pos = 0;
    const std::string lower = pytext::lower(zip);
    while (pos < lower.size()) {
        const std::size_t at = pos;
        if (!pytext::is_space(pytext::decode_next(lower, pos))) out.append(lower, at, pos - at);
    }
    return out;
}

// Meta's city and state letters, remembered per build: a session holds few distinct places.
class LettersCache {
public:
    // Empty text bypasses the cache. When the map reaches kMaxEntries it is emptied whole rather
    // than trimmed, which bounds its size within one build.
    std::string operator()(const std::string& text) {
        if (text.empty()) return {};
        if (folded_.size() >= kMaxEntries) folded_.clear();
        auto [it, inserted] = folded_.try_emplace(text);
        if (inserted) it->second = ascii_az(text);
        return it->second;
    }

private:
    static constexpr std::size_t kMaxEntries = 4096;
    std::unordered_map<std::string, std::string> folded_;
};

// One build over records of either form; `compact` gives the compact view of record i.
template <typename Records, typename Compact>
AudienceResult build(const Records& records, const AudienceOptions& options, const CancelProbe& cancel,
                     Compact&& compact) {
    AudienceResult result;
    // The platform is normalised to exactly google or meta, so result.platform and the headers
    // always match the row shape chosen below.
    result.platform = is_meta(options.platform) ? std::string(META) : std::string(GOOGLE);
    result.headers = platform_columns(result.platform);
    result.total = static_cast<std::int64_t>(records.size());
    result.hashed = options.hash_values;
    const bool meta = is_meta(result.platform);

    // An empty set means no category filter, whether categories is absent or an empty list. An
    // entry "" matches records whose stripped category is empty.
    std::unordered_set<std::string> categories;
    if (options.categories) categories.insert(options.categories->begin(), options.categories->end());
    const std::vector<std::string> include = terms(options.name_include);
    const std::vector<std::string> exclude = terms(options.name_exclude);
    // Upper-cased, with TR when blank. It is the parse region for records without an address
    // country, the Meta country fallback and the baseline for counting foreign numbers.
    std::string default_region = pytext::upper(options.default_region);
    if (default_region.empty()) default_region = "TR";
    // Contacts already written in this build, keyed by phone digits and the normalised address.
    // They receive only values that end up in a row.
    std::unordered_set<std::string> phones_taken;
    std::unordered_set<std::string> emails_taken;
    const PrevList* previous = options.previous.get();
    LettersCache letters;

    for (std::size_t i = 0; i < records.size(); ++i) {
        // The probe is asked at i = 0, 2000, 4000 and so on; throwing leaves no partial result.
        if (cancel && i % kCancelEvery == 0 && cancel()) throw AudienceCancelled();
        // In the Json overload this reference points to a scratch record that the next call
        // overwrites, so it is used only within this iteration.
        const CompactRecord& rec = compact(records[i]);

        // Each record is counted under the first reason that drops it only, so the order of the
        // filters decides which reason gets the count.
        if (!categories.empty() && !categories.contains(pytext::strip(rec.category))) {
            tally(result.dropped, result.first_seen, R_CATEGORY);
            continue;
        }
        // Titles are folded the same way as the terms and matched by substring. Include needs any
        // one term to be present, while exclude drops on any term present.
        if (!include.empty() || !exclude.empty()) {
            const std::string title = tr_fold(rec.title);
            const auto in_title = [&](const std::string& term) { return title.find(term) != std::string::npos; };
            if (!include.empty() && std::none_of(include.begin(), include.end(), in_title)) {
                tally(result.dropped, result.first_seen, R_NAME_INC);
                continue;
            }
            if (std::any_of(exclude.begin(), exclude.end(), in_title)) {
                tally(result.dropped, result.first_seen, R_NAME_EXC);
                continue;
            }
        }
        // A number is parsed with the record's own country when its address gives one, so a local
        // number abroad is not read as a number of the default region.
        const std::string& parse_region = rec.geo.country.empty() ? default_region : rec.geo.country;

        std::optional<PhoneInfo> phone;
        // A blank phone field counts as no phone, not as an invalid one. An invalid number, or a
        // fixed line under mobile_only, is tallied as removed, and the record may still be kept on
        // its e-mail.
        if (options.use_phone && !pytext::strip(rec.phone).empty()) {
            phone = normalize_phone(rec.phone, parse_region);
            if (!phone) {
                tally(result.removed, result.first_seen, F_PHONE_INVALID);
            } else if (options.mobile_only && !phone->mobile) {
                tally(result.removed, result.first_seen, F_PHONE_FIXED);
                phone.reset();
            }
        }
        std::optional<std::string> email;
        if (options.use_email && !pytext::strip(rec.email).empty()) {
            // normalize_email already prefers a non-role address here. The role check below
            // therefore fires only when the field holds nothing but role addresses and the first
            // valid one came back.
            email = normalize_email(rec.email, options.drop_role_emails);
            if (!email) {
                tally(result.removed, result.first_seen, F_EMAIL_INVALID);
            } else if (options.drop_role_emails && is_role_email(*email)) {
                tally(result.removed, result.first_seen, F_EMAIL_ROLE);
                email.reset();
            }
        }
        // Only here does a loss of contacts drop the record; one invalid value beside one good
        // value lets the record go on.
        if (!phone && !email) {
            tally(result.dropped, result.first_seen, R_NO_CONTACT);
            continue;
        }
        // Checked before deduplication, so a contact from an earlier list counts as previous
        // rather than as a duplicate and never enters the taken sets.
        if (previous && previous->contains(phone ? &*phone : nullptr, email, std::nullopt, rec.bk)) {
            tally(result.dropped, result.first_seen, R_PREVIOUS);
            continue;
        }
        // A record whose every remaining contact was seen before is dropped as a duplicate. If
        // only one of its two contacts repeats, that one is removed and the record is kept. For
        // example, a seen phone with a new e-mail gives a row with the e-mail only and one
        // phone_dup.
        if (options.dedup) {
            const bool phone_dup = phone && phones_taken.contains(phone->digits);
            const bool email_dup = email && emails_taken.contains(*email);
            if ((!phone || phone_dup) && (!email || email_dup)) {
                tally(result.dropped, result.first_seen, R_DUPLICATE);
                continue;
            }
            if (phone_dup) {
                tally(result.removed, result.first_seen, F_PHONE_DUP);
                phone.reset();
            }
            if (email_dup) {
                tally(result.removed, result.first_seen, F_EMAIL_DUP);
                email.reset();
            }
        }
        if (phone) phones_taken.insert(phone->digits);
        if (email) emails_taken.insert(*email);

        std::vector<std::string> row;
        // Google rows are [email, E.164 phone]. When hashing, the address first loses its Gmail
        // dots through google_email_for_hash, and the number keeps its leading plus. Empty values
        // stay empty and are not hashed.
        if (!meta) {
            std::string address = email.value_or("");
            std::string number = phone ? phone->e164 : std::string();
            if (options.hash_values) {
                if (!address.empty()) address = sha256_hex(google_email_for_hash(address));
                if (!number.empty()) number = sha256_hex(number);
            }
            row = {std::move(address), std::move(number)};
        } else {
            // The order must match the Meta columns of platform_columns: e-mail, digits without
            // the plus, city and state letters, zip without spaces, then a lower-case country.
            // Hashing then covers every non-empty column, the geography included.
            row = {email.value_or(""),
                   phone ? phone->digits : std::string(),
                   empty_if_formula(letters(rec.geo.city)),
                   empty_if_formula(letters(rec.geo.state)),
                   empty_if_formula(zip_key(rec.geo.zip)),
                   meta_country(rec.geo, phone ? &*phone : nullptr, default_region)};
            if (options.hash_values) {
                for (std::string& value : row) {
                    if (!value.empty()) value = sha256_hex(value);
                }
            }
        }
        result.rows.push_back(std::move(row));
        // row_keys runs parallel to rows, with one (business key, record id) per row in the same
        // order.
        result.row_keys.emplace_back(rec.bk, rec.id);
        if (phone) {
            ++result.phones;
            if (phone->mobile) ++result.mobiles;
            // A number counts as foreign when its own region is set and differs from the default
            // region, even if it matches the record's address country.
            if (!phone->region.empty() && phone->region != default_region) ++result.foreign;
        }
        if (email) ++result.emails;
    }
    return result;
}

// Quotes only when the value holds a comma, quote, CR or LF, and doubles each inner quote: a"b,c
// becomes "a""b,c".
std::string csv_field(const std::string& value) {
    if (value.find_first_of(",\"\r\n") == std::string::npos) return value;
    std::string out = "\"";
    for (const char c : value) {
        if (c == '"') out += '"';
        out += c;
    }
    return out + "\"";
}

}  // namespace

std::string_view platform_title(std::string_view platform) {
    return is_meta(platform) ? "Meta Custom Audience" : "Google Customer Match";
}

// Function-local statics returned by reference, so the reference a caller holds stays valid.
const std::vector<std::string>& platform_columns(std::string_view platform) {
    static const std::vector<std::string> google = {"Email", "Phone"};
    static const std::vector<std::string> meta = {"email", "phone", "ct", "st", "zip", "country"};
    return is_meta(platform) ? meta : google;
}

// Linear search over the twelve pairs. A match passes its label through tr, and an unknown key is
// returned as given.
std::string reason_label(std::string_view key) {
    static const std::pair<std::string_view, std::string_view> labels[] = {
        {R_CATEGORY, "Kategori filtresi dışında"},
        {R_NAME_INC, "İşletme adında aranan ifade yok"},
        {R_NAME_EXC, "İşletme adında hariç tutulan ifade var"},
        {R_NO_CONTACT, "Geçerli telefon / e-posta yok"},
        {R_DUPLICATE, "Tekrarlayan kayıt"},
        {R_PREVIOUS, "Önceki yüklenen listede var"},
        {F_PHONE_INVALID, "Geçersiz telefon"},
        {F_PHONE_FIXED, "Sabit hat (çıkarıldı)"},
        {F_EMAIL_INVALID, "Geçersiz e-posta"},
        {F_EMAIL_ROLE, "Kurumsal e-posta (info@ vb.)"},
        {F_PHONE_DUP, "Tekrarlayan telefon"},
        {F_EMAIL_DUP, "Tekrarlayan e-posta"},
    };
    for (const auto& [k, label] : labels) {
        if (k == key) return tr(label);
    }
    return std::string(key);
}

// raw_data may be an object or JSON text. A missing, unparsable or non-object raw_data, or a
// complete_address that is not an object, gives an all-empty Geo. Country is upper-cased before
// the check, so "tr" gives "TR" while "TUR" gives empty.
Geo business_geo(const Json& record) {
    const Json raw = parse_raw(record.is_object() && record.contains("raw_data") ? record["raw_data"] : Json());
    const auto it = raw.find("complete_address");
    const Json address = it != raw.end() && it->is_object() ? *it : Json::object();
    Geo geo;
    const std::string country = pytext::upper(pytext::strip(field_text(address, "country")));
    if (two_letters(country, 'A', 'Z')) geo.country = country;
    geo.city = pytext::strip(first_non_empty(address, "city", "borough"));
    geo.state = pytext::strip(field_text(address, "state"));
    geo.zip = pytext::strip(first_non_empty(address, "postal_code", "zip"));
    return geo;
}

// Text fields go through field_text, so a phone stored as a number comes back in its text form. id
// stays 0 unless the record has an integer id.
CompactRecord compact_audience(const Json& record) {
    CompactRecord out;
    out.title = field_text(record, "title");
    out.category = field_text(record, "category");
    out.phone = field_text(record, "phone");
    out.email = field_text(record, "email");
    out.geo = business_geo(record);
    out.bk = biz_key::of_record(record);
    if (record.is_object()) {
        const auto id = record.find("id");
        if (id != record.end() && id->is_number_integer()) out.id = id->get<std::int64_t>();
    }
    return out;
}

AudienceResult build_audience(const std::vector<CompactRecord>& records, const AudienceOptions& options,
                              const CancelProbe& cancel) {
    // Identity view: compact records are used in place, without a copy.
    return build(records, options, cancel, [](const CompactRecord& r) -> const CompactRecord& { return r; });
}

AudienceResult build_audience(const std::vector<Json>& records, const AudienceOptions& options,
                              const CancelProbe& cancel) {
    // One scratch record serves every Json record: each record is compacted once into it and then
    // overwritten by the next.
    CompactRecord scratch;
    return build(records, options, cancel, [&](const Json& r) -> const CompactRecord& {
        scratch = compact_audience(r);
        return scratch;
    });
}

// Counts are keyed by stripped category. Named categories are then sorted by count descending,
// with ties in folded-name order, and the empty category is appended last whatever its count. For
// example, {A:3, b:3, C:5, "":9} gives C 5, then A and b in folded order, then "" 9.
std::vector<std::pair<std::string, std::int64_t>> category_counts(const std::vector<CompactRecord>& records) {
    std::map<std::string, std::int64_t> counts;
    for (const auto& record : records) ++counts[pytext::strip(record.category)];
    std::vector<std::pair<std::string, std::int64_t>> named;
    std::optional<std::int64_t> unnamed;
    for (auto& [name, n] : counts) {
        if (name.empty()) {
            unnamed = n;
        } else {
            named.emplace_back(name, n);
        }
    }
    std::stable_sort(named.begin(), named.end(), [](const auto& a, const auto& b) {
        if (a.second != b.second) return a.second > b.second;
        return tr_fold(a.first) < tr_fold(b.first);
    });
    if (unnamed) named.emplace_back("", *unnamed);
    return named;
}

// Every line, the last included, ends in "\n"; a result without rows is the header line alone.
std::string csv_text(const AudienceResult& result) {
    std::string out;
    const auto line = [&](const std::vector<std::string>& cells) {
        for (std::size_t i = 0; i < cells.size(); ++i) {
            if (i > 0) out += ',';
            out += csv_field(cells[i]);
        }
        out += '\n';
    };
    line(result.headers);
    for (const auto& row : result.rows) line(row);
    return out;
}

// Only the exact key google gets the Google base name, so any other platform text names a Meta
// file.
std::string default_filename(std::string_view platform, std::chrono::system_clock::time_point when) {
    const std::time_t t = std::chrono::system_clock::to_time_t(when);
    std::tm local{};
    localtime_r(&t, &local);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y%m%d_%H%M", &local);
    const std::string base = platform == GOOGLE ? "google_customer_match" : "meta_custom_audience";
    return base + "_" + stamp + ".csv";
}

// Each session is read in full or not at all. On a failure the shared vector is cut back to its
// size before that session, so a partial session never reaches the result.
LoadedRecords load_compact(const std::vector<std::int64_t>& session_ids, const CancelProbe& cancel) {
    LoadedRecords loaded;
    for (const std::int64_t session : session_ids) {
        const std::size_t start = loaded.records.size();
        try {
            // Errors reported on opening skip the session with its first error text, without
            // throwing.
            db_manager::BusinessStream stream(std::vector<Json>{Json(session)});
            if (!stream.errors().empty()) {
                loaded.failed.emplace_back(session, stream.errors().front().second);
                continue;
            }
            for (std::size_t i = 0;; ++i) {
                // The counter restarts at 0 for each session, so the probe is also asked at the
                // start of every session.
                if (cancel && i % kCancelEvery == 0 && cancel()) throw AudienceCancelled();
                std::optional<Json> record = stream.next();
                if (!record) break;
                loaded.records.push_back(compact_audience(*record));
            }
        } catch (const AudienceCancelled&) {
            throw;
        } catch (const std::exception& e) {
            loaded.records.erase(loaded.records.begin() + static_cast<std::ptrdiff_t>(start), loaded.records.end());
            loaded.failed.emplace_back(session, e.what());
        }
    }
    return loaded;
}

void release_lists(std::vector<RecordList>& bag) {
    std::vector<RecordList> lists;
    // Swapped into a local first, so the caller's bag is empty on return even while freeing runs
    // slowly.
    lists.swap(bag);
    for (RecordList& list : lists) {
        if (!list) continue;
        // A use_count of 1 means this local pointer is the only holder. Erasing from the end moves
        // no elements, and a list held elsewhere is only let go here.
        if (list.use_count() == 1) {
            while (!list->empty()) {
                const std::size_t keep = list->size() > kReleaseSlice ? list->size() - kReleaseSlice : 0;
                list->erase(list->begin() + static_cast<std::ptrdiff_t>(keep), list->end());
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        }
        list.reset();
    }
}

}  // namespace qv::ad_audience
