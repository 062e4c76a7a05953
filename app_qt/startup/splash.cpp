/*
 * Shows a frameless startup window and runs the startup checks on a worker thread, while a local
 * event loop keeps the window responsive. run_splash_checks builds SplashWindow and drives it
 * through SplashProxy, which posts each call onto the window's thread. The worker runs
 * splash_steps, which calls check_packages, check_binary, check_browser and check_version in that
 * order, each moving the progress bar forward. Every outside effect (engine file check, browser
 * setup, connectivity probe, version fetch, URL opening, sleeping) comes through SplashDeps, so
 * defaults() wires the real services and callers may pass their own. The returned outcome decides
 * whether the app continues, stops for an update, or exits because the engine is missing.
 */
#include "app_qt/startup/splash.h"

#include <QApplication>
#include <QDesktopServices>
#include <QDir>
#include <QEventLoop>
#include <QFrame>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QImageReader>
#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QRegularExpression>
#include <QScreen>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <iostream>
#include <thread>

#include "app/common/http.h"
#include "app/common/i18n.h"
#include "app/common/paths.h"
#include "app/common/pytext.h"
#include "app/common/threads.h"
#include "app/platform/engine_file.h"
#include "app_qt/core/brand.h"
#include "app_qt/core/bridge.h"
#include "app_qt/core/dialogs.h"
#include "app_qt/core/preload.h"
#include "app_qt/core/qtext.h"
#include "app_qt/core/theme.h"
#include "app_qt/core/titlebar.h"
#include "app_qt/core/widgets/emoji.h"

namespace qv::startup {

namespace fs = std::filesystem;
using ui_kit::c;

namespace {

QString asset(const char* name) { return QString::fromStdString((ui_kit::ASSETS_DIR() / name).string()); }

// Converts logical size to device pixels, never below 1x1; 300x400 at ratio 1.5 gives 450x600, and
// a tiny ratio still yields 1x1 so QPixmap gets a valid size.
QSize device_size(int w, int h, double dpr) {
    return {std::max(1, static_cast<int>(std::lround(w * dpr))), std::max(1, static_cast<int>(std::lround(h * dpr)))};
}

QImage read_image(const QString& path) {
    QImageReader reader(path);
    // Applies orientation metadata so rotated photos appear upright; a failed read returns a null
    // image, which the callers check.
    reader.setAutoTransform(true);
    return reader.read();
}

QString label_style(int px, int weight, const QString& color, const QString& extra = {}) {
    // The extra argument is appended inside the same QLabel rule, which lets callers add
    // background, radius or padding.
    return QString("QLabel{font-family:'%1';font-size:%2px;font-weight:%3;color:%4;background:transparent;%5}")
        .arg(ui_kit::FAMILY())
        .arg(px)
        .arg(weight)
        .arg(color, extra);
}

QLabel* make_label(const QString& text, int px, int weight, const QString& color) {
    auto* label = new QLabel(text);
    // Plain text so that translated or log strings with '<' are never parsed as rich text.
    label->setTextFormat(Qt::PlainText);
    label->setStyleSheet(label_style(px, weight, color));
    return label;
}

}  // namespace

QString VISUAL_PATH() { return asset("splash_visual.jpg"); }
QString LOGO_WHITE() { return asset("logo-white.png"); }
QString LOGO_DARK() { return asset("logo-dark.png"); }

// ---- images ----

QPixmap fallback_pixmap(int w, int h, double dpr) {
    // Used when the cover image cannot be read: a vertical dark gradient with the white logo, if
    // present, scaled to 60% of the width and centred.
    const QSize size = device_size(w, h, dpr);
    QPixmap pix(size);
    pix.fill(QColor(VIS_BG));
    QPainter painter(&pix);
    QLinearGradient gradient(0, 0, 0, size.height());
    gradient.setColorAt(0.0, QColor(6, 11, 24));
    gradient.setColorAt(1.0, QColor(13, 27, 51));
    painter.fillRect(pix.rect(), gradient);
    const QImage logo = read_image(LOGO_WHITE());
    if (!logo.isNull()) {
        const QImage scaled = logo.scaledToWidth(std::max(1, size.width() * 60 / 100), Qt::SmoothTransformation);
        painter.drawImage((size.width() - scaled.width()) / 2, (size.height() - scaled.height()) / 2, scaled);
    }
    painter.end();
    pix.setDevicePixelRatio(dpr);
    return pix;
}

QPixmap cover_pixmap(const QString& path, int w, int h, double dpr) {
    const QImage image = read_image(path);
    if (image.isNull()) return fallback_pixmap(w, h, dpr);
    const QSize target = device_size(w, h, dpr);
    // Scales to cover the whole target, then crops the centre; a 1000x500 image into 300x400
    // becomes 800x400 and is cropped from x=250, y=0.
    const QImage scaled = image.scaled(target, Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation);
    const int x = (scaled.width() - target.width()) / 2;
    const int y = (scaled.height() - target.height()) / 2;
    // The pixmap is built at device size and then tagged with dpr, so it draws at logical size
    // without blurring on high-DPI screens.
    QPixmap pix = QPixmap::fromImage(scaled.copy(x, y, target.width(), target.height()));
    pix.setDevicePixelRatio(dpr);
    return pix;
}

std::optional<QPixmap> logo_pixmap(const QString& path, int height, double dpr) {
    const QImage image = read_image(path);
    if (image.isNull()) return std::nullopt;
    QPixmap pix = QPixmap::fromImage(
        image.scaledToHeight(std::max(1, static_cast<int>(std::lround(height * dpr))), Qt::SmoothTransformation));
    pix.setDevicePixelRatio(dpr);
    return pix;
}

// ---- the window ----

SplashWindow::SplashWindow() : QWidget(nullptr, Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint) {
    setObjectName("QvSplash");
    setWindowTitle(ui_kit::brand_text());
    setWindowIcon(ui_kit::app_icon());
    setFixedSize(SPLASH_W, SPLASH_H);
    // A translucent window lets the card's rounded corners show the desktop behind them instead of
    // a square background.
    setAttribute(Qt::WA_TranslucentBackground);
    build();
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect area = screen->availableGeometry();
        // Centred in the primary screen's available area (excluding the taskbar); with no screen,
        // the window keeps Qt's default position.
        move(area.left() + (area.width() - SPLASH_W) / 2, area.top() + (area.height() - SPLASH_H) / 2);
    }
}

