#pragma once
// "Toplu Gönderim Onayı": the last step before a campaign is created or a retry clone is started — how many
// recipients go out and how many are skipped, the estimated duration and finish, the skip reasons, the
// credit situation and a summary of the campaign. The caller proceeds only when exec() accepted and
// accepted_ok() is true; a live key whose balance covers fewer recipients hands back a limit.
#include <QString>

#include <cstdint>
#include <optional>
#include <string>

#include "app/common/pyjson.h"
#include "app_qt/pages/whatsapp_page/widgets.h"

namespace qv::whatsapp_page {

class WhatsAppPage;

class PreflightModal : public Modal {
    Q_OBJECT
public:
    // `summary`: a preparation summary (null: the page's); `what`: the "Şablon" row (empty: from the page);
    // `name`: an initial campaign name.
    PreflightModal(WhatsAppPage& page, std::int64_t valid, const QString& optout_err = {},
                   const Json& summary = Json(), const QString& what = {}, const QString& name = {});

    // The start button: fixes the name (the page's default when empty) and accepts.
    void ok();

    // True only when the start button was used.
    bool accepted_ok() const { return accepted_ok_; }
    // The number of recipients the credit allows, or none.
    std::optional<std::int64_t> limit() const { return limit_; }
    // The campaign name to use (the page's default name when the field was left empty).
    const std::string& name() const { return name_; }

private:
    WhatsAppPage& page_;
    bool accepted_ok_ = false;
    std::optional<std::int64_t> limit_;
    std::string name_;
};

}  // namespace qv::whatsapp_page
