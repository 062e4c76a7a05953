/*
 * Runs SMTP sending for a UI: each successful connect starts a worker thread with its own Session,
 * and the manager's methods post Commands to that session's queue. The worker logs in, then loops
 * over test, bulk, stop and quit commands. It reports back through the event deque in Shared,
 * which take_events and wait_event drain. State and connection generation share one atomic word:
 * connect moves to a new generation, disconnect forces idle, and a worker changes the state only
 * while the word still holds its own generation. A dropped connection is reconnected once per
 * failed send, and a failed reconnection ends the worker.
 */
#include "app/email_manager/email_manager.h"

#include <condition_variable>
#include <deque>
#include <iterator>
#include <stdexcept>

#include "app/common/i18n.h"
#include "app/common/logs.h"
#include "app/common/pytext.h"
#include "app/common/threads.h"
#include "app/email_manager/mime.h"
#include "app/email_manager/placeholders.h"
#include "app/email_manager/smtp_client.h"

namespace qv {

using email::SmtpError;
using email::SmtpFailure;
using std::chrono::milliseconds;
using std::chrono::seconds;

std::string_view to_text(EmailState state) {
    switch (state) {
        case EmailState::idle: return "idle";
        case EmailState::connecting: return "connecting";
        case EmailState::connected: return "connected";
        case EmailState::sending: return "sending";
        case EmailState::stopping: return "stopping";
        case EmailState::error: return "error";
    }
    // Reached only for a value outside the enum, such as one cast from the low byte of the state
    // word.
    return "idle";
}

// Uniform over base - spread .. base + spread seconds, a negative spread counting as 0, never
// below 3. Example: base 5 and spread 4 give 1 to 9, and draws of 1 or 2 become 3.
int email::detail::draw_delay(std::mt19937_64& engine, int base, int spread) {
    spread = spread < 0 ? 0 : spread;
    std::uniform_int_distribution<int> draw(-spread, spread);
    const int delay = base + draw(engine);
    return delay < 3 ? 3 : delay;
}

namespace {

// How long the worker waits for a command, and so how often idle_noop runs while nothing is
// queued.
constexpr milliseconds kCommandWait{1000};
constexpr seconds kIdleNoopEvery{30};
constexpr int kNoopEveryMails = 50;

std::string cut(std::string_view text, std::size_t n) { return email::cut_text(text, n); }

// The state word: the connection's generation above the low byte, the state in it. A worker only
// changes the state of its own generation, so a worker that outlived a disconnect cannot touch the next.
constexpr std::uint64_t pack(std::uint64_t gen, EmailState state) {
    // Example: generation 2 puts 0x200 above the low byte, where the state's value sits.
    return (gen << 8) | static_cast<std::uint64_t>(state);
}
constexpr EmailState state_of(std::uint64_t word) { return static_cast<EmailState>(word & 0xff); }
constexpr std::uint64_t gen_of(std::uint64_t word) { return word >> 8; }

// One shape for every kind; the fields a kind does not use stay at their defaults.
struct Command {
    enum class Kind { test, bulk, stop, quit };
    explicit Command(Kind k) : kind(k) {}
    Kind kind;
    std::string to;
    std::string subject;
    std::string body;
    Json contacts;
    int delay_base = 0;
    int delay_random = 0;
    int start_index = 0;
    std::vector<std::string> attachments;
    EmailManager::ResultHook on_result;
};

// A failed connection or reconnection: it ends the worker.
struct ConnectionFailed {
    SmtpError error;
};

// The result of one mail: `reason` is the text shown to the user.
struct Outcome {
    bool success;
    std::string reason;
};

// Picks the user-facing text by failure kind; the server's detail is cut to 100 or 120 characters.
std::string connection_failure_text(const SmtpError& error) {
    switch (error.kind()) {
        case SmtpFailure::auth_rejected:
            // clang-format off
            return tr("Kimlik doğrulama başarısız.\n\nOlası nedenler:\n- Yanlış şifre veya uygulama şifresi\n- 2 Adımlı Doğrulama aktif değil\n- 'Daha az güvenli uygulamalar' kapalı") +
                   // clang-format on
                   "\n\n" + tr("Detay:") + " " + cut(error.what(), 100);
        case SmtpFailure::greeting_rejected:
            return tr("SMTP sunucusuna bağlanılamadı:") + "\n" + cut(error.what(), 100);
        default: return tr("SMTP hatası:") + "\n" + cut(error.what(), 120);
    }
}

std::string value_text(const Json& value) {
    // A value pyjson counts as false gives ""; a string is taken as it is, any other value as its
    // text form.
    if (!pyjson::truthy(value)) return {};
    return value.is_string() ? value.get<std::string>() : pyjson::text_form(value);
}

std::string field(const Json& map, const char* key) {
    const auto it = map.find(key);
    // A missing key gives "", the same as an empty value.
    return it == map.end() ? std::string() : value_text(*it);
}

// Falls back to the plain formatter and then to the template unchanged, so a bad template never
// ends a run.
std::string safe_fmt(const std::string& tmpl, const Json& contact) {
    try {
        return email::format_placeholders(tmpl, contact);
    } catch (...) {
        try {
            return email::format_placeholders_plain(tmpl, contact);
        } catch (...) {
            return tmpl;
        }
    }
}

}  // namespace

// Held through shared_ptr by the manager and every worker, so it outlives a worker the destructor
// detaches.
struct EmailManager::Shared {
    EmailManagerOptions options;
    Clock* clock = nullptr;
    std::atomic<std::uint64_t> word{pack(0, EmailState::idle)};
    std::mutex events_mutex;
    std::condition_variable events_cv;
    std::deque<EmailEvent> events;

