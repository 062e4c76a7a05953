/*
 * Starts the command center as a separate, detached process of the same executable for the current
 * scraping session. It hides the main window shortly after the launch and restores it when that
 * process ends. open() runs the guards first (session, web-view component, WebView2 runtime), then
 * bumps generation_ and kills any previous child, so each timer and monitor acts only while its
 * captured generation is still current. Each launch gets a monitor thread that polls the child and
 * posts its exit back to the GUI thread. Exit codes 4 and 5 lead back into the WebView2 install or
 * repair prompts.
 */
#include "app_qt/startup/komuta_launcher.h"

#include <QDesktopServices>
#include <QTimer>
#include <QUrl>

#include "app/common/i18n.h"
#include "app/common/paths.h"
#include "app/common/threads.h"
#include "app/db_manager/connection.h"
#include "app/startup/version.h"
#include "app_qt/core/bridge.h"
#include "app_qt/core/dialogs.h"
#include "app_qt/core/qtext.h"

namespace qv::startup {

namespace {
QString komuta_title() { return Q(qv::tr("Komuta Merkezi")); }
// Poll interval of the monitor thread; it also bounds how long the destructor waits for each
// monitor to notice stopping_.
constexpr auto MONITOR_POLL = std::chrono::milliseconds(100);
}  // namespace

platform::ProcessOptions globe_command(std::vector<std::string> base, std::int64_t session_id) {
    platform::ProcessOptions options;
    options.argv = std::move(base);
    // Arguments are appended after `base` in a fixed order; for session 42 the argv becomes
    // base..., --globe, --embedded, --session-id, 42, --db, <DB_PATH>.
    for (std::string arg : {std::string("--globe"), std::string("--embedded"), std::string("--session-id"),
                            std::to_string(session_id), std::string("--db"), db_manager::DB_PATH().string()})
        options.argv.push_back(std::move(arg));
    options.working_dir = paths::bundle_dir();
    return options;
}

platform::ProcessOptions default_globe_command(std::int64_t session_id) {
    return globe_command({paths::executable_path().string()}, session_id);
}

KomutaLauncher::KomutaLauncher(QWidget* dialogs, Options options, QObject* parent)
    : QObject(parent), dialogs_(dialogs), options_(std::move(options)) {}

KomutaLauncher::~KomutaLauncher() {
    // Set before joining so every monitor loop returns within one MONITOR_POLL instead of waiting
    // for its child to exit; the child processes themselves are left running.
    stopping_ = true;
    for (Monitor& m : monitors_)
        if (m.thread.joinable()) m.thread.join();
}

void KomutaLauncher::join_finished_monitors() {
    // Runs on each launch so monitors_ does not grow without bound; only threads whose done flag
    // is already set are joined, so this never blocks on a live child.
    std::erase_if(monitors_, [](Monitor& m) {
        if (!m.done->load()) return false;
        m.thread.join();
        return true;
    });
}

std::optional<int> KomutaLauncher::running_pid() const {
    // A child that has exited but has not yet been reset still reports no pid.
    if (child_ && child_->running()) return child_->pid();
    return std::nullopt;
}

void KomutaLauncher::open_url(const QString& url) {
    if (options_.open_url) {
        options_.open_url(url);
    } else {
        QDesktopServices::openUrl(QUrl(url));
    }
}

void KomutaLauncher::open() {
    // With no session_id callback, or a callback that returns nothing, the launch is refused with
    // a warning.
    const auto session = options_.session_id ? options_.session_id() : std::nullopt;
    if (!session) {
        ui_kit::warn(dialogs_, komuta_title(),
                     Q(qv::tr("Komuta Merkezi sadece veri çekme işlemi başladıktan sonra açılabilir.")) + "\n\n" +
                         Q(qv::tr("Önce \"Veri Toplama\" sekmesinden bir tarama başlatın, ardından")) + "\n" +
                         Q(qv::tr("buradan canlı 3D görselleştirmeyi izleyebilirsiniz.")));
        return;
    }
    if (options_.webview_available && !options_.webview_available()) {
        ui_kit::error(dialogs_, komuta_title(), Q(qv::tr("3D görselleştirme bileşeni kurulu değil.")));
        return;
    }
    // When this returns false, the user has already been told why, or a background install has
    // started that calls open() again on success.
    if (!ensure_webview2()) return;

    // The generation is bumped before kill() so that the killed child's monitor, hide timer and
    // restore all see an older generation and do nothing.
    const int gen = ++generation_;
    kill();
    std::shared_ptr<platform::DetachedChild> child;
    try {
        child = platform::DetachedChild::start(options_.command(*session));
    } catch (const std::exception& e) {
        ui_kit::error(dialogs_, komuta_title(), Q(qv::tr("Globe başlatılamadı:")) + "\n" + Q(e.what()));
        return;
    }
    child_ = child;

    // The timer holds only a weak reference so it never keeps an ended process object alive; the
    // `this` context cancels the timer if the launcher is destroyed first.
    std::weak_ptr<platform::DetachedChild> weak = child;
    QTimer::singleShot(options_.hide_delay_ms, this, [this, gen, weak] {
        auto launched = weak.lock();
        // Hides only if no newer launch happened during hide_delay_ms (900 by default) and this
        // same child is still running; a child that exits quickly leaves the window visible.
        if (gen == generation_.load() && launched && launched == child_ && launched->running() &&
            options_.hide_window)
            options_.hide_window();
    });
    join_finished_monitors();
    auto done = std::make_shared<std::atomic<bool>>(false);
    // The thread owns a strong reference to the child, so the process object outlives kill()
    // resetting child_; done is set only after monitor() returns, which join_finished_monitors
    // relies on.
    monitors_.push_back({qv::spawn_thread("komuta-monitor",
                                          [this, gen, child, done] {
                                              monitor(gen, child);
                                              *done = true;
                                          }),
                         done});
}

void KomutaLauncher::monitor(int gen, std::shared_ptr<platform::DetachedChild> child) {
    std::optional<int> code;
    for (;;) {
        code = child->wait_for(MONITOR_POLL);
        if (code) break;
        // On shutdown the exit code is never reported, so child_ended and restore_after are not
        // posted for a launcher that is going away.
        if (stopping_) return;  // the launcher goes away; the command center stays
    }
    const int rc = *code;
    // Posted to the GUI thread; child_ended is emitted before the restore, and it is emitted for
    // stale generations too, while restore_after filters them.
    ui_kit::ui(this, [this, gen, rc] {
        emit child_ended(gen, rc);
        restore_after(gen);
    });
    // Runtime problems are handled only for the current launch; a child killed by a newer launch
    // does not trigger prompts.
    if ((rc == KOMUTA_RUNTIME_MISSING || rc == KOMUTA_RUNTIME_FAILED) && gen == generation_.load())
        ui_kit::ui(this, [this, rc] { on_webview2_exit(rc); });
}

void KomutaLauncher::restore_after(int gen) {
    if (gen == generation_.load() && options_.restore_window) options_.restore_window();
}

void KomutaLauncher::kill() {
    if (child_) child_->kill();
    child_.reset();
}

bool KomutaLauncher::ensure_webview2() {
    auto service = options_.webview2;
    // A missing service is treated as ready.
    if (!service) return true;  // the command center checks again and ends with code 4
    if (service->is_installed()) return true;
    service->log_diag("shell: WebView2 yok — kullanıcıya soruluyor");
    // Declining ends here with false; nothing is installed and the launch does not happen.
    if (!ui_kit::confirm(dialogs_, komuta_title(),
                         Q(qv::tr("Komuta Merkezi için Microsoft WebView2 bileşeni gerekli. Kurmak ister misiniz?"))))
        return false;
    if (!service->bootstrapper_path()) {
        ui_kit::info(dialogs_, komuta_title(),
                     Q(qv::tr("WebView2 kurulum dosyası pakette bulunamadı. Microsoft'un resmî indirme sayfası "
                              "açılıyor; \"Evergreen Bootstrapper\"ı kurduktan sonra Komuta Merkezi'ni yeniden "
                              "açın.")));
        open_url(Q(service->download_page()));
        return false;
    }
    // The injected online check wins; otherwise a 4-second connectivity probe runs against
    // probe_host().
    const bool online = options_.online ? options_.online() : paths::check_internet(4.0, probe_host());
    if (!online) {
        ui_kit::error(dialogs_, Q(qv::tr("Bağlantı Hatası")),
                      Q(qv::tr("WebView2 kurulumu için internet bağlantısı gerekli (kurulum dosyası bileşeni "
                               "Microsoft'tan indirir). Bağlantınızı kontrol edip tekrar deneyin.")));
        return false;
    }
    ui_kit::info(dialogs_, komuta_title(),
                 Q(qv::tr("WebView2 arka planda kuruluyor (1-3 dakika). Bitince Komuta Merkezi açılacak.")));
    // On success this calls open() again, which re-runs ensure_webview2; that call now finds the
    // runtime installed and proceeds to the launch.
    auto finish = [this, service](platform::webview2::BootstrapResult result) {
        service->log_diag("shell: bootstrapper sonucu ok=" + std::string(result.ok ? "True" : "False") + " " +
                          result.detail);
        if (result.ok) {
            open();
            return;
        }
        ui_kit::error(dialogs_, komuta_title(),
                      Q(qv::tr("WebView2 kurulamadı. Komuta Merkezi dışındaki tüm özellikler normal çalışır; daha "
                               "sonra yeniden deneyebilirsiniz.")) +
                          "\n\n(" + Q(result.detail) + ")");
    };
    ui_kit::run_bg(
        this, [service] { return service->run_bootstrapper(); }, finish,
        [finish](std::exception_ptr error, std::string) {
            finish({false, qv::describe_exception(error)});
        },
        "qv-webview2-setup");
    // False even though an install is underway: the current open() must stop, and finish restarts
    // it.
    return false;
}

void KomutaLauncher::on_webview2_exit(int rc) {
    auto service = options_.webview2;
    if (!service) return;
    service->log_diag("shell: globe çıkış kodu " + std::to_string(rc));
    if (rc == KOMUTA_RUNTIME_MISSING) {
        // Code 4 re-enters the install prompt; the return value is ignored because a successful
        // install relaunches through finish.
        ensure_webview2();
        return;
    }
    // Any code other than 4 or 5 is ignored here.
    if (rc != KOMUTA_RUNTIME_FAILED) return;
    const QString text =
        Q(qv::tr("Microsoft WebView2 bileşeni başlatılamadı, bu yüzden Komuta Merkezi açılamadı. WebView2'yi "
                 "onarmanız veya yeniden kurmanız gerekiyor (Ayarlar → Uygulamalar → \"Microsoft Edge WebView2 "
                 "Runtime\" → Değiştir → Onar).")) +
        "\n\n" + Q(qv::tr("Microsoft'un resmî WebView2 sayfası açılsın mı?"));
    if (ui_kit::confirm(dialogs_, komuta_title(), text)) open_url(Q(service->download_page()));
}

}  // namespace qv::startup
