#pragma once
// The gateway client: one instance per API key, shared by every thread that talks to the gateway.
//
// A thin client: every operation makes its request and returns the ApiResponse, also when the exchange
// fails (status 0, with the failure's kind). It never retries and never classifies; it only remembers the
// gateway's rate-limit headers per bucket and turns them into a wait hint. Argument errors (a value of the
// wrong kind) are the only exceptions: std::invalid_argument, before any request is made.
//
// The operations are virtual so that a program that loads the library at run time calls them through the
// instance the library made (Table::make_api), without linking the library.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/common/clock.h"
#include "app/common/pyjson.h"
#include "client/response.h"
#include "client/wire.h"

namespace qv::client {

inline constexpr std::string_view USER_AGENT = "Quorvane-Desktop/7.0";

// The gateway's base URL for the host kept in the `gateway_host` setting: "https://<host>/wa".
inline std::string base_url_for(std::string_view gateway_host) {
    return "https://" + std::string(gateway_host) + "/wa";
}

// The HTTP client object: default headers sent with every request and the trust anchors. Requests through
// one session may run on any number of threads at once; change it only before it is shared.
struct Session {
    std::vector<std::pair<std::string, std::string>> headers;
    // Trust anchors (PEM file) instead of the system store; certificates and host names are always checked.
    std::string ca_file;
};

// The last rate-limit headers seen in one bucket; replaced whole by every reply that carries one of them.
struct RateRecord {
    std::optional<std::int64_t> limit{};
    std::optional<std::int64_t> remaining{};
    std::optional<std::int64_t> reset{};  // Unix seconds at which the bucket refills
    double seen = 0.0;                  // Unix seconds (with fraction) when the record was stored

    bool operator==(const RateRecord&) const = default;
};

// Receives the client's warning lines (one per failed exchange or not-ok reply). Never given request headers.
using WarningSink = std::function<void(const std::string& line)>;
// Writes "qv.wa.api: <line>" to standard error.
void stderr_warnings(const std::string& line);

// Options of one request beyond method and path.
struct RequestOptions {
    Json params = nullptr;               // query parameters (an object); null and "" values are dropped
    std::optional<Json> json{};          // JSON body
    std::string idem{};                  // "Idempotency-Key", sent when not empty
    FormFields data{};                   // form fields of a multipart body (sent when `files` is not empty)
    std::vector<FilePart> files{};       // file parts of a multipart body
    double timeout = 0.0;                // seconds for this request alone; 0: the client's
};

// The items of every page read, and the reply of the last page requested (nothing when none was).
struct Paged {
    Json items = Json::array();
    std::optional<ApiResponse> last;
};

// "send" for POST /messages, "read" for POST /messages/read, "media" for any path under /media, else
// "general". Method and path compare exactly, letter case included.
inline std::string bucket_of(std::string_view method, std::string_view path) {
    if (method == "POST" && path == "/messages") return "send";
    if (method == "POST" && path == "/messages/read") return "read";
    if (path.starts_with("/media")) return "media";
    return "general";
}

class QVApi {
public:
    // Throws std::invalid_argument("invalid api key format") when the stripped key is not a gateway key.
    // `base_url` loses its trailing "/"s; `timeout` (seconds) bounds connecting and each wait for data.
    // A given session gets the fixed headers (Authorization, Accept, User-Agent) written into it.
    QVApi(std::string_view key, std::string_view base_url, double timeout = 30.0,
          std::shared_ptr<Session> session = nullptr, Clock* clock = nullptr,
          WarningSink warn = stderr_warnings);
    virtual ~QVApi();
    QVApi(const QVApi&) = delete;
    QVApi& operator=(const QVApi&) = delete;

    const std::string& key() const { return key_; }
    const std::string& base() const { return base_; }
    double timeout() const { return timeout_; }
    bool is_test() const { return is_test_; }
    const Session& session() const { return *session_; }

