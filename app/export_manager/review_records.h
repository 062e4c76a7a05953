#pragma once
// Review records taken out of the review lists of a business record's raw_data, and the values derived from
// them: the mean of the newest ratings and the one-line review summary.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/common/pyjson.h"
#include "app/freshness/freshness.h"

namespace qv::export_manager {

// One review of a business.
struct Review {
    std::string author;  // trimmed; may be empty
    Json rating;         // the engine's value as found (number or text), or null
    std::string text;    // trimmed; may be empty
    std::string date;    // "DD.MM.YYYY" when precise, else the engine's own date text
    std::optional<freshness::DateTime> dt;
    bool precise = false;  // dt is an exact calendar date, not an estimate from a relative text
    std::string when;      // the engine's raw date text, trimmed
    std::string reply;     // the owner's reply, trimmed; may be empty
    std::optional<freshness::DateTime> reply_dt;
    std::string language;
    std::string review_id;
};

// The review lists read, in this order.
inline constexpr std::string_view REVIEW_LIST_KEYS[] = {"user_reviews", "user_reviews_extended", "reviews",
                                                        "extra_reviews"};

// The reviews of a raw record, duplicates across lists dropped. `reference` (normally created_at) anchors
// relative dates. Without newest first: the first `limit` in list order; with it: the `limit` newest, undated
// ones last.
std::vector<Review> reviews_from_dict(const Json& raw, const Json& reference = Json(), std::size_t limit = 8,
                                      bool newest_first = false);

// The reviews of a business record, created_at as reference; empty when raw_data yields no object.
std::vector<Review> extract_reviews(const Json& record, std::size_t limit = 8, bool newest_first = false);

// The reviews newest first and the latest review date over all lists, from one parse of raw_data, and no
// parse at all when its text holds no review list.
std::pair<std::vector<Review>, std::optional<freshness::DateTime>> business_reviews(const Json& record,
                                                                                    std::size_t limit = 8);

// The mean of the positive ratings among the first n reviews; none when there is none.
std::optional<double> recent_rating_avg(const std::vector<Review>& reviews, std::size_t n = 5);
// "4,4/5" in Turkish (and an unknown language), "4.4/5" otherwise; empty for none.
std::string avg_text(std::optional<double> mean);
// avg_text of the newest five ratings of a business record: the "Son 5 Yorum Puanı" value.
std::string recent_rating_text(const Json& record);

// At most three reviews on one line ("⭐5 - Ayşe: Çok iyi  ||  ..."), with a "(+k yorum daha)" tail, cut to
// `max_chars` characters.
std::string short_review_summary(const std::vector<Review>& reviews, std::size_t max_chars = 400);

}  // namespace qv::export_manager
