/*
 * Turns the review lists in a business record's raw_data into Review values and derives the
 * summary figures from them. walk_reviews is the single loop behind every entry point. It visits
 * the lists in REVIEW_LIST_KEYS order and builds each object element through make_review, sharing
 * one seen set so a review found in two lists counts once. It can also track the latest review
 * date. reviews_from_dict, extract_reviews and business_reviews differ only in how they reach the
 * raw object and whether they ask for that date. recent_rating_avg, avg_text and
 * short_review_summary then work on the resulting vector in its order.
 */
#include "app/export_manager/review_records.h"

#include <algorithm>
#include <cmath>
#include <charconv>
#include <initializer_list>
#include <set>
#include <span>

#include "app/common/i18n.h"
#include "app/common/numbers.h"
#include "app/common/pytext.h"
#include "app/export_manager/record_values.h"
#include "app/file_importer/py_float.h"

namespace qv::export_manager {

namespace {

using freshness::DateTime;

// Order is priority: the first key holding a truthy value wins.
constexpr std::string_view kAuthorKeys[] = {"Name", "name", "author"};
constexpr std::string_view kTextKeys[] = {"Description", "description", "text_original", "text", "comment", "snippet"};
// The duplicate check takes the text from the first four text keys only.
constexpr std::size_t kDedupTextKeys = 4;

// The first value under the keys that is not empty in Python's sense, or null; `found` gets its key's index.
const Json& first_non_empty(const Json& review, std::span<const std::string_view> keys, std::size_t* found = nullptr) {
    // A static null lets the function return a reference when no key matches.
    static const Json null;
    for (std::size_t k = 0; k < keys.size(); ++k) {
        const auto it = review.find(keys[k]);
        // Python truthiness skips "", 0 and empty containers, so an empty "Description" falls
        // through to "description".
        if (it != review.end() && pyjson::truthy(*it)) {
            if (found) *found = k;
            return *it;
        }
    }
    return null;
}

// The returned reference points into the review or the static null, never into the key list.
const Json& first_non_empty(const Json& review, std::initializer_list<std::string_view> keys) {
    return first_non_empty(review, std::span<const std::string_view>(keys.begin(), keys.size()));
}

// Non-text values go through value_text, so a numeric 5 becomes "5".
std::string trimmed_text(const Json& value) {
    if (value.is_string()) return pytext::strip(value.get_ref<const std::string&>());
    return value.is_null() ? std::string() : pytext::strip(value_text(value));
}

bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }
bool is_separator(char c) { return c == '-' || c == '/' || c == '.'; }

// Counts at most `max` consecutive ASCII digits starting at pos; 0 when pos is past the end.
std::size_t digits_at(std::string_view s, std::size_t pos, std::size_t max) {
    std::size_t n = 0;
    while (pos + n < s.size() && n < max && is_ascii_digit(s[pos + n])) ++n;
    return n;
}

// Whether the text begins (after blanks) with "YYYY-M-D" or "D.M.YYYY" (separators "-", "/", ".").
bool begins_with_absolute_date(std::string_view raw) {
    std::size_t start = 0;
    while (start < raw.size() && (raw[start] == ' ' || (raw[start] >= '\t' && raw[start] <= '\r'))) ++start;
    const std::string_view s = raw.substr(start);
    // YYYY sep M{1,2} sep D{1,2}
    if (digits_at(s, 0, 4) == 4 && s.size() > 4 && is_separator(s[4])) {
        const std::size_t m = digits_at(s, 5, 2);
        if (m > 0 && 5 + m < s.size() && is_separator(s[5 + m]) && digits_at(s, 6 + m, 2) > 0) return true;
    }
    // D{1,2} sep M{1,2} sep YYYY
    const std::size_t d = digits_at(s, 0, 2);
    // "15.03.2024": d=2 and s[2] is '.'; m=2 and s[5] is '.'; then four year digits at position 6,
    // so true.
    if (d == 0 || d >= s.size() || !is_separator(s[d])) return false;
    const std::size_t m = digits_at(s, d + 1, 2);
    if (m == 0 || d + 1 + m >= s.size() || !is_separator(s[d + 1 + m])) return false;
    return digits_at(s, d + 2 + m, 4) == 4;
}

using DateInfo = std::pair<std::optional<DateTime>, bool>;

// Case-folded author and the first 60 characters of the text: a review seen in two lists counts once.
using SeenReviews = std::set<std::pair<std::string, std::string>>;

// `date` is the candidate's review_date_info when the caller has worked it out already. With `seen`, a review
// whose key is in it gives none, and a new one's key goes into it.
std::optional<Review> make_review(const Json& candidate, std::optional<DateTime> reference,
                                  const DateInfo* date = nullptr, SeenReviews* seen = nullptr) {
    Review r;
    std::size_t text_key = 0;
    // text_key records which text key supplied the text; it decides below whether the text joins
    // the duplicate key.
    r.text = trimmed_text(first_non_empty(candidate, kTextKeys, &text_key));
    r.author = trimmed_text(first_non_empty(candidate, kAuthorKeys));
    if (seen) {
        std::pair<std::string, std::string> key{
            pytext::casefold(r.author),
            text_key < kDedupTextKeys ? pytext::casefold(pytext::left(r.text, 60)) : std::string()};
        // When the text came from "comment" or "snippet", the key is the author alone. A review
        // with neither author nor duplicate text is never entered in `seen`, so it is never
        // dropped as a duplicate.
        if (!(key.first.empty() && key.second.empty()) && !seen->insert(std::move(key)).second) return std::nullopt;
    }
    r.rating = first_non_empty(candidate, {"Rating", "rating", "rating_float", "stars"});
    // If no rating key is truthy, a "stars" entry is still taken as it stands (e.g. 0), so it is
    // not left null.
    if (r.rating.is_null()) {
        const auto stars = candidate.find("stars");
        if (stars != candidate.end()) r.rating = *stars;
    }
    r.when = trimmed_text(first_non_empty(candidate, {"When", "when", "date"}));
    // Drops candidates with no text, no author and no truthy rating.
    if (r.text.empty() && r.author.empty() && !pyjson::truthy(r.rating)) return std::nullopt;

    // Reuses the date info the caller already computed, so review_date_info runs once per element.
    const auto [dt, exact] = date ? *date : freshness::review_date_info(candidate, reference);
    r.dt = dt;
    // A date counts as precise when the engine calls it exact, or when the raw "when" text itself
    // starts with a calendar date.
    r.precise = dt && (exact || begins_with_absolute_date(r.when));
    if (r.precise) {
        r.date = freshness::format_dmy(*dt);
    } else if (!r.when.empty()) {
        r.date = r.when;
    } else {
        const auto published = candidate.find("publishedAt");
        if (published != candidate.end() && pyjson::truthy(*published)) r.date = value_text(*published);
    }
    r.reply = trimmed_text(first_non_empty(candidate, {"reply_text_original", "reply_text", "owner_reply", "response"}));
    if (!r.reply.empty()) {
        // A reply date is looked up only when there is a reply.
        const Json& when = first_non_empty(candidate, {"reply_posted_at_unix_micros", "reply_published_at"});
        if (!when.is_null()) r.reply_dt = freshness::parse_review_date(when);
    }
    // Gives empty text for a missing or falsy value.
    const auto text_of = [&](std::string_view key) {
        const auto it = candidate.find(key);
        return it != candidate.end() && pyjson::truthy(*it) ? value_text(*it) : std::string();
    };
    r.language = text_of("language");
    r.review_id = text_of("review_id");
    return r;
}

bool counts_in_summary(const Review& r) { return !r.text.empty() || !r.author.empty() || pyjson::truthy(r.rating); }

// The star part of a summary line: the rating cut to a whole number; none for a rating that is no number.
std::string star_part(const Json& rating) {
    // Booleans are refused even though true is truthy.
    if (!pyjson::truthy(rating) || rating.is_boolean()) return {};
    std::optional<double> value;
    if (rating.is_number()) value = rating.get<double>();
    else if (rating.is_string()) value = file_importer::py_float(rating.get_ref<const std::string&>());
    // Unreadable text, NaN and infinity give no star part.
    if (!value || !std::isfinite(*value)) return {};
    // The whole part digit for digit, however large: a rating beyond 64 bits would not convert to an integer.
    char digits[400];  // the largest double has 309 digits
    // Truncates toward zero: 4.7 gives "⭐4", and -0.3 becomes -0.0, which the added 0.0 turns into
    // "⭐0".
    const auto written = std::to_chars(digits, digits + sizeof digits, std::trunc(*value) + 0.0,  // -0 becomes 0
                                       std::chars_format::fixed, 0);
    return "\u2B50" + std::string(digits, written.ptr);
}

std::string one_line(const std::string& text) {
    std::string out = text;
    for (char& c : out)
        if (c == '\n' || c == '\r') c = ' ';
    out = pytext::strip(out);
    // Text longer than 100 characters keeps its first 97 and gets "...", giving 100 in total.
    if (pytext::length(out) > 100) out = pytext::left(out, 97) + "...";
    return out;
}

// The walk of reviews_from_dict. With `latest`, it also finds the latest review date over every element of
// the lists (the uncapped value of latest_review_date), working out each element's date once for both.
std::vector<Review> walk_reviews(const Json& raw, std::optional<DateTime> ref, std::size_t limit, bool newest_first,
                                 std::optional<DateTime>* latest) {
    std::vector<Review> reviews;
    // With limit 0 and no date wanted, there is nothing to do.
    if (!raw.is_object() || (limit == 0 && !latest)) return reviews;
    SeenReviews seen;
    for (std::string_view list_key : REVIEW_LIST_KEYS) {
        const auto list = raw.find(list_key);
        if (list == raw.end() || !list->is_array()) continue;
        for (const Json& candidate : *list) {
            if (!candidate.is_object()) continue;
            DateInfo date;
            if (latest) {
                date = freshness::review_date_info(candidate, ref);
                // The latest date covers every object element, including duplicates, dropped
                // candidates and those beyond the limit.
                if (date.first && (!*latest || *date.first > **latest)) *latest = date.first;
            }
            if (limit == 0) continue;
            if (auto review = make_review(candidate, ref, latest ? &date : nullptr, &seen)) {
                reviews.push_back(std::move(*review));
                // Returns early only in list order without a date scan; sorting or date tracking
                // needs every element.
                if (!newest_first && reviews.size() >= limit && !latest) return reviews;
            }
        }
    }
    if (newest_first) {
        // A stable sort puts dated reviews newest first and undated ones after; ties keep list
        // order.
        std::stable_sort(reviews.begin(), reviews.end(), [](const Review& a, const Review& b) {
            if (a.dt && b.dt) return *a.dt > *b.dt;
            return a.dt.has_value() && !b.dt.has_value();
        });
    }
    // The cut comes after the sort, so the `limit` newest survive rather than the first found.
    if (reviews.size() > limit) reviews.resize(limit);
    return reviews;
}

}  // namespace

