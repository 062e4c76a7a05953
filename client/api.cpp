// The client core: construction, the request routine, rate-limit tracking and waits.
#include "client/api.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <limits>
#include <stdexcept>

#include "app/common/http.h"
#include "app/common/pytext.h"
#include "client/keys.h"
#include "client/values.h"

namespace qv::client {

namespace {

// At most this many characters of a network failure's text go into the response.
constexpr std::size_t kNetworkErrorChars = 300;
constexpr std::size_t kRawBodyChars = 500;
constexpr std::size_t kWarningMessageChars = 200;
// Upper bound, in seconds, of any wait that `wait_hint` suggests.
constexpr double kLongestHint = 65.0;
// How often a sleep that can be stopped looks at its stop token.
constexpr std::chrono::milliseconds kStopPoll{100};

// Compares two names with ASCII case folding. The lengths must match, so "Accept" equals "accept"
// but not "Accepts". Bytes outside A to Z are compared as they are.
bool same_name(std::string_view a, std::string_view b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
        return lower(x) == lower(y);
    });
}

void set_header(Session& session, std::string_view name, std::string value) {
    // Removes every header of that name, whatever its case, before appending, so the session keeps
    // at most one entry per name.
    std::erase_if(session.headers, [name](const auto& header) { return same_name(header.first, name); });
    session.headers.emplace_back(std::string(name), std::move(value));
}

std::string lower_ascii(std::string_view text) {
    // Only A to Z are lowered. Multi-byte UTF-8 bytes are left untouched.
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c); });
    return out;
}

// Failures found before anything goes out: only http and https URLs are sent.
std::optional<NetworkFailure> check_url(std::string_view url) {
    // Only the text before the first "://" is taken as the scheme.
    const auto colon = url.find("://");
    if (colon == std::string_view::npos) {
        return NetworkFailure{FailureKind::missing_scheme, "invalid URL '" + std::string(url) + "': no scheme"};
    }
    const std::string scheme = lower_ascii(url.substr(0, colon));
    if (scheme != "http" && scheme != "https") {
        return NetworkFailure{FailureKind::unsupported_scheme,
                              "unsupported URL scheme '" + scheme + "' in '" + std::string(url) + "'"};
    }
    return std::nullopt;
}

// The transport's failure in the split the classification needs: before or after a connection existed.
NetworkFailure failure_of(const http::Result& result) {
    using http::ErrorKind;
    const std::string& text = result.message;
    switch (result.error) {
    case ErrorKind::timeout:
        // A timeout after the connection existed counts as a read timeout; one before it counts as
        // a connect timeout.
        return {result.connected ? FailureKind::read_timeout : FailureKind::connect_timeout, text};
    case ErrorKind::dns: return {FailureKind::name_lookup, text};
    case ErrorKind::tls: return {FailureKind::tls, text};
    // A connection error after connecting counts as a broken connection; one before it counts as a
    // refusal.
    case ErrorKind::connect: return {result.connected ? FailureKind::connection : FailureKind::refused, text};
    case ErrorKind::none:
    case ErrorKind::too_large:
    case ErrorKind::aborted:
    case ErrorKind::other: break;
    }
    // Anything that failed before a connection existed (a URL libcurl cannot use) was certainly not sent.
    return {result.connected ? FailureKind::other : FailureKind::malformed_url, text};
}

// The reply body as a map: an object as it is, any other JSON under "data", text that is not JSON under
// "_raw" (its first 500 characters), nothing for an empty body.
Json body_of(const std::string& text) {
    // A JSON array such as "[1,2]" becomes {"data": [1,2]}. The JSON literal null becomes {"data":
    // null}.
    if (std::optional<Json> parsed = pyjson::try_loads(text)) {
        if (parsed->is_object()) return std::move(*parsed);
        Json wrapped = Json::object();
        wrapped["data"] = std::move(*parsed);
        return wrapped;
    }
    Json body = Json::object();
    // Undecodable bytes are replaced before the text is cut to 500 characters. An empty body gives
    // an empty object.
    if (!text.empty()) body["_raw"] = pytext::left(pytext::decode_utf8_replace(text), kRawBodyChars);
    return body;
}

