// libFuzzer harness for the review records read from a business record's raw_data (the map engine's output):
// the one walk of business_reviews must give exactly what reviews_from_dict and latest_review_date give on a
// parse of their own, and nothing may read past the bytes given. Not part of the build; from the source root:
//   clang++-14 -std=c++20 -g -O1 -fsanitize=fuzzer,address,undefined -I. -I<build>/generated \
//     tests/fuzz/review_records_fuzz.cpp app/export_manager/review_records.cpp \
//     app/export_manager/record_values.cpp app/export_manager/columns.cpp app/freshness/freshness.cpp \
//     app/file_importer/py_float.cpp app/common/*.cpp -lcurl -lssl -lcrypto -lre2 -licuuc -licui18n -licudata \
//     -lzip -lexpat -lpthread -o review_records_fuzz
//   ./review_records_fuzz -max_total_time=300 -rss_limit_mb=2048 <corpus dir>
// The first byte chooses the record's created_at; the rest is the raw_data text.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "app/common/pyjson.h"
#include "app/export_manager/record_values.h"
#include "app/export_manager/review_records.h"
#include "app/freshness/freshness.h"

namespace {

using namespace qv::export_manager;

void require(bool holds) {
    if (!holds) std::abort();
}

void same(const Review& a, const Review& b) {
    require(a.author == b.author && a.rating == b.rating && a.text == b.text && a.date == b.date);
    require(a.dt == b.dt && a.precise == b.precise && a.when == b.when && a.reply == b.reply);
    // A reply's relative date ("dün") counts from the moment of each call, which may tick between the two.
    require(a.reply_dt.has_value() == b.reply_dt.has_value());
    if (a.reply_dt) require(*a.reply_dt - *b.reply_dt < std::chrono::minutes(1) && *b.reply_dt - *a.reply_dt < std::chrono::minutes(1));
    require(a.language == b.language && a.review_id == b.review_id);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    // Only references that parse: without one, relative dates count from the moment of each call.
    static const char* const kReferences[] = {"2026-03-19 09:00:00", "2020-01-01", "2026-12-31T23:59:59"};
    const qv::Json created = kReferences[data[0] % 3];
    const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
    const qv::Json record = {{"raw_data", text}, {"created_at", created}};

    const auto [reviews, latest] = business_reviews(record, MAX_REVIEWS_PER_BUSINESS);

    std::vector<Review> expected;
    std::optional<qv::freshness::DateTime> expected_latest;
    if (!text.empty() && reviews_hint(text)) {
        if (const std::optional<qv::Json> raw = qv::pyjson::try_loads(text); raw && raw->is_object()) {
            expected = reviews_from_dict(*raw, created, MAX_REVIEWS_PER_BUSINESS, true);
            expected_latest = qv::freshness::latest_review_date(*raw, qv::freshness::parse_ref(created));
        }
    }
    require(reviews.size() == expected.size() && latest == expected_latest);
    for (std::size_t i = 0; i < reviews.size(); ++i) same(reviews[i], expected[i]);
    (void)short_review_summary(reviews);
    (void)recent_rating_avg(reviews);
    return 0;
}
