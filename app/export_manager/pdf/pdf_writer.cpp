/*
 * Writes records as a paged PDF table through Qt. Fonts are found and registered once per process,
 * then measured with raw fonts so that wrapped cells fit, and drawn with matching QFonts.
 * export_pdf first fits every record into text cells and row heights, splits the rows into pages,
 * then paints each page with PageRenderer onto a QPdfWriter. The writer's bytes go through
 * OutputDevice into the output file. Write errors are held by the device and raised after
 * painting, and the target is committed only after a last cancel check.
 */
#include "app/export_manager/pdf/pdf_writer.h"

#include <QColor>
#include <QFont>
#include <QFontDatabase>
#include <QFontMetricsF>
#include <QIODevice>
#include <QPageLayout>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <QRawFont>
#include <QString>

#include <cstdlib>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <system_error>

#include "app/common/i18n.h"
#include "app/export_manager/export_errors.h"
#include "app/export_manager/pdf/pdf_layout.h"
#include "app/export_manager/record_values.h"
#include "app/freshness/freshness.h"
#include "app/platform/heap.h"

namespace qv::export_manager {

namespace fs = std::filesystem;
using namespace detail;

// ---- fonts ---------------------------------------------------------------------------------------------

namespace {

// The family of a registered font file; empty when Qt cannot load it.
std::string add_font(const fs::path& file) {
    const int id = QFontDatabase::addApplicationFont(QString::fromStdString(file.string()));
    if (id < 0) return {};
    const QStringList families = QFontDatabase::applicationFontFamilies(id);
    return families.isEmpty() ? std::string() : families.first().toStdString();
}

}  // namespace

// Every check uses the error_code overload, so a filesystem error counts as a missing file instead
// of throwing. Only the regular file decides which folder is chosen, and the bold path is kept
// only when that file exists.
FontFiles detail::pdf_font_files(const char* windir, const fs::path& liberation_dir) {
    std::error_code ec;
    const auto pair = [&](const fs::path& regular, const fs::path& bold) {
        return FontFiles{regular, fs::is_regular_file(bold, ec) ? bold : fs::path()};
    };
    // A null or empty WINDIR skips the system font folder.
    if (windir && *windir) {
        const fs::path folder = fs::path(windir) / "Fonts";
        if (fs::is_regular_file(folder / "arial.ttf", ec)) return pair(folder / "arial.ttf", folder / "arialbd.ttf");
    }
    if (fs::is_regular_file(liberation_dir / "LiberationSans-Regular.ttf", ec))
        return pair(liberation_dir / "LiberationSans-Regular.ttf", liberation_dir / "LiberationSans-Bold.ttf");
    return {};
}

// The static mutex and optional make the first call do the work, and every later call returns the
// cached copy, the fallback result included.
PdfFonts register_pdf_font() {
    static std::mutex lock;
    static std::optional<PdfFonts> registered;
    std::lock_guard guard(lock);
    if (registered) return *registered;
    PdfFonts fonts;
    try {
        const FontFiles files = pdf_font_files(std::getenv("WINDIR"));
        if (!files.regular.empty()) {
            if (std::string family = add_font(files.regular); !family.empty()) {
                fonts.regular = family;
                fonts.regular_file = files.regular;
                // Bold starts as the regular family, so a missing or unloadable bold file still
                // draws with the regular face.
                fonts.bold = family;
                if (!files.bold.empty()) {
                    if (std::string bold = add_font(files.bold); !bold.empty()) {
                        fonts.bold = bold;
                        fonts.bold_file = files.bold;
                    }
                }
            }
        }
    } catch (...) {
        // Any exception while locating or registering empties every field, so the built-in
        // fallback below applies.
        fonts = PdfFonts();
    }
    if (fonts.regular.empty()) {
        // The platform's own sans-serif; its character map is not known, so nothing is dropped.
        fonts.regular = "Helvetica";
        fonts.bold = "Helvetica";
    }
    registered = fonts;
    return fonts;
}

// ---- the writer ----------------------------------------------------------------------------------------

namespace {

// The PDF bytes go to the safe-writing layer's file; a failure is kept and raised once painting ended,
// never thrown through Qt.
class OutputDevice final : public QIODevice {
public:
    // The device is opened here because write() on an unopened QIODevice fails.
    explicit OutputDevice(OutputFile& out) : out_(out) { open(QIODevice::WriteOnly); }
    bool isSequential() const override { return true; }
    const std::exception_ptr& failure() const { return failure_; }

protected:
    qint64 readData(char*, qint64) override { return -1; }
    qint64 writeData(const char* data, qint64 size) override {
        // After the first failure every later write returns -1 at once, so only the first
        // exception is kept.
        if (failure_) return -1;
        try {
            out_.write(std::string_view(data, static_cast<std::size_t>(size)));
            return size;
        } catch (...) {
            failure_ = std::current_exception();
            return -1;
        }
    }

private:
    OutputFile& out_;
    std::exception_ptr failure_;
};

QFont draw_font(const std::string& family, int pixels, bool bold) {
    QFont font(QString::fromStdString(family));
    // Pixel sizes equal points because the writer's resolution is set to 72.
    font.setPixelSize(pixels);
    font.setWeight(bold ? QFont::Bold : QFont::Normal);
    font.setHintingPreference(QFont::PreferNoHinting);
    font.setKerning(false);  // drawn widths equal the measured advances
    // Without font merging Qt takes no glyphs from other fonts, so what is drawn matches what the
    // raw font measured.
    font.setStyleStrategy(QFont::NoFontMerging);
    return font;
}

// Measuring prefers the TrueType file itself at this size; with no file, or one that does not
// load, the raw font comes from the QFont used for drawing.
QRawFont raw_font(const fs::path& file, const std::string& family, int pixels, bool bold) {
    if (!file.empty()) {
        QRawFont raw(QString::fromStdString(file.string()), pixels, QFont::PreferNoHinting);
        if (raw.isValid()) return raw;
    }
    return QRawFont::fromFont(draw_font(family, pixels, bold));
}

// Reorders the fixed positions of the local timestamp: the day at 8, the month at 5, the year at
// 0, and the hours and minutes at 11 give DD.MM.YYYY HH:MM.
std::string export_stamp(const Clock& clock) {
    const std::string ymd_hms = local_timestamp(clock.now());  // YYYY-MM-DD HH:MM:SS
    return ymd_hms.substr(8, 2) + "." + ymd_hms.substr(5, 2) + "." + ymd_hms.substr(0, 4) + " " +
           ymd_hms.substr(11, 5);
}

// The fitted layout shared by phase 1 and the renderer. With cols columns, cell (r, c) is cells[r
// * cols + c].
struct Table {
    std::vector<double> widths;          // per column
    std::vector<Fitted> header;
    float header_h = 0;
    std::vector<QString> cells;          // row-major, columns per row
    std::vector<float> heights;          // per body row
};

// A bold face of its own, or the built-in one; a regular file standing in for bold stays regular.
bool bold_weight(const PdfFonts& fonts) { return !fonts.bold_file.empty() || !fonts.embedded(); }

// The max with 1 gives an all-empty row one line. For example, 3 body lines at 9 pt give 3 × 9 ×
// 1.2 + 2 × 3 = 38.4 points, and one header line at 11 pt gives 19.2.
float row_height(int lines, int points) {
    return static_cast<float>(std::max(lines, 1) * points * LEADING + 2 * PAD_Y);
}

// Builds the four QFonts once and draws titles, table pieces and footers on the painter. It reads
// the Table by reference, so the table must outlive it.
class PageRenderer {
public:
    PageRenderer(QPainter& painter, const Table& table, const PdfFonts& fonts)
        : p_(painter), t_(table),
          body_(draw_font(fonts.regular, BODY_PT, false)),
          header_(draw_font(fonts.bold, HEADER_PT, bold_weight(fonts))),
          title_(draw_font(fonts.bold, TITLE_PT, bold_weight(fonts))),
          footer_(draw_font(fonts.regular, FOOTER_PT, false)) {}

