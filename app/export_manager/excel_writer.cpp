// The xlsx writer on libxlsxwriter in constant-memory mode: each row goes to the sheet's spill file in the
// target's folder as soon as the next one starts, so memory stays flat however many records there are.
#include <xlsxwriter.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include "app/common/i18n.h"
#include "app/common/pytext.h"
#include "app/export_manager/export_errors.h"
#include "app/export_manager/record_values.h"
#include "app/export_manager/writers.h"
#include "app/export_manager/xlsx_errors.h"
#include "app/freshness/freshness.h"

namespace qv::export_manager {

namespace {

// The cap on a cell's text in characters. A UTF-8 character takes at least one byte, so a text of
// at most this many bytes can never exceed it. Both clean_as_is and clean_text use this to skip
// counting characters.
constexpr std::size_t kMaxCellChars = 32'000;

// The text of a cell: control characters out, invalid UTF-8 replaced, at most 32,000 characters. It is always
// written as a text cell, so "=123" never becomes a formula.
std::string clean_text(std::string_view raw) {
    // Invalid input is re-pointed at the replaced copy. decoded is declared outside the if so that
    // copy lives as long as the view to it.
    std::string decoded;
    if (!pytext::is_valid_utf8(raw)) {
        decoded = pytext::decode_utf8_replace(raw);
        raw = decoded;
    }
    std::string out;
    out.reserve(raw.size());
    for (char c : raw) {
        const auto u = static_cast<unsigned char>(c);
        // Filtering byte by byte cannot split a character, because every byte of a multi-byte
        // UTF-8 sequence is 0x80 or above. Only single-byte controls below 0x20 go; DEL (0x7F)
        // stays.
        if (u < 0x20 && c != '\t' && c != '\n' && c != '\r') continue;
        out += c;
    }
    // The cheap byte-size test comes first, so only texts over 32,000 bytes are counted in
    // characters. Example: 40,000 bytes of two-byte letters are 20,000 characters and are kept
    // whole.
    if (out.size() > kMaxCellChars && pytext::length(out) > kMaxCellChars) out = pytext::left(out, kMaxCellChars);
    return out;
}

// Whether the text goes into a cell as it is: valid UTF-8 without control characters other than tab, line
// feed and carriage return, and too short in bytes to pass the cell's limit in characters. Most texts are;
// they then need no copy.
bool clean_as_is(std::string_view raw) {
    if (raw.size() > kMaxCellChars) return false;
    constexpr std::uint64_t kOnes = 0x0101010101010101ull, kHighs = 0x8080808080808080ull;
    bool ascii = true;
    std::size_t i = 0;
    // Eight bytes at a time while none is below 0x20 (the test for a byte below n, exact for n <= 128).
    for (std::uint64_t word; i + sizeof word <= raw.size(); i += sizeof word) {
        std::memcpy(&word, raw.data() + i, sizeof word);
        // A hit is not a rejection, since tab, line feed and carriage return trigger it too. The
        // loop stops with i at this word's first byte, and the byte loop below judges those eight
        // bytes one by one.
        if (((word - kOnes * 0x20) & ~word & kHighs) != 0) break;
        // Tracks whether every byte so far has its high bit clear. A pure-ASCII text is valid
        // UTF-8, so the validation at the end is skipped for it.
        ascii = ascii && (word & kHighs) == 0;
    }
    for (; i < raw.size(); ++i) {
        const auto u = static_cast<unsigned char>(raw[i]);
        if (u < 0x20 && u != '\t' && u != '\n' && u != '\r') return false;
        ascii = ascii && u < 0x80;
    }
    return ascii || pytext::is_valid_utf8(raw);
}

// Characters of valid UTF-8: the bytes that start one.
std::size_t utf8_length(std::string_view valid) {
    // Bytes of the form 10xxxxxx continue a character, so every other byte is counted. Example:
    // "Güzel" is six bytes (ü is C3 BC) and counts as five.
    return static_cast<std::size_t>(
        std::count_if(valid.begin(), valid.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

// Lines a text takes in a column: each line-feed-separated part its length over the characters per line,
// rounded up, at least 1.
std::int64_t line_count(std::string_view text, int width) {
    // A column of width w holds w × 1.2 characters, truncated, and at least one. Example: width 32
    // gives 38 per line.
    const auto per_line = std::max<std::int64_t>(1, static_cast<std::int64_t>(width * 1.2));
    const bool valid = pytext::is_valid_utf8(text);  // once for the whole text, not per part
    std::int64_t lines = 0;
    std::size_t start = 0;
    while (true) {
        const std::size_t end = text.find('\n', start);
        const std::string_view part = text.substr(start, end == std::string_view::npos ? end : end - start);
        const auto length = static_cast<std::int64_t>(valid ? utf8_length(part) : pytext::length(part));
        // Ceiling division, with an empty part still taking one line. Example at width 32: parts
        // of 80, 0 and 10 characters give (80+37)/38 = 3, plus 1, plus 1, for 5 lines.
        lines += std::max<std::int64_t>(1, (length + per_line - 1) / per_line);
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    return lines;
}

// Fifteen points per line, never below 18 nor above highest. Callers pass 72 or 120, both above 18
// as std::clamp requires. Example: 3 lines give 45 points; 10 lines with highest 72 give 72.
double clamp_height(std::int64_t lines, double highest) { return std::clamp(lines * 15.0, 18.0, highest); }

// The seven styles (the header, and text, centre and date each on white and on the band colour), all with a
// thin black border.
struct Styles {
    // Each pair is indexed by band: 0 is the white fill, 1 the light grey fill.
    lxw_format* header = nullptr;
    lxw_format* text[2] = {};
    lxw_format* center[2] = {};
    lxw_format* date[2] = {};
};

// Every format starts here. A null from workbook_add_format becomes an exception before any setter
// receives it.
lxw_format* base_format(lxw_workbook* wb) {
    lxw_format* f = workbook_add_format(wb);
    if (!f) throw std::runtime_error("xlsx: cannot add a format");
    format_set_border(f, LXW_BORDER_THIN);
    format_set_border_color(f, LXW_COLOR_BLACK);
    format_set_pattern(f, LXW_PATTERN_SOLID);
    format_set_font_name(f, "Arial");
    return f;
}

// The formats belong to the workbook, so the pointers in the returned Styles are usable only while
// it is open.
Styles make_styles(lxw_workbook* wb) {
    Styles s;
    s.header = base_format(wb);
    format_set_font_size(s.header, 11);
    format_set_bold(s.header);
    format_set_font_color(s.header, 0xFFFFFF);
    format_set_bg_color(s.header, 0x4F81BD);
    format_set_align(s.header, LXW_ALIGN_CENTER);
    format_set_align(s.header, LXW_ALIGN_VERTICAL_CENTER);
    format_set_text_wrap(s.header);
    const lxw_color_t fills[2] = {0xFFFFFF, 0xF5F5F5};
    for (int k = 0; k < 2; ++k) {
        for (lxw_format** slot : {&s.text[k], &s.center[k], &s.date[k]}) {
            lxw_format* f = base_format(wb);
            format_set_font_size(f, 10);
            format_set_font_color(f, 0x333333);
            format_set_bg_color(f, fills[k]);
            format_set_align(f, LXW_ALIGN_VERTICAL_TOP);
            *slot = f;
        }
        format_set_align(s.text[k], LXW_ALIGN_LEFT);
        format_set_text_wrap(s.text[k]);
        format_set_align(s.center[k], LXW_ALIGN_CENTER);
        format_set_align(s.date[k], LXW_ALIGN_CENTER);
        // The date style carries a number format, so date cells written with it show as
        // day.month.year rather than as serial numbers.
        format_set_num_format(s.date[k], "DD.MM.YYYY");
    }
    return s;
}

// The workbook; freed without saving (its spill files closed, and so gone) unless closed.
class Workbook {
public:
    // options.tmpdir points into spill_folder_. That member is declared before wb_, so it is built
    // first and lasts as long as the workbook.
    Workbook(const std::filesystem::path& file, const std::filesystem::path& spill_folder)
        : spill_folder_(spill_folder.string()) {
        lxw_workbook_options options{};
        // Constant-memory mode writes finished rows to spill files in tmpdir. ZIP64 lets the saved
        // archive grow past the plain ZIP size limits.
        options.constant_memory = LXW_TRUE;
        options.tmpdir = spill_folder_.data();
        options.use_zip64 = LXW_TRUE;
        // errno is cleared so that an ENOSPC after a failed creation comes from this call.
        // Reporting it as std::system_error lets friendly_error show the disk-full text.
        errno = 0;
        wb_ = workbook_new_opt(file.c_str(), &options);
        if (!wb_) {
            if (errno == ENOSPC) throw std::system_error(ENOSPC, std::generic_category(), "xlsx workbook");
            throw std::runtime_error("xlsx: cannot create the workbook");
        }
    }
    // wb_ is still set here only when close() never ran, for example while an exception unwinds
    // the export. The workbook is then freed without writing the file.
    ~Workbook() {
        if (wb_) lxw_workbook_free(wb_);
    }
    Workbook(const Workbook&) = delete;
    Workbook& operator=(const Workbook&) = delete;

    lxw_workbook* get() const { return wb_; }
    void close() {
        // wb_ is nulled before closing, so the destructor cannot free the workbook again even when
        // xlsx_check throws. workbook_close frees the workbook itself.
        lxw_workbook* wb = wb_;
        wb_ = nullptr;
        errno = 0;
        xlsx_check(workbook_close(wb), "save");
    }

private:
    std::string spill_folder_;
    lxw_workbook* wb_ = nullptr;
};

struct SheetLayout {
    std::vector<std::string> headers;
    std::vector<int> widths;
};

// A sheet with its widths, frozen header row and header.
lxw_worksheet* add_sheet(lxw_workbook* wb, const std::string& name, const SheetLayout& layout, const Styles& styles) {
    // In constant-memory mode rows go out in increasing order, so the widths and the header (row
    // 0) are set here, before any data row. Freezing at row 1 keeps the header visible while
    // scrolling.
    lxw_worksheet* ws = workbook_add_worksheet(wb, name.c_str());
    if (!ws) throw std::runtime_error("xlsx: cannot add the sheet " + name);
    for (std::size_t c = 0; c < layout.widths.size(); ++c) {
        const auto col = static_cast<lxw_col_t>(c);
        xlsx_check(worksheet_set_column(ws, col, col, layout.widths[c], nullptr), "column width");
    }
    worksheet_freeze_panes(ws, 1, 0);
    xlsx_check(worksheet_set_row(ws, 0, 24, nullptr), "row height");
    for (std::size_t c = 0; c < layout.headers.size(); ++c)
        xlsx_check(worksheet_write_string(ws, 0, static_cast<lxw_col_t>(c), layout.headers[c].c_str(), styles.header),
              "header");
    return ws;
}

std::string numbered(std::string_view base, std::size_t index) {
    // Index 0 keeps the bare name and index k adds k + 1: "Veriler", "Veriler 2", "Veriler 3".
    return index == 0 ? std::string(base) : std::string(base) + " " + std::to_string(index + 1);
}

void write_text(lxw_worksheet* ws, lxw_row_t row, lxw_col_t col, const std::string& text, lxw_format* format) {
    std::string cleaned;
    // The reference binds either to text or to the local copy, and both outlive it. Most texts
    // take the first branch and are never copied.
    const std::string& clean = clean_as_is(text) ? text : (cleaned = clean_text(text));
    // An empty text still gets a blank cell with the format, so its border and band fill show.
    if (clean.empty()) xlsx_check(worksheet_write_blank(ws, row, col, format), "cell");
    else xlsx_check(worksheet_write_string(ws, row, col, clean.c_str(), format), "cell");
}

void write_value(lxw_worksheet* ws, lxw_row_t row, lxw_col_t col, const Json& value, lxw_format* format) {
    // Numbers become numeric cells and null a styled blank. Any other kind, such as arrays or
    // objects, is written as its value_text rendering.
    if (value.is_boolean()) xlsx_check(worksheet_write_boolean(ws, row, col, value.get<bool>(), format), "cell");
    else if (value.is_number()) xlsx_check(worksheet_write_number(ws, row, col, value.get<double>(), format), "cell");
    else if (value.is_string()) write_text(ws, row, col, value.get_ref<const std::string&>(), format);
    else if (value.is_null()) xlsx_check(worksheet_write_blank(ws, row, col, format), "cell");
    else write_text(ws, row, col, value_text(value), format);
}

}  // namespace

void export_excel(RecordSource& records, const std::filesystem::path& path, const WriterOptions& options) {
    const FileOps& ops = options.file_ops ? *options.file_ops : real_file_ops();
    check_writable(path, ops);

    const Keys keys = normalize_columns(options.columns, EXCEL_DEFAULT_COLUMNS);
    // Reviews are read when the review sheet is wanted or a chosen column is a review column,
    // since row_values needs them for those cells.
    const bool read_reviews = options.reviews || needs_reviews(keys);
    // One row per sheet holds the header, so each sheet takes max_rows − 1 records. The lower
    // bound of 2 keeps that at least 1 for the divisions below. Example: max_rows 101 gives 100
    // records per sheet.
    const std::int64_t max_rows = std::clamp<std::int64_t>(options.max_rows, 2, XLSX_MAX_ROWS);
    const std::int64_t rows_per_sheet = max_rows - 1;
    // The announced length sizes the first set of sheets and the progress total. The loop below
    // copes with a source that yields more.
    const std::int64_t n = records.length();
    // The time is read once, so the derived values of every row use the same moment.
    const freshness::DateTime now = freshness::to_local((options.clock ? *options.clock : system_clock()).now());

    SheetLayout data_layout;
    for (const std::string& key : keys) {
        data_layout.headers.push_back(column_header(key));
        // column_spec is not null here, because normalize_columns keeps only known keys.
        data_layout.widths.push_back(column_spec(key)->width);
    }
    const SheetLayout review_layout{
        {qv::tr("İşletme"), qv::tr("Sıra"), qv::tr("Yazar"), qv::tr("Puan"), qv::tr("Tarih"), qv::tr("Yorum metni"),
         qv::tr("İşletme yanıtı")},
        {32, 6, 22, 7, 12, 80, 60}};
    // keys is never empty, since an empty choice falls back to the Excel default, so this
    // subtraction does not wrap.
    const auto last_data_col = static_cast<lxw_col_t>(keys.size() - 1);
    // Per column, looked up once: its width, whether its lines count for the row height, its style.
    struct DataColumn {
        int width;
        bool sets_height;
        bool centred;
    };
    std::vector<DataColumn> columns;
    // The place ID does not affect the row height, and only avg5 is centred.
    for (const std::string& key : keys) columns.push_back({column_spec(key)->width, key != "place_id", key == "avg5"});

    // The workbook writes to the target's temporary path. The real path receives the file only at
    // commit().
    AtomicTarget target(path, ops);
    // Declared after the target: on failure the spill files go before the temporary file.
    Workbook workbook(target.temp_path(), target.target().parent_path());
    lxw_workbook* wb = workbook.get();
    const Styles styles = make_styles(wb);

    // Every data sheet first: their number follows from the length, and they stand before "Yorumlar".
    const std::int64_t data_sheet_count = std::max<std::int64_t>(1, (n + rows_per_sheet - 1) / rows_per_sheet);
    std::vector<lxw_worksheet*> data_sheets;
    for (std::int64_t k = 0; k < data_sheet_count; ++k)
        data_sheets.push_back(add_sheet(wb, numbered("Veriler", static_cast<std::size_t>(k)), data_layout, styles));
    std::vector<lxw_worksheet*> review_sheets;
    // Added after every data sheet, so "Yorumlar" follows them. Data sheets added later for extra
    // records come after it.
    if (options.reviews) review_sheets.push_back(add_sheet(wb, "Yorumlar", review_layout, styles));
    std::int64_t review_row = 1;  // last written sheet row (1-based) of the current review sheet
    // Counts businesses that have reviews, so the band alternates per business rather than per
    // review row.
    std::int64_t review_group = 0;

    std::int64_t i = 0;
    // In a bulk export several writers read the same source in turn, so it is rewound first.
    records.rewind();
    while (const Json* record = records.next()) {
        tick(++i, n, options.progress, options.cancel, TICK_ROWS);
        std::pair<std::vector<Review>, std::optional<freshness::DateTime>> reviews;
        if (read_reviews) reviews = business_reviews(*record, MAX_REVIEWS_PER_BUSINESS);
        const std::vector<Json> values = row_values(*record, keys, reviews.first, reviews.second, false, now);

        // Example at 100 records per sheet: record 101 goes to sheet index 1, at r = 0 + 2, the
        // first row under that sheet's header.
        const auto sheet_index = static_cast<std::size_t>((i - 1) / rows_per_sheet);
        while (sheet_index >= data_sheets.size())  // more records than the source announced
            data_sheets.push_back(add_sheet(wb, numbered("Veriler", data_sheets.size()), data_layout, styles));
        lxw_worksheet* ws = data_sheets[sheet_index];
        const std::int64_t r = (i - 1) % rows_per_sheet + 2;  // sheet row, 1-based
        // Even 1-based rows are white and odd ones banded, so the first data row of every sheet is
        // white.
        const int band = r % 2 == 0 ? 0 : 1;
        std::int64_t lines = 1;
        for (std::size_t k = 0; k < keys.size(); ++k) {
            if (!columns[k].sets_height) continue;
            if (values[k].is_string()) {
                const std::string& text = values[k].get_ref<const std::string&>();
                if (!text.empty()) lines = std::max(lines, line_count(text, columns[k].width));
            } else {
                const std::string text = value_text(values[k]);
                if (!text.empty()) lines = std::max(lines, line_count(text, columns[k].width));
            }
        }
        const auto row = static_cast<lxw_row_t>(r - 1);
        // The cap of 72 points shows at most 4.8 lines, however long the text. Example: 3 lines
        // give 45 points.
        xlsx_check(worksheet_set_row(ws, row, clamp_height(lines, 72), nullptr), "row height");
        for (std::size_t k = 0; k < keys.size(); ++k)
            write_value(ws, row, static_cast<lxw_col_t>(k), values[k],
                        columns[k].centred ? styles.center[band] : styles.text[band]);

        // The review sheet exists only when options.reviews is set; a review column alone writes
        // no review rows. Records without reviews leave review_group unchanged.
        if (review_sheets.empty() || reviews.first.empty()) continue;
        const int group_band = static_cast<int>(review_group++ % 2);
        const std::string title = value_text(field(*record, "title"));
        std::int64_t position = 0;
        for (const Review& review : reviews.first) {
            // review_row reaching max_rows means rows 0 to max_rows − 1 are used. The full sheet
            // gets its auto-filter now, since it will receive no more rows, and a numbered sheet
            // such as "Yorumlar 2" follows.
            if (review_row >= max_rows) {
                xlsx_check(worksheet_autofilter(review_sheets.back(), 0, 0, static_cast<lxw_row_t>(review_row - 1), 6),
                      "auto-filter");
                review_sheets.push_back(add_sheet(wb, numbered("Yorumlar", review_sheets.size()), review_layout, styles));
                review_row = 1;
            }
            lxw_worksheet* rs = review_sheets.back();
            // Before the increment, review_row is the 0-based index of this row; after it, the
            // count of rows used.
            const auto rrow = static_cast<lxw_row_t>(review_row++);
            // The row is as tall as the tallest of the three wrapped texts, at the widths of their
            // columns, up to 120 points.
            const std::int64_t review_lines = std::max(
                {line_count(review.text, 80), line_count(review.reply, 60), line_count(title, 32)});
            xlsx_check(worksheet_set_row(rs, rrow, clamp_height(review_lines, 120), nullptr), "row height");
            write_text(rs, rrow, 0, title, styles.text[group_band]);
            xlsx_check(worksheet_write_number(rs, rrow, 1, static_cast<double>(++position), styles.center[group_band]),
                  "cell");
            write_text(rs, rrow, 2, review.author, styles.text[group_band]);
            if (const auto rating = num(review.rating)) {
                xlsx_check(worksheet_write_number(rs, rrow, 3, *rating, styles.center[group_band]), "cell");
            } else {
                xlsx_check(worksheet_write_blank(rs, rrow, 3, styles.center[group_band]), "cell");
            }
            // Without dt, ymd is a default value that the test below never reads, since that test
            // requires dt.
            const auto ymd = review.dt ? std::chrono::year_month_day(std::chrono::floor<std::chrono::days>(*review.dt))
                                       : std::chrono::year_month_day{};
            // A real date cell is written only for precise dates from year 1900 on. Any other
            // review gets its own date text as a centred text cell.
            if (review.precise && review.dt && static_cast<int>(ymd.year()) >= 1900) {
                lxw_datetime date{static_cast<int>(ymd.year()), static_cast<int>(static_cast<unsigned>(ymd.month())),
                                  static_cast<int>(static_cast<unsigned>(ymd.day())), 0, 0, 0.0};
                xlsx_check(worksheet_write_datetime(rs, rrow, 4, &date, styles.date[group_band]), "cell");
            } else {
                write_text(rs, rrow, 4, review.date, styles.center[group_band]);
            }
            write_text(rs, rrow, 5, review.text, styles.text[group_band]);
            write_text(rs, rrow, 6, review.reply, styles.text[group_band]);
        }
    }

    for (std::size_t k = 0; k < data_sheets.size(); ++k) {
        // Rows on sheet k are the records past the earlier sheets, capped at one sheet's capacity.
        // Example: 250 records at 100 per sheet give 100, 100 and 50, and each filter spans row 0
        // down to that count.
        const std::int64_t written = std::clamp<std::int64_t>(i - static_cast<std::int64_t>(k) * rows_per_sheet, 0,
                                                              rows_per_sheet);
        xlsx_check(worksheet_autofilter(data_sheets[k], 0, 0, static_cast<lxw_row_t>(written), last_data_col),
              "auto-filter");
    }
    // Only the last review sheet still lacks its filter; each earlier one got its filter when it
    // filled.
    if (!review_sheets.empty())
        xlsx_check(worksheet_autofilter(review_sheets.back(), 0, 0, static_cast<lxw_row_t>(review_row - 1), 6),
              "auto-filter");

    // A cancel that arrives after the last record still discards the file.
    check_cancel(options.cancel);
    // The workbook is saved to the temporary file before commit, so the target only ever receives
    // a finished file.
    workbook.close();
    target.commit();
    if (options.progress) options.progress(n, n);
}

}  // namespace qv::export_manager
