// wa_walk: walks the WhatsApp tab of the main window with real X input (xdotool's XTEST events) on an X
// server without a window manager, as under
//   xvfb-run -a -s "-screen 0 1600x1000x24" wa_walk
// The per-user folder holds a stored live key and a 450-row imported list chosen as the tab's source; the
// gateway is the loopback fake over TLS under a test authority. The walk opens the tab by its pill and checks
// the connection card ("Bağlı", the number, tier, quality and credit), the preview's chips and pages (next
// and back), excludes a row by a double-click, inverts the selection twice through the "Seçim" menu and sorts
// by "Puan" up and down by header clicks, then exports the sorted preview as CSV and xlsx through "Dışa Aktar"
// and reads both files back; then walks the gateway settings, data-set and send settings dialogs
// (dialog_steps.h), maps a template and saves it (template_walk.h) and sends two test messages
// (test_send_steps.h). Prints one line per check; exits non-zero when one fails (77 without a display or
// xdotool).
#include <QApplication>
#include <QHeaderView>
#include <QMenu>
#include <QTableWidget>
#include <QWindow>

#include <filesystem>
#include <functional>

#include "app/db_manager/db_manager.h"
#include "app/db_manager/schema.h"
#include "app/file_importer/xlsx_reader.h"
#include "app_qt/core/dialogs.h"
#include "app_qt/core/widgets/chips.h"
#include "app_qt/core/widgets/controls.h"
#include "app_qt/core/widgets/inputs.h"
#include "app_qt/core/widgets/menus.h"
#include "app_qt/core/widgets/sections.h"
#include "app_qt/pages/whatsapp_page/whatsapp_page.h"
#include "app_qt/pages/whatsapp_page/fixture.h"
#include "app/whatsapp_api/recipients/recipients.h"
#include "app/whatsapp_api/store/store.h"
#include "tests/windows/wa_walk/dialog_steps.h"
#include "tests/windows/wa_walk/test_send_steps.h"
#include "tests/windows/wa_walk/template_walk.h"
#include "tests/windows/walk_support/app_setup.h"
#include "tests/windows/walk_support/step_walk.h"
#include "tests/windows/walk_support/top_level.h"
#include "tests/windows/walk_support/wa_window.h"

namespace {

using namespace qv;
using whatsapp_page::WhatsAppPage;

using walk::click;
using walk::click_at;
using walk::double_click;
using walk::report;
using walk::Step;
using walk::Walk;
using walk::xdotool;

QStringList flow_texts(ui_kit::FlowLayout* flow) {
    QStringList out;
    for (int i = 0; i < flow->count(); ++i)
        if (auto* chip = qobject_cast<ui_kit::Chip*>(flow->itemAt(i)->widget())) out << chip->text();
    return out;
}

int column_named(const QTableWidget* table, const QString& name) {
    for (int i = 0; i < table->columnCount(); ++i)
        if (table->horizontalHeaderItem(i) && table->horizontalHeaderItem(i)->text() == name) return i;
    return -1;
}

std::vector<std::int64_t> excluded(const WhatsAppPage& page) {
    std::vector<std::int64_t> out;
    for (const auto& p : page.prepared)
        if (!p.ok && p.reason == "excluded") out.push_back(p.seq);
    return out;
}

std::string puan_of(const WhatsAppPage& page, std::size_t i) {
    return i < page.prepared.size() ? whatsapp_api::recipients::get_value(page.prepared[i].row, "puan") : "?";
}

void click_header(QTableWidget* table, int column) {
    QHeaderView* header = table->horizontalHeader();
    const QRect r(header->sectionViewportPosition(column), 0, header->sectionSize(column), header->height());
    click_at(header->viewport(), r);
}

// Opens a menu button's menu by a click; the next step clicks its entry.
void click_menu_entry(ui_kit::MenuButton* button, const QString& text) {
    QMenu* menu = button->current_menu();
    if (!menu || !menu->isVisible()) {
        report(false, "the menu is open for " + text);
        return;
    }
    for (QAction* action : menu->actions())
        if (QString(action->text()).replace("&&", "&") == text) return click_at(menu, menu->actionGeometry(action));
    report(false, "the menu has " + text);
}

}  // namespace

