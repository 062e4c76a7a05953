#include "app/file_importer/import_budget.h"

#include <algorithm>
#include <string_view>
#include <unordered_set>
#include <utility>

#include "app/common/i18n.h"
#include "app/common/numbers.h"
#include "app/common/pyjson.h"
#include "app/file_importer/file_importer.h"

namespace qv::file_importer {

namespace {

// A heap block as glibc's malloc hands it out on 64-bit: the request and its size word, in steps of 16, at least 32.
constexpr std::uint64_t heap_block(std::uint64_t request) { return std::max<std::uint64_t>(32, (request + 8 + 15) / 16 * 16); }

// A text's own allocation: none while it fits in the string itself.
constexpr std::uint64_t own_text_bytes(std::size_t length) { return length < 16 ? 0 : heap_block(length + 1); }

// One entry of a record: its place in the object's vector and its text value, which the JSON value keeps on the heap.
constexpr std::uint64_t kRecordEntryBytes = sizeof(Json::object_t::value_type) + heap_block(sizeof(std::string));
// One cell of a row as read.
constexpr std::uint64_t kTableCellBytes = sizeof(std::pair<std::size_t, std::string>);
// A record's fields (every mapping the dialogs make has all nine) with "_raw" beside them.
constexpr std::uint64_t kMappedFields = 9;
// What every row costs whatever it holds: the row as read and its record, the record's object and entries, its
// fields' values, "_raw"'s object and the block that holds its entries.
constexpr std::uint64_t kRowBytes = sizeof(TableRow) + sizeof(Json) + heap_block(sizeof(Json::object_t)) +
                               heap_block((kMappedFields + 1) * sizeof(Json::object_t::value_type)) +
                               kMappedFields * heap_block(sizeof(std::string)) + heap_block(sizeof(Json::object_t)) + 16;

std::string too_large_text(std::size_t rows, std::size_t named_columns, std::size_t max_rows) {
    const auto n = [](std::size_t v) { return numbers::group_localized(static_cast<std::int64_t>(v)); };
    return tr("Dosyada {rows} satır ve {columns} başlıklı sütun var; bu satırlardan en fazla {max} tanesi alınabilir.",
              {{"rows", n(rows)}, {"columns", n(named_columns)}, {"max", n(max_rows)}});
}

}  // namespace

ImportTooLargeError::ImportTooLargeError(std::size_t rows, std::size_t named_columns, std::size_t max_rows)
    : std::runtime_error(too_large_text(rows, named_columns, max_rows)),
      rows_(rows),
      named_columns_(named_columns),
      max_rows_(max_rows) {}

namespace detail {

ImportBudget::ImportBudget(const std::vector<std::string>& headers, const std::vector<bool>& named,
                           std::uint64_t max_bytes)
    : headers_(headers), named_(named), max_bytes_(max_bytes) {
    named_bytes_before_.reserve(headers.size() + 1);
    named_bytes_before_.push_back(0);
    std::unordered_set<std::string_view> seen;
    for (std::size_t i = 0; i < headers.size(); ++i) {
        std::uint64_t bytes = named_bytes_before_.back();
        if (i < named.size() && named[i] && seen.insert(headers[i]).second) {
            bytes += kRecordEntryBytes + own_text_bytes(headers[i].size());  // the key is copied into every record
            ++named_count_;
        }
        named_bytes_before_.push_back(bytes);
    }
}

std::uint64_t ImportBudget::row_bytes(const TableRow& row) const {
    const std::size_t last = row.cells.empty() ? 0 : row.cells.back().first + 1;
    const std::size_t span = std::min(headers_.size(), std::max(row.width, last));
    std::uint64_t bytes = kRowBytes + named_bytes_before_[span];
    for (const auto& [column, text] : row.cells) {
        bytes += kTableCellBytes + 3 * own_text_bytes(text.size());
        const bool unnamed = column < headers_.size() && !(column < named_.size() && named_[column]);
        if (unnamed && !blank(text)) bytes += kRecordEntryBytes + own_text_bytes(headers_[column].size());
    }
    return bytes;
}

bool ImportBudget::take(const TableRow& row) {
    const std::uint64_t bytes = row_bytes(row);
    if (bytes > max_bytes_ - std::min(bytes_, max_bytes_)) return false;
    bytes_ += bytes;
    ++rows_;
    return true;
}

}  // namespace detail
}  // namespace qv::file_importer
