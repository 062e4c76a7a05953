// email_walk: walks the e-mail tab of the main window with real X input (xdotool's XTEST events) on an X
// server without a window manager, as under
//   xvfb-run -a -s "-screen 0 1600x1000x24" email_walk
// The walk runs the program twice in a fresh per-user folder beside the loopback SMTP fake (STARTTLS):
// the first run saves an account, tests it, connects, chooses a seeded session, sends to its 5 recipients
// without pacing, stops during the second mail and closes the window; the second run accepts the resume
// question and finishes. At the end every recipient must be in the fake's log exactly once.
// Prints one line per check; exits non-zero when one fails (77 without a display or xdotool).
#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimer>
#include <QWindow>

#include <cstdio>
#include <fstream>
#include <functional>
#include <map>

#include "app/common/clock.h"
#include "app/db_manager/connection.h"
#include "app/db_manager/schema.h"
#include "app/db_manager/sessions.h"
#include "app_qt/core/bridge.h"
#include "app_qt/core/dialogs.h"
#include "app_qt/core/theme.h"
#include "app_qt/core/widgets/sections.h"
#include "app_qt/dialogs/email_dataset.h"
#include "app_qt/dialogs/email_smtp.h"
#include "app_qt/pages/email_page.h"
#include "app_qt/shell/main_window.h"
#include "fakes/fake_smtp.h"

namespace {

using namespace std::chrono_literals;
using namespace qv;

// Count of failed checks in this process; report raises it, and run_program and run_walk turn any
// non-zero count into exit code 1.
int failures = 0;

// Prints "ok  " or "FAIL", the check's name and, when a detail is given, ": detail". It flushes at
// once so each line is out before a child process or a later crash writes anything.
void report(bool ok, const QString& what, const QString& detail = {}) {
    if (!ok) ++failures;
    std::printf("%s %s%s%s\n", ok ? "ok  " : "FAIL", qPrintable(what), detail.isEmpty() ? "" : ": ", qPrintable(detail));
    std::fflush(stdout);
}

// Runs xdotool synchronously. A non-zero exit is recorded as a failed check but the walk goes on,
// so the step waiting for that input's effect then times out.
void xdotool(const QStringList& args) {
    if (QProcess::execute(QStringLiteral("xdotool"), args) != 0) report(false, "xdotool " + args.join(' '), "did not run");
}

// Moves the real X pointer to the widget's centre in screen coordinates and left-clicks there. `w`
// must be non-null, so callers click only widgets that a ready test has already found.
void click(QWidget* w) {
    const QPoint p = w->mapToGlobal(w->rect().center());
    xdotool({"mousemove", QString::number(p.x()), QString::number(p.y()), "click", "1"});
}

// The click focuses the field, and ctrl+a with BackSpace clears any earlier text. The text is then
// typed with 20 ms between keys.
void type_into(QWidget* w, const QString& text) {
    click(w);
    xdotool({"key", "ctrl+a", "BackSpace"});
    xdotool({"type", "--delay", "20", text});
}

// The visible message box whose text contains `part`, or none.
ui_kit::MsgDialog* message_box(const QString& part) {
    // Only top-level widgets are searched. A box must be visible and have a label to match, and
    // the first match wins.
    for (QWidget* w : QApplication::topLevelWidgets()) {
        auto* box = qobject_cast<ui_kit::MsgDialog*>(w);
        if (box && box->isVisible() && box->label && box->label->text().contains(part)) return box;
    }
    return nullptr;
}

// Returns the first visible top-level T whose native window the X server reports as exposed, so
// clicks aimed at it land on a mapped window.
template <class T>
T* visible_dialog() {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* d = qobject_cast<T*>(w); d && d->isVisible() && d->windowHandle() && d->windowHandle()->isExposed())
            return d;
    return nullptr;
}

// Steps run from a timer, so they go on inside the nested loop of a blocking message box.
struct Step {
    QString what;
    // Polled on every tick until it returns true or the step's bound passes.
    std::function<bool()> ready;
    // Runs once, right after ready first returns true.
    std::function<void()> act;
    // Limit in milliseconds, counted from when the previous step acted (for the first step, from
    // start()).
    int bound_ms = 20000;
    // Optional text added to the timeout report to show the state that was seen.
    std::function<QString()> detail = {};
};

