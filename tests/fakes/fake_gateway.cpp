/*
 * Runs an HTTP or HTTPS server on a free loopback port that imitates a messaging gateway's REST
 * API for tests, answering from a JSON state document held in memory. Every request enters handle,
 * which logs it, checks the "/wa/" prefix and the Bearer key, may park it under a test-set hold,
 * may answer with a scripted canned reply, applies per-bucket rate limits, and then passes it to
 * route or send_message, which read or change the state. All shared data (state_, the request log,
 * uploads, holds, buckets, idempotency records) is guarded by mutex_, and changed_ is the
 * condition variable through which held requests, lost-answer sends and test threads wait on each
 * other. Tests change behaviour through the setters and inspect copies through state(), requests()
 * and uploads(). Destruction sets closing_ and wakes every waiter before stopping the server and
 * joining its thread.
 */
#include "fakes/fake_gateway.h"

#include <openssl/pem.h>
#include <openssl/x509.h>

#include <algorithm>
#include <chrono>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <stdexcept>

namespace qv::fakes {

namespace {

using qv::Json;

// ASCII case-insensitive equality: only 'A'..'Z' are folded, by adding 32. The four-iterator
// std::equal returns false when the lengths differ, so "ALL" matches "all" but "al" does not.
bool same_name(std::string_view a, std::string_view b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
        return lower(x) == lower(y);
    });
}

// The gateway's rate buckets.
std::string bucket_of(const std::string& method, const std::string& path) {
    // The path here has already lost its "/wa" prefix in handle. Only POST counts as send, so GET
    // /messages falls into general.
    if (method == "POST" && path == "/messages") return "send";
    if (method == "POST" && path == "/messages/read") return "read";
    // Any method and any path that begins with "/media" shares this bucket.
    if (path.starts_with("/media")) return "media";
    return "general";
}

// Every handler answers through this or fail, so every body goes out with the application/json
// content type.
void reply(httplib::Response& response, int status, const Json& body) {
    response.status = status;
    response.set_content(qv::pyjson::dumps(body), "application/json");
}

// Builds the error envelope {"ok": false, "error": {code, message[, field]}}; field is left out
// when empty, so callers pass it only for field-specific errors.
void fail(httplib::Response& response, int status, const std::string& code, const std::string& message,
          const std::string& field = {}) {
    Json error = {{"code", code}, {"message", message}};
    if (!field.empty()) error["field"] = field;
    reply(response, status, Json{{"ok", false}, {"error", std::move(error)}});
}

