// scan_walk <out_dir>: walks the product's main road in the program's main window with real X input
// (xdotool's XTEST events) on an X server without a window manager, as under
//   xvfb-run -a -s "-screen 0 1600x1000x24" scan_walk <out_dir>
// The program runs twice on one fresh per-user folder, beside the loopback fake of the vendor's push
// endpoint; the real engine runner drives the stand-in engine (fast mode, websites on a closed loopback
// port). Only the connection probe is answered here. Run 1 fills the form, starts, sees rows arrive,
// pauses and quits through the File menu while the pause's push is still under way. Run 2 continues the
// session from the past-records window, lets the scan finish and exports it to Excel from the menu. Then
// every place must be stored once, the session "completed", and run 2 must have run only the queries
// run 1 had not processed.
// Screenshots of every step, light and dark, go to <out_dir>. Prints one line per check; non-zero when
// one fails (77 without a display or xdotool).
#include <QApplication>
#include <QCheckBox>
#include <QListWidget>
#include <QDir>
#include <QElapsedTimer>
#include <QLabel>
#include <QMenu>
#include <QProcess>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QTemporaryDir>
#include <QTimer>
#include <QWindow>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <set>

#include "app/ai_service_loader/ai_service_loader.h"
#include "app/browser_setup/browser_setup.h"
#include "app/common/fileio.h"
#include "app/common/i18n.h"
#include "app/common/numbers.h"
#include "app/common/paths.h"
#include "app/common/protect.h"
#include "app/db_manager/connection.h"
#include "app/db_manager/db_manager.h"
#include "app/scraper_manager/chunk_files.h"
#include "app/scraper_manager/scraper_manager.h"
#include "app_qt/core/bridge.h"
#include "app_qt/core/dialogs.h"
#include "app_qt/core/theme.h"
#include "app_qt/core/widgets/buttons.h"
#include "app_qt/core/widgets/inputs.h"
#include "app_qt/core/widgets/menus.h"
#include "app_qt/core/widgets/status_line.h"
#include "app_qt/core/widgets/sections.h"
#include "app_qt/dialogs/push_wait.h"
#include "app_qt/pages/scraper_page.h"
#include "app_qt/pages/scraper_widgets.h"
#include "app_qt/shell/main_window.h"
#include "app_qt/shell/remote_push_service.h"
#include "app_qt/windows/old_records/old_records.h"
#include "fakes/fake_vendor_push.h"
#include "tests/windows/walk_support/app_setup.h"
#include "tests/windows/walk_support/menus.h"
#include "tests/windows/walk_support/shots.h"
#include "tests/windows/walk_support/step_walk.h"
#include "tests/windows/walk_support/top_level.h"

