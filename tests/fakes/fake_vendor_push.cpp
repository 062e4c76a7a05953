/*
 * Serves the push endpoint with a handler that records each request and takes the next scripted
 * answer. Unless that answer carries its own body, the handler deduplicates the batch's businesses
 * by (session name, place id) in stored_ and reports the counts. Totals, the stored set and the
 * request log last for the server's life, all behind one mutex. Delays wait on the condition
 * variable with the mutex released, and release_delays or the destructor ends them early.
 */
#include "fakes/fake_vendor_push.h"

namespace qv::fakes {

// Zero when the body was not an object holding a businesses array.
std::size_t FakeVendorPush::Seen::businesses() const {
    if (!json.is_object() || !json.contains("businesses") || !json["businesses"].is_array()) return 0;
    return json["businesses"].size();
}

FakeVendorPush::FakeVendorPush() { install(); }

FakeVendorPush::FakeVendorPush(const CertificatePair& tls) : server_(tls.cert_pem, tls.key_pem) { install(); }

void FakeVendorPush::install() {
    server_.server().Post("/yonetim/api/push_data.php",
                          [this](const httplib::Request& req, httplib::Response& res) { handle(req, res); });
    server_.start();
}

void FakeVendorPush::release_delays() {
    {
        std::lock_guard lock(mutex_);
        // Never reset, so every later delay is skipped too.
        released_ = true;
    }
    closing_.notify_all();
}

FakeVendorPush::~FakeVendorPush() {
    {
        std::lock_guard lock(mutex_);
        closed_ = true;
    }
    closing_.notify_all();
}

void FakeVendorPush::script(std::vector<Answer> answers) {
    std::lock_guard lock(mutex_);
    script_.assign(answers.begin(), answers.end());
}

void FakeVendorPush::keep_requests(bool keep) {
    std::lock_guard lock(mutex_);
    keep_ = keep;
}

std::vector<FakeVendorPush::Seen> FakeVendorPush::seen() const {
    std::lock_guard lock(mutex_);
    return seen_;
}

std::size_t FakeVendorPush::request_count() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

std::int64_t FakeVendorPush::inserted() const {
    std::lock_guard lock(mutex_);
    return inserted_;
}

std::int64_t FakeVendorPush::skipped_duplicates() const {
    std::lock_guard lock(mutex_);
    return skipped_;
}

void FakeVendorPush::handle(const httplib::Request& req, httplib::Response& res) {
    Seen seen;
    seen.content_type = req.get_header_value("Content-Type");
    seen.body = req.body;
    seen.json = pyjson::try_loads(req.body).value_or(Json());

    std::unique_lock lock(mutex_);
    // answered_ rises only after a reply's delay, so a request arriving during another's delay
    // does not count that one.
    seen.answered_before = answered_;
    Answer answer;
    if (!script_.empty()) {
        answer = script_.front();
        script_.pop_front();
    }
    std::string body;
    if (answer.body) {
        body = *answer.body;
    } else {
        const Json& e = seen.json;
        std::int64_t inserted = 0;
        std::int64_t skipped = 0;
        if (e.is_object() && e.value("businesses", Json()).is_array()) {
            const std::string session = e.value("session_name", Json("")).is_string() ? e["session_name"].get<std::string>() : "";
            for (const Json& b : e["businesses"]) {
                const std::string place = b.value("place_id", Json("")).is_string() ? b["place_id"].get<std::string>() : "";
                // A business without a string place id is never stored and always counts as
                // inserted; two posts of place "p" under one session give 1 inserted, then 1
                // skipped.
                if (!place.empty() && !stored_.insert({session, place}).second) {
                    ++skipped;
                } else {
                    ++inserted;
                }
            }
        }
        inserted_ += inserted;
        skipped_ += skipped;
        body = pyjson::dumps(Json{{"success", true}, {"inserted", inserted}, {"skipped_duplicates", skipped}});
    }
    ++requests_;
    if (keep_) seen_.push_back(std::move(seen));
    // Counting and storing already happened, and the mutex is released during the wait, so other
    // requests are served meanwhile.
    if (answer.delay.count() > 0) closing_.wait_for(lock, answer.delay, [this] { return closed_ || released_; });
    res.status = answer.status;
    for (const auto& [name, value] : answer.headers) res.set_header(name, value);
    res.set_content(body, answer.content_type);
    ++answered_;
}

}  // namespace qv::fakes