void SplashWindow::build() {
    const QString version = Q(app_version());
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* card = new QFrame(this);
    card->setObjectName("QvSplashCard");
    card->setStyleSheet(QString("#QvSplashCard{background:%1;border-radius:%2px;border:none;}")
                            .arg(c("card"))
                            .arg(SPLASH_RADIUS));
    outer->addWidget(card);
    auto* row = new QHBoxLayout(card);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);

    image_ = new QLabel(card);
    image_->setFixedSize(VISUAL_W, SPLASH_H);
    image_->setStyleSheet("QLabel{background:transparent;}");
    row->addWidget(image_);

    auto* panel = new QFrame(card);
    panel->setObjectName("QvSplashPanel");
    panel->setStyleSheet(QString("#QvSplashPanel{background:transparent;border:1px solid %1;border-left:none;"
                                 "border-top-right-radius:%2px;border-bottom-right-radius:%2px;}")
                             .arg(c("line"))
                             .arg(SPLASH_RADIUS));
    // The right panel takes all width left after the fixed-width image; its own border omits the
    // left edge and rounds only the right corners, matching the image's rounded left corners.
    row->addWidget(panel, 1);
    auto* col = new QVBoxLayout(panel);
    col->setContentsMargins(28, 24, 28, 16);
    col->setSpacing(0);

    auto* top = new QHBoxLayout();
    top->setSpacing(8);
    logo_ = new QLabel(panel);
    logo_->setStyleSheet("QLabel{background:transparent;}");
    top->addWidget(logo_);
    top->addStretch(1);
    auto* pill = new QLabel("v" + version, panel);
    pill->setTextFormat(Qt::PlainText);
    pill->setStyleSheet(label_style(12, 600, c("brand"),
                                    QString("background:%1;border-radius:9px;padding:2px 9px;")
                                        .arg(ui_kit::tint("brand", 0.10))));
    top->addWidget(pill);
    col->addLayout(top);
    col->addSpacing(8);
    col->addWidget(make_label("Quorvane v" + version, 12, 500, c("sub")));
    // The stretches of 10 above and 9 below share the spare height, so the status block sits
    // slightly below the vertical centre.
    col->addStretch(10);

    step_ = make_label(Q(qv::tr("Başlatılıyor…")), 17, 600, c("ink"));
    col->addWidget(step_);
    col->addSpacing(3);
    info_ = make_label({}, 12, 400, c("sub"));
    col->addWidget(info_);
    col->addSpacing(14);

    track_ = new QFrame(panel);
    track_->setObjectName("QvSplashTrack");
    track_->setFixedHeight(6);
    track_->setStyleSheet(QString("#QvSplashTrack{background:%1;border-radius:3px;border:none;}").arg(c("soft")));
    // fill_ is a child of the track placed by hand rather than by a layout; size_fill sets its
    // width from fraction_.
    fill_ = new QFrame(track_);
    fill_->setObjectName("QvSplashFill");
    fill_->setGeometry(0, 0, 0, 6);
    fill_->setStyleSheet(QString("#QvSplashFill{background:%1;border-radius:3px;border:none;}").arg(c("brand")));
    col->addWidget(track_);
    col->addSpacing(7);

    auto* bottom = new QHBoxLayout();
    bottom->setSpacing(0);
    log_ = make_label({}, 11, 400, c("sub"));
    // A small minimum width lets long log lines shrink this label instead of pushing the percent
    // label out.
    log_->setMinimumWidth(10);
    bottom->addWidget(log_, 1);
    percent_ = make_label("0%", 12, 600, c("brand"));
    percent_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    bottom->addWidget(percent_);
    col->addLayout(bottom);
    col->addStretch(9);

    auto* footer = make_label(ui_kit::brand_text(), 11, 400, c("mute"));
    footer->setAlignment(Qt::AlignCenter);
    col->addWidget(footer);
}

