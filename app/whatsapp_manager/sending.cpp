// The sending operations of the bridge: test and single sends answered by one event, and the bulk run.
#include <algorithm>
#include <cmath>

#include "app/common/pytext.h"
#include "app/common/threads.h"
#include "app/whatsapp_manager/send_rules.h"
#include "app/whatsapp_manager/whatsapp_manager.h"

namespace qv::whatsapp_manager {

using namespace std::chrono_literals;

namespace {

constexpr std::string_view LOST_TEXT = "WhatsApp baglantisi koptu.\nLutfen yeniden baglanip tekrar deneyin.";

// Non-object input and missing or null fields give empty text; other values come back in their
// JSON text form, so a phone stored as a number still gives its digits.
std::string text_field(const Json& obj, std::string_view key) {
    if (!obj.is_object()) return {};
    const auto it = obj.find(key);
    if (it == obj.end() || it->is_null()) return {};
    return it->is_string() ? it->get<std::string>() : pyjson::text_form(*it);
}

// Numbers as the status texts write them: whole values without a fraction.
std::string number_text(double v) {
    // Below 1e15 a whole double converts exactly: 30.0 prints "30", while 7.5 goes to float_repr.
    if (std::isfinite(v) && v == std::floor(v) && std::fabs(v) < 1e15) return std::to_string(static_cast<long long>(v));
    return pyjson::float_repr(v);
}

std::chrono::nanoseconds seconds_of(double s) {
    // Negative seconds are clamped to zero, so a wait is never given a negative duration.
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::duration<double>(std::max(0.0, s)));
}

Json send_request(std::string id, const std::string& jid, std::string_view message, std::string_view attachment_path) {
    // With no attachment this is a plain text command; with one, the message becomes the media
    // caption.
    if (attachment_path.empty()) return Json{{"cmd", "sendText"}, {"reqId", std::move(id)}, {"jid", jid}, {"text", message}};
    const auto sep = attachment_path.find_last_of("/\\");
    // The file name is what follows the last slash or backslash, or the whole path when there is
    // neither.
    const std::string_view file_name = sep == std::string_view::npos ? attachment_path : attachment_path.substr(sep + 1);
    return Json{{"cmd", "sendMedia"},  {"reqId", std::move(id)},
                {"jid", jid},          {"mediaPath", attachment_path},
                {"caption", message},  {"mediaType", media_type(attachment_path)},
                {"fileName", file_name}};
}

}  // namespace

std::stop_token WhatsAppManager::bulk_stop_token() {
    std::lock_guard lock(stop_mu_);
    // Read under stop_mu_ because clear_bulk_stop may swap the source at the same time.
    return bulk_stop_.get_token();
}

void WhatsAppManager::set_bulk_stop() {
    std::lock_guard lock(stop_mu_);
    bulk_stop_.request_stop();
}

void WhatsAppManager::clear_bulk_stop() {
    // A fresh source: a run that was told to stop stays stopped.
    std::lock_guard lock(stop_mu_);
    // A source that was not stopped is kept, so a run already holding its token can still be
    // stopped by a later set_bulk_stop.
    if (bulk_stop_.stop_requested()) bulk_stop_ = std::stop_source();
}

void WhatsAppManager::register_send(std::string_view phone, std::string_view message, std::string_view attachment_path,
                                    PendingKind kind) {
    const std::string id = next_req_id();
    {
        std::lock_guard lock(pending_mu_);
        // The entry is in pending_ before the write, so handle_send_result can match an immediate
        // answer; the raw phone is kept for the test_result event.
        pending_[id] = Pending{kind, std::string(phone), {}};
    }
    if (!send_cmd(send_request(id, normalize_phone(phone), message, attachment_path))) {
        std::lock_guard lock(pending_mu_);
        // The write failed, so no answer will come; the entry is removed and the caller sees no
        // event at all.
        pending_.erase(id);
    }
}

void WhatsAppManager::send_test(std::string_view phone, std::string_view message) {
    // Does nothing unless connected, so a running bulk send (SENDING) also blocks test sends.
    if (state_.load() != WAState::CONNECTED) return;
    register_send(phone, message, {}, PendingKind::test);
}

void WhatsAppManager::send_single(std::string_view phone, std::string_view message, std::string_view attachment_path,
                                  std::string_view /*send_mode*/) {
    if (state_.load() != WAState::CONNECTED) return;
    // Registered as a test entry, so its answer comes as a test_result event, like send_test; the
    // send mode is not used.
    register_send(phone, message, attachment_path, PendingKind::test);
}