std::vector<Review> reviews_from_dict(const Json& raw, const Json& reference, std::size_t limit, bool newest_first) {
    return walk_reviews(raw, freshness::parse_ref(reference), limit, newest_first, nullptr);
}

std::vector<Review> extract_reviews(const Json& record, std::size_t limit, bool newest_first) {
    const std::optional<Json> raw = load_raw(record);
    if (!raw) return {};
    const auto created = record.find("created_at");
    // A missing created_at passes a null reference.
    return reviews_from_dict(*raw, created != record.end() ? *created : Json(), limit, newest_first);
}

std::pair<std::vector<Review>, std::optional<DateTime>> business_reviews(const Json& record, std::size_t limit) {
    // A non-object record, a missing raw_data or a non-text, non-object raw_data gives no reviews
    // and no date.
    if (!record.is_object()) return {};
    const auto raw = record.find("raw_data");
    if (raw == record.end()) return {};
    std::optional<Json> parsed;
    const Json* object = nullptr;
    if (raw->is_object()) {
        object = &*raw;
    } else if (raw->is_string()) {
        const std::string& text = raw->get_ref<const std::string&>();
        // Empty text, or text where reviews_hint finds no list, returns before any parsing.
        if (text.empty() || !reviews_hint(text)) return {};
        // Only the review lists are built: the rest of the engine's record can be many times their size.
        parsed = pyjson::try_loads_members(text, REVIEW_LIST_KEYS);
        if (!parsed || !parsed->is_object()) return {};
        object = &*parsed;
    } else {
        return {};
    }
    const auto created = record.find("created_at");
    const std::optional<DateTime> reference =
        created != record.end() ? freshness::parse_ref(*created) : std::optional<DateTime>();
    std::optional<DateTime> latest;
    std::vector<Review> reviews = walk_reviews(*object, reference, limit, true, &latest);
    // The latest date over all lists is handed to freshness::capped_latest together with the
    // reference.
    return {std::move(reviews), freshness::capped_latest(latest, reference)};
}

