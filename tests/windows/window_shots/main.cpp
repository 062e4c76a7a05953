// window_shots: the export windows on a display (Xvfb), over a fixture store in a scratch per-user folder
// (the windows of the scraping tab have no page to open them from yet).
//   window_shots shots <out_dir> [name...]   writes <name>_light.png and <name>_dark.png for each window
//                                            (all when none is named): audience, audience_summary,
//                                            history, history_empty, history_hint
//   window_shots walk audience <out_dir>     drives the audience dialog with real X input (xdotool):
//                                            load, Meta, an earlier list, the summary, save; exits non-zero
//                                            when a check fails (77 without a display or xdotool)
// Native file dialogs are answered by the chooser hook; everything else is the real window.
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QPointer>
#include <QProcess>
#include <QScrollArea>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimer>
#include <QWindow>

#include <cstdio>
#include <functional>
#include <memory>
#include <string>

#include "app/db_manager/db_manager.h"
#include "app/export_history/export_history.h"
#include "app_qt/core/bridge.h"
#include "app_qt/core/dialogs.h"
#include "app_qt/core/theme.h"
#include "app_qt/core/widgets/chips.h"
#include "app_qt/core/widgets/inputs.h"
#include "app_qt/core/widgets/tables.h"
#include "app_qt/windows/audience_export.h"
#include "app_qt/windows/export_history.h"
#include "tests/windows/walk_support/events.h"
#include "tests/windows/walk_support/report.h"

