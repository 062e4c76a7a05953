// The scraping page's export menu and "Eski Kayıtlar": the pre-checks in their order, the proposed and
// completed file names, the large-PDF questions, a second export while one runs, and the window hook.
#include <gtest/gtest.h>

#include <QRegularExpression>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <thread>

#include "app/db_manager/db_manager.h"
#include "app_qt/core/dialogs.h"
#include "app_qt/core/jobs.h"
#include "app_qt/core/widgets/buttons.h"
#include "app_qt/pages/scraper_page.h"
#include "tests/app_qt/pages/scan_rig.h"
#include "tests/app_qt/support/wait.h"
#include "tests/support/record_fixture.h"

namespace qv::scraper_page {
namespace {

namespace fs = std::filesystem;
namespace sm = qv::scraper_manager;
using qv::test::ScanRig;

// Lean records: the exports' size and speed are the benchmarks' business.
std::int64_t session_with(std::int64_t records) {
    if (records == 0) return qv::fixture::new_session("leer");
    fixture::RecordShape shape;
    shape.reviews = 0;
    shape.without_reviews_every = 1;
    shape.zero_rating_every = 0;
    return qv::fixture::write_session(records, shape);
}

// Answers the choosers and records what they were asked.
struct Choosers {
    std::vector<ui_kit::ChooserRequest> asked;
    std::optional<QString> answer;
    ui_kit::ChooserHook previous;
    Choosers() {
        previous = ui_kit::set_chooser_hook([this](const ui_kit::ChooserRequest& r) {
            asked.push_back(r);
            return answer;
        });
    }
    ~Choosers() { ui_kit::set_chooser_hook(previous); }
};

QString path_text(const fs::path& p) { return QString::fromStdString(p.string()); }

bool box_shown(const ScanRig& rig, const QString& title) {
    return std::any_of(rig.boxes.begin(), rig.boxes.end(), [&](const auto& b) { return b.title == title; });
}

// A job of another part of the application that holds the one job slot until released.
struct HeldJob {
    QWidget host;
    std::atomic<bool> release{false};
    HeldJob() {
        EXPECT_TRUE(ui_kit::run_busy(&host, QStringLiteral("başka"), [this] {
            while (!release.load()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }, nullptr));
    }
    ~HeldJob() {
        release = true;
        EXPECT_TRUE(qv::test::wait_until([] { return !ui_kit::export_job_running(nullptr, false); }));
        qv::test::drain_events();
    }
};

TEST(ScanExport, PreChecksRefuseInTheirOrderBeforeAnyDialog) {
    struct Case {
        const char* name;
        bool session;
        std::int64_t records;
        bool other_job;
        QString title;
        QString text;
    };
    const Case cases[] = {
        {"no session, though another job runs", false, 0, true, "Uyarı", "Önce bir arama yapın."},
        {"another job runs", true, 3, true, "Bilgi", "Başka bir dışa aktarma sürüyor. Bitmesini bekleyin ya da İptal edin."},
        {"no records", true, 0, false, "Bilgi", "Dışa aktarılacak veri yok."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScanRig rig;
        Choosers choosers;
        if (c.session) rig.page->set_session_id(session_with(c.records));
        std::optional<HeldJob> held;
        if (c.other_job) held.emplace();
        const std::vector<std::pair<const char*, std::function<void()>>> entries = {
            {"Excel", [&] { rig.page->export_excel(); }},
            {"XML", [&] { rig.page->export_xml(); }},
            {"PDF", [&] { rig.page->export_pdf(); }},
            {"Toplu", [&] { rig.page->export_all(); }},
        };
        for (const auto& [entry, run] : entries) {
            SCOPED_TRACE(entry);
            rig.boxes.clear();
            run();
            ASSERT_EQ(rig.boxes.size(), 1u);
            EXPECT_EQ(rig.boxes[0].title, c.title);
            EXPECT_EQ(rig.boxes[0].text, c.text);
        }
        EXPECT_TRUE(choosers.asked.empty());
    }
}

TEST(ScanExport, CustomAndAudienceExportsNeedASessionAndOpenForIt) {
    ScanRig rig;
    std::vector<std::pair<std::int64_t, QString>> opened;
    // The rig's page has no export windows wired; a page with recording hooks stands beside it.
    ScraperPageDeps deps;
    deps.open_custom_export = [&](QWidget*, std::int64_t sid, const QString& base) { opened.emplace_back(sid, base); };
    deps.open_audience_export = [&](QWidget*, std::int64_t sid, const QString& platform) {
        opened.emplace_back(sid, platform);
    };
    deps.system_info = [] { return Json::object(); };
    ScraperPage page(nullptr, std::move(deps));

    page.export_custom();
    page.export_google_audience();
    page.export_meta_audience();
    ASSERT_EQ(rig.boxes.size(), 3u);
    for (const auto& box : rig.boxes) EXPECT_EQ(box.text, "Önce bir arama yapın.");
    EXPECT_TRUE(opened.empty());

    page.set_session_id(session_with(2));
    page.export_custom();
    page.export_google_audience();
    page.export_meta_audience();
    ASSERT_EQ(opened.size(), 3u);
    EXPECT_EQ(opened[0].first, *page.session_id());
    EXPECT_TRUE(QRegularExpression("^google_data_\\d{8}_\\d{6}$").match(opened[0].second).hasMatch())
        << opened[0].second.toStdString();
    EXPECT_EQ(opened[1].second, "google");
    EXPECT_EQ(opened[2].second, "meta");
}

TEST(ScanExport, OneFormatProposesAStampedNameAndAppendsTheExtension) {
    struct Case {
        std::function<void(ScraperPage&)> run;
        QString chosen;    // file name in the temp folder
        QString expected;  // the file written
        QString label;
        QString filter;
    };
    const Case cases[] = {
        {[](ScraperPage& p) { p.export_excel(); }, "liste", "liste.xlsx", "Excel", "Excel (*.xlsx)"},
        {[](ScraperPage& p) { p.export_xml(); }, "LISTE.XML", "LISTE.XML", "XML", "XML (*.xml)"},
        {[](ScraperPage& p) { p.export_pdf(); }, "rapor.pdf.eski", "rapor.pdf.eski.pdf", "PDF", "PDF (*.pdf)"},
    };
    ScanRig rig;
    rig.page->set_session_id(session_with(4));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected.toStdString());
        Choosers choosers;
        choosers.answer = path_text(rig.dir / c.chosen.toStdString());
        rig.boxes.clear();
        c.run(*rig.page);
        ASSERT_EQ(choosers.asked.size(), 1u);
        EXPECT_EQ(choosers.asked[0].kind, "save");
        EXPECT_TRUE(choosers.asked[0].title.isEmpty());
        const QString ext = c.filter.mid(c.filter.indexOf('.'), c.filter.size() - c.filter.indexOf('.') - 1);
        EXPECT_TRUE(QRegularExpression("^google_data_\\d{8}_\\d{6}\\" + ext + "$").match(choosers.asked[0].default_name).hasMatch())
            << choosers.asked[0].default_name.toStdString();
        EXPECT_EQ(choosers.asked[0].filters, c.filter);
        ASSERT_TRUE(qv::test::wait_until([&] { return box_shown(rig, "Başarılı"); }, 60000));
        const fs::path written = rig.dir / c.expected.toStdString();
        EXPECT_EQ(rig.boxes.back().text, c.label + ":\n" + path_text(written));
        EXPECT_TRUE(fs::exists(written));
        EXPECT_GT(fs::file_size(written), 0u);
    }
}

TEST(ScanExport, TwentyFiveThousandRecordsAskAboutThePdfAndReportItSkipped) {
    ScanRig rig;
    rig.page->set_session_id(session_with(25000));
    Choosers choosers;

    // One PDF: "Vazgeç" is the default answer and stops before the save dialog.
    rig.page->export_pdf();
    ASSERT_EQ(rig.boxes.size(), 1u);
    EXPECT_EQ(rig.boxes[0].kind, "confirm");
    EXPECT_EQ(rig.boxes[0].title, "Çok fazla kayıt");
    EXPECT_EQ(rig.boxes[0].yes, "Yine de devam et");
    EXPECT_TRUE(rig.boxes[0].default_no);
    EXPECT_TRUE(choosers.asked.empty());

    // All three: the PDF is left out when the user keeps the default.
    rig.boxes.clear();
    const fs::path folder = rig.dir / "ciktilar";
    fs::create_directories(folder);
    choosers.answer = path_text(folder);
    rig.page->export_all();
    ASSERT_EQ(choosers.asked.size(), 1u);
    EXPECT_EQ(choosers.asked[0].kind, "dir");
    EXPECT_EQ(choosers.asked[0].title, "Kayıt klasörü seçin");
    ASSERT_FALSE(rig.boxes.empty());
    EXPECT_EQ(rig.boxes[0].title, "Çok fazla kayıt");
    EXPECT_EQ(rig.boxes[0].yes, "PDF'i de oluştur");
    // Writing 25,000 records twice takes seconds on an idle machine and minutes on a loaded one: a hang guard,
    // inside the 300 s time-out of the test program so that it can act (the set-up above takes its share).
    ASSERT_TRUE(qv::test::wait_until([&] { return box_shown(rig, "Başarılı"); }, 240000));
    const QString report = rig.boxes.back().text;
    EXPECT_TRUE(report.startsWith("25000 kayıt aktarıldı:")) << report.toStdString();
    EXPECT_TRUE(report.endsWith("PDF: atlandı")) << report.toStdString();
    std::vector<std::string> written;
    for (const auto& entry : fs::directory_iterator(folder)) written.push_back(entry.path().extension().string());
    std::sort(written.begin(), written.end());
    EXPECT_EQ(written, (std::vector<std::string>{".xlsx", ".xml"}));
}

TEST(ScanExport, ASecondExportWhileTheFirstRunsIsRefused) {
    ScanRig rig;
    rig.page->set_session_id(session_with(5));
    Choosers choosers;
    choosers.answer = path_text(rig.dir / "bir.xlsx");
    rig.page->export_excel();
    // The job's end reaches the GUI thread only through the event loop: the slot is still taken here.
    rig.page->export_xml();
    ASSERT_EQ(choosers.asked.size(), 1u) << "the second export asks for no file";
    ASSERT_EQ(rig.boxes.size(), 1u);
    EXPECT_EQ(rig.boxes[0].text, "Başka bir dışa aktarma sürüyor. Bitmesini bekleyin ya da İptal edin.");
    ASSERT_TRUE(qv::test::wait_until([&] { return box_shown(rig, "Başarılı"); }, 60000));
    EXPECT_TRUE(fs::exists(rig.dir / "bir.xlsx"));
}

TEST(ScanExport, PastRecordsOpenThroughTheHookWithTheRunningSessionOnly) {
    ScanRig rig({{"places_per_query", 2}, {"delay_ms", 150}});
    // Without a window the button opens nothing and shows no box.
    rig.page->old_btn->click();
    EXPECT_TRUE(rig.boxes.empty());

    std::vector<std::optional<std::int64_t>> actives;
    std::vector<QPointer<QWidget>> windows;
    rig.old_records = [&](ScraperPage& page, std::optional<std::int64_t> active) -> QWidget* {
        actives.push_back(active);
        windows.emplace_back(new QWidget(&page, Qt::Window));
        return windows.back();
    };
    rig.page->old_btn->click();
    ASSERT_EQ(actives.size(), 1u);
    EXPECT_EQ(actives[0], std::nullopt);
    ASSERT_TRUE(windows[0]);
    EXPECT_TRUE(windows[0]->isVisible()) << "the page shows what the hook built";

    // A running scan's session is the active one; once paused it may be continued from the window.
    const auto runner = rig.start_konya_scan("fast");
    ASSERT_TRUE(runner);
    ASSERT_TRUE(qv::test::wait_until([&] { return runner->state() == sm::ScraperState::RUNNING; }, 60000));
    rig.page->old_btn->click();
    ASSERT_EQ(actives.size(), 2u);
    EXPECT_EQ(actives[1], runner->session_id());

    rig.page->pause_btn->click();
    ASSERT_TRUE(qv::test::wait_until([&] { return !runner->run_thread_alive(); }, 60000));
    qv::test::drain_events();
    ASSERT_EQ(runner->state(), sm::ScraperState::PAUSED);
    rig.page->old_btn->click();
    ASSERT_EQ(actives.size(), 3u);
    EXPECT_EQ(actives[2], std::nullopt);
}

}  // namespace
}  // namespace qv::scraper_page
