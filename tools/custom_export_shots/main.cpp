// custom_export_shots <out_dir> [walk]: on a display (Xvfb), fills a scratch store with records of several
// countries, provinces and districts and opens the custom export window on it.
//   Without "walk": writes, in light and dark, the window while loading, loaded with chips, with
//   "Tüm kayıtlar (filtresiz)" on and with a column warning (each also as the whole scrolled content).
//   With "walk": drives the window with real X input (xdotool): "Seçili ülkeler", Türkiye, a province, a
//   district, PDF and nine columns, and checks that saving is blocked. Exits non-zero when a check fails
//   (77 without a display or xdotool).
// LOCALAPPDATA should point at a scratch folder.
#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QScrollArea>
#include <QStandardPaths>
#include <QWindow>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "app/common/i18n.h"
#include "app/custom_export/options.h"
#include "app/db_manager/db_manager.h"
#include "app_qt/core/bridge.h"
#include "app_qt/core/dialogs.h"
#include "app_qt/core/theme.h"
#include "app_qt/core/widgets/buttons.h"
#include "app_qt/core/widgets/chips.h"
#include "app_qt/core/widgets/inputs.h"
#include "app_qt/windows/custom_export.h"
#include "support/record_fixture.h"

namespace {

using namespace qv::ui_kit;
using qv::custom_export::CustomExportModal;
using qv::custom_export::ExportOptions;

// Counts failed checks across report calls. walk() returns from it, so the "loaded" check made in
// main also counts. The shots path uses its own rc instead.
int failures = 0;

// Flushes each line, so results show at once even when stdout is a pipe.
void report(bool ok, const QString& what, const QString& detail = {}) {
    if (!ok) ++failures;
    std::printf("%s %s%s%s\n", ok ? "ok  " : "FAIL", qPrintable(what), detail.isEmpty() ? "" : ": ",
                qPrintable(detail));
    std::fflush(stdout);
}

// Keeps the event loop running in 10 ms slices rather than sleeping, so timers, layout and
// repaints happen during the pause.
void settle(int ms = 300) {
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

// Checks done before processing any events, so an already true condition returns at once. It
// returns false only once the bound has passed.
bool wait_for(const std::function<bool()>& done, int bound_ms = 60000) {
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > bound_ms) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

// Unlike the other tool's save, the name must carry its own extension.
bool save(const QPixmap& pm, const QString& dir, const QString& name) {
    const QString file = QDir(dir).filePath(name);
    const bool ok = pm.save(file);
    std::printf("%s %s\n", ok ? "wrote" : "FAILED", qPrintable(file));
    return ok;
}

// Records in Istanbul, Ankara and Izmir districts, Germany and the Emirates, in sixty categories.
std::int64_t write_store(std::int64_t count) {
    // Every record goes into this one new session, whose id main hands to the window.
    const std::int64_t session = qv::fixture::new_session("Özel aktarım örneği");
    struct Place {
        const char *country, *postal, *city;
    };
    // Chosen by n % 9: the first seven are Turkish districts, then Berlin and Dubai, e.g. n = 7
    // gives Berlin.
    const std::vector<Place> places = {
        {"TR", "34710", "Kadıköy"}, {"TR", "34353", "Beşiktaş"}, {"TR", "34367", "Şişli"},
        {"TR", "06420", "Çankaya"}, {"TR", "06170", "Yenimahalle"}, {"TR", "35040", "Bornova"},
        {"TR", "35220", "Konak"},   {"DE", "10115", "Berlin"},     {"AE", "00000", "Dubai"},
    };
    const std::vector<std::string> kinds = {"Kafe", "Restoran", "Kuaför", "Berber", "Eczane", "Market"};
    // The callback returns a reference to this single record, overwritten on each call, so each
    // row has to be used before the next is built.
    qv::Json record;
    qv::fixture::bulk_insert(session, count, [&](std::int64_t n) -> const qv::Json& {
        record = qv::fixture::engine_record(n);
        const Place& p = places[static_cast<std::size_t>(n % static_cast<std::int64_t>(places.size()))];
        record["complete_address"] = {{"country", p.country}, {"state", ""}, {"city", p.city}, {"borough", ""},
                                      {"postal_code", p.postal}};
        record["address"] = std::string(p.city) + " " + p.postal;
        // The category is the kind by n % 6 plus the digit n % 10, e.g. n = 12 gives "Kafe 2".
        // Every n divisible by 97 (0, 97, …) has none.
        record["category"] = n % 97 == 0 ? std::string() : kinds[static_cast<std::size_t>(n % 6)] + " " +
                                                               std::to_string(n % 10);
        // Only every fourth record gets an e-mail.
        if (n % 4 == 0) record["emails"] = qv::Json::array({"iletisim" + std::to_string(n) + "@ornek.com.tr"});
        return record;
    });
    return session;
}

QScrollArea* scroller(QWidget* window) { return window->findChild<QScrollArea*>(); }

// Grabs the scroll area's whole inner widget, so parts scrolled out of view are in the picture.
// Without a scroll area it falls back to the window.
QPixmap content_shot(QWidget* window) {
    QScrollArea* area = scroller(window);
    return area && area->widget() ? area->widget()->grab() : window->grab();
}

void show_part(QWidget* window, QWidget* part) {
    if (QScrollArea* area = scroller(window)) area->ensureWidgetVisible(part, 10, 60);
    settle(150);
}

// ---- real input ----

void xdotool(const QStringList& args) {
    // Waits 120 ms after each call, so the click's effects reach the widgets before the next
    // check.
    if (QProcess::execute(QStringLiteral("xdotool"), args) != 0) report(false, "xdotool " + args.join(' '), "did not run");
    settle(120);
}

// Scrolls the target into view first, since a centre outside the viewport would click something
// else.
void click(QWidget* window, QWidget* target) {
    show_part(window, target);
    // A check box reacts on its mark and text only, not on the rest of its grid cell.
    const bool box = qobject_cast<QCheckBox*>(target) != nullptr;
    // Clicks a check box 10 px from its left edge (on its mark) and any other widget at its
    // centre.
    const QPoint at = target->mapToGlobal(box ? QPoint(10, target->height() / 2) : target->rect().center());
    xdotool({"mousemove", QString::number(at.x()), QString::number(at.y()), "click", "1"});
}

// Opens the selector's panel, ticks the item of `key` and closes the panel again by clicking its button.
void pick(QWidget* window, MultiSelect* select, const QString& key) {
    // The panel gets 3 s to open. Otherwise the pick is reported failed and nothing is ticked.
    click(window, select->button());
    if (!wait_for([&] { return select->popup() && select->popup()->isVisible(); }, 3000)) {
        report(false, "panel opens", select->button()->text());
        return;
    }
    settle(150);
    // Clicks each item whose key matches, at its mark.
    for (const auto& [k, box] : select->popup()->boxes()) {
        if (k != key || !box) continue;
        const QPoint at = box->mapToGlobal(QPoint(10, box->height() / 2));
        xdotool({"mousemove", QString::number(at.x()), QString::number(at.y()), "click", "1"});
    }
    // The panel is closed with the Escape key. The wait that follows is not checked.
    xdotool({"key", "Escape"});
    wait_for([&] { return !select->popup()->isVisible(); }, 2000);
}

int walk(CustomExportModal& w) {
    click(&w, w.country_mode_choice()->button("selected"));
    report(w.country_mode_choice()->current() == "selected", "\"Seçili ülkeler\" chosen");
    // Compares with the translated text, so the check holds in whatever language qv::tr returns.
    report(w.blocking_message() == QString::fromStdString(qv::tr("En az bir ülke seçin (ya da başka bir ülke seçeneği).")),
           "no country blocks", w.blocking_message());
    pick(&w, w.country_select(), "TR");
    report(w.country_select()->selected() == QStringList{"TR"}, "Türkiye ticked", w.country_select()->selected().join(","));
    report(w.province_select()->isEnabled() && w.blocking_message().isEmpty(), "provinces open, nothing blocks");
    pick(&w, w.province_select(), "34");
    report(w.province_select()->selected() == QStringList{"34"}, "İstanbul ticked");
    report(w.district_select()->isEnabled() && !w.district_select()->items().isEmpty(), "districts of İstanbul offered",
           QString::number(w.district_select()->items().size()));
    // Takes the first district offered. With an empty list value(0) gives an empty key, and the
    // tick check after it fails.
    const QString district = w.district_select()->items().value(0).first;
    pick(&w, w.district_select(), district);
    report(w.district_select()->selected() == QStringList{district}, "district ticked", district);
    click(&w, w.format_choice()->button("pdf"));
    report(w.format_choice()->current() == "pdf", "PDF chosen");
    // Checked before the columns change: PDF with its default columns is expected to be savable.
    report(w.save_button()->isEnabled(), "PDF with all sixteen columns may be saved", w.column_warning()->text());
    // Opens the PDF column panel and ticks latitude. The count is read from the options, not from
    // the boxes.
    click(&w, w.pdf_columns_button());
    click(&w, w.column_box("latitude"));
    const auto columns = w.options().columns;
    report(columns.size() == 9, "nine columns ticked", QString::number(columns.size()));
    report(!w.save_button()->isEnabled() && !w.column_warning()->isHidden(), "saving blocked",
           w.column_warning()->text());
    const auto options = w.options();
    report(options.country_mode == "selected" && options.countries == std::vector<std::string>{"TR"} &&
               options.provinces == std::vector<std::string>{"34"} && options.districts.size() == 1 &&
               options.fmt == "pdf",
           "options read back");
    // Any failure so far, including the "loaded" check in main, makes the walk return 1.
    return failures == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    // Both modes need a display, so this is checked before anything else.
    if (qEnvironmentVariableIsEmpty("DISPLAY")) {
        std::fprintf(stderr, "custom_export_shots: no X display (run it under xvfb-run)\n");
        return 77;
    }
    const bool walking = argc > 2 && std::string(argv[2]) == "walk";
    if (walking && QStandardPaths::findExecutable(QStringLiteral("xdotool")).isEmpty()) {
        std::fprintf(stderr, "custom_export_shots: xdotool is missing\n");
        return 77;
    }
    // Forced before QApplication, which picks the platform, so windows are X windows that xdotool
    // can reach.
    qputenv("QT_QPA_PLATFORM", "xcb");
    QApplication app(argc, argv);
    const QString out = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QDir::currentPath();
    QDir().mkpath(out);
    init_theme();
    QApplication::setFont(app_font());
    init_bridge();
    // Prints and answers yes to every message box, so no box stops a run.
    set_message_hook([](const MessageRequest& r) {
        std::printf("box: %s: %s\n", qPrintable(r.title), qPrintable(r.text));
        return true;
    });
    qv::db_manager::init_db();
    // The walk uses a store of 4000 records and the shots one of 15000.
    const std::int64_t session = write_store(walking ? 4000 : 15000);

    if (walking) {
        set_dark(false, false);
        CustomExportModal w(nullptr, {session});
        w.move(40, 20);
        w.show();
        // Waits for the window to be mapped, then for loading to end, before any input.
        wait_for([&] { return w.windowHandle() && w.windowHandle()->isExposed(); });
        const bool loaded = wait_for([&] { return !w.busy(); });
        report(loaded, "loaded", w.count_label()->text());
        const int rc = walk(w);
        // The end shot is saved even after failures, and a failed save does not change the exit
        // code.
        save(w.grab(), out, "custom_walk_end.png");
        return rc;
    }

    int rc = 0;
    // A new window for each theme, set before it opens, so it is built in that theme.
    for (const bool dark : {false, true}) {
        set_dark(dark, false);
        const QString mode = dark ? "dark" : "light";
        CustomExportModal w(nullptr, {session});
        w.move(40, 20);
        w.show();
        wait_for([&] { return w.windowHandle() && w.windowHandle()->isExposed(); });
        // Waits up to 20 s for visible progress. The loading shot is taken even when the wait
        // times out.
        wait_for([&] { return w.progress_bar()->value() > 0; }, 20000);
        rc |= !save(w.grab(), out, "custom_loading_" + mode + ".png");
        wait_for([&] { return !w.busy(); });
        settle(200);

        ExportOptions chips;
        chips.country_mode = "selected";
        chips.countries = {"TR", "DE"};
        chips.provinces = {"34", "06"};
        // District keys take the form province code, a bar, then a name such as "34|kadikoy".
        chips.districts = {"34|kadikoy", "34|besiktas", "06|cankaya"};
        chips.categories = {"Kafe 0", "Kuaför 2", "Berber 3"};
        chips.name_include = "kafe, kahve";
        chips.min_rating = 4.0;
        chips.fmt = "xml";
        w.apply_options(chips);
        settle(200);
        show_part(&w, w.province_select());
        rc |= !save(w.grab(), out, "custom_chips_" + mode + ".png");
        rc |= !save(content_shot(&w), out, "custom_chips_full_" + mode + ".png");

        // Switched back off after the shot, so the later column shots do not carry it.
        w.all_records_row()->setChecked(true);
        settle(200);
        show_part(&w, w.all_records_row());
        rc |= !save(w.grab(), out, "custom_all_records_" + mode + ".png");
        w.all_records_row()->setChecked(false);

        // Nine columns with PDF: the same state in which the walk expects saving to be blocked and
        // the warning shown.
        ExportOptions columns;
        columns.fmt = "pdf";
        columns.columns = {"title", "category", "address", "phone", "website", "rating", "reviews_count", "email",
                           "latitude"};
        w.apply_options(columns);
        settle(200);
        show_part(&w, w.column_warning());
        rc |= !save(w.grab(), out, "custom_columns_" + mode + ".png");
        rc |= !save(content_shot(&w), out, "custom_columns_full_" + mode + ".png");
        w.reject();
        settle(200);
    }
    // Reflects only the file saves: no checks run on this path.
    return rc;
}