    void title(const QString& text) {
        p_.setFont(title_);
        p_.setPen(QColor(0x33, 0x33, 0x33));
        // The baseline sits TITLE_PT below the top margin, so the title text lies just inside it.
        p_.drawText(QPointF(MARGIN_X, MARGIN_Y + TITLE_PT), text);
    }

    // Draws the rows [begin, end) as one table piece whose top is at `top`; calls placed() per row.
    template <class Placed>
    void table(std::size_t begin, std::size_t end, double top, Placed&& placed) {
        const std::size_t cols = t_.widths.size();
        double y = top;
        // Header.
        p_.fillRect(QRectF(MARGIN_X, y, TABLE_W, t_.header_h), QColor(0x33, 0x33, 0x33));
        p_.setFont(header_);
        p_.setPen(QColor(0xF5, 0xF5, 0xF5));
        double x = MARGIN_X;
        for (std::size_t c = 0; c < cols; ++c) {
            lines(t_.header[c].text, x, y, t_.widths[c], HEADER_PT, true);
            x += t_.widths[c];
        }
        y += t_.header_h;
        // Body: banding restarts white on every page.
        p_.setFont(body_);
        p_.setPen(Qt::black);
        for (std::size_t r = begin; r < end; ++r) {
            const double h = t_.heights[r];
            // Banding counts from the first row of the page, so every page starts with a white
            // row.
            if ((r - begin) % 2 == 1) {
                p_.fillRect(QRectF(MARGIN_X, y, TABLE_W, h), QColor(0xF5, 0xF5, 0xF5));
            }
            x = MARGIN_X;
            for (std::size_t c = 0; c < cols; ++c) {
                const QString& text = t_.cells[r * cols + c];
                // Empty cells are skipped, and only the band fill shows there.
                if (!text.isEmpty()) lines(text, x, y, t_.widths[c], BODY_PT, false);
                x += t_.widths[c];
            }
            y += h;
            // placed() runs after each row, so progress and cancel checks follow the drawing.
            placed();
        }
        // Grid: 1 pt between all cells, then the 2 pt frame.
        QPen grid(Qt::black, 1);
        grid.setCapStyle(Qt::FlatCap);
        p_.setPen(grid);
        x = MARGIN_X;
        // There are cols - 1 vertical separators, running from the top of the header to the bottom
        // of the last row; the frame draws the outer edges.
        for (std::size_t c = 0; c + 1 < cols; ++c) {
            x += t_.widths[c];
            p_.drawLine(QPointF(x, top), QPointF(x, y));
        }
        double line_y = top + t_.header_h;
        // One horizontal line sits on top of each body row, the first one between header and body;
        // the frame gives the bottom edge.
        for (std::size_t r = begin; r < end; ++r) {
            p_.drawLine(QPointF(MARGIN_X, line_y), QPointF(MARGIN_X + TABLE_W, line_y));
            line_y += t_.heights[r];
        }
        // The frame is drawn last, so its 2 pt edges cover the ends of the 1 pt lines.
        QPen frame(Qt::black, 2);
        frame.setJoinStyle(Qt::MiterJoin);
        p_.setPen(frame);
        p_.setBrush(Qt::NoBrush);
        p_.drawRect(QRectF(MARGIN_X, top, TABLE_W, y - top));
    }