// Form-style decoding: '+' becomes a space and "%" followed by two hex digits becomes one byte.
// Any other '%' is copied as is, so "a%41b" gives "aAb" while "a%zzb" stays unchanged.
std::string percent_decode(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '+') {
            out += ' ';
        } else if (text[i] == '%' && i + 2 < text.size() && std::isxdigit(static_cast<unsigned char>(text[i + 1])) &&
                   std::isxdigit(static_cast<unsigned char>(text[i + 2]))) {
            // The two characters were checked as hex digits above, so stoi in base 16 cannot fail
            // and gives 0..255.
            out += static_cast<char>(std::stoi(std::string(text.substr(i + 1, 2)), nullptr, 16));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

// Unix seconds of "YYYY-MM-DDTHH:MM:SS[.fff][Z|+HH:MM|-HH:MM]" (no offset: UTC); nothing when malformed.
std::optional<double> parse_iso(const std::string& text) {
    // used receives, through %n, the count of characters consumed so far, which lets the suffix
    // after the seconds be examined. %n does not count toward sscanf's return value.
    int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0, used = 0;
    if (std::sscanf(text.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d%n", &y, &mo, &d, &h, &mi, &s, &used) != 6) {
        return std::nullopt;
    }
    std::string_view rest = std::string_view(text).substr(static_cast<std::size_t>(used));
    // Fractional seconds are skipped, not added, so the result is always a whole number of
    // seconds.
    if (rest.starts_with('.')) {
        rest.remove_prefix(1);
        while (!rest.empty() && rest.front() >= '0' && rest.front() <= '9') rest.remove_prefix(1);
    }
    int offset = 0;
    if (rest == "Z" || rest.empty()) {
        offset = 0;
    } else if ((rest.front() == '+' || rest.front() == '-') && rest.size() == 6 && rest[3] == ':') {
        const int oh = std::stoi(std::string(rest.substr(1, 2)));
        const int om = std::stoi(std::string(rest.substr(4, 2)));
        // The offset is subtracted below to reach UTC. For example, "+02:30" gives 2*3600 + 30*60
        // = 9000, so the time counts 9000 seconds earlier in UTC.
        offset = (rest.front() == '-' ? -1 : 1) * (oh * 3600 + om * 60);
    } else {
        return std::nullopt;
    }
    const std::chrono::year_month_day date{std::chrono::year(y), std::chrono::month(static_cast<unsigned>(mo)),
                                           std::chrono::day(static_cast<unsigned>(d))};
    // date.ok() rejects impossible calendar dates such as month 13 or day 31 of a 30-day month.
    if (!date.ok()) return std::nullopt;
    // Whole days since the Unix epoch; this is negative for dates before it.
    const auto days = std::chrono::sys_days(date).time_since_epoch().count();
    return static_cast<double>(days) * 86400.0 + h * 3600 + mi * 60 + s - offset;
}

// Formats a UTC time with a trailing Z. The cast truncates toward zero, so any fraction of a
// second is dropped.
std::string iso_of(double unix_seconds) {
    const auto tp = std::chrono::sys_seconds(std::chrono::seconds(static_cast<std::int64_t>(unix_seconds)));
    // Flooring to days keeps the time of day non-negative, even for times before the epoch.
    const auto day = std::chrono::floor<std::chrono::days>(tp);
    const std::chrono::year_month_day date(day);
    const std::chrono::hh_mm_ss time(tp - day);
    char text[40];  // room for every value the fields can hold, not only real times
    std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02ld:%02ld:%02ldZ", static_cast<int>(date.year()),
                  static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                  static_cast<long>(time.hours().count()), static_cast<long>(time.minutes().count()),
                  static_cast<long>(time.seconds().count()));
    return text;
}

// Requires at least one character, and every character must be an ASCII digit. Signs and spaces
// fail, and so does "".
bool all_digits(const std::string& text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Linear search by phone_number_id string. The returned pointer points into state, so it stays
// valid only while that array is left unchanged.
const Json* number_of(const Json& state, const std::string& pnid) {
    for (const Json& number : state["numbers"]) {
        if (number.value("phone_number_id", "") == pnid) return &number;
    }
    return nullptr;
}

// The seed document that tests check against. It holds two numbers (one CONNECTED, one PENDING),
// two templates (one APPROVED, one REJECTED), one webhook with id 17, a balance of 250, and empty
// message, contact and opt-out lists.
Json initial_state() {
    return Json::parse(R"({
      "user": {"name": "Ada Demir", "company": "Demir Ltd", "plan": "pro", "email": "ada@example.com"},
      "balance": 250.0,
      "numbers": [
        {"id": 1, "phone_number_id": "1001", "display_phone_number": "+90 555 000 0001",
         "verified_name": "Demir Ltd", "status": "CONNECTED", "quality_rating": "GREEN",
         "messaging_limit_tier": "TIER_1K", "connection_type": "cloud", "waba_id": 501,
         "throughput": {"level": "STANDARD"}},
        {"id": 2, "phone_number_id": "1002", "display_phone_number": "+90 555 000 0002",
         "verified_name": "Demir Ltd", "status": "PENDING", "quality_rating": "UNKNOWN",
         "messaging_limit_tier": "TIER_250", "connection_type": "cloud", "waba_id": 501, "throughput": null}
      ],
      "templates": [
        {"id": 12, "name": "welcome", "language": "tr", "category": "MARKETING", "status": "APPROVED",
         "waba_id": 501, "components": [{"type": "BODY", "text": "Merhaba {{1}}"}]},
        {"id": 13, "name": "promo", "language": "en", "category": "MARKETING", "status": "REJECTED",
         "waba_id": 501, "rejected_reason": "PROMOTIONAL", "components": [{"type": "BODY", "text": "Hi"}]}
      ],
      "opted_out": [],
      "messages": [],
      "contacts": [],
      "webhooks": [
        {"id": 17, "url": "https://hooks.example.com/wa", "events": ["message.status"], "active": true,
         "last_success_at": null, "failure_count": 0}
      ]
    })");
}

}  // namespace

// Returns an empty string when the header is absent, so use has_header to tell absent from empty.
std::string GatewayRequest::header(const std::string& name) const {
    const auto it = headers.find(name);
    return it == headers.end() ? std::string() : it->second;
}

bool GatewayRequest::has_header(const std::string& name) const { return headers.find(name) != headers.end(); }

// Splits the raw query on '&' and splits each piece at its first '='; both sides are
// percent-decoded. "a=1&b&c=x%20y" gives (a,"1"), (b,""), (c,"x y"). A trailing '&' adds nothing.
// Order and duplicate names are kept.
std::vector<std::pair<std::string, std::string>> GatewayRequest::params() const {
    std::vector<std::pair<std::string, std::string>> out;
    std::size_t start = 0;
    while (start < query.size()) {
        std::size_t end = query.find('&', start);
        if (end == std::string::npos) end = query.size();
        const std::string_view pair = std::string_view(query).substr(start, end - start);
        const std::size_t eq = pair.find('=');
        out.emplace_back(percent_decode(pair.substr(0, eq)),
                         eq == std::string_view::npos ? std::string() : percent_decode(pair.substr(eq + 1)));
        start = end + 1;
    }
    return out;
}

// A body that does not parse becomes JSON null, which the handlers reject through their is_object
// checks.
Json GatewayRequest::json() const {
    return qv::pyjson::try_loads(body).value_or(Json(nullptr));
}

FakeGateway::FakeGateway() : FakeGateway(Options{}) {}

