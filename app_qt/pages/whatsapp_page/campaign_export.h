#pragma once
// Result lists of the WhatsApp tab as CSV or xlsx files: the writer shared by the tab and its reports
// dialog, the export of one campaign's frozen recipient list with its delivery data, and the export of
// the live preview.
//
// The pure steps (records of a table, file names, CSV bytes, writing a file) are apart from the steps
// that ask the user (save dialog, boxes), which go through the kit's dialog hooks.
#include <QString>
#include <QWidget>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/common/pyjson.h"
#include "app/export_manager/safe_write.h"
#include "app/whatsapp_api/recipients/recipients.h"

namespace qv::whatsapp_page {

// Column titles and records; a value is written as it is given (numbers stay numbers, text stays text,
// null is an empty cell).
struct ExportTable {
    std::vector<std::string> columns;
    std::vector<std::vector<Json>> rows;
};

// The sheet of an xlsx result list.
inline constexpr std::string_view RESULT_SHEET = "Gönderim Sonuçları";
// Recipient rows read per store query of a campaign export.
inline constexpr std::int64_t EXPORT_PAGE_ROWS = 2000;

// ---- writing -------------------------------------------------------------------------------------

// The whole CSV file: UTF-8 byte-order mark, comma-separated, a field quoted only when it holds a comma, a
// double quote or a line break, every record ended by CR LF. Text beginning with "=", "+", "-", "@", TAB or
// CR gets a leading "'" so that a spreadsheet never runs it, except a phone number ("+" and digits only).
std::string csv_text(const ExportTable& table);

// Writes the table to `path`: CSV when the path ends in ".csv" (any case), else an xlsx workbook with the
// one sheet RESULT_SHEET (text always as text cells). The target is probed first and replaced in one step
// only when the file is complete. Throws ExportTargetError, std::system_error or std::runtime_error.
void write_table_file(const std::filesystem::path& path, const ExportTable& table,
                      const export_manager::FileOps& ops = export_manager::real_file_ops());

// write_table_file, then tells the user: an error box "Hata" with the cause, or an information box
// "Bilgi" with the path and the total. True when the file was written.
bool write_table(QWidget* parent, const QString& path, const ExportTable& table, long long total,
                 const export_manager::FileOps& ops = export_manager::real_file_ops());

// ---- campaign export ----------------------------------------------------------------------------

// "#", "Telefon", "Firma", "Adres", "Kategori", "Puan", "Durum", "Gönderim Saati", "wamid", "error_code",
// "meta_code", "delivered_at", "read_at", "skip_reason", "Hata" (the Turkish ones translated).
std::vector<std::string> campaign_columns();
// One record of a stored recipient row (as get_recipients gives it).
std::vector<Json> campaign_record(const Json& recipient);

// Reads one page of a campaign's recipient rows in sequence order: (campaign id, offset, limit).
using RecipientPages = std::function<std::vector<Json>(std::int64_t cid, std::int64_t offset, std::int64_t limit)>;
// The campaign store's get_recipients.
RecipientPages store_pages();
// Every recipient row of the campaign as records, read EXPORT_PAGE_ROWS at a time until a page is empty.
ExportTable campaign_table(std::int64_t cid, const RecipientPages& pages = store_pages());

// The campaign's name (else "kampanya_<cid>") with every character that is not a letter or digit of any
// alphabet replaced by "_", cut to 40 characters, then "." and the format.
std::string campaign_file_name(const std::optional<Json>& campaign, std::int64_t cid, std::string_view format);

// Asks for a path ("Sonuçları Kaydet") and writes the campaign's rows; format "xlsx" or "csv". A campaign
// that no longer exists gives the column titles only. True when a file was written.
bool export_campaign(QWidget* parent, std::int64_t cid, std::string_view format = "xlsx");

// ---- preview export -----------------------------------------------------------------------------

// "#", "Telefon", "Firma", "Adres", "Kategori", "Puan", "Durum" (the Turkish ones translated).
std::vector<std::string> preview_columns();
// One record per prepared row, in the given order.
ExportTable preview_table(const std::vector<const whatsapp_api::recipients::Prepared*>& rows);
// "whatsapp_onizleme." and the format.
std::string preview_file_name(std::string_view format);

// The preview's rows in table order: a warning when there are none, else asks for a path and writes
// them. True when a file was written.
bool export_preview(QWidget* parent, const std::vector<const whatsapp_api::recipients::Prepared*>& rows,
                    std::string_view format);
bool export_preview(QWidget* parent, const std::vector<whatsapp_api::recipients::Prepared>& rows,
                    std::string_view format);

namespace detail {
// One CSV field of a value, escaped and quoted as csv_text does.
std::string csv_field(const Json& value);
// The save dialog of both exports; none when cancelled. A chosen name without extension gets the format's.
std::optional<QString> ask_export_path(QWidget* parent, const std::string& default_name, std::string_view format);
}  // namespace detail

}  // namespace qv::whatsapp_page
