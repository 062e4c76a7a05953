/*
 * Builds the e-mail page's recipients table and its export. The table reads and changes the page's
 * public `contacts`, `send_results` and `send_index_map` directly. Columns come from the first
 * contacts' keys, rows are shown one page of PAGE_SIZE at a time, and each row is coloured from
 * its send result or its exclusion flag. Sorting reorders `contacts` and renumbers the result map
 * and the sender's index map to match. Edits are refused through the page's `run_unfinished` and
 * `dataset_fixed` checks. Export writes CSV or XLSX into the target's temporary path and commits
 * it only after the whole file is written.
 */
#include "app_qt/pages/email_table.h"

#include <xlsxwriter.h>

#include <QColor>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPainter>
#include <QResizeEvent>
#include <QStyledItemDelegate>
#include <QTableWidgetItem>
#include <QVBoxLayout>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <numeric>
#include <optional>
#include <stdexcept>
#include <system_error>
#include <unordered_set>

#include "app/common/i18n.h"
#include "app/common/pytext.h"
#include "app/db_manager/contacts.h"
#include "app/export_manager/safe_write.h"
#include "app/export_manager/xlsx_errors.h"
#include "app/file_importer/py_float.h"
#include "app_qt/core/dialogs.h"
#include "app_qt/core/qtext.h"
#include "app_qt/core/theme.h"
#include "app_qt/core/widgets/buttons.h"
#include "app_qt/core/widgets/controls.h"
#include "app_qt/core/widgets/labels.h"
#include "app_qt/pages/email_page.h"

