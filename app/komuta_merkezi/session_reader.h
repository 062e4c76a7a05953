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

    // The session's highest id (from the index alone) and its displayable rows above `after_id`, read in
    // one snapshot; with `full`, every displayable row too. None on any failure.
    struct Growth {
        std::int64_t max_id = 0;
        std::int64_t new_displayable = 0;  // displayable rows above after_id
        std::int64_t displayable = -1;     // all displayable rows, when asked for
    };
    std::optional<Growth> growth(std::int64_t session_id, std::int64_t after_id, bool full);

private:
    // Whether `businesses` has a `filter_status` column: asked once per reader, a failure counts as no.
    bool has_filter_status();

    std::filesystem::path db_;
    Log& log_;
    std::mutex mu_;
    std::optional<bool> filter_status_;
};

// The displayable count of one session, followed round by round without reading every row again: the
// rows above the last seen id are counted and added (ids only grow). A full count runs first and every
// `full_every` rounds, which takes in rows deleted or changed in place meanwhile.
class SessionCounter {
public:
    SessionCounter(SessionReader& reader, std::int64_t session_id, int full_every = 20)
        : reader_(reader), session_id_(session_id), full_every_(full_every) {}
    // The count, or -1 on any failure (the next round counts in full).
    std::int64_t count();

private:
    SessionReader& reader_;
    std::int64_t session_id_;
    int full_every_;
    bool known_ = false;
    int rounds_ = 0;
    std::int64_t max_id_ = 0, displayable_ = 0;
};

}  // namespace qv::komuta_merkezi
