#pragma once
// What a contact import may hold in memory. The rows of a file and the contact records made from them cost far
// more than the file: a workbook compresses, every record carries each named column of the sheet, and a shared
// string is held at every cell that names it. So the import counts what its rows will cost as it reads them, and
// refuses a file past its limits with a text that is true of that file.
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/file_importer/xlsx_reader.h"

namespace qv::file_importer {

struct TableRow;

struct ImportLimits {
    // What the workbook reader takes before any row is made: each bounds the memory of the sheet as read.
    XlsxLimits workbook{.max_cells = 4'000'000, .max_text_bytes = 128ull << 20, .max_shared_strings = 4'000'000};
    // What the rows as read and their contact records may cost together.
    std::uint64_t max_bytes = 768ull << 20;
};

// The file's rows and their records would cost more than an import may take. what() is the user's text: the rows and
// named columns the file has, against the rows that can be taken.
class ImportTooLargeError : public std::runtime_error {
public:
    ImportTooLargeError(std::size_t rows, std::size_t named_columns, std::size_t max_rows);
    std::size_t rows() const noexcept { return rows_; }
    std::size_t named_columns() const noexcept { return named_columns_; }
    std::size_t max_rows() const noexcept { return max_rows_; }

private:
    std::size_t rows_;
    std::size_t named_columns_;
    std::size_t max_rows_;
};

namespace detail {

// Counts, row by row, what the rows of one file and their contact records cost in memory: the row as read, the
// record's own fields and "_raw" with an entry for every named column the row spans and for each of its values
// under a column without a header, and every text longer than a string holds in place, once for the row and twice
// for the record (its "_raw" entry and the field that may read it). A figure of the allocations, not a measurement;
// bench/file_import.cpp holds it against the memory an import really takes.
class ImportBudget {
public:
    ImportBudget(const std::vector<std::string>& headers, const std::vector<bool>& named, std::uint64_t max_bytes);

    // Counts the row when it still fits; false (counting nothing) once it would pass the budget.
    bool take(const TableRow& row);
    // What the row will cost.
    std::uint64_t row_bytes(const TableRow& row) const;

    std::size_t rows() const { return rows_; }
    std::uint64_t bytes() const { return bytes_; }
    // Distinct named headers: the entries every record spanning the whole sheet carries.
    std::size_t named_columns() const { return named_count_; }

private:
    const std::vector<std::string>& headers_;
    const std::vector<bool>& named_;
    std::uint64_t max_bytes_;
    // Over the columns before each position: the named headers' entries (a header standing twice counts once).
    std::vector<std::uint64_t> named_bytes_before_;
    std::size_t named_count_ = 0;
    std::size_t rows_ = 0;
    std::uint64_t bytes_ = 0;
};

}  // namespace detail
}  // namespace qv::file_importer
