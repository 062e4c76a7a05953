#pragma once
// The e-mail campaign sender: one SMTP connection on a worker thread of its own, fed by a command
// queue, reporting through an event queue that the e-mail tab drains on the GUI thread.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "app/common/clock.h"
#include "app/common/pyjson.h"
#include "app/email_manager/address.h"

namespace qv {

enum class EmailState : std::uint8_t { idle, connecting, connected, sending, stopping, error };

// "idle", "connecting", "connected", "sending", "stopping", "error".
std::string_view to_text(EmailState state);

using email::primary_email;

// One entry of the event queue: `connected`, `disconnected`, `status`, `test_result`, `result`,
// `done` or `error`, with a text, a map or null as its data, and the connection it came from: a worker
// outlives its disconnect, so a late event of an ended connection is told apart from a newer one's.
struct EmailEvent {
    std::string name;
    Json data;
    std::uint64_t connection = 0;
};

struct EmailManagerOptions {
    // Paces bulk runs, times the idle NOOP and dates messages; the system clock when null. Must
    // outlive the manager's workers.
    Clock* clock = nullptr;
    // Seeds the draws of the bulk delay; a fresh random seed when empty.
    std::optional<std::uint64_t> seed;
    // Random bytes for MIME boundaries and Message-IDs; the secure source when empty.
    std::function<std::string(std::size_t)> random_bytes;
    // Trusted roots beside the system's (PEM); only tests pass any.
    std::vector<std::string> extra_root_pems;
    // The limit for connecting and for every read or write without progress.
    std::chrono::milliseconds io_timeout{15000};
    // How long the destructor waits for a worker before leaving it to end on its own.
    std::chrono::milliseconds join_bound{5000};
};

class EmailManager {
public:
    explicit EmailManager(EmailManagerOptions options = {});
    ~EmailManager();
    EmailManager(const EmailManager&) = delete;
    EmailManager& operator=(const EmailManager&) = delete;

    // All of these return at once. Calls in the wrong state do nothing and report nothing.
    // `connect` tells whether it took the request: only an idle or failed sender starts a new connection;
    // while another one is up or coming up, that one stays.
    bool connect(const std::string& smtp_host, int smtp_port, const std::string& email_addr,
                 const std::string& password, bool use_tls = true, bool use_ssl = false,
                 const std::string& display_name = {});
    void disconnect();
    void send_test(const std::string& to_email, const std::string& subject, const std::string& body,
                   const std::vector<std::string>& attachments = {});
    // Runs on the sending thread with each `result` map before that event is queued and before the next
    // mail: the server's answer is recorded (a checkpoint) without waiting for the queue's reader.
    // A throw is ignored.
    using ResultHook = std::function<void(const Json& result)>;

    // `contacts`: a list of recipient maps (`email` or `mail`, `title`, `firma`, any template keys).
    void send_bulk(const Json& contacts, const std::string& subject_template, const std::string& body_template,
                   int delay_base = 10, int delay_random = 5, int start_index = 0,
                   const std::vector<std::string>& attachments = {}, ResultHook on_result = {});
    void stop_sending();

    EmailState state() const;
    // The connection the last `connect` started (0 before any): the one whose events report a bulk run
    // accepted now.
    std::uint64_t connection() const;

    // The oldest event, if any.
    std::optional<EmailEvent> next_event();
    // The oldest event, waiting up to `timeout` for one.
    std::optional<EmailEvent> wait_event(std::chrono::milliseconds timeout);
    // Every event waiting now, oldest first, leaving the queue empty.
    std::vector<EmailEvent> take_events();
    // Appends events, in their order, at the end of the queue: for a reader that takes only some kinds
    // and leaves the rest to the queue's owner.
    void put_back_events(std::vector<EmailEvent> events);

    // The message placeholder formatter (shared with the legacy bridge).
    static std::string fmt(std::string_view tmpl, const Json& contact);

    // Implementation details, shared with the worker threads (which may outlive a destructor's wait).
    struct Shared;
    struct Session;

private:
    std::shared_ptr<Shared> shared_;
    std::mutex sessions_mutex_;
    std::shared_ptr<Session> current_;
    std::vector<std::pair<std::shared_ptr<Session>, std::thread>> workers_;
    void reap_finished_workers();
};

namespace email::detail {
// The bulk delay in seconds: base + a uniform draw from -spread to +spread, at least 3.
int draw_delay(std::mt19937_64& engine, int base, int spread);
}  // namespace email::detail

}  // namespace qv