namespace {

using namespace qv::ui_kit;
namespace db = qv::db_manager;
namespace eh = qv::export_history;
using qv::Json;
using qv::audience_export::AudienceExportModal;

using qv::walk::failures;
using qv::walk::report;

void settle(int ms = 300) { qv::walk::settle(ms); }
// The bound only ends a hung wait: a loaded machine can take tens of seconds over what an idle one does at once.
bool wait_for(const std::function<bool()>& done, int bound_ms = 60000) { return qv::walk::wait_for(done, bound_ms); }

// ---- the fixture store ----

std::vector<std::int64_t> g_sessions;

// Creates a fresh store with two sessions of 240 records each (480 in all). Their ids stay in
// g_sessions, which every dialog and history entry below uses, so this must run before any shot or
// walk.
void fill_store() {
    db::init_db();
    // Picked by i % 6, so every sixth record (i = 5, 11, 17, …) has an empty category.
    static const char* const categories[] = {"Kuaför", "Berber", "Güzellik Salonu", "Restoran", "Kafe", ""};
    static const char* const cities[] = {"İstanbul", "Ankara", "İzmir"};
    // Session 0 is the İstanbul search and session 1 the Ankara one.
    for (int s = 0; s < 2; ++s) {
        const std::int64_t session = db::create_session(s ? "Ankara kuaförler" : "İstanbul kuaförler", 1,
                                                        Json::array({"kuaför"}), Json::array({"TR"}), Json::array());
        g_sessions.push_back(session);
        for (int i = 0; i < 240; ++i) {
            // Keeps the two sessions' numbers apart: session 0 uses n = 0…239 and session 1 uses n
            // = 1000…1239, so titles, digits and map links never repeat across them.
            const int n = s * 1000 + i;
            // The modulo binds before the addition, giving seven digits. For example, n = 1 gives
            // 1000037 and n = 2 gives 1000074: the numbers the walk's earlier list holds.
            const std::string digits = std::to_string(1000000 + n * 37 % 9000000);
            // Every fourth record (i = 3, 7, …) gets a landline such as "0212 1000111". The others
            // get a mobile prefix from 0530 to 0538, e.g. i = 1 gives "0531 1000037".
            std::string phone = i % 4 == 3 ? "0212 " + digits : "05" + std::to_string(30 + i % 9) + " " + digits;
            // i = 0, 17, …, 238 have no phone: 15 records in each session.
            if (i % 17 == 0)
                phone.clear();
            // Records with i % 3 == 0 get an "iletisim" address. Those with i % 11 == 0 get an
            // "info" one instead, which also overrides i = 0, 33, 66, …. Records 1 and 2 have
            // none.
            std::string email;
            if (i % 3 == 0)
                email = "iletisim" + std::to_string(n) + "@salon" + std::to_string(n) + ".com";
            if (i % 11 == 0)
                email = "info@salon" + std::to_string(n) + ".com";
            // The title alternates between "Salon" for even i and "Kuaför" for odd i. The city
            // cycles through the three cities by i % 3.
            Json record = {
                {"title", std::string(i % 2 ? "Kuaför " : "Salon ") + std::to_string(n)},
                {"category", categories[i % 6]},
                {"phone", phone},
                {"email", email},
                {"google_maps_link", "https://www.google.com/maps/place/?cid=" + std::to_string(100000 + n)},
                {"complete_address", {{"country", "TR"}, {"city", cities[i % 3]}, {"postal_code", "34000"}}}};
            db::insert_business(session, record);
        }
    }
}

// Empties the history first, so each history shot shows exactly these four entries, each tied to
// both fixture sessions.
void fill_history() {
    eh::clear_all();
    const auto add = [](const std::string& kind, std::vector<std::string> files, std::int64_t count,
                        std::optional<Json> options, std::string summary) {
        eh::ExportRecord r;
        r.kind = kind;
        r.session_ids = g_sessions;
        // One format per file, chosen by kind alone: "csv" for the two reklam kinds, "excel" for
        // every other.
        r.formats = std::vector<std::string>(files.size(), kind.starts_with("reklam") ? "csv" : "excel");
        r.files = std::move(files);
        r.record_count = count;
        r.items = {{101, 1}, {102, 2}};
        r.options = std::move(options);
        r.summary = std::move(summary);
        eh::record_export(r);
    };
    add("standard",
        {"/home/ayse/Belgeler/kuaforler_istanbul.xlsx", "/home/ayse/Belgeler/kuaforler_istanbul.xml",
         "/home/ayse/Belgeler/kuaforler_istanbul.pdf"},
        12480, std::nullopt, "");
    add("reklam-google", {"/home/ayse/Belgeler/google_customer_match_20261214_1012.csv"}, 318, std::nullopt, "");
    // The only entry carrying options and a summary text.
    add("ozel", {"/home/ayse/Belgeler/ozel_aktarim_20261214_1130.xlsx"}, 1532,
        Json{{"opts_version", 2}, {"mode", "all"}}, "Ülke: TR · İl: İstanbul, Ankara · E-postası olanlar");
    add("reklam-meta", {"/home/ayse/Belgeler/meta_custom_audience_20261214_1204.csv"}, 245, std::nullopt, "");
}

// ---- screenshots ----

bool save(const QPixmap& pm, const QString& dir, const QString& name) {
    // The ".png" is added here, so callers pass bare names.
    const QString file = QDir(dir).filePath(name + ".png");
    const bool ok = pm.save(file);
    // Each file gets a "wrote" or "FAILED" line. The return value lets the caller count the
    // failure.
    std::printf("%s %s\n", ok ? "wrote" : "FAILED", qPrintable(file));
    return ok;
}

// Grabs the widget once in light and once in dark. It waits 350 ms after each theme switch so the
// repaint lands before the grab, and ends back on light so the next window starts from it.
void shoot_both(QWidget* w, const QString& dir, const QString& name) {
    for (const bool dark : {false, true}) {
        set_dark(dark, false);
        settle(350);
        if (!save(w->grab(), dir, name + (dark ? "_dark" : "_light")))
            ++failures;
    }
    set_dark(false, false);
}

// Opens the audience dialog over both sessions with "google" preselected. An enabled save button
// is taken as the sign that loading finished, and the count label goes into the report. The caller
// owns the dialog and closes it.
std::unique_ptr<AudienceExportModal> loaded_audience() {
    auto dialog = std::make_unique<AudienceExportModal>(nullptr, g_sessions, QString("google"));
    dialog->move(40, 40);
    dialog->show();
    const bool loaded = wait_for([&] { return dialog->save_button()->isEnabled(); });
    report(loaded, "audience: records loaded", dialog->count_label()->text());
    settle();
    return dialog;
}

// With no names it shoots all five windows. An unknown name counts as a failure and is skipped,
// and the rest are still shot.
void shots(const QString& out, QStringList names) {
    const QStringList all = {"audience", "audience_summary", "history", "history_empty", "history_hint"};
    if (names.isEmpty())
        names = all;
    for (const QString& name : names) {
        if (!all.contains(name)) {
            report(false, "unknown window " + name);
            continue;
        }
        if (name == "audience") {
            auto dialog = loaded_audience();
            // Fills a chip selector and the exclusion field so the shot shows a used form rather
            // than an empty one.
            dialog->category_select()->set_selected({"Kuaför", "Berber"});
            dialog->name_exclude_edit()->setText("otel, market");
            shoot_both(dialog.get(), out, name);
            dialog->reject();
        } else if (name == "audience_summary") {
            auto dialog = loaded_audience();
            // The summary box opens modally inside build(), which does not return while it is up.
            // A 50 ms timer, serviced by the box's own loop, shoots and dismisses it. The shot
            // flag keeps later ticks from acting again.
            bool shot = false;
            QTimer poll;
            QObject::connect(&poll, &QTimer::timeout, [&] {
                auto* box = qobject_cast<MsgDialog*>(QApplication::activeModalWidget());
                if (!box || shot)
                    return;
                shot = true;
                settle(300);
                shoot_both(box, out, name);
                box->reject();  // "Vazgeç": back to the dialog, nothing saved
            });
            poll.start(50);
            dialog->build();
            // If build() returns without a box, this wait runs to its 60 s bound and the report
            // below fails.
            wait_for([&] { return shot; });
            report(shot, "audience: the summary box opened");
            dialog->reject();
        } else {
            // history_empty shows a cleared history. The other two refill it with the four fixture
            // entries.
            if (name == "history_empty")
                eh::clear_all();
            else
                fill_history();
            // Only history_hint is given a load callback (one that does nothing). The others get
            // an empty LoadFn.
            eh::ExportHistoryModal w(nullptr, name == "history_hint" ? eh::LoadFn([](const Json&) {}) : eh::LoadFn());
            w.move(40, 40);
            w.show();
            if (name == "history_hint")
                w.table()->selectRow(2);  // an audience entry: nothing to load
            settle();
            shoot_both(&w, out, name);
            w.reject();
        }
    }
}

// ---- the walk with real input ----

void xdotool(const QStringList& args) {
    // A failed xdotool run counts as a failed check. The 80 ms settle lets the X event reach the
    // application before the next step reads any state.
    if (QProcess::execute(QStringLiteral("xdotool"), args) != 0)
        report(false, "xdotool " + args.join(' '));
    settle(80);
}

// Scrolls every scroll area around the widget so that it is in view.
void reveal(QWidget* w) {
    // Walks every ancestor, so nested scroll areas each scroll, with a 20 px margin.
    for (QWidget* p = w->parentWidget(); p; p = p->parentWidget())
        if (auto* area = qobject_cast<QScrollArea*>(p))
            area->ensureWidgetVisible(w, 20, 20);
    settle(100);
}

// A missing or hidden target is reported as failed and not clicked. Otherwise the target is
// scrolled into view and its window is asked to activate, so the pointer lands on it. Then button
// 1 is clicked at the widget's centre in global coordinates.
void click(QWidget* w, const QString& what) {
    if (!w || !w->isVisible()) {
        report(false, "click " + what, "not visible");
        return;
    }
    reveal(w);
    if (QWidget* top = w->window(); top->windowHandle())
        top->windowHandle()->requestActivate();
    const QPoint at = w->mapToGlobal(w->rect().center());
    xdotool({"mousemove", QString::number(at.x()), QString::number(at.y()), "click", "1"});
}

// Answers the message boxes as a hand would: each box that opens is clicked on its yes button with the
// pointer. A box runs its own event loop inside whatever opened it, so this polls from a timer, which runs
// inside that loop too.
class BoxClicker {
public:
    // Title and text are copied when the box is seen, so checks can read them after the box is
    // gone.
    struct Seen {
        QString title, text;
    };
    // Polling starts on construction, so the walk builds a clicker just before the click that
    // opens the boxes.
    BoxClicker() {
        QObject::connect(&timer_, &QTimer::timeout, [this] { poll(); });
        timer_.start(100);
    }
    std::vector<Seen> seen;

private:
    // last_ keeps an open box from being clicked again on later ticks. Being a QPointer, it turns
    // null when that box is deleted, so a new box is still handled. A box whose window is not yet
    // exposed is left for a later tick.
    void poll() {
        auto* box = qobject_cast<MsgDialog*>(QApplication::activeModalWidget());
        if (!box || box == last_ || !box->windowHandle() || !box->windowHandle()->isExposed())
            return;
        last_ = box;
        seen.push_back({box->windowTitle(), box->label->text()});
        settle(200);
        click(box->yes_btn, box->windowTitle() + ": " + box->yes_btn->text());
    }
    QTimer timer_;
    QPointer<MsgDialog> last_;
};

// Prepares an earlier list and the file chooser answers, then runs the audience dialog as the menu
// does. A zero timer does the driving from inside the dialog's modal loop. Afterwards it checks
// the written CSV and the history. Returns 1 when any check so far failed.
int walk_audience(const QString& out) {
    const QString earlier = QDir(out).filePath("onceki_liste.csv");
    const QString target = QDir(out).filePath("meta_liste");
    {
        QFile f(earlier);
        if (!f.open(QIODevice::WriteOnly))
            return 1;
        // Phones of two fixture records (Kuaför 1 and Salon 2, neither with an e-mail): both must be left out as
        // "previous".
        f.write("phone\n905311000037\n905321000074\n");
    }
    // Removes a previous run's output, so the CSV check passes only on a file this run wrote.
    QFile::remove(target + ".csv");
    // The add-files chooser gets the earlier list and the save chooser gets the target without an
    // extension; the check below expects ".csv" on it. Any other chooser kind gets no answer. The
    // hook is cleared at the end.
    set_chooser_hook([&](const ChooserRequest& r) -> std::optional<QString> {
        if (r.kind == "open_files")
            return earlier;
        if (r.kind == "save")
            return target;
        return std::nullopt;
    });

    // The dialog runs modally as from the menu; the walk drives it from timers.
    bool finished = false;
    // Runs once the modal loop started by open_audience_export processes events. Everything it
    // reads and clicks happens inside that loop.
    QTimer::singleShot(0, [&] {
        AudienceExportModal* dialog = nullptr;
        report(wait_for([&] {
                   dialog = qobject_cast<AudienceExportModal*>(QApplication::activeModalWidget());
                   return dialog && dialog->windowHandle() && dialog->windowHandle()->isExposed();
               }),
               "audience: the dialog opens");
        // Without a dialog the lambda ends with finished still false, which the report after the
        // modal call records.
        if (!dialog)
            return;
        const bool loaded = wait_for([&] { return dialog->save_button()->isEnabled(); });
        report(loaded, "audience: loaded", dialog->count_label()->text());
        settle(300);
        click(dialog->platform_choice()->button("meta"), "Meta");
        report(wait_for([&] { return dialog->platform_choice()->current() == "meta"; }),
               "audience: Meta chosen by a click", dialog->platform_hint()->text());
        click(dialog->add_files_button(), "Dosya ekle...");
        report(wait_for([&] { return dialog->previous_paths().size() == 1; }),
               "audience: the earlier list is added");
        report(wait_for([&] { return dialog->file_chip_area()->isVisible(); }), "audience: its chip shows");
        reveal(dialog->file_chip_area());
        settle(200);
        save(dialog->grab(), out, "walk_audience_ready");
        // Lives on this lambda's stack, so it polls only while the save click's boxes come and go.
        BoxClicker boxes;
        click(dialog->save_button(), "Özeti Gör ve Kaydet");
        // Two boxes are expected: the summary, answered yes, and then the success box.
        wait_for([&] { return boxes.seen.size() >= 2; });
        // Guards the indexing below: with fewer than two boxes, both checks fail with an empty
        // detail.
        const bool two = boxes.seen.size() >= 2;
        report(two && boxes.seen[0].title == "Meta Custom Audience" &&
                   boxes.seen[0].text.contains("Önceki yüklenen listede var: 2"),
               "audience: the summary names the Meta platform and the two contacts of the earlier list",
               two ? boxes.seen[0].text : QString());
        // The box adds break points to long paths; the name is looked for without them.
        const QString saved_text = two ? QString(boxes.seen[1].text).remove(QChar(0x200B)) : QString();
        report(two && boxes.seen[1].title == "Başarılı" && saved_text.contains("meta_liste.csv"),
               "audience: saved", two ? boxes.seen[1].text : QString());
        // Set only when every step above ran, so an early return leaves it false.
        finished = true;
    });
    // Blocks while the dialog runs modally, so the lambda above does all the driving and the
    // checks below see the outcome.
    qv::audience_export::open_audience_export(nullptr, {g_sessions.begin(), g_sessions.end()}, QString("google"));
    report(finished, "audience: the walk ran to its end");
    QFile csv(target + ".csv");
    const bool opened = csv.open(QIODevice::ReadOnly);
    const QByteArray head = opened ? csv.readLine() : QByteArray();
    // The whole first line, newline included, must match the Meta column header.
    report(opened && head == "email,phone,ct,st,zip,country\n", "audience: the Meta CSV was written", QString(head));
    // Counts entries of kind reklam-meta, and exactly one is expected. The walk never calls
    // fill_history, so on a fresh store it is the one this save recorded.
    report(wait_for([] { return eh::count(std::vector<std::string>{"reklam-meta"}) == 1; }),
           "audience: the history has the Meta entry");
    set_chooser_hook({});
    return failures ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv) {
    const QStringList args = [&] {
        QStringList a;
        for (int i = 1; i < argc; ++i)
            a << QString::fromLocal8Bit(argv[i]);
        return a;
    }();
    // "walk" needs a walk name and a folder (three arguments), while "shots" needs only a folder.
    // Anything else prints usage and exits with 2.
    const bool walk = args.value(0) == "walk";
    if (args.size() < 2 || (args[0] != "shots" && !walk) || (walk && args.size() < 3)) {
        std::fprintf(stderr, "usage: window_shots shots <out_dir> [name...] | walk audience <out_dir>\n");
        return 2;
    }
    // Checked before QApplication exists, so a missing display ends the walk with 77 rather than a
    // platform error.
    if (walk && (qEnvironmentVariableIsEmpty("DISPLAY") ||
                 QStandardPaths::findExecutable(QStringLiteral("xdotool")).isEmpty())) {
        std::fprintf(stderr, "window_shots: the walk needs an X display and xdotool\n");
        return 77;
    }
    // A scratch per-user folder unless one is given: the store is made fresh.
    QTemporaryDir scratch;
    if (qEnvironmentVariableIsEmpty("LOCALAPPDATA"))
        qputenv("LOCALAPPDATA", scratch.path().toLocal8Bit());
    // The walk's xdotool events are X events, so the xcb platform is forced. This must come before
    // QApplication, which picks the platform.
    if (walk)
        qputenv("QT_QPA_PLATFORM", "xcb");
    QApplication app(argc, argv);
    load_fonts();
    init_theme();
    set_dark(false, false);
    QApplication::setFont(app_font());
    init_bridge();
    // The store is filled after the theme and bridge are set up and before any window opens.
    fill_store();

    // The output folder is the third argument of a walk and the second of shots.
    const QString out = walk ? args[2] : args[1];
    QDir().mkpath(out);
    if (walk) {
        if (args[1] != "audience") {
            std::fprintf(stderr, "window_shots: no walk named %s\n", qPrintable(args[1]));
            return 2;
        }
        const int rc = walk_audience(out);
        std::printf("%s\n", rc ? "walk: FAILED" : "walk: all checks passed");
        return rc;
    }
    // Any arguments after the folder are the window names.
    shots(out, args.mid(2));
    return failures ? 1 : 0;
}
