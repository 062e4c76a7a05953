/*
 * Serves two vendor AI endpoints through one handler that records each request, checks its
 * HMAC-SHA256 signature with the fake's key, and answers from a queue of scripted answers. All
 * shared state sits behind one mutex; a delayed answer waits on the condition variable with the
 * mutex released, so reset and the destructor can end the wait early by bumping the generation or
 * setting closed_.
 */
#include "fakes/fake_vendor_ai.h"

#include "app/common/crypto.h"

namespace qv::fakes {

namespace {

// True only for a string of exactly `digits` characters, each 0-9 or a-f; uppercase hex fails.
bool lower_hex(const Json& value, std::size_t digits) {
    if (!value.is_string()) return false;
    const auto& text = value.get_ref<const std::string&>();
    return text.size() == digits && text.find_first_not_of("0123456789abcdef") == std::string::npos;
}

}  // namespace

FakeVendorAi::FakeVendorAi(std::string signing_key) : key_(std::move(signing_key)) {
    for (const char* path : {"/yonetim/api/ai_keywords.php", "/yonetim/api/ai_business_analyze.php"}) {
        server_.server().Post(path, [this](const httplib::Request& req, httplib::Response& res) { handle(req, res); });
    }
    server_.start();
}

// Wakes any handler still waiting out a delay; this runs before the members are destroyed, server_
// first among them.
FakeVendorAi::~FakeVendorAi() {
    {
        std::lock_guard lock(mutex_);
        closed_ = true;
    }
    closing_.notify_all();
}

void FakeVendorAi::script(std::vector<Answer> answers) {
    std::lock_guard lock(mutex_);
    script_.assign(answers.begin(), answers.end());
}

// The generation bump wakes delayed handlers, which then answer with the answer they had already
// taken.
void FakeVendorAi::reset() {
    {
        std::lock_guard lock(mutex_);
        script_.clear();
        seen_.clear();
        ++generation_;
    }
    closing_.notify_all();
}

std::vector<FakeVendorAi::Seen> FakeVendorAi::seen() const {
    std::lock_guard lock(mutex_);
    return seen_;
}

void FakeVendorAi::handle(const httplib::Request& req, httplib::Response& res) {
    Seen seen;
    seen.path = req.path;
    seen.user_agent = req.get_header_value("User-Agent");
    seen.content_type = req.get_header_value("Content-Type");
    seen.accept = req.get_header_value("Accept");
    seen.connection = req.get_header_value("Connection");
    seen.body = req.body;
    seen.envelope = pyjson::try_loads(req.body).value_or(Json());
    const Json& e = seen.envelope;
    // A missing field or malformed hex leaves signature_ok false, so the request gets 403.
    if (e.is_object() && e.value("license_key", Json()).is_string() && e.value("machine_id", Json()).is_string() &&
        e.value("timestamp", Json()).is_number_integer() && lower_hex(e.value("nonce", Json()), 32) &&
        lower_hex(e.value("signature", Json()), 64)) {
        // The signed text is the four fields joined by '|': key "K", machine "M", timestamp 42 and
        // nonce "N" give "K|M|42|N".
        const std::string text = e["license_key"].get<std::string>() + "|" + e["machine_id"].get<std::string>() +
                                 "|" + std::to_string(e["timestamp"].get<std::int64_t>()) + "|" +
                                 e["nonce"].get<std::string>();
        seen.signature_ok =
            crypto::equal_constant_time(crypto::hmac_sha256_hex(key_, text), e["signature"].get<std::string>());
    }

    std::unique_lock lock(mutex_);
    const bool signed_ok = seen.signature_ok;
    seen_.push_back(std::move(seen));
    // The request is already recorded, and a rejected one does not use up a scripted answer.
    if (!signed_ok) {
        res.status = 403;
        res.set_content(R"({"success": false, "message": "bad signature", "error_code": "BAD_SIGNATURE"})",
                        "application/json");
        return;
    }
    Answer answer;
    if (!script_.empty()) {
        answer = script_.front();
        script_.pop_front();
    }
    if (answer.delay.count() > 0) {
        const unsigned generation = generation_;
        // The mutex is released while waiting, so other requests go on being served.
        closing_.wait_for(lock, answer.delay, [&] { return closed_ || generation_ != generation; });
    }
    res.status = answer.status;
    res.set_content(answer.body, answer.content_type);
}

}  // namespace qv::fakes
