/*
 * Adapts the remote push registry to the shell's PushService. The constructor wires the registry
 * to a setting reader for the vendor host, and each call forwards to the registry. The wait at
 * exit goes to the push wait dialog, with each BusyState converted to the dialog's Busy type.
 * Credentials missing from a push request are filled in from the same setting reader.
 */
#include "app_qt/shell/remote_push_service.h"

#include <chrono>

#include "app/ai_service_loader/ai_service_loader.h"
#include "app/db_manager/contacts.h"
#include "app_qt/dialogs/push_wait.h"

namespace qv::shell {

namespace {

// Negative seconds count as zero, and fractions below a millisecond are dropped: 1.2345 s gives
// 1234 ms, and -3 gives 0.
std::chrono::milliseconds millis(double seconds) {
    return std::chrono::milliseconds(static_cast<std::int64_t>(std::max(seconds, 0.0) * 1000.0));
}

}  // namespace

RemotePushService::RemotePushService() : RemotePushService(Options{}) {}

RemotePushService::RemotePushService(Options options)
    : read_(options.read_setting ? std::move(options.read_setting)
                                 : SettingReader([](std::string_view key) { return db_manager::get_setting(key); })),
      dialog_clock_(options.dialog_clock) {
    remote_sync::PushRegistry::Options registry;
    // The host is read through a copy of the reader each time the registry calls this, so a
    // changed setting is picked up without a new service. An unset host gives an empty string.
    registry.vendor_host = [read = read_] {
        return read(ai_service_loader::VENDOR_HOST_SETTING).value_or("");
    };
    registry.ca_file = std::move(options.ca_file);
    registry.timing = options.timing;
    registry_ = std::make_unique<remote_sync::PushRegistry>(std::move(registry));
}

RemotePushService::~RemotePushService() = default;

bool RemotePushService::push_session(remote_sync::PushArgs args, remote_sync::Completion on_done) {
    // Settings are read only when a field is empty, and only the empty fields are replaced; keys
    // the caller passed are kept.
    if (args.account_key.empty() || args.machine_id.empty()) {
        const ai_service_loader::Credentials stored = ai_service_loader::credentials_from(read_);
        if (args.account_key.empty()) args.account_key = stored.account_key;
        if (args.machine_id.empty()) args.machine_id = stored.machine_id;
    }
    return registry_->push_session(std::move(args), std::move(on_done)).valid();
}

void RemotePushService::abort_retries(bool flag) { registry_->abort_retries(flag); }

std::map<std::int64_t, PushProgress> RemotePushService::active_pushes() {
    std::map<std::int64_t, PushProgress> out;
    // Only the sent and total counts are carried over for each session id.
    for (const auto& [id, progress] : registry_->active_pushes()) out[id] = PushProgress{progress.sent, progress.total};
    return out;
}

bool RemotePushService::wait_all(double timeout_s) { return registry_->wait_all(millis(timeout_s)); }

std::vector<std::int64_t> RemotePushService::resume_unpushed(const ResumeRequest& request) {
    remote_sync::ResumeArgs args;
    args.account_key = request.account_key;
    args.machine_id = request.machine_id;
    args.exclude = request.exclude;
    args.should_stop = request.should_stop;
    args.per_session_wait = millis(request.per_session_timeout);
    args.rejected_backoff = request.rejected_backoff;
    return registry_->resume_unpushed(args);
}

std::string RemotePushService::wait_for_background(QWidget* parent, const std::function<BusyState()>& busy_fn,
                                                   double timeout_s) {
    return push_wait::wait_for_background(
        parent,
        [&busy_fn] {
            const BusyState state = busy_fn();
            return push_wait::Busy{state.busy, state.sent, state.total};
        },
        timeout_s, dialog_clock_);
}

}  // namespace qv::shell