// Runs the steps strictly in order from a 60 ms timer. Each step waits for its ready test and then
// acts. A step that times out stops the timer and ends the event loop with code 1, which
// run_program reports as a failed run.
class Walk {
public:
    explicit Walk(std::vector<Step> steps) : steps_(std::move(steps)) {
        timer_.setInterval(60);
        QObject::connect(&timer_, &QTimer::timeout, [this] { tick(); });
    }
    void start() {
        clock_.start();
        timer_.start();
    }
    bool finished() const { return index_ >= steps_.size(); }

private:
    // busy_ makes a tick that arrives while another tick is still running return at once, so a
    // step can never act twice.
    void tick() {
        if (busy_ || finished()) return;
        busy_ = true;
        const Step& step = steps_[index_];
        if (step.ready()) {
            report(true, step.what);
            step.act();
            ++index_;
            // Restarting the clock makes each step's bound count from the moment the previous step
            // acted.
            clock_.restart();
        } else if (clock_.elapsed() > step.bound_ms) {
            report(false, step.what, "timed out" + (step.detail ? " (" + step.detail() + ")" : QString()));
            timer_.stop();
            QCoreApplication::exit(1);
        }
        busy_ = false;
    }

    std::vector<Step> steps_;
    std::size_t index_ = 0;
    QTimer timer_;
    QElapsedTimer clock_;
    bool busy_ = false;
};

// What a child run gets from its command line: the fake's plain port and the path of its CA
// certificate in PEM form.
struct Child {
    int port = 0;
    std::string ca;
};

