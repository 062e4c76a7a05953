#pragma once
// The nine columns of the live results table and the page size of the viewer around it.
#include <QString>

#include <array>
#include <string_view>
#include <tuple>
#include <vector>

namespace qv::data_viewer {

// Records per page.
inline constexpr int PAGE_SIZE = 200;

struct Column {
    std::string_view key;
    std::string_view header;  // Turkish source text, shown through qv::tr
    int preferred;            // px
    int minimum;              // px
};

inline constexpr int COLUMN_COUNT = 9;

inline constexpr std::array<Column, COLUMN_COUNT> COLUMNS{{
    {"title", "İşletme Adı", 220, 110},
    {"category", "Kategori", 130, 70},
    {"address", "Adres", 210, 80},
    {"phone", "Telefon", 140, 110},
    {"website", "Website", 150, 74},
    {"rating", "Puan", 80, 66},
    {"reviews_count", "Yorum", 84, 72},
    {"email", "E-posta", 170, 82},
    {"freshness", "Güncellik", 116, 80},
}};

inline constexpr std::array<std::string_view, COLUMN_COUNT> COL_IDS{
    COLUMNS[0].key, COLUMNS[1].key, COLUMNS[2].key, COLUMNS[3].key, COLUMNS[4].key,
    COLUMNS[5].key, COLUMNS[6].key, COLUMNS[7].key, COLUMNS[8].key};

inline constexpr int C_TITLE = 0;
inline constexpr int C_EMAIL = 7;
inline constexpr int C_RATING = 5;
inline constexpr int C_REV = 6;
inline constexpr int C_FRESH = 8;

constexpr int preferred_total() {
    int sum = 0;
    for (const Column& col : COLUMNS) sum += col.preferred;
    return sum;
}
constexpr int minimum_total() {
    int sum = 0;
    for (const Column& col : COLUMNS) sum += col.minimum;
    return sum;
}
static_assert(preferred_total() == 1300 && minimum_total() == 744);

// (key, translated header, preferred width) of every column, in display order.
std::vector<std::tuple<QString, QString, int>> columns();

}  // namespace qv::data_viewer
