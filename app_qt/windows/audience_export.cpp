/*
 * Builds the ad-audience export dialog and runs its load, build and save steps. The constructor
 * lays out the platform, filter, contact-switch and earlier-list cards, then starts a background
 * load of compact records for the session ids. When the load finishes, on_loaded fills the count
 * label and the category choices and enables the save button. build runs the audience build on a
 * worker with the current options. on_built shows the summary and asks for confirmation, and save
 * writes the CSV and records a history entry on a worker. A shared atomic closing_ flag, set by
 * release_data, stops running workers and their callbacks, and a file-local registry of QPointers
 * makes each new dialog release the data of older ones.
 */
#include "app_qt/windows/audience_export.h"

#include <QColor>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QVBoxLayout>

#include <algorithm>
#include <cctype>
#include <exception>
#include <filesystem>
#include <map>
#include <utility>

#include "app/common/i18n.h"
#include "app/common/numbers.h"
#include "app/export_history/export_history.h"
#include "app/export_manager/export_errors.h"
#include "app_qt/core/bridge.h"
#include "app_qt/core/dialogs.h"
#include "app_qt/core/preload.h"
#include "app_qt/core/qtext.h"
#include "app_qt/core/theme.h"
#include "app_qt/core/widgets/buttons.h"
#include "app_qt/core/widgets/chips.h"
#include "app_qt/core/widgets/inputs.h"
#include "app_qt/core/widgets/labels.h"

namespace qv::audience_export {

namespace aa = qv::ad_audience;
using namespace qv::ui_kit;

namespace {

std::string counted(std::int64_t n) { return numbers::group_localized(n); }

// The static is created on first use. QPointer entries become null when their dialog is destroyed
// instead of dangling, so readers must skip or prune the null entries.
std::vector<QPointer<AudienceExportModal>>& registry() {
    static std::vector<QPointer<AudienceExportModal>> dialogs;  // GUI thread only
    return dialogs;
}

// An empty string counts as blank, because all_of over an empty range is true. The cast to
// unsigned char keeps bytes above 127 from reaching isspace as negative values.
bool blank(const std::string& text) {
    return std::all_of(text.begin(), text.end(), [](unsigned char ch) { return std::isspace(ch) != 0; });
}

// Only the exact string "meta" gets the Meta column hint; any other platform key, including an
// empty one, gets Google's.
QString hint_for(const QString& platform) {
    return platform == QLatin1String("meta")
               ? T(qv::tr("Sütunlar: email, phone, ct, st, zip, country  ·  Telefon ülke kodlu, yalnız rakam "
                          "(905321234567)"))
               : T(qv::tr("Sütunlar: Email, Phone  ·  Telefon E.164 (+905321234567)"));
}

// Rethrows the stored exception to recover its message. Exceptions not derived from std::exception
// yield "?".
std::string error_text(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "?";
    }
}

// Only aa::AudienceCancelled counts as a cancellation; any other exception type returns false.
bool is_cancellation(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const aa::AudienceCancelled&) {
        return true;
    } catch (...) {
        return false;
    }
}

// Reasons by count, highest first; equal counts in the order they first occurred.
std::vector<std::pair<std::string, std::int64_t>> ranked(const std::map<std::string, std::int64_t>& counts,
                                                         const std::vector<std::string>& first_seen) {
    // Starts in map order, which is alphabetical by key, and stable_sort keeps that order for ties
    // the comparator cannot separate.
    std::vector<std::pair<std::string, std::int64_t>> out(counts.begin(), counts.end());
    // A key's position in first_seen. A key absent from it gets first_seen.size(), so it sorts
    // after every seen key with the same count.
    const auto seen = [&](const std::string& key) {
        return std::find(first_seen.begin(), first_seen.end(), key) - first_seen.begin();
    };
    // Example: counts {a:2, b:5, c:2} with first_seen [c, a] gives b 5, c 2, a 2.
    std::stable_sort(out.begin(), out.end(), [&](const auto& a, const auto& b) {
        if (a.second != b.second)
            return a.second > b.second;
        return seen(a.first) < seen(b.first);
    });
    return out;
}