double SplashWindow::dpr() const {
    const double value = devicePixelRatioF();
    // Guards against a non-positive ratio so the device-size math never divides or scales by zero.
    return value > 0 ? value : 1.0;
}

// Runs on each show, so the images follow the current screen's ratio and the light or dark theme
// at that moment.
void SplashWindow::paint_images() {
    const double ratio = dpr();
    const QPixmap cover = cover_pixmap(VISUAL_PATH(), VISUAL_W, SPLASH_H, ratio);
    // Round the left corners only, drawn in device pixels so the curve stays smooth at any scale.
    const QSize size = device_size(VISUAL_W, SPLASH_H, ratio);
    QPixmap clipped(size);
    clipped.fill(Qt::transparent);
    {
        QPainter painter(&clipped);
        painter.setRenderHint(QPainter::Antialiasing);
        const double r = SPLASH_RADIUS * ratio;
        const double w = size.width();
        const double h = size.height();
        QPainterPath path;
        path.moveTo(r, 0);
        path.lineTo(w, 0);
        path.lineTo(w, h);
        path.lineTo(r, h);
        // Quadratic curves round only the left corners with radius r; the right edge stays square
        // because the panel next to it draws the rounded right side.
        path.quadTo(0, h, 0, h - r);
        path.lineTo(0, r);
        path.quadTo(0, 0, r, 0);
        path.closeSubpath();
        painter.setClipPath(path);
        QPixmap device = cover;
        // The painter here works in device pixels, so the cover's ratio is reset to 1 to draw it
        // pixel for pixel rather than shrunk.
        device.setDevicePixelRatio(1.0);
        painter.drawPixmap(0, 0, device);
    }
    clipped.setDevicePixelRatio(ratio);
    image_->setPixmap(clipped);

    const auto logo = logo_pixmap(ui_kit::is_dark() ? LOGO_WHITE() : LOGO_DARK(), 32, ratio);
    if (logo) {
        logo_->setPixmap(*logo);
    } else {
        logo_->setTextFormat(Qt::PlainText);
        logo_->setText(ui_kit::brand_text());
        logo_->setStyleSheet(label_style(17, 600, c("ink")));
    }
}

