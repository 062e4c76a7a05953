/*
 * Runs the e-mail completion of one session and shows its progress in a small window.
 * start_email_completion reopens the window of a job already running for the session. It refuses
 * while a scraper window is running or paused on that session, reads the candidates on the calling
 * thread, and then checks the internet on a worker. Only after that check passes does it create
 * the job, register it per session and start it. Found addresses reach the results view only while
 * the view lives and shows that session. The progress window polls the job on a timer until the
 * job reports done.
 */
#include "app_qt/windows/email_complete/email_complete.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QVBoxLayout>

#include <algorithm>
#include <exception>
#include <string>
#include <utility>

#include "app/common/i18n.h"
#include "app/common/numbers.h"
#include "app/common/paths.h"
#include "app/common/threads.h"
#include "app/db_manager/businesses.h"
#include "app/db_manager/contacts.h"
#include "app_qt/core/bridge.h"
#include "app_qt/core/dialogs.h"
#include "app_qt/core/qtext.h"
#include "app_qt/core/theme.h"
#include "app_qt/core/widgets/tables.h"
#include "app_qt/shell/main_window.h"
#include "app_qt/windows/old_records/session_rules.h"

namespace qv::email_complete {

namespace {

// Shown, through qv::tr, when a scraper window is running or paused on the session.
constexpr const char* HELD_TEXT =
    "Bu kayıt Veri Toplama sayfasında çalışıyor veya duraklatılmış. E-postaları tamamlamak için önce taramayı "
    "bitirin ya da iptal edin.";

// A std::exception yields its what(); anything else is described by describe_exception.
std::string what_of(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return describe_exception(error);
    }
}

// A non-object session, or one whose name is missing or not a string, gives an empty name for
// old_records::title_of.
QString session_name(const Json& session) {
    if (session.is_object())
        if (const auto it = session.find("name"); it != session.end() && it->is_string())
            return QString::fromStdString(it->get<std::string>());
    return {};
}

// The probe host comes from the dns_probe_host setting. A failed read or an empty value falls back
// to DEFAULT_PROBE_HOST. The view into host stays valid because host outlives the call.
bool probe_online() {
    std::string host;
    try {
        host = db_manager::get_setting("dns_probe_host").value_or("");
    } catch (...) {
        host.clear();
    }
    return paths::check_internet(4.0, host.empty() ? paths::DEFAULT_PROBE_HOST : std::string_view(host));
}

// Only unset callbacks are filled in. A refresh_ms of zero or less becomes REFRESH_MS, and
// deps.job passes through unchanged.
CompletionDeps with_defaults(CompletionDeps deps) {
    if (!deps.candidates) deps.candidates = db_manager::get_businesses_needing_email;
    if (!deps.online) deps.online = probe_online;
    if (deps.refresh_ms <= 0) deps.refresh_ms = REFRESH_MS;
    return deps;
}

// A function-local static, so it is built on first use. It starts empty, and with_defaults fills
// the gaps at each start.
CompletionDeps& installed_deps() {
    static CompletionDeps deps;
    return deps;
}

// The window deletes itself on close (WA_DeleteOnClose), so the returned pointer lasts only while
// it is open.
EmailCompleteModal* open_window(QWidget* parent, const Json& session, std::shared_ptr<EmailCompleteJob> job,
                                int refresh_ms) {
    auto* window = new EmailCompleteModal(parent, session, std::move(job), refresh_ms);
    window->show();
    window->raise();
    return window;
}

void warn_held(QWidget* parent) { ui_kit::warn(parent, T(qv::tr("Uyarı")), T(qv::tr(HELD_TEXT))); }

}  // namespace

namespace detail {
// One job per session id. The shown code only adds or replaces entries, and running_job ignores
// entries that are null or done.
std::map<std::int64_t, std::shared_ptr<EmailCompleteJob>>& jobs() {
    static std::map<std::int64_t, std::shared_ptr<EmailCompleteJob>> registry;
    return registry;
}
}  // namespace detail

// ---- progress window ----

QString counter_line(const EmailCompleteJob& job) {
    return T(qv::tr("E-posta: {tried} site tarandı · {found} e-posta bulundu · kuyrukta {pending}",
                    {{"tried", numbers::group_comma(job.tried())},
                     {"found", numbers::group_comma(job.found())},
                     {"pending", numbers::group_comma(job.pending())}}));
}

