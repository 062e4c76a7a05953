#pragma once
// Reads one session's geolocated businesses from bot.db for the globe, read-only, one short connection per
// call: the connection takes no write lock, so the scraper writing the same file is never blocked.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <vector>

#include "app/common/pyjson.h"
#include "app/komuta_merkezi/log.h"

namespace qv::komuta_merkezi {

inline constexpr int PUSH_LIMIT = 500;
inline constexpr std::chrono::milliseconds DB_BUSY_TIMEOUT{2000};

// One business as the page draws it: name, category, city, country, lat, lon, address (in this order).
Json globe_record(const Json& title, const Json& category, const Json& address, double lat, double lon);

class SessionReader {
public:
    SessionReader(std::filesystem::path db, Log& log);

    // The newest `limit` displayable records of the session, grouped by city (cities in the order of their
    // newest record). Empty on any failure, which is logged.
    std::vector<Json> fetch_session_businesses(std::int64_t session_id, int limit = PUSH_LIMIT);
    // The number of displayable records of the session; -1 on any failure.
    std::int64_t count_session_records(std::int64_t session_id);

    const std::filesystem::path& db_path() const { return db_; }

private:
    // Whether `businesses` has a `filter_status` column: asked once per reader, a failure counts as no.
    bool has_filter_status();

    std::filesystem::path db_;
    Log& log_;
    std::mutex mu_;
    std::optional<bool> filter_status_;
};

}  // namespace qv::komuta_merkezi
