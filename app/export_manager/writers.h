#pragma once
// The XML and Excel export writers. Both stream: a record is read, written and forgotten, so exports of
// hundreds of thousands of records run in flat memory. Both probe the target first and replace it in one
// step only when the file is complete; a failure or cancel leaves the target as it was.
#include <cstdint>
#include <filesystem>
#include <optional>

#include "app/common/clock.h"
#include "app/export_manager/columns.h"
#include "app/export_manager/record_source.h"
#include "app/export_manager/safe_write.h"

namespace qv::export_manager {

// Rows per sheet, header included.
inline constexpr std::int64_t XLSX_MAX_ROWS = 1'048'576;

struct WriterOptions {
    std::optional<Keys> columns;  // none: the format's default set
    bool reviews = true;          // the reviews of each record (XML elements, xlsx review sheets)
    Progress progress;            // (records done, records); ends with (n, n)
    CancelProbe cancel;           // asked every TICK_ROWS records and once after the last
    const FileOps* file_ops = nullptr;       // none: the real file operations
    const Clock* clock = nullptr;            // the export time, and "now" of the freshness; none: the system clock
    std::int64_t max_rows = XLSX_MAX_ROWS;   // xlsx rows per sheet, header included (at least 2)
};

// One XML document, root "isletmeler", one "isletme" element per record. Default columns: all but the
// review summary. Throws ExportTargetError, ExportCancelled and std::system_error.
void export_xml(RecordSource& records, const std::filesystem::path& path, const WriterOptions& options = {});

// An xlsx workbook: the data sheet "Veriler" (continued in "Veriler 2"... past the row limit) and, with
// reviews, "Yorumlar" (continued in "Yorumlar 2"...). Default columns: all sixteen. Throws like export_xml,
// and std::runtime_error with the spreadsheet library's text when it fails.
void export_excel(RecordSource& records, const std::filesystem::path& path, const WriterOptions& options = {});

}  // namespace qv::export_manager
