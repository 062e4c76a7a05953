// Gateway message lists (GET /messages, any JSON) applied to a campaign with rows in flight. Besides the
// sanitizers it checks what the matching promises: a row younger than a day is settled only by a record
// that carries its key, and no message id ends up on two rows.
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>

#include "app/common/clock.h"
#include "app/whatsapp_api/engine/json_fields.h"
#include "app/whatsapp_api/engine/statuses.h"
#include "app/whatsapp_api/store/store.h"

namespace {

using qv::Json;
namespace engine = qv::whatsapp_api::engine;
namespace store = qv::whatsapp_api::store;
using engine::detail::member;
using engine::detail::text;

const auto kNow = std::chrono::system_clock::time_point(std::chrono::seconds(1773133200));  // 2026-03-10
std::int64_t g_cid = 0;

// Rows 1 and 3 were tried an hour ago (sending, unknown), row 2 thirty hours ago, row 4 is sent as "w-own".
void reset_rows() {
    const std::vector<Json> rows = store::get_recipients(g_cid);
    const std::string young = qv::local_timestamp(kNow - std::chrono::hours(1));
    const std::string old = qv::local_timestamp(kNow - std::chrono::hours(30));
    const char* statuses[] = {"sending", "sending", "unknown", "sent"};
    for (std::size_t i = 0; i < rows.size(); ++i)
        store::update_recipient(rows[i]["id"].get<std::int64_t>(),
                                {{"status", statuses[i]},
                                 {"wamid", i == 3 ? Json("w-own") : Json()},
                                 {"last_attempt_at", i == 1 ? old : young},
                                 {"sent_at", nullptr}});
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    char dir[] = "/tmp/apply_records_fuzz.XXXXXX";
    if (!mkdtemp(dir)) std::abort();
    setenv("LOCALAPPDATA", dir, 1);
    setenv("TZ", "Europe/Istanbul", 1);
    std::vector<Json> entries;
    for (int i = 1; i <= 4; ++i)
        entries.push_back(Json{{"phone_e164", "90532000000" + std::to_string(i)}, {"phone_number_id", "A"}});
    const qv::ManualClock clock(kNow);
    g_cid = store::create_campaign(
        Json{{"uuid", "f"}, {"phone_number_ids", {"A"}}, {"started_at", qv::local_timestamp(kNow - std::chrono::hours(48))}},
        entries, clock);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Json records = Json::parse(data, data + size, nullptr, false);
    if (records.is_discarded()) return 0;
    if (records.is_object() && records.contains("data")) records = records["data"];
    reset_rows();
    const qv::ManualClock clock(kNow);
    const Json camp = store::get_campaign(g_cid).value();
    engine::apply_records(g_cid, camp, records, "A", clock);

    std::set<std::string> seen;
    for (const Json& row : store::get_recipients(g_cid)) {
        const std::string wamid = text(member(row, "wamid"));
        if (wamid.empty()) continue;
        if (!seen.insert(wamid).second) std::abort();  // one message settled two rows
        const std::int64_t seq = row["seq"].get<std::int64_t>();
        if (seq != 1 && seq != 3) continue;
        bool tagged = false;
        if (records.is_array())
            for (const Json& rec : records)
                if (rec.is_object() && engine::rec_direction(rec) == "out" && engine::rec_wamid(rec) == wamid &&
                    !member(rec, "biz_opaque_callback_data").is_null() &&
                    text(member(rec, "biz_opaque_callback_data")) == text(member(row, "idempotency_key")))
                    tagged = true;
        if (!tagged) std::abort();  // a young row settled by a record that does not name it
    }
    return 0;
}
