/*
 * Tests export_pdf end to end by running poppler's pdfinfo and pdftotext on the written file and
 * searching the extracted text. It also tests the lower-level fit, pdf_font_files and paginate
 * helpers. The PdfWriter fixture gives each test a fresh database and temp folder, and Fit
 * registers the fonts and measures at body size.
 */
#include "app/export_manager/pdf/pdf_writer.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <thread>

#include "app/db_manager/db_manager.h"
#include "app/export_manager/export_errors.h"
#include "app/export_manager/pdf/pdf_layout.h"
#include "support/faulty_file_ops.h"
#include "support/record_fixture.h"
#include "support/temp_dir.h"

namespace qv::export_manager {
namespace {

namespace fs = std::filesystem;

// The standard output of a poppler tool on a file.
std::string run(const std::string& tool, const fs::path& file, const std::string& args = "") {
    // pdftotext needs "-" as its output file to print to standard output; pdfinfo already prints
    // there. Error output is dropped either way.
    const bool to_stdout = tool == "pdftotext";
    const std::string command =
        tool + " " + args + " '" + file.string() + "'" + (to_stdout ? " -" : "") + " 2>/dev/null";
    std::string out;
    FILE* pipe = ::popen(command.c_str(), "r");
    // If the tool cannot start, an empty string is returned, so the searches that follow fail
    // instead of crashing.
    if (!pipe) return out;
    char buffer[4096];
    while (const std::size_t got = std::fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, got);
    ::pclose(pipe);
    return out;
}

// The blank-separated words of the line holding `needle`.
std::vector<std::string> words_of_line(const std::string& text, const std::string& needle) {
    const std::size_t at = text.find(needle);
    if (at == std::string::npos) return {};
    // The line runs from just after the previous newline, or from the start, to the next newline.
    // When there is none, npos minus begin makes substr run to the end.
    const std::size_t begin = text.rfind('\n', at) == std::string::npos ? 0 : text.rfind('\n', at) + 1;
    std::istringstream line(text.substr(begin, text.find('\n', at) - begin));
    std::vector<std::string> words;
    for (std::string word; line >> word;) words.push_back(word);
    return words;
}

std::string read_file(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// pdftotext ends each page with a form feed; a trailing piece after the last one is kept only if
// it is not empty.
std::vector<std::string> pages_of(const std::string& text) {
    std::vector<std::string> pages;
    std::string page;
    for (char c : text) {
        if (c == '\f') {
            pages.push_back(page);
            page.clear();
        } else {
            page += c;
        }
    }
    if (!page.empty()) pages.push_back(page);
    return pages;
}

int count_of(const std::string& text, const std::string& needle) {
    int n = 0;
    // Searching again from pos + 1 also counts overlapping matches.
    for (std::size_t pos = text.find(needle); pos != std::string::npos; pos = text.find(needle, pos + 1)) ++n;
    return n;
}

class PdfWriter : public ::testing::Test {
protected:
    void SetUp() override { db_manager::init_db(true); }
    void TearDown() override { db_manager::close_kept_connections(); }
    qv::test::TempDir dir_;
};

TEST_F(PdfWriter, StoredSessionAsALandscapeTableWithHeaderAndFooterOnEveryPage) {
    const std::int64_t session = fixture::write_session(1200);
    db_manager::BusinessStream stream({session});
    StreamSource source(stream);
    const fs::path target = dir_ / "liste.pdf";
    std::vector<std::pair<std::int64_t, std::int64_t>> progress;
    WriterOptions options;
    options.progress = [&](std::int64_t i, std::int64_t n) { progress.emplace_back(i, n); };
    export_pdf(source, target, options);

    const std::string info = run("pdfinfo", target);
    // Qt writes the media box in whole points.
    EXPECT_NE(info.find("842 x 595 pts (A4)"), std::string::npos) << info;
    const std::string text = run("pdftotext", target, "-layout");
    const std::vector<std::string> pages = pages_of(text);
    ASSERT_GE(pages.size(), 3u);
    // The title line is the one holding "Quorvane"; its third word is the record count.
    EXPECT_EQ(words_of_line(pages[0], "Quorvane").size(), 7u) << pages[0].substr(0, 300);
    EXPECT_EQ(words_of_line(pages[0], "Quorvane")[2], "1200");  // the count is not grouped
    for (std::size_t p = 0; p < pages.size(); ++p) {
        SCOPED_TRACE(p);
        EXPECT_NE(pages[p].find("İşletme Adı"), std::string::npos);
        EXPECT_NE(pages[p].find("Yorum"), std::string::npos);
        EXPECT_NE(pages[p].find("Sayfa " + std::to_string(p + 1)), std::string::npos);
    }
    EXPECT_EQ(count_of(text, "Quorvane —"), 1);  // the title only on the first page
    // Turkish letters are text in the file, not boxes or pictures.
    EXPECT_NE(text.find("Beşiktaş/İstanbul"), std::string::npos);
    EXPECT_NE(text.find("İşletme 1199"), std::string::npos);
    // Both phases on one scale of 2n, ending with (2n, 2n).
    // Both phases on one scale of 2n, every 200 rows: fitting, placing, then (2n, 2n).
    using Step = std::pair<std::int64_t, std::int64_t>;
    // With n = 1200 the scale is 2400. Fitting reports 200 to 1200 (six steps), placing reports
    // 1400 to 2400 (six steps), and a final (2400, 2400) makes thirteen.
    ASSERT_EQ(progress.size(), 13u);
    EXPECT_EQ(progress[0], (Step{200, 2400}));
    EXPECT_EQ(progress[5], (Step{1200, 2400}));
    EXPECT_EQ(progress[6], (Step{1400, 2400}));
    EXPECT_EQ(progress.back(), (Step{2400, 2400}));
}

// A column list holding only place_id falls back to the default eight columns, and zero rating and
// review counts print as "0", not blank.
TEST_F(PdfWriter, ZeroRatingIsPrintedAndPlaceIdAloneGivesTheDefaultColumns) {
    const std::vector<Json> records = {
        {{"title", "Sıfır Puan"}, {"rating", 0}, {"reviews_count", 0}, {"phone", "212 0000"}}};
    ListSource source(records);
    WriterOptions options;
    options.columns = Keys{"place_id"};
    export_pdf(source, dir_ / "a.pdf", options);
    const std::string text = run("pdftotext", dir_ / "a.pdf", "-layout");
    for (const char* header : {"İşletme Adı", "Kategori", "Adres", "Telefon", "Website", "Puan", "Yorum", "E-posta"})
        EXPECT_NE(text.find(header), std::string::npos) << header;
    EXPECT_EQ(text.find("Place ID"), std::string::npos);
    // The row: title, phone, then rating and review count keeping their zero.
    EXPECT_EQ(words_of_line(text, "Sıfır Puan"),
              (std::vector<std::string>{"Sıfır", "Puan", "212", "0000", "0", "0"}))
        << text;
}

// The avg5, review_summary and last_review columns are built from each record's raw review data.
TEST_F(PdfWriter, ReviewColumnsFromTheRawData) {
    const std::int64_t session = fixture::write_session(5);
    db_manager::BusinessStream stream({session});
    StreamSource source(stream);
    WriterOptions options;
    options.columns = Keys{"avg5", "title", "review_summary", "last_review"};
    export_pdf(source, dir_ / "r.pdf", options);
    const std::string text = run("pdftotext", dir_ / "r.pdf", "-layout");
    for (const char* header : {"İşletme Adı", "Son Yorum", "Yorum Özeti", "Puanı"})
        EXPECT_NE(text.find(header), std::string::npos) << header;
    EXPECT_NE(text.find("/5"), std::string::npos) << text;
    EXPECT_NE(text.find("yorum daha"), std::string::npos) << text;
}

// Ten columns are refused with invalid_argument, and an empty source throws ExportEmpty. The
// folder stays empty, so neither check leaves a file behind.
TEST_F(PdfWriter, RefusesBeforeTouchingTheTarget) {
    const std::vector<Json> one = {{{"title", "x"}}};
    ListSource source(one);
    WriterOptions nine;
    nine.columns = Keys{"title", "category", "address", "phone", "website", "rating", "reviews_count", "email",
                        "latitude", "place_id"};
    try {
        export_pdf(source, dir_ / "nine.pdf", nine);
        FAIL() << "nine columns accepted";
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), "PDF en çok 8 sütun alabilir.");
    }
    const std::vector<Json> none;
    ListSource empty(none);
    EXPECT_THROW(export_pdf(empty, dir_ / "empty.pdf"), ExportEmpty);
    EXPECT_TRUE(fs::is_empty(dir_.path()));
}

// The exception is captured and checked after join, so a failure on the worker thread is reported
// on the test thread.
TEST_F(PdfWriter, WritesOnAWorkerThreadAsTheBackgroundJobDoes) {
    register_pdf_font();  // the program's preloader does this on the GUI thread first
    std::vector<Json> records;
    for (int i = 0; i < 300; ++i) records.push_back({{"title", "Çalışan " + std::to_string(i)}});
    ListSource source(records);
    std::exception_ptr failure;
    std::thread worker([&] {
        try {
            export_pdf(source, dir_ / "worker.pdf");
        } catch (...) {
            failure = std::current_exception();
        }
    });
    worker.join();
    ASSERT_FALSE(failure);
    const std::string text = run("pdftotext", dir_ / "worker.pdf");
    EXPECT_NE(text.find("Çalışan 299"), std::string::npos);
}

// Fitting reports at most 1000 of the 2000 total, so cancel first returns true at 1200, the first
// report of the placing phase.
TEST_F(PdfWriter, CancelWhilePlacingLeavesTheTargetUntouched) {
    std::vector<Json> records;
    for (int i = 0; i < 1000; ++i) records.push_back({{"title", "Kayıt " + std::to_string(i)}});
    ListSource source(records);
    const fs::path target = dir_ / "eski.pdf";
    { std::ofstream(target) << "önceki dosya"; }
    std::int64_t last = 0;
    WriterOptions options;
    options.progress = [&](std::int64_t i, std::int64_t) { last = i; };
    options.cancel = [&] { return last > 1000; };  // only once rows are being placed on pages
    EXPECT_THROW(export_pdf(source, target, options), ExportCancelled);
    EXPECT_EQ(last, 1200);
    EXPECT_EQ(read_file(target), "önceki dosya");
    // No temporary file remains beside the kept target.
    for (const auto& entry : fs::directory_iterator(dir_.path())) EXPECT_EQ(entry.path(), target);
}

// The fake file operations fail with ENOSPC after 100 bytes. The system_error reaches the caller,
// and the earlier file is left as it was.
TEST_F(PdfWriter, AFullDiskKeepsTheEarlierFile) {
    const std::vector<Json> records = {{{"title", "x"}}};
    ListSource source(records);
    const fs::path target = dir_ / "t.pdf";
    { std::ofstream(target) << "eski"; }
    qv::test::FaultyFileOps ops;
    ops.write_error = ENOSPC;
    ops.fail_after_bytes = 100;
    WriterOptions options;
    options.file_ops = &ops;
    try {
        export_pdf(source, target, options);
        FAIL() << "no error";
    } catch (const std::system_error& e) {
        EXPECT_EQ(e.code().value(), ENOSPC);
    }
    EXPECT_EQ(read_file(target), "eski");
}

// ---- fitting and page breaks ----

class Fit : public ::testing::Test {
protected:
    void SetUp() override {
        fonts_ = register_pdf_font();
        // Without embedded font files the width checks mean nothing, so the fixture stops here.
        ASSERT_TRUE(fonts_.embedded()) << "the Liberation fonts are part of the setup";
    }
    detail::GlyphWidths body() const {
        return detail::GlyphWidths(QRawFont(QString::fromStdString(fonts_.regular_file.string()), detail::BODY_PT,
                                            QFont::PreferNoHinting),
                                   true);
    }
    PdfFonts fonts_;
};

TEST_F(Fit, LongWordBreaksAtCharacterBoundariesWithinTheColumn) {
    std::string url = "https://example.com/";
    while (url.size() < 300) url += "segment" + std::to_string(url.size()) + "/";
    url.resize(300);
    detail::GlyphWidths widths = body();
    // The URL has no blanks, so it must break between characters. The checks hold each line of
    // this 121-point column to at most 110, and rejoining the lines must give back the URL with
    // nothing lost.
    const detail::Fitted fitted = detail::fit(url, 121, widths, PDF_MAX_LINES);
    const QStringList lines = fitted.text.split(u'\n');
    EXPECT_GT(lines.size(), 5);
    EXPECT_EQ(fitted.lines, lines.size());
    EXPECT_EQ(lines.join(QString()).toStdString(), url);
    for (const QString& line : lines) {
        const std::u32string cps(line.toStdU32String());
        EXPECT_LE(widths.width(cps), 110.0);
    }
    // Each full line is the longest that fits: one more character would not.
    for (qsizetype i = 0; i + 1 < lines.size(); ++i) {
        const std::u32string longer = (lines[i] + lines[i + 1].left(1)).toStdU32String();
        EXPECT_GT(widths.width(longer), 110.0);
    }
}

TEST_F(Fit, CutsAtThirtyLinesWithAnEllipsis) {
    std::string text;
    for (int i = 1; i <= 45; ++i) text += "satır " + std::to_string(i) + "\r\n";
    detail::GlyphWidths widths = body();
    // The 45 CRLF-separated lines are cut to 30, with the carriage returns dropped and an ellipsis
    // added to the last kept line.
    const detail::Fitted fitted = detail::fit(text, 200, widths, PDF_MAX_LINES);
    const QStringList lines = fitted.text.split(u'\n');
    ASSERT_EQ(lines.size(), 30);
    EXPECT_EQ(lines[0], "satır 1");
    EXPECT_EQ(lines[29], QString::fromUtf8("satır 30…"));
}

TEST_F(Fit, WrapsOnBlanksAndDropsWhatTheFontCannotDraw) {
    detail::GlyphWidths widths = body();
    // A CJK character is not in Liberation Sans; Turkish letters are. Runs of blanks and tabs collapse.
    const detail::Fitted fitted = detail::fit("ğüşıöç İĞÜŞÖÇ\t 漢  son", 400, widths, PDF_MAX_LINES);
    EXPECT_EQ(fitted.text, QString::fromUtf8("ğüşıöç İĞÜŞÖÇ son"));
    const detail::Fitted narrow = detail::fit("bir iki üç dört beş altı yedi", 50, widths, PDF_MAX_LINES);
    // At width 50 every line stays within 39, and the words rejoined with blanks give back the
    // sentence.
    for (const QString& line : narrow.text.split(u'\n')) EXPECT_LE(widths.width(line.toStdU32String()), 39.0);
    EXPECT_EQ(narrow.text.split(u'\n').join(u' '), QString::fromUtf8("bir iki üç dört beş altı yedi"));
    EXPECT_EQ(detail::fit("", 100, widths, PDF_MAX_LINES).lines, 0);
}

// Arial under WINDIR's Fonts folder comes first, then the Liberation folder, and otherwise empty
// paths. A null WINDIR skips the Windows lookup.
TEST(PdfFontFiles, WindowsFontsFirstThenLiberationThenNone) {
    qv::test::TempDir dir;
    const fs::path windir = dir / "Windows";
    const fs::path liberation = dir / "liberation2";
    fs::create_directories(windir / "Fonts");
    fs::create_directories(liberation);
    for (const fs::path& file : {liberation / "LiberationSans-Regular.ttf", liberation / "LiberationSans-Bold.ttf"})
        std::ofstream(file) << "ttf";
    const std::string w = windir.string();
    // WINDIR without Arial: Liberation.
    EXPECT_EQ(detail::pdf_font_files(w.c_str(), liberation).regular, liberation / "LiberationSans-Regular.ttf");
    EXPECT_EQ(detail::pdf_font_files(nullptr, liberation).bold, liberation / "LiberationSans-Bold.ttf");
    // Arial alone: no bold face of its own.
    std::ofstream(windir / "Fonts" / "arial.ttf") << "ttf";
    EXPECT_EQ(detail::pdf_font_files(w.c_str(), liberation).regular, windir / "Fonts" / "arial.ttf");
    EXPECT_EQ(detail::pdf_font_files(w.c_str(), liberation).bold, fs::path());
    std::ofstream(windir / "Fonts" / "arialbd.ttf") << "ttf";
    EXPECT_EQ(detail::pdf_font_files(w.c_str(), liberation).bold, windir / "Fonts" / "arialbd.ttf");
    // Neither: the built-in fonts.
    EXPECT_EQ(detail::pdf_font_files(nullptr, dir / "none").regular, fs::path());
}

TEST(Paginate, FillsPagesByARunningSum) {
    const std::vector<float> heights = {10, 10, 10, 25, 5, 30};
    // Args are heights, first-page space and page space. 10+10=20 fits in 25 but a third row does
    // not, so page two starts at 2. Then 10+25+5=40 fits in 40, so page three starts at 5.
    EXPECT_EQ(detail::paginate(heights, 25, 40), (std::vector<std::size_t>{0, 2, 5}));
    // Nothing fits below the title: the table starts on the second page.
    EXPECT_EQ(detail::paginate({50, 10}, 20, 60), (std::vector<std::size_t>{0, 0}));
    // A row taller than a page goes alone.
    EXPECT_EQ(detail::paginate({10, 100, 10}, 50, 50), (std::vector<std::size_t>{0, 1, 2}));
}

}  // namespace
}  // namespace qv::export_manager
