#pragma once
// The program's push service: the session push registry with the vendor host and credentials from the
// settings the AI client reads, and the wait dialog at exit.
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/common/clock.h"
#include "app/remote_sync/remote_sync.h"
#include "app_qt/shell/push_service.h"

namespace qv::shell {

class RemotePushService final : public PushService {
public:
    using SettingReader = std::function<std::optional<std::string>(std::string_view key)>;
    struct Options {
        SettingReader read_setting;   // none: the store's settings
        std::string ca_file;          // trust anchors instead of the system store (tests)
        remote_sync::Timing timing;
        Clock* dialog_clock = nullptr;  // the wait dialog's time limit; none: the real clock
    };

    RemotePushService();
    explicit RemotePushService(Options options);
    // Cancels what is in flight and joins the workers.
    ~RemotePushService() override;

    bool push_session(remote_sync::PushArgs args, remote_sync::Completion on_done = {}) override;
    void abort_retries(bool flag = true) override;
    std::map<std::int64_t, PushProgress> active_pushes() override;
    bool wait_all(double timeout_s) override;
    std::vector<std::int64_t> resume_unpushed(const ResumeRequest& request) override;
    std::string wait_for_background(QWidget* parent, const std::function<BusyState()>& busy_fn,
                                    double timeout_s) override;

    remote_sync::PushRegistry& registry() { return *registry_; }

private:
    SettingReader read_;
    Clock* dialog_clock_;
    std::unique_ptr<remote_sync::PushRegistry> registry_;
};

}  // namespace qv::shell
