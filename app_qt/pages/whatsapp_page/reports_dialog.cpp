/*
 * Shows account figures for a chosen period, the stored campaigns and the recipients of the
 * selected campaign, and runs actions on that campaign. The campaign list and the figures load on
 * background workers: load_campaigns hands its rows to fill_campaigns, which stores them in camps
 * and picks a row, and a selection change makes load_detail read recipients from the store and
 * fill_detail draw them. load_kpi tags each request with a generation so only the newest answer
 * reaches show_kpi, and closed_, set in done(), stops late worker results from touching the closed
 * dialog. Each action first resolves the selected row through sel(), and retry_failed builds a
 * clone of the failed recipients, confirms it in a nested PreflightModal and then either starts it
 * or discards it.
 */
#include "app_qt/pages/whatsapp_page/reports_dialog.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPointer>
#include <QSignalBlocker>
#include <QTableWidgetItem>
#include <QVBoxLayout>

#include <algorithm>

#include "app/common/i18n.h"
#include "app/whatsapp_api/engine/json_fields.h"
#include "app/whatsapp_api/engine/retry.h"
#include "app/whatsapp_api/engine/statuses.h"
#include "app/whatsapp_api/recipients/recipients.h"
#include "app/whatsapp_api/store/store.h"
#include "app_qt/core/bridge.h"
#include "app_qt/core/dialogs.h"
#include "app_qt/core/qtext.h"
#include "app_qt/core/theme.h"
#include "app_qt/core/widgets/chips.h"
#include "app_qt/core/widgets/controls.h"
#include "app_qt/core/widgets/labels.h"
#include "app_qt/core/widgets/tables.h"
#include "app_qt/pages/whatsapp_page/campaign_export.h"
#include "app_qt/pages/whatsapp_page/preflight.h"
#include "app_qt/pages/whatsapp_page/texts.h"
#include "app_qt/pages/whatsapp_page/whatsapp_page.h"
// The engine names a member `emit`, which Qt defines away.
#pragma push_macro("emit")
#undef emit
#include "app/whatsapp_api/engine/campaign_engine.h"
#pragma pop_macro("emit")