std::optional<double> recent_rating_avg(const std::vector<Review>& reviews, std::size_t n) {
    double sum = 0;
    int count = 0;
    // Covers the first n reviews, not the first n rated ones. Ratings 5, "4,0", null and 3 give
    // (5+4+3)/3 = 4.0.
    for (std::size_t i = 0; i < reviews.size() && i < n; ++i) {
        if (const auto value = num(reviews[i].rating)) {
            sum += *value;
            ++count;
        }
    }
    if (count == 0) return std::nullopt;
    return sum / count;
}

std::string avg_text(std::optional<double> mean) {
    if (!mean) return {};
    char buffer[64];
    // One fixed decimal: 4.333 gives "4.3".
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, *mean, std::chars_format::fixed, 1);
    std::string text(buffer, result.ptr);
    // The decimal point becomes a comma under Turkish number marks: "4,3/5".
    if (numbers::turkish_marks(i18n::get_locale()))
        std::replace(text.begin(), text.end(), '.', ',');
    return text + "/5";
}

std::string recent_rating_text(const Json& record) {
    // Takes up to MAX_REVIEWS_PER_BUSINESS reviews newest first, then averages the first
    // AVG_REVIEWS of them.
    return avg_text(recent_rating_avg(extract_reviews(record, MAX_REVIEWS_PER_BUSINESS, true), AVG_REVIEWS));
}

