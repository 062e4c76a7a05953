// The web-view library on Qt WebEngine: one window with the page, a web channel object behind
// window.QuorvaneBridge, scripts posted to the GUI thread, and requests held to the page's own origin.
#include <QApplication>
#include <QCloseEvent>
#include <QCursor>
#include <QFile>
#include <QIcon>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonValue>
#include <QKeySequence>
#include <QOpenGLContext>
#include <QOpenGLWidget>
#include <QPointer>
#include <QScreen>
#include <QShortcut>
#include <QThread>
#include <QUrl>
#include <QPainter>
#include <QStackedLayout>
#include <QTimer>
#include <QWebChannel>
#include <QWebEnginePage>
#include <QWebEngineLoadingInfo>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineUrlRequestInterceptor>
#include <QWebEngineView>
#include <QWidget>
#include <QWindow>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "webview/webview_api.h"
#include "app_qt/core/window_fit.h"

namespace {

char* dup_text(const QString& text) {
    const QByteArray bytes = text.toUtf8();
    char* out = static_cast<char*>(std::malloc(static_cast<std::size_t>(bytes.size()) + 1));
    if (out != nullptr) std::memcpy(out, bytes.constData(), static_cast<std::size_t>(bytes.size()) + 1);
    return out;
}

void set_error(char** error, const QString& text) {
    if (error != nullptr) *error = dup_text(text);
}

QString text_of(const char* text) { return text ? QString::fromUtf8(text) : QString(); }

// The settings Chromium reads from the environment, set before the application object exists.
void prepare_environment() {
    // The developer tools are our own inspector window, never a debugging port.
    qunsetenv("QTWEBENGINE_REMOTE_DEBUGGING");
    // Chromium refuses to start as root with its sandbox; a normal user keeps it.
    if (::geteuid() == 0) qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    // Software OpenGL (as under Xvfb) is on the GPU block list, which would leave the page without WebGL.
    QByteArrayList kept;
    for (const QByteArray& flag : qgetenv("QTWEBENGINE_CHROMIUM_FLAGS").split(' '))
        if (!flag.isEmpty() && !flag.startsWith("--remote-debugging")) kept.append(flag);
    if (!kept.contains("--ignore-gpu-blocklist")) kept.append("--ignore-gpu-blocklist");
    qputenv("QTWEBENGINE_CHROMIUM_FLAGS", kept.join(' '));
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
}

struct Notices {
    void* context = nullptr;
    void (*on_call)(void*, const char*, const char*) = nullptr;
    void (*on_notice)(void*, const char*, const char*) = nullptr;

