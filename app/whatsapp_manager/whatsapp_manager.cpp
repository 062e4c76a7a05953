/*
 * Runs the companion process and turns its line-by-line JSON output into events on the manager's
 * queue. connect starts a process under a new generation number; each output line goes through
 * handle_line to handle_node_event, and end of output runs cleanup for that generation, which
 * retires the process, fails waiting bulk sends and marks cleanup done. Requests carry counter ids
 * recorded in pending_, so sendResult and profileResult answers find their waiter. proc_mu_ guards
 * the process, proxy, generation and cleanup flag, and pending_mu_ guards the pending map.
 */
#include "app/whatsapp_manager/whatsapp_manager.h"

#include <sys/stat.h>

#include "app/common/crypto.h"
#include "app/common/i18n.h"
#include "app/common/logs.h"
#include "app/common/paths.h"
#include "app/common/pytext.h"
#include "app/common/threads.h"
#include "app/email_manager/email_manager.h"
#include "app/whatsapp_manager/send_rules.h"

namespace qv::whatsapp_manager {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

constexpr std::string_view PROXY_REFUSED_TEXT =
    "Proxy ayarlari gecersiz. Format kontrolu:\n  server: http://host:port  veya  socks5://host:port\n"
    "Proxy Yonetimi'nden testi calistirin.";
constexpr std::string_view LOGOUT_TEXT =
    "Oturum sonlandi. Yeni QR kod hazirlaniyor...\nTelefonunuzdan QR kodu okutmaniz gerekecek.";

// A field as text: a text as it is, nothing for null or missing, any other value in its JSON form.
std::string text_of(const Json& obj, std::string_view key) {
    // Non-text values come back in JSON text form, so a numeric reqId still matches the string ids
    // from next_req_id.
    const auto it = obj.find(key);
    if (it == obj.end() || it->is_null()) return {};
    if (it->is_string()) return it->get<std::string>();
    return pyjson::text_form(*it);
}

bool flag_of(const Json& obj, std::string_view key) {
    const auto it = obj.find(key);
    // A missing key is false; any other value follows pyjson's truthiness.
    return it != obj.end() && pyjson::truthy(*it);
}

}  // namespace

std::string_view to_text(WAState state) {
    switch (state) {
        case WAState::IDLE: return "idle";
        case WAState::CONNECTING: return "connecting";
        case WAState::WAITING_QR: return "waiting_qr";
        case WAState::CONNECTED: return "connected";
        case WAState::SENDING: return "sending";
        case WAState::STOPPING: return "stopping";
        case WAState::ERROR: return "error";
    }
    // Reached only for a value outside the listed states.
    return "idle";
}

fs::path default_profile_dir() { return paths::qv_appdata() / "whatsapp_session"; }
fs::path slot_profile_dir(int n) { return paths::qv_appdata() / ("whatsapp_session_" + std::to_string(n)); }

WhatsAppManager::WhatsAppManager(fs::path profile_dir, Json proxy, std::string default_country_code,
                                 WhatsAppManagerOptions options)
    : profile_dir_(profile_dir.empty() ? default_profile_dir() : std::move(profile_dir)),
      cc_(std::move(default_country_code)),
      options_(std::move(options)),
      clock_(options_.clock ? *options_.clock : system_clock()),
      proxy_(std::move(proxy)),
      gap_rng_(options_.seed ? *options_.seed : std::random_device{}()) {
    // An empty code becomes "90", and one leading plus is removed: "+44" becomes "44".
    if (cc_.empty()) cc_ = "90";
    if (cc_.front() == '+') cc_.erase(0, 1);
}

