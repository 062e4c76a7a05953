// wa_reports_walk: walks the WhatsApp tab's reports dialog in the main window with real X input (xdotool's
// XTEST events) on an X server without a window manager, as under
//   xvfb-run -a -s "-screen 0 1600x1000x24" wa_reports_walk
// The per-user folder holds a stored live key and two campaigns: "Mart" with three retryable failures and
// two sent rows that the gateway's log reports read, and a finished "Eski"; the gateway is the loopback fake
// over TLS under a test authority. The walk opens the dialog from the left panel and checks the gateway's
// figures, picks "Mart", pulls its statuses, starts a retry and closes its pre-flight by the title bar (the
// clone goes again), deletes "Eski", opens "Mart" in the tab by a double-click, opens the dialog again from
// the "Araçlar" menu and closes it with "Kapat". Prints one line per check; exits non-zero when one fails
// (77 without a display or xdotool).
#include <QApplication>
#include <QMenu>
#include <QPushButton>
#include <QTableWidget>
#include <QWindow>


#include "app/db_manager/db_manager.h"
#include "app/db_manager/schema.h"
#include "app_qt/core/dialogs.h"
#include "app_qt/core/frameless.h"
#include "app_qt/core/titlebar.h"
#include "app_qt/core/widgets/controls.h"
#include "app_qt/core/widgets/menus.h"
#include "app_qt/core/widgets/sections.h"
#include "app_qt/pages/whatsapp_page/preflight.h"
#include "app_qt/pages/whatsapp_page/reports_dialog.h"
#include "app_qt/pages/whatsapp_page/reports_logic.h"
#include "app_qt/pages/whatsapp_page/whatsapp_page.h"
#include "app/whatsapp_api/store/store.h"
#include "tests/windows/walk_support/app_setup.h"
#include "tests/windows/walk_support/step_walk.h"
#include "tests/windows/walk_support/top_level.h"
#include "tests/windows/walk_support/wa_window.h"

namespace {

using namespace qv;
using whatsapp_page::ReportsModal;
using whatsapp_page::WhatsAppPage;
namespace store = whatsapp_api::store;

using walk::click;
using walk::click_at;
using walk::double_click;
using walk::report;
using walk::Step;
using walk::Walk;

// A campaign of the given row statuses, paused, started long ago (the page's poller leaves it alone).
std::int64_t make_campaign(const std::string& name, const std::string& status, const std::vector<std::string>& rows) {
    // Phones run 905325000000, 905325000001, and so on, with names İşletme 1, İşletme 2, so every
    // row is distinct; `rows` gives the statuses in order.
    std::vector<Json> entries;
    for (std::size_t i = 0; i < rows.size(); ++i)
        entries.push_back({{"phone_e164", "90532" + std::to_string(5000000 + i)},
                           {"display_name", "İşletme " + std::to_string(i + 1)},
                           {"status", rows[i]}});
    // Returns the new campaign's id from the store. Both calls below pass "completed" as `status`.
    return store::create_campaign({{"name", name},
                                   {"status", status},
                                   {"template_name", "welcome"},
                                   {"template_language", "tr"},
                                   {"phone_number_ids", {"1001"}},
                                   {"started_at", "2001-01-01 10:00:00"}},
                                  entries);
}

// Finds a campaign's row by the id text in column 0. Rows with no item there are skipped, and the
// result is -1 when the list lacks the campaign.
int row_of(const ReportsModal& dialog, std::int64_t cid) {
    for (int r = 0; r < dialog.camp_table->rowCount(); ++r)
        if (dialog.camp_table->item(r, 0) && dialog.camp_table->item(r, 0)->text().trimmed() == QString::number(cid))
            return r;
    return -1;
}

// Uses the column-1 cell, so `row` must be a listed row. The rect is in viewport coordinates,
// which is what click_at is given.
QRect row_rect(const ReportsModal& dialog, int row) {
    return dialog.camp_table->visualItemRect(dialog.camp_table->item(row, 1));
}

// A negative row reads as an empty string, so a check on a campaign missing from the list fails
// instead of reading a bad row.
QString cell(const QTableWidget* table, int row, int col) {
    const QTableWidgetItem* item = row >= 0 ? table->item(row, col) : nullptr;
    return item ? item->text().trimmed() : QString();
}

}  // namespace