namespace qv::email_page {

using namespace ui_kit;
using export_manager::xlsx_check;

namespace {

// Returns a reference to one static null value when the row is not an object or lacks the key.
// Callers can chain type tests on the result without checking first, and the reference stays valid
// after return.
const Json& member(const Json& row, const char* key) {
    static const Json none;
    if (!row.is_object()) return none;
    auto it = row.find(key);
    return it == row.end() ? none : *it;
}

// True for text that is empty once pytext::strip has removed its surrounding blanks.
bool blank(std::string_view text) { return pytext::strip(text).empty(); }

// Prefers "email" and falls back to "mail" only when the first gives empty text. The table's
// e-mail column and the e-mail sort use this, while export rows and unsent statuses read "email"
// alone.
std::string email_of(const Json& contact) {
    std::string email = text_of(member(contact, "email"));
    if (email.empty()) email = text_of(member(contact, "mail"));
    return email;
}

// Keys never offered as extra columns; e-mail already has its own fixed column.
const std::vector<std::string> SKIP_TREE_KEYS{"id",         "mail",       "email",      "excluded",  "raw_data",
                                              "created_at", "dataset_id", "session_id", "updated_at"};
// Known keys that lead the extra columns, in this order, ahead of any other key.
const std::vector<std::string> PRIORITY_KEYS{"title",   "firma",    "isim",     "phone",   "telefon",
                                             "address", "adres",    "category", "kategori", "website"};

bool in(const std::vector<std::string>& list, std::string_view key) {
    return std::find(list.begin(), list.end(), key) != list.end();
}

// "opening_hours" -> "Opening Hours": each blank-separated word capitalised, the rest lower-cased.
std::string title_words(std::string key) {
    // "a__b" becomes "a  b": empty words add no letters but keep their blanks, and a trailing
    // blank survives because the loop runs while start <= size.
    std::replace(key.begin(), key.end(), '_', ' ');
    std::string out;
    std::size_t start = 0;
    while (start <= key.size()) {
        const std::size_t end = std::min(key.find(' ', start), key.size());
        const std::string word = key.substr(start, end - start);
        if (!word.empty()) {
            // The first letter is split off by code point, not by byte, so a multi-byte first
            // letter is upper-cased whole.
            const std::u32string cps = pytext::to_u32(word);
            out += pytext::upper(pytext::from_u32(cps.substr(0, 1)));
            out += pytext::lower(pytext::from_u32(cps.substr(1)));
        }
        if (end < key.size()) out += ' ';
        start = end + 1;
    }
    return out;
}

// Pixel widths for the extra columns: name and address columns are widest, phone and website next,
// every other key 100.
int dynamic_width(std::string_view key) {
    if (key == "title" || key == "firma" || key == "address" || key == "adres") return 160;
    if (key == "phone" || key == "telefon" || key == "website") return 130;
    return 100;
}

// ---- sorting ----

struct SortKey {
    // The rank decides order before the value does; key_less keeps rank 2 last in both directions.
    int rank = 2;  // 0 number, 1 text, 2 empty
    double number = 0;
    std::string text;
};

// Blank text stays rank 2 and sorts last. Other text is lower-cased so the order ignores case.
SortKey text_key(std::string text) {
    SortKey key;
    if (blank(text)) return key;
    key.rank = 1;
    key.text = pytext::lower(text);
    return key;
}

// Booleans sort as 1 or 0, and non-finite numbers sort as their text. A string that py_float reads
// as a finite number sorts as that number: "12" gets rank 0 with 12, while "abc" gets rank 1.
SortKey sort_key_of(const Json& contact, const std::string& column) {
    if (column == "email") return text_key(email_of(contact));
    const Json& value = member(contact, column.c_str());
    if (value.is_null()) return {};
    if (value.is_number() || value.is_boolean()) {
        const double number = value.is_boolean() ? (value.get<bool>() ? 1.0 : 0.0) : value.get<double>();
        if (std::isfinite(number)) return {0, number, {}};
        return text_key(text_of(value));
    }
    const std::string text = text_of(value);
    // "nan" and "inf" read as numbers too, but cannot be ordered among them.
    if (const std::optional<double> number = file_importer::py_float(text); number && std::isfinite(*number))
        return {0, *number, {}};
    return text_key(text);
}

// Two empties compare equal, so stable_sort keeps their order. Example with keys 3, "b" and empty:
// ascending gives 3, b, empty; descending gives b, 3, empty.
bool key_less(const SortKey& a, const SortKey& b, bool descending) {
    if (a.rank == 2 || b.rank == 2) return a.rank < b.rank;  // empties last either way
    if (a.rank != b.rank) return descending ? a.rank > b.rank : a.rank < b.rank;
    if (a.rank == 0) return descending ? b.number < a.number : a.number < b.number;
    return descending ? b.text < a.text : a.text < b.text;  // UTF-8 byte order is code point order
}

// ---- export ----

struct ExportRow {
    // One-based position of the contact in the current list order.
    long long number = 0;
    std::array<std::string, 6> texts;  // e-mail, name, subject, status, time, choice
};

struct ExportTexts {
    std::string subject;
    UnsentTexts unsent;
    std::string out, in;
};

// Built once per export. Every row carries the same subject template, cut to EXPORT_SUBJECT_CHARS
// characters, not a per-recipient subject.
ExportTexts export_texts(const std::string& subject_template) {
    return {pytext::left(subject_template, EXPORT_SUBJECT_CHARS), unsent_texts(), qv::tr("Hariç"), qv::tr("Dahil")};
}

// Seven headers, in the order of ExportRow: the number, then its six texts.
std::vector<std::string> export_header() {
    return {"#",           qv::tr("E-posta"),        qv::tr("Firma"),       qv::tr("Konu"),
            qv::tr("Durum"), qv::tr("Gönderim Saati"), qv::tr("Seçim Durumu")};
}

// The row is reused across contacts and overwritten whole each time. The name comes from "title",
// then "firma". Status and time come from the result when there is one; otherwise the status
// explains why nothing was sent and the time stays empty.
void export_row(ExportRow& row, std::size_t i, const Json& contact, const Json* result, bool on_run_list,
                const ExportTexts& t) {
    row.number = static_cast<long long>(i) + 1;
    const std::string email = text_of(member(contact, "email"));
    std::string name = text_of(member(contact, "title"));
    if (name.empty()) name = text_of(member(contact, "firma"));
    const bool excluded = recipient_excluded(contact);
    std::string status, time;
    if (result) {
        status = text_of(member(*result, "status"));
        time = text_of(member(*result, "time"));
    } else {
        status = unsent_status(contact, on_run_list, t.unsent);
    }
    row.texts = {email, std::move(name), t.subject, std::move(status), std::move(time), excluded ? t.out : t.in};
}

// Only a boolean true counts as success; a missing flag, 1 or "true" count as failure.
bool succeeded(const Json& result) {
    const Json& success = member(result, "success");
    return success.is_boolean() && success.get<bool>();
}

// The extension is compared case-insensitively, so "A.XLSX" writes XLSX. Any other extension, or
// none, writes CSV.
bool ends_xlsx(const std::filesystem::path& path) {
    const std::string ext = path.extension().string();
    return ext.size() == 5 && pytext::lower(ext) == ".xlsx";
}

// Sent and failed counts run over every result except those marked as handled in an earlier run,
// including any key with no matching contact. An empty membership vector means there is no run
// list, so every contact counts as on it.
template <class Fn>
ExportCounts each_row(const std::vector<Json>& contacts, const std::map<int, Json>& results,
                      const std::string& subject_template, const std::vector<int>& run_list, Fn&& fn) {
    ExportCounts counts;
    counts.total = static_cast<long long>(contacts.size());
    for (const auto& entry : results)
        if (!handled_earlier(entry.second)) (succeeded(entry.second) ? counts.sent : counts.failed)++;
    const ExportTexts texts = export_texts(subject_template);
    const std::vector<char> members = run_members(contacts.size(), run_list);
    ExportRow row;
    auto next = results.begin();
    for (std::size_t i = 0; i < contacts.size(); ++i) {
        while (next != results.end() && next->first < static_cast<int>(i)) ++next;
        const Json* result = next != results.end() && next->first == static_cast<int>(i) ? &next->second : nullptr;
        counts.excluded += recipient_excluded(contacts[i]) ? 1 : 0;
        export_row(row, i, contacts[i], result, members.empty() || members[i], texts);
        fn(row);
    }
    return counts;
}

// Fields are joined with commas and each line ends in CRLF. Only the row number goes in as
// non-text, so it never gets the formula-guard apostrophe.
ExportCounts write_csv(const std::filesystem::path& file, const std::vector<Json>& contacts,
                       const std::map<int, Json>& results, const std::string& subject_template,
                       const std::vector<int>& run_list) {
    std::unique_ptr<export_manager::OutputFile> out = export_manager::real_file_ops().open_output(file);
    // Starts with the UTF-8 byte order mark so spreadsheet programs read the file as UTF-8.
    std::string buffer = "\xEF\xBB\xBF";
    auto line = [&buffer](const auto& fields) {
        bool first = true;
        for (const auto& [text, is_text] : fields) {
            if (!first) buffer += ',';
            first = false;
            buffer += detail::csv_field(text, is_text);
        }
        buffer += "\r\n";
    };
    std::vector<std::pair<std::string, bool>> fields;
    for (const std::string& h : export_header()) fields.emplace_back(h, true);
    line(fields);
    const ExportCounts counts = each_row(contacts, results, subject_template, run_list, [&](const ExportRow& row) {
        fields.clear();
        fields.emplace_back(std::to_string(row.number), false);
        for (const std::string& text : row.texts) fields.emplace_back(text, true);
        line(fields);
        // Writes out once the buffer reaches 1 MiB (1 << 20 bytes), so memory stays bounded on
        // long lists.
        if (buffer.size() >= (1u << 20)) {
            out->write(buffer);
            buffer.clear();
        }
    });
    out->write(buffer);
    out->close();
    return counts;
}

// Valid UTF-8 within the cell limit; control characters are escaped by the library.
const std::string& xlsx_text(const std::string& raw, std::string& scratch) {
    // Text that is valid UTF-8 within 32000 bytes is returned unchanged. Anything else is decoded
    // with replacement characters into `scratch` and cut to 32000 characters. The result may live
    // in `scratch`, so each call's result must be used before the next call.
    constexpr std::size_t max_chars = 32000;
    if (raw.size() <= max_chars && pytext::is_valid_utf8(raw)) return raw;
    scratch = pytext::decode_utf8_replace(raw);
    if (scratch.size() > max_chars) scratch = pytext::left(scratch, max_chars);
    return scratch;
}

ExportCounts write_xlsx(const std::filesystem::path& file, const std::vector<Json>& contacts,
                        const std::map<int, Json>& results, const std::string& subject_template,
                        const std::vector<int>& run_list) {
    // Declared before the workbook, so the directory string that `tmpdir` points into outlives it.
    // Spill files go beside the target.
    std::string spill = file.parent_path().string();
    lxw_workbook_options options{};
    // In constant-memory mode rows must be written in increasing order, which the single pass of
    // each_row gives.
    options.constant_memory = LXW_TRUE;
    options.tmpdir = spill.data();
    options.use_zip64 = LXW_TRUE;
    // errno is cleared first so an ENOSPC after a failed create comes from this call and can be
    // reported as a full disk.
    errno = 0;
    // The deleter frees the workbook if anything throws before it is closed.
    std::unique_ptr<lxw_workbook, void (*)(lxw_workbook*)> wb(workbook_new_opt(file.c_str(), &options),
                                                              lxw_workbook_free);
    if (!wb) {
        if (errno == ENOSPC) throw std::system_error(ENOSPC, std::generic_category(), "xlsx workbook");
        throw std::runtime_error("xlsx: cannot create the workbook");
    }
    const std::string title = qv::tr("E-posta Sonuçları");
    lxw_worksheet* ws = workbook_add_worksheet(wb.get(), title.c_str());
    // A null name makes the library pick its default sheet name.
    if (!ws) ws = workbook_add_worksheet(wb.get(), nullptr);  // a translated title Excel would refuse
    if (!ws) throw std::runtime_error("xlsx: cannot add the sheet");
    std::string scratch;
    lxw_row_t r = 0;
    lxw_col_t col = 0;
    for (const std::string& h : export_header())
        xlsx_check(worksheet_write_string(ws, r, col++, xlsx_text(h, scratch).c_str(), nullptr), "header");
    // Row 0 holds the header, so each data row first steps r forward.
    const ExportCounts counts = each_row(contacts, results, subject_template, run_list, [&](const ExportRow& row) {
        ++r;
        xlsx_check(worksheet_write_number(ws, r, 0, static_cast<double>(row.number), nullptr), "cell");
        col = 1;
        for (const std::string& text : row.texts) {
            // Written as text cells, so "=x" never becomes a formula.
            if (!text.empty())
                xlsx_check(worksheet_write_string(ws, r, col, xlsx_text(text, scratch).c_str(), nullptr), "cell");
            ++col;
        }
    });
    // The pointer is released before workbook_close, which frees the workbook itself; otherwise
    // the deleter would free it a second time.
    errno = 0;
    xlsx_check(workbook_close(wb.release()), "save");
    return counts;
}

// The kit table's item style paints no item background of its own: the excluded rows' tint is laid under
// each cell here.
class TintDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    // Fills the cell only when the background role holds a real brush, then lets the default
    // painting draw text and selection on top.
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        const QVariant tint = index.data(Qt::BackgroundRole);
        if (tint.canConvert<QBrush>() && tint.value<QBrush>().style() != Qt::NoBrush)
            painter->fillRect(option.rect, tint.value<QBrush>());
        QStyledItemDelegate::paint(painter, option, index);
    }
};

}  // namespace