    void footer(int page) {
        p_.setFont(footer_);
        p_.setPen(QColor(0x66, 0x66, 0x66));
        // The footer baseline is 8 pt above the page edge, below the bottom margin where the table
        // ends.
        const double baseline = PAGE_H - 8;
        p_.drawText(QPointF(MARGIN_X, baseline), QString::fromUtf8(PDF_BRAND.data(), PDF_BRAND.size()));
        const QString text = QString::fromStdString(qv::tr("Sayfa {n}", {{"n", std::to_string(page)}}));
        // The page text is right-aligned by measuring its advance in the footer font and taking it
        // off the right margin.
        const double w = QFontMetricsF(footer_).horizontalAdvance(text);
        p_.drawText(QPointF(PAGE_W - MARGIN_X - w, baseline), text);
    }

private:
    // The lines of a cell from its top-left corner: left-aligned, or centred in the column.
    void lines(const QString& text, double x, double top, double w, int points, bool centred) {
        // The first baseline is one font size below the top padding, and each further line moves
        // down points × 1.2, e.g. 10.8 pt for body text.
        double baseline = top + PAD_Y + points;
        for (const QString& line : text.split(u'\n')) {
            double left = x + PAD_X;
            // Centring measures with the painter's current font, so the caller must set the
            // matching font first, as table() does for the header.
            if (centred) left = x + (w - QFontMetricsF(p_.font()).horizontalAdvance(line)) / 2;
            p_.drawText(QPointF(left, baseline), line);
            baseline += points * LEADING;
        }
    }