    void notice(const char* level, const QString& text) const {
        if (on_notice) on_notice(context, level, text.toUtf8().constData());
    }
};

// Only the page's origin, inline data and blobs; the inspector's own scheme when it is open.
struct Origin {
    QUrl origin;
    bool allows(const QUrl& url) const {
        const QString scheme = url.scheme();
        if (scheme == "data" || scheme == "blob" || scheme == "devtools") return true;
        return scheme == origin.scheme() && url.host() == origin.host() && url.port(-1) == origin.port(-1);
    }
};

class BridgeObject : public QObject {
    Q_OBJECT
public:
    explicit BridgeObject(const Notices& notices, QObject* parent) : QObject(parent), notices_(notices) {}
    Q_INVOKABLE void call(const QString& method, const QString& argument) {
        if (notices_.on_call)
            notices_.on_call(notices_.context, method.toUtf8().constData(), argument.toUtf8().constData());
    }

private:
    Notices notices_;
};

class Interceptor : public QWebEngineUrlRequestInterceptor {
public:
    Interceptor(Origin origin, const Notices& notices, QObject* parent)
        : QWebEngineUrlRequestInterceptor(parent), origin_(std::move(origin)), notices_(notices) {}
    void interceptRequest(QWebEngineUrlRequestInfo& info) override {
        if (origin_.allows(info.requestUrl())) return;
        info.block(true);
        notices_.notice("WARN", "Blocked request: " + info.requestUrl().toString());
    }

private:
    Origin origin_;
    Notices notices_;
};

class Page : public QWebEnginePage {
public:
    Page(QWebEngineProfile* profile, Origin origin, const Notices& notices, QObject* parent)
        : QWebEnginePage(profile, parent), origin_(std::move(origin)), notices_(notices) {}

protected:
    bool acceptNavigationRequest(const QUrl& url, NavigationType, bool) override {
        if (origin_.allows(url)) return true;
        notices_.notice("WARN", "Blocked navigation: " + url.toString());
        return false;
    }
    QWebEnginePage* createWindow(WebWindowType) override { return nullptr; }
    void javaScriptConsoleMessage(JavaScriptConsoleMessageLevel level, const QString& message, int line,
                                  const QString& source) override {
        if (level == ErrorMessageLevel)
            notices_.notice("WARN", QStringLiteral("JS console: %1 (%2:%3)").arg(message, source).arg(line));
    }

private:
    Origin origin_;
    Notices notices_;
};

class Window : public QWidget {
public:
    std::function<void()> on_close;

protected:
    void closeEvent(QCloseEvent* event) override {
        event->accept();
        if (on_close) on_close();
    }
};

// Covers the page while the web engine starts and the page loads (many seconds on a busy machine): a
// title, a line below it and a turning arc, in the page's own colours, instead of a black window.
class LoadingCover : public QWidget {
public:
    LoadingCover(const QString& text, const QColor& background, QWidget* parent)
        : QWidget(parent), background_(background) {
        const qsizetype line = text.indexOf(QLatin1Char('\n'));
        title_ = line < 0 ? text : text.left(line);
        detail_ = line < 0 ? QString() : text.mid(line + 1);
        setAttribute(Qt::WA_OpaquePaintEvent);
        timer_.setInterval(40);
        QObject::connect(&timer_, &QTimer::timeout, this, [this] {
            angle_ = (angle_ + 12) % 360;
            update();
        });
        timer_.start();
    }
    void end() {
        timer_.stop();
        hide();
    }
    // Once, after the cover's first frame has reached the screen.
    std::function<void()> on_first_frame;

protected:
    void paintEvent(QPaintEvent*) override {
        if (on_first_frame) QTimer::singleShot(0, this, std::exchange(on_first_frame, {}));
        QPainter p(this);
        p.fillRect(rect(), background_);
        p.setRenderHint(QPainter::Antialiasing);
        const QPointF centre(width() / 2.0, height() / 2.0);
        const QRectF ring(centre.x() - 18, centre.y() - 64, 36, 36);
        p.setPen(QPen(QColor(120, 160, 255, 46), 3));
        p.drawEllipse(ring);
        p.setPen(QPen(QColor(0x7C, 0xC4, 0xFF), 3, Qt::SolidLine, Qt::RoundCap));
        p.drawArc(ring, -angle_ * 16, 90 * 16);
        QFont title_font(QStringLiteral("Inter"));
        title_font.setPixelSize(22);
        title_font.setWeight(QFont::DemiBold);
        p.setFont(title_font);
        p.setPen(QColor(0xE6, 0xED, 0xF7));
        p.drawText(QRectF(0, centre.y() - 12, width(), 32), Qt::AlignHCenter | Qt::AlignVCenter, title_);
        QFont detail_font(QStringLiteral("Inter"));
        detail_font.setPixelSize(13);
        p.setFont(detail_font);
        p.setPen(QColor(0x8F, 0xA3, 0xC0));
        p.drawText(QRectF(0, centre.y() + 22, width(), 22), Qt::AlignHCenter | Qt::AlignVCenter, detail_);
    }

private:
    QColor background_;
    QString title_, detail_;
    QTimer timer_;
    int angle_ = 0;
};

// window.QuorvaneBridge.<method>(text): calls wait in a queue until the web channel is up.
QString bridge_script(const QString& methods) {
    QFile file(QStringLiteral(":/qtwebchannel/qwebchannel.js"));
    QString channel_js;
    if (file.open(QIODevice::ReadOnly)) channel_js = QString::fromUtf8(file.readAll());
    QString names;
    for (const QString& m : methods.split(',', Qt::SkipEmptyParts))
        names += (names.isEmpty() ? "" : ",") + QString::fromUtf8(QJsonDocument(QJsonArray{m}).toJson(QJsonDocument::Compact)).mid(1).chopped(1);
    return channel_js + QStringLiteral(R"JS(
;(function () {
  if (window.QuorvaneBridge) return;
  var queue = [], target = null, api = {};
  [%1].forEach(function (name) {
    api[name] = function (argument) {
      var text = argument === undefined || argument === null ? '' : String(argument);
      if (target) target.call(name, text); else queue.push([name, text]);
    };
  });
  window.QuorvaneBridge = api;
  function connect() {
    if (typeof qt === 'undefined' || !qt.webChannelTransport) { setTimeout(connect, 10); return; }
    new QWebChannel(qt.webChannelTransport, function (channel) {
      target = channel.objects.bridge;
      queue.splice(0).forEach(function (c) { target.call(c[0], c[1]); });
    });
  }
  connect();
})();
)JS")
                            .arg(names);
}

struct ScriptCall {
    std::mutex mu;
    std::condition_variable cv;
    bool done = false;
    QString result;
};

struct View {
    QString title, url, background, icon, methods, loading_text;
    Origin origin;
    int width = 1600, height = 900, min_width = 1100, min_height = 700;
    bool maximized = false, devtools = false;
    Notices notices;