// A null list returns at once. Otherwise the list is moved into a shared vector captured by the
// worker, so the GUI thread gives up its reference and release_lists runs on the worker.
void free_on_worker(aa::RecordList list) {
    if (!list)
        return;
    auto bag = std::make_shared<std::vector<aa::RecordList>>();
    bag->push_back(std::move(list));
    run_bg([bag] { aa::release_lists(*bag); }, {}, {}, "qv-audience-free");
}

}  // namespace

// ---- SwitchRow ----

SwitchRow::SwitchRow(const QString& text, bool checked, QWidget* parent) : QWidget(parent) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 2, 0, 2);
    row->setSpacing(10);
    // Word wrap plus the Expanding policy let long labels take all the width the switch leaves,
    // with stretch 1 against the switch's 0.
    label_ = new QLabel(text, this);
    label_->setFont(qfont(12, 500));
    label_->setWordWrap(true);
    label_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    // The text colour is chosen from the row's enabled state each time the themed style is built.
    themed(label_, [this] {
        return QStringLiteral("QLabel{color:%1;background:transparent;}")
            .arg(c(isEnabled() ? QStringLiteral("ink") : QStringLiteral("disabled_fg")));
    });
    switch_ = new SwitchButton(checked, this);
    row->addWidget(label_, 1);
    row->addWidget(switch_, 0, Qt::AlignRight | Qt::AlignVCenter);
    // Connects signal to signal, so the row re-emits the switch's toggled(bool) unchanged.
    connect(switch_, &QAbstractButton::toggled, this, &SwitchRow::toggled);
}

bool SwitchRow::isChecked() const { return switch_->isChecked(); }
void SwitchRow::setChecked(bool on) { switch_->setChecked(on); }

// This hides QWidget::setEnabled rather than overriding it, so the label is restyled only when the
// call goes through a SwitchRow. The dialog's toggled connections use this version.
void SwitchRow::setEnabled(bool on) {
    QWidget::setEnabled(on);
    label_->setStyleSheet(QStringLiteral("QLabel{color:%1;background:transparent;}")
                              .arg(c(on ? QStringLiteral("ink") : QStringLiteral("disabled_fg"))));
}

// ---- summary ----

QString summary_text(const aa::AudienceResult& result) {
    // Collects lines and joins them with newlines at the end. An empty string pushed in between
    // becomes a blank separator line.
    std::vector<std::string> lines;
    lines.push_back(qv::tr("Toplam kayıt: {n}", {{"n", counted(result.total)}}));
    lines.push_back(qv::tr("Listeye girecek: {n}", {{"n", counted(result.kept())}}) + "  (" +
                    qv::tr("{p} telefon, {e} e-posta", {{"p", counted(result.phones)}, {"e", counted(result.emails)}}) + ")");
    // The mobile/foreign breakdown is added only when at least one phone is kept.
    if (result.phones > 0)
        lines.push_back(qv::tr("Cep telefonu: {m}  ·  Yurt dışı numara: {f}",
                               {{"m", counted(result.mobiles)}, {"f", counted(result.foreign)}}));
    // Adds one bullet per reason, ranked by count and then by first occurrence.
    const auto reasons = [&](const std::map<std::string, std::int64_t>& counts) {
        for (const auto& [key, n] : ranked(counts, result.first_seen))
            lines.push_back("   • " + aa::reason_label(key) + ": " + counted(n));
    };
    if (!result.dropped.empty()) {
        // The headline total is the sum of the per-reason counts: dropped {invalid:3, dup:5}
        // prints 8, then dup 5 and invalid 3.
        std::int64_t total = 0;
        for (const auto& [key, n] : result.dropped)
            total += n;
        lines.emplace_back();
        lines.push_back(qv::tr("Çıkarılan kayıtlar: {n}", {{"n", counted(total)}}));
        reasons(result.dropped);
    }
    // Removed fields get no total, because their records may still be in the list.
    if (!result.removed.empty()) {
        lines.emplace_back();
        lines.push_back(qv::tr("Çıkarılan alanlar (kayıt listede kalabilir):"));
        reasons(result.removed);
    }
    if (result.hashed) {
        lines.emplace_back();
        lines.push_back(qv::tr("Değerler SHA-256 ile şifrelenecek."));
    }
    std::string text;
    // The "i ?" test adds no newline before the first line and none after the last.
    for (std::size_t i = 0; i < lines.size(); ++i)
        text += (i ? "\n" : "") + lines[i];
    return T(text);
}