// options_.tls holds the certificate PEM first and the key PEM second. Both are read through
// memory BIOs.
FakeGateway::FakeGateway(Options options) : options_(std::move(options)), state_(initial_state()) {
    if (options_.tls) {
        BIO* cert_bio = BIO_new_mem_buf(options_.tls->first.data(), static_cast<int>(options_.tls->first.size()));
        BIO* key_bio = BIO_new_mem_buf(options_.tls->second.data(), static_cast<int>(options_.tls->second.size()));
        X509* cert = PEM_read_bio_X509(cert_bio, nullptr, nullptr, nullptr);
        EVP_PKEY* key = PEM_read_bio_PrivateKey(key_bio, nullptr, nullptr, nullptr);
        BIO_free(cert_bio);
        BIO_free(key_bio);
        // The TLS server is built only when both the certificate and the key parsed.
        if (cert != nullptr && key != nullptr) server_ = std::make_unique<httplib::SSLServer>(cert, key);
        // X509_free and EVP_PKEY_free accept null, so these calls run whether or not parsing
        // succeeded.
        X509_free(cert);
        EVP_PKEY_free(key);
        if (!server_ || !server_->is_valid()) throw std::runtime_error("fake gateway: unusable TLS certificate");
    } else {
        server_ = std::make_unique<httplib::Server>();
    }
    // One handler covers every path under the four methods, so every 404 is decided in handle or
    // route and not by httplib routing.
    auto handler = [this](const httplib::Request& request, httplib::Response& response) { handle(request, response); };
    server_->Get(".*", handler);
    server_->Post(".*", handler);
    server_->Put(".*", handler);
    server_->Delete(".*", handler);
    // Binding before listening makes port_ known as soon as construction returns; only the
    // loopback interface is used.
    port_ = server_->bind_to_any_port("127.0.0.1");
    if (port_ <= 0) throw std::runtime_error("fake gateway: no free port");
    // Serving runs on a background thread. The constructor then spins until the server reports it
    // is running, so a request sent right after construction is served.
    thread_ = std::thread([this] { server_->listen_after_bind(); });
    while (!server_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// closing_ is set and every waiter woken before stop and join. Without that, a handler blocked in
// wait_if_held or in a lost-answer wait would never return.
FakeGateway::~FakeGateway() {
    {
        std::lock_guard lock(mutex_);
        closing_ = true;
    }
    changed_.notify_all();
    server_->stop();
    thread_.join();
}

std::string FakeGateway::base_url() const {
    // The "/wa" suffix matches the prefix that handle requires on every path.
    return std::string(options_.tls ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_) + "/wa";
}

Json FakeGateway::state() const {
    std::lock_guard lock(mutex_);
    // Returns a copy taken under the lock, so tests can inspect it while requests are running.
    return state_;
}

// edit runs while mutex_ is held. mutex_ is not recursive, so edit must not call any FakeGateway
// method that locks it.
void FakeGateway::edit_state(const std::function<void(Json&)>& edit) {
    std::lock_guard lock(mutex_);
    edit(state_);
}

std::vector<GatewayUpload> FakeGateway::uploads() const {
    std::lock_guard lock(mutex_);
    return uploads_;
}

std::vector<GatewayRequest> FakeGateway::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

std::size_t FakeGateway::request_count() const {
    std::lock_guard lock(mutex_);
    return requests_.size();
}

// Replaces the whole bucket, so any count and reset time it had are dropped. The limit applies
// only after set_rate_headers(true).
void FakeGateway::set_rate(const std::string& bucket, std::int64_t limit, double window) {
    std::lock_guard lock(mutex_);
    buckets_[bucket] = Bucket{.limit = limit, .window = window};
}

// Turns rate limiting on or off as a whole, not just the headers. When it is off, take_rate lets
// every request through without rate headers.
void FakeGateway::set_rate_headers(bool on) {
    std::lock_guard lock(mutex_);
    rate_headers_ = on;
}

// Caps the page size after the limit parameter is read. With a cap of 2, a request for limit=50
// still gets pages of 2.
void FakeGateway::set_page_cap(std::size_t cap) {
    std::lock_guard lock(mutex_);
    page_cap_ = cap;
}

// Chooses the pagination shape: either paging.next_cursor, or next_cursor and has_more at the top
// level.
void FakeGateway::set_cursor_in_paging(bool on) {
    std::lock_guard lock(mutex_);
    cursor_in_paging_ = on;
}

// Canned replies are queued per method and path, with the path given without "/wa". Each reply is
// used once in FIFO order, and normal routing resumes when the queue is empty. Scripted replies
// come after authentication and holds but skip rate limiting.
void FakeGateway::script(const std::string& method, const std::string& path, CannedReply canned) {
    std::lock_guard lock(mutex_);
    scripted_[{method, path}].push_back(std::move(canned));
}

// Requests that match this method and path stop in wait_if_held until they are given a turn. POST
// /messages stops inside send_message, after its idempotency record exists.
void FakeGateway::hold(const std::string& method, const std::string& path) {
    std::lock_guard lock(mutex_);
    holds_.emplace_back(method, path);
}

// Each held-route request draws a turn number in arrival order and passes once that number is
// below turns_given_. With turns 0 and 1 waiting, let_through(1) frees only turn 0.
void FakeGateway::let_through(std::size_t count) {
    {
        std::lock_guard lock(mutex_);
        turns_given_ += count;
    }
    changed_.notify_all();
}

// Clearing holds_ stops new requests from being held. Setting turns_given_ to turns_taken_ frees
// every request that has already drawn a turn.
void FakeGateway::release() {
    {
        std::lock_guard lock(mutex_);
        holds_.clear();
        turns_given_ = turns_taken_;
    }
    changed_.notify_all();
}

// Only a POST /messages that carries an Idempotency-Key uses up this count. That send does its
// work, but its answer waits until another request with the same key arrives, which looks to the
// client like a lost response followed by a retry.
void FakeGateway::lose_next_send_answer() {
    std::lock_guard lock(mutex_);
    ++answers_to_lose_;
}

// Waits only on held_ and not on closing_, so count must actually be reached or this call blocks
// for good.
void FakeGateway::wait_until_held(std::size_t count) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return held_ >= count; });
}