    QApplication* app = nullptr;
    Window* window = nullptr;
    QStackedLayout* layout = nullptr;
    QWebEngineView* view = nullptr;
    Page* page = nullptr;
    QPointer<LoadingCover> cover;
    QPointer<QWebEngineView> inspector;
    std::atomic<bool> running{false};
    std::atomic<bool> ended{false};
    bool first_load_done = false;
    QString failure;
};

// Never destroyed: the process ends without tearing the engine down.
QApplication* application() {
    if (auto* existing = qobject_cast<QApplication*>(QCoreApplication::instance())) return existing;
    static int argc = 1;
    static char name[] = "Quorvane";
    static char* argv[] = {name, nullptr};
    prepare_environment();
    auto* app = new QApplication(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Quorvane"));
    QApplication::setQuitOnLastWindowClosed(false);
    return app;
}

// The screen the window opens on: the one under the pointer (where the user just clicked), else the main one.
QScreen* opening_screen() {
    if (QScreen* under = QGuiApplication::screenAt(QCursor::pos())) return under;
    return QGuiApplication::primaryScreen();
}

// The wanted size where the screen's free area holds it, else that area, centred; the frame stays on the
// screen where the window system tells its size before showing.
void place_window(View* v) {
    QScreen* screen = opening_screen();
    if (screen == nullptr) {
        v->window->resize(v->width, v->height);
        v->window->setMinimumSize(v->min_width, v->min_height);
        return;
    }
    v->window->setScreen(screen);
    v->window->winId();  // the native window, whose frame some systems know before it is shown
    const QMargins frame = v->window->windowHandle() ? v->window->windowHandle()->frameMargins() : QMargins();
    const auto fit = qv::ui_kit::fit_window(screen->availableGeometry(), QSize(v->width, v->height),
                                             QSize(v->min_width, v->min_height), frame);
    v->window->setMinimumSize(fit.minimum);
    v->window->resize(fit.client);
    v->window->move(fit.frame.topLeft());  // a window's position is that of its frame
}

// The view is shown (under the cover) only after the cover's first frame is on the screen: the web view's
// start blocks the window for a second or more, which would otherwise show as a black window.
void show_view(View* v) {
    v->view->show();
    if (v->cover) v->cover->raise();
    v->page->load(QUrl(v->url));
    v->notices.notice("INFO", QStringLiteral("web view shown"));
}

void build(View* v) {
    v->app = application();
    auto* profile = new QWebEngineProfile(v->app);  // off the record: nothing is stored on disk
    v->window = new Window;
    // The view draws through OpenGL textures; a window made for plain painting is made again (black for a
    // second or more) when the view's first texture widget appears. A hidden texture widget from the
    // start makes it once, for both. Only where OpenGL can be had: a platform without it has no texture
    // widgets, and such a widget would end the process at the first paint.
    if (QOpenGLContext probe; probe.create()) (new QOpenGLWidget(v->window))->hide();
    v->window->setWindowTitle(v->title);
    if (!v->icon.isEmpty()) v->window->setWindowIcon(QIcon(v->icon));
    place_window(v);
    v->window->setStyleSheet(QStringLiteral("background:%1;").arg(v->background));
    // Once the view is shown both stay shown, the cover on top: a hidden view would not draw the page that
    // ends the cover.
    v->layout = new QStackedLayout(v->window);
    v->layout->setStackingMode(QStackedLayout::StackAll);
    v->layout->setContentsMargins(0, 0, 0, 0);
    v->page = new Page(profile, v->origin, v->notices, v->window);
    v->page->setBackgroundColor(QColor(v->background));
    v->page->setUrlRequestInterceptor(new Interceptor(v->origin, v->notices, v->page));
    auto* channel = new QWebChannel(v->page);
    channel->registerObject(QStringLiteral("bridge"), new BridgeObject(v->notices, channel));
    v->page->setWebChannel(channel);
    QWebEngineScript script;
    script.setName(QStringLiteral("quorvane-bridge"));
    script.setSourceCode(bridge_script(v->methods));
    script.setInjectionPoint(QWebEngineScript::DocumentCreation);
    script.setWorldId(QWebEngineScript::MainWorld);
    script.setRunsOnSubFrames(false);
    v->page->scripts().insert(script);
    v->view = new QWebEngineView(v->window);
    v->view->setPage(v->page);
    v->layout->addWidget(v->view);
    if (!v->loading_text.isEmpty()) {
        v->view->hide();
        v->cover = new LoadingCover(v->loading_text, QColor(v->background), v->window);
        v->cover->on_first_frame = [v] {
            v->notices.notice("INFO", QStringLiteral("loading cover shown"));
            show_view(v);
        };
        v->layout->addWidget(v->cover);
        v->layout->setCurrentWidget(v->cover);
    }
    v->window->on_close = [v] { v->app->exit(0); };

    // Only the page's own first load decides: a navigation the page starts (and we refuse) while it loads
    // stops that load without failing it.
    QObject::connect(v->page, &QWebEnginePage::loadingChanged, v->window, [v](const QWebEngineLoadingInfo& info) {
        if (v->first_load_done || info.status() == QWebEngineLoadingInfo::LoadStartedStatus ||
            info.url() != QUrl(v->url))
            return;
        v->first_load_done = true;
        constexpr int aborted = -3;  // net::ERR_ABORTED
        if (info.status() == QWebEngineLoadingInfo::LoadFailedStatus && info.errorCode() != aborted) {
            v->failure = QStringLiteral("page load failed: %1 (%2)").arg(v->url, info.errorString());
            v->app->exit(1);
        } else if (info.status() != QWebEngineLoadingInfo::LoadSucceededStatus) {
            v->notices.notice("WARN", QStringLiteral("page load stopped: %1").arg(v->url));
        }
    });
    QObject::connect(v->page, &QWebEnginePage::renderProcessTerminated, v->window,
                     [v](QWebEnginePage::RenderProcessTerminationStatus status, int code) {
                         const QString text =
                             QStringLiteral("render process ended (status %1, code %2)").arg(int(status)).arg(code);
                         if (!v->first_load_done) {
                             v->first_load_done = true;
                             v->failure = text;
                             v->app->exit(1);
                             return;
                         }
                         v->notices.notice("WARN", text);
                     });
    if (v->devtools) {
        // The developer tools are an inspector window of our own, never a debugging port.
        auto* shortcut = new QShortcut(QKeySequence(Qt::Key_F12), v->window);
        QObject::connect(shortcut, &QShortcut::activated, v->window, [v] {
            if (!v->inspector) {
                v->inspector = new QWebEngineView;
                v->inspector->setAttribute(Qt::WA_DeleteOnClose);
                v->inspector->setWindowTitle(v->title + QStringLiteral(" · DevTools"));
                v->inspector->resize(1000, 700);
                v->inspector->page()->setInspectedPage(v->page);
            }
            v->inspector->show();
            v->inspector->raise();
        });
    }
}

void* api_create(const QvWebViewConfig* config, char** error) {
    if (config == nullptr) {
        set_error(error, QStringLiteral("no configuration"));
        return nullptr;
    }
    auto* v = new View;
    v->title = text_of(config->title);
    v->url = text_of(config->url);
    v->origin.origin = QUrl(text_of(config->allowed_origin));
    v->background = config->background && *config->background ? text_of(config->background) : QStringLiteral("#000000");
    v->icon = text_of(config->icon_path);
    v->methods = text_of(config->bridge_methods);
    v->loading_text = text_of(config->loading_text);
    v->width = config->width;
    v->height = config->height;
    v->min_width = config->min_width;
    v->min_height = config->min_height;
    v->maximized = config->maximized != 0;
    v->devtools = config->devtools != 0;
    v->notices = {config->context, config->on_call, config->on_notice};
    try {
        build(v);
    } catch (const std::exception& e) {
        set_error(error, QString::fromUtf8(e.what()));
        return nullptr;
    }
    return v;
}

int api_run(void* handle, char** error) {
    auto* v = static_cast<View*>(handle);
    if (!v->cover) show_view(v);
    if (v->maximized) {
        v->window->showMaximized();
    } else {
        v->window->show();
    }
    v->running = true;
    const int rc = v->app->exec();
    v->running = false;
    v->ended = true;
    v->window->hide();
    if (v->inspector) v->inspector->close();
    if (rc != 0) {
        set_error(error, v->failure.isEmpty() ? QStringLiteral("web view ended with %1").arg(rc) : v->failure);
        return 1;
    }
    return 0;
}

QString json_of(const QVariant& value) {
    const QByteArray text = QJsonDocument(QJsonArray{QJsonValue::fromVariant(value)}).toJson(QJsonDocument::Compact);
    return QString::fromUtf8(text.mid(1, text.size() - 2));
}

int api_run_script(void* handle, const char* script, int timeout_ms, char** result, char** error) {
    auto* v = static_cast<View*>(handle);
    if (QThread::currentThread() == v->app->thread()) {
        set_error(error, QStringLiteral("scripts are run from another thread"));
        return 1;
    }
    if (v->ended) {
        set_error(error, QStringLiteral("window closed"));
        return 1;
    }
    auto call = std::make_shared<ScriptCall>();
    const QString source = text_of(script);
    QPointer<Page> page = v->page;
    QMetaObject::invokeMethod(
        v->page,
        [page, source, call] {
            if (!page) return;
            page->runJavaScript(source, [call](const QVariant& value) {
                const std::lock_guard lock(call->mu);
                call->result = json_of(value);
                call->done = true;
                call->cv.notify_all();
            });
        },
        Qt::QueuedConnection);
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    std::unique_lock lock(call->mu);
    while (!call->done) {
        if (v->ended) {
            set_error(error, QStringLiteral("window closed"));
            return 1;
        }
        if (std::chrono::steady_clock::now() >= until) {
            set_error(error, QStringLiteral("script timed out after %1 ms").arg(timeout_ms));
            return 1;
        }
        call->cv.wait_for(lock, std::chrono::milliseconds(50));
    }
    if (result != nullptr) *result = dup_text(call->result);
    return 0;
}

void api_close(void* handle) {
    auto* v = static_cast<View*>(handle);
    QMetaObject::invokeMethod(v->window, [v] { v->window->close(); }, Qt::QueuedConnection);
}

void api_free_text(char* text) { std::free(text); }

void api_end_loading(void* handle) {
    auto* v = static_cast<View*>(handle);
    QMetaObject::invokeMethod(
        v->window,
        [v] {
            if (!v->cover || v->cover->isHidden()) return;
            v->cover->end();
            v->window->repaint();  // the page's frame on the screen before the line below
            v->notices.notice("INFO", QStringLiteral("loading cover ended"));
        },
        Qt::QueuedConnection);
}

const QvWebViewApi API = {QV_WEBVIEW_ABI, api_create,    api_run,        api_run_script,
                          api_close,      api_free_text, api_end_loading};

}  // namespace

extern "C" __attribute__((visibility("default"))) const QvWebViewApi* qv_webview_api(void) { return &API; }

#include "host.moc"
