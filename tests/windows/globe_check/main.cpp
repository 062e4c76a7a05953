// globe_check <program> <shot folder> [<seconds>]: the command center as a user meets it, with real X input
// (xdotool) on an X server such as
//   xvfb-run -a -s "-screen 0 1366x768x24" globe_check build/Quorvane shots/
// A main window whose scraping page shows a session of 200 stored businesses in one city; a click on
// "Komuta Merkezi" starts the program as the command center; its window must open inside the screen's
// free area and show the loading cover as its first frame; the globe must report "ready", take a push,
// draw a textured globe with WebGL (thousands of colours at its centre), lay the city out in badges and
// names, and make no request outside loopback; a click on "Normal Moda Dön" must end it with code 0 and
// bring the main window back. Every wait ends at a moment the program reports; all of them together stay
// within <seconds> (1200 by default), after which the check fails at the step it was on. Prints one line
// per check, writes globe_loading.png, globe.png and main_back.png, exits non-zero when a check fails (77
// without an X display or xdotool).
#include <QApplication>
#include <QDir>
#include <QColor>
#include <QElapsedTimer>
#include <QImage>
#include <QProcess>
#include <QRegularExpression>
#include <QScreen>
#include <QSet>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QWindow>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>

#include "app/common/fileio.h"
#include "app/common/paths.h"
#include "app/db_manager/schema.h"
#include "app/db_manager/businesses.h"
#include "app/db_manager/sessions.h"
#include "app_qt/core/bridge.h"
#include "app_qt/core/dialogs.h"
#include "app_qt/core/theme.h"
#include "app_qt/shell/main_window.h"
#include "app_qt/shell/page.h"
#include "app_qt/shell/shell.h"
#include "app_qt/startup/komuta_launcher.h"
#include "tests/windows/walk_support/events.h"
#include "tests/windows/walk_support/report.h"