void SplashWindow::size_fill() {
    // Can be reached from resize events before build() has created the bar.
    if (!track_ || !fill_) return;
    // The width is truncated; with a 300 px track, a fraction of 0.333 gives a 99 px fill.
    fill_->setGeometry(0, 0, static_cast<int>(track_->width() * fraction_), track_->height());
}

void SplashWindow::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    paint_images();
    size_fill();
}

void SplashWindow::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    size_fill();
}

void SplashWindow::mousePressEvent(QMouseEvent* event) {
    // Stores where the cursor grabbed the window, so the frameless window can be dragged; only a
    // left press starts a drag.
    if (event->button() == Qt::LeftButton) drag_offset_ = event->globalPosition().toPoint() - frameGeometry().topLeft();
    QWidget::mousePressEvent(event);
}

void SplashWindow::mouseMoveEvent(QMouseEvent* event) {
    if (drag_offset_ && (event->buttons() & Qt::LeftButton)) move(event->globalPosition().toPoint() - *drag_offset_);
    QWidget::mouseMoveEvent(event);
}

void SplashWindow::mouseReleaseEvent(QMouseEvent* event) {
    drag_offset_.reset();
    QWidget::mouseReleaseEvent(event);
}

void SplashWindow::set_step(const QString& step, const QString& info) {
    step_->setText(ui_kit::strip_emoji(step));
    info_->setText(ui_kit::strip_emoji(info));
}

void SplashWindow::set_progress(double pct, const QString& log) {
    // NaN or infinite input is treated as 0, so the bar and label never receive undefined values.
    if (!std::isfinite(pct)) pct = 0;
    fraction_ = std::clamp(pct / 100.0, 0.0, 1.0);
    size_fill();
    // The label truncates and clamps separately from the bar: 84.9 shows "84%", 150 shows "100%",
    // -5 shows "0%".
    percent_->setText(QString::number(static_cast<int>(std::clamp(std::trunc(pct), 0.0, 100.0))) + "%");
    // An empty log keeps the previous log line, which lets callers move only the bar.
    if (!log.isEmpty()) {
        // The text is shortened with pytext::left to 65, then emoji are removed and it is passed
        // through pytext::strip.
        const QString cut = Q(pytext::left(log.toStdString(), 65));
        log_->setText(Q(pytext::strip(ui_kit::strip_emoji(cut).toStdString())));
    }
}

void SplashWindow::set_done(const QString& text) {
    // An empty text falls back to a default ready message.
    step_->setText(ui_kit::strip_emoji(text.isEmpty() ? Q(qv::tr("Hazır")) : text));
    step_->setStyleSheet(label_style(17, 600, c("ink")));
    fraction_ = 1.0;
    // The bar and percent switch to the SUCCESS colour; the step label's style is set again so any
    // earlier style is replaced.
    fill_->setStyleSheet(QString("#QvSplashFill{background:%1;border-radius:3px;border:none;}").arg(SUCCESS));
    size_fill();
    percent_->setText("100%");
    percent_->setStyleSheet(label_style(12, 600, SUCCESS));
    log_->clear();
}

QString SplashWindow::step_text() const { return step_->text(); }
QString SplashWindow::info_text() const { return info_->text(); }
QString SplashWindow::log_text() const { return log_->text(); }
QString SplashWindow::percent_text() const { return percent_->text(); }

// ---- the proxy ----

void SplashProxy::set_step(const QString& step, const QString& info) {
    // The checks run on a worker thread, so each proxy call is posted to the window's thread
    // instead of touching widgets directly.
    ui_kit::ui(window_, [w = window_, step, info] { w->set_step(step, info); });
}
void SplashProxy::set_progress(double pct, const QString& log) {
    ui_kit::ui(window_, [w = window_, pct, log] { w->set_progress(pct, log); });
}
void SplashProxy::set_done(const QString& text) {
    ui_kit::ui(window_, [w = window_, text] { w->set_done(text); });
}
void SplashProxy::hide() {
    ui_kit::ui(window_, [w = window_] { w->hide(); });
}
void SplashProxy::show() {
    ui_kit::ui(window_, [w = window_] { w->show(); });
}
void SplashProxy::close() {
    ui_kit::ui(window_, [w = window_] { w->close(); });
}

// ---- the checks ----