// ---- the dialog ----

AudienceExportModal::AudienceExportModal(QWidget* parent, std::vector<std::int64_t> session_ids,
                                         const std::optional<QString>& platform)
    : BaseModal(parent, T(qv::tr("Reklam Kitlesi Dışa Aktar")), 640, 760), ids_(std::move(session_ids)) {
    setObjectName("AudienceExportModal");
    // Every older dialog that still exists drops its record list before this one loads. As a
    // result, only the newest dialog holds one.
    for (const QPointer<AudienceExportModal>& older : registry())
        if (older && older != this)
            older->release_data();
    // Prunes entries for dialogs already destroyed, so the registry does not grow with each
    // opening.
    std::erase_if(registry(), [](const QPointer<AudienceExportModal>& d) { return d.isNull(); });
    registry().emplace_back(this);

    // Any value other than "meta", and no value at all, preselects Google.
    const QString chosen =
        platform && *platform == QLatin1String("meta") ? QStringLiteral("meta") : QStringLiteral("google");
    QVBoxLayout* page = scroll_body();
    heading(page, T(qv::tr("Reklam Kitlesi Dışa Aktar")),
            T(qv::tr("Telefon ve e-postaları reklam platformunun istediği biçimde CSV olarak kaydeder.")));
    // Shows a loading text until on_loaded or the load error handler replaces it.
    count_ = lab(T(qv::tr("Kayıtlar yükleniyor...")), 12, 500, "mute");
    page->addWidget(count_);

    {
        auto [head, box, inner] = card(page, T(qv::tr("Platform")));
        platform_ = new Segmented({{"google", T(std::string(aa::platform_title(aa::GOOGLE)))},
                                   {"meta", T(std::string(aa::platform_title(aa::META)))}},
                                  chosen);
        inner->addWidget(platform_, 0, Qt::AlignLeft);
        hint_ = lab(hint_for(chosen), 11, 400, "sub", true);
        inner->addWidget(hint_);
        connect(platform_, &Segmented::changed, this, [this] { update_hint(); });
    }
    {
        auto [head, box, inner] = card(page, T(qv::tr("Filtreler")));
        inner->addWidget(lab(T(qv::tr("Kategori")), 12, 500, "sub"));
        categories_ = new MultiSelect(T(qv::tr("Tüm kategoriler")), T(qv::tr("Kategori ara...")), true);
        inner->addWidget(categories_);
        QVBoxLayout* fields = inner;
        // Captures the layout pointer by value. Each call adds a caption label and a clearable
        // line edit to the filter card and returns the edit.
        const auto name_field = [fields](const QString& label, const QString& placeholder) {
            fields->addWidget(lab(label, 12, 500, "sub"));
            auto* edit = new KitLineEdit;
            edit->setPlaceholderText(placeholder);
            edit->setFixedHeight(34);
            edit->setFont(qfont(12));
            edit->setClearButtonEnabled(true);
            fields->addWidget(edit);
            return edit;
        };
        include_ = name_field(T(qv::tr("İşletme adında geçsin")),
                              T(qv::tr("ör. kuaför, berber  (virgülle ayırın — biri geçmesi yeter)")));
        exclude_ =
            name_field(T(qv::tr("İşletme adında geçmesin")), T(qv::tr("ör. market, otel  (biri geçerse çıkarılır)")));
    }
    {
        auto [head, box, inner] = card(page, T(qv::tr("Telefon ve E-posta")));
        phone_ = new SwitchRow(T(qv::tr("Telefonları dahil et")), true);
        mobile_ = new SwitchRow(T(qv::tr("Sadece cep telefonları (sabit hatları çıkar)")), false);
        email_ = new SwitchRow(T(qv::tr("E-postaları dahil et")), true);
        role_ = new SwitchRow(T(qv::tr("Kurumsal e-postaları çıkar (info@, noreply@ …)")), true);
        dedup_ = new SwitchRow(T(qv::tr("Tekrarları kaldır")), true);
        hash_ = new SwitchRow(T(qv::tr("SHA-256 ile şifrele (hash)")), false);
        inner->addWidget(phone_);
        inner->addWidget(mobile_);
        inner->addWidget(hline());
        inner->addWidget(email_);
        inner->addWidget(role_);
        inner->addWidget(hline());
        inner->addWidget(dedup_);
        inner->addWidget(hash_);
        inner->addWidget(
            lab(T(qv::tr("Hash'li dosyayı Google ve Meta doğrudan kabul eder; veriler normalize edildikten "
                         "sonra şifrelenir.")),
                11, 400, "mute", true));
        // The mobile-only row is enabled only while phones are included, and the role-e-mail row
        // only while e-mails are included. Both start enabled because their controlling switches
        // start checked.
        connect(phone_, &SwitchRow::toggled, mobile_, &SwitchRow::setEnabled);
        connect(email_, &SwitchRow::toggled, role_, &SwitchRow::setEnabled);
    }
    {
        auto [head, box, inner] = card(page, T(qv::tr("Önceki yüklenen listeyi çıkar")));
        inner->addWidget(
            lab(T(qv::tr("Daha önce yüklediğiniz CSV dosyalarını seçin; içlerindeki telefon/e-postaya sahip "
                         "işletmeler bu listeye alınmaz.")),
                11, 400, "sub", true));
        add_files_ = soft_btn(T(qv::tr("Dosya ekle...")), "ADD", 32);
        connect(add_files_, &QPushButton::clicked, this, [this] { add_files(); });
        inner->addWidget(add_files_, 0, Qt::AlignLeft);
        // The chip area stays hidden until rebuild_chips finds at least one earlier list.
        chip_area_ = new QWidget;
        chip_flow_ = new FlowLayout(chip_area_, 6, 6);
        chip_flow_->setContentsMargins(0, 0, 0, 0);
        chip_area_->hide();
        inner->addWidget(chip_area_);
    }
    page->addStretch(1);

    add_footer_button(T(qv::tr("İptal")), [this] { reject(); });
    save_ = add_footer_button(
        T(qv::tr("Özeti Gör ve Kaydet")), [this] { build(); }, "primary", NamedIcon(), true);
    // Stays disabled until a load delivers a non-empty record list.
    save_->setEnabled(false);
    // Closing the dialog frees the list and sets the flag that stops workers.
    connect(this, &BaseModal::closed, this, [this] { release_data(); });

    // Runs last, because the load callbacks write to count_, categories_ and save_, which must
    // exist by then.
    start_load();
}