int main(int argc, char** argv) {
    if (const int skip = walk::use_x("wa_walk")) return skip;
    QApplication app(argc, argv);
    walk::init_pages();

    walk::TlsGateway tls("wa_walk_gateway_ca.pem");
    const std::int64_t list = whatsapp_page::fixture::seed_list(450);
    whatsapp_api::store::put_json(whatsapp_api::store::K_SELECTION,
                                  Json{{"source", {{"type", "imported"}, {"id", list}, {"name", "Müşteriler"}}}});

    static const client::Library library{QV_CLIENT_FILE};
    const std::unique_ptr<shell::MainWindow> owned_window = walk::whatsapp_window(library, tls.ca_file());
    shell::MainWindow& window = *owned_window;
    WhatsAppPage* page = walk::whatsapp_page_of(window);
    if (!page) {
        report(false, "the WhatsApp tab is built");
        return 1;
    }
    auto exposed = [&] { return window.windowHandle() && window.windowHandle()->isExposed(); };
    int puan = -1;

    // The save dialog answers with a file in the per-user folder; the boxes are counted, not shown.
    const std::filesystem::path out_dir = walk::per_user_folder();
    std::vector<ui_kit::MessageRequest> boxes;
    walk::answer_boxes_yes(boxes);
    ui_kit::set_chooser_hook([&](const ui_kit::ChooserRequest& request) -> std::optional<QString> {
        return QString::fromStdString((out_dir / request.default_name.toStdString()).string());
    });
    // The exported files' first column: "#", then the sequence numbers in table order.
    auto csv_seqs = [&] {
        std::vector<std::string> seqs;
        std::ifstream in(out_dir / "whatsapp_onizleme.csv", std::ios::binary);
        for (std::string line; std::getline(in, line);) seqs.push_back(line.substr(0, line.find(',')));
        return seqs;
    };
    auto xlsx_seqs = [&] {
        std::vector<std::string> seqs;
        const std::filesystem::path file = out_dir / "whatsapp_onizleme.xlsx";
        if (!std::filesystem::exists(file)) return seqs;
        file_importer::SheetRowHandlers handlers;
        handlers.row = [&](std::vector<file_importer::Cell>& row) {
            seqs.push_back(row.empty() ? std::string() : file_importer::cell_text(row[0]));
        };
        try {
            file_importer::read_sheet_rows(file, handlers);
        } catch (...) {
            seqs.clear();
        }
        return seqs;
    };
    auto in_table_order = [&](const std::vector<std::string>& seqs) {
        if (seqs.size() != page->prepared.size() + 1) return false;
        for (std::size_t i = 0; i < page->prepared.size(); ++i)
            if (seqs[i + 1] != std::to_string(page->prepared[i].seq)) return false;
        return true;
    };

    std::vector<Step> steps = {
        {"the window shows", exposed, [&] { click(window.tab_button("whatsapp")); }},
        {"the tab pill opens the WhatsApp tab, connected with the number, tier, quality and credit",
         [&] {
             return window.active_tab() == "whatsapp" && page->isVisible() &&
                    page->conn_state_label->text() == "Bağlı" &&
                    page->conn_info->text() == "+90 555 000 0001  ·  Demir Ltd\nKredi: 250  ·  Ada Demir" &&
                    flow_texts(page->badges) == QStringList{"LIVE", "Tier 1K", "Kalite: GREEN"} &&
                    page->key_label->text().startsWith("qvk_live_");
         },
         [] {}, {},
         [&] {
             return page->conn_state_label->text() + " | " + page->conn_info->text() + " | " +
                    flow_texts(page->badges).join(",");
         }},
        {"the 450-row list shows in three pages with its chips",
         [&] {
             return page->prepared.size() == 450 && page->page_label->text() == "Sayfa 1 / 3  (450 kayıt)" &&
                    flow_texts(page->chips) == QStringList{"Toplam: 450", "Geçerli: 432", "Mükerrer: 10",
                                                           "Ret listesinde: 0", "Geçersiz: 8", "Hariç: 0"} &&
                    page->table->rowCount() == 200;
         },
         [&] { click(page->next_btn); }, {}, [&] { return page->page_label->text() + " | " + flow_texts(page->chips).join(","); }},
        {"'Sonraki' shows page 2",
         [&] { return page->page_label->text() == "Sayfa 2 / 3  (450 kayıt)" && page->table->item(0, 0)->text() == "201"; },
         [&] { click(page->prev_btn); }},
        {"'Önceki' goes back to page 1",
         [&] { return page->page_label->text() == "Sayfa 1 / 3  (450 kayıt)" && !page->prev_btn->isEnabled(); },
         [&] { double_click(page->table->viewport(), page->table->visualItemRect(page->table->item(1, 1))); }},
        {"a double-click excludes row 2",
         [&] {
             const int s = page->table->columnCount() - 2;
             return excluded(*page) == std::vector<std::int64_t>{2} && page->table->item(1, s) &&
                    page->table->item(1, s)->text().trimmed() == "Hariç Tutuldu" &&
                    flow_texts(page->chips).contains("Hariç: 1");
         },
         [&] { click(page->select_menu); }},
        {"'Seçim' opens its menu", [&] { return page->select_menu->current_menu() && page->select_menu->current_menu()->isVisible(); },
         [&] { click_menu_entry(page->select_menu, "Tersine Çevir"); }},
        {"'Tersine Çevir' excludes every other row and takes row 2 back",
         [&] {
             const auto ex = excluded(*page);
             return ex.size() == 449 && std::find(ex.begin(), ex.end(), 2) == ex.end();
         },
         [&] { click(page->select_menu); }, {}, [&] { return QString::number(excluded(*page).size()); }},
        {"'Seçim' opens its menu again",
         [&] { return page->select_menu->current_menu() && page->select_menu->current_menu()->isVisible(); },
         [&] { click_menu_entry(page->select_menu, "Tersine Çevir"); }},
        {"a second 'Tersine Çevir' leaves row 2 alone excluded",
         [&] { return excluded(*page) == std::vector<std::int64_t>{2}; },
         [&] {
             puan = column_named(page->table, "Puan");
             if (puan < 0) {
                 report(false, "the table shows a 'Puan' column");
                 return;
             }
             click_header(page->table, puan);
         }},
        {"a click on 'Puan' sorts numbers up, decimal commas read, texts last",
         [&] {
             return page->sort_col == puan && !page->sort_desc && puan_of(*page, 0) == "3" &&
                    puan_of(*page, 449) == "yok" && page->table->item(0, puan)->text().trimmed() == "3";
         },
         [&] {
             // Past the double-click interval, so this is a second click and not a double-click.
             xdotool({"sleep", "0.8"});
             click_header(page->table, puan);
         },
         {}, [&] { return QString::fromStdString(puan_of(*page, 0) + " .. " + puan_of(*page, 449)); }},
        {"a second click sorts down, texts first",
         [&] { return page->sort_desc && puan_of(*page, 0) == "yok"; },
         [&] { click(page->export_menu); }},
        {"'Dışa Aktar' opens its menu",
         [&] { return page->export_menu->current_menu() && page->export_menu->current_menu()->isVisible(); },
         [&] { click_menu_entry(page->export_menu, "CSV (.csv)"); }},
        {"the CSV export holds the 450 rows in the table's order and says so",
         [&] { return in_table_order(csv_seqs()) && !boxes.empty() && boxes.back().title == "Bilgi"; },
         [&] { click(page->export_menu); }, {}, [&] { return QString::number(csv_seqs().size()); }},
        {"'Dışa Aktar' opens its menu again",
         [&] { return page->export_menu->current_menu() && page->export_menu->current_menu()->isVisible(); },
         [&] { click_menu_entry(page->export_menu, "Excel (.xlsx)"); }},
        {"the xlsx export reads back with the same rows in the same order",
         [&] { return in_table_order(xlsx_seqs()); },
         [] {}, {}, [&] { return QString::number(xlsx_seqs().size()); }},
    };
    for (Step& step : walk::whatsapp_dialog_steps(*page, out_dir)) steps.push_back(std::move(step));
    // The parts below take over the last step's action: a step of its own keeps the dialogs' clean-up.
    steps.push_back({"the dialogs are closed", [&] { return !page->open_modal(); }, [] {}});
    wa_walk::add_template_steps(steps, *page, tls.gateway(), out_dir);
    walk::add_test_send_steps(steps, *page, tls.gateway(), out_dir);
    steps.push_back({"the walk closes the window", [] { return true; }, [&] { click(window.title_bar()->closeBtn); }});
    Walk walk(std::move(steps));
    walk.start();
    const int rc = app.exec();
    return rc != 0 || walk::failures ? 1 : 0;
}
