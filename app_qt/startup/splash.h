#pragma once
// The start-up window and its checks: the engine file, the browser components (installed when missing)
// and the vendor's version endpoint, run on the worker `qv-splash` before the main window opens.
#include <QLabel>
#include <QPixmap>
#include <QPoint>
#include <QString>
#include <QWidget>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "app/browser_setup/browser_setup.h"
#include "app/startup/version.h"

class QFrame;

namespace qv::startup {

inline constexpr int SPLASH_W = 660;
inline constexpr int SPLASH_H = 380;
inline constexpr int VISUAL_W = 250;
inline constexpr int SPLASH_RADIUS = 16;
inline constexpr const char* SUCCESS = "#10b981";
inline constexpr const char* VIS_BG = "#060b18";

QString VISUAL_PATH();  // the left panel's picture
QString LOGO_WHITE();   // the logo in dark mode, and on the fallback picture
QString LOGO_DARK();    // the logo in light mode

// The picture scaled to cover w x h logical pixels (device pixels: w and h times dpr, at least 1) and cut
// from its centre; the fallback picture when the file is missing or unreadable.
QPixmap cover_pixmap(const QString& path, int w, int h, double dpr = 1.0);
// The logo scaled to `height` logical pixels; none when the file is missing or unreadable.
std::optional<QPixmap> logo_pixmap(const QString& path, int height, double dpr = 1.0);
// A dark vertical gradient with the white logo at 60 % of the width when it loads.
QPixmap fallback_pixmap(int w, int h, double dpr = 1.0);

class SplashWindow : public QWidget {
    Q_OBJECT
public:
    SplashWindow();

    void set_step(const QString& step, const QString& info = {});
    void set_progress(double pct, const QString& log = {});
    void set_done(const QString& text = {});

    QString step_text() const;
    QString info_text() const;
    QString log_text() const;
    QString percent_text() const;
    double fraction() const { return fraction_; }

protected:
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    void build();
    void paint_images();
    void size_fill();
    double dpr() const;

    QLabel* image_ = nullptr;
    QLabel* logo_ = nullptr;
    QLabel* step_ = nullptr;
    QLabel* info_ = nullptr;
    QLabel* log_ = nullptr;
    QLabel* percent_ = nullptr;
    QFrame* track_ = nullptr;
    QFrame* fill_ = nullptr;
    double fraction_ = 0.0;
    std::optional<QPoint> drag_offset_;
};

// What the checks show. The window's proxy queues every call to the GUI thread; tests record them.
class SplashView {
public:
    virtual ~SplashView() = default;
    virtual void set_step(const QString& step, const QString& info = {}) = 0;
    virtual void set_progress(double pct, const QString& log = {}) = 0;
    virtual void set_done(const QString& text = {}) = 0;
    virtual void hide() = 0;
    virtual void show() = 0;
    virtual void close() = 0;
};

// The worker's handle on the window: each call is queued to the GUI thread without waiting, in order.
class SplashProxy final : public SplashView {
public:
    explicit SplashProxy(SplashWindow* window) : window_(window) {}
    void set_step(const QString& step, const QString& info = {}) override;
    void set_progress(double pct, const QString& log = {}) override;
    void set_done(const QString& text = {}) override;
    void hide() override;
    void show() override;
    void close() override;

private:
    SplashWindow* window_;
};

// Everything the checks reach outside themselves. Message boxes go through the dialog functions (tests
// answer them with the message hook); they run on the GUI thread through gui_call.
struct SplashDeps {
    std::filesystem::path engine_path;
    std::function<bool(const std::filesystem::path&)> engine_ok;
    // The browser installer; both unset when it is unavailable.
    std::function<bool()> browser_ready;
    std::function<browser_setup::EnsureResult(const browser_setup::StatusFn&)> ensure_browser;
    std::function<void(std::string_view code, std::string_view msg)> log;  // browser_setup.log
    std::function<bool()> chrome_found;
    std::function<bool()> online;                 // the quick connectivity probe
    std::function<VersionReply()> fetch_version;  // the version endpoint
    std::function<bool(const std::string& url)> open_url;
    std::function<void(std::chrono::milliseconds)> sleep;
    std::string version;  // shown and compared

    // The program's own: BINARY_PATH, the installer, the probe, VERSION_URL, the default browser.
    static SplashDeps defaults();
};

enum class SplashOutcome {
    go_on,            // open the main window
    update_accepted,  // the download page was opened
    engine_missing,   // the engine file is missing or damaged
};

// The process's exit code when the splash stops start-up: 0 for an accepted update, 2 for a missing or
// damaged engine.
int splash_exit_code(SplashOutcome outcome);

// The four checks; each returns true to go on.
bool check_packages(SplashView& view, const SplashDeps& deps);
bool check_binary(SplashView& view, const SplashDeps& deps);
bool check_browser(SplashView& view, const SplashDeps& deps);
bool check_version(SplashView& view, const SplashDeps& deps);
// All of them in order, with the start and done texts.
SplashOutcome splash_steps(SplashView& view, const SplashDeps& deps);

// The bar value for an installer message: 65 + digits x 19 / 100 after a "%", else 70; at most 84.
int install_percent(const QString& message);

// Shows the window, runs the checks on `qv-splash` and returns when they are done (GUI thread, with a
// QApplication). A failure inside the checks counts as passed.
SplashOutcome run_splash_checks(const SplashDeps& deps);
// True to go on; false when start-up must stop.
bool run_splash();

}  // namespace qv::startup
