// old_records_shots <out_dir>: on an X display without a window manager (xvfb-run -a -s "-screen 0
// 1600x1000x24"), with LOCALAPPDATA pointed at an empty folder, opens the past-sessions window over a
// fixture store and walks its main path with real X input (xdotool): search, filter, check two rows, export
// Excel and all formats through the export menu (the file chooser answered by a hook), the overflow menu's
// e-mail completion and resume. Shots in light and dark: every badge, checked rows with a hot button, the
// overflow and export menus, the empty state. Every step waits on what it sees; the first failed check ends
// the walk at once. Prints one line per check; non-zero when one fails (77 without a display or xdotool).
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QRegularExpression>
#include <QScreen>
#include <QWindow>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "app/db_manager/businesses.h"
#include "app/db_manager/schema.h"
#include "app/db_manager/sessions.h"
#include "app_qt/core/bridge.h"
#include "app_qt/core/dialogs.h"
#include "app_qt/core/jobs.h"
#include "app_qt/core/theme.h"
#include "app_qt/windows/old_records/old_records.h"
#include "tests/windows/walk_support/app_setup.h"
#include "tests/windows/walk_support/events.h"
#include "tests/windows/walk_support/report.h"
#include "tests/windows/walk_support/shots.h"
#include "tests/windows/walk_support/x_input.h"

namespace {

using namespace qv::old_records;

using qv::walk::report;
using qv::walk::settle;
using qv::walk::xdotool;

// Set once in main; every PNG that save writes goes here.
QString out_dir;

// A bound far beyond an idle machine's time, for a loaded one.
constexpr int kBoundMs = 60000;

// Gives every wait the long default bound.
bool wait_for(const std::function<bool()>& done, int bound_ms = kBoundMs) { return qv::walk::wait_for(done, bound_ms); }

void move_to(const QPoint& at) {
    // The 50 ms sleep runs inside the same xdotool call, so the pointer has arrived before the
    // next command.
    xdotool({"mousemove", QString::number(at.x()), QString::number(at.y()), "sleep", "0.05"});
}

void click_at(const QPoint& at) { qv::walk::move_and_click(at); }

// Clicks the widget's centre, mapped to screen coordinates.
void click(QWidget* widget) { click_at(widget->mapToGlobal(widget->rect().center())); }

void save(const QPixmap& pixmap, const QString& name) {
    const QString file = QDir(out_dir).filePath(name + ".png");
    // A failed write counts as a failed check and names the file.
    report(pixmap.save(file), "wrote " + file);
}

void shots(QWidget* window, const QString& name) {
    qv::walk::in_light_and_dark(
        [&](bool dark) {
            // Grabs only the window, once per mode, for example old_records_all_ plus the mode
            // name.
            save(window->grab(), QStringLiteral("old_records_%1_%2").arg(name, qv::walk::mode_name(dark)));
        },
        150, 100);
}

// The screen around a window and its pop-up menu.
void screen_shot(QWidget* window, const QString& name) {
    // Widens the frame by 10 px on each side and 300 px below so a menu dropping below the window
    // is captured. A frame at (100,50) sized 800x600 becomes (90,40) sized 820x910.
    const QRect area = window->frameGeometry().adjusted(-10, -10, 10, 300);
    save(QGuiApplication::primaryScreen()->grabWindow(0, area.x(), area.y(), area.width(), area.height()), name);
}

// Stores one session. Its first keyword is the part of `name` before the first '_', and it gets
// `records` businesses titled by that part plus an index. For example, "Konya_…" with 3 records
// gives titles "Konya 0" to "Konya 2". Progress is written only when `done` is non-zero.
std::int64_t stored(const std::string& name, const char* status, int records, const qv::Json& cities,
                    std::int64_t done = 0) {
    namespace db = qv::db_manager;
    const std::int64_t id = db::create_session(name, 40, qv::Json::array({name.substr(0, name.find('_')), "kafe"}),
                                               qv::Json::array({"Türkiye"}), cities);
    db::update_session_status(id, status);
    if (done) db::update_session_progress(id, done);
    for (int i = 0; i < records; ++i)
        db::insert_business(id, {{"title", name.substr(0, name.find('_')) + " " + std::to_string(i)},
                                 {"place_id", name + std::to_string(i)},
                                 {"phone", "+90 232 555 " + std::to_string(1000 + i)},
                                 {"rating", 4.5},
                                 {"reviews_count", 12 + i}});
    return id;
}

// Searches the rows currently shown, in order; returns -1 when the filter has hidden the session.
int row_of(OldRecordsModal* w, std::int64_t id) {
    for (int r = 0; r < static_cast<int>(w->shown().size()); ++r)
        if (session_id(w->shown()[r]) == id) return r;
    return -1;
}

QPoint row_point(OldRecordsModal* w, std::int64_t id) {
    // Aims at the centre of the row's name column, mapped from the list viewport to the screen.
    const QRect rect = w->list->visualRect(w->model->index(row_of(w, id)));
    return w->list->viewport()->mapToGlobal(cols(rect).name.center());
}

QPoint button_point(OldRecordsModal* w, std::int64_t id, ButtonKind kind) {
    const int r = row_of(w, id);
    const QRect rect = w->list->visualRect(w->model->index(r));
    // Asks the row delegate for the button rectangles it lays out for that row and returns the
    // centre of the button of `kind`, or a null point if there is none.
    for (const auto& [k, b] : w->list->row_delegate()->row_buttons(rect, w->shown()[r]))
        if (k == kind) return w->list->viewport()->mapToGlobal(b.center());
    return {};
}

bool on_screen(QWidget* widget) {
    // Also requires the native window to be exposed, so clicks and grabs hit pixels that have
    // actually been drawn.
    return widget && widget->isVisible() && widget->windowHandle() && widget->windowHandle()->isExposed();
}

// Opens the menu that `menu()` finds with `open` (a click), runs `act` on it once it is on screen (inside
// the menu's own loop), and returns once `act` has run and the menu has closed.
void with_menu(const std::function<QMenu*()>& menu, const QString& what, std::function<void(QMenu*)> act,
               const std::function<void()>& open) {
    bool acted = false;
    // Armed before `open` because the menu may run its own loop after the click; `act` must run
    // from inside that loop.
    qv::walk::act_when([menu] { return on_screen(menu()); },
                       [&acted, menu, act = std::move(act)] {
                           act(menu());
                           acted = true;
                       },
                       "menu open for " + what);
    open();
    // Passes only when `act` has run and the menu is no longer on screen.
    report(wait_for([&] { return acted && !on_screen(menu()); }), "menu closed after " + what);
}

// Clicks the entry `text` of an open menu.
void click_entry(QMenu* m, const QString& text) {
    // Matches the exact action text; if no entry matches, the failure is reported instead of
    // clicking.
    for (QAction* a : m->actions())
        if (a->text() == text) {
            click_at(m->mapToGlobal(m->actionGeometry(a).center()));
            return;
        }
    report(false, "menu entry " + text);
}

// Keeps the last visible OldRecordsModal among the top-level windows and waits until it is
// exposed. Returns null if none appeared within the bound.
OldRecordsModal* shown_window() {
    OldRecordsModal* window = nullptr;
    wait_for([&] {
        for (QWidget* top : QApplication::topLevelWidgets())
            if (auto* w = qobject_cast<OldRecordsModal*>(top); w && w->isVisible()) window = w;
        return on_screen(window);
    });
    return window;
}

}  // namespace

