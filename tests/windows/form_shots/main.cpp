// form_shots <out_dir>: on a display (Xvfb), shows the scraping tab and the search form's small dialogs and
// writes PNG files in light and dark: the tab at start, settings collapsed with its summary, the country
// popup with a search, the district popup over several provinces, chips with a shortened keyword, the busy
// notice, the form after an AI assistant's proposal, the window at 1280 px, the keyword manager, the two
// mode dialogs, the count question and the system dialog. LOCALAPPDATA should point at a scratch folder.
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QScreen>

#include <cstdio>
#include <functional>

#include "app/common/i18n.h"
#include "app/system_detector/system_detector.h"
#include "app_qt/core/bridge.h"
#include "app_qt/core/theme.h"
#include "app_qt/core/widgets/inputs.h"
#include "app_qt/core/widgets/sections.h"
#include "app_qt/dialogs/keyword_manager.h"
#include "app_qt/dialogs/scraper_small.h"
#include "app_qt/dialogs/system_info.h"
#include "app_qt/pages/scraper_page.h"
#include "app_qt/pages/scraper_widgets.h"
#include "tests/windows/walk_support/events.h"

namespace {

using namespace qv;

// A longer default pause than form_check uses, since these steps wait for painting before a grab
// rather than for input.
void settle(int ms = 300) { walk::settle(ms, 20); }

// Counts failed PNG writes and an AI apply that did not finish; any count makes the exit code 1.
int failures = 0;

// Writes <name>.png in dir and prints one line per file, "wrote" or "FAILED", with its path.
void save(const QPixmap& pm, const QString& dir, const QString& name) {
    const QString file = QDir(dir).filePath(name + ".png");
    const bool ok = pm.save(file);
    if (!ok) ++failures;
    std::printf("%s %s\n", ok ? "wrote" : "FAILED", qPrintable(file));
}

// The screen area that holds the window and its popups.
QPixmap grab_area(const QRect& r) {
    // Grabs the screen region rather than one widget, because popups are separate windows that
    // window.grab() would leave out.
    return QGuiApplication::primaryScreen()->grabWindow(0, r.x(), r.y(), r.width(), r.height());
}

// Both themes of one picture.
void both(const QString& dir, const QString& name, const std::function<QPixmap()>& shot) {
    // Light is shot first, then dark, with "_light" or "_dark" appended; the theme goes back to
    // light afterwards, so each later shot starts from the same state.
    for (bool dark : {false, true}) {
        ui_kit::set_dark(dark, false);
        settle();
        save(shot(), dir, name + (dark ? "_dark" : "_light"));
    }
    ui_kit::set_dark(false, false);
}

Json machine() {
    const system_detector::MachineProbe probe = [] {
        return system_detector::MachineFigures{8, 16ULL << 30, 9ULL << 30};
    };
    return system_detector::get_system_info(probe, system_detector::ENGINE_CURRENT);
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    // The output folder defaults to the current directory, and mkpath creates it along with any
    // missing parents.
    const QString out = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QDir::currentPath();
    QDir().mkpath(out);
    // Theme, font and bridge are set up before the page is built, so its widgets are created with
    // them.
    ui_kit::init_theme();
    QApplication::setFont(ui_kit::app_font());
    ui_kit::init_bridge();
    ui_kit::CollapsibleSection::persist = false;

    QWidget window;
    window.setObjectName("ShotWindow");
    auto* layout = new QVBoxLayout(&window);
    layout->setContentsMargins(0, 0, 0, 0);
    scraper_page::ScraperPageDeps deps = scraper_page::default_scraper_page_deps();
    deps.system_info = [] { return machine(); };
    auto* page = new scraper_page::ScraperPage(&window, deps);
    layout->addWidget(page);
    window.setGeometry(20, 20, 1500, 900);
    window.show();
    settle(800);

    both(out, "tab_start", [&] { return window.grab(); });

    // The settings and keyword sections are collapsed and unlimited mode is shown with "0", so the
    // summary shows in the next shot.
    page->sec_set->set_expanded(false, false);
    page->set_unlimited_ui(true, "0");
    page->sec_kw->set_expanded(false, false);
    settle(800);
    both(out, "settings_collapsed", [&] { return window.grab(); });
    page->sec_set->set_expanded(true, false);
    settle(800);
    both(out, "settings_unlimited", [&] { return window.grab(); });
    page->sec_kw->set_expanded(true, false);
    // Expanded and unlimited states are undone so the shots that follow start from the normal
    // form.
    page->set_unlimited_ui(false, "");

    // "endüstriyel mutfak ekipmanları" is the long entry that the shortened-chip picture relies
    // on.
    page->kw_text->set_keywords({"restoran", "kuaför", "endüstriyel mutfak ekipmanları", "diş kliniği", "oto servis",
                                 "veteriner"});
    settle();
    both(out, "chips_shortened", [&] { return page->kw_text->grab(); });

    // The country popup with a search.
    both(out, "country_popup", [&] {
        // The clock and the toggle run inside the lambda, so the light and the dark pass each open
        // the popup afresh with a clock set an hour ahead of now.
        page->country_dropdown->set_clock([] { return std::chrono::steady_clock::now() + std::chrono::hours(1); });
        page->country_dropdown->toggle_popup();
        page->country_dropdown->popup()->search()->setText("al");
        settle();
        // The popup's frame is joined to the window's so the grab starts at the top-left of both,
        // cut to 420 by 700 px.
        const QRect area = window.frameGeometry().united(page->country_dropdown->popup()->frameGeometry());
        QPixmap pm = grab_area(QRect(area.left(), area.top(), 420, 700));
        // Hiding the popup before returning lets the next theme pass open it again with
        // toggle_popup.
        page->country_dropdown->popup()->hide();
        return pm;
    });

    // The district popup over several provinces.
    page->city_dropdown->set_selected({"Ankara", "İzmir", "Bursa", "Antalya"});
    // The page's city handler runs with the new selection, so the district dropdown has those
    // provinces to select from before the districts are set.
    page->on_city_dd_change(page->get_selected_cities());
    page->district_dropdown->set_selected({"Çankaya", "Bornova", "Konyaaltı"});
    settle();
    both(out, "district_popup", [&] {
        page->district_dropdown->set_clock([] { return std::chrono::steady_clock::now() + std::chrono::hours(1); });
        page->district_dropdown->toggle_popup();
        settle();
        const QRect area = window.frameGeometry().united(page->district_dropdown->popup()->frameGeometry());
        // Full height of the joined area, so the popup is in the picture however tall its list of
        // provinces makes it.
        QPixmap pm = grab_area(QRect(area.left(), area.top(), 420, area.height()));
        page->district_dropdown->popup()->hide();
        return pm;
    });

    // The notice is shown and cleared inside the lambda, so each theme gets its own busy picture
    // and the form is left without it.
    both(out, "busy_notice", [&] {
        page->busy->show_msg(QString::fromStdString(qv::tr("Eski kayıtlar hazırlanıyor…")));
        settle(400);
        QPixmap pm = window.grab();
        page->busy->done();
        return pm;
    });

    // The form after an assistant's proposal: two districts given as cities bring their province.
    {
        bool done = false;
        // "Bodrum" and "Fethiye" are passed in the cities slot; the final callback sets done when
        // the form has finished applying them.
        page->apply_ai_result(Json("Turkey"), Json::array({"Bodrum", "Fethiye"}), Json(),
                              {"butik otel", "pansiyon", "tekne turu"}, false, false, [&] { done = true; });
        QElapsedTimer t;
        t.start();
        while (!done && t.elapsed() < 5000) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        if (!done) ++failures;
    }
    both(out, "ai_fill", [&] { return window.grab(); });

    window.resize(1280, 800);
    settle(500);
    both(out, "window_1280", [&] { return window.grab(); });

    // The small dialogs.
    both(out, "keyword_manager", [&] {
        // The manager opens on the page's keyword entry and is moved to a fixed spot; it is closed
        // after each grab, so the second pass opens a new one.
        auto* m = keyword_manager::KeywordManagerModal::open_for(page->kw_text);
        m->move(60, 40);
        settle(400);
        QPixmap pm = m->grab();
        m->close();
        return pm;
    });
    both(out, "mode_fast", [&] {
        scraper_small::ModeInfoModal d(page, "Hızlı Mod",
                                       "En kısa sürede işletme listesi — e-posta toplanmaz, yorum metinleri kaydedilmez.",
                                       scraper_page::fast_mode_sections(), 470);
        d.show();
        settle();
        return d.grab();
    });
    both(out, "mode_full", [&] {
        scraper_small::ModeInfoModal d(page, "Tam Veri", "En kapsamlı mod — Hızlı moddaki her şey + E-POSTA + son yorumlar.",
                                       scraper_page::full_mode_sections(), 560);
        d.show();
        settle();
        return d.grab();
    });
    both(out, "count_dialog", [&] {
        scraper_small::CountDialog d(page);
        d.show();
        settle();
        return d.grab();
    });
    both(out, "system_info", [&] {
        // An empty callback, since nothing is applied here; the slider is set to 10 after show, so
        // the picture shows a moved value.
        system_info::SystemInfoModal d(page, machine(), 9, {});
        d.show();
        d.slider()->setValue(10);
        settle();
        return d.grab();
    });
    return failures ? 1 : 0;
}
