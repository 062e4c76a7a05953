// scan_status_shots <out_dir>: the scraping page's status and e-mail lines through a run's states, on the
// stand-in engine, with no vendor host (no push starts), under
//   xvfb-run -a -s "-screen 0 1600x1000x24" scan_status_shots <out_dir>
// with LOCALAPPDATA pointed at a temporary folder. States: the missing-limit warning and the ready text once
// a limit is typed; the running count after chunks have ended; paused and cancelled with no push; the
// e-mail line after the cancel; the cancelled session loaded into the form for editing; a finished scan
// whose places all lay outside the chosen province, in Turkish and in English. Each as <state>_light.png and <state>_dark.png (the page), and <state>_bar_*.png
// (the line under the table). Prints one line per check; non-zero when one fails (77 without a display).
#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QLabel>
#include <QStackedWidget>
#include <QWindow>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "app/browser_setup/browser_setup.h"
#include "app/common/i18n.h"
#include "app/db_manager/sessions.h"
#include "app/scraper_manager/scraper_manager.h"
#include "app_qt/core/dialogs.h"
#include "app_qt/core/widgets/buttons.h"
#include "app_qt/core/widgets/controls.h"
#include "app_qt/core/widgets/inputs.h"
#include "app_qt/core/widgets/status_line.h"
#include "app_qt/pages/scraper_page.h"
#include "app_qt/pages/scraper_widgets.h"
#include "tests/windows/walk_support/app_setup.h"
#include "tests/windows/walk_support/events.h"
#include "tests/windows/walk_support/report.h"
#include "tests/windows/walk_support/shots.h"

namespace {

using namespace qv;
namespace fs = std::filesystem;
namespace sm = qv::scraper_manager;
using walk::report;

QString out_dir;
std::string scenario_path;

void scenario(const Json& s) { std::ofstream(scenario_path) << s.dump(); }

sm::EngineHooks standin_hooks(const std::shared_ptr<sm::EngineProcessState>& settled) {
    sm::EngineChoice::Setup setup;
    setup.process = settled.get();
    sm::EngineHooks hooks = sm::engine_hooks(std::make_shared<sm::EngineChoice>(setup));
    hooks.engine_file = [](std::string_view) { return fs::path(QV_WALK_MAPSVC); };
    hooks.installer_env = [](std::string_view set, const platform::Environment& base) {
        auto env = browser_setup::engine_env(set, base);
        env["QV_MAPSVC_SCENARIO"] = scenario_path;
        return env;
    };
    return hooks;
}

void shoot(scraper_page::ScraperPage& page, const QString& name) {
    QWidget* bar = page.status_lbl->parentWidget();
    walk::in_light_and_dark(
        [&](bool dark) {
            const QString mode = walk::mode_name(dark);
            walk::save_shot(page.grab(), QDir(out_dir).filePath(name + "_" + mode + ".png"));
            walk::save_shot(bar->grab(), QDir(out_dir).filePath(name + "_bar_" + mode + ".png"));
        },
        300, 100);
}

bool wait(const std::function<bool()>& done, int ms = 60000) { return walk::wait_for(done, ms, 20); }

}  // namespace