    // Each event carries the generation it belongs to; waiters are notified after the lock is
    // released.
    void emit(std::uint64_t gen, std::string name, Json data) {
        {
            std::lock_guard lock(events_mutex);
            events.push_back({std::move(name), std::move(data), gen});
        }
        events_cv.notify_all();
    }

    // Moves this generation's state from one of `from` to `to`; false when it was elsewhere.
    bool change(std::uint64_t gen, std::initializer_list<EmailState> from, EmailState to) {
        // compare_exchange_weak reloads `seen` on failure, so the generation and `from` checks run
        // again on the new word; spurious failures simply retry.
        std::uint64_t seen = word.load();
        for (;;) {
            if (gen_of(seen) != gen) return false;
            bool allowed = false;
            for (EmailState s : from) allowed = allowed || state_of(seen) == s;
            if (!allowed) return false;
            if (word.compare_exchange_weak(seen, pack(gen, to))) return true;
        }
    }
};

// One per connect, shared between the manager (current_, workers_) and its worker thread.
struct EmailManager::Session {
    std::uint64_t gen = 0;
    email::SmtpParams params;
    std::string display_name;
    std::mt19937_64 rng;

    std::mutex queue_mutex;
    std::condition_variable queue_cv;
    std::deque<Command> commands;
    // `stop` ends a bulk run and cuts its pauses short; `abort` is handed to the login so that it
    // can be interrupted.
    std::atomic<bool> stop{false};
    std::atomic<bool> abort{false};

    std::mutex finished_mutex;
    std::condition_variable finished_cv;
    // Set by the thread after Worker::run returns; the destructor and reap_finished_workers wait
    // on it.
    bool finished = false;

    // Worker only: replaced and closed under connection_lock.
    std::mutex connection_lock;
    std::unique_ptr<email::SmtpClient> connection;

    void push(Command command) {
        {
            std::lock_guard lock(queue_mutex);
            commands.push_back(std::move(command));
        }
        queue_cv.notify_all();
    }

    std::optional<Command> pop(milliseconds wait) {
        std::unique_lock lock(queue_mutex);
        // The predicate form covers spurious wake-ups; nullopt means the wait ran out with the
        // queue still empty.
        if (!queue_cv.wait_for(lock, wait, [&] { return !commands.empty(); })) return std::nullopt;
        Command command = std::move(commands.front());
        commands.pop_front();
        return command;
    }
};

namespace {

// The worker's side: the connection procedure, the command loop, bulk runs and sending.
class Worker {
public:
    // Holding both shared_ptrs keeps the references s_ and clock_ valid for the whole thread.
    // Those two are built from shared_ and session_, which must stay declared before them.
    Worker(std::shared_ptr<EmailManager::Shared> shared, std::shared_ptr<EmailManager::Session> session)
        : shared_(std::move(shared)), session_(std::move(session)), s_(*session_), clock_(*shared_->clock) {}

