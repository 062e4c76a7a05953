#pragma once
// The dashboard table's rules without widgets: pages, the dynamic columns that fit, which of them the rows
// fill, and the sort of prepared rows by a column.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "app/common/pyjson.h"
#include "app/whatsapp_api/recipients/recipients.h"

namespace qv::whatsapp_page {

// The candidate dynamic columns in table order: key and (Turkish) label.
struct ColKey {
    std::string_view key;
    std::string_view label;
};
inline constexpr ColKey COL_KEYS[] = {{"firma", "Firma"},   {"isim", "Kisi"},   {"adres", "Adres"},
                                      {"kategori", "Kategori"}, {"puan", "Puan"}, {"yorum", "Yorum"},
                                      {"website", "Web"},   {"email", "Email"}};
// Fixed column widths: "#", "Telefon", a dynamic column, "Saat"; the least room left to "Durum".
inline constexpr int SEQ_W = 56, PHONE_W = 166, DYN_W = 130, TIME_W = 92, STATUS_MIN_W = 200;

// max(1, ceil(total / page_size)).
int page_count(std::int64_t total, int page_size);
// How many dynamic columns fit a table `width` px wide: 1 to max_cols.
int fitting_columns(int width, int max_cols);
// The COL_KEYS keys that some of the first 20 data maps fill (English field names counted as their
// Turkish keys), in table order, at most `count`.
std::vector<std::string> choose_columns(const std::vector<const Json*>& data_maps, int count);

// A sort key: compared as (group, number, text).
struct SortKey {
    int group = 0;
    double number = 0;
    std::string text;
    auto operator<=>(const SortKey&) const = default;
};
// The key of a dynamic column's value: a number (a "," read as the decimal point) in group 0, else the
// case-folded text in group 1.
SortKey value_key(std::string_view value);

// The columns of the table for sorting: "#", "Telefon", the dynamic columns, "Durum", "Saat".
// `status_text` gives the shown text of a skip reason.
using ReasonText = std::string (*)(std::string_view);
// Reorders `rows` by `column` (stable; descending keeps equal rows in their order). "Saat" keeps the order.
void sort_prepared(std::vector<whatsapp_api::recipients::Prepared>& rows, int column,
                   const std::vector<std::string>& dyn_cols, bool descending, ReasonText reason_text);

}  // namespace qv::whatsapp_page