WhatsAppManager::~WhatsAppManager() {
    // disconnect stops the bulk token, and stop_sending answers the waiting bulk sends, so the
    // bulk thread can finish before the join below.
    disconnect();
    stop_sending();
    {
        std::lock_guard lock(threads_mu_);
        // A stop request lets each delayed-kill thread skip its kill and end without waiting out
        // the delay.
        for (auto& k : kill_threads_) k.thread.request_stop();
    }
    std::vector<KillThread> kills;
    std::thread bulk;
    {
        std::lock_guard lock(threads_mu_);
        kills = std::move(kill_threads_);
        bulk = std::move(bulk_thread_);
    }
    // Clearing the vector destroys the jthreads, which joins them, after threads_mu_ has been
    // released.
    kills.clear();  // joins
    if (bulk.joinable()) bulk.join();
    // End the companion now instead of after the kill delay, and let its reader run the cleanup.
    std::shared_ptr<platform::Process> current;
    {
        std::lock_guard lock(proc_mu_);
        current = proc_;
    }
    if (current) current->kill_tree();
    current.reset();
    {
        std::unique_lock lock(proc_mu_);
        // Waits up to cleanup_wait for the reader's cleanup to retire proc_; a process still held
        // after that is retired here.
        cleanup_cv_.wait_for(lock, options_.timing.cleanup_wait, [this] { return !proc_; });
        if (proc_) retired_.push_back(std::move(proc_));
    }
    // Readers may still hold a handle for a moment while they finish; each process goes once only this
    // manager holds it, so none is destroyed on its own reader.
    for (int i = 0; i < 2000; ++i) {
        reap_retired();
        std::lock_guard lock(proc_mu_);
        if (retired_.empty()) break;
        std::this_thread::sleep_for(5ms);
    }
    std::vector<std::shared_ptr<platform::Process>> rest;
    {
        std::lock_guard lock(proc_mu_);
        // Whatever is still retired is moved out and destroyed at the end of this scope, outside
        // proc_mu_.
        rest = std::move(retired_);
    }
}

void WhatsAppManager::set_proxy(Json proxy) {
    std::lock_guard lock(proc_mu_);
    proxy_ = std::move(proxy);
}

Json WhatsAppManager::proxy() const {
    std::lock_guard lock(proc_mu_);
    return proxy_;
}

bool WhatsAppManager::cleanup_done() const {
    std::lock_guard lock(proc_mu_);
    return cleanup_done_;
}

std::string WhatsAppManager::normalize_phone(std::string_view raw) const {
    return whatsapp_manager::normalize_phone(raw, cc_);
}

std::string WhatsAppManager::fmt(std::string_view tmpl, const Json& contact) { return EmailManager::fmt(tmpl, contact); }

std::string WhatsAppManager::next_req_id() {
    std::lock_guard lock(req_mu_);
    // Ids are decimal text from a counter for each manager ("1", "2", ...), so none repeats while
    // the manager lives.
    return std::to_string(++req_counter_);
}

// ---- the companion process ----------------------------------------------------------------------

void WhatsAppManager::reap_retired() {
    std::vector<std::shared_ptr<platform::Process>> done;
    {
        std::lock_guard lock(proc_mu_);
        for (auto it = retired_.begin(); it != retired_.end();) {
            // Reaped only when this list holds the last handle and the output has ended, so no
            // reader thread is ever joined from itself.
            if (it->use_count() == 1 && (*it)->wait_output_for(0ms)) {
                done.push_back(std::move(*it));
                it = retired_.erase(it);
            } else {
                ++it;
            }
        }
    }
    // Destroyed here, outside the lock: each destructor joins its readers, whose cleanup takes the lock.
}

void WhatsAppManager::fail_start(std::string text) {
    // Called from connect with proc_mu_ held; setting cleanup_done_ lets the next connect go ahead
    // without waiting out cleanup_wait.
    state_ = WAState::ERROR;
    post_event("error", std::move(text));
    cleanup_done_ = true;
    cleanup_cv_.notify_all();
}