    void run() {
        const email::SmtpParams& p = s_.params;
        shared_->emit(s_.gen, "status", tr("SMTP bağlantısı:") + " " + p.host + ":" + std::to_string(p.port));
        try {
            open_connection();
            // Succeeds only while this generation is still connecting; after a disconnect the
            // state stays idle and no "connected" event goes out.
            if (shared_->change(s_.gen, {EmailState::connecting}, EmailState::connected))
                shared_->emit(s_.gen, "connected", tr("SMTP bağlandı:") + " " + p.email_addr);
            // Returns only on a quit command; each failure arrives as an exception.
            command_loop();
        } catch (const ConnectionFailed& failed) {
            end_on_failure(connection_failure_text(failed.error));
        } catch (const std::exception& error) {
            end_on_failure(tr("SMTP hatası:") + "\n" + cut(error.what(), 120));
        } catch (...) {
            end_on_failure(tr("SMTP hatası:") + "\n" + "unknown failure");
        }
        // Runs after a normal end and after every failure alike.
        close_connection();
    }

private:
    std::shared_ptr<EmailManager::Shared> shared_;
    std::shared_ptr<EmailManager::Session> session_;
    EmailManager::Session& s_;
    Clock& clock_;
    // Time of the last command sent to the server; the idle NOOP is timed from it.
    std::chrono::steady_clock::time_point last_use_{};
    // The bulk run under way: its counts so far.
    struct RunCounts {
        int sent = 0;
        int failed = 0;
        int total = 0;
    };
    std::optional<RunCounts> run_;
    // Why the connection is gone for good: a reconnection failed. The worker ends once the mail under way
    // (and a stopped run) has been reported.
    std::optional<SmtpError> lost_;

    void emit_done(const RunCounts& counts) {
        Json done = Json::object();
        done["sent"] = counts.sent;
        done["failed"] = counts.failed;
        done["total"] = counts.total;
        shared_->emit(s_.gen, "done", std::move(done));
    }

    // The worker ends on a failure: `error` while this connection still owns the state. A run always hears of
    // its end once, also one still queued behind the mail that failed: when the user disconnected meanwhile (the
    // state is no longer ours) the error is not reported and the run ends as a stopped one, with `done`; so does
    // a queued run that was stopped, which never sent a mail.
    void end_on_failure(const std::string& text) {
        const bool reported =
            shared_->change(s_.gen,
                            {EmailState::connecting, EmailState::connected, EmailState::sending, EmailState::stopping},
                            EmailState::error);
        if (run_) {
            if (!reported) emit_done(*run_);
            run_.reset();
        } else if (const std::optional<RunCounts> queued = queued_run(); queued && (s_.stop || !reported)) {
            emit_done(*queued);
        }
        // When both are sent, `done` is emitted before `error`.
        if (reported) shared_->emit(s_.gen, "error", text);
    }

    // A bulk run still waiting in the queue (the tab queues one at most per connection): its counts, none sent.
    std::optional<RunCounts> queued_run() {
        std::lock_guard lock(s_.queue_mutex);
        for (const Command& command : s_.commands)
            if (command.kind == Command::Kind::bulk)
                return RunCounts{0, 0, command.contacts.is_array() ? static_cast<int>(command.contacts.size()) : 0};
        return std::nullopt;
    }

    void open_connection() {
        std::unique_ptr<email::SmtpClient> client;
        try {
            // Any failure, SMTP or otherwise, becomes ConnectionFailed, so run and reconnect each
            // deal with one type.
            client = email::smtp_open_and_login(s_.params, shared_->options.io_timeout, &s_.abort);
        } catch (const SmtpError& error) {
            throw ConnectionFailed{error};
        } catch (const std::exception& error) {
            throw ConnectionFailed{SmtpError(SmtpFailure::connection, error.what())};
        }
        // The new client is stored under connection_lock, and last_use_ restarts the idle timer.
        std::lock_guard lock(s_.connection_lock);
        s_.connection = std::move(client);
        last_use_ = clock_.monotonic();
    }

