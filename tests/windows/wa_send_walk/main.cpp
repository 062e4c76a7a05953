// wa_send_walk: one WhatsApp send end to end in the main window with real X input (xdotool's XTEST events)
// on an X server without a window manager, as under
//   xvfb-run -a -s "-screen 0 1600x1000x24" wa_send_walk
// The gateway is the loopback fake over TLS; it and the page share one clock that runs 20 times faster than
// real time, so pacing costs milliseconds. The per-user folder holds a live key, all-day sending hours with
// weekends at the fastest speed, and a 40-row list with invalid, landline and duplicate numbers sent with the
// fake's "welcome" template. The walk clicks "Toplu Gönder", confirms the pre-flight, lets the first sends
// through the gateway one at a time while the live counters follow, clicks "Durdur" while the fourth send
// waits in the gateway, shuts the window down, opens a new main window on the same folder, resumes the offered
// campaign with "Devam Et", checks "Gönderim Tamamlandı" with its figures and one logged message per valid
// row, then marks messages delivered and read in the gateway and refreshes them with "Durumları Güncelle",
// and opens "Raporlar & Kampanyalar": the gateway's report, the campaign's own counts and the gateway's
// balance. Prints one line per check; exits non-zero when one fails (77 without a display or xdotool).
#include <QApplication>
#include <QMenu>
#include <QPushButton>
#include <QTableWidget>
#include <QWindow>

#include <map>
#include <iterator>
#include <memory>

#include "app/db_manager/db_manager.h"
#include "app_qt/core/dialogs.h"
#include "app_qt/core/widgets/menus.h"
#include "app_qt/core/widgets/sections.h"
#include "app_qt/pages/whatsapp_page/fixture.h"
#include "app_qt/pages/whatsapp_page/preflight.h"
#include "app_qt/pages/whatsapp_page/reports_dialog.h"
#include "app_qt/pages/whatsapp_page/resume_dialog.h"
#include "app_qt/pages/whatsapp_page/texts.h"
#include "app_qt/pages/whatsapp_page/whatsapp_page.h"
#include "app_qt/pages/whatsapp_page/widgets.h"
#include "app/whatsapp_api/pacing/pacing.h"
#include "app/whatsapp_api/store/store.h"
#include "tests/app/support/scaled_clock.h"
#include "tests/windows/walk_support/app_setup.h"
#include "tests/windows/walk_support/step_walk.h"
#include "tests/windows/walk_support/top_level.h"
#include "tests/windows/walk_support/wa_window.h"

namespace {

using namespace qv;
using whatsapp_page::WhatsAppPage;
namespace store = whatsapp_api::store;

using walk::click;
using walk::click_at;
using walk::report;
using walk::Step;
using walk::Walk;

template <class T>
T* visible_top_level() {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* d = qobject_cast<T*>(w); d && d->isVisible()) return d;
    return nullptr;
}

QPushButton* button_named(QWidget* parent, const QString& text) {
    for (QPushButton* b : parent->findChildren<QPushButton*>())
        if (b->text().trimmed() == text && b->isVisible()) return b;
    return nullptr;
}

// The 40 contacts: every 10th number cannot be valid, every 13th is a landline, 21 and 22 repeat row 1.
Json contact(int n) {
    Json c = whatsapp_page::fixture::contact(n);
    if (n % 10 == 0) c["telefon"] = "12";
    if (n % 13 == 0) c["telefon"] = "0212 555 " + std::to_string(1000 + n);
    if (n == 21 || n == 22) c["telefon"] = whatsapp_page::fixture::contact(1)["telefon"];
    return c;
}

