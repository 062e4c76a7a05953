/*
 * Shows a wait dialog while background uploads finish before the program exits.
 * wait_for_background asks `busy` once and returns DONE at once when nothing is running; otherwise
 * it runs a PushWaitModal modally. The dialog polls `busy` on a timer from its first show,
 * updating the status text and progress bar. It ends with DONE when the work stops, TIMEOUT once
 * the time limit passes, or FORCED through the leave button or any other close while the timer
 * runs. result_kind() reports which of these happened.
 */
#include "app_qt/dialogs/push_wait.h"

#include <algorithm>
#include <memory>

#include "app/common/i18n.h"
#include "app_qt/core/qtext.h"
#include "app_qt/core/widgets/labels.h"

namespace qv::push_wait {

namespace {

}  // namespace

// Example: -1234567 gives the digits "1234567". Commas go where the number of digits left is a
// multiple of 3 (i=1 and i=4), giving "-1,234,567". Negating through unsigned also covers the
// smallest int64 value.
std::string grouped(std::int64_t n) {
    const bool negative = n < 0;
    std::string digits = std::to_string(negative ? -static_cast<unsigned long long>(n) : static_cast<unsigned long long>(n));
    std::string out;
    for (std::size_t i = 0; i < digits.size(); ++i) {
        if (i > 0 && (digits.size() - i) % 3 == 0) out.push_back(',');
        out.push_back(digits[i]);
    }
    return negative ? "-" + out : out;
}

PushWaitModal::PushWaitModal(QWidget* parent, BusyFn busy, double time_limit_s, Clock* clock)
    : BaseModal(parent, T(qv::tr("Veriler gönderiliyor")), 460, 150),
      busy_(std::move(busy)),
      limit_s_(time_limit_s),
      clock_(clock ? *clock : system_clock()),
      opened_(clock_.monotonic()) {
    setObjectName("PushWaitModal");
    status_ = ui_kit::lab(T(qv::tr("Veriler sunucuya gönderiliyor…")), 13, 600, "ink");
    status_->setObjectName("PushWaitStatus");
    body_layout->addWidget(status_);
    QLabel* note = ui_kit::lab(
        T(qv::tr("Program kapanmadan önce toplanan kayıtlar sunucuya aktarılıyor. Lütfen bekleyin.")), 12, 400, "sub",
        true);
    body_layout->addWidget(note);
    progress_ = new ui_kit::KitProgressBar(body);
    progress_->setRange(0, 100);
    progress_->setValue(0);
    body_layout->addWidget(progress_);
    body_layout->addStretch(1);
    leave_ = add_footer_button(T(qv::tr("Yine de çık")), [this] { finish(FORCED); }, "ghost", ui_kit::NamedIcon(), true);

    timer_ = new QTimer(this);
    timer_->setInterval(POLL_MS);
    connect(timer_, &QTimer::timeout, this, &PushWaitModal::poll);
}

void PushWaitModal::showEvent(QShowEvent* event) {
    BaseModal::showEvent(event);
    // started_ stops a later re-show from restarting the timer. opened_ is reset so the limit
    // counts from when the dialog is first shown.
    if (started_) return;
    started_ = true;
    opened_ = clock_.monotonic();
    timer_->start();
    // This first poll runs on the next loop turn instead of one POLL_MS later. The isActive check
    // skips it if the dialog has already finished.
    QTimer::singleShot(0, this, [this] {
        if (timer_->isActive()) poll();
    });
}

void PushWaitModal::poll() {
    Busy state;
    try {
        state = busy_ ? busy_() : Busy{};
    } catch (...) {
        state = Busy{};  // a broken query never keeps the user from quitting
    }
    // When the query throws, state stays Busy{}, so the dialog ends with DONE.
    if (!state.busy) {
        finish(DONE);
        return;
    }
    const std::chrono::duration<double> waited = clock_.monotonic() - opened_;
    if (waited.count() >= limit_s_) {
        finish(TIMEOUT);
        return;
    }
    // Example: sent 250 of total 1000 shows 25. The clamp keeps the bar in the range 0..100 even
    // when sent is out of range.
    if (state.total > 0) {
        const std::int64_t sent = std::clamp<std::int64_t>(state.sent, 0, state.total);
        status_->setText(T(qv::tr("Veriler sunucuya gönderiliyor… ({n}/{total})",
                                  {{"n", grouped(sent)}, {"total", grouped(state.total)}})));
        progress_->setValue(static_cast<int>(sent * 100 / state.total));
    }
}

void PushWaitModal::finish(std::string_view kind) {
    result_ = std::string(kind);
    // The timer is stopped before accept(), so the done() override finds it inactive and keeps
    // this result kind.
    timer_->stop();
    accept();
}

void PushWaitModal::done(int result) {
    // A close while polling that did not come through finish, such as Escape or the title bar, is
    // recorded as FORCED.
    if (timer_ && timer_->isActive()) {
        result_ = std::string(FORCED);
        timer_->stop();
    }
    BaseModal::done(result);
}

std::string wait_for_background(QWidget* parent, const BusyFn& busy, double time_limit_s, Clock* clock) {
    bool running = false;
    try {
        running = busy && busy().busy;
    } catch (...) {
        running = false;
    }
    // A query that throws counts as not running, so no dialog is shown.
    if (!running) return std::string(DONE);
    auto dialog = std::make_unique<PushWaitModal>(parent, busy, time_limit_s, clock);
    dialog->exec();
    return dialog->result_kind();
}

}  // namespace qv::push_wait