SendOutcome WhatsAppManager::send_once(std::string_view phone, std::string_view message,
                                       std::string_view attachment_path, std::chrono::milliseconds timeout) {
    struct Slot {
        std::mutex mu;
        std::condition_variable cv;
        std::optional<SendOutcome> result;
    };
    // Shared with the callback, so the slot outlives this call when an answer arrives after the
    // timeout.
    auto slot = std::make_shared<Slot>();
    const std::string id = next_req_id();
    {
        // Registered before the request is written, so an immediate answer finds it.
        std::lock_guard lock(pending_mu_);
        pending_[id] = Pending{PendingKind::bulk_cb, {}, [slot](const Json& answer) {
                                   SendOutcome o = pyjson::truthy(answer.value("ok", Json(false)))
                                                       ? SendOutcome{true, std::string(SENT_TEXT)}
                                                       : SendOutcome{false, friendly_error(text_field(answer, "error"))};
                                   {
                                       std::lock_guard l(slot->mu);
                                       // Only the first answer is kept; a "stopped" or
                                       // "connection_lost" answer racing a real one cannot
                                       // overwrite it.
                                       if (!slot->result) slot->result = std::move(o);
                                   }
                                   slot->cv.notify_all();
                               }};
    }
    auto forget = [&] {
        std::lock_guard lock(pending_mu_);
        pending_.erase(id);
    };
    if (!send_cmd(send_request(id, normalize_phone(phone), message, attachment_path))) {
        forget();
        return {false, std::string(WRITE_FAILED_TEXT)};
    }
    {
        std::unique_lock l(slot->mu);
        // The predicate also catches an answer that arrived before the wait began.
        if (slot->cv.wait_for(l, timeout, [&] { return slot->result.has_value(); })) return *slot->result;
    }
    forget();  // a late answer is ignored
    std::lock_guard l(slot->mu);
    // An answer that landed between the timed-out wait and forget() still wins over the timeout
    // text.
    return slot->result ? *slot->result : SendOutcome{false, std::string(TIMEOUT_TEXT)};
}

SendOutcome WhatsAppManager::send_and_wait(std::string_view phone, std::string_view message,
                                           std::string_view attachment_path, std::chrono::milliseconds timeout,
                                           int max_retries, std::stop_token stop) {
    const BridgeTiming& t = options_.timing;
    SendOutcome last;
    // max_retries 2 allows up to three attempts.
    for (int attempt = 1; attempt <= max_retries + 1; ++attempt) {
        last = send_once(phone, message, attachment_path, timeout);
        if (last.ok) return {true, std::string(SENT_TEXT)};
        // Only temporary failures are retried: not connected, companion closed, or connection
        // lost; any other failure returns at once.
        if (!is_temporary_failure(last.reason) || attempt == max_retries + 1) return last;
        // The wait grows by retry_step each attempt: with retry_wait w and step s, the first retry
        // waits w, the second w+s.
        const auto wait = t.retry_wait + t.retry_step * (attempt - 1);
        // The text names the wait that really follows.
        post_event("status", "Geçici hata (" + last.reason + "), " + std::to_string(wait.count()) +
                           "sn bekleyip tekrar denenecek (" + std::to_string(attempt) + "/" +
                           std::to_string(max_retries) + ")...");
        // When the wait is cut short, the last failure is returned without another try.
        if (!clock_.wait_for(wait, stop)) return last;
    }
    return last;
}

void WhatsAppManager::stop_sending() {
    // The token is stopped first, so the bulk loop starts no further send while the waiting ones
    // are failed below.
    set_bulk_stop();
    const Json stopped{{"ok", false}, {"error", "stopped"}};
    std::lock_guard lock(pending_mu_);
    for (auto it = pending_.begin(); it != pending_.end();) {
        // Test and profile entries stay; only bulk callbacks are answered and removed.
        if (it->second.kind != PendingKind::bulk_cb) {
            ++it;
            continue;
        }
        // The callback only fills its slot and wakes its sender: safe under the lock.
        try {
            // The "stopped" answer matches no friendly_error rule, so the reason reads "stopped";
            // that is not temporary, so send_and_wait returns without retrying.
            if (it->second.callback) it->second.callback(stopped);
        } catch (...) {
        }
        it = pending_.erase(it);
    }
}

bool WhatsAppManager::send_bulk(BulkParams params) {
    std::lock_guard lock(threads_mu_);
    WAState expected = WAState::CONNECTED;
    // Swapping CONNECTED to SENDING decides who may run: a second call during a run finds SENDING
    // and gets false.
    if (!state_.compare_exchange_strong(expected, WAState::SENDING)) return false;
    // An earlier run has handed the state back already; it ends at once.
    if (bulk_thread_.joinable()) bulk_thread_.join();
    // Cleared before the token is taken, so a stop left by an earlier run or disconnect does not
    // end this run at once.
    clear_bulk_stop();
    std::stop_token stop = bulk_stop_token();
    bulk_thread_ = spawn_thread("qv-wa-bulk", [this, params = std::move(params), stop]() mutable {
        bulk_loop(std::move(params), stop);
    });
    return true;
}

