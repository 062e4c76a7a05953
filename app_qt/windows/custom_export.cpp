/*
 * Builds a window that loads the records of one or more sessions in the background, fills its
 * filter lists (categories, countries, provinces, districts) from the loaded facets, and turns its
 * switches, lists and choices into one ExportOptions value for the save step. The constructor
 * builds the layout, checks the rules and starts the load; on_loaded fills the lists and then
 * applies pending_ (the last saved options or those from set_pending_options), because list
 * selections need their items first. evaluate_rules enables controls, shows warnings and decides
 * whether save can be pressed; nearly every change ends in it. A file-wide registry lets only the
 * newest window keep loaded rows: older and closing windows hand theirs to a background task, and
 * gone() makes late callbacks drop their results.
 */
#include "app_qt/windows/custom_export.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QFileInfo>
#include <QGraphicsOpacityEffect>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QSet>
#include <QSpinBox>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <set>

#include "app/common/i18n.h"
#include "app/common/numbers.h"
#include "app/custom_export/location.h"
#include "app/custom_export/output.h"
#include "app/export_manager/export_errors.h"
#include "app_qt/core/bridge.h"
#include "app_qt/core/dialogs.h"
#include "app_qt/core/preload.h"
#include "app_qt/core/qtext.h"
#include "app_qt/core/theme.h"
#include "app_qt/core/widgets/buttons.h"
#include "app_qt/core/widgets/chips.h"
#include "app_qt/core/widgets/controls.h"
#include "app_qt/core/widgets/inputs.h"
#include "app_qt/core/widgets/labels.h"
#include "app_qt/core/widgets/sections.h"
#include "app_qt/windows/custom_export_labels.h"
#include "app_qt/windows/custom_export_run.h"

