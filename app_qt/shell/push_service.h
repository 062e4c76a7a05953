#pragma once
// The session push as the main window and the scraping page see it: starting a session's push, what runs,
// waiting for it at exit, and resuming the pushes an earlier run left unfinished. The program's service is
// RemotePushService; NoPushService never pushes.
#include <QWidget>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "app/remote_sync/remote_sync.h"

namespace qv::shell {

// Records sent and records to send of one session push.
struct PushProgress {
    std::int64_t sent = 0;
    std::int64_t total = 0;
};

// What holds the exit back: busy, and the push progress summed over all active pushes.
struct BusyState {
    bool busy = false;
    std::int64_t sent = 0;
    std::int64_t total = 0;
};

struct ResumeRequest {
    std::string account_key;
    std::string machine_id;
    std::set<std::int64_t> exclude;
    std::function<bool()> should_stop;  // asked before each session
    double per_session_timeout = 600.0;
    double rejected_backoff = 0.0;
};

class PushService {
public:
    virtual ~PushService() = default;
    // Pushes a session's records in the background (one further pass when its push runs); an empty
    // account key or machine id is taken from the settings. `on_done` runs on the push worker: widgets
    // only through the GUI bridge. False when nothing was started or queued (no host or credentials).
    virtual bool push_session(remote_sync::PushArgs args, remote_sync::Completion on_done = {}) {
        (void)args;
        (void)on_done;
        return false;
    }
    // From now on a failed batch is not retried (false lifts the stop). Never throws.
    virtual void abort_retries(bool flag = true) = 0;
    // Session id -> progress of every push in progress; empty when none runs.
    virtual std::map<std::int64_t, PushProgress> active_pushes() = 0;
    // True when every push ended within `timeout_s`.
    virtual bool wait_all(double timeout_s) = 0;
    // Resumes unfinished pushes one session after another; the ids it handled.
    virtual std::vector<std::int64_t> resume_unpushed(const ResumeRequest& request) = 0;
    // "done", "timeout" or "forced": waits while busy_fn() reports busy, behind a modal dialog over
    // `parent` (may be none) with a leave button; shows nothing when not busy. Throws when no dialog
    // can be shown.
    virtual std::string wait_for_background(QWidget* parent, const std::function<BusyState()>& busy_fn,
                                            double timeout_s) = 0;
};

// No pushes at all. Its wait answers "done" when nothing is busy and otherwise throws, so that the exit
// drain waits for busy pages without a dialog.
class NoPushService final : public PushService {
public:
    void abort_retries(bool) override {}
    std::map<std::int64_t, PushProgress> active_pushes() override { return {}; }
    bool wait_all(double) override { return true; }
    std::vector<std::int64_t> resume_unpushed(const ResumeRequest&) override { return {}; }
    std::string wait_for_background(QWidget* parent, const std::function<BusyState()>& busy_fn,
                                    double timeout_s) override;
};

}  // namespace qv::shell
