#pragma once
// Local copies the campaigns consult without asking the gateway: opt-outs, the last inbound message per
// customer and sending number, the account's templates, and the source rows excluded from sending.
// Phone numbers are digits only, without "+".
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "app/common/clock.h"
#include "app/common/pyjson.h"

namespace qv::whatsapp_api::store {

// Applies opt-out items {phone_e164, opted_out, opted_out_at, reason}: `opted_out` exactly false removes the
// number (it opted back in), anything else stores it with one sync time; items without a number are skipped.
// Gives the number of items applied.
int upsert_optouts(const std::vector<Json>& items, const Clock& clock = system_clock());
// Empties the cache and applies `items` in one transaction: a failure keeps the old list whole, so the engine
// never sends to opted-out numbers from an emptied list. Gives the number of items applied.
int replace_optouts(const std::vector<Json>& items, const Clock& clock = system_clock());
void clear_optouts();
std::set<std::string> optout_set();

// Records an inbound message from `phone` to sending number `pnid` at local time `ts`; an older report never
// moves the stored time back.
void upsert_inbound(std::string_view phone, const Json& pnid, std::string_view ts);
// The numbers whose last inbound message to `pnid` (to any number when none or empty) is not earlier than `since`.
std::set<std::string> inbound_since(const std::optional<std::string>& pnid, std::string_view since);

// Stores template records as the gateway gives them, under their id, else meta_template_id, else
// "<name>:<language>", with one sync time. Saving without components keeps the stored ones; saving without
// header media (a map) removes the stored one.
void save_templates(const std::vector<Json>& items, const Clock& clock = system_clock());
void clear_templates_cache();
// Every cached template by name and language: its columns, `components` (parsed; [] when empty or not a
// list) and `header_media` where header_media_json is a map.
std::vector<Json> cached_templates();

// The excluded contact ids of one recipient source ("scraper" session or "imported" list).
std::set<std::string> exclusions(std::string_view source_type, std::int64_t source_id);
// Excludes the ids (kept once) or takes them back into the source.
void set_excluded(std::string_view source_type, std::int64_t source_id, const std::vector<std::string>& contact_ids,
                  bool excluded);
void clear_exclusions(std::string_view source_type, std::int64_t source_id);

}  // namespace qv::whatsapp_api::store
