#pragma once
// The PDF export: one table on landscape A4 pages with a title line, a header row repeated on every page,
// banded rows, a grid and a page footer. The one export writer that needs Qt Gui (QPdfWriter), so it is a
// library of its own; callers need a QGuiApplication.
#include <filesystem>
#include <string>

#include "app/export_manager/export_all.h"
#include "app/export_manager/writers.h"

namespace qv::export_manager {

// The product name in the title line and the footer.
inline constexpr std::string_view PDF_BRAND = "Quorvane";
// Lines a cell keeps; the last one kept ends with "…" when more were cut.
inline constexpr int PDF_MAX_LINES = 30;

// The fonts of the PDF: the family names to draw with, the TrueType files they came from, and whether the
// character map of the regular file is known (then characters it cannot draw are dropped).
struct PdfFonts {
    std::string regular;
    std::string bold;
    std::filesystem::path regular_file;  // empty for the built-in fallback
    std::filesystem::path bold_file;     // empty when the bold face is the regular one
    bool embedded() const { return !regular_file.empty(); }
};

// Registers the TrueType fonts once per process and returns them: WINDIR\Fonts\arial.ttf and arialbd.ttf
// when WINDIR is set and the regular file exists, else Liberation Sans Regular and Bold, else the
// built-in sans-serif. Without a bold file the bold face is the regular one. Later calls return the same
// fonts. Thread-safe; the program calls it first on the GUI thread.
PdfFonts register_pdf_font();

// Writes the records as the PDF table. Columns: the format's default eight when none (place_id never
// printed); more than eight raise std::invalid_argument with "PDF en çok 8 sütun alabilir."; no record
// raises ExportEmpty, both before the target is touched. Progress runs on a scale of twice the record
// count (fitting the rows, then placing them on pages) and ends with (2n, 2n); cancel is asked every 200
// rows in both phases. Throws ExportTargetError, ExportCancelled and std::system_error like the other
// writers.
void export_pdf(RecordSource& records, const std::filesystem::path& path, const WriterOptions& options = {});

// The writers of the three formats, the PDF one included (EXPORT_FUNCS).
ExportFuncs standard_export_funcs();

}  // namespace qv::export_manager