int main(int argc, char** argv) {
    // Returns the skip code before any QApplication exists when there is no display or xdotool.
    if (const int skip = walk::use_x("wa_reports_walk")) return skip;
    QApplication app(argc, argv);
    walk::init_pages();

    walk::TlsGateway tls("wa_reports_walk_ca.pem");

    // Mart has two sent rows followed by three failed ones; Eski has two read rows.
    const std::int64_t mart = make_campaign("Mart", "completed", {"sent", "sent", "failed", "failed", "failed"});
    const std::int64_t eski = make_campaign("Eski", "completed", {"read", "read"});
    {
        // Fetching the first ten recipients covers all five. The i < 2 test assumes they come back
        // in creation order, so the two sent rows get a null error code and the three failures get
        // meta_send_failed.
        const std::vector<Json> rows = store::get_recipients(mart, 0, 10);
        for (std::size_t i = 0; i < rows.size(); ++i) {
            const bool sent = i < 2;
            store::update_recipient(rows[i]["id"].get<std::int64_t>(),
                                    {{"wamid", "wamid.WALK" + std::to_string(i)},
                                     {"error_code", sent ? Json(nullptr) : Json("meta_send_failed")},
                                     {"sent_at", "2030-06-03 10:00:00"}});
        }
        // Only the two sent wamids are logged in the gateway, already read. The dialog's sent tile
        // counts them, and the status pull copies them into the campaign as a read count of 2 with
        // "Okundu" in the first detail row.
        tls.gateway().edit_state([&](Json& s) {
            for (int i = 0; i < 2; ++i)
                s["messages"].push_back({{"wamid", "wamid.WALK" + std::to_string(i)},
                                         {"phone_number_id", "1001"},
                                         {"direction", "outbound"},
                                         {"to", rows[static_cast<std::size_t>(i)]["phone_e164"]},
                                         {"status", "read"},
                                         {"credits", 1.0},
                                         {"created_at", "2030-06-03T10:00:00Z"}});
        });
    }

    // Static, so the library outlives the window that owned_window destroys when main returns.
    static const client::Library library{QV_CLIENT_FILE};
    const std::unique_ptr<shell::MainWindow> owned_window = walk::whatsapp_window(library, tls.ca_file());
    shell::MainWindow& window = *owned_window;
    WhatsAppPage* page = walk::whatsapp_page_of(window);
    // No step can run without the page, so the walk ends here with one failure line and code 1.
    if (!page) {
        report(false, "the WhatsApp tab is built");
        return 1;
    }
    // The delete question is answered yes; other boxes are counted, not shown.
    std::vector<ui_kit::MessageRequest> boxes;
    walk::answer_boxes_yes(boxes);
    // Null unless the page's open modal is a visible ReportsModal, so !dialog() holds both when
    // the dialog is closed and when another modal is open.
    auto dialog = [&]() -> ReportsModal* {
        auto* d = qobject_cast<ReportsModal*>(page->open_modal());
        return d && d->isVisible() ? d : nullptr;
    };
    // The pre-flight is found as the application's active modal widget, not through the page.
    auto preflight = [] { return qobject_cast<whatsapp_page::PreflightModal*>(QApplication::activeModalWidget()); };
    // Two campaigns at the start and three while the retry clone exists; the bound of 100 is far
    // above either.
    auto campaigns = [] { return store::list_campaigns(100).size(); };
    auto exposed = [&] { return window.windowHandle() && window.windowHandle()->isExposed(); };
    // Writes a failure line instead of clicking when the campaign is not listed.
    auto click_row = [&](std::int64_t cid) {
        ReportsModal* d = dialog();
        const int row = d ? row_of(*d, cid) : -1;
        if (row < 0) return report(false, "the list holds campaign " + QString::number(cid));
        click_at(d->camp_table->viewport(), row_rect(*d, row));
    };

    // Each entry's action is the input whose effect the next entry's check waits for; for example,
    // the tab-button click in the first entry is what the second entry's condition looks for.
    std::vector<Step> steps = {
        {"the window shows", exposed, [&] { click(window.tab_button("whatsapp")); }},
        {"the WhatsApp tab opens connected",
         [&] { return window.active_tab() == "whatsapp" && page->isVisible() && page->conn_state == "ok"; },
         [&] { click(page->reports_btn); }},
        {"'Raporlar & Kampanyalar' opens the dialog with the gateway's figures and both campaigns",
         [&] {
             ReportsModal* d = dialog();
             return d && !d->loading() && d->source_label->text() == "Kaynak: Quorvane raporu" &&
                    d->camp_table->rowCount() == 2 && d->tile("sent")->value_text() == "2" &&
                    d->tile("balance")->value_text() == "250";
         },
         [&] { click_row(mart); }, {},
         [&] { return dialog() ? dialog()->source_label->text() : QString("no dialog"); }},
        {"a click on 'Mart' shows its five recipients",
         [&] {
             ReportsModal* d = dialog();
             return d && d->camp_table->currentRow() == row_of(*d, mart) && d->detail_table->rowCount() == 5;
         },
         [&] { click(dialog()->sync_btn); }},
        {"'Durumları Güncelle' moves its two sent rows to read and keeps it selected",
         [&] {
             // Column 8 holds the read count, so "2" means both gateway messages reached the
             // campaign as read while Mart stayed selected.
             ReportsModal* d = dialog();
             return d && cell(d->camp_table, row_of(*d, mart), 8) == "2" &&
                    d->camp_table->currentRow() == row_of(*d, mart) && cell(d->detail_table, 0, 2) == "Okundu";
         },
         [&] { click(dialog()->retry_btn); }},
        {"'Başarısızları yeniden dene' opens the pre-flight of a clone of the three failures",
         [&] {
             // The clone is expected first in list_campaigns(1) and named after Mart's id; for
             // example, "Mart (retry #1)" when Mart has id 1.
             return preflight() && preflight()->isVisible() && campaigns() == 3 &&
                    store::list_campaigns(1)[0]["name"] == "Mart (retry #" + std::to_string(mart) + ")";
         },
         [&] {
             // Closes through the title bar's close button rather than a dialog button, which is
             // the path the next check covers.
             whatsapp_page::PreflightModal* p = preflight();
             click(p->title_bar()->closeBtn);
         }},
        {"closing the pre-flight takes the clone back and leaves the failures offerable",
         [&] {
             // has_retryable on Mart's failed rows confirms the three failures can still be
             // offered once the clone is gone.
             return !preflight() && dialog() && campaigns() == 2 &&
                    whatsapp_page::reports::has_retryable(store::get_recipients(mart, 0, 10, "failed"));
         },
         [&] { click_row(eski); }},
        {"a click on 'Eski' selects it",
         [&] { return dialog() && dialog()->camp_table->currentRow() == row_of(*dialog(), eski); },
         [&] { click(dialog()->delete_btn); }},
        {"'Sil' asks, then deletes 'Eski' and reloads the list",
         [&] {
             // `boxes` records every message box, and a last one titled "Sil" shows the delete was
             // asked before Eski left the store.
             return dialog() && !store::get_campaign(eski) && dialog()->camp_table->rowCount() == 1 &&
                    !boxes.empty() && boxes.back().title == "Sil";
         },
         [&] { double_click(dialog()->camp_table->viewport(), row_rect(*dialog(), row_of(*dialog(), mart))); }},
        {"a double-click on 'Mart' closes the dialog and shows the campaign in the tab",
         [&] { return !dialog() && page->view_cid == mart && page->table->rowCount() == 5; },
         [&] { click(page->tools_menu); }},
        {"'Araçlar' opens its menu",
         [&] { return page->tools_menu->current_menu() && page->tools_menu->current_menu()->isVisible(); },
         [&] {
             QMenu* menu = page->tools_menu->current_menu();
             // Qt draws "&&" in an action text as a single "&", so the text is folded before it is
             // compared with the label as shown.
             for (QAction* action : menu->actions())
                 if (QString(action->text()).replace("&&", "&") == "Raporlar & Kampanyalar")  // as shown
                     return click_at(menu, menu->actionGeometry(action));
             report(false, "the menu has 'Raporlar & Kampanyalar'");
         }},
        {"its 'Raporlar & Kampanyalar' opens the dialog again",
         [&] { return dialog() && !dialog()->loading() && dialog()->camp_table->rowCount() == 1; },
         [&] {
             // Finds the button by its trimmed label and writes a failure line when no button
             // carries it.
             for (QPushButton* b : dialog()->findChildren<QPushButton*>())
                 if (b->text().trimmed() == "Kapat") return click(b);
             report(false, "the dialog has 'Kapat'");
         }},
        {"'Kapat' closes it", [&] { return !dialog() && !page->open_modal(); },
         [&] { click(window.title_bar()->closeBtn); }},
    };
    Walk walk(std::move(steps));
    walk.start();
    // Runs the event loop. The last step's action closes the main window through its title bar.
    const int rc = app.exec();
    // Exits with 1 when the loop returned non-zero or any step failed, and 0 otherwise.
    return rc != 0 || walk::failures ? 1 : 0;
}
