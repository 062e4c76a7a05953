// scan_shots <folder>: the scraping page over a fixture session of 450 records on an X display, grabbed
// in light and dark mode, after a search and on page 2. Run under xvfb-run with LOCALAPPDATA pointed at a
// temporary folder (it writes a database there).
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QWindow>

#include <cstdio>
#include <functional>

#include "app/db_manager/db_manager.h"
#include "app_qt/core/bridge.h"
#include "app_qt/core/theme.h"
#include "app_qt/core/widgets/buttons.h"
#include "app_qt/core/widgets/inputs.h"
#include "app_qt/pages/scraper_page.h"
#include "app_qt/windows/data_viewer/data_viewer.h"
#include "support/record_fixture.h"
#include "tests/windows/walk_support/events.h"

namespace {

// Both helpers pass 20 as the shared helpers' last argument; wait_for gives up after 10,000 ms
// unless told otherwise.
bool wait_for(const std::function<bool()>& done, int ms = 10000) { return qv::walk::wait_for(done, ms, 20); }
void settle(int ms) { qv::walk::settle(ms, 20); }

}  // namespace

int main(int argc, char** argv) {
    using namespace qv;
    // Exits with 77, as the other walks do without a display, before any Qt object exists.
    if (qEnvironmentVariableIsEmpty("DISPLAY")) {
        std::fprintf(stderr, "scan_shots: no X display (run it under xvfb-run)\n");
        return 77;
    }
    // Set before QApplication is built, since the platform plugin is chosen at construction.
    qputenv("QT_QPA_PLATFORM", "xcb");
    QApplication app(argc, argv);
    const QString out = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral(".");
    QDir().mkpath(out);
    ui_kit::init_theme();
    ui_kit::set_dark(false, false);
    QApplication::setFont(ui_kit::app_font());
    ui_kit::init_bridge();
    // The database must exist before the fixture writes its 450-record session into it.
    db_manager::init_db();
    const std::int64_t session = fixture::write_session(450);

    scraper_page::ScraperPage page(nullptr);
    page.resize(1500, 900);
    page.show();
    wait_for([&] { return page.windowHandle() && page.windowHandle()->isExposed(); });
    auto* viewer = qobject_cast<data_viewer::DataViewer*>(page.viewer);
    if (!viewer) return 1;
    viewer->load_session(session);
    // The shot waits until all 450 are counted and no fetch or count is still running.
    wait_for([&] { return viewer->total() == 450 && !viewer->fetch_busy() && !viewer->count_busy(); });
    settle(400);
    page.grab().save(out + "/scan_light.png");
    ui_kit::set_dark(true, false);
    settle(400);
    page.grab().save(out + "/scan_dark.png");
    // Back to light so the page-2 and search shots are light ones.
    ui_kit::set_dark(false, false);
    viewer->next_btn->click();
    // Pages count from zero, so page() == 1 is the second page.
    wait_for([&] { return viewer->page() == 1 && !viewer->fetch_busy(); });
    settle(300);
    page.grab().save(out + "/scan_page2.png");
    viewer->search->setText(QStringLiteral("1"));
    emit viewer->search->returnPressed();
    // A search sends the viewer back to page 0, which marks its results as in.
    wait_for([&] { return !viewer->fetch_busy() && !viewer->count_busy() && viewer->page() == 0; });
    settle(300);
    page.grab().save(out + "/scan_search.png");
    // The fixture's 450 beside the total the search left.
    std::printf("total %lld, after search %lld\n", static_cast<long long>(450), static_cast<long long>(viewer->total()));
    page.shutdown();
    return 0;
}
