#pragma once
// One background job at a time for the whole application (the file exports): the work runs on a worker
// named "qv-busy" while the window shows a busy cursor and a busy tip or a progress panel with a cancel
// button; the result, cancellation or failure comes back on the GUI thread.
#include <QFrame>
#include <QLabel>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <atomic>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <type_traits>

#include "app_qt/core/bridge.h"
#include "app_qt/core/widgets/buttons.h"
#include "app_qt/core/widgets/controls.h"

namespace qv::ui_kit {

class QvJobPanel;

// The job's side of the panel: progress, stage texts and the cancellation flag. Made on the GUI thread,
// used by the worker; `cancel` comes from the GUI thread.
class JobCtl : public std::enable_shared_from_this<JobCtl> {
public:
    // Sends the permille of i of n (0 for n = 0), unless it equals the last one sent.
    void progress(long long i, long long n);
    // Sends the stage text; every call is sent.
    void stage(const std::string& text);
    bool cancelled() const { return cancelled_.load(); }
    void cancel() { cancelled_.store(true); }
    // The panel showing this job: GUI thread only; none without a host or after the end.
    QPointer<QvJobPanel> panel;
    int last_sent() const { return last_; }

private:
    std::atomic<bool> cancelled_{false};
    int last_ = -1;  // worker only
};

// The progress panel at the top right of its host window.
class QvJobPanel : public QFrame {
    Q_OBJECT
public:
    QvJobPanel(QWidget* host, const QString& title, std::shared_ptr<JobCtl> ctl);
    void set_progress(int permille);
    void set_stage(const QString& text);
    // Moves the panel to `host`, watching it instead of the old one.
    void rehost(QWidget* host);
    QWidget* host() const { return host_; }
    QLabel* title_label = nullptr;
    VButton* cancel_btn = nullptr;
    KitProgressBar* bar = nullptr;
    QLabel* detail = nullptr;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void watch(QWidget* host);
    void place();
    void on_cancel();
    std::weak_ptr<JobCtl> ctl_;
    QPointer<QWidget> host_;
    QString stage_;
    bool cancelling_ = false;
};

// Whether a job occupies the slot; with notify, tells the user so ("Bilgi" box).
bool export_job_running(QWidget* parent = nullptr, bool notify = true);
// The title of the running job, or empty.
QString active_job_title();

using JobErrorFn = std::function<void(std::exception_ptr error, std::string trace)>;

namespace detail {
// `work` returns the call that hands the result to on_done (or none).
bool start_job(QWidget* parent, const QString& title, bool progress,
               std::function<std::function<void()>(std::shared_ptr<JobCtl>)> work, JobErrorFn on_error,
               std::function<void()> on_cancelled);
}  // namespace detail

// Runs `work` on the worker; `work()` or, for a progress job, `work(JobCtl&)`. on_done(result) (no argument
// for void work), on_error(e, trace) and on_cancelled() run on the GUI thread. A cancelled export
// (ExportCancelled) goes to on_cancelled, else a toast; any other failure to on_error, else an error box.
// Returns false when refused: silently while `parent` runs a job, after a box while another job runs.
namespace detail {
template <class D, class... A>
void call_done(D& done, A&... args) {
    if constexpr (!std::is_null_pointer_v<D>) {
        if constexpr (std::is_constructible_v<bool, D&>) {
            if (!static_cast<bool>(done)) return;
        }
        done(args...);
    }
}
}  // namespace detail

template <class W, class D>
bool run_busy(QWidget* parent, const QString& title, W work, D on_done, JobErrorFn on_error = {},
              std::function<void()> on_cancelled = {}) {
    constexpr bool with_ctl = std::is_invocable_v<W&, JobCtl&>;
    auto bound = [work = std::move(work),
                  on_done = std::move(on_done)](std::shared_ptr<JobCtl> ctl) mutable -> std::function<void()> {
        if constexpr (with_ctl) {
            using R = std::invoke_result_t<W&, JobCtl&>;
            if constexpr (std::is_void_v<R>) {
                work(*ctl);
                return [on_done]() mutable { detail::call_done(on_done); };
            } else {
                return [on_done, result = work(*ctl)]() mutable { detail::call_done(on_done, result); };
            }
        } else {
            (void)ctl;
            using R = std::invoke_result_t<W&>;
            if constexpr (std::is_void_v<R>) {
                work();
                return [on_done]() mutable { detail::call_done(on_done); };
            } else {
                return [on_done, result = work()]() mutable { detail::call_done(on_done, result); };
            }
        }
    };
    return detail::start_job(parent, title, with_ctl, std::move(bound), std::move(on_error), std::move(on_cancelled));
}

}  // namespace qv::ui_kit