QString toast_text(QWidget* host) {
    QString out;
    if (host)
        for (ui_kit::ToastBar* bar : host->findChildren<ui_kit::ToastBar*>())
            if (bar->text_label && bar->isVisible()) out = bar->text_label->text();
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    if (const int skip = walk::use_x("wa_send_walk")) return skip;
    QApplication app(argc, argv);
    walk::init_pages();

    test::ScaledClock clock(20);
    walk::TlsGateway tls("wa_send_walk_gateway_ca.pem", &clock);
    fakes::FakeGateway& gateway = tls.gateway();
    Json cs = whatsapp_api::pacing::defaults();
    cs["window_start"] = "00:00";
    cs["window_end"] = "00:00";
    cs["send_weekends"] = true;
    cs["speed"] = "en_hizli";
    store::put_campaign_settings(cs);
    const std::int64_t list = whatsapp_page::fixture::seed_list(40, "Müşteriler", contact);
    const Json welcome = gateway.state()["templates"][0];
    store::put_json(store::K_SELECTION,
                    Json{{"source", {{"type", "imported"}, {"id", list}, {"name", "Müşteriler"}}},
                         {"mode", "template"},
                         {"template", welcome},
                         {"mapping", {{"body", {{{"kind", "column"}, {"column", "firma"}}}}}}});

    static const client::Library library{QV_CLIENT_FILE};
    auto make_window = [&] { return walk::whatsapp_window(library, tls.ca_file(), &clock); };
    std::unique_ptr<shell::MainWindow> window = make_window();
    auto page_of = [&] { return walk::whatsapp_page_of(*window); };
    WhatsAppPage* page = page_of();
    if (!page) {
        report(false, "the WhatsApp tab is built");
        return 1;
    }

    std::vector<ui_kit::MessageRequest> boxes;
    walk::answer_boxes_yes(boxes);
    auto exposed = [&] { return window->windowHandle() && window->windowHandle()->isExposed(); };
    auto counter = [&](const char* key) { return page->stat(key)->value_text().toLongLong(); };
    std::int64_t cid = 0;
    std::int64_t valid = 0;
    auto camp = [&] { return store::get_campaign(cid).value_or(Json::object()); };
    auto box_titled = [&](const QString& title) -> const ui_kit::MessageRequest* {
        for (const ui_kit::MessageRequest& b : boxes)
            if (b.title == title) return &b;
        return nullptr;
    };
    // The sends go out one at a time: each waits in the gateway until the walk lets it through, so the run
    // cannot end (or pass the send the walk stops on) while the page's counters, which trail the engine on a
    // busy machine, catch up.
    auto send_waits = [&](std::size_t let_through) { return gateway.held() == 1 && gateway.passed() == let_through; };
    auto gateway_detail = [&] {
        return page->progress_text->text() + " | sent " + page->stat("sent")->value_text() + " | gateway held " +
               QString::number(gateway.held()) + ", let through " + QString::number(gateway.passed());
    };
    constexpr std::int64_t stop_after = 3;  // sends let through before 'Durdur'

    std::vector<Step> steps = {
        {"the window shows", exposed, [&] { click(window->tab_button("whatsapp")); }},
        {"the tab is connected with the 40-row list prepared",
         [&] {
             return window->active_tab() == "whatsapp" && page->conn_state == "ok" && page->prepared.size() == 40 &&
                    page->summary.is_object();
         },
         [&] {
             valid = page->summary.value("valid", 0);
             click(page->send_btn);
         },
         {}, [&] { return QString::fromStdString(page->conn_state) + " " + QString::number(page->prepared.size()); }},
        {"'Toplu Gönder' runs the pre-send checks and opens the pre-flight",
         [&] { return visible_top_level<whatsapp_page::PreflightModal>() != nullptr; },
         [&] {
             // After the end the status poller's next sync (1.5 s here) rightly puts the counters into the
             // progress text, so a slow machine's walk could look past the end's own text: it ends before the
             // run starts, while no send waits in the gateway.
             page->poller->stop();
             if (!page->poller->join(std::chrono::seconds(60))) report(false, "the status poller ends");
             gateway.hold("POST", "/messages");
             auto* dialog = visible_top_level<whatsapp_page::PreflightModal>();
             // The start button when the dialog has one; its start operation otherwise.
             if (QPushButton* start = button_named(dialog, "Gönderimi Başlat"))
                 click(start);
             else
                 dialog->ok();
         }},
        {"the campaign is created with the list frozen and its first send waits in the gateway",
         [&] {
             if (!send_waits(0) || store::list_campaigns().empty()) return false;
             cid = store::list_campaigns()[0]["id"].get<std::int64_t>();
             return page->engine_running() && page->view_cid == cid && counter("sent") == 0 &&
                    !page->send_btn->isEnabled() && page->stop_btn->isEnabled() &&
                    page->progress_text->text().contains(" / ");
         },
         [&] { gateway.let_through(1); }, {}, gateway_detail},
    };
    for (std::int64_t n = 1; n <= stop_after; ++n) {
        steps.push_back(
            {QString("the live counters show %1 sent while the next send waits in the gateway").arg(n),
             [&, n] {
                 return send_waits(static_cast<std::size_t>(n)) && page->engine_running() && counter("sent") == n &&
                        page->progress_text->text().contains(" / ");
             },
             [&, n] {
                 if (n < stop_after)
                     gateway.let_through(1);
                 else
                     click(page->stop_btn);
             },
             {}, gateway_detail});
    }
    std::vector<Step> rest = {
        {"'Durdur' says it is stopping while the request is held",
         [&] {
             return page->progress_text->text() == "Durduruluyor..." && !page->stop_btn->isEnabled() &&
                    send_waits(static_cast<std::size_t>(stop_after));
         },
         // The hold stays in: a send after the stop would wait there, and the run would not end.
         [&] { gateway.let_through(1); }, std::nullopt, gateway_detail},
        {"the campaign pauses for the user with the toast",
         [&] {
             return page->progress_text->text() == "Gönderim duraklatıldı" && camp().value("status", "") == "paused" &&
                    camp().value("pause_reason", "") == "user" &&
                    toast_text(window.get()) ==
                        "Gönderim duraklatıldı. Raporlar & Kampanyalar'dan devam edebilirsiniz." &&
                    page->send_btn->isEnabled() && !page->engine_running() && counter("sent") == stop_after + 1;
         },
         [] {}, {}, [&] { return gateway_detail() + " | " + toast_text(window.get()); }},
        {"the gateway got the held send and none after 'Durdur'",
         [&] {
             return gateway.held() == 0 && gateway.passed() == static_cast<std::size_t>(stop_after + 1) &&
                    static_cast<std::int64_t>(gateway.state()["messages"].size()) == stop_after + 1;
         },
         [&] {
             gateway.release();
             window->_shutdown_pages();
             window.reset();
             window = make_window();
             page = page_of();
         },
         {}, [&] { return QString::number(gateway.state()["messages"].size()) + " logged"; }},
        {"a new main window on the same folder offers the paused campaign",
         [&] {
             auto* dialog = visible_top_level<whatsapp_page::ResumeModal>();
             return page && dialog && dialog->camps().size() == 1 && dialog->camps()[0]["id"] == cid &&
                    dialog->table->item(0, 6)->text() == "Duraklatıldı";
         },
         [&] { click(button_named(visible_top_level<whatsapp_page::ResumeModal>(), "Devam Et")); }},
        {"'Devam Et' resumes it to 'Gönderim Tamamlandı' with its five figures",
         [&] {
             const ui_kit::MessageRequest* done = box_titled("Gönderim Tamamlandı");
             const Json counts = store::campaign_counts(cid);
             return done && counts.value("sent_total", -1) == valid &&
                    done->text == QString("Toplam: 40 kişi\nGönderildi: %1\nBelirsiz: 0\nBaşarısız: 0\nAtlandı: %2")
                                      .arg(valid)
                                      .arg(40 - valid);
         },
         [] {}, {},
         [&] {
             const ui_kit::MessageRequest* done = box_titled("Gönderim Tamamlandı");
             return done ? done->text : QString("no box");
         }},
        {"the gateway logged exactly one message per valid row",
         [&] {
             const Json log = gateway.state()["messages"];
             std::map<std::string, int> per_phone;
             for (const Json& m : log) ++per_phone[m.value("to", "")];
             for (const auto& [phone, n] : per_phone)
                 if (n != 1) return false;
             return static_cast<std::int64_t>(log.size()) == valid && camp().value("status", "") == "completed";
         },
         [&] { click(window->tab_button("whatsapp")); }},
        {"the new window's tab pill shows the finished campaign",
         [&] { return window->active_tab() == "whatsapp" && page->isVisible() && page->view_cid == cid; },
         [&] {
             gateway.edit_state([](Json& state) {
                 int i = 0;
                 for (Json& m : state["messages"]) {
                     m["status"] = i % 2 ? "read" : "delivered";
                     m[i % 2 ? "read_at" : "delivered_at"] = "2026-03-10T10:00:00Z";
                     ++i;
                 }
             });
             click(page->tools_menu);
         }},
        {"'Araçlar' opens its menu",
         [&] { return page->tools_menu->current_menu() && page->tools_menu->current_menu()->isVisible(); },
         [&] {
             QMenu* menu = page->tools_menu->current_menu();
             for (QAction* action : menu->actions())
                 if (action->text() == "Durumları Güncelle") return click_at(menu, menu->actionGeometry(action));
             report(false, "the menu has 'Durumları Güncelle'");
         }},
        {"'Durumları Güncelle' moves the rows to delivered and read",
         [&] {
             const Json counts = store::campaign_counts(cid);
             return counts.value("delivered", 0) + counts.value("read", 0) == valid &&
                    counter("delivered") == valid && counter("read") == counts.value("read", 0) &&
                    toast_text(window.get()).endsWith("durum güncellendi");
         },
         [&] { click(page->reports_btn); }, {},
         [&] { return toast_text(window.get()) + " | " + QString::number(counter("delivered")); }},
        {"the reports dialog reads the gateway's report, the campaign's own counts and the gateway's balance",
         [&] {
             auto* dialog = visible_top_level<whatsapp_page::ReportsModal>();
             if (!dialog || dialog->loading()) return false;
             const Json state = gateway.state();
             std::int64_t delivered = 0, read = 0;
             for (const Json& m : state["messages"]) {
                 const std::string status = m.value("status", "");
                 delivered += status == "delivered" || status == "read";
                 read += status == "read";
             }
             const auto tile = [&](const char* key) { return dialog->tile(key)->value_text(); };
             const auto money = [](std::int64_t n) { return QString::fromStdString(whatsapp_page::money(Json(n))); };
             bool row_ok = false;
             const Json counts = store::campaign_counts(cid);
             for (int r = 0; r < dialog->camp_table->rowCount(); ++r) {
                 if (dialog->camp_table->item(r, 0)->text().trimmed() != QString::number(cid)) continue;
                 const auto cell = [&](int col) { return dialog->camp_table->item(r, col)->text().trimmed(); };
                 row_ok = cell(5) == QString::number(counts.value("total", -1)) &&
                          cell(6) == QString::number(counts.value("sent_total", -1)) &&
                          cell(7) == QString::number(counts.value("delivered_total", -1)) &&
                          cell(8) == QString::number(counts.value("read", -1)) &&
                          cell(9) == QString::number(counts.value("failed", -1)) &&
                          cell(10) == QString::number(counts.value("skipped", -1));
             }
             return dialog->source_label->text() == "Kaynak: Quorvane raporu" &&
                    tile("sent") == money(static_cast<std::int64_t>(state["messages"].size())) &&
                    tile("delivered") == money(delivered) && tile("read") == money(read) && row_ok &&
                    page->balance && state["balance"].is_number() &&
                    *page->balance == state["balance"].get<double>();
         },
         [&] { click(button_named(visible_top_level<whatsapp_page::ReportsModal>(), "Kapat")); }, {},
         [&] {
             auto* dialog = visible_top_level<whatsapp_page::ReportsModal>();
             return dialog ? dialog->source_label->text() + " | sent " + dialog->tile("sent")->value_text()
                           : QString("no dialog");
         }},
        {"'Kapat' closes the reports dialog", [&] { return !visible_top_level<whatsapp_page::ReportsModal>(); },
         [&] { click(window->title_bar()->closeBtn); }},
    };
    steps.insert(steps.end(), std::make_move_iterator(rest.begin()), std::make_move_iterator(rest.end()));
    Walk walk(std::move(steps));
    walk.start();
    const int rc = app.exec();
    window.reset();
    return rc != 0 || walk::failures ? 1 : 0;
}