namespace qv::custom_export {

using namespace qv::ui_kit;

namespace {

QStringList to_qlist(const std::vector<std::string>& values) {
    QStringList out;
    out.reserve(static_cast<qsizetype>(values.size()));
    for (const std::string& value : values) out.append(Q(value));
    return out;
}

std::vector<std::string> to_vector(const QStringList& values) {
    std::vector<std::string> out;
    out.reserve(static_cast<std::size_t>(values.size()));
    for (const QString& value : values) out.push_back(S(value));
    return out;
}

// A small secondary caption; wrap lets long captions break over lines.
QLabel* sub_label(const QString& text, bool wrap = false) { return plain(lab(text, 12, 500, "sub", wrap)); }
QLabel* warning() {
    // Hidden at birth; set_warning shows it only once it has text.
    QLabel* label = plain(lab({}, 12, 600, "warn_txt", true));
    label->hide();
    return label;
}
// Empty text hides the label, so clearing a warning also gives its space back to the layout.
void set_warning(QLabel* label, const QString& text) {
    label->setText(text);
    label->setVisible(!text.isEmpty());
}

// Appended to the labels of saved keys that are absent from the loaded data, so such entries stay
// listed and selectable.
QString missing_suffix() { return QStringLiteral("  (") + T(qv::tr("veride yok")) + QStringLiteral(")"); }

QString count_text(std::int64_t n) { return QString::number(n); }

// The callback run at the end of each background free; release_data copies it at the moment of the
// release, so changing it later does not affect frees already queued.
std::function<void()>& release_hook() {
    static std::function<void()> hook;
    return hook;
}

// All constructed windows; QPointer entries turn null when their window is deleted and are pruned
// by live_windows.
std::vector<QPointer<CustomExportModal>>& registry() {
    static std::vector<QPointer<CustomExportModal>> windows;
    return windows;
}

// The district name of a key with its first letter upper-case and the rest lower-case.
QString title_case(const QString& name) {
    // An empty name stays empty; "MERKEZ" becomes "Merkez".
    if (name.isEmpty()) return name;
    return name.left(1).toUpper() + name.mid(1).toLower();
}

}  // namespace

// ---- window-free helpers ----

const std::vector<std::pair<std::string, std::string>>& COLUMN_LABELS() {
    // The export columns with their untranslated labels; the checkbox grid, options().columns and
    // the PDF column count all follow this order.
    static const std::vector<std::pair<std::string, std::string>> labels = {
        {"title", "İşletme Adı"},
        {"category", "Kategori"},
        {"address", "Adres"},
        {"phone", "Telefon"},
        {"website", "Web sitesi"},
        {"rating", "Puan"},
        {"reviews_count", "Yorum Sayısı"},
        {"email", "E-posta"},
        {"latitude", "Enlem"},
        {"longitude", "Boylam"},
        {"google_maps_link", "Google Maps"},
        {"last_review", "Son Yorum"},
        {"freshness", "Güncellik"},
        {"review_summary", "Yorum Özeti"},
        {"avg5", "Son 5 Yorum Puanı"},
        {"place_id", "Place ID (işletme kimliği)"},
    };
    return labels;
}

std::vector<std::pair<QString, QString>> rating_steps() {
    // Keys are "0" (off) and one-decimal strings, the exact form rating_key prints with "%.1f".
    return {{"0", T(qv::tr("Kapalı"))},
            {"3.0", QStringLiteral("3,0+")},
            {"3.5", QStringLiteral("3,5+")},
            {"4.0", QStringLiteral("4,0+")},
            {"4.5", QStringLiteral("4,5+")}};
}

// Maps a stored minimum to one of rating_steps' keys: 3.5 gives "3.5"; a value with no step, such
// as 3.7 or 5.0, falls back to "0" (off), as do zero, negatives and NaN, which the !(x > 0) form
// also catches. "%.1f" rounds, so 3.96 prints "4.0" and selects the 4.0 step.
QString rating_key(double min_rating) {
    if (!(min_rating > 0)) return QStringLiteral("0");
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", min_rating);
    const QString key = QString::fromLatin1(text);
    for (const auto& [step, label] : rating_steps()) {
        if (step == key) return key;
    }
    return QStringLiteral("0");
}

QString district_text(const QString& key) {
    // Keys are "<province code>|<name>": for "06|MERKEZ" the text is province_name("06") + " ·
    // Merkez"; a key without "|" is taken as the code alone with an empty name.
    const qsizetype bar = key.indexOf('|');
    const QString code = bar < 0 ? key : key.left(bar);
    const QString name = bar < 0 ? QString() : key.mid(bar + 1);
    return Q(province_name(S(code))) + QStringLiteral(" · ") + title_case(name);
}

namespace detail {

std::vector<QPointer<CustomExportModal>> live_windows() {
    // Prunes the entries of deleted windows, then returns a copy, so callers can release windows
    // while they iterate.
    auto& windows = registry();
    windows.erase(std::remove_if(windows.begin(), windows.end(), [](const auto& w) { return w.isNull(); }),
                  windows.end());
    return windows;
}

QString progress_text(std::int64_t done, std::int64_t total) {
    // Both numbers are grouped with numbers::group_localized, for example "1.500 / 12.000" in a
    // locale that groups with dots.
    return Q(numbers::group_localized(done)) + QStringLiteral(" / ") + Q(numbers::group_localized(total));
}

void set_release_hook(std::function<void()> hook) { release_hook() = std::move(hook); }

}  // namespace detail

// ---- CustomExportModal ----

CustomExportModal::CustomExportModal(QWidget* parent, std::vector<std::int64_t> session_ids, const QString& base_name)
    : BaseModal(parent, T(qv::tr("Özel Dışa Aktar")), 780, 820),
      ids_(std::move(session_ids)),
      base_name_(base_name.isEmpty() ? Q(default_basename()) : base_name) {
    // One window holds loaded rows at a time: the older ones give theirs up before this one loads.
    for (const QPointer<CustomExportModal>& other : detail::live_windows()) {
        // `other != this` matters because this window may still be visible to live_windows; only
        // the others give their rows up.
        if (other && other != this) other->release_data();
    }
    // Registered after the loop, so the new window never releases its own (still empty) data.
    registry().emplace_back(this);

    // The last saved options wait in pending_; on_loaded applies them once the lists hold the
    // loaded items.
    pending_ = store_.load_last();
    set_save_action([this] { press_save(this); });
    build_layout();
    // Runs before start_load, while records_ is empty, so the save button starts disabled.
    evaluate_rules();
    // Started last, so every widget that the load callbacks touch already exists.
    start_load();
}

CustomExportModal::~CustomExportModal() {
    // Safe to repeat after closeEvent or done: release_data then finds no rows or facets and
    // returns early.
    run_closing_steps();
    auto& windows = registry();
    // Removes this window and any dead entries, so the registry never keeps a pointer to a window
    // being destroyed.
    windows.erase(std::remove_if(windows.begin(), windows.end(),
                                 [this](const auto& w) { return w.isNull() || w.data() == this; }),
                  windows.end());
}

void CustomExportModal::build_layout() {
    // Order matters: save_ is only created in build_footer, and evaluate_rules returns early until
    // then, so signals fired while cards are being built do nothing.
    QVBoxLayout* layout = scroll_body();
    heading(layout, T(qv::tr("Özel Dışa Aktar")),
            T(qv::tr("Kayıtları filtreleyip seçtiğiniz sütunlarla Excel, XML ya da PDF olarak kaydeder.")));
    count_ = plain(lab(T(qv::tr("Kayıtlar yükleniyor...")), 12, 500, "mute"));
    layout->addWidget(count_);
    missing_label_ = warning();
    layout->addWidget(missing_label_);

    // Named settings: filled by the templates card.
    {
        auto [title, box, inner] = card(layout, T(qv::tr("Kayıtlı ayarlar")), NamedIcon("SAVE"));
        templates_title_ = title;
        templates_card_ = box;
        templates_layout_ = inner;
        build_templates_card();
    }
    {
        auto [title, box, inner] = card(layout, T(qv::tr("Kapsam")), NamedIcon("FOLDER"));
        (void)title;
        (void)box;
        scope_ = sub_label({}, true);
        scope_->hide();  // until the records are counted
        inner->addWidget(scope_);
        // The switch's toggled signal feeds set_all_records, which greys the filter and comparison
        // areas and re-runs the rules.
        all_records_ = new SwitchRow(T(qv::tr("Tüm kayıtlar (filtresiz)")), false);
        inner->addWidget(all_records_);
        inner->addWidget(note(T(qv::tr("İşaretliyken aşağıdaki filtreler uygulanmaz; çıktı ayarları uygulanır."))));
        connect(all_records_, &SwitchRow::toggled, this, [this](bool on) { set_all_records(on); });
    }
    // The comparison: filled by its own card.
    {
        auto [title, box, inner] = card(layout, T(qv::tr("Önceki kayıtlarla karşılaştır")), NamedIcon("HISTORY"));
        compare_title_ = title;
        compare_card_ = box;
        compare_layout_ = inner;
        build_compare_card();
    }

    // One container for all filter cards, so set_all_records can disable and fade them together
    // with a single opacity effect.
    filter_area_ = new QWidget;
    filter_area_->setAttribute(Qt::WA_TranslucentBackground);
    auto* area = new QVBoxLayout(filter_area_);
    area->setContentsMargins(0, 0, 0, 0);
    area->setSpacing(8);
    filter_effect_ = new QGraphicsOpacityEffect(filter_area_);
    filter_effect_->setOpacity(1.0);
    filter_area_->setGraphicsEffect(filter_effect_);
    build_phone_card(area);
    build_place_card(area);
    build_category_card(area);
    build_quality_card(area);
    build_contact_card(area);
    build_repeat_card(area);
    layout->addWidget(filter_area_);

    build_output_card(layout);
    layout->addStretch(1);
    build_footer();
}

void CustomExportModal::build_phone_card(QVBoxLayout* area) {
    auto [title, box, inner] = card(area, T(qv::tr("Telefon")), NamedIcon("PHONE"));
    skip_fixed_ = new SwitchRow(T(qv::tr("Sabit hatları atla (yalnız cep telefonları)")));
    skip_corporate_ = new SwitchRow(T(qv::tr("Kurumsal / çağrı merkezi numaralarını atla (0850, 444, 0800, 0900 …)")));
    skip_no_phone_ = new SwitchRow(T(qv::tr("Telefonu olmayanları atla")));
    invalid_as_none_ = new SwitchRow(T(qv::tr("Geçersiz numarayı telefonsuz say")), true);
    for (SwitchRow* row : {skip_fixed_, skip_corporate_, skip_no_phone_, invalid_as_none_}) inner->addWidget(row);
    inner->addWidget(note(T(qv::tr("Telefonu filtrede elenen kayıt listeden tamamen çıkarılır. ABD/Kanada gibi cep ile "
                            "sabiti ayırt edilemeyen numaralar silinmez, özette bildirilir."))));
}

void CustomExportModal::build_place_card(QVBoxLayout* area) {
    auto [title, box, inner] = card(area, T(qv::tr("Konum")), NamedIcon("GLOBE"));
    inner->addWidget(sub_label(T(qv::tr("Ülke"))));
    // Options are keyed by the C_* constants; options() stores the key, never the shown label.
    country_mode_ = new Segmented({{Q(std::string(C_ALL)), T(qv::tr("Tümü"))},
                                   {Q(std::string(C_TR)), T(qv::tr("Yalnız Türkiye"))},
                                   {Q(std::string(C_FOREIGN)), T(qv::tr("Yalnız yurt dışı"))},
                                   {Q(std::string(C_SELECTED)), T(qv::tr("Seçili ülkeler"))}},
                                  Q(std::string(C_ALL)));
    inner->addWidget(country_mode_);
    countries_ = new MultiSelect(T(qv::tr("Ülke seçin")), T(qv::tr("Ülke ara...")), true);
    inner->addWidget(countries_);
    country_warning_ = warning();
    inner->addWidget(country_warning_);
    drop_unknown_country_ = new SwitchRow(T(qv::tr("Ülkesi belirlenemeyen kayıtları da at")));
    inner->addWidget(drop_unknown_country_);
    inner->addWidget(note(T(qv::tr("Ülke alanı boş kayıtta ülke adresten (\"Kazakistan\", \"34000 İlçe/İl\"…), "
                            "uluslararası numaradan (+971…) ya da TR numara biçiminden (0530…, 0212…) çıkarılır; "
                            "çıkarılamayan \"belirsiz\" sayılır."))));
    inner->addWidget(hline());
    inner->addWidget(sub_label(T(qv::tr("İl (Türkiye)"))));
    provinces_ = new MultiSelect(T(qv::tr("Tüm iller")), T(qv::tr("İl ara...")), true);
    inner->addWidget(provinces_);
    inner->addWidget(sub_label(T(qv::tr("İlçe"))));
    districts_ = new MultiSelect(T(qv::tr("Seçili illerin tüm ilçeleri")), T(qv::tr("İlçe ara...")), true);
    inner->addWidget(districts_);
    place_hint_ = plain(lab({}, 11, 500, "warn_txt", true));
    place_hint_->hide();
    inner->addWidget(place_hint_);
    drop_unknown_province_ = new SwitchRow(T(qv::tr("İli ya da ilçesi belirlenemeyen kayıtları da at")));
    inner->addWidget(drop_unknown_province_);
    inner->addWidget(note(T(qv::tr("İl, posta kodundan (yoksa adresteki il adından) bulunur; bulunamayan kayıt tutulur ve "
                            "özette sayılır. Yurt dışı kayıtlara il/ilçe filtresi uygulanmaz, ülke filtresi "
                            "uygulanır. İlçe seçilmeyen ilin tüm ilçeleri alınır."))));

    // Changing the country mode or the chosen countries can enable or disable the province and
    // district controls, hence the rule check.
    connect(country_mode_, &Segmented::changed, this, [this] { evaluate_rules(); });
    connect(countries_, &MultiSelect::selection_changed, this, [this] { evaluate_rules(); });
    // A province change rebuilds the district list, which then ends in evaluate_rules itself.
    connect(provinces_, &MultiSelect::selection_changed, this, [this] { rebuild_districts(); });
}

void CustomExportModal::build_category_card(QVBoxLayout* area) {
    auto [title, box, inner] = card(area, T(qv::tr("Kategori ve işletme adı")), NamedIcon("TAG"));
    categories_ = new MultiSelect(T(qv::tr("Tüm kategoriler")), T(qv::tr("Kategori ara...")), true);
    inner->addWidget(categories_);
    auto edit = [](const QString& placeholder) {
        auto* line = new KitLineEdit;
        line->setPlaceholderText(placeholder);
        line->setFixedHeight(34);
        line->setFont(qfont(12, 400));
        line->setClearButtonEnabled(true);
        return line;
    };
    inner->addWidget(sub_label(T(qv::tr("İşletme adında geçsin"))));
    include_ = edit(T(qv::tr("ör. kuaför, berber  (virgülle ayırın — biri geçmesi yeter)")));
    inner->addWidget(include_);
    inner->addWidget(sub_label(T(qv::tr("İşletme adında geçmesin"))));
    exclude_ = edit(T(qv::tr("ör. market, otel  (biri geçerse çıkarılır)")));
    inner->addWidget(exclude_);
}

void CustomExportModal::build_quality_card(QVBoxLayout* area) {
    // The kit has no certificate glyph; the check mark stands for quality.
    auto [title, box, inner] = card(area, T(qv::tr("Kalite")), NamedIcon("ACCEPT"));
    inner->addWidget(sub_label(T(qv::tr("En az puan"))));
    Segmented::Options steps;
    for (const auto& [key, text] : rating_steps()) steps.append({key, text});
    // Starts on "0", the off step; apply_options later moves it to the saved step.
    rating_ = new Segmented(steps, QStringLiteral("0"));
    inner->addWidget(rating_);
    auto number_row = [&](const QString& text, QSpinBox* spin) {
        auto* row = new QHBoxLayout;
        row->setSpacing(10);
        row->addWidget(plain(lab(text, 12, 500, "ink", true)), 1);
        row->addWidget(spin);
        inner->addLayout(row);
    };
    // The spin ranges also bound the values apply_options writes back; 0 means the filter is off.
    min_reviews_ = num_spin(0, 1000000, 0, 1, 110);
    number_row(T(qv::tr("En az yorum sayısı (0 = kapalı)")), min_reviews_);
    inner->addWidget(note(T(qv::tr("Puanı ya da yorum sayısı olmayan kayıt, sınır verilince elenir."))));
    inner->addWidget(hline());
    max_age_ = num_spin(0, 240, 0, 1, 110);
    number_row(T(qv::tr("Son yorumu şu kadar aydan eski olanları atla (0 = kapalı)")), max_age_);
    drop_undated_ = new SwitchRow(T(qv::tr("Yorum tarihi olmayanları da at (Hızlı mod kayıtları dahil)")));
    inner->addWidget(drop_undated_);
    inner->addWidget(hline());
    skip_closed_ = new SwitchRow(T(qv::tr("Kapalı işletmeleri atla (Google: Kapalı / Kalıcı olarak kapandı)")));
    inner->addWidget(skip_closed_);
}

void CustomExportModal::build_contact_card(QVBoxLayout* area) {
    auto [title, box, inner] = card(area, T(qv::tr("İletişim")), NamedIcon("MAIL"));
    require_email_ = new SwitchRow(T(qv::tr("Yalnız e-postası olanlar")));
    skip_role_email_ = new SwitchRow(T(qv::tr("Kurumsal e-postaları atla (info@, satis@, noreply@ …)")));
    inner->addWidget(require_email_);
    inner->addWidget(skip_role_email_);
    inner->addWidget(note(T(qv::tr("Kurumsal adresler alandan çıkarılır; başka adres kalmazsa ve \"Yalnız e-postası "
                            "olanlar\" açıksa kayıt elenir."))));
    inner->addWidget(sub_label(T(qv::tr("Web sitesi"))));
    website_ = new Segmented({{Q(std::string(W_ANY)), T(qv::tr("Fark etmez"))},
                              {Q(std::string(W_WITH)), T(qv::tr("Yalnız olanlar"))},
                              {Q(std::string(W_WITHOUT)), T(qv::tr("Yalnız olmayanlar"))}},
                             Q(std::string(W_ANY)));
    inner->addWidget(website_);
}

void CustomExportModal::build_repeat_card(QVBoxLayout* area) {
    auto [title, box, inner] = card(area, T(qv::tr("Tekrar ve önceki listeler")), NamedIcon("COPY"));
    dedup_phone_ = new SwitchRow(T(qv::tr("Aynı telefonu tekrar etme")));
    dedup_business_ = new SwitchRow(T(qv::tr("Aynı işletmeyi tekrar etme (place_id, sonra ad + adres)")));
    inner->addWidget(dedup_phone_);
    inner->addWidget(dedup_business_);
    inner->addWidget(note(T(qv::tr("Tekrarlardan daha bilgili olan tutulur (e-posta, web sitesi, daha çok yorum). Tekrar "
                            "temizliği tüm filtrelerden SONRA yapılır."))));
    inner->addWidget(hline());
    inner->addWidget(sub_label(T(qv::tr("Telefon / e-posta listesindekileri çıkar (Excel / CSV / XML)")), true));
    inner->addWidget(note(T(qv::tr("Listedeki telefon, e-posta ya da Google Maps bağlantısıyla eşleşen kayıtlar çıkarılır "
                            "(ör. reklam CSV'leri, başka programların listeleri). Daha önce aktardığınız işletmeleri "
                            "çıkarmak için yukarıdaki \"Önceki kayıtlarla karşılaştır\" bölümünü kullanın."))));
    add_list_ = soft_btn(T(qv::tr("Liste ekle...")), NamedIcon("ADD"), 32);
    auto* row = new QHBoxLayout;
    row->addWidget(add_list_);
    row->addStretch(1);
    inner->addLayout(row);
    list_chips_ = new QWidget;
    list_chips_->setAttribute(Qt::WA_TranslucentBackground);
    // The chips of the added list files flow here; redraw_list_chips shows the container only
    // while there is at least one path.
    list_flow_ = new FlowLayout(list_chips_, 6, 6);
    list_chips_->hide();
    inner->addWidget(list_chips_);
    connect(add_list_, &QPushButton::clicked, this, [this] { add_previous_lists(); });
}

void CustomExportModal::build_output_card(QVBoxLayout* layout) {
    auto [title, box, inner] = card(layout, T(qv::tr("Çıktı")), NamedIcon("DOCUMENT"));
    inner->addWidget(sub_label(T(qv::tr("Biçim"))));
    fmt_ = new Segmented({{Q(std::string(FMT_EXCEL)), QStringLiteral("Excel")},
                          {Q(std::string(FMT_XML)), QStringLiteral("XML")},
                          {Q(std::string(FMT_PDF)), QStringLiteral("PDF")},
                          {Q(std::string(FMT_ALL)), T(qv::tr("Tümü"))}},
                         Q(std::string(FMT_EXCEL)));
    inner->addWidget(fmt_);
    inner->addWidget(sub_label(T(qv::tr("Numara biçimi"))));
    phone_format_ = new Segmented({{Q(std::string(PHONE_RAW)), T(qv::tr("Olduğu gibi"))},
                                   {Q(std::string(PHONE_NATIONAL)), T(qv::tr("Ulusal (0530 123 45 67)"))},
                                   {Q(std::string(PHONE_E164)), T(qv::tr("Uluslararası (+905301234567)"))}},
                                  Q(std::string(PHONE_RAW)));
    inner->addWidget(phone_format_);
    reviews_ = new SwitchRow(T(qv::tr("\"Yorumlar\" sayfası (Excel) / yorum öğeleri (XML)")), true);
    inner->addWidget(reviews_);
    inner->addWidget(hline());

    auto* head = new QHBoxLayout;
    head->setSpacing(8);
    head->addWidget(sub_label(T(qv::tr("Sütunlar"))));
    head->addStretch(1);
    all_columns_ = soft_btn(T(qv::tr("Tümü")), {}, 28);
    pdf_default_ = soft_btn(T(qv::tr("PDF varsayılanı (8)")), {}, 28);
    head->addWidget(all_columns_);
    head->addWidget(pdf_default_);
    inner->addLayout(head);

    auto* grid = new QGridLayout;
    grid->setHorizontalSpacing(12);
    grid->setVerticalSpacing(6);
    // Three checkboxes per row: the fifth column (i = 4) goes to row 1, column 1.
    int i = 0;
    for (const auto& [key, label] : COLUMN_LABELS()) {
        auto* check = new KitCheckBox(T(qv::tr(label)));
        check->setFont(qfont(12, 400));
        // Every column starts ticked; apply_options then sets the saved selection.
        check->setChecked(true);
        // Each tick re-runs the rules because the PDF column limit depends on the count.
        connect(check, &QCheckBox::toggled, this, [this] { evaluate_rules(); });
        grid->addWidget(check, i / 3, i % 3);
        // Kept in COLUMN_LABELS order, which options() and the rule counts rely on.
        column_boxes_.emplace_back(key, check);
        ++i;
    }
    inner->addLayout(grid);
    inner->addWidget(note(T(qv::tr("Sütunlar her zaman yukarıdaki sırayla yazılır."))));
    inner->addWidget(note(T(qv::tr("Place ID: Google'ın işletme kimliği. Excel ve XML'de en sona yazılır, PDF'e yazılmaz; "
                            "sonraki aktarımlarda aynı işletmeyi tanımak için kullanılır."))));
    column_warning_ = warning();
    inner->addWidget(column_warning_);

    connect(fmt_, &Segmented::changed, this, [this] { evaluate_rules(); });
    connect(all_columns_, &QPushButton::clicked, this, [this] { set_columns(all_columns()); });
    connect(pdf_default_, &QPushButton::clicked, this, [this] {
        // The eight PDF default columns; place_id is among the rest and is never written to PDF.
        set_columns({"title", "category", "address", "phone", "website", "rating", "reviews_count", "email"});
    });
}

void CustomExportModal::build_footer() {
    close_button_ = add_footer_button(T(qv::tr("Vazgeç")), [this] { reject(); });
    footer_layout->addSpacing(10);
    bar_ = new KitProgressBar;
    // The range 0–1000 gives per-mille steps; report_progress scales done/total onto it.
    bar_->setRange(0, 1000);
    bar_->setValue(0);
    bar_->setFixedWidth(160);
    bar_->hide();
    footer_layout->addWidget(bar_);
    progress_label_ = plain(lab({}, 11, 500, "sub"));
    footer_layout->addWidget(progress_label_);
    cancel_button_ = soft_btn(T(qv::tr("İptal")), {}, 32);
    cancel_button_->hide();
    footer_layout->addWidget(cancel_button_);
    connect(cancel_button_, &QPushButton::clicked, this, [this] {
        // Only raises the shared flag; the background job polls it and decides when to stop, so
        // the label reports "cancelling" until it does.
        cancel_->store(true);
        cancel_button_->setEnabled(false);
        progress_label_->setText(T(qv::tr("İptal ediliyor…")));
    });
    save_ = add_footer_button(T(qv::tr("Özeti Gör ve Kaydet")), [this] {
        // Ignored while the button is disabled, even when the click arrives programmatically, so a
        // blocked or busy state cannot start a save.
        if (save_action_ && save_->isEnabled()) save_action_();
    }, "primary", NamedIcon(), true);
    // Stays off until records arrive and the rules leave nothing blocking.
    save_->setEnabled(false);
}

// ---- reading and applying the options ----

ExportOptions CustomExportModal::options() const {
    // A Segmented with no current key gives the fallback constant instead of an empty string.
    auto key_or = [](const Segmented* choice, std::string_view fallback) {
        const std::optional<QString> key = choice->current();
        return key ? S(*key) : std::string(fallback);
    };
    ExportOptions o;
    o.all_records = all_records_->isChecked();
    o.skip_fixed = skip_fixed_->isChecked();
    o.skip_corporate = skip_corporate_->isChecked();
    o.skip_no_phone = skip_no_phone_->isChecked();
    o.invalid_as_none = invalid_as_none_->isChecked();
    o.country_mode = key_or(country_mode_, C_ALL);
    o.countries = to_vector(countries_->selected());
    o.provinces = to_vector(provinces_->selected());
    o.districts = to_vector(districts_->selected());
    o.drop_unknown_province = drop_unknown_province_->isChecked();
    o.drop_unknown_country = drop_unknown_country_->isChecked();
    o.categories = to_vector(categories_->selected());
    o.name_include = S(include_->text());
    o.name_exclude = S(exclude_->text());
    bool number = false;
    // The step key is read back as a number: "4.0" gives 4.0, while "0" or an unreadable key give
    // 0.0, meaning no limit.
    const double rating = rating_->current().value_or(QStringLiteral("0")).toDouble(&number);
    o.min_rating = number ? rating : 0.0;
    o.min_reviews = min_reviews_->value();
    o.max_age_months = max_age_->value();
    o.drop_undated = drop_undated_->isChecked();
    o.skip_closed = skip_closed_->isChecked();
    o.require_email = require_email_->isChecked();
    o.skip_role_email = skip_role_email_->isChecked();
    o.website = key_or(website_, W_ANY);
    o.dedup_phone = dedup_phone_->isChecked();
    o.dedup_business = dedup_business_->isChecked();
    o.previous_paths = to_vector(previous_);
    o.fmt = key_or(fmt_, FMT_EXCEL);
    o.phone_format = key_or(phone_format_, PHONE_RAW);
    o.columns.clear();
    // Columns come out in grid order, not in the order they were ticked.
    for (const auto& [key, box] : column_boxes_) {
        if (box->isChecked()) o.columns.push_back(key);
    }
    o.reviews_sheet = reviews_->isChecked();
    // The comparison fields come from members kept in step by the comparison card, not from its
    // widgets.
    o.compare_mode = compare_mode_;
    o.compare_sources = compare_sources_;
    o.matched_file = matched_file_;
    return o;
}

void CustomExportModal::keep_missing(MultiSelect* select, const QStringList& keys, Kind kind,
                                     const std::function<QString(const QString&)>& text_of) {
    // Saved keys absent from the current items are added with their readable text plus the missing
    // suffix and counted per kind for the notice. Example: saved categories {A, B} with only A
    // loaded adds B as "B  (…)" and sets missing_[Category] to 1.
    MultiSelect::Items items = select->items();
    QSet<QString> present;
    for (const auto& item : items) present.insert(item.first);
    int missing = 0;
    for (const QString& key : keys) {
        if (present.contains(key)) continue;
        items.append({key, text_of(key) + missing_suffix()});
        present.insert(key);
        ++missing;
    }
    missing_[kind] = missing;
    // Items are replaced only when something was added; the selection is always set, so it equals
    // the saved keys, an empty list included.
    if (missing > 0) select->set_items(items, true);
    select->set_selected(keys);
}

void CustomExportModal::apply_options(const ExportOptions& o) {
    // Options that arrive before the records are kept for the end of the load, which refills every list.
    if (!loaded() && loading_) pending_ = o;

    // 1
    all_records_->setChecked(o.all_records);
    // Called directly instead of relying on the switch's toggled signal, so the areas' state
    // matches even when the value did not change.
    set_all_records(o.all_records);
    skip_fixed_->setChecked(o.skip_fixed);
    skip_corporate_->setChecked(o.skip_corporate);
    skip_no_phone_->setChecked(o.skip_no_phone);
    invalid_as_none_->setChecked(o.invalid_as_none);
    // 2
    country_mode_->set_current(Q(o.country_mode), false);
    // Reset before the keep_missing calls refill the counts; show_missing_notice reads them below.
    missing_.fill(0);
    // 3
    keep_missing(countries_, to_qlist(o.countries), Country,
                 [](const QString& key) { return Q(country_name(S(key))); });
    const QStringList provinces = to_qlist(o.provinces);
    {
        // Signals blocked so that selecting provinces does not trigger rebuild_districts now; it
        // runs once, below, after the districts are cleared.
        const QSignalBlocker quiet(provinces_);
        keep_missing(provinces_, provinces, Province, [](const QString& key) { return Q(province_name(S(key))); });
    }
    // 4
    districts_->set_selected({});
    rebuild_districts();
    QStringList districts;
    for (const std::string& key : o.districts) {
        // Only districts under a saved province survive: "06|X" is kept only if "06" is among
        // o.provinces; a key without "|" is compared whole, since substr(0, npos) is the whole
        // string.
        const std::size_t bar = key.find('|');
        if (provinces.contains(Q(key.substr(0, bar)))) districts.append(Q(key));
    }
    keep_missing(districts_, districts, District, district_text);
    // 5
    drop_unknown_country_->setChecked(o.drop_unknown_country);
    drop_unknown_province_->setChecked(o.drop_unknown_province);
    // 6
    keep_missing(categories_, to_qlist(o.categories), Category,
                 [](const QString& key) { return key.isEmpty() ? T(qv::tr("(Kategorisiz)")) : key; });
    show_missing_notice();
    // 7
    include_->setText(Q(o.name_include));
    exclude_->setText(Q(o.name_exclude));
    // 8
    rating_->set_current(rating_key(o.min_rating), false);
    // 9
    auto clamp = [](std::int64_t value, const QSpinBox* box) {
        // Stored numbers are clamped into each spin box's range: a saved age of 500 months becomes
        // 240.
        return static_cast<int>(std::clamp<std::int64_t>(value, box->minimum(), box->maximum()));
    };
    min_reviews_->setValue(clamp(o.min_reviews, min_reviews_));
    max_age_->setValue(clamp(o.max_age_months, max_age_));
    // 10
    drop_undated_->setChecked(o.drop_undated);
    skip_closed_->setChecked(o.skip_closed);
    require_email_->setChecked(o.require_email);
    skip_role_email_->setChecked(o.skip_role_email);
    website_->set_current(Q(o.website), false);
    dedup_phone_->setChecked(o.dedup_phone);
    dedup_business_->setChecked(o.dedup_business);
    // 11
    QStringList existing;
    for (const std::string& path : o.previous_paths) {
        const QString p = Q(path);
        // Saved list files that no longer exist as files are dropped without notice; a repeated
        // path is kept once.
        if (QFileInfo(p).isFile() && !existing.contains(p)) existing.append(p);
    }
    previous_ = existing;
    redraw_list_chips();
    // 12
    fmt_->set_current(Q(o.fmt), false);
    phone_format_->set_current(Q(o.phone_format), false);
    {
        // Each box's signals stay blocked until the block ends, so evaluate_rules runs once at the
        // end instead of once per box.
        std::vector<QSignalBlocker> quiet;
        quiet.reserve(column_boxes_.size());
        for (const auto& [key, box] : column_boxes_) {
            quiet.emplace_back(box);
            box->setChecked(std::find(o.columns.begin(), o.columns.end(), key) != o.columns.end());
        }
    }
    reviews_->setChecked(o.reviews_sheet);
    // 13
    compare_mode_ = (o.compare_mode == M_NEW || o.compare_mode == M_MERGE) ? o.compare_mode : std::string(M_OFF);
    compare_sources_.clear();
    // Sources are reduced to the known COMPARE_SOURCES and put in that list's order, whatever
    // order they were saved in.
    for (std::string_view source : COMPARE_SOURCES) {
        if (std::find(o.compare_sources.begin(), o.compare_sources.end(), source) != o.compare_sources.end()) {
            compare_sources_.emplace_back(source);
        }
    }
    matched_file_ = o.matched_file;
    // Buttons and boxes are set with signals blocked, so the comparison card's handlers do not
    // overwrite the members just assigned.
    for (const auto& [key, button] : mode_buttons_) {
        const QSignalBlocker quiet(button);
        button->setChecked(key == compare_mode_);
    }
    for (const auto& [key, box] : source_boxes_) {
        const QSignalBlocker quiet(box);
        box->setChecked(std::find(compare_sources_.begin(), compare_sources_.end(), key) != compare_sources_.end());
    }
    {
        const QSignalBlocker quiet(matched_);
        matched_->setChecked(matched_file_);
    }
    // 14
    evaluate_rules();
}

void CustomExportModal::set_pending_options(const ExportOptions& options) {
    // Before the load ends the options only wait; once rows are loaded they are applied at once as
    // well.
    pending_ = options;
    if (loaded()) apply_options(options);
}

void CustomExportModal::show_missing_notice() {
    QStringList parts;
    // Adds "n …" only for kinds with missing entries; the parts are joined with ", " into one
    // warning, or the warning is hidden when none is missing.
    auto part = [&](Kind kind, const std::string& text) {
        if (missing_[kind] > 0) parts.append(Q(i18n::format(text, {{"n", std::to_string(missing_[kind])}})));
    };
    part(Country, qv::tr("{n} ülke"));
    part(Province, qv::tr("{n} il"));
    part(District, qv::tr("{n} ilçe"));
    part(Category, qv::tr("{n} kategori"));
    if (parts.isEmpty()) {
        set_warning(missing_label_, {});
        return;
    }
    set_warning(missing_label_,
                Q(qv::tr("Kayıtlı ayardaki {x} bu veride yok; filtre yine uygulanır (sonuç boş olabilir).",
                         {{"x", S(parts.join(QStringLiteral(", ")))}})));
}

void CustomExportModal::rebuild_districts() {
    MultiSelect::Items items;
    QSet<QString> present;
    // Items come only from the selected provinces that appear in the facets, each labelled with
    // province name, district label and count.
    const QStringList provinces = provinces_->selected();
    // Before the load or after a release there are no facets, and only the selected districts
    // below are listed.
    if (facets_) {
        for (const QString& code : provinces) {
            const auto found = facets_->districts.find(S(code));
            if (found == facets_->districts.end()) continue;
            const QString name = Q(province_name(S(code)));
            for (const Facets::District& d : found->second) {
                const QString key = Q(d.key);
                items.append({key, name + QStringLiteral(" · ") + Q(d.label) + QStringLiteral("  (") +
                                       count_text(d.count) + QStringLiteral(")")});
                present.insert(key);
            }
        }
    }
    // A selected district not in the data stays, marked missing, while its province is still
    // selected; districts of a deselected province are dropped.
    for (const QString& key : districts_->selected()) {
        if (present.contains(key)) continue;
        const qsizetype bar = key.indexOf('|');
        if (!provinces.contains(bar < 0 ? key : key.left(bar))) continue;
        items.append({key, district_text(key) + missing_suffix()});
        present.insert(key);
    }
    districts_->set_items(items, true);
    evaluate_rules();
}

void CustomExportModal::set_previous_paths(const QStringList& paths) {
    previous_ = paths;
    redraw_list_chips();
}

void CustomExportModal::redraw_list_chips() {
    // Every chip is rebuilt from previous_, so the layout always mirrors the list exactly.
    while (QLayoutItem* item = list_flow_->takeAt(0)) {
        discard_widget(item->widget());
        delete item;
    }
    for (const QString& path : previous_) {
        auto* chip = new Chip(QFileInfo(path).fileName(), true, QStringLiteral("brand"), tint("brand", 0.12), list_chips_);
        chip->setToolTip(path);
        // The path is captured by value, so it stays valid after the chips are rebuilt; removeAll
        // drops every equal entry.
        connect(chip, &Chip::removed, this, [this, path] {
            previous_.removeAll(path);
            redraw_list_chips();
        });
        list_flow_->addWidget(chip);
    }
    list_chips_->setVisible(!previous_.isEmpty());
}

void CustomExportModal::set_all_records(bool on) {
    filter_area_->setEnabled(!on);
    // 0.42 opacity greys the whole area; the comparison area follows too, with a tooltip telling
    // why it is off.
    filter_effect_->setOpacity(on ? 0.42 : 1.0);
    compare_area_->setEnabled(!on);
    compare_effect_->setOpacity(on ? 0.42 : 1.0);
    compare_area_->setToolTip(on ? Q(qv::tr("\"{x}\" seçiliyken karşılaştırma yapılmaz.",
                                         {{"x", qv::tr("Tüm kayıtlar (filtresiz)")}}))
                                 : QString());
    evaluate_rules();
}

double CustomExportModal::filter_opacity() const { return filter_effect_->opacity(); }

void CustomExportModal::set_columns(const std::vector<std::string>& keys) {
    {
        std::vector<QSignalBlocker> quiet;
        quiet.reserve(column_boxes_.size());
        for (const auto& [key, box] : column_boxes_) {
            quiet.emplace_back(box);
            // Keys not in COLUMN_LABELS are ignored; signals stay blocked so the rules run once
            // afterwards.
            box->setChecked(std::find(keys.begin(), keys.end(), key) != keys.end());
        }
    }
    evaluate_rules();
}

QCheckBox* CustomExportModal::column_box(const std::string& key) const {
    for (const auto& [k, box] : column_boxes_) {
        if (k == key) return box;
    }
    return nullptr;
}

void CustomExportModal::set_compare_rule(std::function<RuleVerdict()> rule) {
    // Replacing the rule re-checks at once, so the save button reflects the new verdict.
    compare_rule_ = std::move(rule);
    evaluate_rules();
}

// ---- rules ----

void CustomExportModal::evaluate_rules() {
    if (!save_) return;  // still building
    const QString mode = country_mode_->current().value_or(Q(std::string(C_ALL)));
    const QStringList chosen = countries_->selected();
    // 1
    // Rows in the switched-off filter area stay greyed: the row colours its own text by its state.
    const bool area_on = !all_records_->isChecked();
    // The country list is usable only in the "selected countries" mode.
    countries_->setEnabled(mode == QLatin1String(C_SELECTED));
    drop_unknown_country_->setEnabled(area_on && mode != QLatin1String(C_ALL));
    // 2, 3
    const bool foreign = mode == QLatin1String(C_FOREIGN);
    // Provinces apply only while Türkiye can be in the result: mode "foreign", or a non-empty
    // selection without "TR", turns the place controls off. An empty selection keeps them on and
    // is blocked further down instead.
    const bool selected_without_tr =
        mode == QLatin1String(C_SELECTED) && !chosen.isEmpty() && !chosen.contains(QStringLiteral("TR"));
    const bool place_possible = !foreign && !selected_without_tr;
    provinces_->setEnabled(place_possible);
    drop_unknown_province_->setEnabled(area_on && place_possible);
    // Districts also need at least one selected province and at least one listed district.
    districts_->setEnabled(place_possible && !provinces_->selected().isEmpty() && !districts_->items().isEmpty());
    if (place_possible) {
        set_warning(place_hint_, {});
    } else if (foreign) {
        set_warning(place_hint_, T(qv::tr("Yurt dışı kayıtlarda il/ilçe filtresi uygulanmaz.")));
    } else {
        set_warning(place_hint_, T(qv::tr("İl/ilçe filtresi yalnız Türkiye kayıtlarına uygulanır; seçili ülkelerde Türkiye yok.")));
    }
    // 4
    QString country_block;
    if (mode == QLatin1String(C_SELECTED) && chosen.isEmpty()) {
        country_block = T(qv::tr("En az bir ülke seçin (ya da başka bir ülke seçeneği)."));
    }
    set_warning(country_warning_, country_block);
    // 5
    const QString fmt = fmt_->current().value_or(Q(std::string(FMT_EXCEL)));
    // A PDF-only export has no review sheet, so that switch is disabled.
    reviews_->setEnabled(fmt != QLatin1String(FMT_PDF));
    // 6
    int ticked = 0;
    int pdf_ticked = 0;
    for (const auto& [key, box] : column_boxes_) {
        if (!box->isChecked()) continue;
        ++ticked;
        // place_id is never written to PDF, so it does not count toward the PDF limit: eight
        // columns plus place_id are still allowed.
        if (key != "place_id") ++pdf_ticked;
    }
    const int all = static_cast<int>(column_boxes_.size());
    constexpr int pdf_max = 8;
    QString column_message;
    bool column_blocks = false;
    if (ticked == 0) {
        column_message = T(qv::tr("En az bir sütun seçin."));
        column_blocks = true;
    } else if (fmt == QLatin1String(FMT_PDF) && ticked != all && pdf_ticked > pdf_max) {
        column_message = Q(qv::tr("PDF en çok {n} sütun alabilir ({m} seçili). Sütun azaltın ya da Excel/XML seçin.",
                                  {{"n", std::to_string(pdf_max)}, {"m", std::to_string(pdf_ticked)}}));
        column_blocks = true;
    } else if ((fmt == QLatin1String(FMT_PDF) || fmt == QLatin1String(FMT_ALL)) && ticked == all) {
        column_message = Q(qv::tr("Tüm sütunlar seçili: PDF'te normal dışa aktarımın {n} sütunu kullanılır.",
                                  {{"n", std::to_string(pdf_max)}}));
    } else if (fmt == QLatin1String(FMT_ALL) && pdf_ticked > pdf_max) {
        column_message = Q(qv::tr("Excel ve XML'e seçili {m} sütunun hepsi, PDF'e ilk {n} sütun yazılır.",
                                  {{"m", std::to_string(ticked)}, {"n", std::to_string(pdf_max)}}));
    }
    set_warning(column_warning_, column_message);
    // 7: the comparison speaks only while filters apply.
    RuleVerdict compare = compare_verdict();
    if (compare_rule_ && !all_records_->isChecked()) {
        const RuleVerdict outside = compare_rule_();
        // The outside verdict replaces the card's own when it blocks or when the card has nothing
        // to say.
        if (outside.blocks || compare.message.isEmpty()) compare = outside;
    }
    // 8
    if (!country_block.isEmpty()) {
        blocking_ = country_block;
    } else if (column_blocks) {
        blocking_ = column_message;
    } else if (compare.blocks) {
        blocking_ = compare.message;
    } else {
        blocking_.clear();
    }
    // Save needs loaded, non-empty records, nothing blocking and no running job, so an empty or
    // failed load and a released window keep it off.
    save_->setEnabled(records_ && !records_->empty() && blocking_.isEmpty() && !busy_);
}

// ---- running state ----

void CustomExportModal::enter_running(const QString& text) {
    busy_ = true;
    // The flag is cleared on each start, so a cancel from an earlier job does not stop the new
    // one.
    cancel_->store(false);
    bar_->setValue(0);
    bar_->show();
    progress_label_->setText(text);
    cancel_button_->setEnabled(true);
    cancel_button_->show();
    save_->setText(T(qv::tr("İşlem sürüyor…")));
    evaluate_rules();
}

void CustomExportModal::leave_running() {
    busy_ = false;
    bar_->hide();
    progress_label_->clear();
    cancel_button_->hide();
    save_->setText(T(qv::tr("Özeti Gör ve Kaydet")));
    evaluate_rules();
}

void CustomExportModal::report_progress(std::int64_t done, std::int64_t total) {
    // A total of 0 divides by 1; 500 of 2000 gives 250 per mille, and the clamp holds done > total
    // at 1000.
    const std::int64_t n = std::max<std::int64_t>(1, total);
    bar_->setValue(static_cast<int>(std::clamp<std::int64_t>(1000 * done / n, 0, 1000)));
    progress_label_->setText(detail::progress_text(done, total));
}

// ---- loading ----

void CustomExportModal::start_load() {
    loading_ = true;
    enter_running(T(qv::tr("Kayıtlar okunuyor…")));
    preload_export();
    // Updates are dropped once the window is gone or the load has ended.
    auto progress = ui_cb(this, [this](std::int64_t done, std::int64_t total) {
        if (!gone() && loading_) report_progress(done, total);
    });
    // The worker gets its own copy of cancel_ and of the ids, so it reads nothing from the window
    // while it runs.
    auto cancel = cancel_;
    run_bg(
        this,
        [ids = ids_, progress, cancel]() {
            return load_compact(ids, progress, [cancel] { return cancel->load(); });
        },
        [this](Loaded loaded) {
            if (gone()) {
                // Freed off the GUI thread, as every large list is.
                records_ = std::move(loaded.rows);
                facets_ = std::move(loaded.facets);
                release_data();
                return;
            }
            // Only a window still in use takes the results; the branch above only hands them on to
            // be freed.
            on_loaded(std::move(loaded));
        },
        [this](std::exception_ptr error, const std::string&) {
            // A late failure of a gone window is dropped without a message.
            if (gone()) return;
            on_load_failed(error);
        },
        "qv-custom-export-load");
}

void CustomExportModal::on_loaded(Loaded loaded) {
    loading_ = false;
    records_ = std::move(loaded.rows);
    // A null row list becomes an empty one, so later code can always dereference records_.
    if (!records_) records_ = std::make_shared<const Rows>();
    facets_ = std::move(loaded.facets);
    load_errors_ = std::move(loaded.failed);
    leave_running();

    const std::int64_t n = static_cast<std::int64_t>(records_->size());
    // No session ids counts as one session.
    const std::int64_t sessions = ids_.empty() ? 1 : static_cast<std::int64_t>(ids_.size());
    count_->setText(Q(qv::tr("{n} kayıt  ·  {p} telefon  ·  {e} e-posta  ·  {s} oturum",
                             {{"n", std::to_string(n)},
                              {"p", std::to_string(facets_->with_phone)},
                              {"e", std::to_string(facets_->with_email)},
                              {"s", std::to_string(sessions)}})));
    scope_->setText(sessions > 1 ? Q(qv::tr("Seçili {s} oturumun {n} kaydı",
                                            {{"s", std::to_string(sessions)}, {"n", std::to_string(n)}}))
                                 : Q(qv::tr("Bu oturumun {n} kaydı", {{"n", std::to_string(n)}})));
    scope_->show();
    // The lists are filled before the options are applied, so only keys truly absent from the data
    // get the missing suffix.
    fill_lists();
    apply_options(pending_);

    if (!load_errors_.empty()) {
        QString text = Q(qv::tr("{k} oturum okunamadı; bu oturumların kayıtları listede yok.",
                                {{"k", std::to_string(load_errors_.size())}}));
        text += QStringLiteral("\n");
        // At most 10 failed sessions are listed, with the count of all of them in the first line.
        const std::size_t shown = std::min<std::size_t>(10, load_errors_.size());
        for (std::size_t i = 0; i < shown; ++i) {
            text += QStringLiteral("\n   • ") + T(qv::tr("Oturum")) + QStringLiteral(" ") +
                    QString::number(load_errors_[i].first) + QStringLiteral(": ") + Q(load_errors_[i].second);
        }
        warn(this, T(qv::tr("Uyarı")), text);
    }
}

void CustomExportModal::on_load_failed(std::exception_ptr error) {
    loading_ = false;
    // An empty list keeps save disabled after any failure.
    records_ = std::make_shared<const Rows>();
    leave_running();
    try {
        std::rethrow_exception(error);
    } catch (const export_manager::ExportCancelled&) {
        count_->setText(T(qv::tr("Yükleme iptal edildi.")));
    } catch (const std::exception& e) {
        const QString message = QString::fromUtf8(e.what());
        count_->setText(T(qv::tr("Hata:")) + QStringLiteral(" ") + message);
        ui_kit::error(this, T(qv::tr("Hata")), T(qv::tr("Kayıtlar okunamadı:")) + QStringLiteral("\n") + message);
    } catch (...) {
        count_->setText(T(qv::tr("Hata:")) + QStringLiteral(" ?"));
        ui_kit::error(this, T(qv::tr("Hata")), T(qv::tr("Kayıtlar okunamadı:")) + QStringLiteral("\n?"));
    }
}

void CustomExportModal::fill_lists() {
    MultiSelect::Items categories, countries, provinces;
    categories.reserve(static_cast<qsizetype>(facets_->categories.size()));
    // The facets' order is kept; an empty category key is shown with a placeholder label.
    for (const auto& [category, count] : facets_->categories) {
        const QString key = Q(category);
        categories.append({key, (key.isEmpty() ? T(qv::tr("(Kategorisiz)")) : key) + QStringLiteral("  (") +
                                    count_text(count) + QStringLiteral(")")});
    }
    for (const auto& [code, count] : facets_->countries) {
        countries.append({Q(code), Q(country_name(code)) + QStringLiteral("  (") + count_text(count) + QStringLiteral(")")});
    }
    for (const auto& [code, count] : facets_->provinces) {
        provinces.append(
            {Q(code), Q(province_name(code)) + QStringLiteral("  (") + count_text(count) + QStringLiteral(")")});
    }
    categories_->set_items(categories, false);
    countries_->set_items(countries, false);
    // Signals blocked so that setting provinces does not rebuild the districts before
    // apply_options sets the selection.
    const QSignalBlocker quiet(provinces_);
    provinces_->set_items(provinces, false);
}

// ---- release and closing ----

void CustomExportModal::release_data() {
    released_ = true;
    cancel_->store(true);
    // The infos are moved out of the facets before the facets themselves are moved, so the bag and
    // the facets each hold separate parts.
    ReleaseBag bag{std::move(records_), facets_ ? std::move(facets_->infos) : InfoList()};
    std::optional<Facets> facets = std::move(facets_);
    records_.reset();
    facets_.reset();
    // Skipped while closing, when no control needs an update.
    if (!closing_) evaluate_rules();
    // Nothing held means nothing to free, and no task or hook runs.
    if (!bag.rows && !bag.infos && !facets) return;
    run_bg(
        [bag = std::move(bag), facets = std::move(facets), hook = release_hook()]() mutable {
            release_lists(bag);
            facets.reset();
            if (hook) hook();
        },
        {}, {}, "qv-custom-export-free");
}

void CustomExportModal::run_closing_steps() {
    // Runs from closeEvent, done and the destructor; later calls find no data and only set the
    // flags again.
    closing_ = true;
    cancel_->store(true);
    release_data();
}

// A window counts as gone once closing, released, or shown and then hidden; one never shown yet is
// not gone, so a load that ends before the first show still lands.
bool CustomExportModal::gone() const { return closing_ || released_ || (shown_ && !isVisible()); }

void CustomExportModal::showEvent(QShowEvent* event) {
    shown_ = true;
    BaseModal::showEvent(event);
}

void CustomExportModal::closeEvent(QCloseEvent* event) {
    run_closing_steps();
    BaseModal::closeEvent(event);
}

void CustomExportModal::done(int result) {
    // done covers accept and reject, which need not pass through closeEvent.
    run_closing_steps();
    BaseModal::done(result);
}

}  // namespace qv::custom_export