// ---- columns ----

QString column_label(const std::string& key) {
    // Known keys get fixed labels; any other key is turned into title words. Both kinds pass
    // through qv::tr.
    static const std::map<std::string, const char*> labels{
        {"idx", "#"},         {"email", "E-posta"},     {"mail", "E-posta"},     {"status", "Durum"},
        {"time", "Saat"},     {"title", "Firma"},       {"firma", "Firma"},      {"address", "Adres"},
        {"adres", "Adres"},   {"category", "Kategori"}, {"kategori", "Kategori"}, {"phone", "Telefon"},
        {"telefon", "Telefon"}, {"website", "Web"},     {"isim", "Kisi"}};
    auto it = labels.find(key);
    return T(qv::tr(it != labels.end() ? std::string(it->second) : title_words(key)));
}

// The columns shown before any contacts are loaded, and for an empty list.
std::vector<TableColumn> default_columns() {
    return {{"idx", column_label("idx"), 70},
            {"email", column_label("email"), 220},
            {"status", column_label("status"), 170},
            {"time", column_label("time"), 100}};
}

// Only the first 20 contacts are sampled, so a key that first appears later gets no column.
// Example: keys email, phone, city, title give title, phone, city. The list is cut to
// MAX_DYNAMIC_COLS.
std::vector<std::string> dynamic_keys(const std::vector<Json>& contacts) {
    std::vector<std::string> seen;
    std::unordered_set<std::string> known;
    const std::size_t n = std::min<std::size_t>(contacts.size(), 20);
    for (std::size_t i = 0; i < n; ++i) {
        if (!contacts[i].is_object()) continue;
        for (auto it = contacts[i].begin(); it != contacts[i].end(); ++it)
            if (!in(SKIP_TREE_KEYS, it.key()) && known.insert(it.key()).second) seen.push_back(it.key());
    }
    std::vector<std::string> keys;
    for (const std::string& k : PRIORITY_KEYS)
        if (known.count(k)) keys.push_back(k);
    for (const std::string& k : seen)
        if (!in(PRIORITY_KEYS, k)) keys.push_back(k);
    if (keys.size() > MAX_DYNAMIC_COLS) keys.resize(MAX_DYNAMIC_COLS);
    return keys;
}