AudienceExportModal::~AudienceExportModal() {
    // Removes its own entry explicitly. A QPointer to this object is only cleared later, in
    // QObject's destructor.
    release_data();
    std::erase_if(registry(), [this](const QPointer<AudienceExportModal>& d) { return d.isNull() || d == this; });
}

aa::AudienceOptions AudienceExportModal::options() const {
    aa::AudienceOptions o;
    // Falls back to "google" when the segmented control reports no current choice.
    o.platform = platform_->current().value_or(QStringLiteral("google")).toStdString();
    const QStringList chosen = categories_->selected();
    // An empty selection leaves o.categories at its default rather than setting an empty list.
    if (!chosen.isEmpty()) {
        std::vector<std::string> keys;
        for (const QString& key : chosen)
            keys.push_back(key.toStdString());
        o.categories = std::move(keys);
    }
    o.name_include = include_->text().toStdString();
    o.name_exclude = exclude_->text().toStdString();
    o.use_phone = phone_->isChecked();
    o.use_email = email_->isChecked();
    o.mobile_only = mobile_->isChecked();
    o.drop_role_emails = role_->isChecked();
    o.dedup = dedup_->isChecked();
    o.hash_values = hash_->isChecked();
    return o;
}

void AudienceExportModal::release_data() {
    // The flag is set first so running workers see the cancellation before the list is taken. It
    // is never reset, so a released dialog stays closing.
    closing_->store(true);
    // records_ becomes null. A second call finds null and free_on_worker returns without doing
    // anything.
    free_on_worker(std::exchange(records_, nullptr));
}

