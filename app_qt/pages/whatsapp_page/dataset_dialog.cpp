/*
 * A dialog that chooses the data set the WhatsApp page sends to: a scraper session, a file to
 * import, or an earlier import, together with the mobile-only and recent-send filters. Session and
 * import lists are read on a worker by run_bg and put into combo boxes whose item data is each
 * record's JSON as text; selected() parses that back into a (type, id) SourceRef. File import,
 * analysis and list loading run in the background and answer on the dialog, and a generation
 * counter drops list loads that a newer one has overtaken. Saving stores the filters, passes the
 * choice to the page's set_source and closes. Deleting an import clears the page's data when that
 * import was its source.
 */
#include "app_qt/pages/whatsapp_page/dataset_dialog.h"

#include <QComboBox>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QSpinBox>
#include <QVBoxLayout>

#include <algorithm>
#include <filesystem>
#include <set>
#include <unordered_set>

#include "app/common/i18n.h"
#include "app/db_manager/contacts.h"
#include "app/file_importer/file_importer.h"
#include "app/whatsapp_api/recipients/recipients.h"
#include "app/whatsapp_api/store/store.h"
#include "app_qt/core/bridge.h"
#include "app_qt/core/dialogs.h"
#include "app_qt/core/qtext.h"
#include "app_qt/core/theme.h"
#include "app_qt/core/widgets/chips.h"
#include "app_qt/core/widgets/controls.h"
#include "app_qt/core/widgets/inputs.h"
#include "app_qt/core/widgets/labels.h"
#include "app_qt/core/widgets/sections.h"
#include "app_qt/pages/whatsapp_page/modal_runner.h"
#include "app_qt/pages/whatsapp_page/texts.h"
#include "app_qt/pages/whatsapp_page/whatsapp_page.h"

