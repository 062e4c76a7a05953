#pragma once
// "Raporlar & Kampanyalar": the WhatsApp tab's history and maintenance window. Account figures of a period
// (local sums first, then the gateway's report, usage and balance), the newest campaigns with their counts,
// the recipients of the selected one, and six actions on it: open in the tab, resume, retry the failed
// rows as a new campaign, pull delivery statuses, export and delete.
//
// The list and the figures load on workers; their results are dropped once the dialog is closed. A retry
// clone that does not get started is always taken back, so no unstarted retry campaign stays behind.
#include <QString>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/common/pyjson.h"
#include "app_qt/pages/whatsapp_page/reports_logic.h"
#include "app_qt/pages/whatsapp_page/widgets.h"

class QComboBox;
class QLabel;

namespace qv::ui_kit {
class KitTable;
class Segmented;
class VButton;
}  // namespace qv::ui_kit

namespace qv::whatsapp_page {

class WhatsAppPage;

class ReportsModal : public Modal {
    Q_OBJECT
public:
    explicit ReportsModal(WhatsAppPage& page);

    // The selected campaign row; none after telling the user.
    const reports::CampaignRow* sel();
    // Reloads the list on a worker, then selects `keep` again when it is still listed.
    void load_campaigns(std::optional<std::int64_t> keep = std::nullopt);
    void fill_campaigns(std::vector<reports::CampaignRow> camps, std::optional<std::int64_t> keep);
    // The recipient table of the selected campaign (GUI thread).
    void load_detail();
    // The account figures of the chosen period.
    void load_kpi();
    void show_kpi(const Json& figures, const QString& source);

    void open_in_panel();
    void resume();
    void retry_failed();
    void sync();
    void export_();
    void delete_();

    // Starts a retry clone; false when it did not start. The page's start_now unless a test replaces it.
    std::function<bool(std::int64_t cid)> start_now;

    WhatsAppPage& page;
    std::vector<reports::CampaignRow> camps;

    ui_kit::Segmented* period = nullptr;
    std::vector<std::pair<std::string, Stat*>> tiles;
    QLabel* source_label = nullptr;
    ui_kit::VButton* open_btn = nullptr;
    ui_kit::VButton* resume_btn = nullptr;
    ui_kit::VButton* retry_btn = nullptr;
    ui_kit::VButton* sync_btn = nullptr;
    ui_kit::VButton* export_btn = nullptr;
    ui_kit::VButton* delete_btn = nullptr;
    ui_kit::KitTable* camp_table = nullptr;
    QComboBox* filter = nullptr;
    ui_kit::KitTable* detail_table = nullptr;

    Stat* tile(std::string_view key) const;
    // True while a list or figures load runs (tests wait on it).
    bool loading() const { return list_pending_ > 0 || kpi_pending_ > 0; }

    void done(int result) override;

private:
    void fill_campaign_rows();
    void fill_detail(const std::vector<Json>& rows);

    bool closed_ = false;
    int list_pending_ = 0;
    int kpi_pending_ = 0;
    std::uint64_t kpi_generation_ = 0;
    std::vector<Json> detail_rows_;
};

}  // namespace qv::whatsapp_page