// One child run of the real main window. It builds the application, replaces only the e-mail
// page's factory, and drives the phase's steps. It returns 1 when any check failed.
int run_program(int phase, const Child& child) {
    // Forces the X11 platform plugin so that xdotool's XTEST events reach these windows.
    qputenv("QT_QPA_PLATFORM", "xcb");
    int argc = 1;
    // QApplication keeps references to argc and argv, so both live in this frame until the
    // function returns.
    char name[] = "email_walk";
    char* argv[] = {name, nullptr};
    QApplication app(argc, argv);
    ui_kit::init_theme();
    QApplication::setFont(ui_kit::app_font());
    ui_kit::init_bridge();
    ui_kit::CollapsibleSection::persist = false;
    // The child inherits LOCALAPPDATA from run_walk, so this database is the one seeded there, and
    // both runs share it.
    db_manager::init_db(true);

    std::ifstream in(child.ca);
    // The fake's CA certificate. The page and every sender it makes trust it as an extra root, so
    // STARTTLS to the loopback fake can verify.
    const std::string ca_pem((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ManualClock no_pacing;  // the sender's waits between mails pass at once
    shell::ShellDeps deps;
    deps.tray = nullptr;
    deps.quit_app = [] { QCoreApplication::quit(); };
    // Every other page entry keeps its default factory.
    for (shell::PageEntry& entry : deps.pages) {
        if (entry.key != "email") continue;
        // These lambdas capture ca_pem and no_pacing by reference. Both are declared before
        // window, so they outlive it.
        entry.factory = [&](shell::MainWindow& window) -> QWidget* {
            email_page::EmailPageDeps page_deps;
            page_deps.check_internet = [](double) { return true; };
            page_deps.extra_root_pems = {ca_pem};
            page_deps.make_sender = [&] {
                EmailManagerOptions options;
                options.clock = &no_pacing;
                options.extra_root_pems = {ca_pem};
                return std::make_unique<EmailManager>(std::move(options));
            };
            return new email_page::EmailPage(&window, page_deps);
        };
    }
    shell::MainWindow window(std::move(deps));
    // Placed at the screen origin; with no window manager nothing moves it, so mapToGlobal gives
    // the points that xdotool clicks.
    window.setGeometry(0, 0, 1400, 900);
    window.show();

    email_page::EmailPage* page = nullptr;
    for (const auto& [key, widget] : window.pages())
        if (key == "email") page = qobject_cast<email_page::EmailPage*>(widget);
    if (!page) {
        report(false, "the e-mail tab is built");
        return 1;
    }
    auto exposed = [&] { return window.windowHandle() && window.windowHandle()->isExposed(); };
    // Builds an action that clicks the yes button of the box containing `part`. It is only used
    // after has_box for the same text has matched.
    auto box_yes = [](const QString& part) { return [part] { click(message_box(part)->yes_btn); }; };
    auto has_box = [](const QString& part) { return [part] { return message_box(part) != nullptr; }; };

    std::vector<Step> steps;
    if (phase == 1) {
        steps = {
            {"the window shows", exposed, [&] { click(window.tab_button("email")); }},
            {"the tab pill opens the e-mail tab", [&] { return window.active_tab() == "email"; },
             [&] { click(page->connect_btn); }},
            {"'SMTP Hesabı Bağla' opens the account dialog",
             [] { return visible_dialog<email_smtp::SmtpConnectModal>() != nullptr; },
             [&] {
                 auto* d = visible_dialog<email_smtp::SmtpConnectModal>();
                 // Each field is cleared and typed through real key events, so the dialog's own
                 // input handling runs.
                 type_into(d->email_edit, "satis@ornek.com.tr");
                 type_into(d->password_edit, "Gizli-Parola-42");
                 type_into(d->host_edit, "127.0.0.1");
                 type_into(d->port_edit, QString::number(child.port));
                 // The buttons are below the fold: the wheel scrolls the form down.
                 const QPoint over = d->host_edit->mapToGlobal(d->host_edit->rect().center());
                 // In X, button 5 is wheel-down. Eight clicks 30 ms apart are sent over the host
                 // field.
                 xdotool({"mousemove", QString::number(over.x()), QString::number(over.y()), "click", "--repeat",
                          "8", "--delay", "30", "5"});
             }},
            {"the wheel scrolls the form to its buttons",
             [] {
                 auto* d = visible_dialog<email_smtp::SmtpConnectModal>();
                 // A button counts as reachable only when its visible region equals its whole
                 // rect, that is, when no part of it is clipped by the scroll area.
                 return d && d->test_btn->visibleRegion().boundingRect() == d->test_btn->rect() &&
                        d->save_btn->visibleRegion().boundingRect() == d->save_btn->rect();
             },
             [] { click(visible_dialog<email_smtp::SmtpConnectModal>()->test_btn); }},
            {"'Bağlantıyı Test Et' reports success",
             [] {
                 auto* d = visible_dialog<email_smtp::SmtpConnectModal>();
                 // The dialog's own connection test against the fake must report success before
                 // Save is clicked.
                 return d && d->result_label->text() == "Bağlantı başarılı!";
             },
             [] { click(visible_dialog<email_smtp::SmtpConnectModal>()->save_btn); }, 20000,
             [] {
                 auto* d = visible_dialog<email_smtp::SmtpConnectModal>();
                 if (!d) return QString("no dialog");
                 // Reports only the password's length, never the password itself.
                 return d->result_label->text() + " | " + d->email_edit->text() + " | " + d->host_edit->text() +
                        " | " + d->port_edit->text() + " | " + QString::number(d->password_edit->text().size());
             }},
            {"'Kaydet ve Bağlan' connects", [&] { return page->status_label->text() == "Bağlı"; },
             [&] { click(page->dataset_btn); }},
            {"'Veri Seti Düzenle' opens the data-set dialog with the seeded session",
             [] {
                 auto* d = visible_dialog<email_dataset::EmailDatasetModal>();
                 // A valid current item means the combo has loaded a session from the database
                 // seeded by run_walk.
                 return d && d->session_combo->currentData().isValid();
             },
             [] { click(visible_dialog<email_dataset::EmailDatasetModal>()->save_btn); }},
            {"'Kaydet ve Kapat' hands over 5 recipients", [&] { return page->contacts.size() == 5; },
             [&] {
                 // The message editor is not part of this build; its hand-over is called directly.
                 page->on_editor_saved("Merhaba {title}", "Gövde", {});
                 // Sending only starts once the confirmation box below is answered.
                 click(page->send_btn);
             }},
            {"'Toplu Gönder' asks first", has_box("5 e-posta gönderilecek."), box_yes("5 e-posta gönderilecek.")},
            {"the first mail is sent", [&] { return page->progress_label->text().startsWith("1 / 5"); },
             [&] { click(page->stop_btn); }},
            {"'Durdur' stops after the mail under way", has_box("Gönderim durduruldu."),
             box_yes("Gönderim durduruldu.")},
            {"the box closes", [] { return message_box("Gönderim durduruldu.") == nullptr; },
             [&] { click(window.title_bar()->closeBtn); }},
        };
    } else {
        // The run-1 steps stop after mail 1 has been sent while mail 2 is under way, and the fake
        // delays mail 2's reply. Mail 2 therefore completes, and 5 − 2 = 3 recipients remain for
        // the resume, hence "Toplam: 3". The larger bound leaves time for those three sends.
        steps = {
            {"the restarted program offers to continue", has_box("Tamamlanmamış e-posta gönderimi bulundu."),
             box_yes("Tamamlanmamış e-posta gönderimi bulundu.")},
            {"the resumed run completes", has_box("Toplam: 3"), box_yes("Toplam: 3"), 30000},
            {"the box closes", [] { return message_box("Toplam: 3") == nullptr; },
             [&] { click(window.title_bar()->closeBtn); }},
        };
    }
    Walk walk(std::move(steps));
    walk.start();
    const int rc = QApplication::exec();
    // A run passes only if every step acted and the loop ended with code 0, not the 1 that a
    // timeout sets.
    report(walk.finished() && rc == 0, QString("run %1 ends by the close button").arg(phase));
    return failures ? 1 : 0;
}

// The parent side. It seeds a fresh per-user folder with one session of five businesses, starts
// the fake SMTP server, relaunches this binary for phases 1 and 2 one after the other, and then
// checks the fake's log.
int run_walk(const char* self) {
    QTemporaryDir home;
    if (!home.isValid()) return 1;
    // The temporary folder is removed when `home` goes out of scope. The child processes inherit
    // this variable and so use the same data.
    qputenv("LOCALAPPDATA", home.path().toLocal8Bit());
    db_manager::init_db(true);
    const std::int64_t sid =
        db_manager::create_session("Walk kafeler", 0, Json::array(), Json::array(), Json::array());
    {
        SQLite::Database db = db_manager::get_connection();
        for (int i = 0; i < 5; ++i)
            db_manager::execute(db, "INSERT INTO businesses (session_id, title, email) VALUES (?, ?, ?)",
                                {sid, "Kafe " + std::to_string(i), "kafe" + std::to_string(i) + "@ornek.com"});
    }

    fakes::TestAuthority authority;
    fakes::SmtpScenario scenario;
    // The second mail's reply comes late, so the stop meets it under way.
    scenario.script = [](const fakes::SmtpStage& s) -> std::optional<fakes::SmtpStep> {
        // Message indexes count from zero, so 1 is the second mail. Its final 250 reply is held
        // for 2.5 s.
        if (s.verb == "DOT" && s.message == 1) return fakes::SmtpStep(fakes::SmtpAction::reply, "250 2.0.0 Ok", 2500ms);
        return std::nullopt;
    };
    fakes::FakeSmtpServer server(scenario, &authority);
    const std::string ca = (home.path() + "/ca.pem").toStdString();
    // Written inside the temporary folder so that each child can read it through --ca.
    std::ofstream(ca) << authority.ca_pem();

    // Phase 2 starts only after phase 1 has ended, so it finds the interrupted send that phase 1
    // left in the shared database.
    for (int phase : {1, 2}) {
        QProcess program;
        program.setProcessChannelMode(QProcess::ForwardedChannels);
        // Seven argv entries, with the values at positions 2, 4 and 6, as main expects.
        program.start(QString::fromLocal8Bit(self),
                      {"--phase", QString::number(phase), "--port", QString::number(server.plain_port()), "--ca",
                       QString::fromStdString(ca)});
        // Waits up to 120 s. A child still running is reported as failed and killed, and the next
        // phase starts anyway.
        const bool ended = program.waitForFinished(120000);
        report(ended && program.exitStatus() == QProcess::NormalExit && program.exitCode() == 0,
               QString("program run %1").arg(phase), QString("exit code %1").arg(program.exitCode()));
        if (!ended) program.kill();
    }

    std::map<std::string, int> seen;
    bool starttls = false;
    for (const fakes::SmtpLogLine& line : server.log()) {
        if (line.line.rfind("RCPT TO:<", 0) == 0) ++seen[line.line.substr(9, line.line.find('>') - 9)];
        if (line.line == "STARTTLS") starttls = true;
    }
    report(starttls, "the program spoke STARTTLS");
    // Requires exactly five distinct addresses, each seen once; a mail sent again after the resume
    // would show a count of 2.
    bool once = seen.size() == 5;
    QString detail;
    for (const auto& [address, n] : seen) {
        once = once && n == 1;
        detail += QString("%1×%2 ").arg(QString::fromStdString(address)).arg(n);
    }
    report(once, "the fake's log holds each of the 5 recipients once", detail);
    return failures ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv) {
    // 77 is the code that harnesses such as Automake treat as a skipped test.
    if (qEnvironmentVariableIsEmpty("DISPLAY")) {
        std::fprintf(stderr, "email_walk: no X display (run it under xvfb-run)\n");
        return 77;
    }
    if (QStandardPaths::findExecutable(QStringLiteral("xdotool")).isEmpty()) {
        std::fprintf(stderr, "email_walk: xdotool is missing\n");
        return 77;
    }
    // Child mode, in the exact layout run_walk uses: --phase N --port P --ca PATH.
    if (argc == 7 && std::string(argv[1]) == "--phase") {
        Child child;
        child.port = std::atoi(argv[4]);
        child.ca = argv[6];
        return run_program(std::atoi(argv[2]), child);
    }
    // Parent mode. argv[0] is passed so the walk can relaunch this same binary as its children.
    return run_walk(argv[0]);
}