// The number of requests waiting in wait_if_held right now.
std::size_t FakeGateway::held() const {
    std::lock_guard lock(mutex_);
    return held_;
}

// Counts every held-route request that got through wait_if_held, including those that already had
// a turn and never waited.
std::size_t FakeGateway::passed() const {
    std::lock_guard lock(mutex_);
    return passed_;
}

// Uses the injected clock when Options supplies one, otherwise the system clock. The value feeds
// rate windows, media expiry and message timestamps.
double FakeGateway::now() const {
    const Clock& clock = options_.clock ? *options_.clock : system_clock();
    return std::chrono::duration<double>(clock.now().time_since_epoch()).count();
}

// The caller holds mutex_ through lock. The wait releases it, so other requests and test calls
// keep running while this request is parked.
void FakeGateway::wait_if_held(const GatewayRequest& seen, std::unique_lock<std::mutex>& lock) {
    const bool held = std::find(holds_.begin(), holds_.end(), std::pair(seen.method, seen.path)) != holds_.end();
    // A request that is not held, or arrives while closing, returns without drawing a turn or
    // counting toward passed_.
    if (!held || closing_) return;
    const std::uint64_t turn = turns_taken_++;
    // Turns given in advance let a request pass without waiting. After let_through(2), the first
    // two held requests pass at once and the third waits.
    if (turn >= turns_given_) {
        ++held_;
        changed_.notify_all();
        // closing_ is part of the condition so the destructor can wake and join a parked request.
        changed_.wait(lock, [&] { return closing_ || turn < turns_given_; });
        --held_;
    }
    ++passed_;
    changed_.notify_all();
}

// Fixed windows, not sliding ones; operator[] creates an unset bucket on first use. For example,
// with limit 2 and window 60 at t=1000.4, reset becomes ceil(1060.4)=1061. Two requests pass,
// leaving 1 and then 0 remaining. A third at t=1010 gets 429 with Retry-After ceil(1061-1010)=51.
bool FakeGateway::take_rate(const std::string& name, httplib::Response& response) {
    if (!rate_headers_) return true;
    Bucket& bucket = buckets_[name];
    const double t = now();
    // A reset of 0.0 marks a bucket whose window has not started yet.
    if (bucket.reset == 0.0 || t >= bucket.reset) {
        bucket.used = 0;
        bucket.reset = std::ceil(t + bucket.window);
    }
    const bool allowed = bucket.used < bucket.limit;
    if (allowed) ++bucket.used;
    response.set_header("X-RateLimit-Limit", std::to_string(bucket.limit));
    // Remaining is computed after counting this request; on a refusal used equals limit, so it
    // reads 0.
    response.set_header("X-RateLimit-Remaining", std::to_string(bucket.limit - bucket.used));
    response.set_header("X-RateLimit-Reset", std::to_string(static_cast<std::int64_t>(bucket.reset)));
    if (!allowed) {
        const auto wait = static_cast<std::int64_t>(std::ceil(bucket.reset - t));
        response.set_header("Retry-After", std::to_string(wait));
        // The 429 body repeats the wait in retry_after. Returning false tells handle that the
        // response is already written.
        reply(response, 429,
              Json{{"ok", false},
                   {"error", {{"code", "rate_limited"}, {"message", "too many requests"}, {"retryable", true},
                              {"retry_after", wait}}}});
    }
    return allowed;
}