    void close_connection() noexcept {
        std::lock_guard lock(s_.connection_lock);
        if (s_.connection) s_.connection->quit();
        s_.connection.reset();
    }

    // Drops the old connection and logs in afresh; false (and no connection) when that fails.
    bool reconnect() {
        close_connection();
        try {
            open_connection();
            return true;
        } catch (const ConnectionFailed& failed) {
            // lost_ keeps the error; command_loop and run_bulk check it after each command and
            // each mail.
            lost_ = failed.error;
            return false;
        }
    }

    void command_loop() {
        for (;;) {
            std::optional<Command> command = s_.pop(kCommandWait);
            if (!command) {
                idle_noop();
                continue;
            }
            switch (command->kind) {
                case Command::Kind::quit: return;
                // The flag is already set by stop_sending; with no run under way it simply stays
                // set until send_bulk clears it.
                case Command::Kind::stop: s_.stop = true; break;
                case Command::Kind::test: run_test(*command); break;
                case Command::Kind::bulk: run_bulk(*command); break;
            }
            // A command whose reconnection failed ends the worker through run's handler.
            if (lost_) throw ConnectionFailed{*lost_};
        }
    }

    void idle_noop() {
        // Nothing to keep alive without an open connection.
        if (!s_.connection || !s_.connection->is_open()) return;
        if (clock_.monotonic() - last_use_ < kIdleNoopEvery) return;
        try {
            s_.connection->noop();
        } catch (const std::exception&) {
            // A broken connection stays until a send meets it and reconnects.
        }
        // Updated even after a failed NOOP, so a broken connection is probed again only after
        // another 30 seconds, not on every empty wait.
        last_use_ = clock_.monotonic();
    }

    void run_test(const Command& command) {
        std::string address = primary_email(std::string_view(command.to));
        // With no address piece, the raw text is used, so the test result shows what was typed and
        // send_one refuses it.
        if (address.empty()) address = command.to;
        const Outcome outcome = send_one(address, command.subject, command.body, command.attachments);
        Json data = Json::object();
        data["email"] = address;
        data["success"] = outcome.success;
        data["reason"] = outcome.reason;
        shared_->emit(s_.gen, "test_result", std::move(data));
    }

    void run_bulk(const Command& command) {
        const Json& list = command.contacts;
        const int total = list.is_array() ? static_cast<int>(list.size()) : 0;
        // run_ is set before the type check, so end_on_failure can report the counts of a bad
        // list.
        run_ = RunCounts{0, 0, total};
        if (!list.is_array()) throw std::runtime_error("recipient list is not a list");
        int& sent = run_->sent;
        int& failed = run_->failed;
        int since_noop = 0;
        // Indexes below start_index are skipped but still counted in total; sent and failed count
        // only the mails of this run.
        for (int index = 0; index < total; ++index) {
            if (s_.stop) break;
            if (index < command.start_index) continue;
            const Json& contact = list[static_cast<std::size_t>(index)];
            if (!contact.is_object()) throw std::runtime_error("recipient " + std::to_string(index) + " is not a map");

            // "email" is tried before "mail", and "title" before "firma".
            std::string raw = field(contact, "email");
            if (raw.empty()) raw = field(contact, "mail");
            raw = pytext::strip(raw);
            const std::string address = primary_email(std::string_view(raw));
            std::string name = field(contact, "title");
            if (name.empty()) name = field(contact, "firma");

            // Reports counts as they stand after this mail. An exception from on_result is logged
            // and dropped, so the run goes on and the event is still emitted.
            auto report = [&](const std::string& email, const Outcome& outcome) {
                Json data = Json::object();
                data["index"] = index;
                data["total"] = total;
                data["email"] = email;
                data["name"] = name;
                data["success"] = outcome.success;
                data["reason"] = outcome.reason;
                data["sent"] = sent;
                data["failed"] = failed;
                if (command.on_result) {
                    try {
                        command.on_result(data);
                    } catch (const std::exception& error) {
                        logs::diag_block("EMAIL", std::string("result not recorded: ") + error.what());
                    } catch (...) {
                    }
                }
                shared_->emit(s_.gen, "result", std::move(data));
            };
            // A contact without an address counts as failed without contacting the server.
            if (address.empty()) {
                ++failed;
                report("\u2014", {false, tr("E-posta adresi yok")});
                continue;
            }
            // Templates see the single chosen address in both fields rather than the raw
            // multi-address value.
            Json filled_for = contact;
            if (address != raw) {
                filled_for["email"] = address;
                filled_for["mail"] = address;
            }
            const std::string subject = safe_fmt(command.subject, filled_for);
            const std::string body = safe_fmt(command.body, filled_for);
            const Outcome outcome = send_one(address, subject, body, command.attachments);
            (outcome.success ? sent : failed) += 1;
            report(address, outcome);

            // Every 50 mails a NOOP keeps the connection alive; if it fails, keep_alive
            // reconnects, and a failed reconnection sets lost_.
            if (++since_noop >= kNoopEveryMails) {
                since_noop = 0;
                keep_alive();
            }
            // Without a connection the run cannot go on: a stopped run ends as stopped runs do, any other
            // ends in the error (the rest of the list waits for a resume instead of failing mail by mail).
            if (lost_) {
                if (s_.stop) break;
                throw ConnectionFailed{*lost_};
            }
            // No pause after the last contact or once a stop has been asked for.
            if (!s_.stop && index != total - 1) pause_between(command.delay_base, command.delay_random);
        }
        // Returns to connected only if this generation is still sending or stopping; after a
        // disconnect the state is left alone.
        shared_->change(s_.gen, {EmailState::sending, EmailState::stopping}, EmailState::connected);
        const RunCounts counts = *run_;
        run_.reset();
        // Every run that reaches this point reports `done` once.
        emit_done(counts);
    }

