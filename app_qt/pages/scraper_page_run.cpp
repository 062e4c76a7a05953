// The runner's reports on the page (GUI thread): buttons per state, the progress status, the live e-mail
// line, the periodic table refresh and the end of a run.
#include <QLabel>
#include <QTimer>

#include <cstdio>

#include "app/common/i18n.h"
#include "app/common/numbers.h"
#include "app_qt/core/bridge.h"
#include "app_qt/core/dialogs.h"
#include "app_qt/core/qtext.h"
#include "app_qt/core/widgets/buttons.h"
#include "app_qt/core/widgets/controls.h"
#include "app_qt/pages/scraper_page.h"

namespace qv::scraper_page {

using namespace qv::ui_kit;
using scraper_manager::ScraperState;

namespace {
QString commas(std::int64_t n) { return QString::fromStdString(numbers::group_comma(n)); }

// Runs a runner operation on a worker; a failure there is printed.
void on_worker(std::shared_ptr<scraper_manager::ScraperManager> runner,
               void (scraper_manager::ScraperManager::*op)(), const char* what) {
    run_bg([runner, op] { ((*runner).*op)(); }, {},
           [what](std::exception_ptr, std::string text) { std::fprintf(stderr, "%s: %s\n", what, text.c_str()); });
}
}  // namespace

// ---- run control ----

void ScraperPage::pause() {
    const auto runner = scraper();
    if (!runner) return;
    pause_btn->setEnabled(false);
    on_worker(runner, &scraper_manager::ScraperManager::pause, "pause");
}

void ScraperPage::resume() {
    if (shut_down_) return;
    // A start being checked replaces the paused scan shown; a continue on its way runs its own session.
    if (launch_under_way()) {
        warn_scan_running();
        return;
    }
    const auto runner = scraper();
    if (runner && runner->state() == ScraperState::PAUSED) {
        if (email_job_blocks(session_id())) return;
        resume_btn->setEnabled(false);
        ++launches_;
        // The worker may wait for the runner's previous run thread to end.
        on_worker(runner, &scraper_manager::ScraperManager::resume, "resume");
        return;
    }
    resume_from_db();
}

void ScraperPage::cancel() {
    // A start or continue on its way is about to replace or resume the scan shown: the cancel could reach
    // neither the one the user sees nor the one that comes.
    if (launch_under_way()) {
        warn_scan_running();
        return;
    }
    // The scan shown at the click, by identity only: a runner replaced meanwhile must end on its worker,
    // never here with the last reference.
    const scraper_manager::ScraperManager* shown = scraper().get();
    const std::uint64_t launches = launches_;
    if (!confirm(this, T(qv::tr("İptal")),
                 T(qv::tr("Arama tamamen iptal edilsin mi?")) + QLatin1Char('\n') + T(qv::tr("Bu işlem geri alınamaz."))))
        return;
    // The box runs its own event loop: a start or continue may have launched, or be on its way, meanwhile.
    // The answer was about the scan shown at the click, which the page no longer shows as it was.
    const auto runner = scraper();
    if (launch_under_way() || launches_ != launches || runner.get() != shown) {
        warn_scan_running();
        return;
    }
    if (!runner) return;
    cancel_btn->setEnabled(false);
    cancelled_sessions_.insert(runner->session_id());
    // The runner reports CANCELLED to the finished callback on this worker.
    on_worker(runner, &scraper_manager::ScraperManager::cancel, "cancel");
}

bool ScraperPage::email_job_blocks(std::optional<std::int64_t> sid) {
    try {
        if (!sid || !deps_.email_job_running || !deps_.email_job_running(*sid)) return false;
        warn(this, T(qv::tr("Uyarı")),
             T(qv::tr("Bu kayıt için \"E-postaları tamamla\" çalışıyor. Bitmesini bekleyin veya o pencereden iptal "
                      "edin, sonra devam ettirin.")));
        return true;
    } catch (...) {
        return false;
    }
}

void ScraperPage::on_state_change(ScraperState state) {
    ui(this, [this, state] { apply_state(state); });
}

void ScraperPage::push_to_remote(std::optional<std::int64_t> sid, bool keep_status) {
    if (!sid) sid = session_id();
    if (!sid) return;
    detail::push_with_status(run_, deps_.push, deps_.push_identity, *sid, keep_status,
                             ui_cb(this, [this](QString text) { set_status(text); }));
}

void ScraperPage::apply_state(ScraperState state) {
    struct Row {
        bool start, pause, resume, cancel;
    };
    Row row{true, false, false, false};
    switch (state) {
        case ScraperState::RUNNING:
            row = {false, true, false, true};
            set_progress(QStringLiteral("indeterminate"));
            break;
        case ScraperState::PAUSED:
            row = {true, false, true, true};
            set_progress(QStringLiteral("determinate"), 0.5);
            break;
        case ScraperState::FINISHED:
            set_progress(QStringLiteral("determinate"), 1.0);
            break;
        case ScraperState::CANCELLED:
        case ScraperState::IDLE:
            set_progress(QStringLiteral("determinate"), 0.0);
            break;
    }
    start_btn->setEnabled(row.start);
    pause_btn->setEnabled(row.pause);
    resume_btn->setEnabled(row.resume);
    cancel_btn->setEnabled(row.cancel);
}

void ScraperPage::on_progress(std::int64_t total_found) {
    set_status(QStringLiteral("🔍") + T(qv::tr("  Veriler getiriliyor… ")) + commas(total_found) +
               T(qv::tr(" kayıt bulundu")));
}

void ScraperPage::on_enrich_progress(std::int64_t found, std::int64_t tried, std::int64_t pending) {
    email_found = found;
    email_tried = tried;
    email_pending = pending;
    if (!email_prog_timer) {
        email_prog_timer = new QTimer(this);
        email_prog_timer->setSingleShot(true);
        connect(email_prog_timer, &QTimer::timeout, this, [this] { paint_email_progress(); });
    }
    if (!email_prog_timer->isActive()) email_prog_timer->start(scaled(300));
}

void ScraperPage::paint_email_progress() {
    if (!email_prog_lbl) return;
    const std::string tried = numbers::group_comma(email_tried);
    const std::string found = numbers::group_comma(email_found);
    // A paused or ended run looks nothing up: a queue would read as work going on.
    if (run_->state() == ScraperState::RUNNING)
        email_prog_lbl->setText(T(qv::tr("E-posta: {tried} site tarandı · {found} e-posta bulundu · kuyrukta {pending}",
                                         {{"tried", tried}, {"found", found},
                                          {"pending", numbers::group_comma(email_pending)}})));
    else
        email_prog_lbl->setText(
            T(qv::tr("E-posta: {tried} site tarandı · {found} e-posta bulundu", {{"tried", tried}, {"found", found}})));
    email_prog_lbl->show();
}

void ScraperPage::clear_email_line() {
    email_found = email_tried = email_pending = 0;
    // A repaint already due would bring the old figures back.
    if (email_prog_timer) email_prog_timer->stop();
    if (email_prog_lbl) {
        email_prog_lbl->clear();
        email_prog_lbl->hide();
    }
}

void ScraperPage::periodic_refresh() {
    const std::optional<ScraperState> state = run_->state();
    if (!state || *state == ScraperState::FINISHED || *state == ScraperState::CANCELLED ||
        *state == ScraperState::IDLE)
        return;
    if (*state == ScraperState::RUNNING) {
        try {
            const std::int64_t pages = std::max<std::int64_t>(1, (viewer_total() + PAGE_SIZE - 1) / PAGE_SIZE);
            const int page = viewer_page();
            if (page == 0 || page >= pages - 1) refresh_viewer(false);
            else refresh_viewer_counters();
        } catch (...) {
            // A refresh failure waits for the next round.
        }
    }
    refresh_timer->start(scaled(4000));
}

void ScraperPage::refresh_after_run() {
    // Nothing is queued for e-mail lookup once the run has ended.
    if (email_prog_lbl && !email_prog_lbl->isHidden()) paint_email_progress();
    try {
        refresh_viewer(true);
    } catch (...) {
    }
    after(scaled(1800), [this] {
        try {
            refresh_viewer(true);
        } catch (...) {
        }
    });
}

void ScraperPage::finished_ui(std::int64_t total, ScraperState state, const std::optional<std::string>& reason,
                              std::int64_t dropped, bool pushing) {
    refresh_after_run();
    // The count alone reads as "nothing found" when every place lay outside the chosen provinces.
    const QString left_out =
        dropped > 0 ? QLatin1Char(' ') + T(qv::tr("Seçilen il dışında kaldığı için elenen kayıt: {n}.",
                                                    {{"n", numbers::group_comma(dropped)}}))
                    : QString();
    const QString records = pushing ? T(qv::tr(" kayıt sunucuya gönderiliyor...")) : T(qv::tr(" kayıt."));
    switch (state) {
        case ScraperState::FINISHED:
            set_status(QStringLiteral("✓") + T(qv::tr("  Tamamlandı! Toplam ")) + commas(total) + T(qv::tr(" kayıt.")) +
                       left_out);
            break;
        case ScraperState::CANCELLED:
            set_status(QStringLiteral("⚠") + T(qv::tr("  İptal edildi. ")) + commas(total) + records + left_out);
            break;
        case ScraperState::PAUSED:
            if (reason) set_status(QString::fromStdString(*reason));
            else set_status(QStringLiteral("⏸") + T(qv::tr("  Duraklatıldı. ")) + commas(total) + records + left_out);
            break;
        default:
            break;
    }
}

}  // namespace qv::scraper_page