// A rate-limit header value as int(float(value)); nothing when it does not read as a finite 64-bit number.
std::optional<std::int64_t> rate_value(const Headers& headers, std::string_view name) {
    const std::optional<std::string> raw = hget(headers, name);
    if (!raw) return std::nullopt;
    const std::optional<double> number = read_float(*raw);
    if (!number || !std::isfinite(*number)) return std::nullopt;
    // Truncation goes toward zero: "4.9" gives 4 and "-1.5" gives -1.
    const double whole = std::trunc(*number);
    // The bounds are -2^63 inclusive and 2^63 exclusive, so the cast below always lands inside
    // int64_t.
    if (whole < -9223372036854775808.0 || whole >= 9223372036854775808.0) return std::nullopt;
    return static_cast<std::int64_t>(whole);
}

bool header_safe(std::string_view value) {
    // The length of 3 is needed so the NUL byte is part of the set. Without it, the literal would
    // end at that byte.
    return value.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

std::string optional_text(const std::optional<std::int64_t>& value) {
    // An absent value is written as "None" in the warning line.
    return value ? std::to_string(*value) : "None";
}

}  // namespace

void stderr_warnings(const std::string& line) {
    // Writes one line per warning to standard error, each behind a fixed prefix.
    std::fprintf(stderr, "qv.wa.api: %s\n", line.c_str());
}

// The key is stripped of surrounding whitespace and must pass `valid_key`, or construction throws
// `invalid_argument`. A null session or clock is replaced by a new session or the system clock.
QVApi::QVApi(std::string_view key, std::string_view base_url, double timeout, std::shared_ptr<Session> session,
             Clock* clock, WarningSink warn)
    : key_(pytext::strip(key)),
      base_(base_url),
      timeout_(timeout),
      is_test_(false),
      session_(session ? std::move(session) : std::make_shared<Session>()),
      clock_(clock ? clock : &system_clock()),
      warn_(std::move(warn)) {
    if (!valid_key(key_)) throw std::invalid_argument("invalid api key format");
    while (!base_.empty() && base_.back() == '/') base_.pop_back();
    is_test_ = key_.starts_with(TEST_PREFIX);
    // Because `set_header` replaces headers, a session shared by several clients carries the
    // headers of the one built last.
    set_header(*session_, "Authorization", "Bearer " + key_);
    set_header(*session_, "Accept", "application/json");
    set_header(*session_, "User-Agent", std::string(USER_AGENT));
}

QVApi::~QVApi() = default;

void QVApi::warn(const std::string& line) const {
    // Warnings are dropped when no sink was given.
    if (warn_) warn_(line);
}

double QVApi::now() const {
    // Seconds since the clock's epoch, as a double, which is the same scale `wait_hint` uses for
    // reset times.
    return std::chrono::duration<double>(clock_->now().time_since_epoch()).count();
}