void FakeGateway::handle(const httplib::Request& request, httplib::Response& response) {
    GatewayRequest seen;
    seen.method = request.method;
    seen.path = request.path;
    // The query is taken raw from the target, because GatewayRequest::params decodes it itself.
    if (const auto mark = request.target.find('?'); mark != std::string::npos) seen.query = request.target.substr(mark + 1);
    seen.headers = request.headers;
    seen.body = request.body;
    for (const auto& [name, part] : request.files) seen.parts.push_back(part);

    std::unique_lock lock(mutex_);
    // Every request is logged before any check, so rejected 404 and 401 requests also appear in
    // requests() and request_count().
    requests_.push_back(seen);
    changed_.notify_all();  // a send whose answer is being lost waits for its key's next request
    // The id counter advances for every request, including rejected ones.
    response.set_header("X-Request-Id", "req-" + std::to_string(next_id_++));
    if (!seen.path.starts_with("/wa/")) {
        fail(response, 404, "not_found", "no such endpoint");
        return;
    }
    // Dropping three characters keeps the leading slash: "/wa/messages" becomes "/messages".
    seen.path = seen.path.substr(3);

    const std::string authorization = seen.header("Authorization");
    // The Authorization header must equal "Bearer " plus a configured key exactly. The matched key
    // is passed on to route.
    const auto key = std::find_if(options_.keys.begin(), options_.keys.end(),
                                  [&](const std::string& k) { return authorization == "Bearer " + k; });
    if (key == options_.keys.end()) {
        fail(response, 401, "invalid_api_key", "missing or unknown API key");
        return;
    }
    // Keys with this prefix also make send_message charge no credits.
    if (key->starts_with("qvk_test_")) response.set_header("X-Test-Mode", "true");

    // POST /messages is left out here because send_message holds it only after creating its
    // idempotency record, so a concurrent retry with the same key gets "in progress".
    if (!(seen.method == "POST" && seen.path == "/messages")) wait_if_held(seen, lock);
    // This check runs after the hold, so requests that the destructor wakes are refused with 503.
    if (closing_) {
        fail(response, 503, "shutting_down", "the gateway is stopping");
        return;
    }
    if (auto it = scripted_.find({seen.method, seen.path}); it != scripted_.end() && !it->second.empty()) {
        CannedReply canned = std::move(it->second.front());
        it->second.pop_front();
        response.status = canned.status;
        for (const auto& [name, value] : canned.headers) response.set_header(name, value);
        response.set_content(canned.body, canned.content_type);
        return;
    }
    // Rate limits come after scripted replies, so canned answers never use up a bucket.
    if (!take_rate(bucket_of(seen.method, seen.path), response)) return;
    route(seen, *key, response, lock);
}