EmailCompleteModal::EmailCompleteModal(QWidget* parent, const Json& session, std::shared_ptr<EmailCompleteJob> job,
                                       int refresh_ms)
    : BaseModal(parent, T(qv::tr("E-postaları tamamla")), 460, 210, false, false), job_(std::move(job)) {
    setAttribute(Qt::WA_DeleteOnClose);
    body_layout->setContentsMargins(20, 16, 20, 8);
    body_layout->setSpacing(10);

    title_label = new QLabel(old_records::title_of(session_name(session)), body);
    title_label->setFont(ui_kit::qfont(13, 600));
    ui_kit::themed(title_label, [] { return QStringLiteral("color:%1;").arg(ui_kit::c("ink")); });
    body_layout->addWidget(title_label);

    bar = new ui_kit::KitProgressBar(body);
    bar->setFixedHeight(4);
    bar->setTextVisible(false);
    // The range is clamped to at least 1, so a total of 0 does not give an empty 0..0 range. It is
    // also clamped to at most INT32_MAX, so a large total still fits in an int.
    bar->setRange(0, static_cast<int>(std::clamp<std::int64_t>(job_->total(), 1, INT32_MAX)));
    bar->setValue(0);
    ui_kit::soften_progress(bar);
    body_layout->addWidget(bar);

    status = new QLabel(body);
    status->setFont(ui_kit::qfont(12, 400));
    status->setWordWrap(true);
    ui_kit::themed(status, [] { return QStringLiteral("color:%1;").arg(ui_kit::c("sub")); });
    body_layout->addWidget(status);
    body_layout->addStretch(1);

    cancel_btn = add_footer_button(T(qv::tr("İptal")), [this] { on_cancel(); }, "ghost", ui_kit::NamedIcon(), true);
    close_btn = add_footer_button(T(qv::tr("Kapat")), [this] { close(); });

    // The interval is at least 1 ms. The immediate refresh fills the status before the first tick.
    timer = ui_kit::every(std::max(1, refresh_ms), [this] { refresh(); }, this);
    refresh();
}

void EmailCompleteModal::on_cancel() {
    job_->cancel();
    // The button is disabled at once and the status refreshed, so the cancelling text shows while
    // the job winds down.
    cancel_btn->setEnabled(false);
    refresh();
}

void EmailCompleteModal::refresh() {
    const EmailCompleteJob& job = *job_;
    const bool done = job.done();  // read first: the counters and the error are final once it is set
    // The bar value is capped at the total, so a tried count above the total stays within the
    // range.
    bar->setValue(static_cast<int>(std::min(job.tried(), job.total())));
    const QString line = counter_line(job);
    if (done) {
        timer->stop();
        cancel_btn->setEnabled(false);
        QString head;
        // An error outranks cancellation, and cancellation outranks normal completion, in the
        // final status.
        if (job.error())
            head = T(qv::tr("Hata:")) + " " + T(*job.error());
        else if (job.cancelled())
            head = T(qv::tr("İptal edildi."));
        else
            head = T(qv::tr("Tamamlandı."));
        status->setText(head + "\n" + line);
    } else if (job.cancelled()) {
        status->setText(T(qv::tr("İptal ediliyor… (açık bağlantılar kapanıyor)")) + "\n" + line);
    } else {
        status->setText(line);
    }
}

// ---- guards and start ----

std::shared_ptr<EmailCompleteJob> running_job(std::int64_t session_id) {
    const auto& registry = detail::jobs();
    const auto it = registry.find(session_id);
    // A missing, null or finished entry counts as no running job, so a new start may replace it.
    if (it == registry.end() || !it->second || it->second->done()) return nullptr;
    return it->second;
}

bool scraper_holds_session(std::int64_t session_id) {
    using scraper_manager::ScraperState;
    try {
        // Walks the top-level windows for a MainWindow whose scraper is a ScanView. A view with no
        // runner state, or on another session, is skipped.
        for (QWidget* top : QApplication::topLevelWidgets()) {
            const auto* main = qobject_cast<const shell::MainWindow*>(top);
            if (!main) continue;
            const auto* view = dynamic_cast<const shell::ScanView*>(main->scraper);
            if (!view) continue;
            const std::optional<ScraperState> state = view->runner_state();
            if (!state || view->current_session_id() != session_id) continue;
            if (*state == ScraperState::RUNNING || *state == ScraperState::PAUSED) return true;
        }
    } catch (...) {
        // Any exception while inspecting the windows counts as not held, so the start goes on.
        return false;
    }
    return false;
}