std::string short_review_summary(const std::vector<Review>& reviews, std::size_t max_chars) {
    if (reviews.empty()) return {};
    std::vector<std::string> lines;
    for (const Review& r : reviews) {
        if (lines.size() >= 3) break;
        // Rating-only reviews get no line here but still count toward the tail below.
        if (r.author.empty() && r.text.empty()) continue;
        const std::string text = one_line(r.text);
        std::string prefix = star_part(r.rating);
        // Possible lines: "⭐5 - Ayşe: text", "Ayşe: text", "⭐5: text", a prefix alone, or the text
        // alone.
        if (!r.author.empty()) prefix += (prefix.empty() ? "" : " - ") + r.author;
        if (!prefix.empty() && !text.empty()) lines.push_back(prefix + ": " + text);
        else lines.push_back(text.empty() ? prefix : text);
    }
    std::string summary = pytext::join(lines, "  ||  ");
    const auto countable = static_cast<std::size_t>(std::count_if(reviews.begin(), reviews.end(), counts_in_summary));
    // With 5 countable reviews and 3 lines shown, the tail reads "(+2 yorum daha)" after
    // translation.
    if (countable > lines.size())
        summary += qv::tr("  (+{k} yorum daha)", {{"k", std::to_string(countable - lines.size())}});
    // The cut comes after the tail is added, so a long summary can lose its tail.
    return pytext::left(summary, max_chars);
}

}  // namespace qv::export_manager
