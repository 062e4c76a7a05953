#pragma once
// A small reader of xlsx workbooks over libzip and expat: stored cell values (formula results, never
// formulas) of the active sheet as a whole, or of every worksheet row by row. Members are read with size
// caps and XML with a document type declaration is refused, so no entity is ever expanded.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

namespace qv::file_importer {

class WorkbookError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The workbook holds more cells, rows, columns, text or shared strings than a reader takes; the text is for the
// user (translated).
class WorkbookLimitError : public WorkbookError {
public:
    using WorkbookError::WorkbookError;
};

struct Cell {
    enum class Kind { empty, text, integer, real, boolean, date, error };
    Kind kind = Kind::empty;
    std::string text;  // text, error and date values as text ("YYYY-MM-DD HH:MM:SS" or "HH:MM:SS")
    double number = 0;  // integer and real values
    bool flag = false;  // boolean values
    std::size_t column = 0;  // 0-based column of the cell
};

// A row as the sheet stores it: its 1-based number and only the cells that hold a value, in column
// order. Memory follows the cells the file holds: a lone cell far out is one entry, not one per column
// before it.
struct SheetRow {
    std::size_t number = 0;
    std::vector<Cell> cells;
};

struct Sheet {
    std::vector<SheetRow> rows;  // the rows that hold a value, in row order
    std::size_t width = 0;       // the last column that holds a value anywhere in the sheet
};

struct XlsxLimits {
    static constexpr std::uint64_t unlimited = std::numeric_limits<std::uint64_t>::max();
    std::uint64_t max_member_bytes = 256ull << 20;  // any one XML member, as unpacked
    std::uint64_t max_cells = 50'000'000;
    std::uint64_t max_rows = 1'000'000;  // rows that hold a value, over all sheets read
    std::uint64_t max_columns = 1'024;   // the last column a value may stand in
    // The text the cells hold, over all sheets read: a shared string counts at every cell that names it, so a
    // small file cannot make a reader that keeps its cells hold a long text many times over.
    std::uint64_t max_text_bytes = unlimited;
    std::uint64_t max_shared_strings = unlimited;  // the workbook's table of shared strings
};

// Throws WorkbookError for a file that is not an xlsx workbook or is damaged or passes a size limit, and
// WorkbookLimitError for one with more cells, rows or columns than the limits take.
Sheet read_active_sheet(const std::filesystem::path& path, const XlsxLimits& limits = {});

struct SheetRowHandlers {
    // Called with each worksheet's title, in workbook order; false passes the sheet over. Empty: read all.
    std::function<bool(const std::string& title)> begin_sheet;
    // Each row of the sheet from row 1 on, in the order stored, as only the cells that hold a value (each
    // with its column, in column order); an empty row for each row number the sheet leaves out. The row
    // may be moved from. Readers of outside files use this one: it costs what the file holds.
    std::function<void(std::vector<Cell>& cells)> cells;
    // The same rows with a cell for every column up to the row's last value (empty cells in the gaps),
    // for callers that index by column; at most max_columns wide.
    std::function<void(std::vector<Cell>& row)> row;
    std::function<void()> end_sheet;  // after the last row of a sheet that was read
};

// Streams every worksheet (chart sheets have no rows): only the shared strings and one row are held at a
// time. Throws WorkbookError like read_active_sheet; exceptions of the handlers pass unchanged.
void read_sheet_rows(const std::filesystem::path& path, const SheetRowHandlers& handlers,
                     const XlsxLimits& limits = {});

// Text forms of a cell: the data form (whole numbers as integer digits) and the header form (Python's
// str() of the value: 5.0 stays "5.0").
std::string cell_text(const Cell& cell);
// The data form, taking the cell's own text where it is that.
std::string cell_text(Cell&& cell);
std::string cell_header_text(const Cell& cell);

}  // namespace qv::file_importer