int main(int argc, char** argv) {
    if (const int skip = walk::use_x("scan_status_shots", false)) return skip;
    qputenv("QT_QPA_PLATFORM", "xcb");
    QApplication app(argc, argv);
    out_dir = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QDir::currentPath();
    QDir().mkpath(out_dir);
    walk::init_pages();
    browser_setup::configure_paths(std::nullopt, fs::path(QV_WALK_MAPSVC).parent_path().parent_path() / "browser");
    scenario_path = (fs::path(qEnvironmentVariable("LOCALAPPDATA").toStdString()) / "scenario.json").string();
    ui_kit::set_message_hook([](const ui_kit::MessageRequest&) { return true; });  // boxes closed, "İptal" confirmed

    auto settled = std::make_shared<sm::EngineProcessState>();
    settled->set_selftest_done();
    scraper_page::ScraperPageDeps deps = scraper_page::default_scraper_page_deps();
    deps.probe_connection = [] { return true; };
    deps.push = [](remote_sync::PushArgs, remote_sync::Completion) { return false; };  // no vendor host
    deps.make_runner = [settled](sm::ScraperOptions options, sm::Callbacks callbacks) {
        sm::RunnerTiming timing;
        timing.chunk_size = 6;
        return std::make_shared<sm::ScraperManager>(std::move(options), std::move(callbacks), standin_hooks(settled),
                                                    timing);
    };
    scraper_page::ScraperPage page(nullptr, std::move(deps));
    page.setGeometry(0, 0, 1480, 900);
    page.show();
    wait([&] { return page.windowHandle() && page.windowHandle()->isExposed(); }, 10000);
    auto status = [&] { return page.status_lbl->text(); };
    auto runner = [&] { return page.scraper(); };
    auto ended = [&] { return runner() && !runner()->run_thread_alive(); };

    page.kw_text->set_keywords({"kafe"});
    page.country_dropdown->set_selected({"Türkiye"});
    page.on_country_dd_change({"Türkiye"});
    page.city_dropdown->set_selected({"Konya"});
    page.set_scrape_mode("fast");

    page.max_entry->clear();
    page.start();
    const bool warned = wait([&] { return status().contains("İşletme sayısı girilmedi"); });
    report(warned, "the missing limit is warned", status());
    shoot(page, "01_limit_missing");
    page.max_entry->setText("50");
    report(status().startsWith("Hazır."), "a typed limit puts the ready text back", status());
    shoot(page, "02_limit_given");

    page.unlimited_chk->click();
    scenario(Json{{"places_per_query", 2}, {"delay_ms", 250}, {"website_base", "http://127.0.0.1:9/"}});
    page.start();
    std::size_t first_pending = 0;
    report(wait([&] { return runner() && (first_pending = runner()->pending_queries().size()) > 0; }), "the scan starts");
    const bool counting = wait([&] {
        return runner()->pending_queries().size() + 6 <= first_pending && status().contains("Veriler getiriliyor");
    });
    report(counting, "after a chunk's end the running count shows", status());
    shoot(page, "03_running_after_chunk_end");

    page.pause();
    const bool paused = wait([&] { return ended() && status().startsWith("Duraklatıldı"); });
    report(paused, "paused with no push", status());
    walk::settle(300);
    report(!status().contains("gönderiliyor"), "the paused text says nothing is being sent", status());
    shoot(page, "04_paused_no_push");

    page.set_scrape_mode("full");
    page.start();
    const bool queued =
        wait([&] { return !page.email_prog_lbl->isHidden() && page.email_prog_lbl->text().contains("kuyrukta"); });
    report(queued, "the e-mail line shows its queue while the scan runs", page.email_prog_lbl->text());
    shoot(page, "05_running_email_queue");
    page.cancel();
    const bool cancelled = wait([&] { return ended() && status().startsWith("İptal edildi"); });
    report(cancelled, "cancelled with no push", status());
    walk::settle(300);
    report(!status().contains("gönderiliyor") && !page.email_prog_lbl->text().contains("kuyrukta"),
           "nothing said to be sent, nothing queued", status() + " / " + page.email_prog_lbl->text());
    shoot(page, "06_cancelled_no_push");

    // "Getir ve Düzenle" on the cancelled session: its form comes back without the run's e-mail line.
    page.load_for_edit(*db_manager::get_session(*page.session_id()));
    const bool loaded = wait([&] { return !page.busy->isVisible(); });
    report(loaded && page.email_prog_lbl->isHidden() && page.email_prog_lbl->text().isEmpty(),
           "a past session loaded into the form leaves no e-mail line of the run before",
           status() + " / " + page.email_prog_lbl->text());
    shoot(page, "06b_past_session_loaded");

    page.set_scrape_mode("fast");
    scenario(Json{{"places_per_query", 2}, {"state", "Ankara"}, {"postal_prefix", "06"}});
    for (const char* locale : {"tr", "en"}) {
        i18n::set_locale(locale);
        const auto before = runner();
        page.start();
        const bool finished = wait(
            [&] { return runner() != before && ended() && runner()->state() == sm::ScraperState::FINISHED; }, 120000);
        report(finished, QString("the out-of-province scan finishes (%1)").arg(locale));
        walk::settle(300);
        report(status().contains(": " + QString::number(runner()->region_filtered()) + "."),
               QString("the final text names the places left out (%1)").arg(locale), status());
        shoot(page, QString("07_finished_left_out_%1").arg(locale));
    }
    i18n::set_locale("tr");
    // "Getir ve Düzenle" after the finished run: the full bar goes with the run it told of.
    report(page.prog_det->value() == 100, "the finished run's bar is full", QString::number(page.prog_det->value()));
    page.load_for_edit(*db_manager::get_session(*page.session_id()));
    const bool reloaded = wait([&] { return !page.busy->isVisible(); });
    report(reloaded && page.prog_det->value() == 0 && page.prog_stack->currentWidget() == page.prog_det,
           "a past session loaded after a finished run starts the bar afresh", QString::number(page.prog_det->value()));
    shoot(page, "08_past_session_loaded_after_finish");
    page.shutdown();
    std::printf("%s\n", walk::failures ? "FAILED" : "all checks passed");
    return walk::failures ? 1 : 0;
}
