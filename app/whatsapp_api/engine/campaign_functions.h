#pragma once
// What the campaign engine, the status poller and the WhatsApp tab share: the credit refresh, the opt-out
// and inbound synchronisation, header media, the request body of one row, freezing prepared recipients into
// a campaign, and the single test send. None of them throws for a gateway failure: the client never does,
// and each failure comes back as the result.
#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

#include "app/common/clock.h"
#include "app/common/pyjson.h"
#include "app/whatsapp_api/engine/gateway.h"
#include "app/whatsapp_api/recipients/recipients.h"

namespace qv::whatsapp_api::engine {

// Longest caption of an image, video or document sent with free text, in characters.
inline constexpr std::size_t CAPTION_MAX = 1024;
// How long the gateway keeps an uploaded media id, and how much of it must be left to reuse it.
inline constexpr int MEDIA_ID_DAYS = 30;
inline constexpr int MEDIA_ID_MARGIN_HOURS = 24;
// A full opt-out synchronisation at least this often, so opt-outs withdrawn on the gateway disappear.
inline constexpr int OPTOUT_FULL_EVERY_HOURS = 24;

// The credit balance, or nothing when the request failed or the reply holds none.
std::optional<double> refresh_credit(const Gateway& gw);

struct OptoutSync {
    int applied = 0;
    std::optional<ApiResponse> last;  // the last page's reply; nothing when no page was read
};
// Brings the opt-out cache up to the gateway's list: incremental from the last start, full (the cache
// replaced in one transaction) when asked, for another key, or when the last full one is a day old. A failed
// or stopped read changes neither the cache nor the synchronisation state.
OptoutSync sync_optouts(const Gateway& gw, bool full = false, const Clock& clock = system_clock(),
                        std::stop_token stop = {});

// Records who wrote to `pnid` within the last `hours` hours. Gives (messages recorded, "" or the reason the
// read failed).
std::pair<int, std::string> refresh_inbound(const Gateway& gw, const std::string& pnid, int hours = 24,
                                            const Clock& clock = system_clock(), std::stop_token stop = {});

// The header media with a valid media id for each of `pnids` (uploading the file where the id is missing or
// expires within a day), and "" — or the map as given and the reason of the first failed upload.
std::pair<Json, std::string> ensure_header_media(const Gateway& gw, const Json& media,
                                                 const std::vector<std::string>& pnids,
                                                 const Clock& clock = system_clock());

// True when two header media records are the same choice (kind, file and link): the upload ids made ready
// for one belong to the other, never to another file or link chosen since.
bool same_header_choice(const Json& a, const Json& b);

// One send under a new key ("qv7-test-" and 32 hex digits), so every test is a new message.
ApiResponse send_test(const Gateway& gw, const Json& body);

// The header object {kind, link | id, filename} of `media` for sending number `pnid`; null when none.
Json header_for(const Json& media, std::string_view pnid);

// The request body of one row. Deterministic: the same campaign and row give the same members in the same
// order, so a repeated attempt under the row's key carries exactly the first attempt's body.
Json build_body(const client::Table& table, const Json& camp, const Json& rcp);

// What create_campaign_from_prepared freezes besides the recipients.
struct NewCampaign {
    std::string name;
    std::string mode = "template";  // or "freeform"
    std::vector<std::string> pnids;
    Json template_ = Json::object();  // the template record: name, language, id, ...
    Json mapping = Json::object();
    Json header_media = Json::object();
    std::string freeform_text;
    std::string source_type;
    Json source_id;  // whole number or null
    std::string source_name;
    std::int64_t rate_per_min = 0;
    std::int64_t daily_cap = 0;  // 0: none
    Json schedule = Json::object();  // the campaign settings map, `_ceiling` included
    bool is_test = false;
    bool include_skipped = true;
    std::optional<std::int64_t> limit;  // ok recipients beyond this many are skipped with `credit_limit`
};
// Freezes the prepared recipients into a new paused campaign and gives its id.
std::int64_t create_campaign_from_prepared(const std::vector<recipients::Prepared>& prepared,
                                           const NewCampaign& campaign, const Clock& clock = system_clock());

}  // namespace qv::whatsapp_api::engine
