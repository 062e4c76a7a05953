#include "app/file_importer/import_budget.h"

#include <algorithm>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "app/common/i18n.h"
#include "app/common/numbers.h"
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

// What a record costs whatever its row holds: its place in the list, its object and the block of its entries (the
// fields and "_raw"), each field's text value, the field names that do not fit in place, and "_raw"'s object with
// the block of its own entries.
std::uint64_t record_base_bytes(const detail::RecordShape& shape) {
    return sizeof(Json) + heap_block(sizeof(Json::object_t)) +
           heap_block((shape.fields + 1) * sizeof(Json::object_t::value_type)) +
           shape.fields * heap_block(sizeof(std::string)) + shape.field_key_bytes + heap_block(sizeof(Json::object_t)) +
           16;
}

std::string group(std::size_t v) { return numbers::group_localized(static_cast<std::int64_t>(v)); }

std::string too_large_text(std::size_t rows, std::size_t named_columns, std::size_t max_rows, bool by_mapping) {
    const std::initializer_list<std::pair<std::string_view, std::string>> fields = {
        {"rows", group(rows)}, {"columns", group(named_columns)}, {"max", group(max_rows)}};
    if (by_mapping)
        return tr("Dosyada {rows} satır ve {columns} başlıklı sütun var; bu eşleştirmeyle bu satırlardan en fazla {max} tanesi alınabilir.", fields);
    return tr("Dosyada {rows} satır ve {columns} başlıklı sütun var; bu satırlardan en fazla {max} tanesi alınabilir.",
              fields);
}

}  // namespace

ImportTooLargeError::ImportTooLargeError(std::size_t rows, std::size_t named_columns, std::size_t max_rows,
                                         bool by_mapping)
    : std::runtime_error(too_large_text(rows, named_columns, max_rows, by_mapping)),
      rows_(rows),
      named_columns_(named_columns),
      max_rows_(max_rows),
      by_mapping_(by_mapping) {}

FileTooLargeError::FileTooLargeError(std::uint64_t max_bytes)
    : std::runtime_error(tr("Dosya {n} MB'tan büyük.", {{"n", group(static_cast<std::size_t>(max_bytes >> 20))}})),
      max_bytes_(max_bytes) {}

namespace detail {

RecordShape record_shape(const std::vector<std::string>& headers, const Json& mapping) {
    RecordShape shape;
    shape.copies.assign(headers.size(), 0);
    if (!mapping.is_object()) return shape;
    std::unordered_map<std::string_view, std::uint32_t> readers;  // header text -> fields that read it
    for (auto it = mapping.begin(); it != mapping.end(); ++it) {
        ++shape.fields;
        shape.field_key_bytes += own_text_bytes(it.key().size());
        if (it.value().is_string()) ++readers[it.value().get_ref<const std::string&>()];
    }
    for (std::size_t i = 0; i < headers.size(); ++i)
        if (const auto found = readers.find(headers[i]); found != readers.end()) shape.copies[i] = found->second;
    return shape;
}

ImportBudget::ImportBudget(const std::vector<std::string>& headers, const std::vector<bool>& named,
                           std::uint64_t max_bytes, RecordShape shape, std::uint64_t held_bytes)
    : headers_(headers),
      named_(named),
      max_bytes_(max_bytes),
      shape_(std::move(shape)),
      held_bytes_(held_bytes),
      record_base_bytes_(record_base_bytes(shape_)) {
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

ImportBudget::Cost ImportBudget::cost(const TableRow& row) const {
    const std::size_t last = row.cells.empty() ? 0 : row.cells.back().first + 1;
    const std::size_t span = std::min(headers_.size(), std::max(row.width, last));
    Cost cost{sizeof(TableRow), record_base_bytes_ + named_bytes_before_[span]};
    for (const auto& [column, text] : row.cells) {
        const std::uint64_t text_bytes = own_text_bytes(text.size());
        cost.row += kTableCellBytes + text_bytes;
        if (column >= headers_.size()) continue;  // no header: in no record
        const std::uint32_t copies = column < shape_.copies.size() ? shape_.copies[column] : 0;
        cost.record += (1 + copies) * text_bytes;  // "_raw" and every field that reads the column
        const bool unnamed = !(column < named_.size() && named_[column]);
        if (unnamed && !blank(text)) cost.record += kRecordEntryBytes + own_text_bytes(headers_[column].size());
    }
    return cost;
}

bool ImportBudget::take(const TableRow& row) {
    const Cost c = cost(row);
    // Each sum is checked by what it leaves, so that no sum can wrap.
    const auto fits = [&](std::uint64_t have, std::uint64_t more) {
        return have <= max_bytes_ && more <= max_bytes_ - have;
    };
    const bool read_fits = fits(held_bytes_, row_bytes_) && fits(held_bytes_ + row_bytes_, c.row);
    const bool records_fit = fits(row_bytes_, record_bytes_) && fits(row_bytes_ + record_bytes_, c.row) &&
                             fits(row_bytes_ + record_bytes_ + c.row, c.record);
    if (!read_fits || !records_fit) return false;
    row_bytes_ += c.row;
    record_bytes_ += c.record;
    ++rows_;
    return true;
}

}  // namespace detail
}  // namespace qv::file_importer
