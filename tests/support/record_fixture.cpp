/*
 * Builds synthetic map-engine records with Turkish text and stores them as businesses rows for
 * tests. engine_record shapes one record from its number and fills its review lists through
 * review. bulk_insert maps each record to columns plus raw_data through one prepared statement
 * inside a single run_write call. write_session ties these together under a new session, numbering
 * records from first.
 */
#include "support/record_fixture.h"

#include <SQLiteCpp/SQLiteCpp.h>

#include "app/db_manager/db_manager.h"

namespace qv::fixture {

namespace db = qv::db_manager;

namespace {

// The order of these keys decides which list each review index lands in.
constexpr const char* kLists[] = {"user_reviews", "user_reviews_extended", "reviews", "extra_reviews"};

// A review of place n; k picks its author, rating and the form of its date.
Json review(std::int64_t n, int k, const RecordShape& shape) {
    // Length is counted in bytes: the label is padded with the repeated phrase, then resize cuts
    // it to exactly review_text_chars, which cuts into the label itself when the value is small.
    std::string text = "Yorum " + std::to_string(k) + " için " + std::to_string(n) + ": ";
    while (text.size() < shape.review_text_chars) text += "güzel bir yer, hizmet iyi. ";
    text.resize(shape.review_text_chars);
    Json r = {{"name", "Yorumcu " + std::to_string(k)}, {"text", text}, {"rating", k % 5 + 1}, {"language", "tr"},
              {"review_id", "r" + std::to_string(n) + "_" + std::to_string(k)}};
    // The date form follows k % 4: for k = 0..3 these are "2026-01-10T10:00:00Z", "1 ay önce", the
    // unpadded "2025-3-3", and micros three days past the base. Since review k goes to kLists[k %
    // 4], each list holds a single form.
    switch (k % 4) {
        case 0: r["published_at"] = "2026-0" + std::to_string(k % 3 + 1) + "-1" + std::to_string(k % 9) + "T10:00:00Z"; break;
        case 1: r["When"] = std::to_string(k / 4 + 1) + " ay önce"; break;
        case 2: r["When"] = "2025-" + std::to_string(k % 12 + 1) + "-" + std::to_string(k % 28 + 1); break;
        default: r["posted_at_unix_micros"] = 1'760'000'000'000'000LL + k * 86'400'000'000LL; break;
    }
    // Only the first review of a record carries a reply.
    if (k == 0) {
        r["reply_text"] = "Teşekkür ederiz!";
        r["reply_published_at"] = "2026-03-01";
    }
    return r;
}

}  // namespace

Json engine_record(std::int64_t n, const RecordShape& shape) {
    const std::string id = std::to_string(n);
    // With zero_rating_every 10, places 0, 10 and 20 get rating 0 and a review count of 0; a value
    // of 0 or less turns this off.
    const bool zero = shape.zero_rating_every > 0 && n % shape.zero_rating_every == 0;
    // With without_reviews_every 4, places 3, 7 and 11 keep empty review lists.
    const bool reviewed = !(shape.without_reviews_every > 0 && n % shape.without_reviews_every ==
                                                                   shape.without_reviews_every - 1);
    Json record = {
        {"title", "İşletme " + id},
        {"category", n % 3 ? "Restaurant" : "Kafe"},
        {"address", "Cumhuriyet Cad. No " + id + ", 34000 Beşiktaş/İstanbul, Türkiye"},
        {"complete_address",
         {{"country", "TR"}, {"state", "İstanbul"}, {"city", "İstanbul"}, {"borough", "Beşiktaş"}, {"postal_code", "34000"}}},
        {"phone", "+90 212 " + std::to_string(1000000 + n)},
        {"website", "https://site" + id + ".example"},
        {"rating", zero ? Json(0) : Json(4.5)},
        {"reviews_count", zero ? 0 : 120 + n % 50},
        {"latitude", 41.0 + static_cast<double>(n % 1000) / 1000},
        {"longtitude", 29.0 + static_cast<double>(n % 997) / 1000},
        {"link", "https://www.google.com/maps/place/?cid=" + std::to_string(1000 + n)},
        {"place_id", "ChIJ" + std::string(23 - std::min<std::size_t>(23, id.size()), 'x') + id},
    };
    // Every list exists even when empty, so readers always see all four keys.
    for (const char* list : kLists) record[list] = Json::array();
    if (reviewed)
        for (int k = 0; k < shape.reviews; ++k) record[kLists[k % 4]].push_back(review(n, k, shape));
    return record;
}

std::int64_t new_session(const std::string& name) {
    return db::create_session(name, 0, Json::array(), Json::array(), Json::array());
}

void bulk_insert(std::int64_t session, std::int64_t count, const std::function<const Json&(std::int64_t)>& next,
                 const std::optional<std::string>& created_at) {
    db::run_write([&](SQLite::Database& conn) {
        std::string sql =
            "INSERT INTO businesses (session_id, title, category, address, phone, website, rating, reviews_count, "
            "email, latitude, longitude, google_maps_link, place_id, raw_data";
        // Twelve mapped columns sit between session_id at placeholder 1 and raw_data at
        // placeholder 14; created_at, when given, becomes placeholder 15.
        sql += created_at ? ", created_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"
                          : ") VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)";
        SQLite::Statement stmt(conn, sql);
        for (std::int64_t n = 0; n < count; ++n) {
            const Json& record = next(n);
            const Json row = db::map_engine_record(record);
            // The statement is prepared once and reset before each row.
            stmt.reset();
            stmt.bind(1, session);
            int i = 2;
            // The binding relies on the mapped row's items coming in the column order of the SQL
            // above.
            for (const auto& [name, value] : row.items()) db::bind_json(stmt, i++, value);
            stmt.bind(i++, qv::pyjson::dumps(db::record_for_raw_data(record, true)));
            if (created_at) stmt.bind(i, *created_at);
            stmt.exec();
        }
    });
}

std::int64_t write_session(std::int64_t count, const RecordShape& shape, std::int64_t first,
                           const std::optional<std::string>& created_at) {
    const std::int64_t session = new_session();
    Json record;
    // record lives outside the lambda, so the reference handed to bulk_insert stays valid until
    // the next record replaces it.
    bulk_insert(
        session, count, [&](std::int64_t n) -> const Json& { return record = engine_record(first + n, shape); },
        created_at);
    return session;
}

}  // namespace qv::fixture
