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

bool write_book(const std::string& path, const std::string& sheet, const std::string& strings) {
    const std::string ns = R"( xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main")"
                           R"( xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships")";
    const std::string rel = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/";
    const std::string rns = R"( xmlns="http://schemas.openxmlformats.org/package/2006/relationships")";
    const std::vector<std::pair<std::string, std::string>> members = {
        {"_rels/.rels", "<Relationships" + rns + "><Relationship Id=\"rId1\" Type=\"" + rel +
                            "officeDocument\" Target=\"xl/workbook.xml\"/></Relationships>"},
        {"xl/workbook.xml", "<workbook" + ns + "><sheets><sheet name=\"A\" sheetId=\"1\" r:id=\"rId1\"/>"
                                               "<sheet name=\"B\" sheetId=\"2\" r:id=\"rId1\"/></sheets></workbook>"},
        {"xl/_rels/workbook.xml.rels",
         "<Relationships" + rns + "><Relationship Id=\"rId1\" Type=\"" + rel +
             "worksheet\" Target=\"worksheets/sheet1.xml\"/><Relationship Id=\"rId2\" Type=\"" + rel +
             "sharedStrings\" Target=\"sharedStrings.xml\"/><Relationship Id=\"rId3\" Type=\"" + rel +
             "styles\" Target=\"styles.xml\"/></Relationships>"},
        {"xl/styles.xml", "<styleSheet" + ns + "><cellXfs><xf numFmtId=\"0\"/><xf numFmtId=\"14\"/></cellXfs></styleSheet>"},
        {"xl/sharedStrings.xml", strings},
        {"xl/worksheets/sheet1.xml", sheet},
    };
    int error = 0;
    zip_t* archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    if (!archive) return false;
    for (const auto& [name, content] : members) {
        zip_source_t* source = zip_source_buffer(archive, content.data(), content.size(), 0);
        zip_file_add(archive, name.c_str(), source, ZIP_FL_ENC_UTF_8);
    }
    return zip_close(archive) == 0;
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
        if (!write_book(path, sheet, strings)) return 0;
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