void WhatsAppManager::bulk_loop(BulkParams params, std::stop_token stop) {
    const BridgeTiming& t = options_.timing;
    const double min_gap = static_cast<double>(t.min_gap.count());
    const std::size_t total = params.contacts.size();
    long long sent = 0, failed = 0, consecutive = 0;
    // The base delay never falls below min_gap.
    const double base = std::max(min_gap, params.delay_base);

    for (std::size_t index = 0; index < total; ++index) {
        if (stop.stop_requested()) break;
        // Contacts before start_index are skipped without being counted, but index and total still
        // refer to the full list.
        if (index < params.start_index) continue;
        // Checked before every contact, so a dead companion ends the run with one error instead of
        // one timeout per contact.
        if (!companion_alive()) {
            post_event("error", std::string(LOST_TEXT));
            break;
        }
        const Json& contact = params.contacts[index];
        std::string phone = text_field(contact, "phone");
        // Falls back to the "telefon" field, then strips the number.
        if (phone.empty()) phone = text_field(contact, "telefon");
        phone = pytext::strip(phone);
        std::string name = text_field(contact, "title");
        if (name.empty()) name = text_field(contact, "firma");

        auto result = [&](std::string shown_phone, bool success, std::string reason) {
            post_event("result", Json{{"index", index},
                                {"total", total},
                                {"phone", std::move(shown_phone)},
                                {"name", name},
                                {"success", success},
                                {"reason", std::move(reason)},
                                {"sent", sent},
                                {"failed", failed}});
        };
        if (phone.empty()) {
            ++failed;
            // A contact with no phone counts as failed, is shown with a dash, and gets no send and
            // no delay.
            result("—", false, std::string(NO_PHONE_TEXT));
            continue;
        }
        const std::string message = fmt(params.template_text, contact);
        // Up to two retries on temporary failures, each attempt waiting at most answer_limit for
        // its answer.
        const SendOutcome out = send_and_wait(phone, message, params.attachment_path, t.answer_limit, 2, stop);
        if (out.ok) {
            ++sent;
            consecutive = 0;
        } else {
            ++failed;
            // An uncounted failure (no account) leaves the streak as it is, neither growing nor
            // resetting it.
            if (!is_uncounted_failure(out.reason)) ++consecutive;
        }
        result(phone, out.ok, out.reason);

        // No delay after the last contact or once a stop is requested.
        if (stop.stop_requested() || index + 1 == total) continue;
        double gap = base;
        const double lo = std::max(min_gap, base - params.delay_random);
        const double hi = base + params.delay_random;
        // The gap is drawn in whole seconds between lo and hi under gap_mu_: base 10, delay_random
        // 3 and min_gap 5 give 7 to 13. A negative delay_random makes hi < lo, and the base is
        // kept.
        if (hi >= lo) {
            std::lock_guard lock(gap_mu_);
            const auto a = static_cast<long long>(lo), b = static_cast<long long>(hi);
            gap = static_cast<double>(std::uniform_int_distribution<long long>(a, std::max(a, b))(gap_rng_));
        }
        // A rate-limit failure replaces the gap with rate_pause. Otherwise any error streak
        // doubles the gap once, up to max_backoff: gap 10 with max_backoff 60 waits 20, whatever
        // the streak's length.
        if (!out.ok && is_rate_limit(out.reason)) {
            gap = static_cast<double>(t.rate_pause.count());
            post_event("status", "WhatsApp hiz siniri algilandi. 3 dakika bekleniyor...");
        } else if (consecutive > 0) {
            gap = std::min(gap * 2, static_cast<double>(t.max_backoff.count()));
            post_event("status", "Bekleniyor... (" + number_text(gap) + " sn)");
        }
        // A cut-short wait skips the batch pause; the stop check at the top then ends the run.
        if (!clock_.wait_for(seconds_of(gap), stop)) continue;
        // Pauses after every batch_size-th successful send, with a batch size below 1 treated as
        // 1: batch_size 20 pauses when sent reaches 20, 40 and so on.
        if (params.batch_pause_enabled && out.ok && sent % std::max(1, params.batch_size) == 0) {
            post_event("status", "Otomatik mola: " + number_text(params.batch_pause_min) + " dakika bekleniyor (her " +
                               std::to_string(params.batch_size) + " mesajda)...");
            // Minutes are turned into seconds, with at least one minute.
            clock_.wait_for(seconds_of(std::max(1.0, params.batch_pause_min) * 60.0), stop);
        }
    }

    WAState expected = WAState::SENDING;
    // The state goes back only if it is still SENDING, so an IDLE or ERROR set meanwhile is kept.
    state_.compare_exchange_strong(expected, WAState::CONNECTED);
    {
        std::lock_guard lock(pending_mu_);
        // Every entry still waiting is dropped when the run ends, test and profile entries
        // included.
        pending_.clear();
    }
    post_event("done", Json{{"sent", sent}, {"failed", failed}, {"total", total}});
}

}  // namespace qv::whatsapp_manager
