#pragma once
// The vocabulary every file export shares: the sixteen column keys in their canonical order, with header
// texts, XML tags, spreadsheet widths and PDF weights, the default column sets of the three formats, and
// the rule that puts any chosen set of columns into canonical order.
#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/common/pyjson.h"

namespace qv::export_manager {

struct ColumnSpec {
    std::string_view key;
    std::string_view header;  // Turkish source text
    bool translated;          // the header passes through tr
    std::string_view xml_tag;
    int width;                // xlsx column width in characters
    double pdf_weight;        // share of the PDF page width; 0: never written to PDF
};

inline constexpr std::array<ColumnSpec, 16> COLUMNS = {{
    {"title", "İşletme Adı", true, "ad", 32, 0.18},
    {"category", "Kategori", false, "kategori", 18, 0.10},
    {"address", "Adres", false, "adres", 40, 0.22},
    {"phone", "Telefon", false, "telefon", 16, 0.10},
    {"website", "Website", false, "website", 28, 0.15},
    {"rating", "Puan", false, "puan", 8, 0.05},
    {"reviews_count", "Yorum Sayısı", true, "yorum_sayisi", 10, 0.05},
    {"email", "E-posta", false, "eposta", 26, 0.15},
    {"latitude", "Enlem", false, "enlem", 10, 0.07},
    {"longitude", "Boylam", false, "boylam", 10, 0.07},
    {"google_maps_link", "Google Maps", false, "google_maps", 42, 0.20},
    {"last_review", "Son Yorum", true, "son_yorum", 12, 0.08},
    {"freshness", "Güncellik", true, "guncellik", 14, 0.08},
    {"review_summary", "Yorum Özeti", true, "yorum_ozeti", 60, 0.30},
    {"avg5", "Son 5 Yorum Puanı", true, "son_5_yorum_puani", 12, 0.06},
    {"place_id", "Place ID", false, "place_id", 34, 0.0},
}};

using Keys = std::vector<std::string>;

// The sixteen keys in canonical order.
inline const Keys COLUMN_KEYS = {"title",     "category",  "address",          "phone",       "website", "rating",
                                 "reviews_count", "email", "latitude",         "longitude",   "google_maps_link",
                                 "last_review", "freshness", "review_summary", "avg5",        "place_id"};
// The column entry of a key, or none for an unknown key.
const ColumnSpec* column_spec(std::string_view key);
// The header of a column in the active language (translated headers are translated once, on first use);
// empty for an unknown key.
const std::string& column_header(std::string_view key);
// The PDF header: "Yorum" for the review count, else the column header.
std::string pdf_column_header(std::string_view key);

inline constexpr std::array<std::string_view, 4> REVIEW_COLUMNS = {"last_review", "freshness", "review_summary",
                                                                    "avg5"};
inline constexpr std::array<std::string_view, 1> ID_COLUMNS = {"place_id"};

// All sixteen keys; all but review_summary; title to email.
inline const Keys EXCEL_DEFAULT_COLUMNS = COLUMN_KEYS;
inline const Keys XML_DEFAULT_COLUMNS = {"title",     "category",  "address",      "phone",     "website",
                                         "rating",    "reviews_count", "email",    "latitude",  "longitude",
                                         "google_maps_link", "last_review", "freshness", "avg5", "place_id"};
inline const Keys PDF_DEFAULT_COLUMNS = {"title",  "category",      "address", "phone",
                                         "website", "rating", "reviews_count", "email"};
inline constexpr std::size_t PDF_MAX_COLUMNS = 8;
inline constexpr std::size_t MAX_REVIEWS_PER_BUSINESS = 8;
inline constexpr std::size_t AVG_REVIEWS = 5;

// The valid keys of `columns` in canonical order, each once. No columns, an empty list or one without a
// valid key gives the default (all sixteen keys when none is given).
Keys normalize_columns(const std::optional<Keys>& columns, const std::optional<Keys>& default_keys = std::nullopt);
// The same for a JSON list; items that are not texts are dropped.
Keys normalize_columns(const Json& columns, const std::optional<Keys>& default_keys = std::nullopt);

// The keys without the ID column.
Keys pdf_keys(const Keys& keys);
// Whether any key is a review column.
bool needs_reviews(const Keys& keys);

}  // namespace qv::export_manager
