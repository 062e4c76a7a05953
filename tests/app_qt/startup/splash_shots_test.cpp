// Screenshots of the start-up window for review, written to $QV_SHOTS_DIR. Disabled in normal runs:
//   xvfb-run -a ui_tests --gtest_also_run_disabled_tests --gtest_filter='SplashShots.*'
#include <QApplication>
#include <QDir>
#include <QTimer>

#include <gtest/gtest.h>

#include <iostream>

#include "app_qt/core/bridge.h"
#include "app_qt/core/theme.h"
#include "app_qt/startup/splash.h"
#include "fakes/fake_vendor_version.h"
#include "tests/app_qt/support/wait.h"

namespace qv::startup {
namespace {

QString shots_dir() {
    // Falls back to /tmp/splash-shots when QV_SHOTS_DIR is unset. mkpath creates missing parents
    // and runs again on every call.
    const QString dir = qEnvironmentVariable("QV_SHOTS_DIR", "/tmp/splash-shots");
    QDir().mkpath(dir);
    return dir;
}

void shoot(QWidget& w, const QString& name) {
    // Pending events are processed first so the grab paints the latest set_step or set_progress
    // text.
    test::drain_events();
    w.grab().save(shots_dir() + "/" + name + ".png");
}

TEST(SplashShots, DISABLED_LightAndDark) {
    ui_kit::load_fonts();
    // A fresh window is built after each theme switch, so both shots of a pass use that pass's
    // theme.
    for (const bool dark : {false, true}) {
        ui_kit::set_dark(dark, false);
        SplashWindow window;
        window.show();
        test::wait_until([&] { return window.isVisible(); });
        window.set_step("Tarayıcı bileşenleri hazırlanıyor…", "Bir kereye mahsus — birkaç dakika sürebilir");
        window.set_progress(73, "⬇️  Bileşenler indiriliyor… %42");
        shoot(window, dark ? "splash-dark" : "splash-light");
        window.set_done("Her şey hazır, uygulama açılıyor…");
        shoot(window, dark ? "splash-dark-done" : "splash-light-done");
    }
    // The loop ends on dark, so the theme is set back to light before the fallback image is saved.
    ui_kit::set_dark(false, false);
    fallback_pixmap(250, 380).save(shots_dir() + "/splash-fallback-visual.png");
}

// The start-up checks of this build (engine file, browser components), photographed while they run; the
// connectivity probe and the vendor are loopback fakes.
TEST(SplashShots, DISABLED_FullStart) {
    ui_kit::init_bridge();
    int n = 0;
    QTimer timer;
    // On each tick, every visible SplashWindow among the top-level widgets is saved, numbered with
    // two padded digits; the third shot becomes full-start-03.png. The timer fires only while this
    // thread processes events.
    QObject::connect(&timer, &QTimer::timeout, [&] {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* splash = qobject_cast<SplashWindow*>(w); splash && splash->isVisible())
                splash->grab().save(shots_dir() + QString("/full-start-%1.png").arg(++n, 2, 10, QChar('0')));
    });
    timer.start(150);
    fakes::FakeVendorVersion vendor;
    vendor.reply(R"({"success": true, "latest_version": "7.0.4"})");
    auto deps = SplashDeps::defaults();
    // Forcing online lets the run reach the version step. The fetch goes to the loopback vendor,
    // which answers 7.0.4.
    deps.online = [] { return true; };
    deps.fetch_version = [&vendor] { return fetch_version(vendor.version_url(), FetchOptions{}); };
    const auto outcome = run_splash_checks(deps);
    // Nothing is asserted here; the outcome and the number of shots are only printed.
    std::cout << "outcome " << static_cast<int>(outcome) << ", " << n << " shots\n";
}

}  // namespace
}  // namespace qv::startup
