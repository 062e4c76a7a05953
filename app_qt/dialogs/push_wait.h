#pragma once
// The wait at quit for the session pushes still running: nothing when idle, otherwise a small modal
// dialog with the sent count and a bar until the pushes end, a time limit passes or the user leaves.
// Records left unsent are pushed again at the next start.
#include <QLabel>
#include <QPushButton>
#include <QTimer>

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "app/common/clock.h"
#include "app_qt/core/modal.h"
#include "app_qt/core/widgets/controls.h"

namespace qv::push_wait {

// How the wait ended.
inline constexpr std::string_view DONE = "done";        // nothing ran, or everything ended
inline constexpr std::string_view TIMEOUT = "timeout";  // the time limit passed
inline constexpr std::string_view FORCED = "forced";    // the user left

inline constexpr int POLL_MS = 200;
inline constexpr double DEFAULT_LIMIT_S = 120.0;

// What holds the exit back: busy, and the records sent and to send over all running pushes.
struct Busy {
    bool busy = false;
    std::int64_t sent = 0;
    std::int64_t total = 0;
};
// Asked on the GUI thread; a throw counts as not busy.
using BusyFn = std::function<Busy()>;

// "1,250": thousands grouped by "," in every language.
std::string grouped(std::int64_t n);

class PushWaitModal : public ui_kit::BaseModal {
    Q_OBJECT
public:
    // `clock` measures the time limit; none: the real clock.
    PushWaitModal(QWidget* parent, BusyFn busy, double time_limit_s = DEFAULT_LIMIT_S, Clock* clock = nullptr);

    // One look at the pushes: finishes, or updates the label and the bar.
    void poll();
    const std::string& result_kind() const { return result_; }

    QLabel* status_label() const { return status_; }
    ui_kit::KitProgressBar* bar() const { return progress_; }
    QPushButton* leave_button() const { return leave_; }
    QTimer* poll_timer() const { return timer_; }

    // Any ending while polling still runs (Escape, the close control) is the user leaving.
    void done(int result) override;

protected:
    void showEvent(QShowEvent* event) override;

private:
    void finish(std::string_view kind);

    BusyFn busy_;
    double limit_s_;
    Clock& clock_;
    std::chrono::steady_clock::time_point opened_;
    bool started_ = false;
    std::string result_{DONE};
    QLabel* status_ = nullptr;
    ui_kit::KitProgressBar* progress_ = nullptr;
    QPushButton* leave_ = nullptr;
    QTimer* timer_ = nullptr;
};

// Returns at once with "done" when `busy` says idle (no window); otherwise runs PushWaitModal over
// `parent` and returns how it ended. On the GUI thread.
std::string wait_for_background(QWidget* parent, const BusyFn& busy, double time_limit_s = DEFAULT_LIMIT_S,
                                Clock* clock = nullptr);

}  // namespace qv::push_wait
