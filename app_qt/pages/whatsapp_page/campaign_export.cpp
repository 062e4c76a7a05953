/*
 * Turns result tables into CSV or xlsx files and builds the two kinds of table the WhatsApp tab
 * exports. A campaign export reads the stored recipient rows page by page through a RecipientPages
 * callback, turns each row into one record with campaign_record, names the file after the
 * campaign, asks for a path and hands the table to write_table. The preview export does the same
 * from prepared rows already in memory. write_table_file checks the target, writes into the
 * temporary path of an AtomicTarget and reaches commit only when the writer returned without
 * throwing. The CSV file writer and csv_text share append_record and detail::csv_field, so both
 * give the same bytes.
 */
#include "app_qt/pages/whatsapp_page/campaign_export.h"

#include <xlsxwriter.h>

#include <QFileInfo>

#include <cerrno>
#include <memory>
#include <stdexcept>
#include <system_error>

#include "app/common/i18n.h"
#include "app/common/pytext.h"
#include "app/export_manager/export_errors.h"
#include "app/export_manager/xlsx_errors.h"
#include "app/whatsapp_api/store/campaigns.h"
#include "app_qt/core/dialogs.h"
#include "app_qt/pages/whatsapp_page/texts.h"

namespace fs = std::filesystem;

namespace qv::whatsapp_page {

namespace recipients = whatsapp_api::recipients;
using export_manager::xlsx_check;

namespace {

QString q(const std::string& text) { return QString::fromStdString(text); }

// cell_text compares this against size() in bytes, so a text with multi-byte characters is
// replaced and cut before it reaches 32,000 characters.
constexpr std::size_t kMaxCellChars = 32'000;  // below the sheet's own limit of 32,767
// write_csv sends its buffer to the file once it holds 1,048,576 bytes or more, so a large table
// is never held whole as text.
constexpr std::size_t kCsvFlushBytes = 1u << 20;
// Cap in code points on the campaign part of an export file name; the "." and the format come
// after it.
constexpr std::size_t kFileNameChars = 40;

// Only the last four bytes of the file name are lowered and compared, so "SONUC.CSV" is CSV and
// "a.csvx" is not; a name shorter than four bytes is never CSV and gets xlsx.
bool ends_csv(const fs::path& path) {
    const std::string name = path.filename().string();
    return name.size() >= 4 && pytext::lower(std::string_view(name).substr(name.size() - 4)) == ".csv";
}

// "+" followed by digits only: a phone number, which a spreadsheet cannot run.
bool phone_like(std::string_view text) {
    // A lone "+" is not a phone: at least one digit must follow. "+905551112233" passes; "+90 555"
    // fails on the space.
    if (text.size() < 2 || text[0] != '+') return false;
    for (char c : text.substr(1))
        if (c < '0' || c > '9') return false;
    return true;
}

// Empty text never counts. A phone-like text is exempt, so "+905551112233" stays bare, while
// "+1-2", "-5" or "=A1" gets the apostrophe in csv_field.
bool runs_as_formula(std::string_view text) {
    if (text.empty() || phone_like(text)) return false;
    const char c = text[0];
    return c == '=' || c == '+' || c == '-' || c == '@' || c == '\t' || c == '\r';
}

// A row that is not an object, or lacks the key, gives one shared static null, so callers can keep
// a reference without checking. Any other result refers into `row`, which must outlive it.
const Json& member(const Json& row, const char* key) {
    static const Json none;
    if (!row.is_object()) return none;
    const auto it = row.find(key);
    return it == row.end() ? none : *it;
}

// Python's `value or ""`: the value when it is truthy, else the empty text.
Json or_empty(const Json& value) { return pyjson::truthy(value) ? value : Json(""); }

// Null becomes the empty text; any other value goes through text_form, so a number such as 42
// becomes its text.
std::string text_or_empty(const Json& value) { return value.is_null() ? std::string() : pyjson::text_form(value); }

// Empty text is not all digits, so an empty stored phone stays empty instead of becoming a lone
// "+".
bool all_digits(std::string_view text) {
    if (text.empty()) return false;
    for (char c : text)
        if (c < '0' || c > '9') return false;
    return true;
}

// ---- xlsx ----

// Valid UTF-8 within the cell limit.
const std::string& cell_text(const std::string& raw, std::string& scratch) {
    // The returned reference points either at `raw` or at `scratch`. The caller has to use it
    // before the next call writes `scratch` again. Invalid bytes are replaced first and the result
    // is cut afterwards.
    if (raw.size() <= kMaxCellChars && pytext::is_valid_utf8(raw)) return raw;
    scratch = pytext::decode_utf8_replace(raw);
    if (scratch.size() > kMaxCellChars) scratch = pytext::left(scratch, kMaxCellChars);
    return scratch;
}

void write_cell(lxw_worksheet* ws, lxw_row_t row, lxw_col_t col, const Json& value, std::string& scratch) {
    // Nothing is written for null, which leaves the empty cell ExportTable promises.
    if (value.is_null()) return;
    if (value.is_number()) {
        xlsx_check(worksheet_write_number(ws, row, col, value.get<double>(), nullptr), "cell");
        return;
    }
    if (value.is_boolean()) {
        xlsx_check(worksheet_write_boolean(ws, row, col, value.get<bool>() ? 1 : 0, nullptr), "cell");
        return;
    }
    // Arrays and objects are written as their text form. An empty text writes nothing, so it looks
    // the same as null.
    const std::string text = value.is_string() ? value.get<std::string>() : pyjson::text_form(value);
    // Always a text cell: "=1+1" stays the text it is.
    if (!text.empty()) xlsx_check(worksheet_write_string(ws, row, col, cell_text(text, scratch).c_str(), nullptr), "cell");
}

// Constant-memory mode writes each row as it goes, so rows have to arrive in ascending order,
// which the header-then-records loops keep. The spill directory is the target file's own folder,
// and `spill` lives for the whole function because the options hold a pointer into it.
void write_xlsx(const fs::path& file, const ExportTable& table) {
    std::string spill = file.parent_path().string();
    lxw_workbook_options options{};
    options.constant_memory = LXW_TRUE;
    options.tmpdir = spill.data();
    options.use_zip64 = LXW_TRUE;
    // errno is cleared so that, if creation fails, ENOSPC can be told apart as a full disk and
    // raised as std::system_error; any other failure becomes a runtime_error.
    errno = 0;
    std::unique_ptr<lxw_workbook, void (*)(lxw_workbook*)> wb(workbook_new_opt(file.c_str(), &options),
                                                              lxw_workbook_free);
    if (!wb) {
        if (errno == ENOSPC) throw std::system_error(ENOSPC, std::generic_category(), "xlsx workbook");
        throw std::runtime_error("xlsx: cannot create the workbook");
    }
    // The sheet takes RESULT_SHEET's name. Titles go in row 0 and record n in row n, for example
    // the third record in row 3.
    lxw_worksheet* ws = workbook_add_worksheet(wb.get(), std::string(RESULT_SHEET).c_str());
    if (!ws) throw std::runtime_error("xlsx: cannot add the sheet");
    std::string scratch;
    lxw_row_t r = 0;
    for (std::size_t c = 0; c < table.columns.size(); ++c)
        write_cell(ws, r, static_cast<lxw_col_t>(c), Json(table.columns[c]), scratch);
    for (const std::vector<Json>& record : table.rows) {
        ++r;
        for (std::size_t c = 0; c < record.size(); ++c) write_cell(ws, r, static_cast<lxw_col_t>(c), record[c], scratch);
    }
    // errno is cleared before the close, so any value it holds afterwards comes from the close.
    // release() hands the workbook to workbook_close, which frees it, so the unique_ptr must not
    // free it a second time. On an earlier throw the unique_ptr frees the workbook unclosed, and
    // no finished file is left.
    errno = 0;
    xlsx_check(workbook_close(wb.release()), "save");
}

// ---- CSV ----

void append_record(std::string& out, const std::vector<Json>& record) {
    // Fields are joined by commas and the record ends in CR LF; an empty record gives just "\r\n".
    for (std::size_t c = 0; c < record.size(); ++c) {
        if (c != 0) out += ',';
        out += detail::csv_field(record[c]);
    }
    out += "\r\n";
}

// The titles become string values so that they pass the same escaping as data; a title beginning
// with "-" would also get the apostrophe.
std::vector<Json> title_record(const std::vector<std::string>& columns) { return {columns.begin(), columns.end()}; }

// The byte-order mark and titles always come first, so even a table with no rows gives a file with
// a title line. The final write sends whatever is left after the last flush.
void write_csv(const fs::path& file, const ExportTable& table, const export_manager::FileOps& ops) {
    std::unique_ptr<export_manager::OutputFile> out = ops.open_output(file);
    std::string buffer = "\xEF\xBB\xBF";
    append_record(buffer, title_record(table.columns));
    for (const std::vector<Json>& record : table.rows) {
        append_record(buffer, record);
        if (buffer.size() >= kCsvFlushBytes) {
            out->write(buffer);
            buffer.clear();
        }
    }
    out->write(buffer);
    out->close();
}

// ---- boxes ----

QString format_filter(std::string_view format) {
    return format == "csv" ? q(qv::tr("CSV (*.csv)")) : q(qv::tr("Excel (*.xlsx)"));
}

}  // namespace

// ---- writing -------------------------------------------------------------------------------------

std::string detail::csv_field(const Json& value) {
    // Null gives an empty field between the commas.
    if (value.is_null()) return {};
    std::string field;
    if (value.is_string()) {
        const std::string& text = value.get_ref<const std::string&>();
        // Only string values can get the apostrophe. A number −5 goes through text_form and stays
        // "-5".
        if (runs_as_formula(text)) field += '\'';
        field += text;
    } else {
        field = pyjson::text_form(value);
    }
    // Quoting wraps the whole field, apostrophe included, and doubles inner quotes: text `=a,"b"`
    // becomes `"'=a,""b"""`.
    if (field.find_first_of(",\"\r\n") == std::string::npos) return field;
    std::string quoted = "\"";
    for (char ch : field) {
        if (ch == '"') quoted += '"';
        quoted += ch;
    }
    quoted += '"';
    return quoted;
}

// The same bytes write_csv produces, built in one string.
std::string csv_text(const ExportTable& table) {
    std::string out = "\xEF\xBB\xBF";
    append_record(out, title_record(table.columns));
    for (const std::vector<Json>& record : table.rows) append_record(out, record);
    return out;
}

// The extension of the final path chooses the format; the writer then fills the temporary path.
void write_table_file(const fs::path& path, const ExportTable& table, const export_manager::FileOps& ops) {
    export_manager::check_writable(path, ops);
    export_manager::AtomicTarget target(path, ops);
    if (ends_csv(path)) write_csv(target.temp_path(), table, ops);
    else write_xlsx(target.temp_path(), table);
    target.commit();
}

// Any std::exception from writing becomes an error box with friendly_error's text. The success box
// shows the caller's `total`, not a row count of its own.
bool write_table(QWidget* parent, const QString& path, const ExportTable& table, long long total,
                 const export_manager::FileOps& ops) {
    try {
        write_table_file(fs::path(path.toStdString()), table, ops);
    } catch (const std::exception& e) {
        ui_kit::error(parent, q(qv::tr("Hata")), q(export_manager::friendly_error(e)));
        return false;
    }
    ui_kit::info(parent, q(qv::tr("Bilgi")),
                 q(qv::tr("Sonuçlar kaydedildi:")) + "\n" + path + "\n\n" + q(qv::tr("Toplam:")) + " " +
                     QString::number(total));
    return true;
}

// ---- campaign export ----------------------------------------------------------------------------

std::vector<std::string> campaign_columns() {
    return {"#",
            qv::tr("Telefon"),
            qv::tr("Firma"),
            qv::tr("Adres"),
            qv::tr("Kategori"),
            qv::tr("Puan"),
            qv::tr("Durum"),
            qv::tr("Gönderim Saati"),
            "wamid",
            "error_code",
            "meta_code",
            "delivered_at",
            "read_at",
            "skip_reason",
            qv::tr("Hata")};
}

// Fifteen values in campaign_columns order. An all-digit phone gets "+": "905551112233" becomes
// "+905551112233". Firma prefers a truthy display_name over extra's "firma". skip_reason is
// translated only when truthy. "Hata" is built from error_code and error_message together.
std::vector<Json> campaign_record(const Json& recipient) {
    const Json& extra = member(recipient, "extra");
    const std::string phone = text_or_empty(member(recipient, "phone_e164"));
    const Json& name = member(recipient, "display_name");
    const Json& skip = member(recipient, "skip_reason");
    return {
        member(recipient, "seq"),
        all_digits(phone) ? "+" + phone : phone,
        pyjson::truthy(name) ? text_or_empty(name) : recipients::get_value(extra, "firma"),
        recipients::get_value(extra, "adres"),
        recipients::get_value(extra, "kategori"),
        recipients::get_value(extra, "puan"),
        status_text(text_or_empty(member(recipient, "status"))),
        or_empty(member(recipient, "sent_at")),
        or_empty(member(recipient, "wamid")),
        or_empty(member(recipient, "error_code")),
        or_empty(member(recipient, "meta_code")),
        or_empty(member(recipient, "delivered_at")),
        or_empty(member(recipient, "read_at")),
        pyjson::truthy(skip) ? reason_text(text_or_empty(skip)) : std::string(),
        error_text(member(recipient, "error_code"), member(recipient, "error_message")),
    };
}

// Default page source for campaign_table; callers can pass another function in its place.
RecipientPages store_pages() {
    return [](std::int64_t cid, std::int64_t offset, std::int64_t limit) {
        return whatsapp_api::store::get_recipients(cid, offset, limit);
    };
}

// The loop stops only on an empty page, and the offset grows by what came back. For 4,500 rows the
// queries start at 0, 2000, 4000 and 4500, and the last one ends the loop.
ExportTable campaign_table(std::int64_t cid, const RecipientPages& pages) {
    ExportTable table{campaign_columns(), {}};
    std::int64_t offset = 0;
    while (true) {
        const std::vector<Json> page = pages(cid, offset, EXPORT_PAGE_ROWS);
        if (page.empty()) break;
        for (const Json& row : page) table.rows.push_back(campaign_record(row));
        offset += static_cast<std::int64_t>(page.size());
    }
    return table;
}

// A name that is not truthy gives "kampanya_<cid>". Each code point that is not alphanumeric
// becomes "_", so "Bahar Kampanyası!" with format "csv" gives "Bahar_Kampanyası_.csv".
std::string campaign_file_name(const std::optional<Json>& campaign, std::int64_t cid, std::string_view format) {
    const Json& name = campaign ? member(*campaign, "name") : Json();
    const std::string base = pyjson::truthy(name) ? text_or_empty(name) : "kampanya_" + std::to_string(cid);
    std::u32string cleaned = pytext::to_u32(base);
    for (char32_t& cp : cleaned)
        if (!pytext::is_alnum(cp)) cp = U'_';
    if (cleaned.size() > kFileNameChars) cleaned.resize(kFileNameChars);
    return pytext::from_u32(cleaned) + "." + std::string(format);
}

// The campaign is read before the dialog, and the rows only after a path was chosen. A cancelled
// dialog returns false without reading any rows.
bool export_campaign(QWidget* parent, std::int64_t cid, std::string_view format) {
    try {
        const std::optional<Json> campaign = whatsapp_api::store::get_campaign(cid);
        const std::optional<QString> path =
            detail::ask_export_path(parent, campaign_file_name(campaign, cid, format), format);
        if (!path) return false;
        const ExportTable table = campaign_table(cid);
        return write_table(parent, *path, table, static_cast<long long>(table.rows.size()));
    } catch (const std::exception& e) {  // the store could not be read
        ui_kit::error(parent, q(qv::tr("Hata")), q(e.what()));
        return false;
    }
}

// ---- preview export -----------------------------------------------------------------------------

std::vector<std::string> preview_columns() {
    return {"#", qv::tr("Telefon"), qv::tr("Firma"), qv::tr("Adres"), qv::tr("Kategori"), qv::tr("Puan"),
            qv::tr("Durum")};
}

// Null pointers are skipped. A valid phone is written as "+" and its E.164 digits, otherwise as
// the raw text. Durum is "Hazır" for rows that are ok, else the translated reason.
ExportTable preview_table(const std::vector<const recipients::Prepared*>& rows) {
    ExportTable table{preview_columns(), {}};
    table.rows.reserve(rows.size());
    for (const recipients::Prepared* p : rows) {
        if (p == nullptr) continue;
        table.rows.push_back({
            p->seq,
            p->phone.valid ? "+" + p->phone.e164 : p->phone.raw,
            recipients::get_value(p->row, "firma"),
            recipients::get_value(p->row, "adres"),
            recipients::get_value(p->row, "kategori"),
            recipients::get_value(p->row, "puan"),
            p->ok ? qv::tr("Hazır") : reason_text(p->reason),
        });
    }
    return table;
}

std::string preview_file_name(std::string_view format) { return "whatsapp_onizleme." + std::string(format); }

bool export_preview(QWidget* parent, const std::vector<const recipients::Prepared*>& rows, std::string_view format) {
    // The check runs before any dialog opens. A list holding only null pointers passes it and
    // gives a file with titles only.
    if (rows.empty()) {
        ui_kit::warn(parent, q(qv::tr("Uyarı")), q(qv::tr("Dışa aktarılacak kayıt yok.")));
        return false;
    }
    const std::optional<QString> path = detail::ask_export_path(parent, preview_file_name(format), format);
    if (!path) return false;
    const ExportTable table = preview_table(rows);
    return write_table(parent, *path, table, static_cast<long long>(table.rows.size()));
}

// The pointers refer into `rows`, so they are valid only for this call.
bool export_preview(QWidget* parent, const std::vector<recipients::Prepared>& rows, std::string_view format) {
    std::vector<const recipients::Prepared*> order;
    order.reserve(rows.size());
    for (const recipients::Prepared& p : rows) order.push_back(&p);
    return export_preview(parent, order, format);
}

std::optional<QString> detail::ask_export_path(QWidget* parent, const std::string& default_name,
                                               std::string_view format) {
    std::optional<QString> path =
        ui_kit::choose_save_file(parent, q(qv::tr("Sonuçları Kaydet")), q(default_name), format_filter(format));
    // A cancel or an empty name ends the export.
    if (!path || path->isEmpty()) return std::nullopt;
    // A suffix is added only when there is none: "sonuc" becomes "sonuc.xlsx". A chosen
    // "sonuc.txt" keeps its name and, not ending in ".csv", is written as xlsx.
    if (QFileInfo(*path).suffix().isEmpty()) *path += "." + q(std::string(format));
    return path;
}

}  // namespace qv::whatsapp_page
