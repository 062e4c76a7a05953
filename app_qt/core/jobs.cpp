/*
 * Runs one background job at a time and shows its state on the window that started it. start_job
 * refuses while its parent is marked busy or another job holds the application-wide slot;
 * otherwise it fills the slot, sets a busy cursor, shows a QvJobPanel for progress jobs or a
 * StateTip otherwise, and hands the work to run_bg. The worker reports through JobCtl, whose
 * posted calls reach the panel only while it exists. Every outcome first runs a shared finish step
 * that empties the slot, clears the mark, restores the cursor and removes the indicator, then
 * delivers the result or reports the failure.
 */
#include "app_qt/core/jobs.h"

#include <QApplication>
#include <QDialog>
#include <QEvent>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QMainWindow>
#include <QVBoxLayout>

#include <optional>

#include "app/common/i18n.h"
#include "app/export_manager/export_errors.h"
#include "app_qt/core/dialogs.h"
#include "app_qt/core/modal.h"
#include "app_qt/core/preload.h"
#include "app_qt/core/qtext.h"
#include "app_qt/core/theme.h"
#include "app_qt/core/widgets/emoji.h"
#include "app_qt/core/widgets/labels.h"

namespace qv::ui_kit {

namespace {

// A dynamic property set on the parent while its job runs, so a second start from the same widget
// is refused without a box.
constexpr const char* BUSY_MARK = "_qv_busy_job";

// The application-wide job slot: the running job's title. GUI thread only.
std::optional<QString>& active_job() {
    static std::optional<QString> slot;
    return slot;
}

QString percent_text(int permille) {
    // Permille becomes a whole percent by truncation: 999 gives 99, 1000 gives 100.
    return QString::fromStdString(qv::tr("%{p}", {{"p", std::to_string(permille / 10)}}));
}

// The busy tip of a job without progress: the title and "Lütfen bekleyin…"; on the end it shows its
// finished state briefly and closes.
class StateTip : public QFrame {
public:
    StateTip(QWidget* host, const QString& title) : QFrame(host) {
        setObjectName("QvStateTip");
        setAttribute(Qt::WA_StyledBackground, true);
        themed(this, [] {
            return QString("#QvStateTip{background:%1;border:1px solid %2;border-radius:8px;}").arg(c("card"), c("line"));
        });
        auto* col = new QVBoxLayout(this);
        col->setContentsMargins(12, 8, 12, 8);
        col->addWidget(lab(strip_emoji(title), 12, 600, "ink"));
        content = lab(TR("Lütfen bekleyin…"), 11, 500, "sub");
        col->addWidget(content);
        adjustSize();
        // Placed 24 px from the host's right edge and 56 px down, the panel's spot; nothing moves
        // it when the host resizes.
        move(std::max(0, host->width() - width() - 24), 56);
        show();
        raise();
    }
    void finish() {
        // The wait text becomes a check mark; later receives 600 and the tip, and its callback
        // deletes the tip.
        content->setText(QStringLiteral("✓"));
        later(600, this, [this] { deleteLater(); });
    }
    QLabel* content = nullptr;
};

// The main window: the first visible top-level main window.
QWidget* main_window() {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (qobject_cast<QMainWindow*>(w) && w->isVisible()) return w;
    return nullptr;
}

// Where an outcome nobody handled is shown: the parent's window while visible, else the window that hosts
// the panel at the end, else the main window.
QWidget* report_target(const QPointer<QWidget>& parent, const QPointer<QWidget>& last_host) {
    // The parent itself is returned, not its window; a hidden parent window, such as a closed
    // dialog, falls through to the last host.
    if (parent && parent->window()->isVisible()) return parent;
    if (last_host && last_host->window()->isVisible()) return last_host;
    return main_window();
}

}  // namespace

// ---- JobCtl ----

void JobCtl::progress(long long i, long long n) {
    long long pm = 0;
    // Example: i = 37, n = 200 gives 1000*37/200 = 185 permille; i above n clamps to 1000, a
    // negative ratio to 0.
    if (n != 0) pm = std::clamp<long long>(1000 * i / n, 0, 1000);
    const int value = static_cast<int>(pm);
    // Repeated values are dropped on the worker, so steps smaller than a permille post nothing.
    if (value == last_) return;
    last_ = value;
    // The posted call holds a shared pointer to the JobCtl and checks the panel when it runs,
    // since finish nulls it.
    ui([self = shared_from_this(), value] {
        if (self->panel) self->panel->set_progress(value);
    });
}

void JobCtl::stage(const std::string& text) {
    // Converted before posting; unlike progress, repeats are not filtered.
    ui([self = shared_from_this(), t = QString::fromStdString(text)] {
        if (self->panel) self->panel->set_stage(t);
    });
}

// ---- QvJobPanel ----

QvJobPanel::QvJobPanel(QWidget* host, const QString& title, std::shared_ptr<JobCtl> ctl)
    : QFrame(host), ctl_(ctl) {
    setObjectName("QvJobPanel");
    setAttribute(Qt::WA_StyledBackground, true);
    setFixedWidth(300);
    themed(this, [] {
        return QString("#QvJobPanel{background:%1;border:1px solid %2;border-radius:10px;}").arg(c("card"), c("line"));
    });
    auto* col = new QVBoxLayout(this);
    col->setContentsMargins(12, 10, 12, 10);
    col->setSpacing(6);
    auto* top = new QHBoxLayout;
    top->setSpacing(8);
    title_label = lab(strip_emoji(title), 12, 600, "ink");
    top->addWidget(title_label, 1);
    cancel_btn = soft_btn(TR("İptal"), {}, 28);
    top->addWidget(cancel_btn);
    col->addLayout(top);
    bar = new KitProgressBar(this);
    // The 0..1000 range takes JobCtl's permille values directly.
    bar->setRange(0, 1000);
    bar->setValue(0);
    col->addWidget(bar);
    detail = lab(TR("Lütfen bekleyin…"), 11, 500, "sub");
    col->addWidget(detail);
    connect(cancel_btn, &QPushButton::clicked, this, &QvJobPanel::on_cancel);
    adjustSize();
    // Watching first sets host_, which place positions against.
    watch(host);
    place();
    show();
    raise();
}

void QvJobPanel::on_cancel() {
    // The JobCtl is held weakly; if it is gone the panel still switches to cancelling. The worker
    // learns of it only by polling cancelled().
    if (auto ctl = ctl_.lock()) ctl->cancel();
    // From here on progress and stage updates are ignored, so the cancelling text stays.
    cancelling_ = true;
    cancel_btn->setEnabled(false);
    detail->setText(TR("İptal ediliyor…"));
}

void QvJobPanel::set_progress(int permille) {
    if (cancelling_) return;
    bar->setValue(permille);
    const QString pct = percent_text(permille);
    // Stage text and percentage are joined by a middle dot; with no stage only the percentage
    // shows.
    detail->setText(stage_.isEmpty() ? pct : stage_ + QStringLiteral("  ·  ") + pct);
}

void QvJobPanel::set_stage(const QString& text) {
    if (cancelling_) return;
    stage_ = text;
    // A new stage shows alone until the next progress call adds the percentage.
    detail->setText(text);
}

void QvJobPanel::watch(QWidget* host) {
    host_ = host;
    host->installEventFilter(this);
    // A panel on a dialog moves to the dialog's parent window when the dialog closes.
    auto follow = [this, dialog = QPointer<QWidget>(host)] {
        // Acts only while this dialog is still the watched host and the parent, so signals from a
        // dialog the panel already left do nothing.
        if (!dialog || host_ != dialog || parentWidget() != dialog) return;
        QWidget* up = dialog->parentWidget();
        // A dialog without a parent widget leaves the panel where it is.
        if (!up) return;
        rehost(up->window());
    };
    if (auto* modal = qobject_cast<BaseModal*>(host)) connect(modal, &BaseModal::closed, this, follow);
    if (auto* dialog = qobject_cast<QDialog*>(host)) connect(dialog, &QDialog::finished, this, follow);
}

void QvJobPanel::rehost(QWidget* host) {
    if (host_) {
        host_->removeEventFilter(this);
        // Dropping every connection from the old host also removes its follow handlers, so its
        // later signals cannot move the panel again.
        disconnect(host_, nullptr, this, nullptr);
    }
    // Reparenting hides the widget, hence show and raise afterwards.
    setParent(host);
    watch(host);
    place();
    show();
    raise();
}

void QvJobPanel::place() {
    // x is clamped at 0 for hosts narrower than the panel plus its 24 px margin.
    if (host_) move(std::max(0, host_->width() - width() - 24), 56);
}

bool QvJobPanel::eventFilter(QObject* watched, QEvent* event) {
    if (watched == host_ && event->type() == QEvent::Resize) place();
    // Never consumes the host's events.
    return false;
}

// ---- the slot ----

bool export_job_running(QWidget* parent, bool notify) {
    // The slot is process-wide, so this answers for every window, not only parent.
    if (!active_job()) return false;
    if (notify) info(parent, TR("Bilgi"), TR("Başka bir dışa aktarma sürüyor. Bitmesini bekleyin ya da İptal edin."));
    return true;
}

QString active_job_title() { return active_job().value_or(QString()); }

namespace detail {

bool start_job(QWidget* parent, const QString& title, bool progress,
               std::function<std::function<void()>(std::shared_ptr<JobCtl>)> work, JobErrorFn on_error,
               std::function<void()> on_cancelled) {
    // A busy parent is refused silently; another running job is refused after export_job_running's
    // box.
    if (parent && parent->property(BUSY_MARK).toBool()) return false;
    if (export_job_running(parent, true)) return false;
    try {
        preload_export();
    } catch (...) {  // the worker then does the set-up itself
    }

    QWidget* host = parent ? parent->window() : nullptr;
    auto ctl = std::make_shared<JobCtl>();
    QPointer<StateTip> tip;
    try {
        // Progress jobs get the panel, others the tip; without a parent there is no host and no
        // indicator.
        if (progress && host) ctl->panel = new QvJobPanel(host, title, ctl);
        else if (host) tip = new StateTip(host, title);
    } catch (const std::exception&) {  // the job runs without an indicator
    }

    // Slot, mark and cursor are set only after every refusal check; finish undoes each of them.
    if (parent) parent->setProperty(BUSY_MARK, true);
    active_job() = title;
    QGuiApplication::setOverrideCursor(Qt::BusyCursor);

    // A QPointer, so finish and the reports see null if the parent was deleted during the job.
    const QPointer<QWidget> guard(parent);
    // Finishing steps shared by every outcome; returns the window that hosted the panel at the end.
    auto finish = [guard, ctl, tip]() -> QPointer<QWidget> {
        QGuiApplication::restoreOverrideCursor();
        active_job().reset();
        if (guard) guard->setProperty(BUSY_MARK, false);
        QPointer<QWidget> last_host;
        if (QvJobPanel* panel = ctl->panel) {
            last_host = panel->host();
            // The panel is unhooked from ctl before it goes, so progress posts still queued find
            // no panel.
            ctl->panel = nullptr;
            panel->hide();
            panel->deleteLater();
        } else if (tip) {
            last_host = tip->parentWidget();
            tip->finish();
        }
        return last_host;
    };

    // The done handler runs finish before deliver, so on_done already sees the slot free, the
    // cursor restored and the mark cleared.
    run_bg([work = std::move(work), ctl]() mutable { return work(ctl); },
           [finish](std::function<void()> deliver) {
               finish();
               if (deliver) deliver();
           },
           [finish, guard, on_error = std::move(on_error), on_cancelled = std::move(on_cancelled)](
               std::exception_ptr e, std::string trace) {
               // finish runs first on failure too; the host it returns decides where reports go.
               const QPointer<QWidget> last_host = finish();
               bool cancelled = false;
               try {
                   // Rethrowing only finds the type: ExportCancelled means cancelled, anything
                   // else an error, and the original exception_ptr is passed on.
                   std::rethrow_exception(e);
               } catch (const qv::export_manager::ExportCancelled&) {
                   cancelled = true;
               } catch (...) {
               }
               if (cancelled) {
                   if (on_cancelled) on_cancelled();
                   else if (QWidget* at = report_target(guard, last_host))
                       toast(at, TR("Dışa aktarma iptal edildi."), "info");
                   return;
               }
               if (on_error) {
                   on_error(e, std::move(trace));
                   return;
               }
               // Without on_error the text comes from friendly_error; report_target may give null
               // when no main window is visible.
               error(report_target(guard, last_host), TR("Hata"),
                     QString::fromStdString(qv::export_manager::friendly_error(e)));
           },
           "qv-busy");
    // True means accepted; the outcome arrives later on the GUI thread.
    return true;
}

}  // namespace detail

}  // namespace qv::ui_kit
