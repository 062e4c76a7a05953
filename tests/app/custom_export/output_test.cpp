/*
 * Tests the text and bookkeeping around a finished export: summary_text for results with and
 * without comparison statistics, options_summary, output file names, and record_history writing an
 * export history entry. Summaries runs under two i18n languages to check thousands grouping, and
 * OutputNames sets TZ to UTC for the timestamped name and then restores it.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "app/common/i18n.h"
#include "app/custom_export/output.h"
#include "app/db_manager/db_manager.h"
#include "app/export_history/export_history.h"
#include "app/export_manager/export_errors.h"
#include "support/temp_dir.h"

namespace ce = qv::custom_export;
namespace eh = qv::export_history;
using qv::Json;

namespace {

// Summaries in Turkish grouping and, with a language that has no catalogue here, in English grouping
// (the texts stay Turkish).
class Summaries : public testing::TestWithParam<const char*> {
protected:
    // Loads the parameter's language from a fresh temporary folder, so only number grouping
    // changes. TearDown restores Turkish for later tests.
    void SetUp() override { qv::i18n::load(GetParam(), locales_.path()); }
    void TearDown() override { qv::i18n::load("tr", locales_.path()); }
    // 12.500 or 12,500.
    std::string g() const { return std::string(GetParam()) == "tr" ? "12.500" : "12,500"; }

private:
    qv::test::TempDir locales_;
};

std::shared_ptr<const ce::CompareStats> stats(ce::CompareStats s) {
    return std::make_shared<const ce::CompareStats>(std::move(s));
}

}  // namespace

// 12'501 incoming minus 1 duplicate leaves 12'500, all matched, so zero_new must be true and the
// summary must end with the no-new notice.
TEST_P(Summaries, NewOnlyWithNothingNew) {
    ce::ExportResult result;
    ce::CompareStats s;
    s.mode = "new_only";
    s.new_in = 12'501;
    s.dups = 1;
    s.matched = 12'500;
    // Only the base file name of the path appears in the summary line.
    s.files = {{"/home/u/eski.xlsx", 12'500, 12'502, 2}};
    result.compare = stats(s);
    EXPECT_TRUE(ce::zero_new(result));
    EXPECT_EQ(ce::summary_text(result),
              g() + " kayıt · " + g() + " tanesi önceki kayıtlarınızda var · 0 yeni işletme\n"
              "   • 1 tekrar eden işletme bir kez yazıldı\n"
              "   • eski.xlsx: " + g() + " işletme kimliği (" + (g() == "12.500" ? "12.502" : "12,502") + " satır)\n"
              "\n"
              "Toplam 0 → kalan 0\n"
              "\n"
              "Yeni işletme yok — hepsi daha önce aktarılmış.");
}

// Bullets appear for the non-zero fill, missing, keyless and skipped-same counts. The Toplam line
// prints total and kept without grouping (25000), while the other counts are grouped.
TEST_P(Summaries, MergeWithFills) {
    ce::ExportResult result;
    ce::CompareStats s;
    s.mode = "merge";
    s.new_in = 12'500;
    s.both = 3;
    s.filled = 2;
    s.old_added = 12'495;
    s.old_keyless_added = 2;
    s.missing_old = 1;
    s.keyless_new = 4;
    s.skipped_same = 1;
    s.after = 25'000;
    result.compare = stats(s);
    result.total = 25'000;
    for (int i = 0; i < 3; ++i) result.rows.push_back(ce::CompactRecord());
    // 25'000 total minus 3 kept rows gives the 24'997 drops.
    result.dropped.add("no_phone", 24'997);
    result.notes.add("undated_kept", 1);
    // Notes are added undated_kept first, yet the summary lists phone_partial first, so the print
    // order is fixed rather than insertion order.
    result.notes.add("phone_partial", 2);
    ce::ExportOptions options;
    options.columns = {"title", "phone"};
    const std::string sep = g() == "12.500" ? "." : ",";
    // Passing options adds the closing column count line.
    EXPECT_EQ(ce::summary_text(result, &options),
              g() + " yeni kayıt + " + g() + " eski kayıt · 3 işletme ikisinde de var (yeni kayıt kullanıldı) · "
              "birleşik liste 25" + sep + "000 işletme\n"
              "   • 2 kayıtta boş alanlar eski kayıttan dolduruldu\n"
              "   • 1 eski kayıt artık programda yok, birleştirmeye eklenemedi\n"
              "   • 4 kaydın işletme kimliği yok — yeni sayıldı\n"
              "   • Aktarılan taramalar eski olarak da seçilmişti — yok sayıldı\n"
              "\n"
              "Toplam 25000 → kalan 3\n"
              "\n"
              "Elenen kayıtlar: 24" + sep + "997\n"
              "   • Telefonu yok: 24" + sep + "997\n"
              "\n"
              "Bilgi (kayıtlar tutuldu):\n"
              "   • Çok numaralı alanda numaranın bir kısmı elendi (kayıt tutuldu): 2\n"
              "   • Yorum tarihi olmayan kayıt (ör. Hızlı mod) — tutuldu: 1\n"
              "\n"
              "Sütun: 2");
}

// Drop lines print category before rating although rating was added first. With no rows left, the
// last line names last_reason's label.
TEST_P(Summaries, RatingAsTheLastReason) {
    ce::ExportResult result;
    result.total = 12'503;
    result.dropped.add("rating", 3);
    result.dropped.add("category", 12'500);
    result.last_reason = "rating";
    EXPECT_EQ(ce::summary_text(result),
              "Toplam 12503 → kalan 0\n"
              "\n"
              "Elenen kayıtlar: " + (g() == "12.500" ? std::string("12.503") : std::string("12,503")) + "\n"
              "   • Kategori filtresi dışında: " + g() + "\n"
              "   • Puanı alt sınırın altında: 3\n"
              "\n"
              "Hiç kayıt kalmadı. Son kalan kayıtları eleyen filtre: Puanı alt sınırın altında");
}

// Four read errors are given and only the first three are listed.
TEST_P(Summaries, EarlierListFailures) {
    ce::ExportResult result;
    result.total = 1;
    result.rows.push_back(ce::CompactRecord());
    result.prev_files = 1;
    result.prev_values = 12'500;
    result.prev_errors = {"a.csv: bozuk", "b.csv: bozuk", "c.csv: bozuk", "d.csv: bozuk"};
    EXPECT_EQ(ce::summary_text(result),
              "Toplam 1 → kalan 1\n"
              "\n"
              "Önceki liste: 1 dosya, " + g() + " değer\n"
              "   • Okunamadı: a.csv: bozuk\n"
              "   • Okunamadı: b.csv: bozuk\n"
              "   • Okunamadı: c.csv: bozuk");
}

INSTANTIATE_TEST_SUITE_P(Languages, Summaries, testing::Values("tr", "en"));

// No filters and all_records each give a fixed phrase. Three provinces are named but four become a
// count; one category is named but two become a count; four selected countries show the first
// three and an ellipsis. The rating threshold is printed with a decimal comma.
TEST(OptionsSummary, Parts) {
    ce::ExportOptions options;
    EXPECT_EQ(ce::options_summary(options), "Filtre yok");
    options.all_records = true;
    EXPECT_EQ(ce::options_summary(options), "Filtresiz");
    options.all_records = false;
    options.skip_fixed = true;
    options.provinces = {"34", "06", "35"};
    options.min_rating = 4.0;
    options.categories = {"Kafe"};
    options.compare_mode = "merge";
    EXPECT_EQ(ce::options_summary(options), "Yalnız cep · İstanbul, Ankara, İzmir · Kafe · Puan 4,0+ · Birleştirilmiş");
    options.provinces.push_back("16");
    options.categories.push_back("Berber");
    options.country_mode = "selected";
    options.countries = {"DE", "FR", "NL", "BE"};
    EXPECT_EQ(ce::options_summary(options),
              "Yalnız cep · Almanya, Fransa, Hollanda … · 4 il · 2 kategori · Puan 4,0+ · Birleştirilmiş");
}

TEST(OutputNames, MatchedAndDefault) {
    EXPECT_EQ(ce::matched_path("/d/x.xlsx"), std::filesystem::path("/d/x_eslesenler.xlsx"));
    EXPECT_EQ(ce::matched_basename("ozel"), "ozel_eslesenler");
    const char* old = std::getenv("TZ");
    ::setenv("TZ", "UTC", 1);
    ::tzset();
    // The expected name depends on TZ being UTC.
    EXPECT_EQ(ce::default_basename(std::chrono::system_clock::from_time_t(1'781'000'000)), "ozel_aktarim_20260609_101320");
    if (old) ::setenv("TZ", old, 1);
    else ::unsetenv("TZ");
    ::tzset();
}

// Three rows, two sharing business key 7 and one with none. The PDF entry holds text beginning
// HATA:, so only xlsx and xml are recorded, with xlsx stored as excel.
TEST(RecordHistory, AllFormatsRunWhosePdfFailed) {
    qv::db_manager::init_db();
    ce::Rows rows;
    for (const std::optional<std::uint64_t> key : {std::optional<std::uint64_t>(7), std::optional<std::uint64_t>(7),
                                                   std::optional<std::uint64_t>()}) {
        ce::CompactRecord r;
        r.id = static_cast<std::int64_t>(rows.size()) + 1;
        r.bk = key;
        rows.push_back(std::move(r));
    }
    ce::ExportOptions options;
    options.fmt = "all";
    ce::WriteResult written;
    written.formats = {{"xlsx", "/d/a.xlsx"}, {"xml", "/d/a.xml"}, {"pdf", "HATA: Disk dolu."}};
    written.records = 3;
    // The three lists are history ids, session ids and files, as the stored JSON below shows.
    const ce::CompareSelection selection{std::vector<std::int64_t>{}, {4}, {}};
    const auto id = ce::record_history(rows, options, {9}, written, selection);
    ASSERT_TRUE(id);
    const auto entry = eh::get_export(*id);
    ASSERT_TRUE(entry);
    EXPECT_EQ((*entry)["formats"], Json::parse(R"(["excel", "xml"])"));
    EXPECT_EQ((*entry)["files"], Json::parse(R"(["/d/a.xlsx", "/d/a.xml"])"));
    EXPECT_EQ((*entry)["kind"], "ozel");
    EXPECT_EQ((*entry)["record_count"], 3);
    // The row without a business key is the one keyless record.
    EXPECT_EQ((*entry)["keyless_count"], 1);
    EXPECT_EQ((*entry)["options"]["_compare_selection"], Json::parse(R"({"history_ids": [], "session_ids": [4], "files": []})"));
    // The stored items map key 7 to 1, although two rows carry that key.
    EXPECT_EQ(eh::load_items(std::vector<std::int64_t>{*id}).get(7), std::optional<std::int64_t>(1));

    // When no format succeeded, record_history returns no id.
    written.formats = {{"xlsx", "HATA: x"}};
    EXPECT_FALSE(ce::record_history(rows, options, {9}, written));
}