SplashDeps SplashDeps::defaults() {
    SplashDeps deps;
    deps.engine_path = paths::binary_path();
    deps.engine_ok = [](const fs::path& path) { return platform::engine_file_ok(path); };
    deps.browser_ready = [] { return browser_setup::is_ready(); };
    deps.ensure_browser = [](const browser_setup::StatusFn& status) { return browser_setup::ensure_ready(status); };
    deps.log = [](std::string_view code, std::string_view msg) { browser_setup::log(code, msg); };
    // Reports true if a browser executable exists at any of three fixed install paths; the
    // error_code overload keeps permission errors from throwing.
    deps.chrome_found = [] {
        std::error_code ec;
        const fs::path home = QDir::homePath().toStdString();
        for (const fs::path& p : {fs::path("C:/Program Files/Google/Chrome/Application/chrome.exe"),
                                  fs::path("C:/Program Files (x86)/Google/Chrome/Application/chrome.exe"),
                                  home / "AppData/Local/Google/Chrome/Application/chrome.exe"})
            if (fs::exists(p, ec)) return true;
        return false;
    };
    deps.online = [] { return paths::check_internet(4.0, probe_host()); };
    deps.fetch_version = [] {
        FetchOptions options;
        options.timeout = std::chrono::seconds(8);
        options.require_ok_status = true;
        return startup::fetch_version(vendor_url(vendor_host(), VERSION_PATH), options);
    };
    deps.open_url = [](const std::string& url) {
        // Called from the worker thread, so the open runs on the GUI thread through gui_call,
        // whose returned result this lambda passes back.
        return ui_kit::gui_call([&] { return QDesktopServices::openUrl(QUrl(Q(url))); });
    };
    deps.sleep = [](std::chrono::milliseconds ms) { std::this_thread::sleep_for(ms); };
    deps.version = app_version();
    return deps;
}

// Only engine_missing maps to a non-zero code (2); update_accepted and go_on both give 0.
int splash_exit_code(SplashOutcome outcome) { return outcome == SplashOutcome::engine_missing ? 2 : 0; }

// Maps an installer message to a bar value between 65 and 84 from the number after '%': "%50"
// gives 65 + 950/100 = 74, "%100" gives 84, no '%' number gives 70.
int install_percent(const QString& message) {
    static const QRegularExpression digits_after_percent("%([0-9]+)");
    const auto match = digits_after_percent.match(message);
    int pct = 70;
    if (match.hasMatch()) {
        bool ok = false;
        // Only the first 9 digits are parsed, so the value fits a qlonglong and the multiplication
        // cannot overflow; a failed parse gives 84.
        const qlonglong digits = match.captured(1).left(9).toLongLong(&ok);
        pct = ok ? static_cast<int>(std::min<qlonglong>(65 + digits * 19 / 100, 84)) : 84;
    }
    return std::min(pct, 84);
}

// Reports success unconditionally and only moves the bar from 0 to 20; the deps argument is
// unused.
bool check_packages(SplashView& view, const SplashDeps&) {
    view.set_step(Q(qv::tr("Gereksinimler kontrol ediliyor…")), Q(qv::tr("Bileşenler doğrulanıyor")));
    view.set_progress(0);
    view.set_progress(20, Q(qv::tr("Tüm bileşenler mevcut")));
    return true;
}

bool check_binary(SplashView& view, const SplashDeps& deps) {
    view.set_step(Q(qv::tr("Bileşenler hazırlanıyor…")), Q(qv::tr("Program dosyaları doğrulanıyor")));
    // A missing engine_ok callback counts as a failed check, not a pass.
    if (deps.engine_ok && deps.engine_ok(deps.engine_path)) {
        view.set_progress(60, Q(qv::tr("Hazır")));
        return true;
    }
    if (deps.log) deps.log("ERR_ENGINE_MISSING", deps.engine_path.string() + " eksik/bozuk (splash)");
    // The splash is closed before the error box so the box is not hidden behind the always-on-top
    // window.
    view.close();
    ui_kit::gui_call([] {
        ui_kit::error(nullptr, Q(qv::tr("Tarama Bileşenleri Eksik")),
                      Q(qv::tr("Tarama bileşenlerinden biri eksik veya bozuk (antivirüs karantinaya almış olabilir). "
                               "Lütfen programı yeniden kurun.")));
    });
    return false;
}