void WhatsAppManager::connect() {
    // Reaped before proc_mu_ is taken, because reaping takes that lock itself.
    reap_retired();
    std::unique_lock lock(proc_mu_);
    const WAState s = state_.load();
    // Only an idle or failed manager starts a companion; a call while connecting, connected or
    // sending is ignored.
    if (s != WAState::IDLE && s != WAState::ERROR) return;
    state_ = WAState::CONNECTING;

    std::vector<Pending> orphans;
    if (!cleanup_cv_.wait_for(lock, options_.timing.cleanup_wait, [this] { return cleanup_done_; })) {
        // The earlier companion did not end in time: end it here. Its late cleanup finds a newer
        // generation and leaves this start alone, so its waiting sends are failed now.
        if (proc_) {
            proc_->kill_tree();
            proc_->close_input();
            retired_.push_back(std::move(proc_));
        }
        std::lock_guard plock(pending_mu_);
        // Entries are moved out so their callbacks can run after the locks are released.
        for (auto& [id, p] : pending_) orphans.push_back(std::move(p));
        pending_.clear();
    }
    cleanup_done_ = false;
    clear_bulk_stop();

    // The folder holds the login: for this user only.
    paths::make_private_dir(profile_dir_);
    post_event("status", "WhatsApp motoru baslatiliyor...");

    CompanionCommand command;
    try {
        // An injected locator, when set, replaces the file search.
        command = options_.locate ? options_.locate() : find_wa_sender();
    } catch (const std::exception& e) {
        fail_start(std::string("wa_sender bulunamadi: ") + e.what());
        return;
    }

    platform::ProcessOptions po;
    po.argv = command.argv;
    po.working_dir = command.working_dir;
    po.extra_env = options_.extra_env;
    po.writable_input = true;
    po.separate_error = true;
    po.max_line_bytes = options_.timing.max_line_bytes;
    po.drop_long_lines = true;
    // Each start raises the generation; both handlers capture it, so a lagging reader of an older
    // process is ignored by handle_line and cleanup.
    const std::uint64_t gen = ++generation_;
    platform::ProcessHandlers handlers;
    handlers.on_line = [this, gen](std::string line) { handle_line(gen, line); };
    handlers.on_output_end = [this, gen] { cleanup(gen); };
    try {
        proc_ = platform::Process::start_with(po, std::move(handlers));
    } catch (const std::exception& e) {
        fail_start(std::string("WhatsApp motoru baslatilamadi: ") + e.what());
        return;
    }
    logs::diag_block("WA_SENDER", pytext::join(command.argv, " "), "started in " + command.working_dir.string());

    Json request{{"cmd", "connect"}, {"sessionDir", profile_dir_.string()}};
    // The proxy is attached only when it is an object with at least one entry.
    const bool with_proxy = proxy_.is_object() && !proxy_.empty();
    if (with_proxy) request["proxy"] = proxy_;
    std::shared_ptr<platform::Process> p = proc_;
    // Unlocked before the orphan callbacks, the events and the write; p keeps the process alive
    // meanwhile.
    lock.unlock();

    for (auto& o : orphans)
        if (o.kind == PendingKind::bulk_cb && o.callback) o.callback(Json{{"ok", false}, {"error", "connection_lost"}});
    if (with_proxy) post_event("status", "Proxy ile baglaniyor...");
    p->write_line(pyjson::dumps(request));
}

void WhatsAppManager::disconnect() {
    set_bulk_stop();
    std::shared_ptr<platform::Process> p;
    {
        std::lock_guard lock(proc_mu_);
        p = proc_;
    }
    // Idle before "quit": a companion that ends at once then leaves its cleanup nothing to report, so
    // one "disconnected" comes in all.
    state_ = WAState::IDLE;
    if (p && p->running()) {
        p->write_line(pyjson::dumps(Json{{"cmd", "quit"}}));
        // The companion is asked to quit first; the delayed kill ends it after kill_after if it is
        // still running.
        start_delayed_kill(p);
    }
    p.reset();
    post_event("disconnected");
    reap_retired();
}

void WhatsAppManager::start_delayed_kill(std::weak_ptr<platform::Process> process) {
    auto finished = std::make_shared<std::atomic<bool>>(false);
    const auto delay = options_.timing.kill_after;
    std::lock_guard lock(threads_mu_);
    // Threads of earlier disconnects that have ended are joined here.
    std::erase_if(kill_threads_, [](const KillThread& k) { return k.finished->load(); });
    kill_threads_.push_back(KillThread{
        std::jthread([process = std::move(process), finished, delay](std::stop_token stop) {
            std::mutex mu;
            std::condition_variable_any cv;
            std::unique_lock lock(mu);
            // Only this process: a companion started by a later connect is never touched.
            cv.wait_for(lock, stop, delay, [] { return false; });
            if (!stop.stop_requested())
                if (auto p = process.lock(); p && p->running()) p->kill_tree();
            finished->store(true);
        }),
        finished});
}

