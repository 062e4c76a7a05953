#pragma once
// The reports dialog's work away from its widgets: the campaign list with counts, the account figures of a
// period (local sums, then the gateway's report, usage and balance), the retry's checks and the pre-flight
// description of a retry clone. The loads run on the dialog's workers; nothing here touches a widget.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/common/clock.h"
#include "app/common/pyjson.h"
#include "app/whatsapp_api/engine/gateway.h"

namespace qv::whatsapp_page::reports {

inline constexpr std::int64_t LIST_LIMIT = 300;       // campaigns in the list
inline constexpr std::int64_t FIGURES_LIMIT = 1000;   // campaigns summed for the local figures
inline constexpr std::int64_t DETAIL_LIMIT = 1000;    // recipient rows shown for one campaign
inline constexpr std::int64_t RETRY_READ_LIMIT = 100000;

// A listed campaign with its counts as read when the list was loaded.
struct CampaignRow {
    Json camp;
    Json counts;
};

// The newest `limit` campaigns with their counts, newest first.
std::vector<CampaignRow> load_campaigns(std::int64_t limit = LIST_LIMIT);

// "YYYY-MM-DD" of the local day `days` back: a campaign created on that day still belongs to the period.
std::string period_start(int days, const Clock& clock);

// The days of a period key: 7 for "7d", 30 for "30d", 90 for "90d" (30 for anything else).
int period_days(const std::string& period);

// sent, delivered, read and failed summed over the newest FIGURES_LIMIT live campaigns created on or
// after the day `since` ("YYYY-MM-DD"; sent_total, delivered_total, read, failed of their counts).
Json local_figures(const std::string& since);

// The usage reply's total: the numbers of its `daily_usage` map; without one, for each map in its `usage`
// (else `data`) list, the first numeric field among credits, used, amount, count, total.
double usage_total(const Json& body);

// What the account figures show, read on the worker.
struct Figures {
    Json local;                     // local_figures
    bool asked = false;             // a gateway client was asked
    std::optional<Json> report;     // the successful report reply's body
    std::optional<double> usage;    // usage_total of a successful usage reply
    std::optional<double> balance;  // from the balance reply, else from the report body
};
// The period's key is "7d", "30d" or "90d", `since` its first day; without a gateway only the local figures.
Figures load_figures(const std::string& period, const std::string& since,
                     const std::optional<whatsapp_api::engine::Gateway>& gateway);

// A rate tile's text: the figure `rate` when given, else part * 100 / sent when something was sent, as
// "%" and the whole number; "—" when there is none.
std::string rate_text(const Json& figures, const char* rate, const char* part);

// An integer figure (0 when missing or not a number).
std::int64_t figure(const Json& figures, const char* key);

// True when the value is set in the sense of a stored flag (1, true, "1").
bool flag(const Json& value);

// True when at least one of the failed rows may go into a retry campaign: retryable and not cloned yet.
bool has_retryable(const std::vector<Json>& failed_rows);

// The pre-flight's "Şablon" text of a campaign: "şablon {name}/{lang}", or the free-text wording.
std::string template_what(const Json& camp);


}  // namespace qv::whatsapp_page::reports