// Row number and e-mail lead, status and time close the row, and the sampled extra keys sit
// between.
std::vector<TableColumn> columns_for(const std::vector<Json>& contacts) {
    if (contacts.empty()) return default_columns();
    std::vector<TableColumn> columns{{"idx", column_label("idx"), 70}, {"email", column_label("email"), 220}};
    for (const std::string& key : dynamic_keys(contacts)) columns.push_back({key, column_label(key), dynamic_width(key)});
    columns.push_back({"status", column_label("status"), 160});
    columns.push_back({"time", column_label("time"), 100});
    return columns;
}

// ---- rows ----

bool recipient_excluded(const Json& contact) {
    // A boolean is used as is, and a number counts when it is non-zero. A string counts when it is
    // non-empty and not "0", so 1 and "yes" exclude while 0 and "0" include. A missing flag or any
    // other type means included.
    const Json& flag = member(contact, "excluded");
    if (flag.is_boolean()) return flag.get<bool>();
    if (flag.is_number()) return flag.get<double>() != 0;
    if (flag.is_string()) return !flag.get<std::string>().empty() && flag.get<std::string>() != "0";
    return false;
}

std::string cell_text(const Json& value) {
    std::string text = text_of(value);
    // The byte size is tested first as a cheap bound, since the character count never exceeds it.
    // The cut keeps MAX_CELL_CHARS - 3 characters plus "...", so the total is MAX_CELL_CHARS.
    if (text.size() > MAX_CELL_CHARS && pytext::length(text) > MAX_CELL_CHARS)
        text = pytext::left(text, MAX_CELL_CHARS - 3) + "...";
    return text;
}

Json earlier_run_result() {
    // The "earlier" flag is what handled_earlier looks for. Such results are left out of the
    // export counts and give the row no colour.
    return {{"earlier", true}, {"status", qv::tr("Önceden işlendi")}, {"time", ""}};
}

bool handled_earlier(const Json& result) {
    const Json& earlier = member(result, "earlier");
    return earlier.is_boolean() && earlier.get<bool>();
}

// An empty index map gives an empty vector, meaning "no run list". Otherwise the vector has one
// flag per contact, set for each in-range position; out-of-range positions are ignored.
std::vector<char> run_members(std::size_t count, const std::vector<int>& index_map) {
    std::vector<char> members;
    if (index_map.empty()) return members;
    members.assign(count, 0);
    for (const int pos : index_map)
        if (pos >= 0 && static_cast<std::size_t>(pos) < count) members[static_cast<std::size_t>(pos)] = 1;
    return members;
}

UnsentTexts unsent_texts() {
    // Translated afresh on each call. unsent_status returns references into this struct, so it
    // must outlive the use of the returned text.
    return {qv::tr("Hariç Tutuldu"), qv::tr("E-posta yok"), qv::tr("Bu gönderimde yok"),
            qv::tr("Gönderilmedi")};
}

// Checks run in priority order: an excluded contact reports that first, even without an e-mail,
// then a blank "email", then whether it was on the run's list.
const std::string& unsent_status(const Json& contact, bool on_run_list, const UnsentTexts& texts) {
    if (recipient_excluded(contact)) return texts.excluded;
    if (blank(text_of(member(contact, "email")))) return texts.no_email;
    return on_run_list ? texts.not_sent : texts.off_list;
}