bool WhatsAppManager::send_cmd(const Json& request) {
    std::shared_ptr<platform::Process> p;
    {
        std::lock_guard lock(proc_mu_);
        p = proc_;
    }
    // False when there is no process, it has exited, or the write fails; callers then drop their
    // pending entry.
    return p && p->running() && p->write_line(pyjson::dumps(request));
}

bool WhatsAppManager::companion_alive() {
    std::lock_guard lock(proc_mu_);
    return proc_ && proc_->running();
}

void WhatsAppManager::handle_line(std::uint64_t generation, const std::string& line) {
    {
        std::lock_guard lock(proc_mu_);
        // Compared under proc_mu_, the lock connect holds when it raises generation_.
        if (generation != generation_) return;  // an earlier companion still talking
    }
    const std::string text = pytext::strip(line);
    if (text.empty()) return;
    const auto event = pyjson::try_loads(text);
    // Blank lines, non-JSON text and JSON that is not an object are skipped.
    if (!event || !event->is_object()) return;
    try {
        handle_node_event(*event);
    } catch (...) {
        // One bad event must not stop the reading.
    }
}

void WhatsAppManager::handle_node_event(const Json& ev) {
    const auto it = ev.find("event");
    if (it == ev.end() || !it->is_string()) return;
    const std::string name = it->get<std::string>();
    if (name == "qr") {
        std::string bytes;
        try {
            // A bad base64 payload still posts a qr event, with empty bytes.
            bytes = crypto::base64_decode(text_of(ev, "data"));
        } catch (const std::exception&) {
            bytes.clear();
        }
        state_ = WAState::WAITING_QR;
        post_event("qr", Json::binary(std::vector<std::uint8_t>(bytes.begin(), bytes.end())));
    } else if (name == "connecting") {
        state_ = WAState::CONNECTING;
        post_event("status", "WhatsApp'a baglaniyor...");
    } else if (name == "connected") {
        std::string me = text_of(ev, "me");
        state_ = WAState::CONNECTED;
        post_event("connected", me.empty() ? std::string("WhatsApp bagli") : me);
    } else if (name == "disconnected") {
        // A proxy build failure is final (ERROR). Any other disconnect is treated as a reconnect
        // in progress, and a logout flag only changes the status text.
        if (text_of(ev, "reason") == "proxy_build_failed") {
            state_ = WAState::ERROR;
            post_event("disconnected");
            post_event("error", std::string(PROXY_REFUSED_TEXT));
        } else {
            state_ = WAState::CONNECTING;
            post_event("status", flag_of(ev, "logout") ? std::string(LOGOUT_TEXT) : qv::tr("Bağlantı yenileniyor..."));
        }
    } else if (name == "sendResult") {
        handle_send_result(ev);
    } else if (name == "profileResult") {
        handle_profile_result(ev);
    } else if (name == "incomingMessage") {
        // A missing or null timestamp is reported as 0.
        Json ts = ev.contains("ts") && !ev["ts"].is_null() ? ev["ts"] : Json(0);
        post_event("incoming", Json{{"from", text_of(ev, "from")},
                              {"msg_id", text_of(ev, "id")},
                              {"text", text_of(ev, "text")},
                              {"ts", ts},
                              {"has_media", flag_of(ev, "hasMedia")}});
    } else if (name == "error") {
        const std::string scope = text_of(ev, "scope");
        const std::string reason = text_of(ev, "reason");
        // A scope is put in brackets before the reason: "[x] reason".
        post_event("error", scope.empty() ? reason : "[" + scope + "] " + reason);
    }
}