namespace {

using namespace std::chrono_literals;
using namespace qv;
namespace fs = std::filesystem;
namespace sm = qv::scraper_manager;

using walk::message_box;
using walk::move_and_click;
using walk::report;
using walk::Step;
using walk::visible_top;
using walk::Walk;
using walk::xdotool;

QString out_dir;
// Two places a query: both carry a place id. A place without any de-duplication key (the stand-in's
// third) is stored again when the query it came from was cut short by the pause and runs once more.
constexpr int kPlacesPerQuery = 2;

void click(QWidget* w) { move_and_click(w->mapToGlobal(w->rect().center())); }

// The widget in light and in dark, as <name>_light.png and <name>_dark.png.
void shoot(QWidget* w, const QString& name) {
    walk::in_light_and_dark(
        [&](bool dark) {
            const QString file = QDir(out_dir).filePath(name + "_" + walk::mode_name(dark) + ".png");
            if (!w->grab().save(file)) report(false, "write " + file);
        },
        250, 100);
}

// Queries per engine run, and the queries run 1 may start: two whole chunks, so the pause meets the third
// chunk's engine held before its first query. Their places are one each and the first that all share.
constexpr int kChunkSize = 6;
constexpr int kRun1Queries = 2 * kChunkSize;
constexpr int kRun1Rows = 1 + kRun1Queries * (kPlacesPerQuery - 1);

// The stand-in engine's gate file (its query tickets) beside the scenario.
std::string gate_path(const std::string& scenario) { return scenario + ".gate"; }
// The stand-in engine's end of a chunk: there while an engine waits to exit until the walk has looked.
std::string end_hold_path(const std::string& scenario) { return scenario + ".chunk_end"; }
// Written by run 1 once its exit shows the wait for the pause's push: the vendor then answers.
std::string push_wait_seen_path(const std::string& scenario) { return scenario + ".push_wait_seen"; }

// The stand-in engine's runner hooks: the engine file and its scenario come from the walk.
sm::EngineHooks standin_hooks(const std::shared_ptr<sm::EngineProcessState>& settled, const std::string& scenario) {
    sm::EngineChoice::Setup setup;
    setup.process = settled.get();
    sm::EngineHooks hooks = sm::engine_hooks(std::make_shared<sm::EngineChoice>(setup));
    hooks.engine_file = [](std::string_view) { return fs::path(QV_WALK_MAPSVC); };
    hooks.installer_env = [scenario](std::string_view set, const platform::Environment& base) {
        auto env = browser_setup::engine_env(set, base);
        env["QV_MAPSVC_SCENARIO"] = scenario;
        return env;
    };
    return hooks;
}

// A JSON object read from a file; none when the file is missing or holds something else.
std::optional<Json> json_file(const fs::path& path) {
    const std::optional<std::string> text = fileio::read_file(path);
    std::optional<Json> doc = text ? pyjson::try_loads(*text) : std::nullopt;
    if (!doc || !doc->is_object()) return std::nullopt;
    return doc;
}

// True while an engine is held at its chunk's end and the runner has processed its whole results file,
// as the runner's offset file beside that file says.
bool held_end_taken_in(const std::string& hold) {
    const std::optional<Json> held = json_file(hold);
    if (!held) return false;
    const Json results = held->value("results", Json());
    const Json size = held->value("size", Json());
    if (!results.is_string() || !size.is_number_integer()) return false;
    const std::optional<Json> saved = json_file(sm::chunk_side_paths(results.get<std::string>()).offset);
    return saved && saved->value("offset", Json()) == size;
}

// The newest paused session: the one run 1 left behind.
std::int64_t paused_session() {
    for (const Json& s : db_manager::get_all_sessions())
        if (s.value("status", "") == "paused") return s["id"].get<std::int64_t>();
    return -1;
}

// The open past-records window, if any.
old_records::OldRecordsModal* past_records() {
    for (QWidget* top : QApplication::topLevelWidgets())
        if (auto* w = qobject_cast<old_records::OldRecordsModal*>(top); w && w->isVisible()) return w;
    return nullptr;
}

// The centre of a session row's button in screen coordinates, or none when the row is not shown.
std::optional<QPoint> row_button(old_records::OldRecordsModal* w, std::int64_t session_id,
                                 old_records::ButtonKind kind) {
    for (int r = 0; r < static_cast<int>(w->shown().size()); ++r) {
        if (w->shown()[r]["id"] != session_id) continue;
        const QRect rect = w->list->visualRect(w->model->index(r));
        for (const auto& [k, b] : w->list->row_delegate()->row_buttons(rect, w->shown()[r]))
            if (k == kind) return w->list->viewport()->mapToGlobal(b.center());
    }
    return std::nullopt;
}

std::int64_t count_of(const Json& value) { return value.is_number_integer() ? value.get<std::int64_t>() : -1; }
std::int64_t completed(std::int64_t session_id) {
    const std::optional<Json> s = db_manager::get_session(session_id);
    return s ? count_of((*s)["completed_queries"]) : -1;
}

int run_program(int phase, const std::string& scenario) {
    qputenv("QT_QPA_PLATFORM", "xcb");
    int argc = 1;
    char name[] = "scan_walk";
    char* argv[] = {name, nullptr};
    QApplication app(argc, argv);
    qv::walk::init_pages();
    browser_setup::configure_paths(std::nullopt, fs::path(QV_WALK_MAPSVC).parent_path().parent_path() / "browser");

    auto settled = std::make_shared<sm::EngineProcessState>();
    settled->set_selftest_done();
    scraper_page::ScraperPage* page = nullptr;
    shell::ShellDeps deps;
    deps.tray = nullptr;
    deps.quit_app = [] { QCoreApplication::quit(); };
    // The vendor holds the pause's answer until the walk has seen the exit wait for it; on a busy machine
    // the pause, its shots and the File menu can take longer than the push's usual silence limit.
    shell::RemotePushService::Options push_options;
    push_options.timing.read_timeout = std::chrono::minutes(10);
    deps.push = std::make_shared<shell::RemotePushService>(std::move(push_options));
    for (shell::PageEntry& entry : deps.pages) {
        if (entry.key != "scraper") continue;
        entry.factory = [&](shell::MainWindow& window) -> QWidget* {
            scraper_page::ScraperPageDeps page_deps = scraper_page::default_scraper_page_deps();
            page_deps.probe_connection = [] { return true; };
            page_deps.push = [service = window.push_service()](remote_sync::PushArgs args,
                                                                 remote_sync::Completion on_done) {
                return service->push_session(std::move(args), std::move(on_done));
            };
            page_deps.make_runner = [settled, scenario](sm::ScraperOptions options, sm::Callbacks callbacks) {
                sm::RunnerTiming timing;
                timing.chunk_size = kChunkSize;  // several chunks over a small place list
                // The engine waits silent at each chunk's end, and before a query while the gate is shut,
                // until the walk has looked. On a busy machine that can outlast the runner's silence limits:
                // an engine ended or restarted then moves the scan on under the look, and the slow-answer
                // warning replaces the count the look reads.
                timing.done_silence = std::chrono::minutes(15);
                timing.hard_kill = std::chrono::minutes(15);
                timing.stall_timeout = std::chrono::minutes(15);
                return std::make_shared<sm::ScraperManager>(std::move(options), std::move(callbacks),
                                                            standin_hooks(settled, scenario), timing);
            };
            page = new scraper_page::ScraperPage(&window, std::move(page_deps));
            return page;
        };
    }
    shell::MainWindow window(std::move(deps));
    window.setGeometry(0, 0, 1480, 920);
    window.show();
    if (!page) {
        report(false, "the scraping tab is built");
        return 1;
    }
    auto exposed = [&] { return window.windowHandle() && window.windowHandle()->isExposed(); };
    auto total = [&] { return page->viewer_total(); };
    const QString prefix = QStringLiteral("run%1_").arg(phase);
    auto shot = [&](const QString& name) { shoot(&window, prefix + name); };
    auto quit_by_file_menu = [&] {
        auto* file = window.findChild<QPushButton*>(QStringLiteral("QVMenuFile"));
        if (!file) {
            report(false, "the File menu button exists");
            return;
        }
        click(file);
    };
    auto menu_open = [] { return visible_top<QMenu>() != nullptr; };
    const QString quit_item = QString::fromStdString(qv::tr("Çıkış"));
    const Step quit_lit = {"the pointer lights 'Çıkış'", [=] { return walk::item_lit(quit_item); }, walk::click_here};
    std::int64_t rows_at_resume = 0;

    // The status line while the scan runs. The engine ends every chunk (and every query) with its own
    // "done" lines: they must never stand while the scan goes on. At each chunk's end the stand-in engine
    // holds before it exits until the walk has looked: once the runner has taken in the whole results file
    // (its offset file says so), the line must show the running count of everything stored.
    struct StatusWatch {
        int chunk_ends = 0;    // chunk ends looked at
        int count_at_end = 0;  // of these, with the running count in view
        QStringList wrong;
        std::optional<std::size_t> first_pending;  // the queries pending when the runner was first seen running
        bool look_queued = false;
    } watch;
    const QString counting = QString::fromStdString(qv::tr("  Veriler getiriliyor… ")).trimmed();
    const QString found = QString::fromStdString(qv::tr(" kayıt bulundu"));
    const QStringList done_texts = {QString::fromStdString(qv::tr("Tüm işlemler tamamlandı")),
                                    QString::fromStdString(qv::tr("İşlem tamamlandı"))};
    const std::string end_hold = end_hold_path(scenario);
    auto look_at_chunk_end = [&] {
        watch.look_queued = false;
        const auto runner = page->scraper();
        const QString text = page->status_lbl->text();
        const QString count = QString::fromStdString(numbers::group_comma(runner ? runner->total_found() : -1));
        ++watch.chunk_ends;
        if (text.contains(counting) && text.endsWith(" " + count + found)) ++watch.count_at_end;
        else watch.wrong << QString("at a chunk's end with %1 stored: %2").arg(count, text);
        std::error_code gone;
        fs::remove(end_hold, gone);  // the engine exits
    };
    QTimer sampler;
    QObject::connect(&sampler, &QTimer::timeout, [&] {
        const auto runner = page->scraper();
        if (!runner || runner->state() != sm::ScraperState::RUNNING) return;
        if (!watch.first_pending) watch.first_pending = runner->pending_queries().size();
        const QString text = page->status_lbl->text();
        for (const QString& done : done_texts)
            if (text.contains(done)) watch.wrong << "while running: " + text;
        if (watch.look_queued) return;
        if (!held_end_taken_in(end_hold)) return;
        // The runner handed its reports to this thread before it wrote the offset: they are queued ahead
        // of the look.
        watch.look_queued = true;
        QMetaObject::invokeMethod(&sampler, look_at_chunk_end, Qt::QueuedConnection);
    });
    sampler.start(20);

    // The native save dialog is not walked: it answers with a file in the per-user folder.
    ui_kit::set_chooser_hook([](const ui_kit::ChooserRequest& request) -> std::optional<QString> {
        if (request.kind != QLatin1String("save")) return std::nullopt;
        return qEnvironmentVariable("LOCALAPPDATA") + QStringLiteral("/walk_export.xlsx");
    });
    std::vector<Step> steps;
    if (phase == 1) {
        steps = {
            {"the window shows", exposed, [&] { shot("01_empty"); click(page->kw_text->entry()); }},
            {"the keyword entry takes the focus", [&] { return page->kw_text->entry()->hasFocus(); },
             [&] {
                 // Backspace in the empty entry removes the last chip: the three default keywords go.
                 xdotool({"key", "--delay", "80", "BackSpace", "BackSpace", "BackSpace"});
                 xdotool({"type", "--delay", "30", "kafe"});
                 xdotool({"key", "Return"});
             }},
            {"Backspace clears the default chips, typing 'kafe' and Enter makes one", [&] { return page->kw_text->get_keywords() == QStringList{"kafe"}; },
             [&] { click(page->city_dropdown->header()); }},
            {"the city field opens its popup", [&] { return page->city_dropdown->is_open(); },
             [&] { xdotool({"type", "--delay", "40", "kony"}); }},
            {"typing 'kony' leaves Konya first",
             [&] {
                 QListWidget* list = page->city_dropdown->popup() ? page->city_dropdown->popup()->list() : nullptr;
                 if (!list) return false;
                 for (int i = 0; i < list->count(); ++i)
                     if (!list->isRowHidden(i)) return list->item(i)->text() == "Konya";
                 return false;
             },
             [&] {
                 QListWidget* list = page->city_dropdown->popup()->list();
                 for (int i = 0; i < list->count(); ++i)
                     if (!list->isRowHidden(i)) {
                         move_and_click(list->viewport()->mapToGlobal(list->visualItemRect(list->item(i)).center()));
                         break;
                     }
             }},
            {"a click chooses Konya", [&] { return page->city_dropdown->get_selected() == QStringList{"Konya"}; },
             [&] { xdotool({"key", "Escape"}); }},
            {"Escape closes the popup", [&] { return !page->city_dropdown->is_open(); },
             [&] { click(page->sec_set->header()); }},
            {"the settings section opens",
             [&] {
                 return page->sec_set->is_expanded() && page->unlimited_chk->isVisible() &&
                        page->unlimited_chk->visibleRegion().boundingRect() == page->unlimited_chk->rect();
             },
             [&] {
                 QCheckBox* box = page->unlimited_chk;
                 move_and_click(box->mapToGlobal(QPoint(8, box->height() / 2)));
             }},
            {"'Tüm kayıtları getir' is checked", [&] { return page->unlimited_chk->isChecked(); }, [] {}},
            // The section lays itself out again after the check; a click aimed before that can miss.
            {"the fast-mode choice stands still in view",
             [&, last = QPoint(), still = 0]() mutable {
                 QRadioButton* fast = page->mode_radios.at(QStringLiteral("fast"));
                 if (fast->isVisible() && fast->visibleRegion().boundingRect() != fast->rect()) {
                     // Below the fold of the form's scroll area: the wheel brings it up, as a user would.
                     for (QWidget* w = fast->parentWidget(); w; w = w->parentWidget())
                         if (auto* area = qobject_cast<QScrollArea*>(w)) {
                             const QPoint centre = area->viewport()->mapToGlobal(area->viewport()->rect().center());
                             xdotool({"mousemove", QString::number(centre.x()), QString::number(centre.y()), "click",
                                      "5"});
                             break;
                         }
                     still = 0;
                     return false;
                 }
                 const QPoint at = fast->mapToGlobal(QPoint(8, fast->height() / 2));
                 still = at == last ? still + 1 : 0;
                 last = at;
                 return still >= 3 && fast->isVisible();
             },
             [&] {
                 QRadioButton* fast = page->mode_radios.at(QStringLiteral("fast"));
                 move_and_click(fast->mapToGlobal(QPoint(8, fast->height() / 2)));
             }},
            {"fast mode is chosen", [&] { return page->scrape_mode() == "fast"; },
             [&] {
                 shot("02_form");
                 click(page->start_btn);
             }},
            {"'Başlat' starts the scan and rows arrive",
             [&] { return page->scraper() && total() >= 4; },
             [&] { shot("03_running"); }, 60000, [&] { return QString::number(total()); }},
            {"more rows arrive while it runs",
             [&] { return completed(*page->session_id()) >= kRun1Queries && total() >= kRun1Rows; },
             [&] { click(page->pause_btn); },
             120000,
             [&] {
                 return QString("%1 queries done, %2 rows").arg(completed(*page->session_id())).arg(total());
             }},
            {"'Duraklat' pauses the scan",
             [&] {
                 return page->scraper()->state() == sm::ScraperState::PAUSED && page->resume_btn->isEnabled() &&
                        page->status_lbl->text().contains("Duraklatıldı");
             },
             [&] { shot("04_paused"); quit_by_file_menu(); }, 60000,
             [&] { return page->status_lbl->text(); }},
            {"the File menu opens", menu_open,
             [&] {
                 shoot(visible_top<QMenu>(), prefix + "05_file_menu");
                 walk::point_at_item(quit_item);
             }},
            quit_lit,
            {"'Çıkış' waits for the push behind its dialog",
             [] { return visible_top<push_wait::PushWaitModal>() != nullptr; },
             [&] {
                 shoot(visible_top<push_wait::PushWaitModal>(), prefix + "06_exit_waits");
                 std::ofstream(push_wait_seen_path(scenario)) << "seen";  // the vendor may answer now
             },
             {}},
        };
    } else {
        steps = {
            {"the restarted window shows with only 'Başlat' on",
             [&] {
                 return exposed() && page->start_btn->isEnabled() && !page->resume_btn->isEnabled() &&
                        !page->pause_btn->isEnabled();
             },
             [&] { shot("01_restarted"); click(page->old_btn); }},
            {"'Eski Kayıtlar' lists the paused session with its play button",
             [&] {
                 old_records::OldRecordsModal* w = past_records();
                 return w && row_button(w, paused_session(), old_records::ButtonKind::resume).has_value();
             },
             [&] {
                 old_records::OldRecordsModal* w = past_records();
                 shoot(w, prefix + "02_past_records");
                 move_and_click(*row_button(w, paused_session(), old_records::ButtonKind::resume));
             }},
            {"'Devam' shows the stored rows and continues the session",
             [&] { return page->scraper() && page->scraper()->state() == sm::ScraperState::RUNNING && total() > 0; },
             [&] {
                 rows_at_resume = total();
                 shot("03_continuing");
                 std::error_code gone;
                 fs::remove(gate_path(scenario), gone);  // the engine goes on
             },
             {}, [&] { return page->status_lbl->text(); }},
            {"rows go on", [&] { return total() > rows_at_resume; }, [&] { shot("04_rows_go_on"); }, 60000},
            {"the scan finishes",
             [&] {
                 return page->scraper()->state() == sm::ScraperState::FINISHED &&
                        page->status_lbl->text().contains("kayıt başarıyla toplandı.");
             },
             [&] {
                 shot("05_finished");
                 click(page->export_btn);
             },
             120000, [&] { return page->status_lbl->text(); }},
            {"'Dışa Aktar' opens its menu", menu_open,
             [&] {
                 shoot(visible_top<QMenu>(), prefix + "06_export_menu");
                 walk::point_at_item(QStringLiteral("Excel"));
             }},
            {"the pointer lights 'Excel'", [] { return walk::item_lit(QStringLiteral("Excel")); }, walk::click_here},
            {"'Excel' writes the session and says where", [] { return message_box("Excel:") != nullptr; },
             [&] {
                 ui_kit::MsgDialog* box = message_box("Excel:");
                 shoot(box, prefix + "07_export_done");
                 click(box->yes_btn);
             },
             60000, [] { return walk::visible_tops(); }},
            {"the box closes", [] { return message_box("Excel:") == nullptr; }, [&] { quit_by_file_menu(); }},
            {"the File menu opens", menu_open, [&] { walk::point_at_item(quit_item); }},
            quit_lit,
        };
    }
    // The last step quits through the File menu: the program's own quit ends the loop.
    Walk walk(std::move(steps), {.bound_ms = 60000, .exit_when_done = false});
    walk.start();
    const int rc = QApplication::exec();
    report(walk.finished() && rc == 0, QString("run %1 ends through the File menu").arg(phase));
    sampler.stop();
    watch.wrong.removeDuplicates();
    // Run 1 ends its first two chunks and is paused before the third one's first query; run 2 ends every
    // chunk of the queries it continued with.
    const int chunk_ends = phase == 1 ? kRun1Queries / kChunkSize
                                      : static_cast<int>((watch.first_pending.value_or(0) + kChunkSize - 1) / kChunkSize);
    report(watch.wrong.isEmpty() && chunk_ends > 0 && watch.chunk_ends == chunk_ends &&
               watch.count_at_end == chunk_ends,
           QString("run %1 keeps the running count in view while chunks end").arg(phase),
           QString("%1 of %2 chunk ends looked at, %3 with the count shown; %4")
               .arg(watch.chunk_ends)
               .arg(chunk_ends)
               .arg(watch.count_at_end)
               .arg(watch.wrong.isEmpty() ? QStringLiteral("no false text") : watch.wrong.join(" | ")));
    return walk::failures ? 1 : 0;
}

struct Chunk {
    std::int64_t done = 0;
    std::int64_t size = 0;
};

// The CHUNK_START lines of the coded log: "<done>/<total> tamam, parça=<n> sorgu".
std::vector<Chunk> chunk_starts() {
    std::vector<Chunk> out;
    std::ifstream in(paths::qv_appdata() / "browser_setup.log");
    std::string line;
    while (std::getline(in, line)) {
        const auto at = line.find("CHUNK_START  ");
        if (at == std::string::npos) continue;
        const std::string msg = line.substr(at + 13);
        const auto part = msg.find("parça=");
        if (part == std::string::npos) continue;
        out.push_back({std::atoll(msg.c_str()), std::atoll(msg.c_str() + part + std::string("parça=").size())});
    }
    return out;
}

// A hang guard on each program run: beside a loaded machine one took over seven and a half minutes.
constexpr qint64 kRunBoundMs = 900000;

int run_walk(const char* self) {
    QTemporaryDir home;
    if (!home.isValid()) return 1;
    qputenv("LOCALAPPDATA", home.path().toLocal8Bit());
    db_manager::init_db(true);

    fakes::FakeVendorPush vendor;
    // The pause's push answers only once run 1 has seen the exit wait for it (or after the bound), so the
    // exit meets it under way however slow the machine; later pushes are answered at once.
    vendor.script({fakes::FakeVendorPush::Answer{200, {}, std::nullopt, 180000ms}});
    db_manager::set_setting("vendor_host", vendor.host());
    db_manager::set_setting(ai_service_loader::ACCOUNT_KEY_SETTING, protect::encrypt_string("walk-account"));
    db_manager::set_setting(ai_service_loader::MACHINE_ID_SETTING, "walk-machine");

    const std::string scenario = (home.path() + "/scenario.json").toStdString();
    // The engine's gate holds the scan at known points, however slow the machine: run 1 may start the
    // first chunk's queries and then waits for 'Duraklat'; run 2 waits until the walk has seen it running.
    const std::string gate = gate_path(scenario);
    std::ofstream(scenario) << Json{{"places_per_query", kPlacesPerQuery},
                                    {"delay_ms", 100},
                                    {"gate_file", gate},
                                    {"end_hold_file", end_hold_path(scenario)},
                                    {"website_base", "http://127.0.0.1:9/"}}
                                   .dump();

    std::int64_t done_after_run1 = -1;
    std::size_t chunks_after_run1 = 0;
    for (int phase : {1, 2}) {
        std::ofstream(gate, std::ios::trunc) << (phase == 1 ? kRun1Queries : 0);
        std::error_code none;
        fs::remove(end_hold_path(scenario), none);  // no engine of an earlier run is held
        QProcess program;
        program.setProcessChannelMode(QProcess::ForwardedChannels);
        program.start(QString::fromLocal8Bit(self),
                      {"--phase", QString::number(phase), "--scenario", QString::fromStdString(scenario), out_dir});
        QElapsedTimer running;
        running.start();
        bool ended = false;
        while (!ended && running.elapsed() < kRunBoundMs) {
            ended = program.waitForFinished(100);
            if (fs::exists(push_wait_seen_path(scenario))) vendor.release_delays();
        }
        report(ended && program.exitStatus() == QProcess::NormalExit && program.exitCode() == 0,
               QString("program run %1").arg(phase), QString("exit code %1").arg(program.exitCode()));
        if (!ended) {
            program.kill();
            program.waitForFinished(5000);
            return 1;
        }
        if (phase == 1) {
            // The late answer was taken in: the records are marked pushed, so the exit waited for it.
            SQLite::Database db = db_manager::get_connection();
            const std::int64_t marked = db.execAndGet("SELECT COUNT(*) FROM pushed_records").getInt64();
            const std::int64_t rows = db.execAndGet("SELECT COUNT(*) FROM businesses").getInt64();
            report(vendor.request_count() >= 1 && vendor.inserted() > 0 && marked == rows,
                   "the exit waited for the pause's push",
                   QString("%1 requests, %2 inserted, %3 of %4 marked pushed")
                       .arg(vendor.request_count())
                       .arg(vendor.inserted())
                       .arg(marked)
                       .arg(rows));
            const auto sessions = db_manager::get_all_sessions();
            if (sessions.size() == 1) {
                report(sessions[0]["status"] == "paused", "run 1 left the session paused",
                       QString::fromStdString(sessions[0]["status"].dump()));
                done_after_run1 = count_of(sessions[0]["completed_queries"]);
            }
            chunks_after_run1 = chunk_starts().size();
        }
    }

    const auto sessions = db_manager::get_all_sessions();
    report(sessions.size() == 1, "one session", QString::number(sessions.size()));
    if (sessions.size() != 1) return 1;
    const Json session = sessions[0];
    const std::int64_t sid = session["id"].get<std::int64_t>();
    const std::int64_t total_queries = count_of(session["total_queries"]);
    report(session["status"] == "completed", "the session is completed", QString::fromStdString(session["status"].dump()));
    report(count_of(session["completed_queries"]) == total_queries, "every query processed",
           QString("%1 of %2").arg(count_of(session["completed_queries"])).arg(total_queries));

    SQLite::Database db = db_manager::get_connection();
    SQLite::Statement counts(db, "SELECT COUNT(*), COUNT(DISTINCT title) FROM businesses WHERE session_id = ?");
    counts.bind(1, sid);
    counts.executeStep();
    const std::int64_t stored = counts.getColumn(0).getInt64();
    const std::int64_t distinct = counts.getColumn(1).getInt64();
    // Every query has its own places but the first, which all queries of a keyword share.
    const std::int64_t expected = 1 + total_queries * (kPlacesPerQuery - 1);
    report(stored == distinct && stored == expected, "each place stored once",
           QString("%1 rows, %2 places, %3 expected").arg(stored).arg(distinct).arg(expected));
    report(vendor.inserted() == stored && vendor.skipped_duplicates() == 0, "the vendor got each place once",
           QString("%1 inserted, %2 duplicates").arg(vendor.inserted()).arg(vendor.skipped_duplicates()));

    const std::vector<Chunk> chunks = chunk_starts();
    std::int64_t run2_queries = 0;
    for (std::size_t i = chunks_after_run1; i < chunks.size(); ++i) run2_queries += chunks[i].size;
    const bool starts_right = chunks.size() > chunks_after_run1 && chunks[chunks_after_run1].done == done_after_run1;
    report(done_after_run1 > 0 && done_after_run1 < total_queries && starts_right &&
               run2_queries == total_queries - done_after_run1,
           "the continued run ran only the queries not yet processed",
           QString("run 1 processed %1 of %2; run 2 began at %3 and ran %4")
               .arg(done_after_run1)
               .arg(total_queries)
               .arg(chunks.size() > chunks_after_run1 ? chunks[chunks_after_run1].done : -1)
               .arg(run2_queries));
    const fs::path exported = fs::path(home.path().toStdString()) / "walk_export.xlsx";
    report(fs::exists(exported) && fs::file_size(exported) > 0, "the Excel export was written",
           QString::fromStdString(exported.string()));
    std::printf("%s\n", walk::failures ? "FAILED" : "all checks passed");
    return walk::failures ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (const int skip = qv::walk::use_x("scan_walk")) return skip;
    if (argc == 6 && std::string(argv[1]) == "--phase") {
        out_dir = QString::fromLocal8Bit(argv[5]);
        return run_program(std::atoi(argv[2]), argv[4]);
    }
    out_dir = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QDir::currentPath();
    QDir().mkpath(out_dir);
    return run_walk(argv[0]);
}