RowTag row_tag(const Json& contact, const Json* result) {
    // Exclusion wins over any result. A missing result, or one handled in an earlier run, leaves
    // the row uncoloured.
    if (recipient_excluded(contact)) return RowTag::excluded;
    if (!result || handled_earlier(*result)) return RowTag::none;
    return succeeded(*result) ? RowTag::ok : RowTag::fail;
}

// ---- sorting ----

bool sorts_nothing(std::string_view key) { return key == "idx" || key == "status" || key == "time"; }

void sort_recipients(std::vector<Json>& contacts, std::map<int, Json>& results, std::vector<int>& index_map,
                     const std::string& key, bool descending) {
    // Index, status and time columns never reorder anything.
    if (sorts_nothing(key)) return;
    const std::size_t n = contacts.size();
    std::vector<SortKey> keys;
    keys.reserve(n);
    // Keys are computed once per contact, not on every comparison.
    for (const Json& contact : contacts) keys.push_back(sort_key_of(contact, key));
    std::vector<int> order(n);
    std::iota(order.begin(), order.end(), 0);
    // Stable, so equal keys keep their current relative order.
    std::stable_sort(order.begin(), order.end(),
                     [&](int a, int b) { return key_less(keys[static_cast<std::size_t>(a)],
                                                         keys[static_cast<std::size_t>(b)], descending); });
    std::vector<Json> sorted;
    sorted.reserve(n);
    std::vector<int> new_pos(n);
    for (std::size_t i = 0; i < n; ++i) {
        const auto old = static_cast<std::size_t>(order[i]);
        // new_pos maps each old position to its new one. Example: [b, a] ascending gives order [1,
        // 0], so new_pos[1] = 0 and new_pos[0] = 1.
        new_pos[old] = static_cast<int>(i);
        sorted.push_back(std::move(contacts[old]));
    }
    contacts = std::move(sorted);
    std::map<int, Json> moved;
    // Each result moves with its contact; a result for b at key 0 becomes key 1. Keys outside the
    // list stay as they are.
    for (auto& [pos, result] : results)
        moved.emplace(pos >= 0 && static_cast<std::size_t>(pos) < n ? new_pos[static_cast<std::size_t>(pos)] : pos,
                      std::move(result));
    results = std::move(moved);
    // The sender's index map is renumbered too, so each entry still points at the same contact
    // after the move.
    for (int& pos : index_map)
        if (pos >= 0 && static_cast<std::size_t>(pos) < n) pos = new_pos[static_cast<std::size_t>(pos)];
}

// ---- export ----

namespace detail {

std::string csv_field(std::string_view text, bool is_text) {
    std::string field;
    // A text field starting with =, +, -, @, tab or CR gets a leading apostrophe, so spreadsheets
    // do not read it as a formula: "=1+1" is written as "'=1+1".
    if (is_text && !text.empty() &&
        (text[0] == '=' || text[0] == '+' || text[0] == '-' || text[0] == '@' || text[0] == '\t' || text[0] == '\r'))
        field += '\'';
    field += text;
    // Quoting is needed only for commas, quotes and line breaks. Inner quotes are doubled: a"b,c
    // becomes "a""b,c".
    if (field.find_first_of(",\"\r\n") == std::string::npos) return field;
    std::string quoted = "\"";
    for (char ch : field) {
        if (ch == '"') quoted += '"';
        quoted += ch;
    }
    quoted += '"';
    return quoted;
}

}  // namespace detail

ExportCounts write_export(const std::filesystem::path& path, const std::vector<Json>& contacts,
                          const std::map<int, Json>& results, const std::string& subject_template,
                          const std::vector<int>& run_list) {
    export_manager::AtomicTarget target(path);
    const std::filesystem::path& temp = target.temp_path();
    // Both writers write into the temporary path; commit runs only after the chosen writer
    // returns, and a throw from either skips it.
    const ExportCounts counts = ends_xlsx(path) ? write_xlsx(temp, contacts, results, subject_template, run_list)
                                                : write_csv(temp, contacts, results, subject_template, run_list);
    target.commit();
    return counts;
}

// ---- the widget ----