bool check_browser(SplashView& view, const SplashDeps& deps) {
    view.set_step(Q(qv::tr("Bileşenler hazırlanıyor…")), Q(qv::tr("Tarayıcı bileşenleri doğrulanıyor")));
    // The bar passes 60, 65 or 75 (depending on whether a browser executable was found) and 85
    // before the setup check.
    view.set_progress(60);
    const bool chrome = deps.chrome_found && deps.chrome_found();
    view.set_progress(chrome ? 75 : 65, Q(qv::tr("Tarayıcı hazırlanıyor")));
    view.set_progress(85, Q(qv::tr("Tarayıcı hazır")));
    try {
        // Setup is skipped when either callback is missing or the browser is already ready.
        if (!deps.browser_ready || !deps.ensure_browser || deps.browser_ready()) return true;
        view.set_step(Q(qv::tr("Tarayıcı bileşenleri hazırlanıyor…")),
                      Q(qv::tr("Bir kereye mahsus — birkaç dakika sürebilir")));
        // During installation, the status callback maps each message into the 65 to 84 range; the
        // callback swallows all exceptions, so a bad message cannot abort the install.
        const auto result = deps.ensure_browser([&view](const std::string& message) {
            try {
                const QString text = Q(message);
                view.set_progress(install_percent(text), Q(pytext::left(message, 64)));
            } catch (...) {
            }
        });
        view.set_progress(84, result.ok ? Q(qv::tr("Tarayıcı hazır")) : Q(qv::tr("Tarayıcı bileşenleri hazırlanamadı")));
    } catch (const std::exception& e) {
        std::cerr << "splash: browser components: " << e.what() << '\n';
    } catch (...) {
    }
    // Always true: a browser setup failure or exception never blocks startup.
    return true;
}

bool check_version(SplashView& view, const SplashDeps& deps) {
    const QString current = Q(deps.version);
    view.set_step(Q(qv::tr("Versiyon kontrol ediliyor…")), ui_kit::brand_text() + " v" + current);
    view.set_progress(85);
    const auto pause = [&](int ms) {
        if (deps.sleep) deps.sleep(std::chrono::milliseconds(ms));
    };

    // A missing online callback is treated as online; when offline, the version fetch is skipped
    // entirely.
    if (deps.online && !deps.online()) {
        view.set_progress(90, Q(qv::tr("İnternet bağlantısı bulunamadı")));
        // The always-on-top splash is hidden while the modal message is up, then shown again.
        view.hide();
        ui_kit::gui_call([] {
            ui_kit::warn(nullptr, Q(qv::tr("İnternet Bağlantısı")),
                         Q(qv::tr("İnternet bağlantısı bulunamadı!")) + "\n\n" +
                             Q(qv::tr("Uygulama çevrimdışı modda başlatılacak.")) + "\n" +
                             Q(qv::tr("Veri çekme, WhatsApp ve E-posta gibi özellikler")) + "\n" +
                             Q(qv::tr("için internet bağlantısı gereklidir.")));
        });
        view.show();
        view.set_progress(98, Q(qv::tr("Çevrimdışı mod")));
        pause(300);
        return true;
    }

    try {
        // Without a fetch callback the reply is default-constructed; any reply kind other than ok
        // skips the update prompt without a message.
        const VersionReply reply = deps.fetch_version ? deps.fetch_version() : VersionReply{};
        if (reply.kind == VersionReply::Kind::ok) {
            if (is_newer(reply.latest, deps.version)) {
                const QString latest = Q(reply.latest);
                view.set_progress(90, Q(qv::tr("Yeni versiyon mevcut:")) + " v" + latest);
                view.hide();
                QString text = Q(qv::tr("Yeni versiyon mevcut:")) + " v" + latest + "\n" +
                               Q(qv::tr("Mevcut versiyon:")) + " v" + current;
                if (!reply.changelog.empty())
                    text += "\n\n" + Q(qv::tr("Değişiklikler:")) + "\n" + Q(reply.changelog);
                text += "\n\n" + Q(qv::tr("Şimdi güncellemek ister misiniz?"));
                const bool yes =
                    ui_kit::gui_call([&] { return ui_kit::confirm(nullptr, Q(qv::tr("Güncelleme Mevcut")), text); });
                // Returns false (stop startup) only if the user agreed, the reply carried a URL
                // and opening it succeeded; otherwise the splash returns and startup goes on.
                if (yes && reply.download_url && deps.open_url && deps.open_url(*reply.download_url)) return false;
                view.show();
            } else {
                view.set_progress(90, Q(qv::tr("Versiyon güncel")));
            }
        }
    } catch (const std::exception& e) {
        // Version-check errors are logged and ignored, so a failing server never blocks startup.
        std::cerr << "splash: version check: " << e.what() << '\n';
    } catch (...) {
    }

    view.set_progress(92, Q(qv::tr("Veritabanı hazırlanıyor")));
    pause(300);
    view.set_progress(98, Q(qv::tr("Arayüz yükleniyor")));
    pause(200);
    return true;
}

