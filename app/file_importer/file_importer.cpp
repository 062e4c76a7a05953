#include "app/file_importer/file_importer.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <stdexcept>
#include <system_error>
#include <unordered_map>

#include "app/common/fileio.h"
#include "app/common/i18n.h"
#include "app/common/pytext.h"
#include "app/db_manager/contacts.h"
#include "app/file_importer/py_float.h"
#include "app/file_importer/text_codecs.h"
#include "app/file_importer/xlsx_reader.h"

namespace qv::file_importer {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kSniffChars = 2000;

std::string generated_header(std::size_t position) { return tr("Sütun {n}", {{"n", std::to_string(position)}}); }

bool blank(std::string_view text) { return pytext::strip(text).empty(); }

// A first row whose every non-blank cell is a number is data, not headers.
bool numeric_row(const Row& row) {
    for (const std::string& cell : row) {
        if (!blank(cell) && !is_numeric_text(cell)) return false;
    }
    return true;
}

std::vector<std::string> generated_headers(std::size_t count) {
    std::vector<std::string> headers;
    for (std::size_t i = 1; i <= count; ++i) headers.push_back(generated_header(i));
    return headers;
}

Table read_workbook(const fs::path& path) {
    Sheet sheet = read_active_sheet(path);
    Table table;
    if (sheet.rows.empty()) return table;
    const std::vector<Cell>& first = sheet.rows.front();
    const bool first_is_data = std::all_of(first.begin(), first.end(), [](const Cell& cell) {
        switch (cell.kind) {
            case Cell::Kind::empty: return true;
            case Cell::Kind::integer:
            case Cell::Kind::real: return true;
            case Cell::Kind::text: return cell.text.empty() || is_numeric_text(cell.text);
            default: return false;
        }
    });
    // Every column of the sheet has a header; the rows keep only the cells up to their own last one, so
    // the memory follows the cells the file holds, never the width times the height of its used range.
    std::size_t start = 0;
    if (first_is_data) {
        table.headers = generated_headers(sheet.width);
    } else {
        for (std::size_t i = 0; i < sheet.width; ++i) {
            table.headers.push_back(i >= first.size() || first[i].kind == Cell::Kind::empty
                                        ? generated_header(i + 1)
                                        : pytext::strip(cell_header_text(first[i])));
        }
        start = 1;
    }
    table.rows.reserve(sheet.rows.size() - start);
    for (std::size_t r = start; r < sheet.rows.size(); ++r) {
        Row row;
        row.reserve(sheet.rows[r].size());
        for (const Cell& cell : sheet.rows[r]) row.push_back(cell_text(cell));
        table.rows.push_back(std::move(row));
    }
    return table;
}

char sniff_separator(std::string_view text) {
    std::size_t commas = 0, semicolons = 0, chars = 0;
    for (std::size_t i = 0; i < text.size() && chars < kSniffChars; ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if ((byte & 0xC0) != 0x80) ++chars;  // count code points, not bytes
        if (byte == ',') ++commas;
        if (byte == ';') ++semicolons;
    }
    return semicolons > commas ? ';' : ',';
}

struct FieldKeywords {
    std::string_view field;
    std::vector<std::pair<std::string_view, bool>> keywords;  // (keyword, passes through tr)
};

const std::vector<FieldKeywords>& keyword_table() {
    static const std::vector<FieldKeywords> table = {
        {"telefon", {{"telefon", false}, {"phone", false}, {"tel", false}, {"gsm", false}, {"cep", false},
                     {"mobil", false}, {"mobile", false}, {"numara", false}}},
        {"firma", {{"firma", false}, {"company", false}, {"işletme", true}, {"isletme", false}, {"name", false},
                   {"ad", false}, {"mağaza", true}, {"magaza", false}, {"title", false}}},
        {"isim", {{"isim", false}, {"kişi", true}, {"kisi", false}, {"contact", false}, {"yetkili", false},
                  {"person", false}, {"first", false}}},
        {"adres", {{"adres", false}, {"address", false}, {"konum", false}, {"location", false}, {"sokak", false},
                   {"cadde", false}}},
        {"website", {{"website", false}, {"web", false}, {"site", false}, {"url", false}, {"link", false}}},
        {"kategori", {{"kategori", false}, {"category", false}, {"sektör", true}, {"sektor", false}, {"sector", false},
                      {"tür", true}, {"tur", false}, {"type", false}}},
        {"puan", {{"puan", false}, {"rating", false}, {"score", false}, {"yıldız", true}, {"yildiz", false},
                  {"star", false}}},
        {"yorum", {{"yorum", false}, {"review", false}, {"comment", false}, {"değerlendirme", true}}},
        {"email", {{"email", false}, {"e-posta", false}, {"eposta", false}, {"mail", false}}},
    };
    return table;
}

}  // namespace

