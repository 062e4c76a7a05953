/*
 * Runs the Help menu's version check without blocking the GUI thread, turns the endpoint's reply
 * into a single message box, and opens the guide window. check_version moves the options into a
 * shared pointer so the worker and the delivery lambda read the same copy. It fetches with a
 * ten-second timeout on `qv-version-check` and sends both the success and the failure path through
 * one delivery lambda. answer then picks the box from the reply kind and the version comparison,
 * and on a confirmed update opens the download address through the caller's open_url or the
 * desktop default.
 */
#include "app_qt/startup/version_menu.h"

#include <QDesktopServices>
#include <QUrl>

#include <memory>

#include "app/common/i18n.h"
#include "app/common/logs.h"
#include "app/common/paths.h"
#include "app/common/threads.h"
#include "app_qt/core/bridge.h"
#include "app_qt/core/dialogs.h"
#include "app_qt/core/qtext.h"
#include "app_qt/dialogs/guide.h"

namespace qv::startup {

namespace {

void answer(QWidget* parent, const VersionReply& reply, const VersionCheckOptions& options) {
    using Kind = VersionReply::Kind;
    if (reply.kind == Kind::failed) {
        ui_kit::error(parent, Q(qv::tr("Bağlantı Hatası")),
                      Q(qv::tr("Sürüm kontrolü yapılamadı.")) + "\n" + Q(qv::tr("İnternet bağlantınızı kontrol edin.")));
        return;
    }
    // Any kind other than failed and ok gets the generic error box, so only an ok reply reaches
    // the comparison below.
    if (reply.kind != Kind::ok) {
        ui_kit::error(parent, Q(qv::tr("Hata")), Q(qv::tr("Sürüm bilgisi alınamadı.")));
        return;
    }
    const std::string current = options.current.empty() ? std::string(paths::APP_VERSION) : options.current;
    // The offer needs a non-empty latest that compares strictly greater through vt. An empty,
    // equal or lower latest shows the up-to-date box with the current version.
    if (reply.latest.empty() || !(vt(reply.latest) > vt(current))) {
        ui_kit::info(parent, Q(qv::tr("Güncel")),
                     Q(qv::tr("Uygulamanız güncel.")) + "\n" + Q(qv::tr("Mevcut versiyon:")) + " v" + Q(current));
        return;
    }
    QString text = Q(qv::tr("Yeni versiyon mevcut:")) + " v" + Q(reply.latest) + "\n" + Q(qv::tr("Mevcut versiyon:")) +
                   " v" + Q(current);
    if (!reply.changelog.empty()) text += "\n\n" + Q(qv::tr("Değişiklikler:")) + "\n" + Q(reply.changelog);
    text += "\n\n" + Q(qv::tr("Güncellemek ister misiniz?"));
    if (!ui_kit::confirm(parent, Q(qv::tr("Güncelleme Mevcut")), text)) return;

    std::optional<std::string> target = reply.download_url;
    // The reply's own download address wins. Otherwise web_url of the configured home page or the
    // vendor root is used, and when that gives none the accepted offer ends without opening
    // anything.
    if (!target) target = web_url(options.home_page.empty() ? vendor_base_url(vendor_host()) : options.home_page);
    if (!target) return;
    if (options.open_url) {
        options.open_url(Q(*target));
    } else {
        QDesktopServices::openUrl(QUrl(Q(*target)));
    }
}

}  // namespace

void check_version(QWidget* parent, VersionCheckOptions options) {
    auto shared = std::make_shared<VersionCheckOptions>(std::move(options));
    // Without a parent the answer always shows; with one it is dropped once the parent has gone.
    QPointer<QWidget> guard(parent);
    const bool guarded = parent != nullptr;
    auto deliver = [guard, guarded, shared](const VersionReply& reply) {
        if (guarded && !guard) return;
        answer(guard.data(), reply, *shared);
    };
    // A worker exception reaches answer as a default-constructed VersionReply, so the box shown
    // for it depends on that default kind.
    ui_kit::run_bg(
        [shared] {
            const std::string url =
                shared->url.empty() ? vendor_url(vendor_host(), VERSION_PATH) : shared->url;
            FetchOptions fetch;
            fetch.timeout = std::chrono::seconds(10);
            fetch.ca_file = shared->ca_file;
            return fetch_version(url, fetch);
        },
        [deliver](VersionReply reply) { deliver(reply); },
        [deliver](std::exception_ptr, std::string) { deliver(VersionReply{}); },
        "qv-version-check");
}

QPointer<guide::GuideWindow> open_guide(QWidget* parent) {
    // Any exception while building the window is caught here, so callers only ever see a window or
    // null.
    try {
        return new guide::GuideWindow(parent);
    } catch (...) {
        const std::string what = qv::describe_exception(std::current_exception());
        logs::diag_block("GUIDE", what);
        ui_kit::error(parent, Q(qv::tr("Hata")), Q(what));
    }
    return nullptr;
}

}  // namespace qv::startup