    QPainter& p_;
    const Table& t_;
    QFont body_, header_, title_, footer_;
};

}  // namespace

void export_pdf(RecordSource& records, const fs::path& path, const WriterOptions& options) {
    // An empty column choice falls back to the default keys. The column limit and an empty source
    // both throw before the path is checked or written.
    Keys keys = pdf_keys(normalize_columns(options.columns, PDF_DEFAULT_COLUMNS));
    if (keys.empty()) keys = PDF_DEFAULT_COLUMNS;
    if (keys.size() > PDF_MAX_COLUMNS)
        throw std::invalid_argument(qv::tr("PDF en çok {n} sütun alabilir.", {{"n", std::to_string(PDF_MAX_COLUMNS)}}));
    const std::int64_t n = records.length();
    if (n <= 0) throw ExportEmpty();
    const FileOps& ops = options.file_ops ? *options.file_ops : real_file_ops();
    check_writable(path, ops);

    // Every page is compressed into fresh buffers: the heap keeps them between pages.
    const platform::HeapSettle settled_heap;
    const PdfFonts fonts = register_pdf_font();
    // Missing glyphs are dropped only when a font file was found, because only then is its
    // character map known.
    const bool drop_missing = fonts.embedded();
    // The header is measured with the bold file, or with the regular one when there is no bold
    // file, matching the face it is drawn with.
    const fs::path& bold_file = fonts.bold_file.empty() ? fonts.regular_file : fonts.bold_file;
    GlyphWidths body(raw_font(fonts.regular_file, fonts.regular, BODY_PT, false), drop_missing);
    GlyphWidths head(raw_font(bold_file, fonts.bold, HEADER_PT, bold_weight(fonts)), drop_missing);

    Table table;
    double weights = 0;
    // Each column gets TABLE_W × its weight / the sum of the weights; with weights 1 and 3, the
    // 811.89 points split into about 202.97 and 608.92.
    for (const std::string& key : keys) weights += column_spec(key)->pdf_weight;
    // The header row is as tall as its tallest header, and at least one line.
    int header_lines = 1;
    for (const std::string& key : keys) {
        table.widths.push_back(TABLE_W * column_spec(key)->pdf_weight / weights);
        // A header wraps at its blanks only; a single word wider than its column overflows it centred.
        table.header.push_back(fit(pdf_column_header(key), table.widths.back(), head, PDF_MAX_LINES, false));
        header_lines = std::max(header_lines, table.header.back().lines);
    }
    table.header_h = row_height(header_lines, HEADER_PT);

    const Clock& clock = options.clock ? *options.clock : system_clock();
    const freshness::DateTime now = freshness::to_local(clock.now());
    const bool read_reviews = needs_reviews(keys);
    // Progress runs from 0 to n while fitting, and from n to 2n while placing.
    const std::int64_t scale = 2 * n;

    // Phase 1: every row fitted and measured; the rows are kept as text for the layout.
    table.cells.reserve(static_cast<std::size_t>(n) * keys.size());
    table.heights.reserve(static_cast<std::size_t>(n));
    std::int64_t i = 0;
    records.rewind();
    while (const Json* record = records.next()) {
        tick(++i, scale, options.progress, options.cancel, TICK_PDF);
        std::pair<std::vector<Review>, std::optional<freshness::DateTime>> reviews;
        // Reviews are read only when a chosen column needs them.
        if (read_reviews) reviews = business_reviews(*record, MAX_REVIEWS_PER_BUSINESS);
        const std::vector<Json> values = row_values(*record, keys, reviews.first, reviews.second, true, now);
        int row_lines = 1;
        for (std::size_t c = 0; c < keys.size(); ++c) {
            // Each body cell is fitted to its column's width with the body measurements, and the
            // row takes the most lines among its cells.
            Fitted cell = fit(value_text(values[c]), table.widths[c], body, PDF_MAX_LINES);
            row_lines = std::max(row_lines, cell.lines);
            table.cells.push_back(std::move(cell.text));
        }
        table.heights.push_back(row_height(row_lines, BODY_PT));
    }

    // Phase 2: pages filled by a running sum of the row heights, then drawn page by page.
    const double table_top_first = MARGIN_Y + TITLE_LEADING + TITLE_GAP;
    const double bottom = PAGE_H - MARGIN_Y;
    // With a one-line header (19.2 pt), the first page has 575.28 − 47.34 − 19.2 ≈ 508.74 points
    // for rows, and every later page has 575.28 − 20 − 19.2 = 536.08.
    const std::vector<std::size_t> starts =
        paginate(table.heights, bottom - table_top_first - table.header_h, bottom - MARGIN_Y - table.header_h);

    AtomicTarget target(path, ops);
    {
        // The file, the device and the writer nest in scopes, so the writer is destroyed before
        // the device and the device before the file.
        const std::unique_ptr<OutputFile> file = ops.open_output(target.temp_path());
        OutputDevice device(*file);
        {
            QPdfWriter writer(&device);
            writer.setCreator(QString::fromUtf8(PDF_BRAND.data(), PDF_BRAND.size()));
            // A resolution of 72, zero margins and point units make painter coordinates equal page
            // points, matching PAGE_W and PAGE_H.
            writer.setResolution(72);
            writer.setPageLayout(QPageLayout(QPageSize(QPageSize::A4), QPageLayout::Landscape, QMarginsF(),
                                             QPageLayout::Point));
            QPainter painter(&writer);
            painter.setRenderHint(QPainter::Antialiasing, false);
            PageRenderer render(painter, table, fonts);
            // The last page ends at the number of rows actually fitted.
            const std::int64_t rows = static_cast<std::int64_t>(table.heights.size());
            std::int64_t placed = 0;
            auto on_placed = [&] {
                // Cancel and progress are checked only every TICK_PDF placed rows.
                if (++placed % TICK_PDF != 0) return;
                check_cancel(options.cancel);
                if (options.progress) options.progress(n + placed, scale);
            };
            for (std::size_t page = 0; page < starts.size(); ++page) {
                // newPage is called only between pages, so no trailing blank page is made.
                if (page > 0) writer.newPage();
                const std::size_t begin = starts[page];
                const std::size_t end = page + 1 < starts.size() ? starts[page + 1] : static_cast<std::size_t>(rows);
                if (page == 0) {
                    render.title(QString::fromStdString(std::string(PDF_BRAND) + "  \u2014  " +
                                                        qv::tr("{n} kayıt", {{"n", std::to_string(n)}}) + "  |  " +
                                                        export_stamp(clock)));
                }
                // An empty range draws no table, but the page still gets its footer.
                if (end > begin) render.table(begin, end, page == 0 ? table_top_first : MARGIN_Y, on_placed);
                render.footer(static_cast<int>(page) + 1);
            }
            painter.end();
        }
        // A failed write is raised only here, after painting finished and the writer was
        // destroyed, so no exception passes through Qt. The file is closed only after a clean
        // write.
        if (device.failure()) std::rethrow_exception(device.failure());
        file->close();
    }
    // The last cancel check comes before commit, so a cancelled export throws before the target is
    // committed.
    check_cancel(options.cancel);
    target.commit();
    // Progress reaches (2n, 2n) only after the commit.
    if (options.progress) options.progress(scale, scale);
}

ExportFuncs standard_export_funcs() {
    ExportFuncs funcs;
    // Only the pdf member is set here; the others keep their default values.
    funcs.pdf = export_pdf;
    return funcs;
}

}  // namespace qv::export_manager
