#pragma once
// "Toplu Gönderim Onayı": the last step before a campaign is created or a retry clone is started — how many
// recipients go out and how many are skipped, the estimated duration and finish, the skip reasons, the
// credit situation and a summary of the campaign. The caller proceeds only when exec() accepted and
// accepted_ok() is true; a live key whose balance covers fewer recipients hands back a limit.
#include <QString>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/common/pyjson.h"
#include "app_qt/pages/whatsapp_page/widgets.h"

class QLineEdit;
class QPushButton;

namespace qv::ui_kit {
class KitCheckBox;
}

namespace qv::whatsapp_page {

class WhatsAppPage;

// What a retry clone sends with, in place of the page's current numbers and settings.
struct PreflightScope {
    std::vector<std::string> pnids;   // its sending numbers
    Json settings = Json::object();   // its stored settings map, `_ceiling` included
    std::int64_t daily_cap = 0;       // per sending number; 0: none
    std::string source_name;
};
// The scope of a stored campaign record (phone_number_ids, schedule_json, daily_cap, source_name).
PreflightScope scope_of_campaign(const Json& campaign);

class PreflightModal : public Modal {
    Q_OBJECT
public:
    // `summary`: a preparation summary (null: the page's); `what`: the "Şablon" row (empty: from the page);
    // `name`: an initial campaign name; `scope`: a retry clone's numbers and settings (none: the page's).
    PreflightModal(WhatsAppPage& page, std::int64_t valid, const QString& optout_err = {},
                   const Json& summary = Json(), const QString& what = {}, const QString& name = {},
                   const std::optional<PreflightScope>& scope = std::nullopt);

    // The start button: fixes the name (the page's default when empty) and accepts.
    void ok();

    // True only when the start button was used.
    bool accepted_ok() const { return accepted_ok_; }
    // The number of recipients the credit allows, or none.
    std::optional<std::int64_t> limit() const { return limit_; }
    // The campaign name to use (the page's default name when the field was left empty).
    const std::string& name() const { return name_; }

    // Enables the start button when opt-in is confirmed, the credit allows someone and, where the balance
    // is unknown, the override is checked.
    void update_start();
    // "Kendime test gönder": the test dialog over this one; nothing without a client.
    void self_test();

    // The send count after the credit cap, and whether the credit allows nobody.
    std::int64_t send_count() const { return send_; }
    bool blocked() const { return blocked_; }

    Stat* send_stat = nullptr;
    Stat* skip_stat = nullptr;
    Stat* duration_stat = nullptr;
    QLabel* test_line = nullptr;    // test key only
    QLabel* per_day_line = nullptr;
    QLabel* multi_day_line = nullptr;  // none within one day
    QLabel* deferred_line = nullptr;
    QLabel* optout_line = nullptr;
    QLabel* credit_line = nullptr;  // live key only, when the balance is short or unknown
    ui_kit::KitCheckBox* override_box = nullptr;  // live key with an unknown balance only
    ui_kit::KitCheckBox* optin_box = nullptr;
    QLineEdit* name_edit = nullptr;
    QPushButton* start_button = nullptr;
    QPushButton* self_test_button = nullptr;
    // Skip reasons as shown: (code, count text).
    std::vector<std::pair<std::string, QString>> skip_rows;
    // The summary grid's values by label.
    std::vector<std::pair<QString, QString>> summary_rows;

private:
    WhatsAppPage& page_;
    bool accepted_ok_ = false;
    std::optional<std::int64_t> limit_;
    std::string name_;
    std::int64_t send_ = 0;
    bool blocked_ = false;
};

}  // namespace qv::whatsapp_page
