/*
 * Reads and writes the feature's keys in the settings table, turning any schema or storage failure
 * into the fallback or false instead of an exception. get and put carry plain text; get_json and
 * put_json parse and dump JSON on top of them, and the typed readers below build on those. The API
 * key is encrypted with protect on write and decrypted on read, so a value that does not decrypt
 * reads as empty. campaign_settings builds a map from the legacy keys when none is stored and
 * saves it, and both it and put_campaign_settings pass the map through pacing::normalize.
 */
#include "app/whatsapp_api/store/settings.h"

#include <cmath>
#include <cstdlib>
#include <limits>

#include "app/common/protect.h"
#include "app/common/pytext.h"
#include "app/db_manager/contacts.h"
#include "app/whatsapp_api/pacing/pacing.h"
#include "app/whatsapp_api/store/detail.h"

namespace qv::whatsapp_api::store {

namespace {

// Python's float() on plain decimal text ("7.9", "-2", "1e3"); nothing for anything else.
std::optional<double> decimal_number(std::string_view raw) {
    const std::string text = pytext::strip(raw);
    if (text.empty()) return std::nullopt;
    // The character filter turns away text strtod would accept, such as "inf", "nan" or
    // hexadecimal forms: "7.9" passes, "7,9" gives nothing.
    for (char c : text)
        if (!((c >= '0' && c <= '9') || c == '.' || c == '+' || c == '-' || c == 'e' || c == 'E')) return std::nullopt;
    char* end = nullptr;
    const double value = std::strtod(text.c_str(), &end);
    // Trailing unparsed text and overflow give nothing: "1e" stops after "1", and "1e999" becomes
    // infinity.
    if (end != text.c_str() + text.size() || !std::isfinite(value)) return std::nullopt;
    return value;
}

}  // namespace

std::string get(std::string_view key, std::string_view fallback) {
    try {
        ensure_schema();
    } catch (...) {
        return std::string(fallback);
    }
    // The fallback goes to the lookup and again for an empty optional, so both paths give it.
    return db_manager::get_setting(key, std::string(fallback)).value_or(std::string(fallback));
}

bool put(std::string_view key, const Json& value) {
    try {
        ensure_schema();
    } catch (...) {
        return false;
    }
    // A null value is stored as empty text, which get_json then reads as its fallback.
    return db_manager::set_setting(key, value.is_null() ? Json("") : value);
}

Json get_json(std::string_view key, const Json& fallback) {
    const std::string text = get(key);
    if (text.empty()) return fallback;
    std::optional<Json> value = pyjson::try_loads(text);
    return value ? std::move(*value) : fallback;
}

bool put_json(std::string_view key, const Json& value) {
    try {
        return put(key, detail::json_text(value));
    } catch (...) {
        return false;
    }
}

std::string get_api_key() {
    const std::string stored = get(K_API_KEY);
    if (stored.empty()) return {};
    // A stored value that does not decrypt yields empty text, never the stored ciphertext.
    return protect::decrypt_string(stored).value_or(std::string());
}

void set_api_key(std::string_view key) {
    const std::string trimmed = pytext::strip(key);
    const std::string stored = trimmed.empty() ? std::string() : protect::encrypt_string(trimmed);
    // Written through detail::write rather than put, so a failure escapes as an exception instead
    // of a false result.
    detail::write([&](SQLite::Database& db) {
        db_manager::execute(db,
                            "INSERT INTO app_settings (key, value) VALUES (?, ?) "
                            "ON CONFLICT(key) DO UPDATE SET value = excluded.value",
                            {K_API_KEY, stored});
    });
}

Json send_settings() {
    std::string cc;
    // The first candidate that is not empty after removing spaces and plus signs wins: " +90"
    // gives "90", and with both keys empty the literal is used.
    for (const std::string& candidate : {get(K_CC), get("default_country_code"), std::string("90")}) {
        cc = pytext::strip(candidate, U" +");
        if (!cc.empty()) break;
    }
    // Text that is not a plain decimal counts as 0 days; "7.9" truncates to 7 and "-2.5" to -2.
    double days = decimal_number(get(K_SKIP_RECENT)).value_or(0.0);
    days = std::trunc(days);
    const double limit = static_cast<double>(std::numeric_limits<std::int64_t>::max() / 2);
    // Clamped to half the int64 range so the cast cannot overflow: 1e30 becomes about 4.6e18.
    if (std::fabs(days) > limit) days = days < 0 ? -limit : limit;
    return Json{{"default_cc", cc},
                {"mobile_only", get(K_MOBILE_ONLY) != "0"},
                {"skip_recent_days", static_cast<std::int64_t>(days)}};
}

Json campaign_settings() {
    Json cs = get_json(K_CS);
    if (!cs.is_object()) {
        // Databases of the earlier version kept a rate, a daily cap and a window; they are read only here.
        const auto whole = [](std::string_view key) -> std::optional<std::int64_t> {
            const auto value = decimal_number(get(key));
            // Values beyond 9e18 count as absent, keeping the truncating cast inside int64.
            if (!value || std::fabs(*value) > 9e18) return std::nullopt;
            return static_cast<std::int64_t>(std::trunc(*value));
        };
        const Json schedule = get_json(K_SCHEDULE);
        cs = pacing::migrate_legacy(whole(K_RATE), schedule, whole(K_CAP).value_or(0));
        // Stored so later calls read the map; if the store fails, the migration runs again next
        // time.
        put_json(K_CS, cs);
    }
    return pacing::normalize(cs);
}

bool put_campaign_settings(const Json& cs) { return put_json(K_CS, pacing::normalize(cs)); }

std::vector<std::string> phone_number_ids() {
    std::vector<std::string> ids;
    const Json list = get_json(K_PNIDS);
    // A non-empty list wins even when every entry is dropped; the result is then empty and the
    // single id is not read.
    if (list.is_array() && !list.empty()) {
        for (const Json& item : list) {
            if (item.is_null()) continue;
            std::string id = detail::text_of(item);
            if (!id.empty()) ids.push_back(std::move(id));
        }
        return ids;
    }
    if (std::string single = get(K_PNID); !single.empty()) ids.push_back(std::move(single));
    return ids;
}

}  // namespace qv::whatsapp_api::store
