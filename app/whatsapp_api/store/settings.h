#pragma once
// The WhatsApp feature's keys in the shared settings table app_settings, and the gateway API key at rest.
#include <string>
#include <string_view>
#include <vector>

#include "app/common/pyjson.h"

namespace qv::whatsapp_api::store {

inline constexpr std::string_view K_API_KEY = "wa_api_key";                    // encrypted gateway key
inline constexpr std::string_view K_PNID = "wa_api_phone_number_id";           // one sending-number id
inline constexpr std::string_view K_PNIDS = "wa_api_phone_number_ids";         // JSON list of the selected ids
inline constexpr std::string_view K_CC = "wa_default_cc";                      // default calling code, digits
inline constexpr std::string_view K_MOBILE_ONLY = "wa_mobile_only";            // "1" or "0"
inline constexpr std::string_view K_SKIP_RECENT = "wa_skip_recent_days";       // whole days
inline constexpr std::string_view K_CS = "wa_campaign_settings_json";          // JSON campaign settings map
inline constexpr std::string_view K_OPTOUT_SYNC = "wa_optout_synced_at";       // JSON opt-out sync cursor
inline constexpr std::string_view K_NUMBERS_CACHE = "wa_numbers_cache";        // JSON list of number records
inline constexpr std::string_view K_ACCOUNT_CACHE = "wa_account_cache";        // JSON account record
inline constexpr std::string_view K_SELECTION = "wa_selection_json";           // JSON selection record
inline constexpr std::string_view K_RATE = "wa_rate_per_min";                  // legacy rate
inline constexpr std::string_view K_CAP = "wa_daily_cap";                      // legacy daily cap
inline constexpr std::string_view K_SCHEDULE = "wa_schedule_json";             // legacy window schedule

// The stored text of `key`; `fallback` when it is absent or the read fails. Never throws.
std::string get(std::string_view key, std::string_view fallback = "");
// Stores the text form of `value` (null stores ""). True when it was stored; a failed write keeps the old
// value and gives false. Never throws.
bool put(std::string_view key, const Json& value);
// The parsed JSON of `key`; `fallback` when the text is empty or not JSON. Never throws.
Json get_json(std::string_view key, const Json& fallback = Json());
// Stores `value` as JSON text with non-ASCII characters as themselves; true when it was stored.
bool put_json(std::string_view key, const Json& value);

// The gateway API key in plain text, or "" when none is stored or the stored value does not decrypt
// (damaged, another machine's key file, or clear text that never went through string protection).
std::string get_api_key();
// Stores the key (trimmed) encrypted; an empty key removes it. Throws, leaving the stored value as it was,
// when the key cannot be encrypted or the write fails. The key itself is in no error text.
void set_api_key(std::string_view key);

// {"default_cc": digits, "mobile_only": bool, "skip_recent_days": int}.
Json send_settings();
// The campaign settings map, normalised. The first call on a database without a stored map makes one from
// the legacy keys and stores it; later calls read that map.
Json campaign_settings();
// Stores the normalised map (keys the pacing model does not know are dropped); true when it was stored.
bool put_campaign_settings(const Json& cs);
// The selected sending-number ids: the JSON list of wa_api_phone_number_ids without empty entries, else the
// single wa_api_phone_number_id, else none.
std::vector<std::string> phone_number_ids();

}  // namespace qv::whatsapp_api::store