    void keep_alive() {
        if (!s_.connection) return;
        try {
            s_.connection->noop();
            last_use_ = clock_.monotonic();
        } catch (const std::exception&) {
            reconnect();
        }
    }

    void pause_between(int base, int spread) {
        const int delay = email::detail::draw_delay(s_.rng, base, spread);
        // Sleeps one second at a time and checks `stop` before each, so a stop takes effect within
        // about a second. Example: delay 10 means up to ten one-second sleeps.
        for (int second = 0; second < delay; ++second) {
            if (s_.stop) return;
            clock_.sleep_for(seconds{1});
        }
    }

    std::string build(const std::string& to, const std::string& subject, const std::string& body,
                      const std::vector<std::string>& attachments) const {
        email::MimeSources sources;
        // The message date comes from the manager's clock; random bytes come from the options when
        // given, otherwise from the default MIME sources.
        sources.now = [this] { return clock_.now(); };
        sources.random_bytes = shared_->options.random_bytes
                                   ? shared_->options.random_bytes
                                   : std::function<std::string(std::size_t)>(email::default_mime_sources().random_bytes);
        return email::build_mime_message(
            {s_.params.email_addr, s_.display_name, to, subject, body, attachments}, sources);
    }

    void transmit(const std::string& to, const std::string& subject, const std::string& body,
                  const std::vector<std::string>& attachments) {
        if (!s_.connection) throw std::runtime_error("not connected to an SMTP server");
        const std::string message = build(to, subject, body, attachments);
        // The account address is also the envelope sender.
        s_.connection->send_mail(s_.params.email_addr, to, message);
        last_use_ = clock_.monotonic();
    }

