#pragma once
// E-mail completion of a past session: the guards against the scraping page, the per-session job registry
// and the small progress window that may be closed and reopened while its job goes on.
//
// Everything here runs on the GUI thread, except the job itself and the connectivity probe.
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QTimer>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "app/common/pyjson.h"
#include "app_qt/core/modal.h"
#include "app_qt/core/widgets/controls.h"
#include "app_qt/shell/page.h"
#include "app_qt/windows/email_complete/email_complete_job.h"

namespace qv::email_complete {

inline constexpr int REFRESH_MS = 250;

// What a completion calls out to; empty members take the program's defaults (the store's candidate read,
// the 4-second connectivity probe, the finder and the store's write).
struct CompletionDeps {
    std::function<std::vector<Candidate>(std::int64_t session_id)> candidates;
    std::function<bool()> online;
    JobDeps job;
    int refresh_ms = REFRESH_MS;  // progress window refresh
};

// The progress window of one job.
class EmailCompleteModal : public ui_kit::BaseModal {
    Q_OBJECT
public:
    EmailCompleteModal(QWidget* parent, const Json& session, std::shared_ptr<EmailCompleteJob> job,
                       int refresh_ms = REFRESH_MS);

    const std::shared_ptr<EmailCompleteJob>& job() const { return job_; }
    void refresh();

    QLabel* title_label = nullptr;
    ui_kit::KitProgressBar* bar = nullptr;
    QLabel* status = nullptr;
    QPushButton* cancel_btn = nullptr;
    QPushButton* close_btn = nullptr;
    QTimer* timer = nullptr;

private:
    void on_cancel();

    std::shared_ptr<EmailCompleteJob> job_;
};

// The counter line, counters grouped with "," in every language.
QString counter_line(const EmailCompleteJob& job);

// The session's job while it runs, else none.
std::shared_ptr<EmailCompleteJob> running_job(std::int64_t session_id);

// Whether a main window's scraping page has the session in a scan that runs or is paused. A failure while
// looking counts as not held.
bool scraper_holds_session(std::int64_t session_id);

// Starts the completion of `session` (a sessions row: its id and name) over `parent`, the scraping page.
// Returns the progress window when the session's job already ran and a window opened on it at once; none
// otherwise (a window opened after the background connectivity check is not returned). `viewer` is the
// page's results table: addresses found go to it while it shows this session.
EmailCompleteModal* start_email_completion(QWidget* parent, const Json& session, shell::ResultsView* viewer = nullptr);
EmailCompleteModal* start_email_completion(QWidget* parent, const Json& session, shell::ResultsView* viewer,
                                           const CompletionDeps& deps);

// Replaces what the three-argument start uses (tests and the window harness); returns the previous value.
CompletionDeps set_completion_deps(CompletionDeps deps);

namespace detail {
// The last job started per session; entries stay until the next job of that session replaces them.
std::map<std::int64_t, std::shared_ptr<EmailCompleteJob>>& jobs();
}  // namespace detail

}  // namespace qv::email_complete
