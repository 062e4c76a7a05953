/*
 * Holds the widget-free rules behind the recipients table. page_count and fitting_columns size the
 * grid. choose_columns picks which COL_KEYS columns to show by sampling the row data.
 * sort_prepared reorders prepared rows by one column, building a SortKey per row. value_key and
 * the local fold helper turn a cell's text into a key that puts numbers before text.
 */
#include "app_qt/pages/whatsapp_page/table_logic.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <set>

#include "app/common/pytext.h"
#include "app/whatsapp_api/engine/times.h"

namespace qv::whatsapp_page {

namespace recipients = whatsapp_api::recipients;

int page_count(std::int64_t total, int page_size) {
    if (total <= 0) return 1;
    // Ceiling division: total 101 with page_size 50 gives (101 + 49) / 50 = 3 pages. A zero or
    // negative total still reports one page.
    return static_cast<int>((total + page_size - 1) / page_size);
}

int fitting_columns(int width, int max_cols) {
    // Room left for dynamic columns after the fixed ones. At width 800: 800 - 56 - 166 - 200 - 92
    // = 286, and 286 / 130 gives 2 columns. At width 500 the room is -14, which gives -1, and the
    // result is clamped up to 1.
    const int room = width - SEQ_W - PHONE_W - STATUS_MIN_W - TIME_W;
    // Floor division: a negative room fits none (and so the minimum of one).
    const int fit = room >= 0 ? room / DYN_W : -((-room + DYN_W - 1) / DYN_W);
    return std::max(1, std::min(max_cols, fit));
}

std::vector<std::string> choose_columns(const std::vector<const Json*>& data_maps, int count) {
    std::set<std::string> seen;
    // Only the first 20 maps are sampled, so a field filled only in later rows never shows up as a
    // column.
    const std::size_t n = std::min<std::size_t>(data_maps.size(), 20);
    for (std::size_t i = 0; i < n; ++i) {
        const Json* map = data_maps[i];
        if (!map || !map->is_object()) continue;
        for (const auto& [key, value] : map->items()) {
            if (value.is_null()) continue;
            // Null values and empty strings count as unfilled; any other value, including 0 or
            // false, marks the key as filled.
            if (value.is_string() && value.get<std::string>().empty()) continue;
            std::string folded = key;
            // A key that appears as an alias is counted under its Turkish key, so the English and
            // Turkish spellings of a field land in the same set entry.
            for (const auto& [alias, turkish] : recipients::aliases())
                if (alias == key) folded = turkish;
            seen.insert(folded);
        }
    }
    std::vector<std::string> out;
    // The output keeps COL_KEYS order, not the data's order, and stops once `count` keys are
    // taken.
    for (const ColKey& col : COL_KEYS) {
        if (static_cast<int>(out.size()) >= count) break;
        if (seen.contains(std::string(col.key))) out.emplace_back(col.key);
    }
    return out;
}

namespace {

// Full case folding; plain ASCII text (most cells) folds to its lower case without a trip through ICU.
std::string fold(std::string_view text) {
    // Any byte of 0x80 or above means non-ASCII UTF-8, which needs the full Unicode casefold.
    const bool ascii = std::all_of(text.begin(), text.end(), [](char ch) { return static_cast<unsigned char>(ch) < 0x80; });
    if (!ascii) return pytext::casefold(text);
    std::string out(text);
    for (char& ch : out)
        if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
    return out;
}

}  // namespace

SortKey value_key(std::string_view value) {
    std::string text = pytext::strip(value);
    std::string number = text;
    // Commas become dots so "4,5" parses as 4.5. A leading '+' is dropped because from_chars does
    // not accept one.
    std::replace(number.begin(), number.end(), ',', '.');
    std::string_view digits = number;
    if (digits.starts_with('+')) digits.remove_prefix(1);
    double parsed = 0;
    if (!digits.empty()) {
        const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), parsed);
        // The whole string must be consumed, so "12abc" falls to text. "inf" and "nan" parse, but
        // isfinite rejects them.
        if (ec == std::errc() && end == digits.data() + digits.size() && std::isfinite(parsed))
            return SortKey{0, parsed, {}};
    }
    // Group 1 compares after group 0, so in ascending order every number comes before any text.
    return SortKey{1, 0, fold(value)};
}

void sort_prepared(std::vector<recipients::Prepared>& rows, int column, const std::vector<std::string>& dyn_cols,
                   bool descending, ReasonText reason_text) {
    const int n_dyn = static_cast<int>(dyn_cols.size());
    // Column layout: 0 is "#", 1 is the phone, 2 through n_dyn+1 are the dynamic columns, then
    // status. With 3 dynamic columns, status is 5, and 6 ("Saat") is left unsorted.
    const int status_col = 2 + n_dyn;
    if (column < 0 || column > status_col) return;  // "Saat" and beyond keep the order
    std::vector<std::pair<SortKey, std::size_t>> keys;
    keys.reserve(rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const recipients::Prepared& p = rows[i];
        SortKey key;
        if (column == 0) {
            key.number = static_cast<double>(p.seq);
        } else if (column == 1) {
            // The phone key is the digits of the E.164 form when valid, else of the raw input. It
            // is compared as a string, so "9" sorts after "10".
            key.text = whatsapp_api::engine::digits(Json(p.phone.valid ? p.phone.e164 : p.phone.raw));
        } else if (column == status_col) {
            // Rows that are ok get an empty text, so they sort ahead of skipped rows when
            // ascending.
            key.text = p.ok ? std::string() : reason_text(p.reason);
        } else {
            key = value_key(recipients::get_value(p.row, dyn_cols[static_cast<std::size_t>(column - 2)]));
        }
        keys.emplace_back(std::move(key), i);
    }
    // Descending only swaps the comparator's arguments, so stable_sort still keeps tied rows in
    // their original order either way.
    std::stable_sort(keys.begin(), keys.end(), [descending](const auto& a, const auto& b) {
        return descending ? b.first < a.first : a.first < b.first;
    });
    std::vector<recipients::Prepared> sorted;
    sorted.reserve(rows.size());
    // Each row is moved out once by its saved index, then the whole vector is replaced.
    for (const auto& [key, index] : keys) sorted.push_back(std::move(rows[index]));
    rows = std::move(sorted);
}

}  // namespace qv::whatsapp_page