RecipientsTable::RecipientsTable(EmailPage& page, QWidget* parent) : QWidget(parent), page_ref_(page) {
    // The object name lets style sheets address this widget.
    setObjectName("EmailRecipients");
    auto* col = new QVBoxLayout(this);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(8);

    table = new KitTable(this);
    table->setBorderVisible(true);
    table->setBorderRadius(10);
    table->setWordWrap(false);
    table->verticalHeader()->hide();
    table->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    table->verticalHeader()->setDefaultSectionSize(40);
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table->setSelectionBehavior(QAbstractItemView::SelectRows);
    table->setSelectionMode(QAbstractItemView::ExtendedSelection);
    table->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    table->horizontalHeader()->setFixedHeight(40);
    table->horizontalHeader()->setSectionsClickable(true);
    table->setItemDelegate(new TintDelegate(table));
    // Viewport resizes reach eventFilter, which refits the e-mail column.
    table->viewport()->installEventFilter(this);
    connect(table->horizontalHeader(), &QHeaderView::sectionResized, this, [this](int index) {
        // A resize of the e-mail column itself is skipped; it is usually the refit's own change.
        if (index != email_column()) fit_email_column();
    });
    col->addWidget(table, 1);
    connect(table->horizontalHeader(), &QHeaderView::sectionClicked, this, &RecipientsTable::sort_by_column);
    connect(table, &QTableWidget::cellDoubleClicked, this, [this](int row, int) { toggle_row(row); });

    auto* pager = new QHBoxLayout;
    pager->setSpacing(8);
    // The arrow character is stripped from the translated text because the button's icon draws the
    // arrow.
    prev_btn = soft_btn(T(qv::tr("< Onceki")).remove('<').trimmed(), "LEFT_ARROW", 30);
    prev_btn->setMinimumWidth(100);
    next_btn = soft_btn(T(qv::tr("Sonraki >")).remove('>').trimmed(), "RIGHT_ARROW", 30);
    next_btn->setMinimumWidth(100);
    next_btn->setLayoutDirection(Qt::RightToLeft);  // the arrow after the text
    page_label = lab({}, 12, 500, "sub");
    page_label->setAlignment(Qt::AlignCenter);
    pager->addWidget(prev_btn);
    pager->addWidget(page_label, 1);
    pager->addWidget(next_btn);
    col->addLayout(pager);
    connect(prev_btn, &QPushButton::clicked, this, &RecipientsTable::previous_page);
    connect(next_btn, &QPushButton::clicked, this, &RecipientsTable::next_page);

    all_btn = soft_btn({}, "CHECKBOX", 30);
    none_btn = soft_btn({}, "CANCEL", 30);
    invert_btn = soft_btn({}, "SYNC", 30);
    all_btn->setToolTip(T(qv::tr("Tümünü seç")));
    none_btn->setToolTip(T(qv::tr("Hiçbirini seçme")));
    invert_btn->setToolTip(T(qv::tr("Seçimi ters çevir")));
    for (VButton* button : {all_btn, none_btn, invert_btn}) button->setFixedSize(30, 30);
    export_btn = soft_btn(T(qv::tr("Dışa Aktar")), "DOWNLOAD", 30);
    connect(all_btn, &QPushButton::clicked, this, &RecipientsTable::select_all);
    connect(none_btn, &QPushButton::clicked, this, &RecipientsTable::select_none);
    connect(invert_btn, &QPushButton::clicked, this, &RecipientsTable::invert_selection);
    connect(export_btn, &QPushButton::clicked, this, &RecipientsTable::export_dialog);

    // The row colours follow the theme.
    on_theme([this] { reload_page(); }, this);
    // Default columns stay until rebuild_columns is called with contacts.
    set_default_columns();
}

// Shows the "cannot change while sending" box and returns true when busy, so callers can write `if
// (...) return;`.
bool RecipientsTable::refuse_if(bool busy) {
    if (!busy) return false;
    info(this, T(qv::tr("Bilgi")), T(qv::tr("Gönderim devam ederken seçim/sıralama değiştirilemez.")));
    return true;
}

// After Stop the mail under way still reports its result into its row: the list waits for the run's end.
bool RecipientsTable::guard() { return refuse_if(page_ref_.run_unfinished()); }

// Stricter than guard: it also refuses during a start's check and while a resume is connecting.
bool RecipientsTable::dataset_guard() { return refuse_if(page_ref_.dataset_fixed()); }

// Removes all items and rows before changing columns, so rows must be refilled afterwards. The
// e-mail column stretches and all others stay user-resizable.
void RecipientsTable::apply_columns(const std::vector<TableColumn>& columns) {
    table->clear();
    table->setRowCount(0);
    table->setColumnCount(static_cast<int>(columns.size()));
    QStringList labels;
    keys_.clear();
    for (const TableColumn& column : columns) {
        labels << column.label;
        keys_.push_back(column.key);
    }
    table->setHorizontalHeaderLabels(labels);
    QHeaderView* header = table->horizontalHeader();
    header->setStretchLastSection(false);
    header->setMinimumSectionSize(40);
    for (int i = 0; i < static_cast<int>(columns.size()); ++i) {
        const TableColumn& column = columns[static_cast<std::size_t>(i)];
        table->setColumnWidth(i, column.width);
        header->setSectionResizeMode(i, column.key == "email" ? QHeaderView::Stretch : QHeaderView::Interactive);
    }
    if (QTableWidgetItem* first = table->horizontalHeaderItem(0)) first->setTextAlignment(Qt::AlignCenter);
    fit_email_column();
}

// Returns -1 when the current columns have no e-mail column, which makes fit_email_column do
// nothing.
int RecipientsTable::email_column() const {
    auto it = std::find(keys_.begin(), keys_.end(), "email");
    return it == keys_.end() ? -1 : static_cast<int>(it - keys_.begin());
}

// The e-mail column fills the free width, but never below its own 220 px: where the other columns leave
// less, it keeps 220 px and the table scrolls sideways.
void RecipientsTable::fit_email_column() {
    const int email = email_column();
    if (email < 0 || fitting_) return;
    // The flag stops re-entry: changing the resize mode or width emits sectionResized, which calls
    // back here. Example: a 800 px viewport with 340 px of other columns leaves 460, so the column
    // stretches; a 500 px viewport leaves 160, so it is fixed at 220.
    fitting_ = true;
    QHeaderView* header = table->horizontalHeader();
    int others = 0;
    for (int i = 0; i < header->count(); ++i)
        if (i != email) others += header->sectionSize(i);
    const bool room = table->viewport()->width() - others >= 220;
    if (room && header->sectionResizeMode(email) != QHeaderView::Stretch) {
        header->setSectionResizeMode(email, QHeaderView::Stretch);
    } else if (!room) {
        header->setSectionResizeMode(email, QHeaderView::Interactive);
        table->setColumnWidth(email, 220);
    }
    fitting_ = false;
}