int main(int argc, char** argv) {
    // Returns at once with the skip code when there is no display or xdotool.
    if (const int skip = qv::walk::use_x("old_records_shots")) return skip;
    // From here on, the first failed report ends the program.
    qv::walk::end_at_failure = true;
    QApplication app(argc, argv);
    out_dir = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QDir::currentPath();
    QDir().mkpath(out_dir);
    qv::walk::init_look();
    // The store must be ready before stored() writes the fixtures.
    qv::db_manager::init_db();

    // Five sessions, one per status. İzmir (5 records) and Ankara (6) are the two checked later,
    // which gives the 11 expected in the Excel export report.
    const std::int64_t konya = stored("Konya_20261010_090000", "cancelled", 3, qv::Json::array({"Konya"}));
    const std::int64_t bursa = stored("Bursa_20261011_090000", "paused", 4, qv::Json::array({"Bursa"}), 17);
    const std::int64_t ankara = stored("Ankara_20261012_090000", "completed", 6, qv::Json::array({"Ankara", "Çankaya"}));
    const std::int64_t izmir =
        stored("İzmir_20261013_090000", "interrupted", 5, qv::Json::array({"İzmir", "Bornova", "Karşıyaka"}), 12);
    const std::int64_t active = stored("Iğdır oto servis_20261014_090000", "running", 2, qv::Json::array({"Iğdır"}));
    (void)konya;

    std::vector<qv::ui_kit::MessageRequest> boxes;
    // Every message box request is recorded instead of shown and answered with true; later checks
    // search `boxes` by title.
    qv::ui_kit::set_message_hook([&](const qv::ui_kit::MessageRequest& r) {
        boxes.push_back(r);
        return true;
    });
    QString next_choice;
    // Each chooser request gets whatever next_choice holds at that moment, so it is set before
    // each export.
    qv::ui_kit::set_chooser_hook([&](const qv::ui_kit::ChooserRequest&) -> std::optional<QString> { return next_choice; });
    const auto box_titled = [&](const QString& title) {
        for (const auto& b : boxes)
            if (b.title == title) return true;
        return false;
    };

    // Parent of each OldRecordsModal; deps.complete_emails checks that it receives this page.
    QWidget page;
    page.setObjectName("Page");
    page.setAttribute(Qt::WA_StyledBackground, true);
    qv::ui_kit::themed(&page, [] { return QStringLiteral("#Page{background:%1;}").arg(qv::ui_kit::c("page")); });
    page.setGeometry(20, 20, 1200, 800);
    page.show();
    report(wait_for([&] { return on_screen(&page); }), "the page is on screen");

    std::vector<std::string> calls;
    OldRecordsDeps deps;
    deps.complete_emails = [&](QWidget* p, const qv::Json& s, qv::shell::ResultsView*) {
        // The suffix is added only when the parent passed in is the page, which the completion
        // check relies on.
        calls.push_back("complete " + std::to_string(session_id(s)) + (p == &page ? " over the page" : ""));
    };
    const SessionFn resume = [&](const qv::Json& s) { calls.push_back("resume " + std::to_string(session_id(s))); };
    const SessionFn edit = [&](const qv::Json& s) { calls.push_back("edit " + std::to_string(session_id(s))); };
    const auto open_window = [&] {
        // Owned by `page` as its parent; shown_window finds it among the top-level windows.
        new OldRecordsModal(&page, resume, edit, active, true, deps);
        return shown_window();
    };

    // 1. Every badge; search and filter by real typing and clicks.
    OldRecordsModal* w = open_window();
    report(w != nullptr, "the window opens");
    if (!w) return 1;
    report(w->shown().size() == 5, "five sessions listed");
    shots(w, "all");

    // True only when exactly one row is shown and it belongs to `id`.
    const auto only = [&](std::int64_t id) { return w->shown().size() == 1 && session_id(w->shown()[0]) == id; };
    click(w->search);
    xdotool({"type", "--delay", "40", "izmir"});
    // The lower-case text typed without dots must still find the session whose name begins with
    // "İzmir".
    report(wait_for([&] { return w->search->text() == "izmir" && only(izmir); }), "typing izmir finds İzmir");
    // ctrl+a followed by BackSpace clears the field before the next search.
    xdotool({"key", "ctrl+a", "BackSpace"});
    xdotool({"type", "--delay", "40", "IGDIR"});
    report(wait_for([&] { return w->search->text() == "IGDIR" && only(active); }), "typing IGDIR finds Iğdır");
    xdotool({"key", "ctrl+a", "BackSpace"});
    xdotool({"type", "--delay", "40", "zzz"});
    report(wait_for([&] { return w->search->text() == "zzz" && w->empty->isVisible() && !w->list->isVisible(); }),
           "no match shows the empty state");
    shots(w, "empty");
    xdotool({"key", "ctrl+a", "BackSpace"});
    report(wait_for([&] { return w->search->text().isEmpty() && w->shown().size() == 5; }),
           "an empty search lists all five again");

    click(w->pills->button("open"));
    // Expects the paused Bursa and the interrupted İzmir sessions.
    report(wait_for([&] { return w->shown().size() == 2; }),
           "the open filter shows the paused and the interrupted session");
    click(w->pills->button("all"));
    report(wait_for([&] { return w->shown().size() == 5; }), "the all filter lists all five again");

    // 2. Check two rows, hover a hot button.
    click_at(row_point(w, izmir));
    click_at(row_point(w, ankara));
    // IdList compares in order, so the ids must appear in click order: İzmir, then Ankara.
    const bool two_checked = wait_for([&] { return w->checked_ids() == IdList{izmir, ankara}; });
    report(two_checked, "two rows checked by clicks", w->selection->text());
    const QPoint hot = button_point(w, bursa, ButtonKind::resume);
    move_to(hot);
    // Waits until the list's tracked pointer is within 2 px (Manhattan distance) of Bursa's resume
    // button, so the hover is drawn before the shot.
    report(wait_for([&] {
               const std::optional<QPoint> at = w->list->mouse_pos();
               return at && (*at - w->list->viewport()->mapFromGlobal(hot)).manhattanLength() <= 2;
           }),
           "the pointer is over the play button");
    shots(w, "checked");

    // 3. The overflow menu, shot in light and dark, then closed with Escape.
    for (const bool dark : {false, true}) {
        // Each pass sets the mode and lets it settle before the menu is opened and shot.
        qv::ui_kit::set_dark(dark, false);
        settle(150);
        with_menu([&] { return w->more_menu(); }, QStringLiteral("the overflow shot"),
                  [&, dark](QMenu*) {
                      screen_shot(w, QStringLiteral("old_records_more_menu_%1").arg(dark ? "dark" : "light"));
                      xdotool({"key", "Escape"});
                  },
                  [&] { click_at(button_point(w, ankara, ButtonKind::more)); });
    }
    qv::ui_kit::set_dark(false, false);
    settle(150);

    // 4. The export menu in dark, closed with Escape; then Excel through it, the chooser answering with a
    // path without extension.
    qv::ui_kit::set_dark(true, false);
    settle(150);
    // Returns the export button's current menu; with_menu treats a null result as not on screen.
    const auto export_menu = [&]() -> QMenu* { return w->export_btn->current_menu(); };
    with_menu(export_menu, QStringLiteral("the export shot"),
              [&](QMenu*) {
                  screen_shot(w, "old_records_export_menu_dark");
                  xdotool({"key", "Escape"});
              },
              [&] { click(w->export_btn); });
    qv::ui_kit::set_dark(false, false);
    settle(150);
    const QDir dir(out_dir);
    // The chooser answers without an extension, and the check below expects the .xlsx file to
    // exist.
    next_choice = dir.filePath("walk_liste");
    // Removes any earlier file so the existence check reflects this run only.
    QFile::remove(dir.filePath("walk_liste.xlsx"));
    with_menu(export_menu, QStringLiteral("Excel"),
              [&](QMenu* m) {
                  screen_shot(w, "old_records_export_menu_light");
                  click_entry(m, QStringLiteral("Excel"));
              },
              [&] { click(w->export_btn); });
    report(wait_for([&] { return box_titled(QString::fromUtf8("Başarılı")); }), "Excel export reports success");
    report(QFileInfo::exists(dir.filePath("walk_liste.xlsx")), "walk_liste.xlsx written");
    // The guard keeps back() off an empty list. 5 İzmir records plus 6 Ankara records give 11.
    if (!boxes.empty()) report(boxes.back().text.startsWith(QString::fromUtf8("11 kayıt aktarıldı:")),
                               "both sessions' records exported", boxes.back().text);

    // 5. All three formats into a folder.
    boxes.clear();
    const QString folder = dir.filePath("walk_all");
    QDir(folder).removeRecursively();
    QDir().mkpath(folder);
    next_choice = folder;
    // The next export starts only after the Excel job has ended.
    report(wait_for([] { return !qv::ui_kit::export_job_running(nullptr, false); }), "the Excel export has ended");
    with_menu(export_menu, QString::fromUtf8("Tümü"), [](QMenu* m) { click_entry(m, QString::fromUtf8("Tümü")); },
              [&] { click(w->export_btn); });
    report(wait_for([&] { return !boxes.empty(); }), "all formats report");
    const QStringList files = QDir(folder).entryList(QDir::Files);
    // Exactly three files, each named after the checked sessions in checked order, with a stamp
    // and one of the three extensions.
    report(files.size() == 3 && files.filter(QRegularExpression("^İzmir_Ankara_\\d{8}_\\d{6}\\.(xlsx|xml|pdf)$")).size() == 3,
           "three files named after the checked sessions", files.join(", "));

    // 6. The overflow menu's e-mail completion: the window closes, the page gets the completion.
    const QPointer<OldRecordsModal> first(w);
    const QString complete = QString::fromUtf8("E-postaları tamamla");
    // Returns null once the window is gone, which counts as the menu being closed.
    with_menu([&]() -> QMenu* { return first ? first->more_menu() : nullptr; }, complete,
              [complete](QMenu* m) { click_entry(m, complete); },
              [&] { click_at(button_point(w, ankara, ButtonKind::more)); });
    report(wait_for([&] { return first.isNull() || !first->isVisible(); }), "the window closes for the completion");
    // Reads calls.back() only when calls is not empty, and also shows the last call when the check
    // fails.
    report(!calls.empty() && calls.back() == "complete " + std::to_string(ankara) + " over the page", "completion over the page",
           calls.empty() ? QString() : QString::fromStdString(calls.back()));

    // 7. Reopen and resume the paused session with its play button.
    w = open_window();
    report(w != nullptr, "the window opens again");
    if (!w) return 1;
    report(w->checked_ids().empty(), "a new window starts unchecked");
    const QPointer<OldRecordsModal> second(w);
    // Clicks Bursa's resume button; the resume callback records "resume" with Bursa's id.
    click_at(button_point(w, bursa, ButtonKind::resume));
    report(wait_for([&] { return !calls.empty() && calls.back() == "resume " + std::to_string(bursa); }),
           "the play button resumes the paused session");
    report(wait_for([&] { return second.isNull() || !second->isVisible(); }), "the window closed for the resume");

    std::printf("%s\n", qv::walk::failures ? "FAILED" : "all checks passed");
    std::fflush(stdout);
    // Exits 1 if any check failed, 0 otherwise.
    return qv::walk::failures ? 1 : 0;
}
