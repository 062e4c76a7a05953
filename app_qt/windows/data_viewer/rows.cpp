/*
 * Turns one business record's JSON into the row the results table shows, and lists the table's
 * columns. prepare measures the record's freshness with fresh_of and hands it to make_row, which
 * copies the text fields through text_field, keeps the rating as stored and reads the review count
 * with read_count. PreparedRow::text then gives a column's cell from those fields. None of these
 * functions touch shared state.
 */
#include "app_qt/windows/data_viewer/rows.h"

#include <charconv>
#include <cmath>
#include <limits>

#include "app/common/i18n.h"
#include "app/common/pytext.h"
#include "app_qt/windows/data_viewer/columns.h"

namespace qv::data_viewer {

namespace {

// A missing or null key gives an empty text. A string is taken as it is, even an empty one. Any
// other value gives empty text when pyjson::truthy rejects it, and its pyjson::text_form
// otherwise.
QString text_field(const Json& record, const char* key) {
    const auto it = record.find(key);
    if (it == record.end() || it->is_null()) return {};
    if (it->is_string()) return QString::fromStdString(it->get_ref<const std::string&>());
    if (!pyjson::truthy(*it)) return {};
    return QString::fromStdString(pyjson::text_form(*it));
}

}  // namespace

// Each entry is the column's key, its header passed through qv::tr, and its preferred value. The
// key is built from its data and length, so it needs no terminating zero.
std::vector<std::tuple<QString, QString, int>> columns() {
    std::vector<std::tuple<QString, QString, int>> out;
    out.reserve(COLUMNS.size());
    for (const Column& col : COLUMNS)
        out.emplace_back(QString::fromUtf8(col.key.data(), static_cast<qsizetype>(col.key.size())),
                         QString::fromStdString(qv::tr(col.header)), col.preferred);
    return out;
}

long long read_count(const Json& value) {
    if (value.is_number_integer()) {
        // An unsigned value above the long long maximum gives 0 instead of wrapping to a negative
        // count.
        if (value.is_number_unsigned() && value.get<std::uint64_t>() > std::numeric_limits<long long>::max()) return 0;
        return value.get<long long>();
    }
    if (value.is_number_float()) {
        const double d = value.get<double>();
        // Values that are not finite, or whose magnitude is 9.2e18 or more, give 0, which keeps
        // the cast inside long long's range; 3.9 gives 3 and -3.9 gives -3.
        if (!std::isfinite(d) || std::fabs(d) >= 9.2e18) return 0;
        return static_cast<long long>(d);  // cut toward zero, as int() does
    }
    if (value.is_boolean()) return value.get<bool>() ? 1 : 0;
    if (!value.is_string()) return 0;
    // The text is stripped and one leading '+' is dropped. from_chars must then consume all of it,
    // so " +42 " gives 42, while "1.234", "12abc" and an out-of-range number all give 0.
    std::string text = pytext::strip(value.get_ref<const std::string&>());
    if (!text.empty() && text.front() == '+') text.erase(0, 1);
    long long n = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
    if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return 0;
    return n;
}

// Numbers are read as double and booleans as 1.0 or 0.0. Any other non-string gives none.
std::optional<double> read_rating(const Json& value) {
    if (value.is_number()) return value.get<double>();
    if (value.is_boolean()) return value.get<bool>() ? 1.0 : 0.0;
    if (!value.is_string()) return std::nullopt;
    std::string text = pytext::strip(value.get_ref<const std::string&>());
    // Commas become points before parsing, so "4,5" reads as 4.5. The whole text must parse, so
    // "4.5 stars" gives none.
    for (char& ch : text)
        if (ch == ',') ch = '.';
    if (!text.empty() && text.front() == '+') text.erase(0, 1);
    if (text.empty()) return std::nullopt;
    double d = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), d);
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return d;
}

// Strings are returned unchanged and other values go through pyjson::text_form, so model lookups
// match either form of the id.
std::string id_text(const Json& id) {
    if (id.is_null()) return {};
    if (id.is_string()) return id.get<std::string>();
    return pyjson::text_form(id);
}

// The review date is read only when raw_data is present and not null. created_at, when present, is
// parsed as the reference date.
FreshInfo fresh_of(const Json& record, freshness::DateTime now) {
    FreshInfo info;
    try {
        const auto raw = record.find("raw_data");
        const auto created = record.find("created_at");
        if (raw != record.end() && !raw->is_null()) {
            std::optional<freshness::DateTime> ref;
            if (created != record.end()) ref = freshness::parse_ref(*created);
            info.date = freshness::latest_review_date(*raw, ref);
        }
    } catch (const std::exception&) {
        // Any std::exception from the parsing above leaves the record with no date instead of
        // failing the row.
        info.date.reset();  // an unreadable record has no known review date
    }
    // Level and badge come after the try, from whatever date was kept. A record without raw_data
    // still gets the badge for no date.
    info.level = freshness::freshness_level(info.date, now);
    auto [emoji, label] = freshness::freshness_badge(info.date, now);
    info.emoji = std::move(emoji);
    info.label = QString::fromStdString(label);
    return info;
}

PreparedRow make_row(const Json& record, FreshInfo fresh) {
    PreparedRow row;
    // A non-object record gets empty texts, a null id, a count of 0, a rating of "" and the
    // freshness it was given.
    if (!record.is_object()) {
        row.rating = "";
        row.fresh = std::move(fresh);
        return row;
    }
    if (const auto it = record.find("id"); it != record.end()) row.id = *it;
    row.title = text_field(record, "title");
    row.category = text_field(record, "category");
    row.address = text_field(record, "address");
    row.phone = text_field(record, "phone");
    row.website = text_field(record, "website");
    row.email = text_field(record, "email");
    const auto rating = record.find("rating");
    // A rating that pyjson::truthy rejects, such as null or an empty string, is stored as "", so
    // the rating cell shows empty.
    row.rating = rating != record.end() && pyjson::truthy(*rating) ? *rating : Json("");
    const auto count = record.find("reviews_count");
    row.reviews_count = count != record.end() ? read_count(*count) : 0;
    row.fresh = std::move(fresh);
    return row;
}

PreparedRow prepare(const Json& record, freshness::DateTime now) {
    return make_row(record, fresh_of(record, now));
}

// Columns 0 to 8 map to the fields in this order; any other column gives an empty text.
QString PreparedRow::text(int column) const {
    switch (column) {
        case 0: return title;
        case 1: return category;
        case 2: return address;
        case 3: return phone;
        case 4: return website;
        case 5:
            if (rating.is_string()) return QString::fromStdString(rating.get_ref<const std::string&>());
            return rating.is_null() ? QString() : QString::fromStdString(pyjson::text_form(rating));
        // The count is always printed as a number, so a record without one shows "0".
        case 6: return QString::number(reviews_count);
        case 7: return email;
        case 8: return fresh.label;
        default: return {};
    }
}

}  // namespace qv::data_viewer
