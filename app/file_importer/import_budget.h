#pragma once
// What a contact import may hold in memory. The rows of a file and the contact records made from them cost far
// more than the file: a workbook compresses, every record carries each named column of the sheet, a shared
// string is held at every cell that names it, and a column read by several fields is copied into each. So the
// import counts what its rows will cost as it reads them, and again for the mapping the user applies, and
// refuses a file past its limits with a text that is true of that file.
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/common/pyjson.h"
#include "app/file_importer/xlsx_reader.h"

namespace qv::file_importer {

struct TableRow;

struct ImportLimits {
    // What the workbook reader takes before any row is made: each bounds the memory of the sheet as read.
    XlsxLimits workbook{.max_cells = 4'000'000, .max_text_bytes = 128ull << 20, .max_shared_strings = 4'000'000};
    // What an import may hold at once: a text file's bytes with the rows read from them, and the rows with
    // their contact records.
    std::uint64_t max_bytes = 768ull << 20;
};

// The file's rows and their records would cost more than an import may take. what() is the user's text: the rows and
// named columns the file has, against the rows that can be taken (with the mapping applied, when it is that
// mapping's records that do not fit).
class ImportTooLargeError : public std::runtime_error {
public:
    ImportTooLargeError(std::size_t rows, std::size_t named_columns, std::size_t max_rows, bool by_mapping = false);
    std::size_t rows() const noexcept { return rows_; }
    std::size_t named_columns() const noexcept { return named_columns_; }
    std::size_t max_rows() const noexcept { return max_rows_; }
    bool by_mapping() const noexcept { return by_mapping_; }

private:
    std::size_t rows_;
    std::size_t named_columns_;
    std::size_t max_rows_;
    bool by_mapping_;
};

// A text file larger than an import may hold: refused before it is read. what() is the user's text.
class FileTooLargeError : public std::runtime_error {
public:
    explicit FileTooLargeError(std::uint64_t max_bytes);
    std::uint64_t max_bytes() const noexcept { return max_bytes_; }

private:
    std::uint64_t max_bytes_;
};

namespace detail {

// What the records of a mapping hold beside the row's own cells: one text for each of the mapping's fields, and
// per column how many fields copy its text. The empty shape is the least any mapping costs.
struct RecordShape {
    std::size_t fields = 0;
    std::uint64_t field_key_bytes = 0;  // field names too long to be held in place
    std::vector<std::uint32_t> copies;  // per column; a field naming a header text counts at every column with it
};
RecordShape record_shape(const std::vector<std::string>& headers, const Json& mapping);

// Counts, row by row, what the rows of one file and their contact records cost in memory: the row as read, and
// the record's own fields and "_raw" with an entry for every named column the row spans and for each of its values
// under a column without a header, and every text longer than a string holds in place, once for the row, once for
// "_raw" and once for each field that copies it. A figure of the allocations, not a measurement;
// bench/file_import.cpp holds it against the memory an import really takes. Two sums must stay within the
// budget: what is held beside the rows while they are read (a text file's bytes) with the rows, and the rows
// with their records.
class ImportBudget {
public:
    ImportBudget(const std::vector<std::string>& headers, const std::vector<bool>& named, std::uint64_t max_bytes,
                 RecordShape shape = {}, std::uint64_t held_bytes = 0);

    // Counts the row when it still fits; false (counting nothing) once it would pass the budget.
    bool take(const TableRow& row);

    struct Cost {
        std::uint64_t row = 0;     // the row as read
        std::uint64_t record = 0;  // its contact record
    };
    Cost cost(const TableRow& row) const;

    std::size_t rows() const { return rows_; }
    // The rows taken and their records.
    std::uint64_t bytes() const { return row_bytes_ + record_bytes_; }
    // The rows taken, as read.
    std::uint64_t row_bytes() const { return row_bytes_; }
    // Distinct named headers: the entries every record spanning the whole sheet carries.
    std::size_t named_columns() const { return named_count_; }

private:
    const std::vector<std::string>& headers_;
    const std::vector<bool>& named_;
    std::uint64_t max_bytes_;
    RecordShape shape_;
    std::uint64_t held_bytes_;
    std::uint64_t record_base_bytes_;
    // Over the columns before each position: the named headers' entries (a header standing twice counts once).
    std::vector<std::uint64_t> named_bytes_before_;
    std::size_t named_count_ = 0;
    std::size_t rows_ = 0;
    std::uint64_t row_bytes_ = 0;
    std::uint64_t record_bytes_ = 0;
};

}  // namespace detail
}  // namespace qv::file_importer
