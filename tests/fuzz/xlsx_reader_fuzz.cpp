// libFuzzer target for the workbook reader (not part of the CI build; see build_fuzzers.sh).
// The first byte picks the shape: a raw archive as given, or a valid workbook whose worksheet and shared
// strings are taken from the input, so that the sheet parsers see most of the inputs.
#include <zip.h>

#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "app/file_importer/xlsx_reader.h"
#include "fuzz_workbook.h"

namespace fi = qv::file_importer;

namespace {

std::string temp_path() {
    static const std::string path = [] {
        char tmpl[] = "/tmp/qv_xlsx_fuzz_XXXXXX";
        const int fd = ::mkstemp(tmpl);
        if (fd >= 0) ::close(fd);
        return std::string(tmpl);
    }();
    return path;
}

bool write_raw(const std::string& path, const uint8_t* data, size_t size) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    std::fwrite(data, 1, size, f);
    std::fclose(f);
    return true;
}


}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const std::string path = temp_path();
    const std::string body(reinterpret_cast<const char*>(data + 1), size - 1);
    if (data[0] & 1) {
        if (!write_raw(path, data + 1, size - 1)) return 0;
    } else {
        const auto cut = body.find('\x01');
        const std::string sheet = body.substr(0, cut);
        const std::string strings = cut == std::string::npos ? "<sst/>" : body.substr(cut + 1);
        if (!qv::fuzz::write_book(path, sheet, strings)) return 0;
    }
    // Small limits so that the limit paths are reached too.
    const fi::XlsxLimits limits{.max_member_bytes = 1 << 20, .max_cells = 20000, .max_rows = 50, .max_columns = 64};
    try {
        const fi::Sheet sheet = fi::read_active_sheet(path, limits);
        for (const auto& row : sheet.rows) {
            for (const auto& cell : row.cells) (void)fi::cell_text(cell);
        }
    } catch (const fi::WorkbookError&) {
    }
    try {
        fi::SheetRowHandlers handlers;
        handlers.cells = [](std::vector<fi::Cell>& cells) {
            for (const auto& cell : cells) (void)fi::cell_header_text(cell);
        };
        handlers.row = [](std::vector<fi::Cell>& row) { (void)row.size(); };
        fi::read_sheet_rows(path, handlers, limits);
    } catch (const fi::WorkbookError&) {
    }
    return 0;
}