// Returns the previously installed deps, so a caller can put them back.
CompletionDeps set_completion_deps(CompletionDeps deps) { return std::exchange(installed_deps(), std::move(deps)); }

EmailCompleteModal* start_email_completion(QWidget* parent, const Json& session, shell::ResultsView* viewer) {
    return start_email_completion(parent, session, viewer, installed_deps());
}

EmailCompleteModal* start_email_completion(QWidget* parent, const Json& session, shell::ResultsView* viewer,
                                           const CompletionDeps& given) {
    // The checks run in order: reopen a running job, refuse a held session, then read the
    // candidates. A read failure shows an error dialog, and an empty list shows an info message.
    const CompletionDeps deps = with_defaults(given);
    const std::int64_t session_id = old_records::session_id(session);

    if (std::shared_ptr<EmailCompleteJob> job = running_job(session_id))
        return open_window(parent, session, std::move(job), deps.refresh_ms);
    if (scraper_holds_session(session_id)) {
        warn_held(parent);
        return nullptr;
    }
    std::vector<Candidate> items;
    try {
        items = deps.candidates(session_id);
    } catch (...) {
        ui_kit::error(parent, T(qv::tr("Hata")), T(what_of(std::current_exception())));
        return nullptr;
    }
    if (items.empty()) {
        ui_kit::info(parent, T(qv::tr("Bilgi")), T(qv::tr("Bu kayıtta web sitesi olup e-postası eksik işletme yok.")));
        return nullptr;
    }

    // The table is reached only while it lives; a table that is no QObject is taken to live as long as its page.
    QObject* table_ctx = viewer ? dynamic_cast<QObject*>(viewer) : nullptr;
    // A viewer that is not a QObject borrows the parent's lifetime. The QPointer below becomes
    // null when that object is destroyed.
    if (viewer && !table_ctx) table_ctx = parent;
    const QPointer<QObject> table_guard(table_ctx);
    const QPointer<QWidget> page(parent);

    auto on_checked = [page, had_page = parent != nullptr, session, session_id, viewer, table_guard,
                       items = std::move(items), deps](bool online) mutable {
        // had_page separates a start made without a page from a page destroyed during the probe.
        // Only the second case drops the result.
        if (had_page && !page) return;
        if (!online) {
            ui_kit::show_no_internet(page);
            return;
        }
        if (running_job(session_id)) return;  // another start came first
        // Checked again because a scan may have started on the session while the probe ran.
        if (scraper_holds_session(session_id)) {
            warn_held(page);
            return;
        }
        // Left empty when there is no viewer or its object is gone, so the job reports to no
        // table.
        FoundFn on_found;
        if (viewer && table_guard) {
            on_found = ui_kit::ui_cb(table_guard.data(), [viewer, session_id](std::int64_t id, std::string email) {
                // Addresses are applied only while the viewer still shows this session.
                if (viewer->session_id() == session_id) viewer->update_business_email(id, email);
            });
        }
        auto job = std::make_shared<EmailCompleteJob>(session_id, std::move(items), std::move(on_found), 10,
                                                      email_enricher::kRequestTimeout, deps.job);
        // The job is registered before it starts, so a later start's running_job finds it and
        // reopens its window.
        detail::jobs()[session_id] = job;
        job->start();
        open_window(page, session, std::move(job), deps.refresh_ms);
    };
    auto on_error = [page, had_page = parent != nullptr](std::exception_ptr error, std::string) {
        if (had_page && !page) return;
        ui_kit::error(page, T(qv::tr("Hata")), T(what_of(error)));
    };
    if (parent)
        ui_kit::run_bg(parent, deps.online, std::move(on_checked), std::move(on_error));
    else
        ui_kit::run_bg(deps.online, std::move(on_checked), std::move(on_error));
    // This path always returns null: the window opens later from on_checked, so only reopening a
    // running job returns a window.
    return nullptr;
}

}  // namespace qv::email_complete