void WhatsAppManager::handle_send_result(const Json& ev) {
    std::optional<Pending> entry;
    {
        std::lock_guard lock(pending_mu_);
        auto it = pending_.find(text_of(ev, "reqId"));
        // An unknown id is dropped, such as an answer after a timeout or after stop_sending
        // removed its entry.
        if (it == pending_.end()) return;
        entry = std::move(it->second);
        // Removed under the lock before the callback runs, so each answer is delivered at most
        // once.
        pending_.erase(it);
    }
    const bool ok = flag_of(ev, "ok");
    if (entry->kind == PendingKind::test) {
        post_event("test_result", Json{{"phone", entry->phone},
                                 {"success", ok},
                                 {"reason", ok ? std::string(SENT_TEXT) : friendly_error(text_of(ev, "error"))}});
    } else if (entry->kind == PendingKind::bulk_cb && entry->callback) {
        try {
            entry->callback(ev);
        } catch (...) {
        }
    }
}

void WhatsAppManager::handle_profile_result(const Json& ev) {
    std::optional<Pending> entry;
    {
        std::lock_guard lock(pending_mu_);
        auto it = pending_.find(text_of(ev, "reqId"));
        // Only a profile request's entry: an answer with a send's id leaves that send waiting.
        if (it == pending_.end() || it->second.kind != PendingKind::profile_cb) return;
        entry = std::move(it->second);
        pending_.erase(it);
    }
    if (!entry->callback) return;
    try {
        // A failed answer, or one without data, reaches the callback as null.
        entry->callback(flag_of(ev, "ok") && ev.contains("data") ? ev["data"] : Json());
    } catch (...) {
    }
}

void WhatsAppManager::cleanup(std::uint64_t generation) {
    {
        std::lock_guard lock(proc_mu_);
        // An earlier companion's end: a later start is not its business.
        if (!proc_ || generation != generation_) return;
        // The process tree is killed and its input closed before the handle is retired.
        proc_->kill_tree();
        proc_->close_input();
        retired_.push_back(std::move(proc_));
    }
    std::map<std::string, Pending> taken;
    {
        std::lock_guard lock(pending_mu_);
        // Swapped out so the callbacks run without pending_mu_.
        taken.swap(pending_);
    }
    const Json lost{{"ok", false}, {"error", "connection_lost"}};
    for (auto& [id, p] : taken) {
        if (p.kind != PendingKind::bulk_cb || !p.callback) continue;
        try {
            p.callback(lost);
        } catch (...) {
        }
    }
    // Only a change from a state that is not idle posts "disconnected", so after disconnect() has
    // set IDLE this stays silent.
    if (state_.exchange(WAState::IDLE) != WAState::IDLE) post_event("disconnected");
    {
        std::lock_guard lock(proc_mu_);
        // Set under proc_mu_, the lock connect's wait uses.
        cleanup_done_ = true;
    }
    cleanup_cv_.notify_all();
}

// ---- further operations -------------------------------------------------------------------------

void WhatsAppManager::request(Json request) { send_cmd(request); }

namespace {

Json base_request(std::string_view cmd, std::string id) { return Json{{"cmd", cmd}, {"reqId", std::move(id)}}; }

}  // namespace

void WhatsAppManager::set_auto_read(bool enabled) {
    Json r = base_request("setAutoRead", next_req_id());
    r["enabled"] = enabled;
    request(std::move(r));
}

void WhatsAppManager::send_reply(std::string_view phone, std::string_view text, std::string_view quoted_msg_id,
                                 std::string_view quoted_jid) {
    Json r = base_request("sendReply", next_req_id());
    r["jid"] = normalize_phone(phone);
    r["text"] = text;
    r["quotedMsgId"] = quoted_msg_id;
    // An empty quoted jid is sent as null rather than normalised.
    r["quotedJid"] = quoted_jid.empty() ? Json() : Json(normalize_phone(quoted_jid));
    request(std::move(r));
}

void WhatsAppManager::send_reaction(std::string_view phone, std::string_view msg_id, std::string_view emoji,
                                    bool from_me) {
    Json r = base_request("sendReaction", next_req_id());
    r["jid"] = normalize_phone(phone);
    r["msgId"] = msg_id;
    r["emoji"] = emoji;
    r["fromMe"] = from_me;
    request(std::move(r));
}

