// The custom export run end to end, offscreen: press, summary, targets, the write job, history and report.
#include "app_qt/windows/custom_export_run.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QFrame>
#include <QLabel>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/db_manager/db_manager.h"
#include "app/export_history/export_history.h"
#include "app/export_manager/export_errors.h"
#include "app/export_manager/pdf/pdf_writer.h"
#include "app_qt/core/bridge.h"
#include "app_qt/core/jobs.h"
#include "app_qt/core/widgets/chips.h"
#include "app_qt/core/widgets/inputs.h"
#include "app_qt/support/wait.h"
#include "app_qt/windows/custom_export.h"
#include "support/faulty_file_ops.h"
#include "support/record_fixture.h"
#include "support/temp_dir.h"
#include "window_hooks.h"

namespace qv::custom_export {
namespace {

namespace fs = std::filesystem;
namespace em = qv::export_manager;
using ui_kit::ChooserRequest;
using ui_kit::MessageRequest;

// Paths go through std::string, so the chooser answers and the expected box texts use the same
// form of each path.
QString qpath(const fs::path& path) { return QString::fromStdString(path.string()); }

// Writes a one-byte file so that the name counts as taken. On a failed open, ASSERT_NE returns
// from this helper only, and the calling test goes on.
void create_file(const fs::path& path) {
    std::FILE* f = std::fopen(path.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fputs("x", f);
    std::fclose(f);
}

// The texts of the toasts shown in `window`.
QStringList toasts(QWidget* window) {
    // Looks only at direct children named "QvToast", so toasts of nested widgets are not counted.
    // The labels of each toast are joined with spaces, leaving out a label whose whole text is
    // U+00D7.
    QStringList out;
    for (QFrame* bar : window->findChildren<QFrame*>("QvToast", Qt::FindDirectChildrenOnly)) {
        QStringList parts;
        for (QLabel* label : bar->findChildren<QLabel*>()) {
            if (label->text() != QString(QChar(0x00D7))) parts << label->text();
        }
        out << parts.join(" ").remove(QChar(0x200B));  // break points in long words
    }
    return out;
}

// Counts every export recorded in the history. SetUp empties it, so each test counts from zero.
std::int64_t history_count() { return export_history::count(); }

class CustomExportRun : public testing::Test {
protected:
    // The host is shown at a fixed size because windows open with it as parent. A toast raised
    // after a window closes lands on the host.
    void SetUp() override {
        ui_kit::init_bridge();
        db_manager::init_db();
        export_history::clear_all();
        // Saved as the last-used options so that a window does not pick up settings left by an
        // earlier test.
        TemplateStore().save_last(ExportOptions{});  // every run starts from the defaults
        host.resize(900, 700);
        host.show();
    }
    // Drops any writer override a test installed, then waits for a running export job to end, so
    // that no job outlives the temporary folder or the host.
    void TearDown() override {
        detail::set_export_funcs(std::nullopt);
        test::wait_until([] { return !ui_kit::export_job_running(nullptr, false); });
        test::drain_events();
    }

    // `bound_ms` only keeps a broken test from hanging; a large session on a loaded machine needs minutes.
    std::unique_ptr<CustomExportModal> open(std::vector<std::int64_t> ids, const QString& base = {},
                                            int bound_ms = 60000) {
        // EXPECT rather than ASSERT, so that the window is returned even if the load overran the
        // bound and the test can still report what it saw.
        auto window = std::make_unique<CustomExportModal>(&host, std::move(ids), base);
        window->show();
        EXPECT_TRUE(test::wait_until([&] { return !window->busy(); }, bound_ms));
        return window;
    }
    // Presses the main button and waits for the build, the boxes and a started write to end, all within
    // `bound_ms`.
    void press(CustomExportModal& window, int bound_ms = 60000) {
        // On failure this prints the window's blocking message, which tells why the button was
        // off.
        ASSERT_TRUE(window.save_button()->isEnabled()) << window.blocking_message().toStdString();
        QElapsedTimer timer;
        timer.start();
        window.save_button()->click();
        // The time the build took comes out of the job's budget. With a bound of 60000 and a build
        // of 1500 ms, the job gets 58500 ms; std::max keeps it from going negative.
        ASSERT_TRUE(test::wait_until([&] { return !window.busy(); }, bound_ms));
        const int left = std::max(0, bound_ms - static_cast<int>(timer.elapsed()));
        ASSERT_TRUE(test::wait_until([] { return !ui_kit::export_job_running(nullptr, false); }, left));
        test::drain_events();
    }
    // An export of the session's "Kafe" rows into `file`, recorded in the history.
    void export_cafes(std::int64_t session, const fs::path& file) {
        // Leaves exactly one history entry holding the session's "Kafe" rows. The comparison tests
        // match against that entry.
        test::DialogHooks hooks;
        hooks.choose = [&](const ChooserRequest&) -> std::optional<QString> { return qpath(file); };
        auto window = open({session});
        window->category_select()->set_selected({"Kafe"}, true);
        press(*window);
        ASSERT_EQ(history_count(), 1) << hooks.dump();
    }

    // Outlives each window, so toasts raised after a window closes can still be read here.
    QWidget host;
    test::TempDir dir;
};

TEST_F(CustomExportRun, OneFileIsWrittenRecordedReportedAndTheWindowCloses) {
    test::DialogHooks hooks;
    // The chooser answer has no extension, and the run adds ".xlsx" to it. The expected success
    // text names "liste.xlsx".
    hooks.choose = [&](const ChooserRequest&) -> std::optional<QString> { return qpath(dir.path() / "liste"); };
    auto window = open({fixture::write_session(6)}, "liste");
    press(*window);
    ASSERT_EQ(hooks.choosers.size(), 1u);
    EXPECT_EQ(hooks.choosers[0].kind, "save");
    EXPECT_EQ(hooks.choosers[0].title, "Kaydet");
    EXPECT_EQ(hooks.choosers[0].default_name, "liste.xlsx");
    EXPECT_EQ(hooks.choosers[0].filters, "Excel (*.xlsx)");
    const auto confirms = hooks.of("confirm");
    ASSERT_EQ(confirms.size(), 1u) << hooks.dump();
    EXPECT_EQ(confirms[0].title, "Özel Dışa Aktar");
    EXPECT_EQ(confirms[0].yes, "Kaydet");
    EXPECT_EQ(confirms[0].no, "Vazgeç");
    EXPECT_TRUE(fs::exists(dir.path() / "liste.xlsx"));
    const auto infos = hooks.of("info");
    ASSERT_EQ(infos.size(), 1u) << hooks.dump();
    EXPECT_EQ(infos[0].title, "Başarılı");
    EXPECT_EQ(infos[0].text, "6 kayıt aktarıldı:\n\n" + qpath(dir.path() / "liste.xlsx"));
    const auto entries = export_history::list_exports();
    ASSERT_EQ(entries.size(), 1u);
    // One history entry is written for a run of this window, with kind "ozel" and the count of
    // records written.
    EXPECT_EQ(entries[0]["kind"], "ozel");
    EXPECT_EQ(entries[0]["record_count"], 6);
    EXPECT_FALSE(window->isVisible());
}

TEST_F(CustomExportRun, TheExtensionIsAddedUnlessPresentInAnyCase) {
    struct Case {
        const char* chosen;
        const char* written;
    };
    // "L.XLSX" keeps its name, so the extension check ignores case. "a.xml" has a different
    // extension and gains ".xlsx" after it. Each case uses a new name in the same folder, so the
    // cases cannot collide.
    for (const Case c : {Case{"liste", "liste.xlsx"}, Case{"L.XLSX", "L.XLSX"}, Case{"a.xml", "a.xml.xlsx"}}) {
        test::DialogHooks hooks;
        hooks.choose = [&](const ChooserRequest&) -> std::optional<QString> { return qpath(dir.path() / c.chosen); };
        auto window = open({fixture::write_session(2)});
        press(*window);
        EXPECT_TRUE(fs::exists(dir.path() / c.written)) << c.chosen << "\n" << hooks.dump();
    }
}

TEST_F(CustomExportRun, MatchedRecordsGoToTheNextFreeSecondFile) {
    const std::int64_t session = fixture::write_session(6);
    export_cafes(session, dir.path() / "kafeler.xlsx");
    // Taking the plain matched name pushes the matched file to the "_2" suffix, while "liste.xlsx"
    // itself is still free.
    create_file(dir.path() / "liste_eslesenler.xlsx");

    test::DialogHooks hooks;
    hooks.choose = [&](const ChooserRequest&) -> std::optional<QString> { return qpath(dir.path() / "liste.xlsx"); };
    auto window = open({session});
    ExportOptions o;
    o.compare_mode = "new_only";
    o.compare_sources = {"history"};
    o.matched_file = true;
    window->apply_options(o);
    press(*window);
    EXPECT_TRUE(fs::exists(dir.path() / "liste.xlsx"));
    EXPECT_TRUE(fs::exists(dir.path() / "liste_eslesenler_2.xlsx")) << hooks.dump();
    ASSERT_FALSE(hooks.of("info").empty()) << hooks.dump();
    // new_only against the history leaves 4 of the 6 records for the main file, and the 2 that
    // match the earlier "Kafe" export go to the matched file.
    EXPECT_EQ(hooks.of("info").back().text, "4 kayıt aktarıldı:\n\n" + qpath(dir.path() / "liste.xlsx"));
    // The window closed after the success: the toast sits on the host.
    EXPECT_FALSE(window->isVisible());
    EXPECT_TRUE(
        toasts(&host).contains("Eşleşenler ayrıca kaydedildi: " + qpath(dir.path() / "liste_eslesenler_2.xlsx")))
        << toasts(&host).join("|").toStdString();
    // One entry from export_cafes and one for this run. The matched file adds no entry of its own.
    EXPECT_EQ(history_count(), 2);
}

TEST_F(CustomExportRun, ThreeFormatsWithAMatchedBaseThatIsTaken) {
    const std::int64_t session = fixture::write_session(6);
    export_cafes(session, dir.path() / "kafeler.xlsx");
    const fs::path folder = dir.path() / "out";
    fs::create_directories(folder);
    create_file(folder / "b_eslesenler.pdf");

    test::DialogHooks hooks;
    // With fmt "all" only a folder is asked for, so any other chooser kind is refused.
    hooks.choose = [&](const ChooserRequest& r) -> std::optional<QString> {
        return r.kind == "dir" ? std::optional<QString>(qpath(folder)) : std::nullopt;
    };
    auto window = open({session}, "b");
    ExportOptions o;
    o.fmt = "all";
    o.compare_mode = "new_only";
    o.compare_sources = {"history"};
    o.matched_file = true;
    window->apply_options(o);
    press(*window);
    ASSERT_EQ(hooks.choosers.size(), 1u);
    EXPECT_EQ(hooks.choosers[0].title, "Kayıt klasörü seçin");
    // Only b_eslesenler.pdf was taken, yet all three matched files move to "_2". The matched base
    // is chosen once for every format.
    for (const char* name : {"b.xlsx", "b.xml", "b.pdf", "b_eslesenler_2.xlsx", "b_eslesenler_2.xml",
                             "b_eslesenler_2.pdf"}) {
        EXPECT_TRUE(fs::exists(folder / name)) << name << "\n" << hooks.dump();
    }
    EXPECT_EQ(history_count(), 2);
    EXPECT_FALSE(window->isVisible());
}

TEST_F(CustomExportRun, EveryFormatFailingLeavesNoHistoryAndTheWindowOpen) {
    // Each writer is wrapped so that it writes through FaultyFileOps. With rename_error set, every
    // format fails at its rename.
    auto ops = std::make_shared<test::FaultyFileOps>();
    ops->rename_error = EACCES;
    em::ExportFuncs funcs = em::standard_export_funcs();
    // The options are copied so that only file_ops changes. Capturing the shared_ptr keeps the ops
    // alive for as long as the installed funcs are held.
    auto through = [ops](em::WriterFn writer) {
        return [ops, writer](em::RecordSource& src, const fs::path& path, const em::WriterOptions& options) {
            em::WriterOptions o = options;
            o.file_ops = ops.get();
            writer(src, path, o);
        };
    };
    funcs.xlsx = through(funcs.xlsx);
    funcs.xml = through(funcs.xml);
    funcs.pdf = through(funcs.pdf);
    detail::set_export_funcs(funcs);

    test::DialogHooks hooks;
    hooks.choose = [&](const ChooserRequest&) -> std::optional<QString> { return qpath(dir.path()); };
    auto window = open({fixture::write_session(3)}, "c");
    ExportOptions o = window->options();
    o.fmt = "all";
    window->apply_options(o);
    press(*window);
    EXPECT_EQ(history_count(), 0);
    EXPECT_FALSE(hooks.of("warn").empty()) << hooks.dump();
    EXPECT_TRUE(window->isVisible());
    EXPECT_FALSE(window->busy());
    // No file was saved, so the toast for a failed history write must not appear either.
    EXPECT_FALSE(toasts(window.get()).contains("Aktarım geçmişine yazılamadı; dosya kaydedildi."));
}

TEST_F(CustomExportRun, ALargeThreeFormatExportThatSkipsThePdfSkipsItEverywhere) {
    qv::fixture::RecordShape bare;
    bare.reviews = 0;
    // 20100 records without reviews keep the session large while its records stay small.
    const std::int64_t session = fixture::write_session(20100, bare);
    // Writers that only mark their file: the flow is under test here, not the formats.
    em::ExportFuncs funcs;
    const em::WriterFn mark = [](em::RecordSource&, const fs::path& path, const em::WriterOptions&) {
        create_file(path);
    };
    funcs.xlsx = funcs.xml = funcs.pdf = mark;
    detail::set_export_funcs(funcs);
    const fs::path folder = dir.path() / "buyuk";
    fs::create_directories(folder);

    test::DialogHooks hooks;
    hooks.choose = [&](const ChooserRequest&) -> std::optional<QString> { return qpath(folder); };
    // Every box is answered yes except the one about too many records, so the run goes on without
    // the PDF.
    hooks.answer = [](const MessageRequest& r) { return r.title != "Çok fazla kayıt"; };  // "PDF'i atla"
    // Hang guards for the load and the export of a large session on a loaded machine, together inside the
    // 300 s time-out of the test program so that they can act.
    constexpr int large_bound = 120000;
    auto window = open({session}, "g", large_bound);
    ASSERT_FALSE(window->busy());
    export_history::ExportRecord earlier;
    earlier.kind = "ozel";
    earlier.formats = {"excel"};
    earlier.files = {"/x/onceki.xlsx"};
    // The first 50 loaded rows go into a history entry made here. new_only then leaves 20100 - 50
    // = 20050 records, which the success text starts with.
    for (std::size_t i = 0; i < 50; ++i) earlier.items.emplace_back(*(*window->records())[i]->bk, std::nullopt);
    earlier.record_count = 50;
    ASSERT_TRUE(export_history::record_export(earlier));
    // The entry is written after the load, so the comparison lists are filled again for the window
    // to see it.
    window->refill_compare_lists();
    ExportOptions o;
    o.fmt = "all";
    o.compare_mode = "new_only";
    o.compare_sources = {"history"};
    o.matched_file = true;
    window->apply_options(o);
    press(*window, large_bound);

    for (const char* name : {"g.xlsx", "g.xml", "g_eslesenler.xlsx", "g_eslesenler.xml"})
        EXPECT_TRUE(fs::exists(folder / name)) << name << "\n" << hooks.dump();
    // Neither the main PDF nor the matched PDF is written once the PDF is skipped.
    EXPECT_FALSE(fs::exists(folder / "g.pdf"));
    EXPECT_FALSE(fs::exists(folder / "g_eslesenler.pdf"));
    const auto infos = hooks.of("info");
    ASSERT_FALSE(infos.empty()) << hooks.dump();
    EXPECT_TRUE(infos.back().text.startsWith("20050 kayıt aktarıldı:")) << infos.back().text.toStdString();
    EXPECT_TRUE(infos.back().text.endsWith("PDF: atlandı")) << infos.back().text.toStdString();
    const auto entries = export_history::list_exports();
    ASSERT_EQ(entries.size(), 2u);
    // The entry for this run comes first in the list and names only the formats that were written.
    EXPECT_EQ(entries[0]["formats"], Json::array({"excel", "xml"}));
}

// A writer that holds until released or cancelled, then writes for real.
struct HeldWriter {
    // Shared atomics let the copy of the writer held by the job and the test see the same flags.
    std::shared_ptr<std::atomic<bool>> release = std::make_shared<std::atomic<bool>>(false);
    std::shared_ptr<std::atomic<bool>> entered = std::make_shared<std::atomic<bool>>(false);
    em::ExportFuncs funcs() const {
        em::ExportFuncs out = em::standard_export_funcs();
        out.xlsx = [release = release, entered = entered](em::RecordSource& src, const fs::path& path,
                                                          const em::WriterOptions& options) {
            entered->store(true);
            // Polls every 5 ms. When the job's cancel callback reports true it throws
            // ExportCancelled, so the write ends without creating the file.
            while (!release->load()) {
                if (options.cancel && options.cancel()) throw em::ExportCancelled();
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
            em::export_excel(src, path, options);
        };
        return out;
    }
};

TEST_F(CustomExportRun, CancellingTheWriteLeavesNoHistoryAndKeepsTheWindow) {
    HeldWriter held;
    detail::set_export_funcs(held.funcs());
    test::DialogHooks hooks;
    hooks.choose = [&](const ChooserRequest&) -> std::optional<QString> { return qpath(dir.path() / "x.xlsx"); };
    auto window = open({fixture::write_session(3)});
    // Clicking without press(), because press() would wait for the job, and the job is held until
    // released.
    window->save_button()->click();
    ASSERT_TRUE(test::wait_until([&] { return held.entered->load(); }));
    EXPECT_EQ(window->save_button()->text(), "İşlem sürüyor…");
    EXPECT_FALSE(window->save_button()->isEnabled());
    auto* panel = window->findChild<ui_kit::QvJobPanel*>();
    ASSERT_NE(panel, nullptr);
    EXPECT_EQ(panel->title_label->text(), "Dışa aktarılıyor…");
    // The cancel button of the job panel reaches the writer through options.cancel, and the writer
    // throws.
    panel->cancel_btn->click();
    ASSERT_TRUE(test::wait_until([] { return !ui_kit::export_job_running(nullptr, false); }));
    test::drain_events();
    EXPECT_EQ(history_count(), 0);
    EXPECT_TRUE(toasts(window.get()).contains("Dışa aktarma iptal edildi.")) << toasts(window.get()).join("|").toStdString();
    EXPECT_TRUE(window->isVisible());
    EXPECT_FALSE(window->busy());
    // The button gets its idle text back, so the window can run again.
    EXPECT_EQ(window->save_button()->text(), "Özeti Gör ve Kaydet");
}

TEST_F(CustomExportRun, ClosingDuringTheWriteLetsTheJobFinishAndReport) {
    HeldWriter held;
    detail::set_export_funcs(held.funcs());
    test::DialogHooks hooks;
    hooks.choose = [&](const ChooserRequest&) -> std::optional<QString> { return qpath(dir.path() / "y.xlsx"); };
    auto window = open({fixture::write_session(3)});
    window->save_button()->click();
    ASSERT_TRUE(test::wait_until([&] { return held.entered->load(); }));
    // The window is closed and destroyed while the writer is still held. The job must finish on
    // its own and still show its success box.
    window->reject();
    window.reset();
    held.release->store(true);
    ASSERT_TRUE(test::wait_until([] { return !ui_kit::export_job_running(nullptr, false); }));
    test::drain_events();
    EXPECT_TRUE(fs::exists(dir.path() / "y.xlsx"));
    EXPECT_EQ(history_count(), 1);
    ASSERT_EQ(hooks.of("info").size(), 1u) << hooks.dump();
    EXPECT_EQ(hooks.of("info")[0].title, "Başarılı");
}

TEST_F(CustomExportRun, StopsBeforeTheJobLeaveNothingWritten) {
    const std::int64_t session = fixture::write_session(3);
    {
        // Summary refused: the settings of the press are the last used ones all the same.
        test::DialogHooks hooks;
        // Every confirm is refused, so the run stops at the summary before any chooser opens.
        hooks.answer = [](const MessageRequest& r) { return r.kind != "confirm"; };
        auto window = open({session});
        window->name_include_edit()->setText("İşletme");
        press(*window);
        EXPECT_TRUE(hooks.choosers.empty());
        // The options of a refused press are still stored as the last-used ones.
        EXPECT_EQ(TemplateStore().load_last().name_include, "İşletme");
        EXPECT_TRUE(window->isVisible());
        EXPECT_TRUE(window->save_button()->isEnabled());
    }
    {
        // Another job holds the slot: the kit says so and no chooser opens.
        std::atomic<bool> release{false};
        // This job takes the only slot until `release` is set, and it is released before the block
        // ends. Its lambda captures `release` by reference.
        ASSERT_TRUE(ui_kit::run_busy(&host, "başka", [&] {
            while (!release.load()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }, nullptr));
        test::DialogHooks hooks;
        hooks.choose = [&](const ChooserRequest&) -> std::optional<QString> { return qpath(dir.path() / "z.xlsx"); };
        auto window = open({session});
        window->save_button()->click();
        ASSERT_TRUE(test::wait_until([&] { return !window->busy(); }));
        release.store(true);
        ASSERT_TRUE(test::wait_until([] { return !ui_kit::export_job_running(nullptr, false); }));
        EXPECT_TRUE(hooks.choosers.empty());
        ASSERT_EQ(hooks.of("info").size(), 1u) << hooks.dump();
        // The press finds the slot taken, shows this one box and opens no chooser.
        EXPECT_EQ(hooks.of("info")[0].text, "Başka bir dışa aktarma sürüyor. Bitmesini bekleyin ya da İptal edin.");
        EXPECT_FALSE(fs::exists(dir.path() / "z.xlsx"));
    }
    {
        // Closed during the build: no box at all.
        test::DialogHooks hooks;
        auto window = open({session});
        window->save_button()->click();
        // The window is closed right after the click, while the build is still running.
        window->reject();
        // The predicate is never true, so this pumps events for 300 ms, giving any late box the
        // time to appear.
        test::wait_until([] { return false; }, 300);
        EXPECT_TRUE(hooks.boxes.empty()) << hooks.dump();
    }
    {
        // Nothing kept: the summary as a warning.
        test::DialogHooks hooks;
        auto window = open({session});
        // No record matches this name, so the summary is shown as a warning, no confirm is asked
        // and no file is made.
        window->name_include_edit()->setText("yokböyle");
        press(*window);
        ASSERT_EQ(hooks.of("warn").size(), 1u) << hooks.dump();
        EXPECT_EQ(hooks.of("warn")[0].title, "Özel Dışa Aktar");
        EXPECT_TRUE(hooks.of("warn")[0].text.endsWith("\n\nDosya oluşturulmadı."));
        EXPECT_TRUE(hooks.of("confirm").empty());
    }
    // None of the four stops wrote a history entry.
    EXPECT_EQ(history_count(), 0);
}

TEST(CustomExportFreeNames, NextFreePathAndBase) {
    test::TempDir dir;
    // A free name is returned unchanged. Once a and a_2 are taken, numbering goes on at a_3; the
    // first suffix used is 2.
    EXPECT_EQ(detail::free_path(dir.path() / "a.xlsx"), dir.path() / "a.xlsx");
    create_file(dir.path() / "a.xlsx");
    create_file(dir.path() / "a_2.xlsx");
    EXPECT_EQ(detail::free_path(dir.path() / "a.xlsx"), dir.path() / "a_3.xlsx");
    EXPECT_EQ(detail::free_base(dir.path(), "b"), "b");
    create_file(dir.path() / "b.xml");
    create_file(dir.path() / "b_2.pdf");
    // b.xml takes the base "b" and b_2.pdf takes "b_2", so a base counts as taken whatever the
    // extension of the existing file.
    EXPECT_EQ(detail::free_base(dir.path(), "b"), "b_3");
}

TEST(CustomExportOpen, NoSessionsSaysSoAndOpensNothing) {
    ui_kit::init_bridge();
    test::DialogHooks hooks;
    // No session is given, so only one info box is shown and no window is made.
    open_custom_export(nullptr, {std::nullopt, std::nullopt});
    ASSERT_EQ(hooks.boxes.size(), 1u);
    EXPECT_EQ(hooks.boxes[0].title, "Bilgi");
    EXPECT_EQ(hooks.boxes[0].text, "Dışa aktarılacak veri yok.");
}

TEST(CustomExportOpen, RunsTheWindowModallyAndLetsItsDataGo) {
    ui_kit::init_bridge();
    db_manager::init_db();
    const std::int64_t session = fixture::write_session(2);
    QPointer<CustomExportModal> seen;
    // open_custom_export runs the window modally, so this zero-delay timer fires inside that loop.
    // An ASSERT here returns from the lambda only. Rejecting the window once it has loaded ends
    // the loop.
    QTimer::singleShot(0, [&] {
        for (const auto& w : detail::live_windows()) seen = w;
        ASSERT_TRUE(seen);
        EXPECT_EQ(seen->session_ids(), std::vector<std::int64_t>{session});
        EXPECT_TRUE(seen->base_name().startsWith("ozel_aktarim_"));
        test::wait_until([&] { return !seen->busy(); });
        seen->reject();
    });
    open_custom_export(nullptr, {std::nullopt, session});
    ASSERT_TRUE(seen);
    // After the modal run the window has let its rows go.
    EXPECT_FALSE(seen->records());
    // The window was queued for deferred deletion. Sending DeferredDelete events destroys it, and
    // the QPointer becomes null.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(seen);
}

}  // namespace
}  // namespace qv::custom_export