    Outcome send_one(const std::string& to, const std::string& subject, const std::string& body,
                     const std::vector<std::string>& attachments) {
        // An invalid recipient or account address fails without contacting the server.
        if (!email::is_sendable_address(to) || !email::is_sendable_address(s_.params.email_addr))
            return {false, tr("Geçersiz e-posta adresi")};
        try {
            transmit(to, subject, body, attachments);
            return {true, tr("Gönderildi")};
        } catch (const SmtpError& error) {
            switch (error.kind()) {
                case SmtpFailure::recipient_refused: return {false, tr("Alıcı reddedildi")};
                case SmtpFailure::sender_refused: return {false, tr("Gönderici reddedildi (gönderim sınırı olabilir)")};
                case SmtpFailure::data_refused: return {false, tr("Veri hatası:") + " " + cut(error.what(), 50)};
                // Only a dropped connection leads to one reconnection and one more attempt below.
                case SmtpFailure::disconnected: break;
                default: return {false, cut(error.what(), 60)};
            }
        } catch (const std::exception& error) {
            return {false, cut(error.what(), 60)};
        }
        // reconnect has stored its failure in lost_, which run_bulk and command_loop then act on.
        if (!reconnect()) return {false, tr("Bağlantı koptu:") + " " + cut(lost_->what(), 50)};
        try {
            transmit(to, subject, body, attachments);
            return {true, tr("Gönderildi (yeniden bağlantı)")};
        } catch (const std::exception& error) {
            return {false, tr("Bağlantı koptu:") + " " + cut(error.what(), 50)};
        }
    }
};

}  // namespace

EmailManager::EmailManager(EmailManagerOptions options) : shared_(std::make_shared<Shared>()) {
    // The clock is read before `options` is moved into Shared.
    shared_->clock = options.clock ? options.clock : &system_clock();
    shared_->options = std::move(options);
}

EmailManager::~EmailManager() {
    std::vector<std::pair<std::shared_ptr<Session>, std::thread>> workers;
    {
        std::lock_guard lock(sessions_mutex_);
        // The workers are taken out under the lock and signalled after it is released.
        workers = std::move(workers_);
        current_.reset();
    }
    for (auto& [session, thread] : workers) {
        // abort interrupts a login under way, stop ends a run and its pause, and quit ends the
        // command loop.
        session->abort = true;
        session->stop = true;
        session->push(Command(Command::Kind::quit));
    }
    // One deadline for all workers, so the whole destructor waits at most join_bound, not
    // join_bound per worker.
    const auto deadline = std::chrono::steady_clock::now() + shared_->options.join_bound;
    for (auto& [session, thread] : workers) {
        std::unique_lock lock(session->finished_mutex);
        const bool ended = session->finished_cv.wait_until(lock, deadline, [&] { return session->finished; });
        lock.unlock();
        // A worker stuck past the bound holds only shared state; it ends on its own.
        if (ended) {
            thread.join();
        } else {
            thread.detach();
        }
    }
}

void EmailManager::reap_finished_workers() {
    // Called from connect with sessions_mutex_ held; only threads that have set `finished` are
    // joined.
    for (auto it = workers_.begin(); it != workers_.end();) {
        bool finished = false;
        {
            std::lock_guard lock(it->first->finished_mutex);
            finished = it->first->finished;
        }
        if (finished) {
            it->second.join();
            it = workers_.erase(it);
        } else {
            ++it;
        }
    }
}

bool EmailManager::connect(const std::string& smtp_host, int smtp_port, const std::string& email_addr,
                           const std::string& password, bool use_tls, bool use_ssl,
                           const std::string& display_name) {
    std::uint64_t seen = shared_->word.load();
    std::uint64_t gen = 0;
    for (;;) {
        const EmailState now = state_of(seen);
        // A new connection starts only from idle or error.
        if (now != EmailState::idle && now != EmailState::error) return false;
        // Every successful connect moves to the next generation, so the change calls of an older
        // worker fail from now on.
        gen = gen_of(seen) + 1;
        if (shared_->word.compare_exchange_weak(seen, pack(gen, EmailState::connecting))) break;
    }
    auto session = std::make_shared<Session>();
    session->gen = gen;
    session->params.host = smtp_host;
    session->params.port = smtp_port;
    session->params.use_tls = use_tls;
    session->params.use_ssl = use_ssl;
    session->params.email_addr = email_addr;
    session->params.password = password;
    session->params.extra_root_pems = shared_->options.extra_root_pems;
    session->display_name = display_name;
    // A seed from the options makes the delay draws repeatable.
    session->rng.seed(shared_->options.seed ? *shared_->options.seed : std::random_device{}());
    shared_->emit(gen, "status", tr("SMTP sunucusuna bağlanılıyor…"));

    std::lock_guard lock(sessions_mutex_);
    reap_finished_workers();
    current_ = session;
    std::thread thread = spawn_thread("email-smtp", [shared = shared_, session] {
        Worker(shared, session).run();
        {
            std::lock_guard done(session->finished_mutex);
            // Set after run returns; run catches every exception, so this line is reached whenever
            // run comes back.
            session->finished = true;
        }
        session->finished_cv.notify_all();
    });
    workers_.emplace_back(session, std::move(thread));
    return true;
}

void EmailManager::disconnect() {
    {
        std::lock_guard lock(sessions_mutex_);
        if (current_) {
            current_->stop = true;
            current_->push(Command(Command::Kind::quit));
            // The worker ends by itself; its thread is joined later by reap_finished_workers or
            // the destructor.
            current_.reset();
        }
    }
    std::uint64_t seen = shared_->word.load();
    // Forces idle whatever the state, keeping the generation, so the next connect still counts up;
    // the worker's own state changes fail from then on.
    while (!shared_->word.compare_exchange_weak(seen, pack(gen_of(seen), EmailState::idle))) {
    }
    // `seen` holds the word just replaced; "disconnected" is emitted even when the manager was
    // already idle.
    shared_->emit(gen_of(seen), "disconnected", nullptr);
}

void EmailManager::send_test(const std::string& to_email, const std::string& subject, const std::string& body,
                             const std::vector<std::string>& attachments) {
    std::lock_guard lock(sessions_mutex_);
    // Ignored, without an event, unless this session is connected.
    if (state() != EmailState::connected || !current_) return;
    Command command{Command::Kind::test};
    command.to = to_email;
    command.subject = subject;
    command.body = body;
    command.attachments = attachments;
    current_->push(std::move(command));
}

void EmailManager::send_bulk(const Json& contacts, const std::string& subject_template,
                             const std::string& body_template, int delay_base, int delay_random, int start_index,
                             const std::vector<std::string>& attachments, ResultHook on_result) {
    std::lock_guard lock(sessions_mutex_);
    // Moves to sending here, before the worker takes the command, so a second send_bulk is
    // refused; a stop left from an earlier run is cleared.
    if (!current_ || !shared_->change(current_->gen, {EmailState::connected}, EmailState::sending)) return;
    current_->stop = false;
    Command command{Command::Kind::bulk};
    command.contacts = contacts;
    command.subject = subject_template;
    command.body = body_template;
    command.delay_base = delay_base;
    command.delay_random = delay_random;
    command.start_index = start_index;
    command.attachments = attachments;
    command.on_result = std::move(on_result);
    current_->push(std::move(command));
}

void EmailManager::stop_sending() {
    std::lock_guard lock(sessions_mutex_);
    // Only a run under way can be stopped; a late stop leaves the state alone.
    if (!current_ || !shared_->change(current_->gen, {EmailState::sending}, EmailState::stopping)) return;
    current_->stop = true;
    // The flag stops the run at its next check; the queued command itself only sets the flag
    // again.
    current_->push(Command(Command::Kind::stop));
}

EmailState EmailManager::state() const { return state_of(shared_->word.load()); }

std::uint64_t EmailManager::connection() const { return gen_of(shared_->word.load()); }

std::vector<EmailEvent> EmailManager::take_events() {
    std::lock_guard lock(shared_->events_mutex);
    std::vector<EmailEvent> taken(std::make_move_iterator(shared_->events.begin()),
                                  std::make_move_iterator(shared_->events.end()));
    // Drains every waiting event at once, oldest first.
    shared_->events.clear();
    return taken;
}

void EmailManager::put_back_events(std::vector<EmailEvent> events) {
    if (events.empty()) return;
    {
        std::lock_guard lock(shared_->events_mutex);
        // Put-back events go to the end, behind any emitted in the meantime.
        for (EmailEvent& event : events) shared_->events.push_back(std::move(event));
    }
    shared_->events_cv.notify_all();
}

// A zero wait: returns an event only if one is already waiting.
std::optional<EmailEvent> EmailManager::next_event() { return wait_event(milliseconds{0}); }

std::optional<EmailEvent> EmailManager::wait_event(milliseconds timeout) {
    std::unique_lock lock(shared_->events_mutex);
    if (!shared_->events_cv.wait_for(lock, timeout, [&] { return !shared_->events.empty(); })) return std::nullopt;
    EmailEvent event = std::move(shared_->events.front());
    shared_->events.pop_front();
    return event;
}

std::string EmailManager::fmt(std::string_view tmpl, const Json& contact) {
    // Unlike safe_fmt in the worker, this lets the formatter's exceptions reach the caller.
    return email::format_placeholders(tmpl, contact);
}

}  // namespace qv
