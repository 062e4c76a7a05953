#pragma once
// "API Bağlantı Ayarları": the gateway key (typed, tested, stored encrypted or removed), the account and its
// sending numbers with the ones campaigns send from, what the key may do, the default country code, and a
// read-only look at the account's webhooks and their delivery health.
//
// The key is only ever shown masked and never logged. Gateway calls run on workers with a copied handle;
// their answers come back on the GUI thread and are dropped with the dialog.
#include <QString>

#include <optional>
#include <string>
#include <vector>

#include "app/common/pyjson.h"
#include "app/whatsapp_api/engine/gateway.h"
#include "app_qt/pages/whatsapp_page/widgets.h"

class QFrame;
class QLabel;
class QLineEdit;

namespace qv::ui_kit {
class KitTable;
class VButton;
}  // namespace qv::ui_kit

namespace qv::whatsapp_page {

class WhatsAppPage;

class ApiSettingsModal : public Modal {
    Q_OBJECT
public:
    // The five permissions the test looks at, in row order.
    static const std::vector<std::string>& scope_names();

    explicit ApiSettingsModal(WhatsAppPage& page);

    // The account line: `account` defaults to the page's account, `balance` to the page's balance.
    void fill_account(std::optional<Json> account = std::nullopt, std::optional<double> balance = std::nullopt);
    // The number table from number records, ticked by the stored selection; the records become the list.
    void fill_numbers(const Json& records);
    // The ids of the ticked rows, in table order.
    std::vector<std::string> checked_pnids() const;
    // Verdict: green (true), red (false) or undecided; the note follows the description.
    void set_scope(const std::string& scope, std::optional<bool> verdict, const QString& note = {});
    std::optional<bool> scope_verdict(const std::string& scope) const;
    QString scope_text(const std::string& scope) const;

    // The client for the test and the webhook buttons: a new one for a typed key, else the page's.
    std::optional<whatsapp_api::engine::Gateway> action_client();
    void test();
    void clear_key();
    // Checks, stores, updates the page and closes; false (the dialog stays open) when anything refused or
    // failed.
    bool save();
    void list_webhooks();
    void ping();
    void health();

    bool testing() const { return testing_; }
    // The palette key the result label is drawn in ("" for the normal colour).
    const QString& result_tone() const { return result_tone_; }
    const Json& number_list() const { return number_list_; }

    // What a successful test found, with the client it was made with.
    struct Tested {
        whatsapp_api::engine::Gateway client;
        Json numbers = Json::array();
        Json account = Json::object();
        std::optional<double> balance;
    };
    const std::optional<Tested>& tested() const { return tested_; }

    // Controls (tests and the walk drive them).
    QLineEdit* key_edit = nullptr;
    ui_kit::VButton* test_btn = nullptr;
    QLabel* key_hint = nullptr;
    ui_kit::VButton* clear_btn = nullptr;
    QLabel* result_label = nullptr;
    QLabel* account_label = nullptr;
    ui_kit::KitTable* number_table = nullptr;
    QLineEdit* cc_edit = nullptr;
    ui_kit::KitTable* webhook_table = nullptr;
    ui_kit::VButton* list_btn = nullptr;
    ui_kit::VButton* ping_btn = nullptr;
    ui_kit::VButton* health_btn = nullptr;
    QLabel* webhook_label = nullptr;

private:
    struct ScopeRow {
        std::string scope;
        QString description;
        QFrame* dot = nullptr;
        QLabel* label = nullptr;
        std::optional<bool> verdict;
    };

    void build_key_card(QVBoxLayout* layout);
    void build_numbers_card(QVBoxLayout* layout);
    void build_scopes_card(QVBoxLayout* layout);
    void build_general_card(QVBoxLayout* layout);
    void build_webhook_card(QVBoxLayout* layout);
    void show_result(const QString& text, const QString& tone);
    void recolor_quality();
    void warn_format();
    // "Hata" with the reason; the dialog stays open.
    void fail(const QString& reason);

    WhatsAppPage& page_;
    std::vector<ScopeRow> scopes_;
    Json number_list_ = Json::array();
    std::optional<Tested> tested_;
    QString result_tone_;
    bool testing_ = false;
};

}  // namespace qv::whatsapp_page
