#pragma once
// Synthetic business records written straight into bot.db, for tests and benchmarks of the readers and
// writers: engine records with reviews in all four lists and in every date form, the longitude under
// "longtitude", a complete address, some records without reviews and some with zero ratings.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "app/common/pyjson.h"

namespace qv::fixture {

struct RecordShape {
    int reviews = 8;               // reviews of a record that has reviews, spread over the four lists
    int without_reviews_every = 5;  // every k-th record (n % k == k - 1) has none; 0: all have reviews
    int zero_rating_every = 7;      // every k-th record (n % k == 0) has rating and review count 0; 0: none
    std::size_t review_text_chars = 300;  // characters of each review text
};

// The engine record of place n.
Json engine_record(std::int64_t n, const RecordShape& shape = {});

// A new session row; returns its id.
std::int64_t new_session(const std::string& name = "fixture");

// Writes `count` records into the session in one transaction, mapped as the store maps engine records and
// with raw_data as the store keeps it; `next(n)` gives record n. With `created_at` every row gets that text
// instead of the insertion time.
void bulk_insert(std::int64_t session, std::int64_t count, const std::function<const Json&(std::int64_t)>& next,
                 const std::optional<std::string>& created_at = std::nullopt);

// A new session with `count` records of the shape, places first .. first + count - 1; returns its id.
std::int64_t write_session(std::int64_t count, const RecordShape& shape = {}, std::int64_t first = 0,
                           const std::optional<std::string>& created_at = std::nullopt);

}  // namespace qv::fixture