void AudienceExportModal::update_hint() {
    hint_->setText(hint_for(platform_->current().value_or(QStringLiteral("google"))));
}

void AudienceExportModal::start_load() {
    preload_export();
    // The worker holds its own copy of the shared flag, so the atomic outlives the dialog if the
    // dialog is destroyed mid-load.
    const auto flag = closing_;
    run_bg(
        this,
        [ids = ids_, flag]() -> Loaded {
            // load_compact polls the flag as its cancel predicate. Sessions it cannot read come
            // back in failed instead of stopping the load.
            aa::LoadedRecords loaded = aa::load_compact(ids, [flag] { return flag->load(); });
            Loaded out;
            out.records = std::make_shared<std::vector<aa::CompactRecord>>(std::move(loaded.records));
            out.failed = std::move(loaded.failed);
            for (const aa::CompactRecord& r : *out.records) {
                // A record with both a phone and an e-mail counts once in each total.
                // Whitespace-only values count as missing.
                out.phones += !blank(r.phone);
                out.emails += !blank(r.email);
            }
            out.categories = aa::category_counts(*out.records);
            if (flag->load()) {  // closed meanwhile: the list is freed here, not on the GUI thread
                std::vector<aa::RecordList> bag{std::move(out.records)};
                aa::release_lists(bag);
                // Throws so the error callback receives a cancellation, which it ignores silently.
                throw aa::AudienceCancelled();
            }
            return out;
        },
        [this](Loaded loaded) {
            // The dialog closed after the worker returned but before this callback ran. The fresh
            // list is freed on a worker and never stored.
            if (closing()) {
                free_on_worker(std::move(loaded.records));
                return;
            }
            on_loaded(std::move(loaded));
        },
        [this](std::exception_ptr error, std::string) {
            if (closing() || is_cancellation(error))
                return;
            // An empty list, not null, so build reports "no data" instead of treating the load as
            // still pending.
            records_ = std::make_shared<std::vector<aa::CompactRecord>>();
            save_->setEnabled(false);
            count_->setText(T(qv::tr("Hata:")) + " " + T(error_text(error)));
        },
        "qv-audience-load");
}

void AudienceExportModal::on_loaded(Loaded loaded) {
    records_ = std::move(loaded.records);
    count_->setText(T(qv::tr("{n} kayıt  ·  {p} telefon  ·  {e} e-posta  ·  {s} oturum",
                             {{"n", counted(static_cast<std::int64_t>(records_->size()))},
                              {"p", counted(loaded.phones)},
                              {"e", counted(loaded.emails)},
                              {"s", counted(static_cast<std::int64_t>(ids_.size()))}})));
    MultiSelect::Items items;
    for (const auto& [category, n] : loaded.categories) {
        // The empty category is shown as "(Kategorisiz)", but its selection key stays the empty
        // string.
        const QString name = category.empty() ? T(qv::tr("(Kategorisiz)")) : T(category);
        items.append({T(category), name + "  (" + T(counted(n)) + ")"});
    }
    categories_->set_items(items, false);
    // Saving is possible only with at least one record.
    save_->setEnabled(!records_->empty());

    if (!loaded.failed.empty()) {
        QString text = T(qv::tr("{k} oturum okunamadı; bu oturumların kayıtları listede yok.",
                                {{"k", std::to_string(loaded.failed.size())}})) +
                       "\n";
        // Lists at most ten sessions: with 14 failures the header says 14 and ten bullets follow.
        for (std::size_t i = 0; i < loaded.failed.size() && i < 10; ++i)
            text += "\n   • " + T(qv::tr("Oturum")) + " " + QString::number(loaded.failed[i].first) + ": " +
                    T(loaded.failed[i].second);
        warn(this, T(qv::tr("Uyarı")), text);
    }
}

