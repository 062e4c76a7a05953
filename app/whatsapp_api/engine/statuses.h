#pragma once
// Delivery statuses pulled from the gateway's message list into the campaign rows: the readers of one
// message record, applying a number's records to a campaign, and synchronising one campaign.
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>

#include "app/common/clock.h"
#include "app/common/pyjson.h"
#include "app/whatsapp_api/engine/gateway.h"
#include "app/whatsapp_api/engine/times.h"

namespace qv::whatsapp_api::engine {

// A record's time may lie this much before the row's attempt and still be that attempt's message (clocks
// of the desktop and the gateway differ).
inline constexpr int SETTLE_SLACK_SECONDS = 120;
// A row whose last attempt is this many hours old is never sent again: the gateway may have forgotten its key.
inline constexpr double STALE_HOURS = 23;
// Pages of one number's message list read per synchronisation.
inline constexpr std::int64_t SYNC_MAX_PAGES = 100;

// The time of the first of `keys` whose value reads as a time (parse_ts); nothing when none does.
std::optional<LocalTime> first_time(const Json& rec, std::initializer_list<std::string_view> keys);

// The message id: `wamid`, else `message_id`, else an `id` text beginning "wamid." or "test."; "" when none.
std::string rec_wamid(const Json& rec);
// "in" or "out".
std::string rec_direction(const Json& rec);
// The row status a gateway status maps to ("sent", "delivered", "read", "failed"); nothing for others.
std::optional<std::string> rec_status(const Json& rec);

struct RecError {
    std::optional<std::string> code;
    std::string message;
    std::optional<std::int64_t> meta_code;
    bool operator==(const RecError&) const = default;
};
RecError rec_error(const Json& rec);

// Applies the message records of sending number `pnid` to campaign `cid` (`camp` its record) in one
// transaction: inbound messages recorded, rows in flight without a message id settled by their message, and
// statuses moved forward by message id. Gives the number of row changes.
//
// A row without a message id is settled only by what identifies its send: a record whose callback data is
// the row's key. A record without callback data is only a message to the row's phone (another campaign's,
// a test send, one sent by hand); it settles a row only once its last attempt is `stale_hours` old, when a
// resend under the key is no longer safe, and only when its time is not earlier than that attempt minus
// SETTLE_SLACK_SECONDS. A younger row stays open: the resend under its key gets the gateway's first answer.
// A record with other callback data never settles the row, and a message id on another row never does.
int apply_records(std::int64_t cid, const Json& camp, const Json& records, std::string_view pnid,
                  const Clock& clock = system_clock(), double stale_hours = STALE_HOURS);

// Reads the campaign's messages from each of its numbers and applies them; writes last_sync_at and the
// cached totals. Gives (row changes, the last read error or "", "no campaign" when there is none). A stop
// ends the reads at once and leaves last_sync_at as it was.
std::pair<int, std::string> sync_campaign_status(const Gateway& gw, std::int64_t cid,
                                                 const Clock& clock = system_clock(), std::stop_token stop = {});

}  // namespace qv::whatsapp_api::engine
