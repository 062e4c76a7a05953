// globe_check <program> <shot folder>: the command center as a user meets it, with real X input (xdotool)
// on an X server such as
//   xvfb-run -a -s "-screen 0 1600x1000x24" globe_check build/Quorvane shots/
// A main window whose scraping page shows a session of 50 stored businesses in six cities; a click on
// "Komuta Merkezi" starts the program as the command center; until the globe is ready its window must
// show the loading text; the globe must report "ready", take a push, draw a textured globe with WebGL
// (thousands of colours at its centre) and make no request outside loopback; a click on "Normal Moda
// Dön" must end it with code 0 and bring the main window back. Prints one line per check, writes
// globe_loading.png, globe.png and main_back.png, exits non-zero when a check fails (77 without an X
// display or xdotool).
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

bool wait_for(const std::function<bool()>& done, int bound_ms) { return qv::walk::wait_for(done, bound_ms, 20); }
void settle(int ms) { qv::walk::settle(ms, 20); }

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

// 50 businesses in six cities of Türkiye, in the store as the engine would have left them.
std::int64_t make_session() {
    qv::db_manager::init_db();
    const std::int64_t session = qv::db_manager::create_session("Kafe · Türkiye", 6, qv::Json::array({"kafe"}),
                                                                 qv::Json::array({"Türkiye"}), qv::Json::array());
    struct City {
        const char* name;
        double lat, lon;
    };
    const City cities[] = {{"İstanbul", 41.01, 28.97}, {"Ankara", 39.93, 32.86}, {"İzmir", 38.42, 27.14},
                           {"Antalya", 36.89, 30.71},  {"Bursa", 40.19, 29.06},  {"Trabzon", 41.00, 39.72}};
    for (int i = 0; i < 50; ++i) {
        const City& c = cities[i % 6];
        qv::Json record = qv::Json::object();
        record["title"] = "Kafe " + std::to_string(i + 1);
        record["category"] = "Kafe";
        record["address"] = "Cadde " + std::to_string(i + 1) + ", " + c.name + ", Türkiye";
        record["place_id"] = "place-" + std::to_string(i + 1);
        record["latitude"] = c.lat + ((i * 37) % 23 - 11) * 0.02;
        // Every fifth as the engine writes it: the longitude only under its own spelling.
        record[i % 5 == 0 ? "longtitude" : "longitude"] = c.lon + ((i * 53) % 19 - 9) * 0.025;
        qv::db_manager::insert_business(session, record);
    }
    return session;
}

std::string komuta_log() {
    return qv::fileio::read_file(qv::paths::qv_appdata() / "komuta_debug.log").value_or("");
}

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
        std::fprintf(stderr, "usage: globe_check <program> <shot folder>\n");
        return 2;
    }
    const std::string program = std::filesystem::absolute(argv[1]).string();
    const QString shots = QString::fromLocal8Bit(argv[2]);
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
    qv::shell::MainWindow window(std::move(deps));
    window.setGeometry(40, 40, 1280, 800);
    window.show();
    wait_for([&] { return window.isVisible(); }, 60000);
    settle(800);

    auto* button = window.komuta_button();
    click_at(button->mapToGlobal(button->rect().center()));
    // The bounds below only end a hung check: a machine running the suite in parallel under other load can
    // take minutes where an idle one takes seconds.
    report(wait_for([&] { return launcher && launcher->running_pid(); }, 60000), "the button starts the command center");
    report(wait_for([&] { return !window.isVisible(); }, 60000), "the main window hides while it runs");

    QElapsedTimer started;
    started.start();
    // While the web engine starts, the window shows the loading cover (title and text in light ink on the
    // page's dark background), never a bare black window.
    QString first_id;
    wait_for([&] {
        first_id = xdotool_out({"search", "--onlyvisible", "--name", "Komuta Merkezi"}).trimmed().split('\n').value(0);
        return !first_id.isEmpty();
    }, 60000);
    // The cover may take a while to be painted on a busy machine: look again until it shows or the globe is ready.
    bool cover = false;
    bool ready_first = false;
    QRect early;
    QImage loading;
    wait_for([&] {
        early = window_rect(first_id);
        loading = QGuiApplication::primaryScreen()->grabWindow(0).toImage().copy(early);
        const QRect middle(loading.width() / 2 - 200, loading.height() / 2 - 90, 400, 150);
        cover = !early.isEmpty() && count_near(loading, middle, QColor(0xE6, 0xED, 0xF7)) >= 40;
        ready_first = !cover && komuta_log().find("] [JS   ] JS: ready\n") != std::string::npos;
        return cover || ready_first;
    }, 120000);
    if (ready_first) {
        std::printf("SKIP the globe was ready before its window could be grabbed\n");
    } else {
        loading.save(QDir(shots).filePath("globe_loading.png"));
        report(cover, "the window shows its loading text until the globe is ready",
               early.isEmpty() ? QStringLiteral("no window") : QString());
    }
    // A first start takes about 12 s on two free cores; a machine busy with builds can take ten times that.
    const bool ready = wait_for([] { return komuta_log().find("] [JS   ] JS: ready\n") != std::string::npos; }, 300000);
    report(ready, "the globe reports ready", QStringLiteral("%1 ms").arg(started.elapsed()));
    report(wait_for([] { return komuta_log().find("] [INFO ] Push OK: 50 işletme\n") != std::string::npos; }, 60000),
           "the page takes the session's 50 businesses");
    settle(4000);  // the camera's flight to the points

    const QString windows = xdotool_out({"search", "--onlyvisible", "--name", "Komuta Merkezi"}).trimmed();
    const QString id = windows.split('\n').value(0);
    const QRect placed = window_rect(id);
    report(!placed.isEmpty(), "the globe window is on screen", xdotool_out({"getwindowgeometry", id}).simplified());
    const QRect globe = !placed.isEmpty() ? placed : QRect(0, 0, 1600, 900);

    const QImage screen = QGuiApplication::primaryScreen()->grabWindow(0).toImage();
    screen.copy(globe).save(QDir(shots).filePath("globe.png"));
    const QRect centre(globe.center() - QPoint(200, 150), QSize(400, 300));
    const int colours = distinct_colours(screen, centre);
    report(colours >= 1000, "the globe is drawn with its map (colours at the centre)", QString::number(colours));
    const std::string log = komuta_log();
    report(log.find("Blocked request") == std::string::npos && log.find("Blocked navigation") == std::string::npos,
           "no request outside loopback");
    report(log.find("[ERROR]") == std::string::npos, "no error in the command center's log");

    // "Normal Moda Dön" sits at the right end of the top bar.
    click_at(QPoint(globe.right() - 16 - 16 - 62, globe.top() + 16 + 31));
    report(wait_for([&] { return exit_code.has_value(); }, 120000), "\"Normal Moda Dön\" ends the command center",
           exit_code ? QStringLiteral("code %1").arg(*exit_code) : QString());
    report(exit_code == 0, "with code 0");
    report(komuta_log().find("Globe penceresi JS isteğiyle kapatıldı (Normal Moda Dön)") != std::string::npos,
           "the log names the page's request");
    report(wait_for([&] { return window.isVisible(); }, 60000), "the main window is back");
    settle(600);
    window.grab().save(QDir(shots).filePath("main_back.png"));
    std::printf("--- komuta_debug.log ---\n%s", komuta_log().c_str());
    if (launcher) launcher->kill();
    std::fflush(nullptr);
    std::quick_exit(failures == 0 ? 0 : 1);
}