void AudienceExportModal::add_files() {
    const QStringList chosen =
        choose_open_files(this, T(qv::tr("Önceki listeleri seç")),
                          "CSV (*.csv);;" + T(qv::tr("Metin")) + " (*.txt *.tsv);;" + T(qv::tr("Tümü")) + " (*.*)");
    bool added = false;
    for (const QString& path : chosen) {
        // Skips empty paths and paths already chosen, so the same file never appears twice.
        if (path.isEmpty() || previous_.contains(path))
            continue;
        previous_.append(path);
        added = true;
    }
    // Rebuilds only when something was actually added.
    if (added)
        rebuild_chips();
}

void AudienceExportModal::remove_file(const QString& path) {
    // removeAll returns how many entries matched, so a path not in the list causes no rebuild.
    if (previous_.removeAll(path) > 0)
        rebuild_chips();
}

void AudienceExportModal::rebuild_chips() {
    // Empties the layout from the front. Widgets are deleted later because this can run from a
    // chip's own removed signal.
    while (QLayoutItem* item = chip_flow_->takeAt(0)) {
        if (QWidget* w = item->widget())
            w->deleteLater();
        delete item;
    }
    const QColor brand(c("brand"));
    // The brand colour at 12% opacity: brand (10,20,30) gives "rgba(10,20,30,0.12)".
    const QString tint = QStringLiteral("rgba(%1,%2,%3,0.12)").arg(brand.red()).arg(brand.green()).arg(brand.blue());
    for (const QString& path : previous_) {
        auto* chip = new Chip(QFileInfo(path).fileName(), true, QStringLiteral("brand"), tint, chip_area_);
        chip->setToolTip(path);
        // Captures the path by value, so each chip removes exactly its own file.
        connect(chip, &Chip::removed, this, [this, path] { remove_file(path); });
        chip_flow_->addWidget(chip);
    }
    chip_area_->setVisible(!previous_.isEmpty());
}

void AudienceExportModal::build() {
    // Covers both states: null before the load finishes or after release, and empty after a failed
    // load.
    if (!records_ || records_->empty()) {
        info(this, T(qv::tr("Bilgi")), T(qv::tr("Dışa aktarılacak veri yok.")));
        return;
    }
    aa::AudienceOptions opts = options();
    // With both channels off there would be nothing to export, so the build is refused before any
    // worker starts.
    if (!opts.use_phone && !opts.use_email) {
        warn(this, T(qv::tr("Uyarı")), T(qv::tr("Telefon veya e-postadan en az birini dahil edin.")));
        return;
    }
    // Re-enabled by on_built or the error handler. It stays disabled if the dialog closes
    // meanwhile.
    save_->setEnabled(false);
    preload_export();
    std::vector<std::filesystem::path> paths;
    for (const QString& p : previous_)
        paths.emplace_back(p.toStdString());
    run_bg(
        this,
        [records = records_, opts, paths, closing = closing_]() mutable -> Built {
            Built out;
            if (!paths.empty()) {
                auto previous = std::make_shared<aa::PrevList>(aa::read_previous_lists(paths, "TR"));
                // Files that fail to read are reported through errors and shown in the summary,
                // not thrown.
                out.unreadable = previous->errors;
                opts.previous = std::move(previous);
            }
            // The build polls the closing flag and stops when the dialog closes.
            out.result = aa::build_audience(*records, opts, [closing] { return closing->load(); });
            return out;
        },
        [this](Built built) {
            if (!closing())
                on_built(built);
        },
        [this](std::exception_ptr error, std::string) {
            if (closing() || is_cancellation(error))
                return;
            save_->setEnabled(true);
            ui_kit::error(this, T(qv::tr("Hata")), T(error_text(error)));
        },
        "qv-audience-build");
}