ApiResponse QVApi::req(std::string_view method, std::string_view path, const RequestOptions& options) {
    // Checked first, so a bad key throws before any request is built.
    if (!header_safe(options.idem)) throw std::invalid_argument("idempotency key holds a line break");

    http::Request request;
    request.method = std::string(method);
    request.url = base_ + std::string(path) + query_string(options.params);
    // The session's headers are copied per request, so the extra headers added below never change
    // the session.
    request.headers = session_->headers;
    request.ca_file = session_->ca_file;
    if (!options.idem.empty()) request.headers.emplace_back("Idempotency-Key", options.idem);
    // When files are given, the body is multipart and `options.json` is ignored. With neither
    // files nor JSON, no body is sent.
    if (!options.files.empty()) {
        MultipartBody form = multipart_body(options.data, options.files);
        request.headers.emplace_back("Content-Type", std::move(form.content_type));
        request.body = std::move(form.body);
    } else if (options.json) {
        request.headers.emplace_back("Content-Type", "application/json");
        request.body = pyjson::dumps_ascii(*options.json);
    }
    // A timeout of 0 means the client's default. For example, 2.5 s becomes 2500 ms, and 0.0001 s
    // rounds to 0 and is raised to 1 ms.
    const double seconds = options.timeout != 0.0 ? options.timeout : timeout_;
    const std::chrono::milliseconds limit(std::max<long long>(1, std::llround(seconds * 1000.0)));
    request.connect_timeout = limit;
    request.idle_timeout = limit;

    // A URL that fails the scheme check is never passed to the transport.
    std::optional<NetworkFailure> failure = check_url(request.url);
    http::Result result;
    if (!failure) {
        result = http::perform(request);
        if (!result.ok) failure = failure_of(result);
    }
    if (failure) {
        const std::string kind = network_kind(*failure);
        warn("WA API " + std::string(method) + " " + std::string(path) + " network error (" + kind +
             "): " + failure->text);
        // A network failure comes back as status 0, carrying a text of at most 300 characters and
        // the failure kind instead of a body.
        return ApiResponse{.status = 0,
                           .method = std::string(method),
                           .path = std::string(path),
                           .network_error = pytext::left(pytext::decode_utf8_replace(failure->text),
                                                         kNetworkErrorChars),
                           .network_kind = kind};
    }

    Headers headers(result.headers.begin(), result.headers.end());
    // Rate-limit headers are recorded before the status is looked at, so error replies update the
    // limits too.
    track(bucket_of(method, path), headers);
    ApiResponse response{.status = static_cast<int>(result.status),
                         .body = body_of(result.body),
                         .headers = std::move(headers),
                         .method = std::string(method),
                         .path = std::string(path)};
    // Each non-ok reply produces one warning line with its request id, code, field, meta code and
    // up to 200 characters of the message.
    if (!response.ok()) {
        warn("WA API " + response.method + " " + response.path + " -> " + std::to_string(response.status) +
             " req=" + response.request_id() + " code=" + response.code() + " field=" + response.field_name() +
             " meta=" + optional_text(response.meta_code()) +
             " msg=" + pytext::left(response.message(), kWarningMessageChars));
    }
    return response;
}

void QVApi::track(std::string_view bucket, const Headers& headers) {
    RateRecord record{.limit = rate_value(headers, "X-RateLimit-Limit"),
                      .remaining = rate_value(headers, "X-RateLimit-Remaining"),
                      .reset = rate_value(headers, "X-RateLimit-Reset")};
    // Replies without any of the three headers leave the bucket's earlier record in place.
    if (!record.limit && !record.remaining && !record.reset) return;
    // `lock_` guards `rate_`, which `req` writes and `rate`/`wait_hint` read, possibly from other
    // threads.
    std::lock_guard guard(lock_);
    // The time the record was seen is taken under the lock, then the record replaces any earlier
    // one for this bucket.
    record.seen = now();
    rate_.insert_or_assign(std::string(bucket), record);
}

std::optional<RateRecord> QVApi::rate(std::string_view bucket) const {
    std::lock_guard guard(lock_);
    const auto it = rate_.find(bucket);
    if (it == rate_.end()) return std::nullopt;
    // A copy is returned, so the caller never holds a reference into the locked map.
    return it->second;
}

double QVApi::wait_hint(std::string_view bucket, std::optional<double> now_seconds) const {
    const std::optional<RateRecord> record = rate(bucket);
    if (!record) return 0.0;
    // A wait is suggested only when at most one request remains and a non-zero reset time is
    // known. Reset is read as absolute seconds on the clock's scale.
    if (!record->remaining || *record->remaining > 1 || !record->reset || *record->reset == 0) return 0.0;
    const double current = now_seconds ? *now_seconds : now();
    // For example, remaining 0 with a reset 10 s ahead gives 10; 100 s ahead gives 65; a reset
    // already past gives 0.
    return std::max(0.0, std::min(kLongestHint, static_cast<double>(*record->reset) - current));
}

void QVApi::respect(std::string_view bucket, double max_wait, std::stop_token stop) {
    const double wait = std::min(wait_hint(bucket), max_wait);
    // Written as a negation so that NaN returns here too, along with zero and negative waits.
    if (!(wait > 0.0)) return;
    const auto total = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::duration<double>(wait));
    // Without a stop source, the whole wait is one sleep.
    if (!stop.stop_possible()) {
        clock_->sleep_for(total);
        return;
    }
    // Sleeps in slices of 100 ms, checking for a stop before each one. For example, 0.25 s runs as
    // 100, 100 and 50 ms, and a stop ends the wait within one slice.
    for (auto left = total; left.count() > 0 && !stop.stop_requested();) {
        const auto step = std::min<std::chrono::nanoseconds>(left, kStopPoll);
        clock_->sleep_for(step);
        left -= step;
    }
}

}  // namespace qv::client