namespace {

using qv::walk::failures;
using qv::walk::report;

// The whole check's time: a loaded machine may take minutes where an idle one takes seconds, but the
// check ends by itself (and says where) before CTest would kill it.
class Budget {
public:
    explicit Budget(int seconds) : total_ms_(seconds * 1000) { clock_.start(); }
    bool wait_for(const std::function<bool()>& done) {
        return qv::walk::wait_for(done, static_cast<int>(std::max<qint64>(0, total_ms_ - clock_.elapsed())), 20);
    }

private:
    qint64 total_ms_;
    QElapsedTimer clock_;
};

QString xdotool_out(const QStringList& args) {
    QProcess p;
    p.start(QStringLiteral("xdotool"), args);
    p.waitForFinished(5000);
    return QString::fromLocal8Bit(p.readAllStandardOutput());
}

void click_at(QPoint at) {
    QProcess::execute(QStringLiteral("xdotool"), {"mousemove", QString::number(at.x()), QString::number(at.y()),
                                                  "sleep", "0.1", "click", "1"});
}

// The scraping page of the walk: it shows one stored session.
class SessionPage : public QWidget, public qv::shell::Page, public qv::shell::ScanView {
public:
    SessionPage(std::int64_t session, QWidget* parent) : QWidget(parent), session_(session) {}
    void shutdown() override {}
    std::optional<std::int64_t> current_session_id() const override { return session_; }
    const qv::scraper_manager::ScraperManager* current_scraper() const override { return nullptr; }

private:
    std::int64_t session_;
};

constexpr int PLACES = 200;

// 200 businesses in one city, named and spread as the stand-in engine leaves a Konya scan (a square of
// 0.1 degrees), in the store as the engine would have left them.
std::int64_t make_session() {
    qv::db_manager::init_db();
    const std::int64_t session = qv::db_manager::create_session("Kafe · Konya", 5, qv::Json::array({"kafe"}),
                                                                 qv::Json::array({"Türkiye"}), qv::Json::array());
    const char* districts[] = {"Selçuklu", "Meram", "Karatay", "Yunak", "Ereğli"};
    std::uint32_t seed = 65;
    auto next = [&seed] { return (seed = seed * 1664525u + 1013904223u) >> 8; };
    for (int i = 0; i < PLACES; ++i) {
        const std::string query = std::string("kafe ") + districts[i % 5] + " Konya";
        qv::Json record = qv::Json::object();
        record["title"] = query + " " + std::to_string(i / 5 + 1);
        record["category"] = "Kafe";
        record["address"] = "Cadde " + std::to_string(i + 1) + ", 42" + std::to_string(100 + i) + " Konya";
        record["place_id"] = "place-" + std::to_string(i + 1);
        record["latitude"] = 37.8 + (next() % 100000) / 1e6;
        // Every fifth as the engine writes it: the longitude only under its own spelling.
        record[i % 5 == 0 ? "longtitude" : "longitude"] = 32.4 + (next() % 100000) / 1e6;
        qv::db_manager::insert_business(session, record);
    }
    return session;
}


std::string komuta_log() {
    return qv::fileio::read_file(qv::paths::qv_appdata() / "komuta_debug.log").value_or("");
}

bool log_has(const std::string& line) { return komuta_log().find(line) != std::string::npos; }

// Where a line first shows in the log; npos when it does not.
std::size_t log_at(const std::string& line) { return komuta_log().find(line); }

// The window's place on screen; empty when it is not found.
QRect window_rect(const QString& id) {
    if (id.isEmpty()) return {};
    const QString geometry = xdotool_out({"getwindowgeometry", id});
    const auto pos = QRegularExpression(R"(Position: (-?\d+),(-?\d+))").match(geometry);
    const auto size = QRegularExpression(R"(Geometry: (\d+)x(\d+))").match(geometry);
    if (!pos.hasMatch() || !size.hasMatch()) return {};
    return QRect(pos.captured(1).toInt(), pos.captured(2).toInt(), size.captured(1).toInt(), size.captured(2).toInt());
}

int count_near(const QImage& image, const QRect& area, const QColor& colour) {
    int n = 0;
    const QRect inside = area.intersected(image.rect());
    for (int y = inside.top(); y <= inside.bottom(); ++y)
        for (int x = inside.left(); x <= inside.right(); ++x) {
            const QColor px = QColor::fromRgb(image.pixel(x, y));
            if (std::abs(px.red() - colour.red()) + std::abs(px.green() - colour.green()) +
                    std::abs(px.blue() - colour.blue()) < 30)
                ++n;
        }
    return n;
}

int distinct_colours(const QImage& image, const QRect& area) {
    QSet<QRgb> colours;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x) colours.insert(image.pixel(x, y));
    return static_cast<int>(colours.size());
}

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("DISPLAY")) {
        std::fprintf(stderr, "globe_check: no X display (run it under xvfb-run)\n");
        return 77;
    }
    if (QStandardPaths::findExecutable(QStringLiteral("xdotool")).isEmpty()) {
        std::fprintf(stderr, "globe_check: xdotool is missing\n");
        return 77;
    }
    if (argc < 3) {
        std::fprintf(stderr, "usage: globe_check <program> <shot folder> [<seconds>]\n");
        return 2;
    }
    const std::string program = std::filesystem::absolute(argv[1]).string();
    const QString shots = QString::fromLocal8Bit(argv[2]);
    Budget budget(argc > 3 ? std::atoi(argv[3]) : 1200);
    QDir().mkpath(shots);
    // A private per-user folder for this walk and the command center it starts.
    QTemporaryDir home;
    qputenv("LOCALAPPDATA", home.path().toLocal8Bit());
    qputenv("QT_QPA_PLATFORM", "xcb");
    QApplication app(argc, argv);
    qv::ui_kit::init_theme();
    QApplication::setFont(qv::ui_kit::app_font());
    qv::ui_kit::init_bridge();
    // A message box would wait for a hand: it is printed and counts as a failure.
    qv::ui_kit::set_message_hook([](const qv::ui_kit::MessageRequest& box) {
        report(false, "no message box", box.title + ": " + box.text);
        return false;
    });

    const std::int64_t session = make_session();

    qv::shell::ShellDeps deps;
    deps.quit_app = [] {};
    for (qv::shell::PageEntry& entry : deps.pages)
        if (entry.key == "scraper")
            entry.factory = [session](qv::shell::MainWindow& w) -> QWidget* { return new SessionPage(session, &w); };
    std::optional<int> exit_code;
    qv::startup::KomutaLauncher* launcher = nullptr;
    deps.hooks.open_komuta = [&](qv::shell::MainWindow& w) {
        if (!launcher) {
            qv::startup::KomutaLauncher::Options options;
            options.hide_window = [&w] { w.hide(); };
            options.restore_window = [&w] { w._do_restore(); };
            options.session_id = [&w]() -> std::optional<std::int64_t> {
                const auto* view = dynamic_cast<const qv::shell::ScanView*>(w.scraper);
                return view ? view->current_session_id() : std::nullopt;
            };
            options.command = [program](std::int64_t id) { return qv::startup::globe_command({program}, id); };
            launcher = new qv::startup::KomutaLauncher(&w, std::move(options), &w);
            QObject::connect(launcher, &qv::startup::KomutaLauncher::child_ended, launcher,
                             [&exit_code](int, int code) { exit_code = code; });
        }
        launcher->open();
    };
    deps.hooks.kill_komuta = [&](qv::shell::MainWindow&) {
        if (launcher) launcher->kill();
    };
    const QRect free_area = QGuiApplication::primaryScreen()->availableGeometry();
    std::printf("screen %dx%d, free area %d,%d %dx%d\n", QGuiApplication::primaryScreen()->size().width(),
                QGuiApplication::primaryScreen()->size().height(), free_area.x(), free_area.y(), free_area.width(),
                free_area.height());
    qv::shell::MainWindow window(std::move(deps));
    window.setGeometry(QRect(free_area.topLeft() + QPoint(20, 20), QSize(1280, 800).boundedTo(free_area.size() - QSize(40, 40))));
    window.show();
    const auto exposed = [&window] { return window.windowHandle() && window.windowHandle()->isExposed(); };
    report(budget.wait_for(exposed), "the main window is on screen");

    auto* button = window.komuta_button();
    click_at(button->mapToGlobal(button->rect().center()));
    report(budget.wait_for([&] { return launcher && launcher->running_pid(); }), "the button starts the command center");
    report(budget.wait_for([&] { return !window.isVisible(); }), "the main window hides while it runs");

    QElapsedTimer started;
    started.start();
    // The web view is shown under the cover only after the cover's first frame is on the screen; from then
    // on the window shows the cover (title and text in light ink on the page's dark background) until the
    // globe is ready, never a bare black window, so a grab taken after both lines must find the cover.
    const bool cover_shown = budget.wait_for([] { return log_has("] [INFO ] loading cover shown\n"); });
    report(cover_shown, "the window's first frame is the loading cover");
    report(cover_shown && log_at("] [INFO ] loading cover shown\n") < log_at("] [INFO ] web view shown\n"),
           "the web view starts under the cover, after its first frame");
    QString first_id;
    budget.wait_for([&] {
        first_id = xdotool_out({"search", "--onlyvisible", "--name", "Komuta Merkezi"}).trimmed().split('\n').value(0);
        return !first_id.isEmpty();
    });
    const QRect early = window_rect(first_id);
    const QImage loading = QGuiApplication::primaryScreen()->grabWindow(0).toImage().copy(early);
    if (log_has("] [JS   ] JS: ready\n")) {
        std::printf("SKIP the globe was ready before its window could be grabbed\n");
    } else {
        loading.save(QDir(shots).filePath("globe_loading.png"));
        const QRect middle(loading.width() / 2 - 200, loading.height() / 2 - 90, 400, 150);
        report(!early.isEmpty() && count_near(loading, middle, QColor(0xE6, 0xED, 0xF7)) >= 40,
               "the window shows its loading text until the globe is ready",
               early.isEmpty() ? QStringLiteral("no window") : QString());
    }
    report(free_area.contains(early), "the window opens inside the screen's free area",
           QStringLiteral("%1,%2 %3x%4").arg(early.x()).arg(early.y()).arg(early.width()).arg(early.height()));

    const bool ready = budget.wait_for([] { return log_has("] [JS   ] JS: ready\n"); });
    report(ready, "the globe reports ready", QStringLiteral("%1 ms").arg(started.elapsed()));
    report(budget.wait_for([] { return log_has(QStringLiteral("] [INFO ] Push OK: %1 işletme\n").arg(PLACES).toStdString()); }),
           "the page takes the session's businesses");
    // The page reports what it shows once the camera has reached the places.
    const QRegularExpression view_line(R"(\] \[JS   \] JS: view: (\d+) places, (\d+) badges, (\d+) names\n)");
    QRegularExpressionMatch view;
    report(budget.wait_for([&] { return (view = view_line.match(QString::fromStdString(komuta_log()))).hasMatch(); }),
           "the camera reaches the city");
    report(view.captured(1).toInt() == PLACES && view.captured(2).toInt() > 0 && view.captured(3).toInt() > 0,
           "the city's places are drawn as badges and named places", view.captured(0).trimmed());
    report(budget.wait_for([] { return log_has("] [INFO ] loading cover ended\n"); }), "the cover gives way to the globe");

    const QString id = xdotool_out({"search", "--onlyvisible", "--name", "Komuta Merkezi"}).trimmed().split('\n').value(0);
    // A window made again when the view's drawing starts would show black until its first paint.
    report(id == first_id, "the window is never made again (the one that showed the cover shows the globe)",
           first_id + " then " + id);
    const QRect placed = window_rect(id);
    report(!placed.isEmpty() && free_area.contains(placed), "the globe window stays inside the screen's free area",
           xdotool_out({"getwindowgeometry", id}).simplified());
    const QRect globe = !placed.isEmpty() ? placed : free_area;

    const QImage screen = QGuiApplication::primaryScreen()->grabWindow(0).toImage();
    screen.copy(globe).save(QDir(shots).filePath("globe.png"));
    const QRect centre(globe.center() - QPoint(200, 150), QSize(400, 300));
    const int colours = distinct_colours(screen, centre);
    report(colours >= 1000, "the globe is drawn with its map (colours at the centre)", QString::number(colours));
    const std::string log = komuta_log();
    report(log.find("Blocked request") == std::string::npos && log.find("Blocked navigation") == std::string::npos,
           "no request outside loopback");
    report(log.find("[ERROR]") == std::string::npos, "no error in the command center's log");

    // "Normal Moda Dön" sits at the right end of the top bar, inside the window and so on the screen.
    const QPoint back(globe.right() - 16 - 16 - 62, globe.top() + 16 + 31);
    report(free_area.contains(back), "\"Normal Moda Dön\" is on the screen");
    click_at(back);
    report(budget.wait_for([&] { return exit_code.has_value(); }), "\"Normal Moda Dön\" ends the command center",
           exit_code ? QStringLiteral("code %1").arg(*exit_code) : QString());
    report(exit_code == 0, "with code 0");
    report(log_has("Globe penceresi JS isteğiyle kapatıldı (Normal Moda Dön)"), "the log names the page's request");
    report(budget.wait_for([&] { return window.isVisible() && exposed(); }), "the main window is back");
    window.grab().save(QDir(shots).filePath("main_back.png"));
    std::printf("--- komuta_debug.log ---\n%s", komuta_log().c_str());
    if (launcher) launcher->kill();
    std::fflush(nullptr);
    std::quick_exit(failures == 0 ? 0 : 1);
}
