/*
 * Renders a business's AI analysis text to an A4 PDF. parse_analysis splits the text into blank,
 * heading and body lines made of bold or plain runs. write_analysis_pdf builds a QTextDocument
 * laid out against the PDF writer: a title, a two-column table of the business's fields, the
 * parsed analysis and a footer. It then paints the document page by page through a QPainter. Fonts
 * come from the export module's registered PDF fonts.
 */
#include "app_qt/windows/business_detail/analysis_pdf.h"

#include <QAbstractTextDocumentLayout>
#include <QColor>
#include <QPageLayout>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <QTextBlockFormat>
#include <QTextCharFormat>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextTable>
#include <QTextTableCellFormat>
#include <QTextTableFormat>
#include <vector>

#include "app/common/i18n.h"
#include "app/common/pytext.h"
#include "app/export_manager/pdf/pdf_writer.h"
#include "app_qt/core/brand.h"
#include "app_qt/core/qtext.h"
#include "app_qt/windows/business_detail/detail_core.h"

namespace qv::business_detail {

namespace {

// 72 points per inch over 25.4 mm per inch, about 2.835, so 35 mm is about 99.2 pt.
constexpr double PT_PER_MM = 72.0 / 25.4;
// The text layout scales its lengths (given in points) to the device; at this resolution a 0.3 pt grid
// line is still a drawable width.
constexpr int RESOLUTION = 720;

// A missing key or a value that pyjson::truthy rejects prints as "-". Strings print as they are,
// and other JSON values through pyjson::text_form.
std::string field_or_dash(const Json& record, const char* key) {
    const auto it = record.find(key);
    if (it == record.end() || !pyjson::truthy(*it)) return "-";
    return it->is_string() ? it->get<std::string>() : pyjson::text_form(*it);
}

struct Faces {
    QString regular;
    QString bold;
};

// The export table's fonts (Arial under WINDIR, else Liberation Sans, else the built-in sans-serif), so
// the report prints ğ, ş, ı and İ wherever the tables do.
Faces faces() {
    const export_manager::PdfFonts fonts = export_manager::register_pdf_font();
    return {Q(fonts.regular), Q(fonts.bold)};
}

QTextCharFormat char_format(const QString& family, double pt, bool bold, const QColor& colour = Qt::black) {
    QTextCharFormat format;
    format.setFontFamilies({family});
    format.setFontPointSize(pt);
    format.setFontWeight(bold ? QFont::Bold : QFont::Normal);
    format.setForeground(colour);
    return format;
}

QTextBlockFormat block_format(double line_pt, double before, double after, Qt::Alignment align = Qt::AlignLeft) {
    QTextBlockFormat format;
    // At least the line height; a taller glyph (the dot of "İ") is not clipped.
    format.setLineHeight(line_pt, QTextBlockFormat::MinimumHeight);
    format.setTopMargin(before);
    format.setBottomMargin(after);
    format.setAlignment(align);
    return format;
}

}  // namespace

// Splits on "\n" and strips each line before classifying it. Every input line yields exactly one
// output item, blank lines included.
std::vector<AnalysisLine> parse_analysis(std::string_view analysis) {
    std::vector<AnalysisLine> out;
    for (const std::string& raw : pytext::split(analysis, "\n")) {
        const std::string line = pytext::strip(raw);
        AnalysisLine item;
        if (line.empty()) {
            item.kind = AnalysisLine::Kind::space;
        } else if (line.starts_with("## ")) {
            item.kind = AnalysisLine::Kind::heading;
            item.runs.emplace_back(line.substr(3), true);
        } else if (line.starts_with("# ")) {
            item.kind = AnalysisLine::Kind::heading;
            item.runs.emplace_back(line.substr(2), true);
        } else if (line.size() >= 2 && line.starts_with("**") && line.ends_with("**")) {
            item.runs.emplace_back(pytext::strip(line, U"*"), true);
        } else {
            // Shortest "**…**" pairs with at least one character inside are bold.
            std::size_t pos = 0;
            while (pos < line.size()) {
                const std::size_t open = line.find("**", pos);
                // The closing search starts at open + 3, so "****" has no pair and stays plain. "a
                // **b** c" gives "a ", then bold "b", then " c".
                const std::size_t close = open == std::string::npos ? open : line.find("**", open + 3);
                if (close == std::string::npos) {
                    item.runs.emplace_back(line.substr(pos), false);
                    break;
                }
                // Text before the pair is added only when it is non-empty.
                if (open > pos) item.runs.emplace_back(line.substr(pos, open - pos), false);
                item.runs.emplace_back(line.substr(open + 2, close - open - 2), true);
                pos = close + 2;
            }
        }
        out.push_back(std::move(item));
    }
    return out;
}

void write_analysis_pdf(const QString& path, const Json& business, std::string_view analysis,
                        std::optional<freshness::DateTime> now) {
    const Faces face = faces();
    QPdfWriter writer(path);
    // Must be set before the page rect is read, since paintRectPixels depends on it.
    writer.setResolution(RESOLUTION);
    writer.setPageSize(QPageSize(QPageSize::A4));
    writer.setPageMargins(QMarginsF(15, 15, 15, 15), QPageLayout::Millimeter);
    writer.setCreator(ui_kit::brand_text());
    writer.setTitle(Q(qv::tr("AI İŞLETME ANALİZ RAPORU")));

    QTextDocument doc;
    // The layout then measures fonts and point lengths against the writer, so on-screen and
    // printed metrics agree.
    doc.documentLayout()->setPaintDevice(&writer);
    // The printable area in device pixels: A4 minus 15 mm on each side is 180 mm wide, about 5102
    // px at 720 dpi.
    const QRect page = writer.pageLayout().paintRectPixels(writer.resolution());
    doc.setPageSize(QSizeF(page.width(), page.height()));
    // The writer's margins already frame the page, so the document adds none of its own.
    doc.setDocumentMargin(0);
    QTextCursor cursor(&doc);

    // Title.
    cursor.setBlockFormat(block_format(20, 0, 12, Qt::AlignHCenter));
    cursor.insertText(Q(qv::tr("AI İŞLETME ANALİZ RAPORU")), char_format(face.bold, 16, true, QColor("#3B6FF6")));

    // Summary table.
    const long long count = record_reviews_count(business).value_or(0);
    const std::vector<std::pair<std::string, std::string>> rows = {
        {qv::tr("İşletme"), field_or_dash(business, "title")},
        {qv::tr("Kategori"), field_or_dash(business, "category")},
        {qv::tr("Adres"), field_or_dash(business, "address")},
        {qv::tr("Telefon"), field_or_dash(business, "phone")},
        {qv::tr("Website"), field_or_dash(business, "website")},
        {qv::tr("E-posta"), field_or_dash(business, "email")},
        {qv::tr("Puan"), rating_text(business) + " (" + std::to_string(count) + " " + qv::tr("yorum") + ")"},
        {qv::tr("Rapor Tarihi"), format_dmy_hm(now.value_or(freshness::now_local()), '.')},
    };
    QTextTableFormat table_format;
    table_format.setAlignment(Qt::AlignHCenter);
    table_format.setBorder(0.3);
    table_format.setBorderBrush(QColor("#cccccc"));
    table_format.setBorderStyle(QTextFrameFormat::BorderStyle_Solid);
    table_format.setBorderCollapse(true);
    table_format.setCellSpacing(0);
    table_format.setCellPadding(0);
    table_format.setTopMargin(0);
    // 35 mm plus 130 mm is 165 mm, which fits inside the 180 mm printable width.
    table_format.setColumnWidthConstraints({QTextLength(QTextLength::FixedLength, 35 * PT_PER_MM),
                                            QTextLength(QTextLength::FixedLength, 130 * PT_PER_MM)});
    QTextTable* table = cursor.insertTable(static_cast<int>(rows.size()), 2, table_format);
    for (int r = 0; r < static_cast<int>(rows.size()); ++r) {
        for (int col = 0; col < 2; ++col) {
            QTextTableCell cell = table->cellAt(r, col);
            QTextTableCellFormat cell_format = cell.format().toTableCellFormat();
            cell_format.setLeftPadding(6);
            cell_format.setRightPadding(6);
            cell_format.setTopPadding(4);
            cell_format.setBottomPadding(4);
            cell_format.setVerticalAlignment(QTextCharFormat::AlignTop);
            cell_format.setBorder(0.3);
            cell_format.setBorderBrush(QColor("#cccccc"));
            cell_format.setBorderStyle(QTextFrameFormat::BorderStyle_Solid);
            if (col == 0) cell_format.setBackground(QColor("#f3f4f6"));
            cell.setFormat(cell_format);
            QTextCursor in_cell = cell.firstCursorPosition();
            const auto& text = col == 0 ? rows[static_cast<std::size_t>(r)].first : rows[static_cast<std::size_t>(r)].second;
            // A long value wraps inside its cell, never past the page edge.
            in_cell.insertText(Q(text), char_format(col == 0 ? face.bold : face.regular, 9, col == 0));
        }
    }
    // Leaves the table, so the following blocks are inserted after it rather than in its last
    // cell.
    cursor.movePosition(QTextCursor::End);

    // An empty block set in a 1 pt font, so its height comes from the minimum line height and not
    // from the text size.
    const auto spacer = [&cursor, &face](double pt) {
        cursor.insertBlock(block_format(pt, 0, 0), char_format(face.regular, 1, false));
    };
    spacer(8 * PT_PER_MM);

    const QColor heading_colour("#1e3a5f");
    for (const AnalysisLine& line : parse_analysis(analysis)) {
        if (line.kind == AnalysisLine::Kind::space) {
            spacer(3);
            continue;
        }
        const bool heading = line.kind == AnalysisLine::Kind::heading;
        // Headings get more space above them than body lines (10 pt against 6 pt).
        cursor.insertBlock(heading ? block_format(16, 10, 4) : block_format(14, 6, 6));
        for (const auto& [text, bold] : line.runs) {
            const double pt = heading ? 12 : 10;
            cursor.insertText(Q(text), char_format(bold ? face.bold : face.regular, pt, bold,
                                                   heading ? heading_colour : QColor(Qt::black)));
        }
    }
    spacer(5 * PT_PER_MM);
    // The footer line height is 90% of the body's 14 pt, that is 12.6 pt.
    cursor.insertBlock(block_format(14 * 0.9, 6, 6));
    cursor.insertText(Q(qv::tr("Quorvane v7.0 · AI Analizi · ")) + ui_kit::brand_text(),
                      char_format(face.regular, 9, false, QColor("#666666")));

    QPainter painter;
    // begin fails if the file cannot be opened for writing, and this is raised as an error.
    if (!painter.begin(&writer)) throw std::runtime_error(qv::tr("PDF dosyası yazılamadı: {path}", {{"path", path.toStdString()}}));
    const int pages = doc.pageCount();
    for (int i = 0; i < pages; ++i) {
        if (i > 0) writer.newPage();
        painter.save();
        // Each page shifts the painter up by i page heights and draws only that page's slice of
        // the document, so page 2 shows document y from one to two page heights.
        painter.translate(0, -i * page.height());
        doc.drawContents(&painter, QRectF(0, i * page.height(), page.width(), page.height()));
        painter.restore();
    }
    // end reports whether the PDF was finished. A failure here is raised as an error like a failed
    // begin.
    if (!painter.end()) throw std::runtime_error(qv::tr("PDF dosyası yazılamadı: {path}", {{"path", path.toStdString()}}));
}

}  // namespace qv::business_detail
