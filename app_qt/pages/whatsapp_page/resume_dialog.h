#pragma once
// "Kaldığınız Yerden Devam": the campaigns an earlier run left unfinished, offered once when the tab starts.
// The user resumes one (the page starts it after the dialog closed), ends one for good, or decides later.
#include <QString>

#include <cstdint>
#include <optional>
#include <vector>

#include "app/common/pyjson.h"
#include "app_qt/pages/whatsapp_page/widgets.h"

namespace qv::whatsapp_page {

class WhatsAppPage;

class ResumeModal : public Modal {
    Q_OBJECT
public:
    // `camps`: campaign records, each with its campaign counts under `counts`; row i shows camps[i].
    ResumeModal(WhatsAppPage& page, std::vector<Json> camps);

    // The campaign of the current row, or none.
    const Json* cur() const;
    // "Devam Et": refuses a campaign made with the other kind of key, else chooses it and accepts.
    void go();
    // "Seçileni Sonlandır": marks the campaign completed for good; closes when none is left.
    void finish();

    // The campaign to resume; none until "Devam Et" chose one.
    std::optional<std::int64_t> chosen() const { return chosen_; }
    const std::vector<Json>& camps() const { return camps_; }

    ui_kit::KitTable* table = nullptr;

private:
    void fill();

    WhatsAppPage& page_;
    std::vector<Json> camps_;
    std::optional<std::int64_t> chosen_;
};

// The "Durum" cell of an offered campaign: the paused text for an empty, user or app_closed reason, else
// the title of the reason's message, never the raw code.
QString resume_state_text(const Json& camp);

}  // namespace qv::whatsapp_page
