/*
 * Shows the unfinished campaigns in a table, one row per entry of camps_, and acts on the current
 * row. go() records the campaign's id for the page and accepts. finish() marks the campaign
 * completed in the store and drops its row. Row index and vector index stay in step because fill()
 * writes rows in vector order and finish() erases from both at the same index. resume_state_text
 * turns a stored pause reason into the text of the Durum column.
 */
#include "app_qt/pages/whatsapp_page/resume_dialog.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QTableWidgetItem>
#include <QVBoxLayout>

#include "app/common/i18n.h"
#include "app/common/pyjson.h"
#include "app/whatsapp_api/engine/json_fields.h"
#include "app/whatsapp_api/store/store.h"
#include "app_qt/core/dialogs.h"
#include "app_qt/core/qtext.h"
#include "app_qt/core/widgets/labels.h"
#include "app_qt/core/widgets/tables.h"
#include "app_qt/pages/whatsapp_page/texts.h"
#include "app_qt/pages/whatsapp_page/whatsapp_page.h"

namespace qv::whatsapp_page {

using namespace ui_kit;
namespace store = whatsapp_api::store;
using whatsapp_api::engine::detail::member;
using whatsapp_api::engine::detail::text;

namespace {

// Only truthiness is checked here, unlike the reports' flag(), which also treats a stored "0" as
// unset.
bool is_test_camp(const Json& camp) { return pyjson::truthy(member(camp, "is_test")); }

QString count_cell(const Json& camp, const char* key) {
    const Json& n = member(member(camp, "counts"), key);
    // A missing, fractional or text count shows as 0.
    return QString::number(n.is_number_integer() ? n.get<std::int64_t>() : 0);
}

}  // namespace

QString resume_state_text(const Json& camp) {
    const std::string reason = text(member(camp, "pause_reason"));
    // These reasons all read as the ordinary paused state. Any other reason shows its own message
    // title.
    if (reason.empty() || reason == "user" || reason == "app_closed")
        return T(WhatsAppPage::camp_status_text(Json("paused")));
    return T(done_message(reason).title);
}

ResumeModal::ResumeModal(WhatsAppPage& page, std::vector<Json> camps)
    : Modal(&page, T(qv::tr("Kaldığınız Yerden Devam")), 760, 460), page_(page), camps_(std::move(camps)) {
    body_layout->addWidget(lab(T(qv::tr("Tamamlanmamış bir gönderim bulundu:")), 15, 600, "ink"));
    table = make_table({"#", T(qv::tr("Ad")), T(qv::tr("Şablon")), T(qv::tr("Gönderildi:")),
                        T(qv::tr("Başarısız:")), T(qv::tr("Kalan:")), T(qv::tr("Durum"))},
                       {44, 0, 130, 92, 86, 64, 120}, 1, 32);
    body_layout->addWidget(table, 1);
    QLabel* note = lab(T(qv::tr("Kaldığınız yerden devam etmek ister misiniz?")) + "  " +
                           T(qv::tr("Aynı alıcıya iki kez gönderilmez (her alıcının sabit bir istek anahtarı vardır).")),
                       12, 400, "sub", true);
    body_layout->addWidget(note);

    add_footer_button(T(qv::tr("Seçileni Sonlandır")), [this] { finish(); });
    add_footer_button(T(qv::tr("Sonra")), [this] { reject(); }, "ghost", NamedIcon(), true);
    add_footer_button(T(qv::tr("Devam Et")), [this] { go(); }, "primary", NamedIcon("PLAY"));
    fill();
}

void ResumeModal::fill() {
    table->setRowCount(static_cast<int>(camps_.size()));
    QFont font = table->font();
    font.setPixelSize(12);
    for (int r = 0; r < static_cast<int>(camps_.size()); ++r) {
        const Json& camp = camps_[static_cast<std::size_t>(r)];
        QString name = T(text(member(camp, "name")));
        if (is_test_camp(camp)) name = "[TEST] " + name;
        const QString cells[] = {T(text(member(camp, "id"))),
                                 name,
                                 T(text(member(camp, "template_name"))),
                                 count_cell(camp, "sent_total"),
                                 count_cell(camp, "failed"),
                                 count_cell(camp, "remaining"),
                                 resume_state_text(camp)};
        // Seven cells per row, matching the seven headers and widths given to make_table.
        for (int col = 0; col < 7; ++col) {
            const bool left = col == 1 || col == 2;
            // The Ad and Şablon columns are left-aligned with a two-space indent. All other
            // columns are centred.
            auto* item = new QTableWidgetItem(left ? "  " + cells[col] : cells[col]);
            item->setTextAlignment(left ? Qt::AlignLeft | Qt::AlignVCenter : Qt::AlignCenter);
            item->setFont(font);
            table->setItem(r, col, item);
        }
    }
    // Selecting the first row means cur() has a campaign at once, so Devam Et works without a
    // click.
    if (!camps_.empty()) table->selectRow(0);
}

const Json* ResumeModal::cur() const {
    const int r = table->currentRow();
    // currentRow is -1 when nothing is selected, which gives none.
    if (r < 0 || r >= static_cast<int>(camps_.size())) return nullptr;
    return &camps_[static_cast<std::size_t>(r)];
}

void ResumeModal::go() {
    const Json* camp = cur();
    if (!camp) return;
    // Without an API client the key counts as live, so any test campaign is then refused.
    const bool key_test = page_.api && page_.api->api && page_.api->api->is_test();
    // On a mismatch the dialog stays open and nothing is chosen.
    if (is_test_camp(*camp) != key_test) {
        warn(this, T(qv::tr("Uyarı")), T(qv::tr("Bu kampanya farklı bir anahtar türüyle (test/canlı) oluşturuldu.")));
        return;
    }
    const Json& id = member(*camp, "id");
    // A non-integer id does nothing, so the dialog stays open.
    if (!id.is_number_integer()) return;
    chosen_ = id.get<std::int64_t>();
    accept();
}

void ResumeModal::finish() {
    const Json* camp = cur();
    if (!camp) return;
    const Json& id = member(*camp, "id");
    if (!id.is_number_integer()) return;
    // Its remaining rows stay as they are: the reports dialog can still resume it.
    store::update_campaign(id.get<std::int64_t>(), {{"status", "completed"},
                                                    {"finished_at", store::now_iso(page_.clock())},
                                                    {"pause_reason", "user_closed"}});
    // cur() succeeded above, so this row index is valid for both the vector and the table.
    const int r = table->currentRow();
    camps_.erase(camps_.begin() + r);
    table->removeRow(r);
    if (camps_.empty()) {
        // Closing through reject leaves chosen_ empty, so the page resumes nothing.
        reject();
        return;
    }
    // Selects the row that moved up into the removed one's place, or the new last row when the
    // last was removed.
    table->selectRow(std::min(r, static_cast<int>(camps_.size()) - 1));
}

}  // namespace qv::whatsapp_page