// Runs with mutex_ held; each branch ends in a reply, and the first one that matches wins.
void FakeGateway::route(const GatewayRequest& seen, const std::string& key, httplib::Response& response,
                        std::unique_lock<std::mutex>& lock) {
    const std::string& path = seen.path;
    const bool get = seen.method == "GET";
    const bool post = seen.method == "POST";
    std::map<std::string, std::string> params;
    // map::emplace does not overwrite, so when a name is repeated, its first value is used.
    for (auto& [name, value] : seen.params()) params.emplace(name, value);
    auto param = [&](const std::string& name) {
        const auto it = params.find(name);
        return it == params.end() ? std::optional<std::string>() : std::optional<std::string>(it->second);
    };

    // One page of `items` under `list_key`, by an offset cursor "c<n>".
    auto page = [&](const Json& items, const char* list_key) {
        std::size_t limit = 100;
        if (auto text = param("limit")) {
            // The limit must be a positive number written only in digits. fail returns void, so
            // return fail(...) leaves the lambda.
            if (!all_digits(*text) || std::stoul(*text) == 0) return fail(response, 400, "invalid_limit", "bad limit", "limit");
            limit = std::stoul(*text);
        }
        limit = std::min(limit, page_cap_);
        std::size_t offset = 0;
        if (auto cursor = param("cursor")) {
            // A cursor is "c" followed by digits, and that number is the offset into items.
            if (cursor->size() < 2 || (*cursor)[0] != 'c' || !all_digits(cursor->substr(1))) {
                return fail(response, 400, "invalid_cursor", "unknown cursor", "cursor");
            }
            offset = std::stoul(cursor->substr(1));
        }
        Json slice = Json::array();
        // For example, with 5 items and limit 2, no cursor gives items 0 and 1 and the next cursor
        // "c2". "c4" gives item 4 with a null next cursor. An offset past the end gives an empty
        // page.
        for (std::size_t i = offset; i < items.size() && slice.size() < limit; ++i) slice.push_back(items[i]);
        const bool more = offset + slice.size() < items.size();
        const Json next = more ? Json("c" + std::to_string(offset + slice.size())) : Json(nullptr);
        Json body = {{"ok", true}, {list_key, std::move(slice)}};
        if (cursor_in_paging_) {
            body["paging"] = {{"next_cursor", next}};
        } else {
            body["next_cursor"] = next;
            body["has_more"] = more;
        }
        reply(response, 200, body);
    };
    // Items at or after `since` by their time field; false after a refusal.
    auto since_filter = [&](const Json& items, const char* field, Json& out) {
        out = Json::array();
        std::optional<double> since;
        // Without a since parameter, every item is kept.
        if (auto text = param("since")) {
            since = parse_iso(*text);
            if (!since) {
                fail(response, 400, "invalid_since", "since must be an ISO 8601 time", "since");
                return false;
            }
        }
        for (const Json& item : items) {
            // Once since is given, items whose time field is missing or does not parse are
            // dropped.
            const std::optional<double> at = parse_iso(item.value(field, ""));
            if (!since || (at && *at >= *since)) out.push_back(item);
        }
        return true;
    };
    auto numeric_segment = [&](std::string_view prefix, std::string_view suffix) -> std::optional<std::int64_t> {
        // An id must lie between prefix and suffix. An empty suffix always matches ends_with.
        if (!path.starts_with(prefix) || !path.ends_with(suffix) || path.size() <= prefix.size() + suffix.size()) {
            return std::nullopt;
        }
        const std::string id = path.substr(prefix.size(), path.size() - prefix.size() - suffix.size());
        // Digits only, so "/templates/sync" yields nothing and falls through to its own branch.
        if (!all_digits(id)) return std::nullopt;
        return std::stoll(id);
    };

    if (get && path == "/me") {
        return reply(response, 200,
                     {{"ok", true}, {"user", state_["user"]}, {"numbers", state_["numbers"]}, {"balance", state_["balance"]}});
    }
    if (get && path == "/numbers") {
        // The status filter defaults to "all" and ignores letter case.
        const std::string status = param("status").value_or("all");
        Json list = Json::array();
        for (const Json& number : state_["numbers"]) {
            if (same_name(status, "all") || same_name(status, number.value("status", ""))) list.push_back(number);
        }
        return reply(response, 200, {{"ok", true}, {"numbers", list}});
    }
    if (get && path == "/health") {
        return reply(response, 200,
                     {{"ok", true},
                      {"status", "ok"},
                      {"webhook_delivery",
                       {{"active_subscriptions", state_["webhooks"].size()},
                        {"queue_depth", 0},
                        {"delivered_last_hour", 0},
                        {"dead_last_24h", 0},
                        {"latency_seconds_last_hour", {{"avg", 0.0}}}}}});
    }
    if (get && path == "/credit/balance") {
        return reply(response, 200, {{"ok", true}, {"balance", state_["balance"]}, {"currency", "credits"}});
    }
    if (get && path == "/credit/usage") {
        const std::string days = param("days").value_or("30");
        // days is checked and echoed back; the usage totals are built from every logged message.
        if (!all_digits(days)) return fail(response, 400, "invalid_days", "days must be a whole number", "days");
        Json daily = Json::object();
        for (const Json& message : state_["messages"]) {
            // The first 10 characters of created_at are the date part of what iso_of writes, so
            // credits add up per day.
            const std::string day = message.value("created_at", "").substr(0, 10);
            daily[day] = daily.value(day, 0) + message.value("credits", 0);
        }
        Json usage = Json::array();
        for (const auto& [day, credits] : daily.items()) usage.push_back({{"date", day}, {"credits", credits}});
        return reply(response, 200, {{"ok", true}, {"days", std::stoll(days)}, {"usage", usage}, {"daily_usage", daily}});
    }
    if (get && path == "/reports/summary") {
        const std::string period = param("period").value_or("30d");
        // The period is checked; the counts below cover every logged message.
        if (period != "7d" && period != "30d" && period != "90d") {
            return fail(response, 400, "invalid_period", "period must be 7d, 30d or 90d", "period");
        }
        std::int64_t sent = 0, delivered = 0, read = 0, failed = 0;
        for (const Json& message : state_["messages"]) {
            const std::string status = message.value("status", "");
            ++sent;
            // A read message also counts as delivered. With the statuses sent, delivered, read and
            // failed, sent=4, delivered=2, read=1 and failed=1, so delivery_rate is 50 and
            // read_rate is 25.
            if (status == "delivered" || status == "read") ++delivered;
            if (status == "read") ++read;
            if (status == "failed") ++failed;
        }
        // Rates in percent, as the reports dialog shows them.
        auto rate = [](std::int64_t part, std::int64_t whole) {
            return whole == 0 ? 0.0 : static_cast<double>(part) * 100.0 / static_cast<double>(whole);
        };
        return reply(response, 200,
                     {{"ok", true}, {"period", period}, {"sent", sent}, {"delivered", delivered}, {"read", read},
                      {"failed", failed}, {"delivery_rate", rate(delivered, sent)}, {"read_rate", rate(read, sent)},
                      {"balance", state_["balance"]}});
    }
    if (get && path == "/templates") {
        Json list = Json::array();
        const std::optional<std::string> status = param("status");
        for (const Json& tpl : state_["templates"]) {
            // An absent status keeps every template; a given one is compared ignoring letter case.
            if (!status || same_name(*status, tpl.value("status", ""))) list.push_back(tpl);
        }
        return page(list, "templates");
    }
    if (const auto id = numeric_segment("/templates/", ""); get && id) {
        for (const Json& tpl : state_["templates"]) {
            if (tpl.value("id", std::int64_t{-1}) == *id) return reply(response, 200, {{"ok", true}, {"template", tpl}});
        }
        return fail(response, 404, "template_not_found", "no such template");
    }
    if (post && path == "/templates/sync") {
        const Json body = seen.json();
        if (!body.is_object()) return fail(response, 400, "invalid_json", "body must be a JSON object");
        // The number is checked only when the body names one. The reply always reports zero
        // changes.
        if (body.contains("phone_number_id") && !number_of(state_, body.value("phone_number_id", ""))) {
            return fail(response, 404, "number_not_found", "no such number", "phone_number_id");
        }
        return reply(response, 200, {{"ok", true}, {"templates_changed", 0}});
    }
    if (get && path == "/contacts/opted-out") {
        Json list;
        // since_filter has already written the 400 response when it returns false.
        if (!since_filter(state_["opted_out"], "opted_out_at", list)) return;
        return page(list, "contacts");
    }
    if (get && path == "/messages") {
        const std::optional<std::string> pnid = param("phone_number_id");
        // phone_number_id is required, and messages are filtered by since before they are filtered
        // by number.
        if (!pnid) return fail(response, 400, "missing_field", "phone_number_id is required", "phone_number_id");
        Json list;
        if (!since_filter(state_["messages"], "created_at", list)) return;
        Json mine = Json::array();
        // list is a local copy, so its elements can be moved into mine.
        for (Json& message : list) {
            if (message.value("phone_number_id", "") == *pnid) mine.push_back(std::move(message));
        }
        return page(mine, "data");
    }
    if (post && path == "/messages") return send_message(seen, key, response, lock);
    // Read receipts are accepted without any check.
    if (post && path == "/messages/read") return reply(response, 200, {{"ok", true}});
    if (post && path == "/media") {
        const httplib::MultipartFormData* field = nullptr;
        const httplib::MultipartFormData* file = nullptr;
        for (const auto& part : seen.parts) {
            // If several parts match, the last one wins. The number field must have no filename,
            // and the file part must have one.
            if (part.name == "phone_number_id" && part.filename.empty()) field = &part;
            if (part.name == "file" && !part.filename.empty()) file = &part;
        }
        if (!field) return fail(response, 400, "missing_field", "phone_number_id is required", "phone_number_id");
        if (!file || file->content.empty()) return fail(response, 400, "invalid_media", "a file part is required", "file");
        if (!number_of(state_, field->content)) {
            return fail(response, 404, "number_not_found", "no such number", "phone_number_id");
        }
        // Media ids run "media-1", "media-2", and so on, from the upload count. Expiry is 30 days
        // after now().
        const std::string media_id = "media-" + std::to_string(uploads_.size() + 1);
        uploads_.push_back({field->content, file->filename, file->content_type, file->content, media_id});
        return reply(response, 200,
                     {{"ok", true}, {"media_id", media_id}, {"expires_at", iso_of(now() + 30 * 86400.0)}});
    }
    if (post && path == "/contacts/bulk") {
        const Json body = seen.json();
        if (!body.is_object() || !body.contains("contacts") || !body["contacts"].is_array()) {
            return fail(response, 400, "invalid_request", "contacts must be a list", "contacts");
        }
        // skip_duplicates must be present and must be a boolean.
        if (!body.contains("skip_duplicates") || !body["skip_duplicates"].is_boolean()) {
            return fail(response, 400, "invalid_request", "skip_duplicates must be a boolean", "skip_duplicates");
        }
        const bool skip = body["skip_duplicates"].get<bool>();
        std::int64_t inserted = 0, updated = 0, skipped = 0;
        Json errors = Json::array();
        Json& contacts = state_["contacts"];
        for (std::size_t i = 0; i < body["contacts"].size(); ++i) {
            const Json& row = body["contacts"][i];
            // Rows without a string phone are reported by their index and skipped. The other rows
            // are still stored.
            if (!row.is_object() || !row.contains("phone") || !row["phone"].is_string()) {
                errors.push_back({{"index", i}, {"error", "missing_phone"}});
                continue;
            }
            Json stored = row;
            // A top-level country_code is copied into every stored row.
            if (body.contains("country_code")) stored["country_code"] = body["country_code"];
            auto existing = std::find_if(contacts.begin(), contacts.end(),
                                         [&](const Json& c) { return c["phone"] == row["phone"]; });
            if (existing == contacts.end()) {
                contacts.push_back(std::move(stored));
                ++inserted;
            } else if (skip) {
                ++skipped;
            } else {
                *existing = std::move(stored);
                ++updated;
            }
        }
        return reply(response, 200,
                     {{"ok", true}, {"inserted", inserted}, {"updated", updated}, {"skipped", skipped},
                      {"errors", errors}});
    }
    if (get && path == "/webhooks") return reply(response, 200, {{"ok", true}, {"webhooks", state_["webhooks"]}});
    // For example, "/webhooks/17/test" yields 17.
    if (const auto id = numeric_segment("/webhooks/", "/test"); post && id) {
        for (const Json& hook : state_["webhooks"]) {
            if (hook.value("id", std::int64_t{-1}) == *id) return reply(response, 200, {{"ok", true}, {"result", "ok"}});
        }
        return fail(response, 404, "webhook_not_found", "no such webhook");
    }
    fail(response, 404, "not_found", "no such endpoint");
}