namespace qv::whatsapp_page {

using namespace ui_kit;
namespace store = whatsapp_api::store;
namespace engine = whatsapp_api::engine;
using engine::detail::member;
using engine::detail::text;

namespace {

// Yields the record's `id` only when it is an integer-typed JSON number; anything else, a string
// id included, gives 0.
std::int64_t id_of(const Json& record) {
    const Json& id = member(record, "id");
    return id.is_number_integer() ? id.get<std::int64_t>() : 0;
}

// One figure tile: `key` is what tile() looks it up by, `label` is translated when the tile is
// built, `color` is a theme colour name.
struct TileSpec {
    const char* key;
    const char* label;
    const char* color;
};
// The order here is the tile order in the row, and the keys must match the ones show_kpi and
// load_kpi look up, because tile() returns null for an unknown key and those callers use the
// result without checking it.
constexpr TileSpec TILES[] = {
    {"sent", "Gönderildi", "blue"},          {"delivered", "Teslim", "green"},
    {"read", "Okundu", "green"},             {"failed", "Başarısız", "red"},
    {"delivery_rate", "Teslim oranı", "green"}, {"read_rate", "Okunma oranı", "green"},
    {"balance", "Bakiye", "slate"},          {"usage", "30 günlük kullanım", "warn_txt"},
};

// Offered by the filter after "Tümü"; each item's data is the raw status, which load_detail passes
// to the store as the filter.
constexpr const char* FILTER_STATUSES[] = {"queued", "sent", "delivered", "read", "failed", "unknown", "skipped", "retry"};

// Colour name for the campaign status column; any other status, the empty one included, is shown
// in slate.
const char* camp_status_color(const std::string& status) {
    if (status == "running") return "blue";
    if (status == "paused") return "warn_txt";
    if (status == "completed") return "green";
    if (status == "aborted") return "red";
    return "slate";
}

// Left-aligned cells get two leading spaces as padding and the rest are centred; the table takes
// ownership of the item once setItem is called.
QTableWidgetItem* cell(const QString& value, bool left, const QFont& font) {
    auto* item = new QTableWidgetItem(left ? "  " + value : value);
    item->setFont(font);
    if (!left) item->setTextAlignment(Qt::AlignCenter);
    return item;
}

// Column `stretch` fills the width; the ones listed size to their contents.
void size_columns(KitTable* table, int stretch, std::initializer_list<int> to_contents) {
    QHeaderView* header = table->horizontalHeader();
    header->setSectionResizeMode(stretch, QHeaderView::Stretch);
    for (int col : to_contents) header->setSectionResizeMode(col, QHeaderView::ResizeToContents);
}

}  // namespace

// The constructor builds the layout top to bottom, then starts both loads; `start_now` defaults to
// the page's starter and is what retry_failed calls to launch a clone.
ReportsModal::ReportsModal(WhatsAppPage& page_)
    : Modal(&page_, T(qv::tr("Raporlar & Kampanyalar")), 1180, 780), page(page_) {
    start_now = [this](std::int64_t cid) { return page.start_now(cid); };
    QVBoxLayout* body = body_layout;

    auto* head = new QHBoxLayout;
    head->addWidget(lab(T(qv::tr("Hesap Özeti")), 15, 600, "ink"));
    head->addStretch(1);
    // The period starts at 30 days, and each change reloads only the figures, not the campaign
    // list.
    period = new Segmented({{"7d", T(qv::tr("7 gün"))}, {"30d", T(qv::tr("30 gün"))}, {"90d", T(qv::tr("90 gün"))}},
                           QString("30d"));
    head->addWidget(period);
    body->addLayout(head);
    connect(period, &Segmented::changed, this, [this] { load_kpi(); });

    auto* tile_row = new QHBoxLayout;
    tile_row->setSpacing(8);
    // Each tile is stored with its key, in TILES order, for tile() to find.
    for (const TileSpec& tile_spec : TILES) {
        auto* stat = new Stat(T(qv::tr(tile_spec.label)), tile_spec.color);
        tiles.emplace_back(tile_spec.key, stat);
        tile_row->addWidget(stat, 1);
    }
    body->addLayout(tile_row);
    source_label = lab({}, 12, 400, "hint");
    // Plain text, so a source name is never read as markup.
    source_label->setTextFormat(Qt::PlainText);
    body->addWidget(source_label);

    auto* camp_head = new QHBoxLayout;
    camp_head->addWidget(lab(T(qv::tr("Kampanyalar")), 15, 600, "ink"));
    camp_head->addStretch(1);
    open_btn = small_ghost(T(qv::tr("Panelde Aç")), "VIEW", 30);
    resume_btn = small_ghost(T(qv::tr("Devam Et")), "PLAY", 30);
    retry_btn = small_ghost(T(qv::tr("Başarısızları yeniden dene")), "SYNC", 30);
    sync_btn = small_ghost(T(qv::tr("Durumları Güncelle")), "UPDATE", 30);
    export_btn = small_ghost(T(qv::tr("Dışa Aktar")), "SHARE", 30);
    delete_btn = small_ghost(T(qv::tr("Sil")), "DELETE", 30);
    for (VButton* b : {open_btn, resume_btn, retry_btn, sync_btn, export_btn, delete_btn}) camp_head->addWidget(b);
    body->addLayout(camp_head);
    connect(open_btn, &QPushButton::clicked, this, [this] { open_in_panel(); });
    connect(resume_btn, &QPushButton::clicked, this, [this] { resume(); });
    connect(retry_btn, &QPushButton::clicked, this, [this] { retry_failed(); });
    connect(sync_btn, &QPushButton::clicked, this, [this] { sync(); });
    connect(export_btn, &QPushButton::clicked, this, [this] { export_(); });
    connect(delete_btn, &QPushButton::clicked, this, [this] { delete_(); });

    camp_table = make_table({"#", T(qv::tr("Ad")), T(qv::tr("Şablon")), T(qv::tr("Oluşturma")), T(qv::tr("Durum")),
                             T(qv::tr("Toplam")), T(qv::tr("Gönderildi")), T(qv::tr("Teslim")), T(qv::tr("Okundu")),
                             T(qv::tr("Başarısız")), T(qv::tr("Atlandı")), T(qv::tr("Kredi"))},
                            {40, 0, 130, 96, 104, 60, 80, 60, 64, 72, 64, 56}, 1, 32);
    // Only the name column stretches; the other eleven size to their contents.
    size_columns(camp_table, 1, {0, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11});
    camp_table->setFixedHeight(190);
    body->addWidget(camp_table);
    // A selection change reloads the recipients, and a double click opens the campaign in the
    // panel.
    connect(camp_table, &QTableWidget::itemSelectionChanged, this, [this] { load_detail(); });
    connect(camp_table, &QTableWidget::cellDoubleClicked, this, [this] { open_in_panel(); });

    auto* detail_head = new QHBoxLayout;
    detail_head->addWidget(lab(T(qv::tr("Alıcı Detayı")), 15, 600, "ink"));
    detail_head->addStretch(1);
    filter = new QComboBox;
    filter->setFixedHeight(30);
    // "Tümü" carries no data, so currentData() is invalid for it and load_detail then applies no
    // status filter.
    filter->addItem(T(qv::tr("Tümü")));
    for (const char* status : FILTER_STATUSES) filter->addItem(T(status_text(status)), QString(status));
    detail_head->addWidget(filter);
    body->addLayout(detail_head);
    connect(filter, &QComboBox::currentIndexChanged, this, [this] { load_detail(); });

    detail_table = make_table({T(qv::tr("Telefon")), T(qv::tr("Firma")), T(qv::tr("Durum")), T(qv::tr("Hata")), "wamid",
                               T(qv::tr("Gönderim")), T(qv::tr("Teslim")), T(qv::tr("Okunma"))},
                              {140, 0, 190, 170, 150, 86, 86, 86}, 1, 32);
    size_columns(detail_table, 1, {0, 4, 5, 6, 7});
    body->addWidget(detail_table, 1);

    add_footer_button(T(qv::tr("Kapat")), [this] { reject(); }, "ghost", NamedIcon(), true);

    // Colours of the cells follow the theme.
    on_theme(
        [this] {
            // A theme change redraws both tables from the rows already held, without reading the
            // store again.
            fill_campaign_rows();
            fill_detail(detail_rows_);
        },
        this);

    // Until the workers answer, the tiles show zeros and the page's known balance, labelled as
    // local history.
    show_kpi(Json::object(), T(qv::tr("yerel geçmiş")));
    load_campaigns();
    load_kpi();
}

// Linear search over the tiles; null when no tile has the key.
Stat* ReportsModal::tile(std::string_view key) const {
    for (const auto& [k, stat] : tiles)
        if (k == key) return stat;
    return nullptr;
}

void ReportsModal::done(int result) {
    // Set before closing so worker callbacks that arrive afterwards skip their UI work.
    closed_ = true;
    Modal::done(result);
}

// ---- list ----

void ReportsModal::load_campaigns(std::optional<std::int64_t> keep) {
    // Counts list loads in flight; both callbacks decrement it, whether the load worked or not.
    ++list_pending_;
    run_bg(
        this, [] { return reports::load_campaigns(); },
        [this, keep](std::vector<reports::CampaignRow> rows) {
            --list_pending_;
            fill_campaigns(std::move(rows), keep);
        },
        [this](std::exception_ptr e, std::string) {
            --list_pending_;
            // The error is shown only while the dialog is still open.
            if (!closed_) error(this, T(qv::tr("Hata")), T(what_of(e, "?")));
        },
        "wa-rep");
}

// `keep` names the campaign id to reselect; otherwise the first row is chosen, and no row when the
// list is empty. For example, with keep 12 and camps[3] holding id 12, row 3 is selected, while an
// id that is not found falls back to row 0.
void ReportsModal::fill_campaigns(std::vector<reports::CampaignRow> rows, std::optional<std::int64_t> keep) {
    if (closed_) return;
    camps = std::move(rows);
    {
        // Signals are blocked so the refill and reselection do not call load_detail several times;
        // it runs once after the block.
        const QSignalBlocker blocker(camp_table);
        fill_campaign_rows();
        int chosen = camps.empty() ? -1 : 0;
        if (keep)
            for (std::size_t i = 0; i < camps.size(); ++i)
                if (id_of(camps[i].camp) == *keep) chosen = static_cast<int>(i);
        if (chosen >= 0) camp_table->selectRow(chosen);
    }
    load_detail();
}

void ReportsModal::fill_campaign_rows() {
    // The current row is reselected after the refill by position, not by id.
    const int current = camp_table->currentRow();
    // Updates are off while the cells are replaced so the table repaints once.
    camp_table->setUpdatesEnabled(false);
    camp_table->setRowCount(static_cast<int>(camps.size()));
    const QFont font = qfont(12);
    for (int r = 0; r < static_cast<int>(camps.size()); ++r) {
        const Json& camp = camps[static_cast<std::size_t>(r)].camp;
        const Json& counts = camps[static_cast<std::size_t>(r)].counts;
        QString name = T(text(member(camp, "name")));
        // Test campaigns get a "[TEST] " prefix in the name column and its tooltip.
        if (reports::flag(member(camp, "is_test"))) name = "[TEST] " + name;
        std::string tpl = text(member(camp, "template_name"));
        // A freeform campaign without a template shows "Serbest metin" in the template column.
        if (tpl.empty() && text(member(camp, "mode")) == "freeform") tpl = qv::tr("Serbest metin");
        const std::string status = text(member(camp, "status"));
        const Json& credits = member(camp, "credits_used");
        const auto count = [&](const char* key) { return QString::number(reports::figure(counts, key)); };
        // A null or empty credits value is shown as money(0).
        const QStringList cells{QString::number(id_of(camp)),
                                name,
                                T(tpl),
                                T(fmt_time(text(member(camp, "created_at")), engine::local_now(page.clock()))),
                                T(WhatsAppPage::camp_status_text(member(camp, "status"))),
                                count("total"),
                                count("sent_total"),
                                count("delivered_total"),
                                count("read"),
                                count("failed"),
                                count("skipped"),
                                T(money(credits.is_null() || text(credits).empty() ? Json(0) : credits))};
        for (int col = 0; col < cells.size(); ++col) {
            // Columns 1 to 4 (name, template, creation, status) are left-aligned with padding; the
            // count columns and the id are centred.
            QTableWidgetItem* item = cell(cells[col], col >= 1 && col <= 4, font);
            // The status column takes its campaign status colour, the id column the hint colour,
            // and the rest ink.
            item->setForeground(QColor(c(col == 4 ? camp_status_color(status) : col == 0 ? "hint" : "ink")));
            if (col == 1) item->setToolTip(name);
            camp_table->setItem(r, col, item);
        }
    }
    if (current >= 0 && current < camp_table->rowCount()) camp_table->selectRow(current);
    camp_table->setUpdatesEnabled(true);
}

// The pointer points into camps, which fill_campaigns replaces, so it holds only until the next
// reload; retry_failed copies the record before it opens a nested dialog.
const reports::CampaignRow* ReportsModal::sel() {
    const int row = camp_table->currentRow();
    if (row < 0 || row >= static_cast<int>(camps.size())) {
        info(this, T(qv::tr("Bilgi")), T(qv::tr("Önce listeden bir kampanya seçin.")));
        return nullptr;
    }
    return &camps[static_cast<std::size_t>(row)];
}

// ---- recipients ----

void ReportsModal::load_detail() {
    const int row = camp_table->currentRow();
    // With no valid selection the recipient table is emptied.
    if (row < 0 || row >= static_cast<int>(camps.size())) {
        detail_rows_.clear();
        fill_detail(detail_rows_);
        return;
    }
    const QVariant status = filter->currentData();
    std::optional<std::string> only;
    if (status.isValid()) only = status.toString().toStdString();
    try {
        // A synchronous store read on the UI thread of at most DETAIL_LIMIT rows, starting from
        // offset 0, filtered by status only when one is chosen.
        detail_rows_ = store::get_recipients(id_of(camps[static_cast<std::size_t>(row)].camp), 0,
                                             reports::DETAIL_LIMIT, only);
    } catch (const std::exception& e) {
        // When the read fails the table is left empty and the error is shown.
        detail_rows_.clear();
        error(this, T(qv::tr("Hata")), T(e.what()));
    }
    fill_detail(detail_rows_);
}

void ReportsModal::fill_detail(const std::vector<Json>& rows) {
    detail_table->setUpdatesEnabled(false);
    // Clearing to zero rows first drops every old item before the table is resized.
    detail_table->setRowCount(0);
    detail_table->setRowCount(static_cast<int>(rows.size()));
    const QFont font = qfont(12);
    const QColor ink(c("ink"));
    // Taken once, so every time in the table is formatted against the same moment.
    const engine::LocalTime now = engine::local_now(page.clock());
    for (int r = 0; r < static_cast<int>(rows.size()); ++r) {
        const Json& row = rows[static_cast<std::size_t>(r)];
        const std::string phone = whatsapp_api::recipients::shown_number(text(member(row, "phone_e164")));
        const std::string status = text(member(row, "status"));
        std::string status_cell = status_text(status);
        // Skipped rows also show why they were skipped, for example "Atlandı: <reason>".
        if (status == "skipped") status_cell += ": " + reason_text(text(member(row, "skip_reason")));
        std::string error = error_text(member(row, "error_code"), member(row, "error_message"));
        // A meta code M is added in brackets after the error text, giving "text [M]".
        if (const std::string meta = text(member(row, "meta_code")); !meta.empty()) error += " [" + meta + "]";
        const QStringList cells{T(phone),
                                T(text(member(row, "display_name"))),
                                T(status_cell),
                                T(error),
                                T(text(member(row, "wamid"))),
                                T(fmt_time(text(member(row, "sent_at")), now)),
                                T(fmt_time(text(member(row, "delivered_at")), now)),
                                T(fmt_time(text(member(row, "read_at")), now))};
        for (int col = 0; col < cells.size(); ++col) {
            QTableWidgetItem* item = cell(cells[col], true, font);
            // Only the status column is coloured, by the recipient's status; all other columns use
            // ink.
            item->setForeground(col == 2 ? QColor(c(T(std::string(status_color(status))))) : ink);
            // The error and wamid cells get tooltips, since their text can be wider than the
            // column.
            if (col == 3 || col == 4) item->setToolTip(cells[col]);
            detail_table->setItem(r, col, item);
        }
    }
    detail_table->setUpdatesEnabled(true);
}

// ---- figures ----

void ReportsModal::load_kpi() {
    // The selected period key, with 30 days when nothing is selected.
    const std::string key = period->current().value_or("30d").toStdString();
    // Each call raises the generation, and a result is shown only when no later call has started,
    // so a slow answer for an earlier period cannot overwrite a newer one.
    const std::uint64_t generation = ++kpi_generation_;
    ++kpi_pending_;
    const std::optional<engine::Gateway> gateway = page.api;  // one shared client, copied as a handle
    // The period's first day is fixed here: the worker may outlive the page and its clock.
    const std::string since = reports::period_start(reports::period_days(key), page.clock());
    run_bg(
        this, [key, since, gateway] { return reports::load_figures(key, since, gateway); },
        [this, generation](reports::Figures figures) {
            --kpi_pending_;
            // A result is dropped once the dialog has closed or a newer request has been made.
            if (closed_ || generation != kpi_generation_) return;
            // Local figures are always shown first; when the service was asked, its report then
            // replaces them.
            show_kpi(figures.local, T(qv::tr("yerel geçmiş")));
            if (!figures.asked) return;
            if (figures.report) show_kpi(*figures.report, T(qv::tr("Quorvane raporu")));
            // The usage and balance tiles change only when those values came back, so the balance
            // set by show_kpi can still be replaced here.
            if (figures.usage) tile("usage")->set(Json(*figures.usage));
            if (figures.balance) tile("balance")->set(Json(*figures.balance));
        },
        // The tiles keep what they showed.
        [this](std::exception_ptr e, std::string) {
            --kpi_pending_;
            // Failures are only logged.
            engine::detail::log("reports figures: " + what_of(e, "?"));
        },
        "wa-kpi");
}

void ReportsModal::show_kpi(const Json& figures, const QString& source) {
    for (const char* key : {"sent", "delivered", "read", "failed"}) tile(key)->set(Json(reports::figure(figures, key)));
    tile("delivery_rate")->set(Json(reports::rate_text(figures, "delivery_rate", "delivered")));
    tile("read_rate")->set(Json(reports::rate_text(figures, "read_rate", "read")));
    const Json& balance = member(figures, "balance");
    // The figures' own balance is used when it has non-empty text; otherwise the page's known
    // balance is formatted, and money of null is used when the page has none.
    if (!balance.is_null() && !text(balance).empty()) {
        tile("balance")->set(balance);
    } else {
        tile("balance")->set(Json(money(page.balance ? Json(*page.balance) : Json())));
    }
    source_label->setText(T(qv::tr("Kaynak: {s}", {{"s", source.toStdString()}})));
}

// ---- actions ----

void ReportsModal::open_in_panel() {
    const reports::CampaignRow* row = sel();
    if (!row) return;
    // The page shows the campaign, and the dialog then closes as accepted.
    page.show_campaign(id_of(row->camp));
    accept();
}

void ReportsModal::resume() {
    const reports::CampaignRow* row = sel();
    if (!row) return;
    const Json& camp = row->camp;
    // A completed campaign is refused only when nothing remains; one that still has remaining
    // recipients can be resumed.
    if (text(member(camp, "status")) == "completed" && reports::figure(row->counts, "remaining") == 0) {
        info(this, T(qv::tr("Bilgi")), T(qv::tr("Bu kampanya tamamlanmış.")));
        return;
    }
    if (!page.api) {
        warn(this, T(qv::tr("Uyarı")), T(qv::tr("Önce API anahtarınızı girin.")));
        return;
    }
    // A campaign made with a test key cannot be resumed with a live key, nor the other way round.
    if (reports::flag(member(camp, "is_test")) != page.api->api->is_test()) {
        warn(this, T(qv::tr("Uyarı")), T(qv::tr("Bu kampanya farklı bir anahtar türüyle (test/canlı) oluşturuldu.")));
        return;
    }
    const std::int64_t cid = id_of(camp);
    // The dialog closes before the page starts sending.
    accept();
    page.start_campaign(cid);
}

void ReportsModal::retry_failed() {
    const reports::CampaignRow* row = sel();
    if (!row) return;
    // Copied, because the nested preflight dialog below can let a list reload replace camps.
    const Json camp = row->camp;
    const std::int64_t cid = id_of(camp);
    // The same message covers both cases: no retryable rows found, and no clone made.
    const QString none = T(qv::tr("Yeniden denenebilecek başarısız alıcı yok (kalıcı hatalar hariç tutulur)."));
    if (!page.api) {
        warn(this, T(qv::tr("Uyarı")), T(qv::tr("Önce API anahtarınızı girin.")));
        return;
    }
    // Also while the page makes a campaign: the copy could not start after it.
    if (page.campaign_busy() || page.engine_running()) {
        info(this, T(qv::tr("Bilgi")), T(qv::tr("Başka bir gönderim devam ediyor.")));
        return;
    }
    // A clone keeps its campaign's key kind: checked before anything is made.
    if (reports::flag(member(camp, "is_test")) != page.api->api->is_test()) {
        warn(this, T(qv::tr("Uyarı")), T(qv::tr("Bu kampanya farklı bir anahtar türüyle (test/canlı) oluşturuldu.")));
        return;
    }
    std::optional<std::int64_t> clone;
    bool started = false;
    try {
        // Reads at most RETRY_READ_LIMIT failed rows, and has_retryable decides whether any of
        // them qualifies.
        if (!reports::has_retryable(store::get_recipients(cid, 0, reports::RETRY_READ_LIMIT, "failed"))) {
            info(this, T(qv::tr("Bilgi")), none);
            return;
        }
        // Even after a positive check the clone may come back empty, which is handled the same as
        // having no rows.
        clone = engine::clone_failed(cid, page.clock());
        if (!clone) {
            info(this, T(qv::tr("Bilgi")), none);
            return;
        }
        // The clone's total is passed to the preflight both as the valid count and as the summary
        // total, along with the clone's own template, name and scope.
        const Json counts = store::campaign_counts(*clone);
        const Json record = store::get_campaign(*clone).value_or(Json::object());
        const std::int64_t total = reports::figure(counts, "total");
        // Held in a QPointer so it reads as null if the modal is destroyed during the nested run.
        QPointer<PreflightModal> preflight =
            new PreflightModal(page, total, {}, Json{{"total", total}}, T(reports::template_what(record)),
                               T(text(member(record, "name"))), scope_of_campaign(record));
        const int result = page.run_nested(*preflight);
        // The clone goes ahead only when the modal survived, was accepted and was closed through
        // its start button.
        const bool go = preflight && result == QDialog::Accepted && preflight->accepted_ok();
        const std::optional<std::int64_t> limit = preflight ? preflight->limit() : std::nullopt;
        const std::string name = preflight ? preflight->name() : std::string();
        // Deleting a null pointer does nothing, so this line is harmless even when the modal is
        // already gone.
        delete preflight.data();
        if (go) {
            // When the credit allows fewer recipients, the clone's rows past the limit are marked
            // skipped with reason "credit_limit" before it starts.
            if (limit) store::skip_beyond(*clone, *limit, "credit_limit");
            store::update_campaign(*clone, {{"name", name}});
            // Whether the start worked decides, below, whether the clone is kept.
            started = start_now(*clone);
        }
    } catch (const std::exception& e) {
        // Any exception leaves `started` false, so a clone that was already made is discarded
        // below.
        error(this, T(qv::tr("Hata")), T(e.what()));
    }
    // When nothing was cloned there is nothing to discard.
    if (!clone) return;
    if (!started) {
        // Never left behind unstarted: its source rows become retryable again.
        try {
            store::discard_clone(*clone);
        } catch (const std::exception& e) {
            // A failed discard is both logged with the clone id and shown to the user.
            engine::detail::log("retry clone " + std::to_string(*clone) + " not discarded: " + e.what());
            error(this, T(qv::tr("Hata")), T(e.what()));
        }
        return;
    }
    // The dialog closes only after a successful start, and only when it is still open.
    if (!closed_) accept();
}

void ReportsModal::sync() {
    const int row = camp_table->currentRow();
    // Unlike the actions that use sel(), this one does nothing silently when no row is selected or
    // no key is set.
    if (row < 0 || row >= static_cast<int>(camps.size()) || !page.api) return;
    const std::int64_t cid = id_of(camps[static_cast<std::size_t>(row)].camp);
    // The gateway is copied so the worker holds its own handle.
    const engine::Gateway gateway = *page.api;
    // The real clock: the worker may outlive the page and the clock it was given.
    run_bg(
        this, [gateway, cid] { return engine::sync_campaign_status(gateway, cid, system_clock()); },
        [this, cid](std::pair<int, std::string> result) {
            // The list reloads and keeps this campaign selected; a non-empty second value is shown
            // as a warning, otherwise the first value is the count of updated statuses.
            load_campaigns(cid);
            if (!result.second.empty())
                toast(this, T(result.second), "warn");
            else
                toast(this, T(qv::tr("{n} durum güncellendi", {{"n", std::to_string(result.first)}})), "success");
        },
        [](std::exception_ptr e, std::string) { engine::detail::log("reports sync: " + what_of(e, "?")); });
}

void ReportsModal::export_() {
    const reports::CampaignRow* row = sel();
    if (!row) return;
    // Always exports as xlsx.
    export_campaign(this, id_of(row->camp), "xlsx");
}

void ReportsModal::delete_() {
    const reports::CampaignRow* row = sel();
    if (!row) return;
    const std::int64_t cid = id_of(row->camp);
    // A run of this or another copy of the program holds the campaign's lock while it sends.
    const bool sending = (text(member(row->camp, "status")) == "running" && page.engine_running()) ||
                         engine::campaign_locked(text(member(row->camp, "uuid")));
    // A campaign counts as sending when it is running in this program, or when any program holds
    // its lock.
    if (sending) {
        warn(this, T(qv::tr("Uyarı")), T(qv::tr("Gönderim devam eden kampanya silinemez.")));
        return;
    }
    if (!confirm(this, T(qv::tr("Sil")),
                 T(qv::tr("Kampanyanın yerel geçmişi silinsin mi? (Gönderilmiş mesajlar etkilenmez.)"))))
        return;
    try {
        // Only the local history is deleted.
        store::delete_campaign(cid);
    } catch (const std::exception& e) {
        error(this, T(qv::tr("Hata")), T(e.what()));
        return;
    }
    // When the page is showing the deleted campaign, it switches to the preview.
    if (page.view_cid == cid) page.show_preview();
    // The reload passes no id to keep, so the first row is selected afterwards.
    load_campaigns();
}

}  // namespace qv::whatsapp_page
