#include "app/export_manager/export_all.h"

#include <gtest/gtest.h>

#include <fstream>

#include "support/temp_dir.h"

namespace qv::export_manager {
namespace {

namespace fs = std::filesystem;

// Writers that read every record, report progress per record and write a small file, with a failure or a
// cancel on demand; each remembers the options it got.
struct FakeWriters {
    std::string fail;    // format whose writer fails with this text
    std::string cancel;  // format whose writer is cancelled halfway
    std::map<std::string, WriterOptions> seen;

    WriterFn make(const std::string& ext) {
        return [this, ext](RecordSource& records, const fs::path& path, const WriterOptions& options) {
            seen[ext] = options;
            if (ext == fail) throw ExportTargetError("Bu klasöre yazılamıyor. Başka bir klasör seçin.");
            const std::int64_t n = records.length();
            std::int64_t i = 0;
            records.rewind();
            while (records.next()) {
                ++i;
                if (ext == cancel && i * 2 > n) throw ExportCancelled();
                if (options.progress) options.progress(i, n);
            }
            std::ofstream(path) << ext;
        };
    }
    ExportFuncs funcs() { return {make("xlsx"), make("xml"), make("pdf")}; }
};

std::vector<Json> records(int n) {
    std::vector<Json> out;
    for (int i = 0; i < n; ++i) out.push_back({{"id", i + 1}});
    return out;
}

TEST(ExportAll, WritesTheThreeFormatsOnOneBarIntoANewFolder) {
    qv::test::TempDir dir;
    const std::vector<Json> list = records(4);
    ListSource source(list);
    FakeWriters writers;
    std::vector<std::pair<std::int64_t, std::int64_t>> bar;
    ExportAllOptions options;
    options.progress = [&](std::int64_t done, std::int64_t total) { bar.emplace_back(done, total); };
    const fs::path folder = dir / "yeni" / "klasör";
    const FormatMap result = export_all(source, folder, "liste", writers.funcs(), options);
    ASSERT_EQ(result.size(), 3u);
    EXPECT_EQ(result[0], (std::pair<std::string, std::string>{"xlsx", (folder / "liste.xlsx").string()}));
    EXPECT_EQ(result[2].first, "pdf");
    EXPECT_TRUE(fs::exists(folder / "liste.pdf"));
    // A third of the bar once the xlsx is done, then the whole.
    EXPECT_EQ(bar[3], (std::pair<std::int64_t, std::int64_t>{1000, 3000}));
    EXPECT_EQ(bar.back(), (std::pair<std::int64_t, std::int64_t>{3000, 3000}));
    // Default columns: each writer its own.
    EXPECT_FALSE(writers.seen["xlsx"].columns);
    EXPECT_FALSE(writers.seen["pdf"].columns);
    EXPECT_TRUE(export_all_failed(result).empty());
}

TEST(ExportAll, AFailingFormatDoesNotStopTheOthers) {
    qv::test::TempDir dir;
    const std::vector<Json> list = records(3);
    ListSource source(list);
    FakeWriters writers;
    writers.fail = "xml";
    const FormatMap result = export_all(source, dir.path(), "b", writers.funcs());
    ASSERT_EQ(result.size(), 3u);
    EXPECT_EQ(result[1].second, "HATA: Bu klasöre yazılamıyor. Başka bir klasör seçin.");
    EXPECT_TRUE(fs::exists(dir / "b.pdf"));
    EXPECT_EQ(export_all_failed(result),
              (FormatMap{{"xml", "Bu klasöre yazılamıyor. Başka bir klasör seçin."}}));
    // A missing writer is a failure of its format too.
    const FormatMap no_pdf = export_all(source, dir.path(), "c", ExportFuncs{});
    EXPECT_EQ(no_pdf[2].first, "pdf");
    EXPECT_EQ(no_pdf[2].second.rfind("HATA: ", 0), 0u);
}

TEST(ExportAll, CancelStopsEverythingAndKeepsFinishedFiles) {
    qv::test::TempDir dir;
    const std::vector<Json> list = records(10);
    ListSource source(list);
    FakeWriters writers;
    writers.cancel = "pdf";
    EXPECT_THROW(export_all(source, dir.path(), "c", writers.funcs()), ExportCancelled);
    EXPECT_TRUE(fs::exists(dir / "c.xlsx"));
    EXPECT_TRUE(fs::exists(dir / "c.xml"));
    EXPECT_FALSE(fs::exists(dir / "c.pdf"));
}

TEST(ExportAll, ChosenFormatsAndColumns) {
    qv::test::TempDir dir;
    const std::vector<Json> list = records(2);
    ListSource source(list);
    FakeWriters writers;
    std::vector<std::pair<std::int64_t, std::int64_t>> bar;
    ExportAllOptions options;
    options.formats = std::vector<std::string>{"pdf", "xlsx"};
    options.columns = Keys{"place_id", "email", "title", "latitude", "longitude", "rating", "phone", "website",
                           "address", "category", "avg5"};
    options.reviews = false;
    options.progress = [&](std::int64_t done, std::int64_t total) { bar.emplace_back(done, total); };
    const FormatMap result = export_all(source, dir.path(), "d", writers.funcs(), options);
    ASSERT_EQ(result.size(), 2u);
    EXPECT_EQ(result[0].first, "xlsx");
    EXPECT_EQ(result[1].first, "pdf");
    EXPECT_EQ(bar.back(), (std::pair<std::int64_t, std::int64_t>{2000, 2000}));
    EXPECT_FALSE(writers.seen["xlsx"].reviews);
    EXPECT_EQ(writers.seen["xlsx"].columns->size(), 11u);
    // PDF: canonical order without place_id, cut to the first eight.
    EXPECT_EQ(*writers.seen["pdf"].columns, (Keys{"title", "category", "address", "phone", "website", "rating",
                                                  "email", "latitude"}));
    // PDF columns of their own win; one holding only place_id falls back to the default eight.
    options.pdf_columns = Keys{"place_id"};
    export_all(source, dir.path(), "e", writers.funcs(), options);
    EXPECT_EQ(*writers.seen["pdf"].columns, PDF_DEFAULT_COLUMNS);
}

}  // namespace
}  // namespace qv::export_manager