void WhatsAppManager::edit_message(std::string_view phone, std::string_view msg_id, std::string_view new_text) {
    Json r = base_request("editMessage", next_req_id());
    r["jid"] = normalize_phone(phone);
    r["msgId"] = msg_id;
    r["text"] = new_text;
    request(std::move(r));
}

void WhatsAppManager::delete_message(std::string_view phone, std::string_view msg_id) {
    Json r = base_request("deleteMessage", next_req_id());
    r["jid"] = normalize_phone(phone);
    r["msgId"] = msg_id;
    request(std::move(r));
}

void WhatsAppManager::send_poll(std::string_view phone, std::string_view question,
                                const std::vector<std::string>& options, int selectable_count) {
    Json r = base_request("sendPoll", next_req_id());
    r["jid"] = normalize_phone(phone);
    r["name"] = question;
    Json values = Json::array();
    for (const auto& o : options)
        if (!pytext::strip(o).empty()) values.push_back(o);
    r["values"] = std::move(values);
    // A count of zero is sent as 1.
    r["selectableCount"] = selectable_count == 0 ? 1 : selectable_count;
    request(std::move(r));
}

void WhatsAppManager::send_voice(std::string_view phone, std::string_view audio_path) {
    Json r = base_request("sendVoice", next_req_id());
    r["jid"] = normalize_phone(phone);
    r["audioPath"] = audio_path;
    request(std::move(r));
}

void WhatsAppManager::send_location(std::string_view phone, double latitude, double longitude, std::string_view name,
                                    std::string_view address) {
    Json r = base_request("sendLocation", next_req_id());
    r["jid"] = normalize_phone(phone);
    r["latitude"] = latitude;
    r["longitude"] = longitude;
    r["name"] = name;
    r["address"] = address;
    request(std::move(r));
}

void WhatsAppManager::send_contact(std::string_view phone, std::string_view contact_name,
                                   std::string_view contact_phone, std::string_view organization) {
    Json r = base_request("sendContact", next_req_id());
    r["jid"] = normalize_phone(phone);
    r["displayName"] = contact_name;
    r["phoneNumber"] = contact_phone;
    r["organization"] = organization;
    request(std::move(r));
}

void WhatsAppManager::set_typing(std::string_view phone, bool typing) {
    Json r = base_request("setPresence", next_req_id());
    r["jid"] = normalize_phone(phone);
    r["presence"] = typing ? "composing" : "paused";
    request(std::move(r));
}

void WhatsAppManager::mark_read(std::string_view phone, const std::vector<std::string>& msg_ids) {
    Json r = base_request("markRead", next_req_id());
    r["jid"] = normalize_phone(phone);
    Json ids = Json::array();
    for (const auto& id : msg_ids)
        if (!id.empty()) ids.push_back(id);
    r["msgIds"] = std::move(ids);
    request(std::move(r));
}

void WhatsAppManager::send_profile_request(std::string_view cmd, std::string_view phone, ProfileCallback callback) {
    const std::string id = next_req_id();
    Json r = base_request(cmd, id);
    r["jid"] = normalize_phone(phone);
    if (cmd == "getProfilePicture") r["type"] = "image";
    if (callback) {
        std::lock_guard lock(pending_mu_);
        // Registered only when a callback is given; without one the answer finds no entry and is
        // ignored.
        pending_[id] = Pending{PendingKind::profile_cb, {}, std::move(callback)};
    }
    // A failed write removes the entry, so the callback is never called.
    if (!send_cmd(r)) {
        std::lock_guard lock(pending_mu_);
        pending_.erase(id);
    }
}

void WhatsAppManager::get_business_profile(std::string_view phone, ProfileCallback callback) {
    send_profile_request("getBusinessProfile", phone, std::move(callback));
}

void WhatsAppManager::get_profile_picture(std::string_view phone, ProfileCallback callback) {
    send_profile_request("getProfilePicture", phone, std::move(callback));
}

}  // namespace qv::whatsapp_manager
