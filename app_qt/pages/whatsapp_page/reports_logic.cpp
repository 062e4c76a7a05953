/*
 * Reads campaigns and their counts from the store and turns them into the reports dialog's rows,
 * period bounds and account figures. The gateway is called only in load_figures, and only after
 * the local sums are done, so a missing gateway still yields local figures. JSON values are read
 * through the local number() reader, which also accepts texts that parse fully as a finite number.
 * figure(), rate_text() and usage_total() all build on that reader.
 */
#include "app_qt/pages/whatsapp_page/reports_logic.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "app/common/i18n.h"
#include "app/whatsapp_api/engine/json_fields.h"
#include "app/whatsapp_api/engine/retry.h"
#include "app/whatsapp_api/engine/times.h"
#include "app/whatsapp_api/pacing/pacing.h"
#include "app/whatsapp_api/store/store.h"

namespace qv::whatsapp_page::reports {

namespace store = whatsapp_api::store;
namespace engine = whatsapp_api::engine;
using engine::detail::member;
using engine::detail::text;

namespace {

// A figure read as a number: numbers, and texts that read as one.
std::optional<double> number(const Json& value) {
    if (value.is_number()) return value.get<double>();
    if (value.is_string()) {
        const std::string s = value.get<std::string>();
        char* end = nullptr;
        const double v = std::strtod(s.c_str(), &end);
        // The whole text must parse, must not be empty and must be finite. So "12abc", "" and
        // "inf" all give none, while "12" gives 12.
        if (!s.empty() && end && *end == '\0' && std::isfinite(v)) return v;
    }
    return std::nullopt;
}

}  // namespace

std::vector<CampaignRow> load_campaigns(std::int64_t limit) {
    std::vector<Json> camps = store::list_campaigns(limit);
    std::vector<std::int64_t> cids;
    // The loop below pairs campaigns and counts by index. It therefore relies on campaign_counts
    // giving one entry per id, in the order of `cids`.
    for (const Json& camp : camps) cids.push_back(member(camp, "id").get<std::int64_t>());
    std::vector<Json> counts = store::campaign_counts(cids);
    std::vector<CampaignRow> out;
    out.reserve(camps.size());
    for (std::size_t i = 0; i < camps.size(); ++i) out.push_back({std::move(camps[i]), std::move(counts[i])});
    return out;
}

std::string period_start(int days, const Clock& clock) {
    using namespace std::chrono;
    // The local time is floored to its day before going back. With days 7 and a local time of
    // 14:00 on the 10th, the result is the 3rd of the same month at midnight, and the calendar
    // rolls month and year back when needed.
    const auto day = floor<std::chrono::days>(engine::local_now(clock)) - std::chrono::days(days);
    const year_month_day ymd{day};
    char out[16];
    // Zero padding keeps the text order equal to the date order. local_figures relies on this for
    // its plain string comparison.
    std::snprintf(out, sizeof out, "%04d-%02u-%02u", static_cast<int>(ymd.year()), static_cast<unsigned>(ymd.month()),
                  static_cast<unsigned>(ymd.day()));
    return out;
}

std::int64_t figure(const Json& figures, const char* key) {
    const std::optional<double> v = number(member(figures, key));
    // The cast truncates toward zero: "12.9" gives 12 and -3.5 gives -3.
    return v ? static_cast<std::int64_t>(*v) : 0;
}

// The text check makes a stored "0" count as unset, whatever truthy makes of it.
bool flag(const Json& value) { return pyjson::truthy(value) && text(value) != "0"; }

int period_days(const std::string& period) {
    if (period == "7d") return 7;
    if (period == "90d") return 90;
    // Any other key, including "30d" and an empty text, gives 30.
    return 30;
}

Json local_figures(const std::string& since) {
    std::vector<std::int64_t> cids;
    for (const Json& camp : store::list_campaigns(FIGURES_LIMIT)) {
        // Test campaigns never count toward the account figures.
        if (flag(member(camp, "is_test"))) continue;
        // Text order: "2025-03-03 09:00:00" sorts after "2025-03-03", so the first day counts.
        if (text(member(camp, "created_at")) < since) continue;
        cids.push_back(member(camp, "id").get<std::int64_t>());
    }
    // Each count goes through figure(), so a missing or non-numeric count adds 0 instead of
    // failing.
    std::int64_t sent = 0, delivered = 0, read = 0, failed = 0;
    for (const Json& counts : store::campaign_counts(cids)) {
        sent += figure(counts, "sent_total");
        delivered += figure(counts, "delivered_total");
        read += figure(counts, "read");
        failed += figure(counts, "failed");
    }
    return Json{{"sent", sent}, {"delivered", delivered}, {"read", read}, {"failed", failed}};
}

double usage_total(const Json& body) {
    double total = 0;
    if (!body.is_object()) return total;
    // A reply may carry the same days both ways: the map alone then, never the two added up.
    if (const Json& daily = member(body, "daily_usage"); daily.is_object()) {
        for (const auto& [day, value] : daily.items())
            if (const auto v = number(value)) total += *v;
        return total;
    }
    const Json* list = &member(body, "usage");
    // The `data` list is read only when `usage` is not an array.
    if (!list->is_array()) list = &member(body, "data");
    if (list->is_array()) {
        for (const Json& entry : *list) {
            if (!entry.is_object()) continue;
            // Only the first numeric key of each entry counts, and numeric texts are skipped. So
            // {"used": 3, "total": 10} adds 3, because used comes before total.
            for (const char* key : {"credits", "used", "amount", "count", "total"}) {
                const Json& v = member(entry, key);
                if (v.is_number()) {
                    total += v.get<double>();
                    break;
                }
            }
        }
    }
    return total;
}

Figures load_figures(const std::string& period, const std::string& since,
                     const std::optional<engine::Gateway>& gateway) {
    Figures out;
    out.local = local_figures(since);
    // Without a gateway or an API client, `asked` stays false and only the local sums are
    // returned.
    if (!gateway || !gateway->api) return out;
    out.asked = true;
    const client::ApiResponse report = gateway->api->report(period);
    const client::ApiResponse usage = gateway->api->usage(30);
    const client::ApiResponse balance = gateway->api->balance();
    // The three replies are judged on their own: a failed one only leaves its optional empty.
    if (gateway->ok(report)) out.report = report.body;
    if (gateway->ok(usage)) out.usage = usage_total(usage.body);
    if (gateway->ok(balance)) out.balance = gateway->t().extract_balance(balance.body);
    // The report body is read for a balance only when the balance call gave none.
    if (!out.balance && out.report) out.balance = gateway->t().extract_balance(*out.report);
    return out;
}

std::string rate_text(const Json& figures, const char* rate, const char* part) {
    std::optional<double> value;
    const Json& given = member(figures, rate);
    // A given but unreadable rate gives "—"; it is not replaced by a computed rate. Zero sent also
    // gives "—".
    if (!given.is_null()) {
        value = number(given);
    } else if (const std::int64_t sent = figure(figures, "sent"); sent != 0) {
        value = static_cast<double>(figure(figures, part)) * 100.0 / static_cast<double>(sent);
    }
    if (!value) return "—";
    // Halves go to the even number, as the rest of the tab rounds.
    char out[32];
    // The format prints a percent sign before the number. For delivered 1 of 8 sent, the rate 12.5
    // becomes "%12".
    std::snprintf(out, sizeof out, "%%%.0f", std::nearbyint(*value));
    return out;
}

bool has_retryable(const std::vector<Json>& failed_rows) {
    for (const Json& row : failed_rows)
        if (engine::retryable_failure(row) && !pyjson::truthy(member(row, "cloned_to"))) return true;
    return false;
}

std::string template_what(const Json& camp) {
    const std::string name = text(member(camp, "template_name"));
    // Freeform mode, or a campaign without a template name, gets the free-text wording.
    if (text(member(camp, "mode")) == "freeform" || name.empty()) return qv::tr("serbest metin (24 saat penceresi)");
    return qv::tr("şablon {name}/{lang}", {{"name", name}, {"lang", text(member(camp, "template_language"))}});
}


}  // namespace qv::whatsapp_page::reports