void FakeGateway::send_message(const GatewayRequest& seen, const std::string& key, httplib::Response& response,
                               std::unique_lock<std::mutex>& lock) {
    const Json body = seen.json();
    if (!body.is_object()) return fail(response, 400, "invalid_json", "body must be a JSON object");
    const std::string idem = seen.header("Idempotency-Key");
    if (!idem.empty()) {
        if (auto it = idempotency_.find(idem); it != idempotency_.end()) {
            // The parsed JSON values are compared, so key order and whitespace do not cause a
            // conflict.
            if (Json::parse(it->second.body) != body) {
                return fail(response, 422, "idempotency_key_conflict", "the key was used with another body");
            }
            // The first request with this key is still held or still waiting on a lost answer.
            if (!it->second.done) {
                response.set_header("Retry-After", "1");
                return reply(response, 409,
                             {{"ok", false},
                              {"error", {{"code", "idempotency_in_progress"}, {"message", "still processing"},
                                         {"retry_after", 1}}}});
            }
            // A finished key replays the stored status and body without sending again.
            response.set_header("Idempotent-Replay", "true");
            response.status = it->second.status;
            response.set_content(it->second.reply, "application/json");
            return;
        }
        // The record is created before the hold, so a retry with the same key during the hold gets
        // 409.
        idempotency_[idem] = Idempotent{.body = qv::pyjson::dumps(body)};
    }
    wait_if_held(seen, lock);

    const bool test = key.starts_with("qvk_test_");
    auto outcome = [&]() -> std::pair<int, Json> {
        auto error = [](int status, const char* code, const char* message, const char* field) {
            Json envelope = {{"code", code}, {"message", message}};
            // An empty field name means the envelope gets no field entry.
            if (*field != '\0') envelope["field"] = field;
            return std::pair<int, Json>{status, {{"ok", false}, {"error", std::move(envelope)}}};
        };
        const std::string pnid = body.value("phone_number_id", "");
        if (!number_of(state_, pnid)) return error(404, "number_not_found", "no such number", "phone_number_id");
        const std::string to = body.value("to", "");
        // to must be 7 to 15 digits with no plus sign.
        if (!all_digits(to) || to.size() < 7 || to.size() > 15) {
            return error(400, "invalid_recipient", "to must be 7 to 15 digits", "to");
        }
        const std::string type = body.value("type", "");
        if (type == "template") {
            const Json tpl = body.value("template", Json::object());
            const Json* found = nullptr;
            for (const Json& t : state_["templates"]) {
                // A template is matched by name and by language.code; if several match, the last
                // one wins.
                if (tpl.is_object() && t["name"] == tpl.value("name", Json()) &&
                    t["language"] == tpl.value("language", Json::object()).value("code", Json())) {
                    found = &t;
                }
            }
            if (!found) return error(400, "template_not_found", "no such template", "template.name");
            if (found->value("status", "") != "APPROVED") {
                return error(400, "template_not_approved", "the template is not approved", "template.name");
            }
            if (!tpl.contains("components") || !tpl["components"].is_array()) {
                return error(400, "invalid_request", "components must be a list", "template.components");
            }
        } else if (type == "text") {
            if (!body.contains("text") || !body["text"].is_object() || body["text"].value("body", "").empty()) {
                return error(400, "invalid_request", "text.body is required", "text.body");
            }
        } else if (type == "image" || type == "video" || type == "document" || type == "audio") {
            const Json media = body.value(type, Json());
            if (!media.is_object() || (!media.contains("id") && !media.contains("link"))) {
                return error(400, "invalid_media", "media needs an id or a link", type.c_str());
            }
            if (media.contains("id")) {
                // A media id must match an upload's media_id. A link is accepted without any
                // check.
                const bool known = std::any_of(uploads_.begin(), uploads_.end(),
                                               [&](const GatewayUpload& u) { return media["id"] == u.media_id; });
                if (!known) return error(404, "media_not_found", "no such media", (type + ".id").c_str());
            }
        } else {
            return error(400, "invalid_request", "unknown message type", "type");
        }
        const double cost = test ? 0.0 : 1.0;
        const double balance = state_["balance"].get<double>();
        // Balance is checked against this send's cost. A test key costs 0, so its sends are never
        // refused while the balance is at least 0.
        if (balance < cost) return error(402, "insufficient_credits", "no credit left", "");
        state_["balance"] = balance - cost;
        // wamids are numbered from the message count, starting at "wamid.FAKE1".
        const std::string wamid = "wamid.FAKE" + std::to_string(state_["messages"].size() + 1);
        Json logged = {{"wamid", wamid}, {"phone_number_id", pnid}, {"direction", "outbound"}, {"to", to},
                       {"type", type}, {"status", "sent"}, {"credits", cost}, {"created_at", iso_of(now())}};
        if (body.contains("biz_opaque_callback_data")) logged["biz_opaque_callback_data"] = body["biz_opaque_callback_data"];
        state_["messages"].push_back(std::move(logged));
        return {200,
                {{"ok", true}, {"wamid", wamid}, {"messages", {{{"id", wamid}}}}, {"credits_used", cost},
                 {"balance", state_["balance"]}, {"mode", test ? "test" : "live"}, {"simulated", test}}};
    }();
    if (!idem.empty()) {
        if (outcome.first >= 200 && outcome.first < 300) {
            idempotency_[idem].done = true;
            idempotency_[idem].status = outcome.first;
            idempotency_[idem].reply = qv::pyjson::dumps(outcome.second);
        } else {
            idempotency_.erase(idem);  // a refused send may be tried again under the same key
        }
        // The send has already been recorded, or its record erased, before this wait, so the retry
        // that ends it gets a replay, or a fresh attempt after a refusal.
        if (answers_to_lose_ > 0) {
            --answers_to_lose_;
            // after already includes this request, so only requests that arrive later can end the
            // wait.
            const std::size_t after = requests_.size();
            changed_.wait(lock, [&] {
                if (closing_) return true;
                for (std::size_t i = after; i < requests_.size(); ++i)
                    if (requests_[i].header("Idempotency-Key") == idem) return true;
                return false;
            });
        }
    }
    reply(response, outcome.first, outcome.second);
}

}  // namespace qv::fakes
