// form_check: walks the scraping tab's search form and its small dialogs with real X input (xdotool's XTEST
// events) and checks what the widgets did. Run it on an X server, as under
//   xvfb-run -a -s "-screen 0 1600x1000x24" form_check
// Prints one line per check and exits non-zero when one fails (77 without an X display or xdotool).
#include <QApplication>
#include <QLabel>
#include <QListWidget>
#include <QProcess>
#include <QPushButton>
#include <QWindow>

#include <cstdio>
#include <functional>
#include <optional>

#include "app/system_detector/system_detector.h"
#include "app_qt/core/bridge.h"
#include "app_qt/core/theme.h"
#include "app_qt/core/widgets/buttons.h"
#include "app_qt/core/widgets/inputs.h"
#include "app_qt/core/widgets/sections.h"
#include "app_qt/core/widgets/status_line.h"
#include "app_qt/dialogs/keyword_manager.h"
#include "app_qt/dialogs/scraper_small.h"
#include "app_qt/dialogs/system_info.h"
#include "app_qt/pages/scraper_page.h"
#include "app_qt/pages/scraper_widgets.h"
#include "tests/windows/walk_support/app_setup.h"
#include "tests/windows/walk_support/events.h"
#include "tests/windows/walk_support/report.h"
#include "tests/windows/walk_support/x_input.h"

namespace {

using namespace qv;

using qv::walk::report;

// The bound only ends a hung walk: a loaded machine can take tens of seconds over input an idle one takes at once.
bool wait_for(const std::function<bool()>& done, int bound_ms = 60000) { return qv::walk::wait_for(done, bound_ms); }

void settle(int ms = 120) { qv::walk::settle(ms); }

// Every input helper below goes through here, so each xdotool command is followed by a 120 ms
// settle and the widgets have handled the synthesized events before the next step looks at them.
void xdotool(const QStringList& args) {
    qv::walk::xdotool(args);
    settle();
}

// Moves the pointer and presses button 1 in a single xdotool command; the point must be in global
// screen coordinates, so callers map from widget or viewport space first.
void click_at(QPoint global) {
    xdotool({"mousemove", QString::number(global.x()), QString::number(global.y()), "click", "1"});
}

// Aims at the centre of the widget's own rect mapped to the screen, so the widget has to be shown
// and on screen for the click to reach it.
void click(QWidget* w) { click_at(w->mapToGlobal(w->rect().center())); }

// Keys go out 30 ms apart, so the entry receives each character as its own key event; the comma in
// "kafe, bar" reaches the chip entry on its own, before " bar".
void type(const QString& text) { xdotool({"type", "--delay", "30", text}); }

// Sends one named key or chord, such as "Return" or "ctrl+a", to whichever widget has keyboard
// focus at that moment.
void key(const QString& name) { xdotool({"key", name}); }

// The probe returns the same fixed figures on every run, so the page and the system dialog get
// identical machine info whatever host runs the walk; each call builds a fresh Json.
Json machine() {
    const system_detector::MachineProbe probe = [] {
        return system_detector::MachineFigures{8, 16ULL << 30, 9ULL << 30};
    };
    return system_detector::get_system_info(probe, system_detector::ENGINE_CURRENT);
}

}  // namespace