    // Core. `req` is the one request routine every operation goes through.
    virtual ApiResponse req(std::string_view method, std::string_view path, const RequestOptions& options = {});
    virtual void track(std::string_view bucket, const Headers& headers);
    virtual std::optional<RateRecord> rate(std::string_view bucket) const;
    // Seconds (0 to 65) to wait before the next request in `bucket`: non-zero only when at most one request
    // is left and the reset time is known. `now` defaults to the clock's time.
    virtual double wait_hint(std::string_view bucket = "send", std::optional<double> now = std::nullopt) const;
    // Sleeps the hint of `bucket`, at most `max_wait` seconds; a stop request ends the sleep early.
    virtual void respect(std::string_view bucket = "general", double max_wait = 65.0, std::stop_token stop = {});

    // Reads.
    virtual ApiResponse me();
    virtual ApiResponse numbers(std::string_view status = "all");
    virtual ApiResponse health();
    virtual ApiResponse balance();
    virtual ApiResponse usage(std::int64_t days = 30);
    virtual ApiResponse report(std::string_view period = "30d");
    // `filters` (an object) go first in the query, then `limit`, then `cursor` when it is neither null nor "".
    virtual ApiResponse templates(const Json& cursor = nullptr, std::int64_t limit = 100,
                                  const Json& filters = Json::object());
    // `tid`: an integer, or a text holding one ("0012" asks for template 12).
    virtual ApiResponse template_(const Json& tid);
    virtual ApiResponse sync_templates(const Json& pnid = nullptr);
    virtual ApiResponse opted_out(const Json& cursor = nullptr, const Json& since = nullptr,
                                  std::int64_t limit = 200);
    virtual ApiResponse messages(const Json& pnid, const Json& since = nullptr, const Json& cursor = nullptr,
                                 std::int64_t limit = 100);

    // Paged reads: wait on the general bucket before each page, follow the cursor, gather the items; stop at
    // a page that is not ok, at an empty cursor, at `has_more` false, after `max_pages` pages, or when
    // `stop` is requested. A filter named "limit" sets the page size of the templates.
    virtual Paged templates_all(std::int64_t max_pages = 50, const Json& filters = Json::object(),
                                std::stop_token stop = {});
    virtual Paged opted_out_all(const Json& since = nullptr, std::int64_t max_pages = 200, std::stop_token stop = {});
    virtual Paged messages_all(const Json& pnid, const Json& since = nullptr, std::int64_t max_pages = 100,
                               std::stop_token stop = {});

    // Sends, uploads, contacts and webhooks.
    virtual ApiResponse send_message(const Json& body, std::string_view idem = {});
    virtual ApiResponse send_template(std::string_view pnid, std::string_view to, std::string_view name,
                                      std::string_view lang, const Json& components, std::string_view idem = {},
                                      const Json& biz_opaque = nullptr);
    virtual ApiResponse send_text(std::string_view pnid, std::string_view to, std::string_view text,
                                  std::string_view idem = {});
    virtual ApiResponse send_media(std::string_view pnid, std::string_view to, std::string_view kind,
                                   const Json& media, std::string_view idem = {});
    // A file that cannot be read gives status 0, kind "connect", and no request.
    virtual ApiResponse upload_media(std::string_view pnid, const std::filesystem::path& path,
                                     std::string_view mime = {});
    virtual ApiResponse bulk_contacts(const Json& rows, const Json& skip_duplicates = true,
                                      std::string_view country_code = {});
    virtual ApiResponse list_webhooks();
    // `wid`: an integer, a number (cut toward zero) or a text holding an integer.
    virtual ApiResponse test_webhook(const Json& wid);

private:
    void warn(const std::string& line) const;
    double now() const;

    std::string key_;
    std::string base_;
    double timeout_;
    bool is_test_;
    std::shared_ptr<Session> session_;
    Clock* clock_;
    WarningSink warn_;
    mutable std::mutex lock_;  // guards rate_ only
    std::map<std::string, RateRecord, std::less<>> rate_;
};

}  // namespace qv::client