// Passes the event on, so the viewport still handles its own resize.
bool RecipientsTable::eventFilter(QObject* watched, QEvent* event) {
    if (watched == table->viewport() && event->type() == QEvent::Resize) fit_email_column();
    return QWidget::eventFilter(watched, event);
}

void RecipientsTable::set_default_columns() { apply_columns(default_columns()); }

// A new list starts on the first page with no sort, and gets its columns from its own keys.
void RecipientsTable::rebuild_columns() {
    page_ = 0;
    sort_key_.clear();
    descending_ = false;
    apply_columns(columns_for(page_ref_.contacts));
}

// Ceiling division, but never below 1, so an empty list still shows "1/1". PAGE_SIZE + 1 contacts
// give 2 pages.
int RecipientsTable::page_count() const {
    const auto total = static_cast<long long>(page_ref_.contacts.size());
    return static_cast<int>(std::max<long long>(1, (total + PAGE_SIZE - 1) / PAGE_SIZE));
}

void RecipientsTable::fill_row(int row, int position, const std::vector<char>& members) {
    // `position` indexes the whole list, while `row` is the row within the current page.
    const Json& contact = page_ref_.contacts[static_cast<std::size_t>(position)];
    auto found = page_ref_.send_results.find(position);
    const Json* result = found != page_ref_.send_results.end() ? &found->second : nullptr;
    const RowTag tag = row_tag(contact, result);
    const QFont font = qfont(12);
    QColor fg, bg;
    if (tag == RowTag::ok) fg = QColor(c("green_txt"));
    if (tag == RowTag::fail) fg = QColor(c("err_txt"));
    if (tag == RowTag::excluded) {
        fg = QColor(c("mute"));
        // Excluded rows get a translucent red tint, a little stronger in the dark theme, under
        // muted text.
        bg = QColor(239, 68, 68, is_dark() ? 46 : 30);
    }
    for (int col = 0; col < static_cast<int>(keys_.size()); ++col) {
        const std::string& key = keys_[static_cast<std::size_t>(col)];
        QString text;
        if (key == "idx") {
            text = QString::number(position + 1);
        } else if (key == "email") {
            text = T(email_of(contact));
        } else if (key == "status") {
            text = result ? T(text_of(member(*result, "status"))) : QString();
            if (!result) {
                // Waiting only while it may still be sent: before any run on this list, or on the list of
                // the run under way (also stopped, until its mail under way is handled). Otherwise the row says
                // why it was not sent, as the export does.
                const bool on_list = members.empty() || members[static_cast<std::size_t>(position)];
                if (!members.empty() && !(on_list && page_ref_.run_unfinished()))
                    text = T(unsent_status(contact, on_list, unsent_texts()));
            }
            if (text.isEmpty()) text = T(qv::tr("Bekliyor"));
        } else if (key == "time") {
            text = result ? T(text_of(member(*result, "time"))) : QString();
        } else {
            text = T(cell_text(member(contact, key.c_str())));
        }
        // The contact's position is stored on every cell, so a double click finds the right
        // contact on any page and after any sort. Cells other than the first get two leading
        // spaces.
        auto* item = new QTableWidgetItem(col == 0 ? text : "  " + text);
        item->setFont(font);
        item->setData(Qt::UserRole, position);
        if (col == 0) item->setTextAlignment(Qt::AlignCenter);
        if (fg.isValid()) item->setForeground(fg);
        if (bg.isValid()) item->setBackground(bg);
        table->setItem(row, col, item);
    }
}

void RecipientsTable::reload_page() {
    const auto total = static_cast<int>(page_ref_.contacts.size());
    // Clamped because the list may have shrunk since the page was chosen.
    page_ = std::clamp(page_, 0, page_count() - 1);
    const int first = page_ * PAGE_SIZE;
    const int rows = std::max(0, std::min(PAGE_SIZE, total - first));
    // Repaints are held off while the page is refilled, so they happen once instead of after each
    // item.
    table->setUpdatesEnabled(false);
    table->clearContents();
    table->setRowCount(rows);
    // Membership is built once per page and shared by all its rows.
    const std::vector<char> members = run_members(page_ref_.contacts.size(), page_ref_.send_index_map);
    for (int r = 0; r < rows; ++r) fill_row(r, first + r, members);
    table->setUpdatesEnabled(true);
    page_label->setText(T(qv::tr("Sayfa")) + QString(" %1/%2 (%3 ").arg(page_ + 1).arg(page_count()).arg(total) +
                        T(qv::tr("kayıt)")));
    prev_btn->setEnabled(page_ > 0);
    next_btn->setEnabled(page_ < page_count() - 1);
    if (page_ref_.count_label) page_ref_.count_label->setText(QString("%1 ").arg(total) + T(qv::tr("kayıt")));
}

