/*
 * Builds a small xlsx package on disk with libzip. write_book first assembles every member's XML
 * as strings in memory, then adds each one from its buffer, and the archive is written when it is
 * closed. The caller's sheet and strings text go in unchanged as the worksheet and shared strings
 * members; the package, workbook and styles parts are fixed.
 */
#pragma once
// A valid workbook around a worksheet and shared strings taken from a fuzz input, so that the sheet parsers
// see most of the inputs: two sheets (the first active) over the same worksheet, with a date style.
#include <zip.h>

#include <string>
#include <utility>
#include <vector>

namespace qv::fuzz {

inline bool write_book(const std::string& path, const std::string& sheet, const std::string& strings) {
    const std::string ns = R"( xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main")"
                           R"( xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships")";
    const std::string rel = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/";
    const std::string rns = R"( xmlns="http://schemas.openxmlformats.org/package/2006/relationships")";
    // Sheet r:id values resolve through xl/_rels/workbook.xml.rels, where rId1 is the worksheet.
    // The rId1 in _rels/.rels belongs to a separate id space and names the workbook part.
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
    // ZIP_TRUNCATE empties any file left at path by an earlier call; error receives libzip's code
    // when opening fails.
    zip_t* archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    if (!archive) return false;
    for (const auto& [name, content] : members) {
        // With freep 0, libzip does not own the buffer and reads it only when the archive is
        // closed, so members must outlive zip_close, which it does here.
        zip_source_t* source = zip_source_buffer(archive, content.data(), content.size(), 0);
        zip_file_add(archive, name.c_str(), source, ZIP_FL_ENC_UTF_8);
    }
    // Members are written at close, so a failure to write shows only in this result.
    return zip_close(archive) == 0;
}

}  // namespace qv::fuzz
