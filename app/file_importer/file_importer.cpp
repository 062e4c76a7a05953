#include "app/file_importer/file_importer.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <system_error>
#include <unordered_map>

#include "app/common/i18n.h"
#include "app/common/logs.h"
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

using detail::blank;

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

bool text_cell_is_number(const Cell& cell) {
    switch (cell.kind) {
        case Cell::Kind::empty:
        case Cell::Kind::integer:
        case Cell::Kind::real: return true;
        case Cell::Kind::text: return blank(cell.text) || is_numeric_text(cell.text);
        default: return false;
    }
}

// A sheet row as read holds nothing but blanks (cells of spaces).
bool blank_row(const std::vector<Cell>& cells) {
    return std::all_of(cells.begin(), cells.end(),
                       [](const Cell& cell) { return cell.kind == Cell::Kind::text && blank(cell.text); });
}

// Rows past the budget are still counted, for the text that refuses the file.
[[noreturn]] void refuse(const detail::ImportBudget& budget, std::size_t rows) {
    throw ImportTooLargeError(rows, budget.named_columns(), budget.rows());
}

Table read_workbook(const fs::path& path, const ImportLimits& limits) {
    Sheet sheet = read_active_sheet(path, limits.workbook);
    Table table;
    if (sheet.rows.empty()) return table;
    // The sheet holds only rows with values: an empty first row is no header row, it is (empty) data.
    static const std::vector<Cell> no_cells;
    const bool has_first = sheet.rows.front().number == 1;
    const std::vector<Cell>& first = has_first ? sheet.rows.front().cells : no_cells;
    const bool first_is_data = std::all_of(first.begin(), first.end(), text_cell_is_number);
    // Every column up to the last one with a value has a header; rows keep only their cells.
    table.headers = generated_headers(sheet.width);
    table.named.assign(sheet.width, false);
    std::size_t start = 0;
    if (!first_is_data) {
        for (const Cell& cell : first) {
            table.headers[cell.column] = pytext::strip(cell_header_text(cell));
            table.named[cell.column] = !table.headers[cell.column].empty();
        }
        start = 1;
    }
    // Each sheet row is let go once it is a table row: the sheet and the table are not held twice over.
    detail::ImportBudget budget(table.headers, table.named, limits.max_bytes);
    std::size_t rows = 0;
    bool over = false;
    table.rows.reserve(sheet.rows.size() - start);
    for (std::size_t r = start; r < sheet.rows.size(); ++r) {
        std::vector<Cell> cells = std::move(sheet.rows[r].cells);
        if (blank_row(cells)) continue;
        ++rows;
        if (over) continue;
        TableRow row;
        row.width = sheet.width;
        row.cells.reserve(cells.size());
        for (Cell& cell : cells) row.cells.emplace_back(cell.column, cell_text(std::move(cell)));
        if (!budget.take(row)) {
            over = true;
            continue;
        }
        table.rows.push_back(std::move(row));
    }
    if (over) refuse(budget, rows);
    return table;
}

// A code page's bytes split into rows and cells exactly as their decoded text would: each cell is decoded on
// its own, so the file's text is held once. A decoded cell is a string of its own size, as the budget counts it;
// a cell of ASCII is already the copy the CSV reader made at its size. Decoding is no identity: a row must go
// through here once.
void decode_cells(Row& row, TextCoding coding) {
    if (coding == TextCoding::utf8) return;
    for (std::string& cell : row) {
        if (std::all_of(cell.begin(), cell.end(), [](char ch) { return static_cast<unsigned char>(ch) < 0x80; }))
            continue;
        cell = decode_in(cell, coding);
    }
}