SplashOutcome splash_steps(SplashView& view, const SplashDeps& deps) {
    view.set_progress(0, Q(qv::tr("Başlatılıyor…")));
    // check_packages currently always returns true.
    if (!check_packages(view, deps)) return SplashOutcome::update_accepted;
    if (!check_binary(view, deps)) return SplashOutcome::engine_missing;
    // Its result is ignored, since browser setup never stops startup.
    check_browser(view, deps);
    if (!check_version(view, deps)) {
        view.close();
        return SplashOutcome::update_accepted;
    }
    view.set_done(Q(qv::tr("Her şey hazır, uygulama açılıyor…")));
    // The short pause keeps the finished state visible before the window closes.
    if (deps.sleep) deps.sleep(std::chrono::milliseconds(600));
    view.close();
    return SplashOutcome::go_on;
}

// ---- the run ----

SplashOutcome run_splash_checks(const SplashDeps& deps) {
    ui_kit::load_fonts();
    ui_kit::init_bridge();
    const bool quit_on_last = QGuiApplication::quitOnLastWindowClosed();
    // Turned off so that closing or hiding the splash cannot end the application before the main
    // window exists; the original value is restored at the end.
    QGuiApplication::setQuitOnLastWindowClosed(false);

    QPointer<SplashWindow> window = new SplashWindow();
    window->show();
    SplashProxy proxy(window.data());
    QEventLoop loop;
    // Atomic because the worker writes it while the GUI thread reads it after the join; the
    // default go_on also covers a worker that throws.
    std::atomic<SplashOutcome> result{SplashOutcome::go_on};
    std::thread worker;

    // The 30 ms delay lets the window appear and paint before preloading, which runs on the GUI
    // thread.
    QTimer::singleShot(30, &loop, [&] {
        QCoreApplication::processEvents();
        try {
            ui_kit::preload_all();
        } catch (const std::exception& e) {
            std::cerr << "splash: preload: " << e.what() << '\n';
        }
        http::global_init();
        // The worker captures locals by reference; this works because loop.exec() does not return
        // until the worker posts quit, and the worker is joined before those locals go out of
        // scope.
        worker = qv::spawn_thread("qv-splash", [&] {
            try {
                result = splash_steps(proxy, deps);
            } catch (...) {
                std::cerr << "splash: " << qv::describe_exception(std::current_exception()) << '\n';
                result = SplashOutcome::go_on;
            }
            // Quit is posted to the loop's thread rather than called from the worker.
            ui_kit::ui(&loop, [&loop] { loop.quit(); });
        });
    });
    loop.exec();
    if (worker.joinable()) worker.join();

    if (window) {
        window->close();
        // Deleted directly so the window is gone before the main UI starts; the QPointer check
        // covers a window that was already destroyed.
        delete window.data();
    }
    // Flushes pending events (including posted proxy calls aimed at the deleted window) before the
    // quit-on-close setting is restored.
    QCoreApplication::processEvents();
    QGuiApplication::setQuitOnLastWindowClosed(quit_on_last);
    return result;
}

// True only for go_on; an accepted update or a missing engine both stop the normal start.
bool run_splash() { return run_splash_checks(SplashDeps::defaults()) == SplashOutcome::go_on; }

}  // namespace qv::startup