void AudienceExportModal::on_built(const Built& built) {
    save_->setEnabled(true);
    QString summary = summary_text(built.result);
    if (!built.unreadable.empty()) {
        summary += "\n";
        // Shows at most three unreadable files below the summary.
        for (std::size_t i = 0; i < built.unreadable.size() && i < 3; ++i)
            summary += "\n   • " + T(qv::tr("Okunamadı:")) + " " + T(built.unreadable[i]);
    }
    // With nothing kept, the summary is shown as a warning and no file dialog opens.
    if (built.result.kept() == 0) {
        warn(this, T(qv::tr("Uyarı")), summary + "\n\n" + T(qv::tr("Kaydedilecek kayıt kalmadı.")));
        return;
    }
    const QString title = T(std::string(aa::platform_title(built.result.platform)));
    if (!confirm(this, title, summary, T(qv::tr("Kaydet")), T(qv::tr("Vazgeç"))))
        return;
    save(built.result, summary);
}

void AudienceExportModal::save(const aa::AudienceResult& result, const QString&) {
    const std::optional<QString> chosen = choose_save_file(
        this, T(qv::tr("Kaydet")), T(aa::default_filename(result.platform)), QStringLiteral("CSV (*.csv)"));
    // A cancelled file dialog returns without writing anything.
    if (!chosen || chosen->isEmpty())
        return;
    QString path = *chosen;
    // Appends the extension only when it is missing, ignoring case: "list" becomes "list.csv",
    // while "a.CSV" is kept as is.
    if (!path.endsWith(QLatin1String(".csv"), Qt::CaseInsensitive))
        path += QLatin1String(".csv");
    try {
        // On a write failure the error is shown and the function returns before any history entry
        // is made.
        aa::write_csv(result, std::filesystem::path(path.toStdString()));
    } catch (const std::exception& e) {
        ui_kit::error(this, T(qv::tr("Hata")), T(export_manager::friendly_error(e)));
        return;
    }

    export_history::ExportRecord entry;
    entry.kind = result.platform == aa::META ? "reklam-meta" : "reklam-google";
    entry.session_ids = ids_;
    entry.formats = {"csv"};
    entry.files = {path.toStdString()};
    entry.record_count = result.kept();
    // Rows with a key become history items paired with their id. Rows without a key only raise
    // keyless_count.
    for (const auto& [key, id] : result.row_keys) {
        if (key)
            entry.items.emplace_back(*key, id);
        else
            ++entry.keyless_count;
    }
    // The entry is moved into the worker, so the history write does not block the GUI thread.
    run_bg([entry = std::move(entry)] { export_history::record_export(entry); }, {}, {}, "qv-audience-history");

    const QString title = T(std::string(aa::platform_title(result.platform)));
    info(this, T(qv::tr("Başarılı")),
         title + ":\n" + path + "\n\n" + T(qv::tr("{n} kayıt kaydedildi.", {{"n", counted(result.kept())}})));
    // Closes the dialog as accepted only after a successful write.
    accept();
}

void open_audience_export(QWidget* parent, const std::vector<std::optional<std::int64_t>>& session_ids,
                          const std::optional<QString>& platform) {
    std::vector<std::int64_t> ids;
    for (const auto& id : session_ids)
        if (id)
            ids.push_back(*id);
    if (ids.empty()) {
        info(parent, T(qv::tr("Bilgi")), T(qv::tr("Dışa aktarılacak veri yok.")));
        return;
    }
    auto* dialog = new AudienceExportModal(parent, std::move(ids), platform);
    // exec blocks until the dialog closes. Afterwards the data is released and deletion is
    // deferred to the event loop.
    dialog->exec();
    dialog->release_data();
    dialog->deleteLater();
}

namespace detail {
// Copies the non-null entries in registration order.
std::vector<QPointer<AudienceExportModal>> live_dialogs() {
    std::vector<QPointer<AudienceExportModal>> out;
    for (const auto& d : registry())
        if (d)
            out.push_back(d);
    return out;
}
}  // namespace detail

}  // namespace qv::audience_export