namespace qv::whatsapp_page {

using namespace ui_kit;
namespace store = whatsapp_api::store;
namespace recipients = whatsapp_api::recipients;

namespace {

// A record that is not an object, lacks the key or holds a non-number gives 0. Counts of a
// malformed record therefore show as 0, and a missing skip_recent_days means off.
std::int64_t count_of(const Json& record, const char* key) {
    if (!record.is_object() || !record.contains(key) || !record[key].is_number()) return 0;
    return record[key].get<std::int64_t>();
}

// Shared look of the session and import lists: 32 px high, stretching across.
QComboBox* list_combo() {
    auto* box = new QComboBox;
    box->setFixedHeight(32);
    box->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    return box;
}

// Needs a string "type" and a numeric "id". Anything else, including the null the page's source
// becomes after a delete, gives no source.
std::optional<SourceRef> source_of(const Json& source) {
    if (!source.is_object() || !source.contains("type") || !source["type"].is_string() || !source.contains("id") ||
        !source["id"].is_number())
        return std::nullopt;
    return SourceRef{source["type"].get<std::string>(), source["id"].get<std::int64_t>()};
}

// Copies the store's set into the PhoneSet type that prepare's options point to.
recipients::PhoneSet phone_set(const std::set<std::string>& items) { return {items.begin(), items.end()}; }

// What one background load returns; both lists are read in the same run.
struct Lists {
    std::vector<Json> sessions;
    std::vector<Json> datasets;
};

// One summary chip: label text (translated when shown), key in the summary, palette colour.
struct Chip9 {
    const char* label;
    const char* key;
    const char* color;
};
// Chips appear in this order; all nine are shown on each show_chips, with 0 for keys the summary
// lacks.
constexpr Chip9 CHIPS[] = {
    {"Toplam", "total", "slate"},          {"Geçerli", "valid", "green"},
    {"Mükerrer", "duplicate", "warn_txt"}, {"Ret listesinde", "optout", "red"},
    {"Geçersiz", "invalid", "red"},        {"Hariç", "excluded", "warn_txt"},
    {"Sabit hat", "landline", "slate"},    {"Yakın zamanda", "recent", "slate"},
    {"Eksik parametre", "missing_param", "slate"},
};

}  // namespace

DatasetModal::DatasetModal(WhatsAppPage& page_)
    : Modal(&page_, T(qv::tr("Veri Seti Düzenle")), 780, 760), page(page_) {
    QVBoxLayout* body = scroll_body();
    heading(body, T(qv::tr("Veri Seti Düzenle")),
            T(qv::tr("Oturum verilerini seçin veya dosyadan içeri aktarın. Numaralar E.164 biçimine çevrilir, "
                     "mükerrer ve ret listesindekiler ayıklanır.")));

    const auto current = source_of(page.source);
    // Only an imported source opens the "imported" tab. Every other case, including no source,
    // opens "scraper"; the file tab is never the first one shown.
    const QString initial = current && current->first == "imported" ? "imported" : "scraper";
    segment = new Segmented({{"scraper", T(qv::tr("Oturum Verileri"))},
                             {"file", T(qv::tr("Dosya Aktar"))},
                             {"imported", T(qv::tr("Önceki İçe Aktarımlar"))}},
                            initial);
    body->addWidget(segment);
    connect(segment, &Segmented::changed, this, [this](const QString& key) { seg(key); });

    // Creates one tab panel in the body and stores it in the given member, so seg can show or hide
    // it later. It returns the panel's layout for the card.
    auto panel = [body](QWidget*& out) {
        out = new QWidget;
        auto* layout = new QVBoxLayout(out);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(8);
        body->addWidget(out);
        return layout;
    };

    // ---- sessions ----
    {
        QVBoxLayout* outer = panel(panel_scraper);
        auto [h, c, inner] = card(outer, T(qv::tr("Oturum Seç")), "FOLDER");
        auto* row = new QHBoxLayout;
        session_combo = list_combo();
        auto* refresh = small_ghost(T(qv::tr("Yenile")), "SYNC", 30);
        row->addWidget(session_combo, 1);
        row->addWidget(refresh);
        inner->addLayout(row);
        session_info = lab({}, 12, 400, "sub");
        inner->addWidget(session_info);
        connect(refresh, &QPushButton::clicked, this, [this] { load_lists(); });
        // Changing the selection refreshes the info line. fill_list blocks this signal while
        // filling, so load_lists calls info itself afterwards.
        connect(session_combo, &QComboBox::currentIndexChanged, this,
                [this] { info(session_combo, session_info); });
    }

    // ---- file ----
    {
        QVBoxLayout* outer = panel(panel_file);
        auto [h, c, inner] = card(outer, T(qv::tr("Dosya Aktar (.xlsx, .csv, .txt)")), "DOWNLOAD");
        auto* row = new QHBoxLayout;
        pick_btn = small_ghost(T(qv::tr("Dosya Seç")), "FOLDER");
        file_label = lab(T(qv::tr("Dosya seçilmedi")), 12, 400, "sub");
        row->addWidget(pick_btn);
        row->addWidget(file_label, 1);
        inner->addLayout(row);
        inner->addWidget(lab(T(qv::tr("Sütun -> Değişken Eşleştirme")), 12, 600));
        auto* grid = new QGridLayout;
        grid->setHorizontalSpacing(10);
        grid->setVerticalSpacing(6);
        const auto& vars = file_importer::system_vars();
        for (std::size_t i = 0; i < vars.size(); ++i) {
            QString label = T(vars[i].label);
            // The star marks the one column import() insists on.
            if (vars[i].key == "telefon") label += " *";
            auto* box = new QComboBox;
            box->setFixedHeight(32);
            // The placeholder has no item data, so mapping() reports null for it.
            box->addItem(T(qv::tr("-- Yok --")));
            // Two variables per grid row: the variable at index 5 goes to row 2, label in column 2
            // and box in column 3. Columns 1 and 3 stretch so the boxes take the spare width.
            const int r = static_cast<int>(i / 2);
            const int col = 2 * static_cast<int>(i % 2);
            grid->addWidget(lab(label, 12, 500, "sub"), r, col);
            grid->addWidget(box, r, col + 1);
            mapping_combos[vars[i].key] = box;
        }
        grid->setColumnStretch(1, 1);
        grid->setColumnStretch(3, 1);
        inner->addLayout(grid);
        inner->addWidget(lab(T(qv::tr("Eşlenmeyen sütunlar da şablon parametresi olarak kullanılabilir (sütun adıyla).")),
                             11, 400, "hint", true));
        auto* action = new QHBoxLayout;
        import_btn = primary(T(qv::tr("İçeri Aktar")), "DOWNLOAD", 32);
        import_status = lab({}, 12, 500, "sub", true);
        action->addWidget(import_btn);
        action->addWidget(import_status, 1);
        inner->addLayout(action);
        connect(pick_btn, &QPushButton::clicked, this, [this] { pick(); });
        connect(import_btn, &QPushButton::clicked, this, [this] { import(); });
    }

    // ---- earlier imports ----
    {
        QVBoxLayout* outer = panel(panel_imported);
        auto [h, c, inner] = card(outer, T(qv::tr("Önceki İçe Aktarımlar")), "HISTORY");
        auto* row = new QHBoxLayout;
        import_combo = list_combo();
        auto* refresh = small_ghost(T(qv::tr("Yenile")), "SYNC", 30);
        delete_btn = small_ghost(T(qv::tr("Sil")), "DELETE", 30);
        row->addWidget(import_combo, 1);
        row->addWidget(refresh);
        row->addWidget(delete_btn);
        inner->addLayout(row);
        import_info = lab({}, 12, 400, "sub");
        inner->addWidget(import_info);
        connect(refresh, &QPushButton::clicked, this, [this] { load_lists(); });
        connect(delete_btn, &QPushButton::clicked, this, [this] { delete_ds(); });
        connect(import_combo, &QComboBox::currentIndexChanged, this, [this] { info(import_combo, import_info); });
    }

    // ---- filters ----
    {
        // The stored settings are read once, when the dialog is built.
        const Json settings = store::send_settings();
        auto [h, c, inner] = card(body, T(qv::tr("Normalizasyon ve Filtreler")), "FILTER");
        auto* mobile_row = new QHBoxLayout;
        mobile_row->addWidget(lab(T(qv::tr("Sadece cep numaraları (TR: 905…)")), 12, 500));
        mobile_row->addStretch(1);
        // Mobile-only is on unless the setting holds the boolean false; a missing or non-boolean
        // value counts as on.
        const bool mobile = !settings.contains("mobile_only") || !settings["mobile_only"].is_boolean() ||
                            settings["mobile_only"].get<bool>();
        mobile_switch = new SwitchButton(mobile);
        mobile_row->addWidget(mobile_switch);
        inner->addLayout(mobile_row);
        inner->addWidget(lab(T(qv::tr("Google Haritalar numaralarının çoğu sabit hattır (0212…) ve WhatsApp'ta yoktur; "
                                      "bunlara gönderim kredi ve kalite puanı kaybettirir.")),
                             11, 400, "hint", true));
        auto* recent_row = new QHBoxLayout;
        recent_row->addWidget(lab(T(qv::tr("Son N günde mesaj gönderilenleri atla")), 12, 500));
        // The stored day count is clamped into the spin range, so 400 shows as 365 and −3 as 0.
        const int days = static_cast<int>(count_of(settings, "skip_recent_days"));
        recent_days = num_spin(0, 365, std::clamp(days, 0, 365), 1, 80);
        recent_row->addWidget(recent_days);
        recent_row->addWidget(lab(T(qv::tr("gün (0 = kapalı)")), 12, 400, "sub"));
        recent_row->addStretch(1);
        inner->addLayout(recent_row);
        auto* analyze_row = new QHBoxLayout;
        analyze_btn = small_ghost(T(qv::tr("Analiz Et")), "SEARCH", 32);
        analyze_row->addWidget(analyze_btn);
        analyze_row->addStretch(1);
        inner->addLayout(analyze_row);
        chip_box = new QWidget;
        chips = new FlowLayout(chip_box, 6, 6);
        chips->setContentsMargins(0, 0, 0, 0);
        inner->addWidget(chip_box);
        connect(analyze_btn, &QPushButton::clicked, this, [this] { analyze(); });
    }
    body->addStretch(1);

    add_footer_button(T(qv::tr("Kapat")), [this] { reject(); }, "ghost", NamedIcon(), true);
    add_footer_button(T(qv::tr("Kaydet ve Kapat")), [this] { save(); }, "primary");

    // seg hides the panels that are not chosen. The lists arrive later from the background load. A
    // summary the page already has is shown as chips at once.
    seg(initial);
    load_lists();
    if (page.summary.is_object() && !page.summary.empty()) show_chips(page.summary);
}

// With no tab chosen the dialog behaves as if "scraper" were.
QString DatasetModal::current_kind() const { return segment->current().value_or("scraper"); }

void DatasetModal::seg(const QString& key) {
    // The comparison keeps a call that came from the segment's own change from setting the segment
    // again.
    if (segment->current() != key) segment->set_current(key);
    panel_scraper->setVisible(key == "scraper");
    panel_file->setVisible(key == "file");
    panel_imported->setVisible(key == "imported");
}

std::optional<SourceRef> DatasetModal::preselected() const {
    // An import made in this dialog takes precedence over the page's source, so after an import
    // the new entry is the one selected when the lists refill.
    if (imported_here_) return imported_here_;
    return source_of(page.source);
}

void DatasetModal::load_lists() {
    // Each call takes a new generation. A load that finishes after a newer call started is
    // dropped, so after two quick "Yenile" clicks only the second result fills the lists. Both the
    // success and error paths count the load as no longer pending, stale or not.
    const std::uint64_t generation = ++load_generation_;
    ++loads_pending_;
    run_bg(
        this, [] { return Lists{recipients::list_sessions(), recipients::list_datasets()}; },
        [this, generation](Lists lists) {
            --loads_pending_;
            if (generation != load_generation_) return;
            fill_list(session_combo, lists.sessions, T(qv::tr("-- Veri seti yok --")), "scraper");
            fill_list(import_combo, lists.datasets, T(qv::tr("-- İçe aktarım yok --")), "imported");
            info(session_combo, session_info);
            info(import_combo, import_info);
            // This replaces the info line just set with a hint pointing to data collection.
            if (lists.sessions.empty()) session_info->setText(T(qv::tr("Öncelikle Veri Toplama sekmesinden veri çekin")));
        },
        [this](std::exception_ptr e, std::string) {
            --loads_pending_;
            error(this, T(qv::tr("Hata")), T(what_of(e, "?")));
        });
}

void DatasetModal::fill_list(QComboBox* combo, const std::vector<Json>& items, const QString& empty_text,
                             const std::string& type) {
    // Blocking signals keeps info from running once per added item.
    const QSignalBlocker blocker(combo);
    combo->clear();
    // The placeholder item carries no data, so selected() and info() see nothing chosen.
    if (items.empty()) combo->addItem(empty_text);
    const auto want = preselected();
    int chosen = 0;
    for (const Json& item : items) {
        // A record without a string name shows "?".
        const QString text = T(item.contains("name") && item["name"].is_string() ? item["name"].get<std::string>() : std::string("?")) + "  " +
                             T(qv::tr("({cnt} kayıt, {ph} tel)", {{"cnt", std::to_string(count_of(item, "count"))},
                                                                  {"ph", std::to_string(count_of(item, "phones"))}}));
        // The whole record is kept as dumped JSON, so info and selected can read counts and the id
        // back from the item.
        combo->addItem(text, QVariant::fromValue(T(item.dump())));
        // The item whose type and id match the preselected source is chosen; without a match the
        // first item is.
        if (want && want->first == type && want->second == count_of(item, "id")) chosen = combo->count() - 1;
    }
    combo->setCurrentIndex(chosen);
}

void DatasetModal::info(QComboBox* combo, QLabel* label) {
    const QVariant data = combo->currentData();
    // The placeholder's missing data clears the line.
    if (!data.isValid()) {
        label->clear();
        return;
    }
    // Parsing with exceptions off turns bad text into a discarded value, and count_of then gives 0
    // for both counts.
    const Json item = Json::parse(data.toString().toStdString(), nullptr, false);
    label->setText(T(qv::tr("{total} kayıt  |  {phone} telefon numarası",
                            {{"total", std::to_string(count_of(item, "count"))},
                             {"phone", std::to_string(count_of(item, "phones"))}})));
}

std::optional<SourceRef> DatasetModal::selected() const {
    const QString kind = current_kind();
    // The file tab has no list, so nothing is selected there. The tab key becomes the source type:
    // "scraper" or "imported".
    QComboBox* combo = kind == "scraper" ? session_combo : kind == "imported" ? import_combo : nullptr;
    if (!combo) return std::nullopt;
    const QVariant data = combo->currentData();
    if (!data.isValid()) return std::nullopt;
    const Json item = Json::parse(data.toString().toStdString(), nullptr, false);
    if (!item.is_object() || !item.contains("id") || !item["id"].is_number()) return std::nullopt;
    return SourceRef{kind.toStdString(), item["id"].get<std::int64_t>()};
}

void DatasetModal::pick() {
    const auto chosen =
        choose_open_file(this, T(qv::tr("Dosya Seç")), T(qv::tr("Tüm desteklenen")) + " (*.xlsx *.csv *.txt *.tsv)");
    // A cancelled dialog or an empty path leaves the earlier file and mapping untouched.
    if (!chosen || chosen->isEmpty()) return;
    const std::filesystem::path path = chosen->toStdString();
    file_importer::Table table;
    try {
        table = file_importer::read_file(path);
    } catch (const std::exception& e) {
        error(this, T(qv::tr("Hata")), QString::fromStdString(e.what()));
        return;
    }
    // A file with no headers or no rows is refused, and the previous file stays chosen.
    if (table.headers.empty() || table.rows.empty()) {
        warn(this, T(qv::tr("Uyarı")), T(qv::tr("Dosya boş veya okunamadı.")));
        return;
    }
    file_path = path.string();
    headers = table.headers;
    file_rows = table.rows.size();
    file_label->setText(QFileInfo(*chosen).fileName() + "  ·  " +
                        T(qv::tr("{n} sütun, {m} satır bulundu.",
                                 {{"n", std::to_string(headers.size())}, {"m", std::to_string(file_rows)}})));
    // Each box is refilled with the new headers as both text and data. A guessed header is
    // selected only when it is found; findData gives −1 when it is not, and index 0 is the
    // placeholder.
    const Json guess = file_importer::auto_detect_mapping(headers);
    for (auto& [key, box] : mapping_combos) {
        const QSignalBlocker blocker(box);
        box->clear();
        box->addItem(T(qv::tr("-- Yok --")));
        for (const std::string& header : headers) box->addItem(T(header), T(header));
        if (guess.is_object() && guess.contains(key) && guess[key].is_string()) {
            const int index = box->findData(T(guess[key].get<std::string>()));
            if (index > 0) box->setCurrentIndex(index);
        }
    }
}

Json DatasetModal::mapping() const {
    Json out = Json::object();
    // Each system variable gets a key: the chosen header, or null when "-- Yok --" is chosen or
    // its box does not exist.
    for (const auto& var : file_importer::system_vars()) {
        const auto it = mapping_combos.find(var.key);
        const QVariant data = it == mapping_combos.end() ? QVariant() : it->second->currentData();
        out[var.key] = data.isValid() ? Json(data.toString().toStdString()) : Json(nullptr);
    }
    return out;
}

void DatasetModal::import() {
    if (file_path.empty()) {
        warn(this, T(qv::tr("Uyarı")), T(qv::tr("Öncelikle bir dosya seçin.")));
        return;
    }
    Json map = mapping();
    // Phone has to be mapped to a real column; null from the placeholder fails this check.
    if (!map["telefon"].is_string()) {
        warn(this, T(qv::tr("Uyarı")), T(qv::tr("Telefon değişkenini bir sütuna atamanız gerekiyor.")));
        return;
    }
    import_btn->setEnabled(false);
    import_status->setText(T(qv::tr("Aktarılıyor...")));
    // The path and mapping are copied into the worker, so a later pick cannot change an import
    // already running.
    const std::filesystem::path path = file_path;
    run_bg(
        this,
        [path, map = std::move(map)] {
            // The import is named after the file stem: "musteriler.xlsx" gives "musteriler".
            return recipients::import_file(path, map, path.stem().string());
        },
        [this](recipients::ImportResult result) {
            // The button is disabled during the run and enabled again on both the success and
            // error paths.
            import_btn->setEnabled(true);
            import_status->setText(T(qv::tr("Başarılı! {n} kayıt aktarıldı. {p} telefon numarası mevcut.",
                                            {{"n", std::to_string(result.count)},
                                             {"p", std::to_string(result.phones)}})));
            // Chosen here only: the page's source follows on "Kaydet ve Kapat".
            imported_here_ = SourceRef{"imported", result.id};
            // The reload lets preselected pick the new import, and the tab switch shows it.
            load_lists();
            seg("imported");
        },
        [this](std::exception_ptr e, std::string) {
            import_btn->setEnabled(true);
            import_status->setText(T(what_of(e, "?")));
        });
}

void DatasetModal::delete_ds() {
    const QVariant data = import_combo->currentData();
    if (!data.isValid()) return;
    const Json item = Json::parse(data.toString().toStdString(), nullptr, false);
    if (!item.is_object() || !item.contains("id") || !item["id"].is_number()) return;
    const std::int64_t id = item["id"].get<std::int64_t>();
    // Nothing is deleted without the user's confirmation; a failed delete stops before the page or
    // lists change.
    if (!confirm(this, T(qv::tr("Sil")), T(qv::tr("Bu içe aktarım silinsin mi?")))) return;
    try {
        db_manager::delete_imported_dataset(id);
    } catch (const std::exception& e) {
        error(this, T(qv::tr("Hata")), QString::fromStdString(e.what()));
        return;
    }
    // The deleted import must not be preselected any more.
    if (imported_here_ && imported_here_->second == id) imported_here_.reset();
    QString exclusion_error;
    // A failure to clear exclusions is held back, so the page reset and list reload still happen
    // before it is shown.
    try {
        store::clear_exclusions("imported", id);
    } catch (const std::exception& e) {
        exclusion_error = QString::fromStdString(e.what());
    }
    page.drop_load("imported", id);
    const auto current = source_of(page.source);
    // The page is emptied only when the deleted import was its current source. The cleared choice
    // is then passed to save_selection, and the page redraws.
    if (current && current->first == "imported" && current->second == id) {
        page.source = nullptr;
        page.rows.clear();
        page.prepared.clear();
        page.summary = nullptr;
        ++page.prep_generation;  // a preparation still running belongs to the deleted list
        page.save_selection();
        page.refresh_summary();
        page.render();
    }
    load_lists();
    if (!exclusion_error.isEmpty()) error(this, T(qv::tr("Hata")), exclusion_error);
}

bool DatasetModal::store_opts() {
    // The && skips the day count when the mobile flag fails to store. Values are written as text:
    // "1" or "0", and the day count in decimal.
    const bool ok = store::put(store::K_MOBILE_ONLY, mobile_switch->isChecked() ? "1" : "0") &&
                    store::put(store::K_SKIP_RECENT, std::to_string(recent_days->value()));
    if (!ok) error(this, T(qv::tr("Hata")), T(qv::tr("Filtre ayarları kaydedilemedi.")));
    return ok;
}

void DatasetModal::analyze() {
    const auto chosen = selected();
    if (!chosen) {
        warn(this, T(qv::tr("Uyarı")), T(qv::tr("Bir oturum seçin.")));
        return;
    }
    // The filters are stored first, so the settings read next carry the switch and day count just
    // set.
    if (!store_opts()) return;
    const Json settings = store::send_settings();
    auto params = page.param_fn();
    analyze_btn->setEnabled(false);
    run_bg(
        this,
        [chosen = *chosen, settings, params = std::move(params)] {
            // The phone sets live inside the worker for the whole run, and the options only point
            // at them. Recent sends are read only when the day count is above 0.
            const recipients::Source source = recipients::load_source(chosen.first, chosen.second);
            const int days = static_cast<int>(count_of(settings, "skip_recent_days"));
            const recipients::PhoneSet optout = phone_set(store::optout_set());
            const recipients::PhoneSet excluded = phone_set(store::exclusions(chosen.first, chosen.second));
            const recipients::PhoneSet recent =
                days > 0 ? phone_set(store::recent_sent_phones(days)) : recipients::PhoneSet{};
            recipients::PrepareOptions options;
            if (settings.contains("default_cc") && settings["default_cc"].is_string())
                options.default_cc = settings["default_cc"].get<std::string>();
            options.mobile_only = !settings.contains("mobile_only") || !settings["mobile_only"].is_boolean() ||
                                  settings["mobile_only"].get<bool>();
            options.optout = &optout;
            options.excluded = &excluded;
            options.recent = &recent;
            options.param_fn = params;
            // Only the summary comes back; analysing leaves the page's rows and source alone.
            return recipients::prepare(source.rows, options).summary;
        },
        [this](Json summary) {
            analyze_btn->setEnabled(true);
            show_chips(summary);
        },
        [this](std::exception_ptr e, std::string) {
            analyze_btn->setEnabled(true);
            error(this, T(qv::tr("Hata")), T(what_of(e, "?")));
        });
}

void DatasetModal::show_chips(const Json& summary) {
    // Old chips are removed first; their widgets are deleted later by the event loop, and the
    // layout items are deleted now.
    while (QLayoutItem* item = chips->takeAt(0)) {
        if (QWidget* w = item->widget()) w->deleteLater();
        delete item;
    }
    for (const Chip9& chip : CHIPS) {
        const Json count = summary.is_object() && summary.contains(chip.key) ? summary[chip.key] : Json(0);
        chips->addWidget(chip_widget(T(qv::tr(chip.label)) + ": " + T(money(count)), chip.color));
    }
}

void DatasetModal::save() {
    // A campaign confirmed or resumed while this was open keeps the page's data set, rows and results.
    if (page.refuse_choice_change(this)) return;
    const QString kind = current_kind();
    // The file tab cannot be saved directly; the import has to be picked from the imported tab
    // first.
    if (kind == "file") {
        ui_kit::info(this, T(qv::tr("Bilgi")),
                     T(qv::tr("Önce dosyayı içeri aktarın, ardından “Önceki İçe Aktarımlar” sekmesinden seçin.")));
        return;
    }
    const auto chosen = selected();
    if (!chosen) {
        warn(this, T(qv::tr("Uyarı")),
             kind == "imported" ? T(qv::tr("Bir içe aktarım seçin.")) : T(qv::tr("Bir oturum seçin.")));
        return;
    }
    // If the filters cannot be stored, the dialog stays open and the page keeps its source.
    if (!store_opts()) return;
    // The viewed campaign is cleared before the new source is set on the page.
    page.view_cid.reset();
    page.set_source(chosen->first, chosen->second);
    accept();
}

}  // namespace qv::whatsapp_page