char sniff_separator(std::string_view text, TextCoding coding) {
    std::size_t commas = 0, semicolons = 0, chars = 0;
    for (std::size_t i = 0; i < text.size() && chars < kSniffChars; ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (coding != TextCoding::utf8 || (byte & 0xC0) != 0x80) ++chars;  // count characters, not bytes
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

namespace {

// The rows of a text in the given encoding. The bytes the text stands in (`held_bytes`) are held while its rows
// are read: the budget counts them.
Table read_rows(std::string_view text, TextCoding coding, std::string_view file_type, const ImportLimits& limits,
                std::uint64_t held_bytes) {
    const char separator = file_type == "txt" ? '\t' : sniff_separator(text, coding);
    Table table;
    CsvRows lines(text, separator);
    Row row;
    // Every row is decoded once, as it is read: the first one too, whether it holds the headers or data.
    const auto next_row = [&] {
        if (!lines.next(row)) return false;
        decode_cells(row, coding);
        return true;
    };
    if (!next_row()) return table;
    const bool first_is_data = numeric_row(row);
    if (first_is_data) {
        table.headers = generated_headers(row.size());
        table.named.assign(row.size(), false);
    } else {
        for (std::size_t i = 0; i < row.size(); ++i) {
            const bool named = !blank(row[i]);
            table.headers.push_back(named ? pytext::strip(row[i]) : generated_header(i + 1));
            table.named.push_back(named);
        }
    }
    detail::ImportBudget budget(table.headers, table.named, limits.max_bytes, {}, held_bytes);
    std::size_t rows = 0;
    bool over = false;
    // Lines without any text (empty lines, lines of bare separators or spaces) are no rows.
    bool have = first_is_data;
    do {
        if (!have) continue;
        TableRow data = TableRow::from_row(std::move(row));
        if (data.empty()) continue;
        ++rows;
        if (over || !budget.take(data)) {
            over = true;
            continue;
        }
        table.rows.push_back(std::move(data));
    } while ((have = next_row()));
    if (over) refuse(budget, rows);
    return table;
}

// A text file's bytes in one block of their size, read once. A file larger than the import may hold is refused
// before it is read. Empty when it cannot be read.
std::optional<std::string> read_text_file(const fs::path& path, std::uint64_t max_bytes) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::error_code ec;
    const bool regular = fs::is_regular_file(path, ec);
    const std::uintmax_t size = regular ? fs::file_size(path, ec) : 0;
    if (regular && !ec) {
        // What the file holds when it is opened: text written to it meanwhile is not read.
        if (size > max_bytes) throw FileTooLargeError(max_bytes);
        std::string bytes(static_cast<std::size_t>(size), '\0');
        in.read(bytes.data(), static_cast<std::streamsize>(size));
        bytes.resize(static_cast<std::size_t>(in.gcount()));
        if (in.bad()) return std::nullopt;
        return bytes;
    }
    // A pipe or a device tells no size: read in steps, never past the limit.
    std::string bytes;
    std::array<char, 1 << 16> chunk{};
    while (in.read(chunk.data(), chunk.size()) || in.gcount() > 0) {
        bytes.append(chunk.data(), static_cast<std::size_t>(in.gcount()));
        if (bytes.size() > max_bytes) throw FileTooLargeError(max_bytes);
    }
    if (in.bad()) return std::nullopt;
    return bytes;
}

}  // namespace

Table read_text(std::string_view text, std::string_view file_type, const ImportLimits& limits) {
    return read_rows(text, TextCoding::utf8, file_type, limits, text.size());
}

UnreadableFileError::UnreadableFileError(std::string user_text, std::string cause)
    : std::runtime_error(std::move(user_text)), cause_(std::move(cause)) {}

Table read_file(const fs::path& path, const ImportLimits& limits) {
    const std::string type = detect_file_type(path);
    std::string cause;
    try {
        if (type == "xlsx") return read_workbook(path, limits);
        if (const auto bytes = read_text_file(path, limits.max_bytes)) {
            std::string_view text = *bytes;
            const TextCoding coding = text_coding(text);
            if (coding == TextCoding::utf8 && text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
            return read_rows(text, coding, type, limits, bytes->size());
        }
        cause = std::system_error(errno != 0 ? errno : ENOENT, std::generic_category(), "cannot read").what();
    } catch (const WorkbookLimitError&) {
        throw;  // its text is the user's already
    } catch (const WorkbookError& e) {
        cause = e.what();
    }
    // The reader's words (often the zip library's English) are for the log; the user gets their language.
    logs::diag_block("CONTACT_IMPORT", path.string() + ": " + cause);
    throw UnreadableFileError(tr("Dosya bozuk ya da okunamıyor."), std::move(cause));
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

TableRow TableRow::from_row(Row row) {
    TableRow out;
    out.width = row.size();
    out.cells.reserve(row.size());
    for (std::size_t i = 0; i < row.size(); ++i) out.cells.emplace_back(i, std::move(row[i]));
    return out;
}

Row TableRow::padded() const {
    Row out(cells.empty() ? 0 : cells.back().first + 1);
    for (const auto& [column, text] : cells) out[column] = text;
    return out;
}

bool detail::blank(std::string_view text) {
    for (std::size_t i = 0; i < text.size();)
        if (!pytext::is_space(pytext::decode_next(text, i))) return false;
    return true;
}

bool TableRow::empty() const {
    return std::all_of(cells.begin(), cells.end(), [](const auto& cell) { return blank(cell.second); });
}

std::vector<Json> apply_mapping(const Table& table, const Json& mapping, const ImportLimits& limits) {
    const std::vector<std::string>& headers = table.headers;
    {
        // The records of this mapping beside the rows they come from, before any is made: a column read by
        // several fields is copied into each.
        detail::ImportBudget budget(headers, table.named, limits.max_bytes, detail::record_shape(headers, mapping));
        std::size_t rows = 0;
        bool over = false;
        for (const TableRow& row : table.rows) {
            if (row.empty()) continue;
            ++rows;
            over = over || !budget.take(row);
        }
        if (over) throw ImportTooLargeError(rows, budget.named_columns(), budget.rows(), true);
    }
    // Each distinct header text gets an id once; a repeated text refers to its last column.
    std::unordered_map<std::string_view, std::size_t> ids;
    std::vector<std::size_t> id_of(headers.size());
    std::size_t distinct = 0;
    for (std::size_t i = 0; i < headers.size(); ++i) {
        const auto [it, fresh] = ids.emplace(headers[i], distinct);
        if (fresh) ++distinct;
        id_of[i] = it->second;
    }
    const auto is_named = [&](std::size_t column) { return column < table.named.size() && table.named[column]; };
    std::vector<std::size_t> named_columns;
    for (std::size_t i = 0; i < headers.size(); ++i)
        if (is_named(i)) named_columns.push_back(i);
    constexpr std::size_t none = static_cast<std::size_t>(-1);
    std::vector<std::pair<std::string, std::size_t>> fields;  // field, id of its header
    for (auto it = mapping.begin(); it != mapping.end(); ++it) {
        std::size_t id = none;
        if (it.value().is_string()) {
            const auto found = ids.find(it.value().get_ref<const std::string&>());
            if (found != ids.end()) id = found->second;
        }
        fields.emplace_back(it.key(), id);
    }

    // Where each header's entry stands in the record being built, found in one pass in column order with no
    // search by key (a repeated header keeps its first place); the record is then made at its exact size.
    std::vector<std::size_t> slot(distinct, none);
    std::vector<std::size_t> touched;
    std::vector<std::pair<std::size_t, const std::string*>> chosen;  // per entry: its first column, its text
    std::vector<Json> contacts;
    contacts.reserve(table.rows.size());
    static const std::string blank_cell;
    for (const TableRow& row : table.rows) {
        if (row.empty()) continue;
        const std::size_t span =
            std::min(headers.size(), std::max(row.width, row.cells.empty() ? 0 : row.cells.back().first + 1));
        // The row's cells and the named columns, merged in column order.
        auto cell = row.cells.begin();
        auto named = named_columns.begin();
        for (;;) {
            const std::size_t cell_column = cell != row.cells.end() && cell->first < span ? cell->first : none;
            const std::size_t named_column = named != named_columns.end() && *named < span ? *named : none;
            const std::size_t column = std::min(cell_column, named_column);
            if (column == none) break;
            const std::string& text = column == cell_column ? cell->second : blank_cell;
            if (column == cell_column) ++cell;
            if (column == named_column) ++named;
            if (blank(text) && column != named_column) continue;
            const std::size_t id = id_of[column];
            if (slot[id] == none) {
                slot[id] = chosen.size();
                touched.push_back(id);
                chosen.emplace_back(column, &text);
            } else if (!blank(text)) {
                chosen[slot[id]].second = &text;
            }
        }

        Json raw = Json::object();
        auto& entries = raw.get_ref<Json::object_t&>();
        entries.reserve(chosen.size());
        for (const auto& [column, text] : chosen) entries.emplace_back(headers[column], *text);
        Json contact = Json::object();
        auto& values = contact.get_ref<Json::object_t&>();
        values.reserve(fields.size() + 1);
        for (const auto& [field, id] : fields) {
            std::string value;
            if (id != none && slot[id] != none) value = pytext::strip(*chosen[slot[id]].second);
            values.emplace_back(field, std::move(value));
        }
        for (const std::size_t id : touched) slot[id] = none;
        touched.clear();
        chosen.clear();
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
