/*
 * Tests the export history text helpers and the ExportHistoryModal dialog. The table-driven tests
 * pass JSON history entries to entry_date, entry_kind, entry_files and entry_text and compare the
 * formatted strings, including locale-dependent number grouping. The fixture tests initialise the
 * bridge and the database, insert rows through add, and then open a fresh modal, so each window
 * shows what the store holds when it is constructed. DialogHooks captures every message box and
 * supplies its answer. Deletes and clears run as busy jobs that finish after the call returns, so
 * the tests wait for them with wait_until.
 */
#include "app_qt/windows/export_history.h"

#include <gtest/gtest.h>

#include <QWidget>

#include <atomic>
#include <thread>

#include "app/common/i18n.h"
#include "app/db_manager/db_manager.h"
#include "app/export_history/export_history.h"
#include "app_qt/core/bridge.h"
#include "app_qt/core/jobs.h"
#include "app_qt/core/widgets/controls.h"
#include "app_qt/support/wait.h"
#include "app_qt/windows/window_hooks.h"

namespace qv::export_history {
namespace {

using qv::test::wait_until;

// Inserts one history record and returns its id; value() assumes record_export succeeded. Each
// file gets an excel format entry, and the session and item lists are fixed, so callers vary only
// kind, files, count, the options snapshot and summary.
std::int64_t add(const std::string& kind, std::vector<std::string> files, std::int64_t count,
                 std::optional<Json> options = std::nullopt, std::string summary = {}) {
    ExportRecord r;
    r.kind = kind;
    r.session_ids = {1};
    r.formats = std::vector<std::string>(files.size(), "excel");
    r.files = std::move(files);
    r.record_count = count;
    r.items = {{11, 1}, {12, 2}};
    r.options = std::move(options);
    r.summary = std::move(summary);
    return record_export(r).value();
}

// In each case, a timestamp with seconds shrinks to day.month.year hour:minute, while a bare date
// passes through unchanged. Unknown kinds keep their raw string, and several files show the first
// name plus (+N), so three files give "a.xlsx  (+2)". A null or missing record_count prints 0, and
// 12345 is grouped as 12.345. Empty dates, empty file lists and empty summaries are dropped from
// the joined line rather than leaving empty separators.
TEST(HistoryEntryText, Table) {
    struct Case {
        Json entry;
        const char* date;
        const char* kind;
        const char* files;
        const char* text;
    };
    const Case cases[] = {
        {{{"created_at", "2026-03-09 14:05:31"},
          {"kind", "standard"},
          {"files", {"/a/b/veri.xlsx"}},
          {"record_count", 12345},
          {"summary", ""}},
         "09.03.2026 14:05",
         "Standart",
         "veri.xlsx",
         "09.03.2026 14:05  ·  Standart  ·  veri.xlsx  ·  12.345 kayıt"},
        {{{"created_at", "2026-03-09"},
          {"kind", "ozel"},
          {"files", {"/x/a.xlsx", "/x/a.xml", "/x/a.pdf"}},
          {"record_count", nullptr},
          {"summary", "Ülke: TR"}},
         "2026-03-09",
         "Özel",
         "a.xlsx  (+2)",
         "2026-03-09  ·  Özel  ·  a.xlsx  (+2)  ·  0 kayıt  ·  Ülke: TR"},
        {{{"created_at", ""}, {"kind", "yeni-tur"}, {"files", Json::array()}},
         "",
         "yeni-tur",
         "",
         "yeni-tur  ·  0 kayıt"},
        {{{"created_at", "2026-12-01 08:00:00"},
          {"kind", "reklam-meta"},
          {"files", {"liste.csv"}},
          {"record_count", 7}},
         "01.12.2026 08:00",
         "Reklam (Meta)",
         "liste.csv",
         "01.12.2026 08:00  ·  Reklam (Meta)  ·  liste.csv  ·  7 kayıt"},
    };
    for (const Case& c : cases) {
        // Prints the entry with any failure so the failing case can be identified.
        SCOPED_TRACE(c.entry.dump());
        EXPECT_EQ(entry_date(c.entry), QString(c.date));
        EXPECT_EQ(entry_kind(c.entry), QString(c.kind));
        EXPECT_EQ(entry_files(c.entry), QString(c.files));
        EXPECT_EQ(entry_text(c.entry), QString(c.text));
    }
}

// English writes the record count with "," and a single record in the singular; Turkish keeps ".".
TEST(HistoryEntryText, EnglishGroupsWithCommas) {
    const Json many = {{"created_at", "2026-03-09 14:05:31"}, {"kind", "standard"}, {"files", {"/a/veri.xlsx"}},
                       {"record_count", 3901}};
    Json one = many;
    one["record_count"] = 1;
    i18n::set_locale("en");
    const QString many_en = entry_text(many), one_en = entry_text(one);
    // Switches back to Turkish before asserting, so later tests run in Turkish whatever these
    // checks report; the last line confirms that both the kind label and the separator follow the
    // locale.
    i18n::set_locale("tr");
    EXPECT_EQ(many_en, QStringLiteral("09.03.2026 14:05  ·  Standard  ·  veri.xlsx  ·  3,901 records"));
    EXPECT_EQ(one_en, QStringLiteral("09.03.2026 14:05  ·  Standard  ·  veri.xlsx  ·  1 record"));
    EXPECT_EQ(entry_text(many), QString::fromUtf8("09.03.2026 14:05  ·  Standart  ·  veri.xlsx  ·  3.901 kayıt"));
}

// Each test starts with the bridge and database initialised. select changes the table's selected
// row, which drives the modal's button and hint updates.
class HistoryWindow : public testing::Test {
protected:
    void SetUp() override {
        ui_kit::init_bridge();
        db_manager::init_db();
    }
    void select(ExportHistoryModal& w, int row) { w.table()->selectRow(row); }
};

// With no history, the table is hidden, the empty notice is shown, and clear and delete are
// disabled. A modal built without a load callback has no load button at all. After two inserts,
// the later ozel record is row 0, so rows run newest first. The file cell abbreviates to (+2) and
// lists every path in its tooltip, and 1234567 is shown as 1.234.567, right aligned. Column widths
// are only checked against bounds.
TEST_F(HistoryWindow, RowsNewestFirstWithTooltipsAndTheEmptyNotice) {
    ExportHistoryModal empty(nullptr);
    EXPECT_EQ(empty.windowTitle(), "Dışa Aktarım Geçmişi");
    EXPECT_EQ(empty.width(), 860);
    EXPECT_FALSE(empty.table()->isVisibleTo(&empty));
    EXPECT_TRUE(empty.empty_label()->isVisibleTo(&empty));
    EXPECT_FALSE(empty.clear_button()->isEnabled());
    EXPECT_FALSE(empty.delete_button()->isEnabled());
    EXPECT_EQ(empty.load_button(), nullptr);

    add("standard", {"/d/a.xlsx", "/d/a.xml", "/d/a.pdf"}, 1234567);
    add("ozel", {"/d/o.xlsx"}, 5, Json{{"opts_version", 2}}, "Filtre özeti");
    ExportHistoryModal w(nullptr);
    ASSERT_EQ(w.table()->rowCount(), 2);
    EXPECT_TRUE(w.table()->isVisibleTo(&w));
    EXPECT_FALSE(w.empty_label()->isVisibleTo(&w));
    EXPECT_TRUE(w.clear_button()->isEnabled());
    EXPECT_EQ(w.table()->item(0, 1)->text(), "Özel");
    EXPECT_EQ(w.table()->item(0, 4)->text(), "Filtre özeti");
    EXPECT_EQ(w.table()->item(1, 2)->text(), "a.xlsx  (+2)");
    EXPECT_EQ(w.table()->item(1, 2)->toolTip(), "/d/a.xlsx\n/d/a.xml\n/d/a.pdf");
    EXPECT_EQ(w.table()->item(1, 3)->text(), "1.234.567");
    EXPECT_EQ(w.table()->item(1, 3)->toolTip(), "1.234.567");
    EXPECT_TRUE(w.table()->item(1, 3)->textAlignment() & Qt::AlignRight);
    EXPECT_GE(w.table()->columnWidth(0), 120);
    EXPECT_LE(w.table()->columnWidth(4), 300);
    EXPECT_GE(w.table()->columnWidth(4), 140);
}

// Newest first puts the ozel record with options at row 0, the bare ozel record at row 1 and the
// Google ad export at row 2. Load stays disabled with no selection and on rows 1 and 2, where the
// hint explains why; only row 0 enables it. The callback asserts that the modal is already hidden
// when it runs and receives the entry with its options.
TEST_F(HistoryWindow, OnlyACustomExportWithSettingsCanBeLoaded) {
    add("reklam-google", {"/d/g.csv"}, 3);
    add("ozel", {"/d/bare.xlsx"}, 4);  // no snapshot
    add("ozel", {"/d/o.xlsx"}, 5, Json{{"opts_version", 2}, {"mode", "all"}});
    std::optional<Json> loaded;
    ExportHistoryModal w(nullptr, [&](const Json& e) {
        EXPECT_FALSE(w.isVisible());
        loaded = e;
    });
    ASSERT_NE(w.load_button(), nullptr);
    EXPECT_FALSE(w.load_button()->isEnabled());
    EXPECT_FALSE(w.hint_label()->isVisibleTo(&w));
    for (int row : {1, 2}) {
        select(w, row);
        EXPECT_FALSE(w.load_button()->isEnabled()) << row;
        EXPECT_TRUE(w.delete_button()->isEnabled());
        EXPECT_TRUE(w.hint_label()->isVisibleTo(&w));
        EXPECT_EQ(w.hint_label()->text(),
                  "Ayar yükleme yalnız Özel Dışa Aktar kayıtlarında var (standart ve reklam "
                  "aktarımlarında filtre yoktur).");
    }
    select(w, 0);
    EXPECT_TRUE(w.load_button()->isEnabled());
    EXPECT_FALSE(w.hint_label()->isVisibleTo(&w));
    // Showing first makes the hidden check inside the callback meaningful: the dialog itself must
    // hide before calling back.
    w.show();
    w.load_button()->click();
    ASSERT_TRUE(loaded);
    EXPECT_EQ((*loaded)["options"]["mode"], "all");
    EXPECT_EQ(w.result(), QDialog::Accepted);
}

// The first delete is answered No, so only the confirmation is recorded and both records remain.
// Its text names the row-0 record, which is b.xlsx because that row was added last.
TEST_F(HistoryWindow, DeleteConfirmsThenRefillsAndAVanishedEntryFails) {
    qv::test::DialogHooks hooks;
    add("standard", {"/d/a.xlsx"}, 2);
    const std::int64_t gone = add("standard", {"/d/b.xlsx"}, 3);
    ExportHistoryModal w(nullptr);
    select(w, 0);
    hooks.answer = [](const ui_kit::MessageRequest&) { return false; };
    w.delete_current();
    ASSERT_EQ(hooks.boxes.size(), 1u);
    EXPECT_EQ(hooks.boxes[0].title, "Sil");
    EXPECT_EQ(hooks.boxes[0].yes, "Sil");
    EXPECT_EQ(hooks.boxes[0].no, "Vazgeç");
    EXPECT_TRUE(hooks.boxes[0].default_no);
    EXPECT_TRUE(hooks.boxes[0].text.startsWith("Bu aktarım geçmişten silinsin mi? (Dosya silinmez.)\n\n"));
    EXPECT_TRUE(hooks.boxes[0].text.endsWith("Standart · b.xlsx · 3 kayıt"));
    EXPECT_EQ(count(), 2);

    // With no answer set, the confirmation goes through. The selected record is removed behind the
    // window first, so the background delete fails and shows one error box, yet the table is still
    // refilled from the store with the single remaining row.
    hooks.answer = nullptr;
    ASSERT_TRUE(delete_export(gone));  // someone else removed it meanwhile
    w.delete_current();
    // While the job runs, busy reports true and the table is disabled until the job ends.
    EXPECT_TRUE(w.busy());
    EXPECT_FALSE(w.table()->isEnabled());
    ASSERT_TRUE(wait_until([&] { return !w.busy(); }));
    ASSERT_EQ(hooks.of("error").size(), 1u);
    EXPECT_EQ(hooks.of("error")[0].text, "Geçmiş kaydı silinemedi. Tekrar deneyin.");
    EXPECT_EQ(w.table()->rowCount(), 1) << "refilled";
    EXPECT_TRUE(w.table()->isEnabled());

    // This delete succeeds: no new error appears, the store is empty, the empty notice returns,
    // and clear is disabled.
    select(w, 0);
    w.delete_current();
    ASSERT_TRUE(wait_until([&] { return !w.busy(); }));
    EXPECT_EQ(hooks.of("error").size(), 1u);
    EXPECT_EQ(count(), 0);
    EXPECT_TRUE(w.empty_label()->isVisibleTo(&w));
    EXPECT_FALSE(w.clear_button()->isEnabled());
}

// Another busy job is started on an unrelated widget and spins until release is set, so a job is
// already running when the delete is requested. The delete then starts nothing: the window never
// becomes busy, its controls stay enabled, and one info box is shown.
TEST_F(HistoryWindow, ADeleteWhileAnotherJobRunsDeletesNothing) {
    qv::test::DialogHooks hooks;
    add("standard", {"/d/a.xlsx"}, 2);
    QWidget other;
    std::atomic<bool> release{false};
    bool other_done = false;
    ASSERT_TRUE(ui_kit::run_busy(
        &other, "Dışa aktar",
        [&] {
            while (!release)
                std::this_thread::yield();
        },
        [&] { other_done = true; }));
    ExportHistoryModal w(nullptr);
    select(w, 0);
    w.delete_current();
    EXPECT_FALSE(w.busy());
    EXPECT_TRUE(w.table()->isEnabled());
    EXPECT_TRUE(w.delete_button()->isEnabled());
    ASSERT_EQ(hooks.of("info").size(), 1u);
    EXPECT_EQ(hooks.of("info")[0].title, "Bilgi");
    // Releasing the other job and waiting for it proves the record was never deleted, since the
    // count is still 1 afterwards.
    release = true;
    ASSERT_TRUE(wait_until([&] { return other_done; }));
    EXPECT_EQ(count(), 1);
}

// Three records produce a confirmation whose text contains the count 3. The wait covers both the
// job ending and the store being empty. A second clear on an empty history asks nothing, so the
// recorded boxes still hold only the first confirmation.
TEST_F(HistoryWindow, ClearAllAsksWithTheCountAndEmptiesTheHistory) {
    qv::test::DialogHooks hooks;
    for (int i = 0; i < 3; ++i)
        add("standard", {"/d/a.xlsx"}, 1000);
    ExportHistoryModal w(nullptr);
    w.clear_history();
    ASSERT_TRUE(wait_until([&] { return !w.busy() && count() == 0; }));
    const auto confirms = hooks.of("confirm");
    ASSERT_EQ(confirms.size(), 1u);
    EXPECT_EQ(confirms[0].title, "Tümünü temizle");
    EXPECT_EQ(confirms[0].yes, "Tümünü temizle");
    EXPECT_TRUE(confirms[0].default_no);
    EXPECT_TRUE(confirms[0].text.startsWith("Tüm aktarım geçmişi (3 kayıt) silinsin mi?"));
    EXPECT_EQ(w.table()->rowCount(), 0);
    EXPECT_FALSE(w.clear_button()->isEnabled());
    w.clear_history();
    EXPECT_EQ(hooks.boxes.size(), 1u) << "nothing to clear: no question";
}

}  // namespace
}  // namespace qv::export_history
