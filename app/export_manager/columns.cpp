/*
 * Resolves export column keys against the fixed COLUMNS table, which sets both valid keys and
 * their order. Two normalize_columns overloads accept a string list or a JSON array and reduce it
 * to the valid keys in table order, falling back to defaults when nothing valid remains. Headers
 * are looked up by the same index, with a PDF variant, and helpers filter keys for PDF output or
 * check whether review columns are wanted.
 */
#include "app/export_manager/columns.h"

#include <algorithm>

#include "app/common/i18n.h"

namespace qv::export_manager {

namespace {

std::optional<std::size_t> index_of(std::string_view key) {
    for (std::size_t i = 0; i < COLUMNS.size(); ++i)
        if (COLUMNS[i].key == key) return i;
    return std::nullopt;
}

// Canonical order of the valid keys among `given`; empty when none is valid.
template <class Range, class TextOf>
Keys canonical(const Range& given, TextOf text_of) {
    // Flags by table position, so duplicates collapse and the input order is ignored. For example,
    // a later column, an earlier one given twice and an unknown key yield the two valid columns
    // once each, in table order.
    std::array<bool, COLUMNS.size()> chosen{};
    for (const auto& item : given)
        if (const std::optional<std::string_view> text = text_of(item))
            if (const auto i = index_of(*text)) chosen[*i] = true;
    Keys keys;
    for (std::size_t i = 0; i < COLUMNS.size(); ++i)
        if (chosen[i]) keys.emplace_back(COLUMNS[i].key);
    return keys;
}

Keys or_default(Keys keys, const std::optional<Keys>& default_keys) {
    if (!keys.empty()) return keys;
    // An empty result uses the given defaults, or every column when none are given.
    return default_keys ? *default_keys : COLUMN_KEYS;
}

}  // namespace

const ColumnSpec* column_spec(std::string_view key) {
    const auto i = index_of(key);
    return i ? &COLUMNS[*i] : nullptr;
}

const std::string& column_header(std::string_view key) {
    // Built once on the first call, so translation happens then and later calls reuse those
    // strings.
    static const std::array<std::string, COLUMNS.size()> headers = [] {
        std::array<std::string, COLUMNS.size()> out;
        for (std::size_t i = 0; i < COLUMNS.size(); ++i)
            out[i] = COLUMNS[i].translated ? qv::tr(COLUMNS[i].header) : std::string(COLUMNS[i].header);
        return out;
    }();
    // An unknown key returns this static empty string, so the function can still return a
    // reference.
    static const std::string none;
    const auto i = index_of(key);
    return i ? headers[*i] : none;
}

std::string pdf_column_header(std::string_view key) {
    if (key == "reviews_count") return qv::tr("Yorum");
    return column_header(key);
}

Keys normalize_columns(const std::optional<Keys>& columns, const std::optional<Keys>& default_keys) {
    if (!columns) return or_default({}, default_keys);
    return or_default(canonical(*columns, [](const std::string& s) { return std::optional<std::string_view>(s); }),
                      default_keys);
}

Keys normalize_columns(const Json& columns, const std::optional<Keys>& default_keys) {
    // A non-array value falls back to defaults. Non-string items are skipped by the lambda below.
    if (!columns.is_array()) return or_default({}, default_keys);
    return or_default(canonical(columns,
                                [](const Json& item) -> std::optional<std::string_view> {
                                    if (!item.is_string()) return std::nullopt;
                                    return std::string_view(item.get_ref<const std::string&>());
                                }),
                      default_keys);
}

// Removes the ID_COLUMNS keys and keeps the rest in their given order.
Keys pdf_keys(const Keys& keys) {
    Keys out;
    for (const std::string& k : keys)
        if (std::find(ID_COLUMNS.begin(), ID_COLUMNS.end(), k) == ID_COLUMNS.end()) out.push_back(k);
    return out;
}

// True when any key is one of REVIEW_COLUMNS.
bool needs_reviews(const Keys& keys) {
    return std::any_of(keys.begin(), keys.end(), [](const std::string& k) {
        return std::find(REVIEW_COLUMNS.begin(), REVIEW_COLUMNS.end(), k) != REVIEW_COLUMNS.end();
    });
}

}  // namespace qv::export_manager