// Refills one row only when the position is in the list and on the current page; otherwise nothing
// changes.
void RecipientsTable::refresh_position(int position) {
    const int row = position - page_ * PAGE_SIZE;
    if (position < 0 || position >= static_cast<int>(page_ref_.contacts.size())) return;
    if (row < 0 || row >= table->rowCount()) return;
    table->setUpdatesEnabled(false);
    fill_row(row, position, run_members(page_ref_.contacts.size(), page_ref_.send_index_map));
    table->setUpdatesEnabled(true);
}

void RecipientsTable::previous_page() {
    if (page_ <= 0) return;
    --page_;
    reload_page();
}

void RecipientsTable::next_page() {
    if (page_ >= page_count() - 1) return;
    ++page_;
    reload_page();
}

void RecipientsTable::sort_by_column(int column) {
    if (column < 0 || column >= static_cast<int>(keys_.size())) return;
    // Refused while a run is unfinished, because the sender reports results by position.
    if (guard()) return;
    const std::string& key = keys_[static_cast<std::size_t>(column)];
    // Clicking the same column again flips the direction; a new column starts ascending. For the
    // index, status and time columns this state changes but no row moves.
    if (key == sort_key_) {
        descending_ = !descending_;
    } else {
        sort_key_ = key;
        descending_ = false;
    }
    if (sorts_nothing(key)) return;
    sort_recipients(page_ref_.contacts, page_ref_.send_results, page_ref_.send_index_map, key, descending_);
    page_ = 0;
    reload_page();
}

void RecipientsTable::toggle_row(int row) {
    // Refused while a campaign owns the data set.
    if (dataset_guard()) return;
    QTableWidgetItem* first = table->item(row, 0);
    if (!first || !first->data(Qt::UserRole).isValid()) return;
    const int position = first->data(Qt::UserRole).toInt();
    if (position < 0 || position >= static_cast<int>(page_ref_.contacts.size())) return;
    Json& contact = page_ref_.contacts[static_cast<std::size_t>(position)];
    // The new state is the opposite of the current one; non-object rows are left untouched.
    const bool excluded = !recipient_excluded(contact);
    if (!contact.is_object()) return;
    contact["excluded"] = excluded ? 1 : 0;
    const Json& id = member(contact, "id");
    // For an imported source with an integer id the flag is also written to the store. If that
    // write fails an error is shown, but the row keeps its new flag.
    if (page_ref_.source_type == "imported" && id.is_number_integer()) {
        try {
            db_manager::toggle_contact_excluded(id.get<std::int64_t>(), excluded);
        } catch (const std::exception& e) {
            error(this, T(qv::tr("Hata")), T(e.what()));
        }
    }
    reload_page();
}

// mode: 0 every flag 0, 1 every flag 1, 2 every flag flipped; the store is never touched.
void RecipientsTable::set_all_flags(int mode) {
    // Only object rows are changed, and reload_page redraws the current page only.
    if (dataset_guard()) return;
    for (Json& contact : page_ref_.contacts) {
        if (!contact.is_object()) continue;
        const int flag = mode == 2 ? (recipient_excluded(contact) ? 0 : 1) : mode;
        contact["excluded"] = flag;
    }
    reload_page();
}

void RecipientsTable::select_all() { set_all_flags(0); }
void RecipientsTable::select_none() { set_all_flags(1); }
void RecipientsTable::invert_selection() { set_all_flags(2); }

void RecipientsTable::export_dialog() {
    // An empty list exports nothing and just shows an info box.
    if (page_ref_.contacts.empty()) {
        info(this, T(qv::tr("Bilgi")), T(qv::tr("Aktarilacak veri yok.")));
        return;
    }
    const QString csv_filter = T(qv::tr("CSV (*.csv)"));
    QString chosen_filter;
    const std::optional<QString> picked = choose_save_file(
        this, T(qv::tr("Sonuçları Kaydet")), {}, T(qv::tr("Excel (*.xlsx)")) + ";;" + csv_filter, &chosen_filter);
    if (!picked || picked->isEmpty()) return;
    QString path = *picked;
    // An extension is added only when the chosen name has none, following the chosen filter. A
    // name like "x.txt" keeps its extension and is written as CSV, because write_export goes by
    // the extension.
    if (QFileInfo(path).suffix().isEmpty()) path += chosen_filter.startsWith("CSV") ? ".csv" : ".xlsx";
    export_to(path);
}

// Returns false after showing the error when writing throws. On success it shows the path and the
// totals, sent, failed and excluded counts.
bool RecipientsTable::export_to(const QString& path) {
    ExportCounts counts;
    try {
        counts = write_export(std::filesystem::path(path.toStdString()), page_ref_.contacts, page_ref_.send_results,
                              page_ref_.subject_template.toStdString(), page_ref_.send_index_map);
    } catch (const std::exception& e) {
        error(this, T(qv::tr("Hata")), T(e.what()));
        return false;
    }
    info(this, T(qv::tr("Başarılı")),
         T(qv::tr("Kaydedildi:")) + " " + path + "\n\n" + T(qv::tr("Toplam:")) + QString(" %1\n").arg(counts.total) +
             T(qv::tr("Gönderildi:")) + QString(" %1\n").arg(counts.sent) + T(qv::tr("Başarısız:")) +
             QString(" %1\n").arg(counts.failed) + T(qv::tr("Hariç tutulan:")) +
             QString(" %1").arg(counts.excluded));
    return true;
}

}  // namespace qv::email_page