const std::vector<SystemVar>& system_vars() {
    static const std::vector<SystemVar> vars = {
        {"telefon", tr("Telefon Numarası")},     {"firma", tr("Firma / İşletme Adı")},
        {"isim", tr("İlgili Kişi Adı")},         {"adres", tr("Adres")},
        {"website", tr("Web Sitesi")},           {"kategori", tr("Kategori / Sektör")},
        {"puan", tr("Puan / Rating")},           {"yorum", tr("Yorum Sayısı")},
        {"email", tr("E-posta Adresi")},
    };
    return vars;
}

std::string detect_file_type(const fs::path& path) {
    const std::string ext = pytext::lower(path.extension().string());
    if (ext == ".xlsx" || ext == ".xls") return "xlsx";
    if (ext == ".csv") return "csv";
    if (ext == ".txt" || ext == ".tsv") return "txt";
    throw std::invalid_argument(tr("Desteklenmeyen dosya formatı:") + " " + ext);
}

Table read_text(std::string_view text, std::string_view file_type) {
    const char separator = file_type == "txt" ? '\t' : sniff_separator(text);
    Table table;
    table.rows = parse_csv(text, separator);
    if (table.rows.empty()) return table;
    const Row& first = table.rows.front();
    if (numeric_row(first)) {
        table.headers = generated_headers(first.size());
        return table;
    }
    for (std::size_t i = 0; i < first.size(); ++i) {
        table.headers.push_back(blank(first[i]) ? generated_header(i + 1) : pytext::strip(first[i]));
    }
    table.rows.erase(table.rows.begin());
    return table;
}

Table read_file(const fs::path& path) {
    const std::string type = detect_file_type(path);
    if (type == "xlsx") return read_workbook(path);
    const auto bytes = fileio::read_file(path);
    if (!bytes) {
        const int err = errno != 0 ? errno : ENOENT;
        throw std::system_error(err, std::generic_category(), "cannot read " + path.string());
    }
    return read_text(decode_text(*bytes), type);
}

Json auto_detect_mapping(const std::vector<std::string>& headers) {
    std::vector<std::string> folded;
    folded.reserve(headers.size());
    for (const std::string& header : headers) folded.push_back(pytext::strip(pytext::lower(header)));

    Json mapping = Json::object();
    for (const SystemVar& var : system_vars()) mapping[var.key] = nullptr;
    for (const FieldKeywords& entry : keyword_table()) {
        std::vector<std::string> keywords;
        for (const auto& [keyword, translated] : entry.keywords) {
            keywords.push_back(translated ? tr(keyword) : std::string(keyword));
        }
        for (std::size_t i = 0; i < headers.size(); ++i) {
            const bool hit = std::any_of(keywords.begin(), keywords.end(), [&](const std::string& keyword) {
                return folded[i].find(keyword) != std::string::npos;
            });
            if (hit) {
                mapping[std::string(entry.field)] = headers[i];
                break;
            }
        }
    }
    return mapping;
}

std::vector<Json> apply_mapping(const std::vector<std::string>& headers, const std::vector<Row>& rows,
                                const Json& mapping) {
    // A repeated header text refers to its last column.
    std::unordered_map<std::string, std::size_t> column;
    for (std::size_t i = 0; i < headers.size(); ++i) column[headers[i]] = i;

    std::vector<Json> contacts;
    contacts.reserve(rows.size());
    for (const Row& row : rows) {
        Json raw = Json::object();
        for (std::size_t i = 0; i < headers.size(); ++i) {
            if (i < row.size()) raw[headers[i]] = row[i];
        }
        Json contact = Json::object();
        for (auto it = mapping.begin(); it != mapping.end(); ++it) {
            std::string value;
            if (it.value().is_string()) {
                const auto found = column.find(it.value().get<std::string>());
                if (found != column.end() && found->second < row.size()) value = pytext::strip(row[found->second]);
            }
            contact[it.key()] = value;
        }
        contact["_raw"] = std::move(raw);
        contacts.push_back(std::move(contact));
    }
    return contacts;
}

std::int64_t save_contact_list(std::string_view name, std::string_view source_file, const Json& mapping,
                               const std::vector<Json>& contacts) {
    const std::int64_t id =
        db_manager::create_imported_dataset(name, source_file, mapping, static_cast<std::int64_t>(contacts.size()));
    try {
        db_manager::insert_imported_contacts(id, contacts);
    } catch (...) {
        // A list without its contacts would show as imported: take it back.
        try {
            db_manager::delete_imported_dataset(id);
        } catch (...) {
        }
        throw;
    }
    return id;
}

}  // namespace qv::file_importer