int main(int argc, char** argv) {
    // Returns before QApplication exists when use_x reports a skip, so the process never touches a
    // display it cannot use.
    if (const int skip = qv::walk::use_x("form_check")) return skip;
    QApplication app(argc, argv);
    qv::walk::init_look();
    // Set before the page is built, so the flag is already in place for every section the page
    // creates.
    ui_kit::CollapsibleSection::persist = false;

    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    layout->setContentsMargins(0, 0, 0, 0);
    scraper_page::ScraperPageDeps deps = scraper_page::default_scraper_page_deps();
    deps.system_info = [] { return machine(); };
    // The assistant's connection check answers at once; the assistant is a stand-in whose one button
    // hands over a proposal as the real dialog does once the user applies its result.
    deps.probe_connection = [] { return true; };
    // The returned window is top-level at a fixed spot; WA_DeleteOnClose frees it when closed, and
    // its object name is what the AI block below searches top-level widgets for.
    deps.open_ai_assistant = [](QWidget* parent, scraper_page::AiApply on_apply) -> QWidget* {
        auto* dialog = new QWidget(parent, Qt::Window);
        dialog->setObjectName("AssistantStandIn");
        dialog->setAttribute(Qt::WA_DeleteOnClose);
        dialog->setGeometry(900, 200, 260, 120);
        auto* apply = new QPushButton("Uygula", dialog);
        apply->setGeometry(20, 30, 220, 50);
        // The dialog is the connection's context, so the connection goes away with the dialog; it
        // closes itself before calling on_apply, handing over "Turkey" as the country and "Bodrum"
        // in the second slot, which the form must resolve.
        QObject::connect(apply, &QPushButton::clicked, dialog, [dialog, on_apply] {
            dialog->close();
            on_apply(Json("Turkey"), Json::array({"Bodrum"}), Json(), {"otel", "pansiyon"}, false);
        });
        return dialog;
    };
    auto* page = new scraper_page::ScraperPage(&window, deps);
    layout->addWidget(page);
    window.setGeometry(0, 0, 1400, 900);
    window.show();
    // No XTEST input is sent until the window is mapped and exposed, since clicks sent earlier
    // would miss it.
    wait_for([&] { return window.windowHandle() && window.windowHandle()->isExposed(); });
    settle(300);

    // Keywords typed into the entry: a comma makes a chip at once, Enter the rest.
    page->kw_text->clear();
    click(page->kw_text->entry());
    type("kafe, bar");
    key("Return");
    wait_for([&] { return page->kw_text->get_keywords().size() == 2; });
    report(page->kw_text->get_keywords() == QStringList({"kafe", "bar"}), "typing 'kafe, bar' and Enter makes two chips",
           page->kw_text->get_keywords().join('|'));
    // Enter has already emptied the entry, so this Backspace acts on the chips and should remove
    // "bar".
    key("BackSpace");
    const bool one_left = wait_for([&] { return page->kw_text->get_keywords() == QStringList({"kafe"}); });
    report(one_left, "Backspace in the empty entry removes the last chip", page->kw_text->get_keywords().join('|'));

    // The keyword manager from a chip's text: add there, delete there, the chips follow; Esc closes.
    click(page->kw_text->chip_labels().value(0));
    keyword_manager::KeywordManagerModal* manager = nullptr;
    // The manager appears only once the click has been processed, so open_manager is polled inside
    // the wait rather than read once.
    wait_for([&] {
        manager = keyword_manager::KeywordManagerModal::open_manager();
        return manager && manager->isVisible();
    });
    report(manager && manager->isVisible(), "a click on a chip opens the keyword manager");
    if (manager) {
        // Typing goes to the focused widget, so the walk waits until the manager's input has
        // focus.
        wait_for([&] { return manager->input()->hasFocus(); });
        type("otel, pansiyon");
        key("Return");
        // Three chips are expected: the remaining "kafe" plus the two added through the manager.
        wait_for([&] { return page->kw_text->get_keywords().size() == 3; });
        report(page->kw_text->get_keywords() == QStringList({"kafe", "otel", "pansiyon"}),
               "the manager's input adds to the form's chips", page->kw_text->get_keywords().join('|'));
        report(manager->shown_keywords().size() == 3, "the manager lists the three keywords");
        {
            QListWidget* rows = manager->list();
            // Row 1 is "otel" in the list kafe, otel, pansiyon; the point is 60 px in from the
            // row's left edge at its vertical centre.
            const QRect item = rows->visualItemRect(rows->item(1));
            const QPoint text_at = rows->viewport()->mapToGlobal(QPoint(item.left() + 60, item.center().y()));
            // Only a mouse move, no click: hovering over the row alone is expected to open its
            // persistent editor.
            xdotool({"mousemove", QString::number(text_at.x()), QString::number(text_at.y())});
            wait_for([&] { return rows->isPersistentEditorOpen(rows->item(1)); });
            auto* label = qobject_cast<QLabel*>(rows->itemWidget(rows->item(1)));
            report(label && label->text() == "otel" && (label->textInteractionFlags() & Qt::TextSelectableByMouse),
                   "the row under the mouse holds a selectable label with its keyword");
        }
        // delete_button_rect is in viewport coordinates, hence the mapping through the viewport;
        // row 0 holds "kafe".
        click_at(manager->list()->viewport()->mapToGlobal(manager->delete_button_rect(0).center()));
        wait_for([&] { return page->kw_text->get_keywords().size() == 2; });
        report(page->kw_text->get_keywords() == QStringList({"otel", "pansiyon"}), "'Sil' of the first row removes 'kafe'");
        // The manager may be deleted after Escape; the QPointer turns null then, so the checks
        // below never use a dangling raw pointer.
        QPointer<keyword_manager::KeywordManagerModal> guard(manager);
        // Clicking the input puts focus in the manager, so Escape goes to it and not to the page.
        click(manager->input());
        key("Escape");
        // Hidden first, forgotten once deleted, a turn of the loop later: wait for both.
        wait_for([&] {
            return (guard.isNull() || !guard->isVisible()) &&
                   keyword_manager::KeywordManagerModal::open_manager() == nullptr;
        });
        report(guard.isNull() || !guard->isVisible(), "Escape closes the keyword manager");
        report(keyword_manager::KeywordManagerModal::open_manager() == nullptr, "the open manager is forgotten");
    }

    // Cities: open the popup, search, click the entry, close with Escape; the districts follow.
    auto* cities = page->city_dropdown;
    // The header is the part of the dropdown that opens its popup.
    click(cities->header());
    wait_for([&] { return cities->is_open(); });
    report(cities->is_open(), "a click on the city field opens its popup");
    // Typed into whatever holds focus once the popup is open; the check below expects it to filter
    // the list.
    type("ank");
    QListWidget* list = cities->popup() ? cities->popup()->list() : nullptr;
    int first_visible = -1;
    // Scans for the first row not hidden, keeps its index in first_visible for the report and the
    // click below, and returns false when the list is null or every row is hidden.
    const auto ankara_first = [&] {
        first_visible = -1;
        if (list)
            for (int i = 0; i < list->count() && first_visible < 0; ++i)
                if (!list->isRowHidden(i)) first_visible = i;
        return first_visible >= 0 && list->item(first_visible)->text() == "Ankara";
    };
    const bool ankara = wait_for(ankara_first);
    report(ankara, "typing 'ank' leaves Ankara first",
           first_visible >= 0 ? list->item(first_visible)->text() : QString("nothing"));
    // The click is only sent when a visible row was found; otherwise the wait below runs to its
    // bound and the check fails.
    if (first_visible >= 0) {
        const QRect row = list->visualItemRect(list->item(first_visible));
        click_at(list->viewport()->mapToGlobal(row.center()));
    }
    const bool chosen = wait_for([&] { return cities->get_selected() == QStringList({"Ankara"}); });
    report(chosen, "a click on the entry chooses Ankara", cities->get_selected().join('|'));
    key("Escape");
    wait_for([&] { return !cities->is_open(); });
    report(!cities->is_open(), "Escape closes the popup");
    // Checked after the popup has closed, which is when the district list is expected to pick up
    // Ankara's districts.
    report(page->district_dropdown->items().contains("Çankaya"), "closing the city popup offers Ankara's districts");

    // A click outside closes the district popup; the field's own click right after it does not reopen it.
    auto* districts = page->district_dropdown;
    click(districts->header());
    wait_for([&] { return districts->is_open(); });
    report(districts->is_open(), "the district popup opens");
    // A second header click while the popup is open; the popup should close and not reopen from
    // the field's own click.
    click(districts->header());
    wait_for([&] { return !districts->is_open(); });
    // The extra 150 ms gives a late reopen time to happen before the closed state is checked.
    settle(150);
    report(!districts->is_open(), "a click on the field while open closes the popup and stays closed");

    // The count question: choose a number and start.
    {
        // The dialog lives on the stack with the page as parent and is destroyed at the end of
        // this block.
        scraper_small::CountDialog dialog(page);
        dialog.show();
        wait_for([&] { return dialog.windowHandle() && dialog.windowHandle()->isExposed(); });
        settle(200);
        // The radio is chosen first; ctrl+a then selects whatever the count field holds, so "1200"
        // replaces it rather than appending.
        click(dialog.limited_radio());
        click(dialog.count_input());
        key("ctrl+a");
        type("1200");
        QPushButton* go = nullptr;
        // Matches by button text; the last match wins, and with no match no click is sent and the
        // wait runs to its bound.
        for (QPushButton* b : dialog.findChildren<QPushButton*>())
            if (b->text().contains("Başlat")) go = b;
        if (go) click(go);
        wait_for([&] { return !dialog.isVisible(); });
        report(dialog.result_mode == QString("limited") && dialog.result_count == 1200,
               "count dialog: 'Belirli sayı:' with 1200 starts limited to 1200",
               dialog.result_mode.value_or("none") + " " + QString::number(dialog.result_count));
    }

    // The system dialog: move the slider by the keyboard and apply the chosen value.
    {
        // The outer optional stays empty until the callback runs, and the inner one holds what it
        // was given, so "never applied" and "applied with no value" stay apart.
        std::optional<std::optional<int>> applied;
        system_info::SystemInfoModal dialog(page, machine(), std::nullopt, [&](std::optional<int> v) { applied = v; });
        dialog.show();
        wait_for([&] { return dialog.windowHandle() && dialog.windowHandle()->isExposed(); });
        settle(200);
        // The click gives the slider keyboard focus so that End reaches it.
        click(dialog.slider());
        const int before = dialog.slider()->value();
        key("End");
        // End takes the slider to its maximum, which this machine info is expected to make 12.
        const bool at_end = wait_for([&] { return dialog.slider()->value() == 12; });
        report(at_end, "End moves the slider to 12",
               QString::number(before) + " -> " + QString::number(dialog.slider()->value()));
        report(dialog.selection_tone() == "amber", "above the recommendation the line turns amber");
        QPushButton* apply = nullptr;
        for (QPushButton* b : dialog.findChildren<QPushButton*>())
            if (b->text().contains("Seçili Değeri Uygula")) apply = b;
        if (apply) click(apply);
        wait_for([&] { return !dialog.isVisible(); });
        report(applied.has_value() && *applied == 12, "'Seçili Değeri Uygula' hands 12 to the form");
    }

    // The AI button: the check, the assistant, its proposal put into the form step by step.
    {
        // Expands the keyword section first so the AI button is shown and can be clicked.
        page->sec_kw->set_expanded(true, false);
        settle(200);
        click(page->ai_btn);
        QWidget* assistant = nullptr;
        // Top-level widgets are scanned on every poll, since the assistant window exists only
        // after the button's click has been handled.
        wait_for([&] {
            for (QWidget* w : QApplication::topLevelWidgets())
                if (w->objectName() == "AssistantStandIn" && w->isVisible()) assistant = w;
            return assistant && assistant->windowHandle() && assistant->windowHandle()->isExposed();
        });
        report(assistant != nullptr, "a click on 'AI Asistan ile Doldur' opens the assistant");
        if (assistant) {
            settle(200);
            // "Uygula" is the assistant window's only push button.
            click(assistant->findChild<QPushButton*>());
            // The district selection is what the walk waits on before checking the whole form.
            wait_for([&] { return page->get_selected_districts() == QStringList({"Bodrum"}); });
            // The expected result is "Turkey" turned into "Türkiye" and "Bodrum", given as a city,
            // placed as a district under its province "Muğla".
            report(page->selected_country == "Türkiye" && page->get_selected_cities() == QStringList({"Muğla"}) &&
                       page->get_selected_districts() == QStringList({"Bodrum"}),
                   "applying 'Turkey' / 'Bodrum' selects Türkiye, Muğla and Bodrum",
                   page->get_selected_cities().join('|') + " / " + page->get_selected_districts().join('|'));
            report(page->kw_text->get_keywords() == QStringList({"otel", "pansiyon"}),
                   "the proposal's keywords replace the chips");
            report(page->status_lbl->text() == "AI kriterleri uygulandı. 'Başlat' ile başlatabilirsiniz.",
                   "the status says the criteria are in", page->status_lbl->text());
        }
    }

    // qv::walk::failures is the count that report keeps of failed checks; any failure gives exit
    // code 1.
    std::printf("%s\n", qv::walk::failures ? "form_check: FAILED" : "form_check: all checks passed");
    return qv::walk::failures ? 1 : 0;
}
