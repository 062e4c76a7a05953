#pragma once
// Contact lists from the user's own files: Excel workbooks, CSV and tab-separated text. Reads a file into
// headers and rows of text, guesses which column holds which contact field, and turns rows into contact
// records by a field-to-column mapping the user can correct.
#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/common/pyjson.h"
#include "app/file_importer/csv_reader.h"
#include "app/file_importer/import_budget.h"
#include "app/file_importer/xlsx_reader.h"

namespace qv::file_importer {

struct SystemVar {
    std::string key;    // telefon, firma, isim, adres, website, kategori, puan, yorum, email
    std::string label;  // translated on first use
};
// SYSTEM_VARS, in field order.
const std::vector<SystemVar>& system_vars();

// "xlsx" (.xlsx, .xls), "csv" (.csv) or "txt" (.txt, .tsv); throws std::invalid_argument with
// "Desteklenmeyen dosya formatı: <extension>" (translated) for anything else.
std::string detect_file_type(const std::filesystem::path& path);

// One data row of a read file: its cells with their 0-based columns, in column order. A text line keeps
// every cell it has (empty ones too); a workbook row only the cells that hold a value, so a lone cell far
// out costs one entry, not one for every column before it.
struct TableRow {
    std::vector<std::pair<std::size_t, std::string>> cells;
    // The columns the row spans in its file: a workbook row spans every column of its sheet, a text line its
    // own cells. Never less than its last cell's column + 1 in effect.
    std::size_t width = 0;

    // Every cell of a text row, at its position.
    static TableRow from_row(Row row);
    // A cell for every column up to the last one (empty text in the gaps).
    Row padded() const;
    // Every cell is blank: nothing is left after strip.
    bool empty() const;
    bool operator==(const TableRow&) const = default;
};

// A file the import cannot open or read (missing, locked, damaged, a legacy .xls that is no xlsx workbook):
// what() is the user's text in their language, cause() the reader's own words, which go to diag.log.
class UnreadableFileError : public std::runtime_error {
public:
    UnreadableFileError(std::string user_text, std::string cause);
    const std::string& cause() const noexcept { return cause_; }

private:
    std::string cause_;
};

struct Table {
    std::vector<std::string> headers;
    // Per header: the file names its column (a header cell with text). The reader's own headers ("Sütun n",
    // or the empty text of a cell of blanks) name nothing.
    std::vector<bool> named;
    std::vector<TableRow> rows;  // the data rows that hold a value (not only blanks), each as long as in the file
};

// Reads the file by its type. Throws UnreadableFileError when it cannot be read or is a damaged or legacy
// workbook, WorkbookLimitError (with the user's text) for a workbook past the reader's limits (more cells,
// rows, columns, text or shared strings than they take), FileTooLargeError for a text file larger than the
// limits give, and ImportTooLargeError for a file whose rows, with the text they are read from or with the
// least records any mapping makes of them, would cost more memory than the limits give. A text file is held
// once, as its bytes: cells are decoded one at a time.
Table read_file(const std::filesystem::path& path, const ImportLimits& limits = {});
// Splits decoded text ("csv": comma, or semicolon when the first 2,000 characters hold more of them;
// "txt": tab) and finds the headers. Throws ImportTooLargeError as read_file does.
Table read_text(std::string_view text, std::string_view file_type, const ImportLimits& limits = {});

// A mapping is a JSON object from contact field to header text, or null for a field without a column.
Json auto_detect_mapping(const std::vector<std::string>& headers);
// One contact record per row that holds some text (rows without any are no contacts): every field of
// the mapping as stripped text, plus "_raw" (header -> cell text, in header order). A named column is in
// every record whose row spans it, a blank one as empty text, so a column blank in the first rows is still
// offered to the templates; any other column only where the row holds a value. Where a header stands twice,
// its entry keeps the first one's place and the last value, and a blank cell never takes a value's place.
// A field reads its header's entry. Costs the row's cells and the named columns, never the sheet's width.
// Throws ImportTooLargeError, before any record is made, when the records of this mapping and the rows would
// cost more memory than the limits give.
std::vector<Json> apply_mapping(const Table& table, const Json& mapping, const ImportLimits& limits = {});

namespace detail {
// Nothing is left after strip: a cell of spaces is as blank as an empty one.
bool blank(std::string_view text);
}  // namespace detail

// Stores the contacts as a new contact list and returns its id. Either the list and all its contacts are
// stored, or (on a failure, which is raised) nothing is.
std::int64_t save_contact_list(std::string_view name, std::string_view source_file, const Json& mapping,
                               const std::vector<Json>& contacts);

}  // namespace qv::file_importer
