#pragma once
// The campaign tables of bot.db and the timestamp form of everything the store writes.
//
// The store keeps six tables of its own (wa_campaigns, wa_campaign_recipients, wa_optout_cache,
// wa_inbound_last_seen, wa_templates_cache, wa_exclusions) beside the record store's tables; nothing else
// reads or writes them. Every operation makes sure of the schema first, then runs as one transaction on a
// connection of its own (db_manager::run_read / run_write), or on the thread's ConnectionScope while one
// lives; database errors reach the caller.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "app/common/clock.h"

namespace qv::whatsapp_api::store {

// Messages per minute for a campaign that stores no rate.
inline constexpr int DEFAULT_RATE = 60;
// The campaign engine's default upper bound on messages per minute.
inline constexpr int MAX_RATE = 100;
// A row in one of these statuses has used up a send (daily cap, send history).
inline constexpr std::array<std::string_view, 4> CONSUMED = {"sent", "delivered", "read", "unknown"};

// The current local time as "%Y-%m-%d %H:%M:%S", the form of every time in the campaign tables; such
// texts order like the times they name.
std::string now_iso(const Clock& clock = system_clock());

// Creates what is missing of the campaign tables in the file db_manager::DB_PATH() names (and its folder),
// and adds the columns that files of earlier versions lack. Runs once per database path in a process:
// later calls compare the path and take no lock. A failure reaches the caller; the next call tries again.
void ensure_schema();

namespace detail {
// How often the creation has run in this process (tests check that racing first calls run it once).
std::uint64_t schema_creations();
}  // namespace detail

}  // namespace qv::whatsapp_api::store
