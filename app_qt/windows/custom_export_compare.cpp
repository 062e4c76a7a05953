// The custom export window's ties to earlier work: the comparison card, the previous lists, the history
// loader and the named settings.
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QFileInfo>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QRadioButton>
#include <QSignalBlocker>
#include <QVBoxLayout>

#include <algorithm>
#include <tuple>

#include "app/common/i18n.h"
#include "app/custom_export/compare_lists.h"
#include "app/export_history/export_history.h"
#include "app_qt/core/dialogs.h"
#include "app_qt/core/qtext.h"
#include "app_qt/core/theme.h"
#include "app_qt/core/widgets/buttons.h"
#include "app_qt/core/widgets/chips.h"
#include "app_qt/core/widgets/inputs.h"
#include "app_qt/core/widgets/labels.h"
#include "app_qt/windows/custom_export.h"
#include "app_qt/windows/custom_export_labels.h"
#include "app_qt/windows/export_history.h"

namespace qv::custom_export {

using namespace qv::ui_kit;

namespace {

// A help line under a choice: indented to the choice's text.
QWidget* help_line(const QString& text) {
    // The holder's translucent background lets the card behind it show through, and the zero right
    // and bottom margins keep the note tight under its choice.
    auto* holder = new QWidget;
    holder->setAttribute(Qt::WA_TranslucentBackground);
    auto* row = new QHBoxLayout(holder);
    row->setContentsMargins(26, 2, 0, 0);
    row->addWidget(note(text));
    return holder;
}

// The chooser filters of the two file pickers, in the order shown.
QString compare_filters() {
    // Only the group names pass through translation; the patterns stay fixed, with entries joined
    // by ";;" in the Qt name-filter form "Name (patterns)". The comparison picker puts XML ahead
    // of CSV, and the list picker puts them the other way round.
    return Q(qv::tr("Listeler")) + QStringLiteral(" (*.xlsx *.xml *.csv *.tsv *.txt);;Excel (*.xlsx);;XML (*.xml);;"
                                                  "CSV (*.csv);;") +
           Q(qv::tr("Tümü")) + QStringLiteral(" (*.*)");
}
QString list_filters() {
    return Q(qv::tr("Listeler")) + QStringLiteral(" (*.xlsx *.csv *.xml *.txt *.tsv);;Excel (*.xlsx);;CSV (*.csv);;"
                                                  "XML (*.xml);;") +
           Q(qv::tr("Tümü")) + QStringLiteral(" (*.*)");
}

// Appends the chosen paths not yet in `list`; true when any was added.
bool append_new(QStringList& list, const QStringList& chosen) {
    // Each path is checked against `list` after the earlier ones were appended, so repeats inside
    // `chosen` are dropped too: list {a} with chosen {a, b, b, ""} becomes {a, b} and returns
    // true.
    bool added = false;
    for (const QString& path : chosen) {
        if (path.isEmpty() || list.contains(path)) continue;
        list.append(path);
        added = true;
    }
    return added;
}

}  // namespace

// ---- comparison card ----

void CustomExportModal::build_compare_card() {
    // Fills the comparison slot, so compare_layout_ must already exist; the opacity effect starts
    // fully opaque and is what compare_opacity reports.
    compare_area_ = new QWidget;
    compare_area_->setAttribute(Qt::WA_TranslucentBackground);
    compare_effect_ = new QGraphicsOpacityEffect(compare_area_);
    compare_effect_->setOpacity(1.0);
    compare_area_->setGraphicsEffect(compare_effect_);
    auto* area = new QVBoxLayout(compare_area_);
    area->setContentsMargins(0, 0, 0, 0);
    area->setSpacing(6);
    compare_layout_->addWidget(compare_area_);

    // 1: modes
    auto* modes = new QButtonGroup(this);
    // Each mode is (key, label, help text). Only the M_OFF button starts checked, matching the
    // initial compare_mode_, and setChecked runs before the connection below, so it triggers no
    // rule run.
    const std::tuple<std::string_view, std::string, std::string> mode_texts[] = {
        {M_OFF, qv::tr("Kapalı"), qv::tr("Sadece bu taramanın kayıtları aktarılır.")},
        {M_NEW, qv::tr("Yalnız yeniler"),
         qv::tr("Daha önce aktardığınız işletmeler çıkarılır; sadece yeni bulunanlar gelir.")},
        {M_MERGE, qv::tr("Hepsini birleştir"), qv::tr("Eski ve yeni kayıtlar tek dosyada; aynı işletme bir kez yazılır.")},
    };
    for (const auto& [key, text, help] : mode_texts) {
        auto* radio = new KitRadioButton(Q(text));
        radio->setFont(qfont(12, 500));
        radio->setChecked(key == M_OFF);
        // The group makes the buttons exclusive, so checking one unchecks the one that was on.
        modes->addButton(radio);
        area->addWidget(radio);
        area->addWidget(help_line(Q(help)));
        mode_buttons_.emplace_back(std::string(key), radio);
        // A switch between modes emits toggled twice: false for the old button and true for the
        // new one. Only the true call stores the key, as an owned string, and reruns the rules.
        connect(radio, &QRadioButton::toggled, this, [this, k = std::string(key)](bool on) {
            if (!on) return;
            compare_mode_ = k;
            evaluate_rules();
        });
    }
    area->addWidget(hline());

    // 2: sources
    source_area_ = new QWidget;
    source_area_->setAttribute(Qt::WA_TranslucentBackground);
    auto* sources = new QVBoxLayout(source_area_);
    sources->setContentsMargins(0, 0, 0, 0);
    sources->setSpacing(6);
    area->addWidget(source_area_);
    sources->addWidget(plain(lab(Q(qv::tr("Neyle karşılaştırılsın?")), 12, 500, "sub")));
    // Each source box starts unchecked. When toggled, it rebuilds compare_sources_ from every box
    // in creation order (history, sessions, file), so ticking file and then history yields
    // {history, file}. The lambda captures `sources` by reference and is used only while this
    // function runs.
    auto add_source = [&](std::string_view key, const std::string& text) {
        auto* box = new KitCheckBox(Q(text));
        box->setFont(qfont(12, 500));
        box->setChecked(false);
        sources->addWidget(box);
        source_boxes_.emplace_back(std::string(key), box);
        connect(box, &QCheckBox::toggled, this, [this] {
            compare_sources_.clear();
            for (const auto& [k, b] : source_boxes_) {
                if (b->isChecked()) compare_sources_.push_back(k);
            }
            evaluate_rules();
        });
    };
    add_source(S_HISTORY, qv::tr("Daha önce aktardıklarım"));
    history_list_ = new MultiSelect(Q(qv::tr("Tüm Excel / XML / PDF aktarımlarım")), Q(qv::tr("Aktarım ara...")), false);
    sources->addWidget(history_list_);
    sources->addWidget(note(Q(qv::tr("Bu programla yaptığınız Excel / XML / PDF aktarımları. Seçim yapmazsanız hepsi "
                                     "kullanılır; reklam (CSV) aktarımlarını listeden ayrıca seçebilirsiniz."))));
    add_source(S_SESSIONS, qv::tr("Eski taramalar"));
    sessions_list_ = new MultiSelect(Q(qv::tr("Tarama seçin")), Q(qv::tr("Tarama ara...")), false);
    sources->addWidget(sessions_list_);
    sources->addWidget(note(Q(qv::tr("Eski Kayıtlar'daki taramalar. Şu an aktardığınız tarama burada seçilemez."))));
    add_source(S_FILE, qv::tr("Dosyadan ekle (Excel / XML / CSV)"));
    add_compare_ = soft_btn(Q(qv::tr("Aktarılmış dosya ekle...")), NamedIcon("ADD"), 30);
    auto* add_row = new QHBoxLayout;
    add_row->addWidget(add_compare_);
    add_row->addStretch(1);
    sources->addLayout(add_row);
    // The chip area stays hidden until redraw_compare_chips has at least one file to show.
    compare_chips_ = new QWidget;
    compare_chips_->setAttribute(Qt::WA_TranslucentBackground);
    compare_flow_ = new FlowLayout(compare_chips_, 6, 6);
    compare_chips_->hide();
    sources->addWidget(compare_chips_);
    sources->addWidget(note(Q(qv::tr("Bu programın çıktıları ya da Place ID / Google Maps bağlantısı sütunu olan "
                                     "dosyalar; işletme kimliğiyle eşlenir (telefonla değil). Yalnız \"Yalnız "
                                     "yeniler\" ile kullanılır."))));
    sources->addWidget(hline());
    matched_ = new SwitchRow(Q(qv::tr("Eşleşenleri ayrı dosya olarak da kaydet")), false);
    sources->addWidget(matched_);
    sources->addWidget(note(Q(qv::tr("Önceki kayıtlarınızda bulunan işletmeler \"…_eslesenler\" adlı ikinci dosyaya "
                                     "yazılır (yalnız \"Yalnız yeniler\")."))));

    // 3, 4
    compare_warning_ = plain(lab({}, 12, 600, "warn_txt", true));
    compare_warning_->hide();
    area->addWidget(compare_warning_);
    history_button_ = text_btn(Q(qv::tr("Aktarım geçmişini yönet...")), NamedIcon("HISTORY"), 28);
    auto* history_row = new QHBoxLayout;
    history_row->addWidget(history_button_);
    history_row->addStretch(1);
    area->addLayout(history_row);

    // A selection change in either list reruns the rules, since the sessions rule depends on a
    // non-empty selection.
    connect(history_list_, &MultiSelect::selection_changed, this, [this] { evaluate_rules(); });
    connect(sessions_list_, &MultiSelect::selection_changed, this, [this] { evaluate_rules(); });
    connect(add_compare_, &QPushButton::clicked, this, [this] { add_compare_files(); });
    // The matched-file switch only records the flag; compare_verdict does not read it.
    connect(matched_, &SwitchRow::toggled, this, [this](bool on) { matched_file_ = on; });
    connect(history_button_, &QPushButton::clicked, this, [this] { open_history(); });

    // Runs last, once both lists and all source controls exist, because it reads the lists'
    // selections and finishes with a rule run.
    refill_compare_lists();
}

// Dereferences compare_effect_, so it is only valid once build_compare_card has run.
double CustomExportModal::compare_opacity() const { return compare_effect_->opacity(); }

// Linear search over the three mode buttons; an unknown key gives nullptr.
QRadioButton* CustomExportModal::compare_mode_button(std::string_view key) const {
    for (const auto& [k, button] : mode_buttons_) {
        if (k == key) return button;
    }
    return nullptr;
}

// compare_verdict dereferences the results for S_FILE, S_HISTORY and S_SESSIONS without a check,
// relying on add_source having created all three.
QCheckBox* CustomExportModal::source_box(std::string_view key) const {
    for (const auto& [k, box] : source_boxes_) {
        if (k == key) return box;
    }
    return nullptr;
}

// Returns an empty verdict until the card is built. Otherwise it sets the enabled state of the
// source controls from the mode and returns the first message that applies, in the order of the
// checks below; only the last of them lets saving go on.
RuleVerdict CustomExportModal::compare_verdict() {
    if (!compare_area_) return {};
    // The comparison counts as on only in a non-off mode with the all-records switch off. When it
    // is off, every source control is disabled and no message is returned, which also hides the
    // warning.
    const bool on = compare_mode_ != M_OFF && !all_records_->isChecked();
    const bool merge = compare_mode_ == M_MERGE;
    // 2, 3, 4
    source_area_->setEnabled(on);
    QCheckBox* file_box = source_box(S_FILE);
    // In merge mode the file source is disabled with a tooltip saying why, and `file` below treats
    // it as unticked even if the box stays checked. Files then neither enable the add button nor
    // raise the missing-files message.
    file_box->setEnabled(!merge);
    file_box->setToolTip(merge ? Q(qv::tr("Dosyalar yalnız \"Yalnız yeniler\" ile kullanılır: dosyadaki satırlar "
                                          "programın kayıt biçiminde olmadığından birleştirmeye eklenemez."))
                               : QString());
    const bool history = source_box(S_HISTORY)->isChecked();
    const bool sessions = source_box(S_SESSIONS)->isChecked();
    const bool file = file_box->isChecked() && !merge;
    add_compare_->setEnabled(on && file);
    history_list_->setEnabled(on && history);
    sessions_list_->setEnabled(on && sessions);
    // The matched-rows file applies only to M_NEW, so the switch stays disabled in merge mode even
    // with the comparison on.
    matched_->setEnabled(on && compare_mode_ == M_NEW);
    // 5
    RuleVerdict verdict;
    if (on) {
        // Example: mode M_NEW, with sessions ticked but none selected and file ticked with no
        // files. The sessions message wins because it is checked first, and the file message
        // appears only once a session is chosen.
        if (!history && !sessions && !file) {
            verdict = {Q(qv::tr("Karşılaştırma için en az bir kaynak seçin.")), true};
        } else if (sessions && sessions_list_->selected().isEmpty()) {
            verdict = {Q(qv::tr("Karşılaştırılacak eski taramaları seçin.")), true};
        } else if (file && compare_files_.isEmpty()) {
            verdict = {Q(qv::tr("Karşılaştırma için dosya ekleyin.")), true};
        } else if (history && !sessions && !file && history_rows_.empty()) {
            verdict = {Q(qv::tr("Henüz kayıtlı aktarımınız yok; tüm kayıtlar yeni sayılır.")), false};
        }
    }
    // 6
    compare_warning_->setText(verdict.message);
    compare_warning_->setVisible(!verdict.message.isEmpty());
    return verdict;
}

// Takes all three sources whatever boxes are ticked. history_ids stays unset when nothing is
// selected in the history list, which load_history_entry treats as every file export. Keys that do
// not parse as integers are skipped, so a selection of only such keys leaves history_ids set but
// empty.
CompareSelection CustomExportModal::selection() const {
    CompareSelection out;
    const QStringList history = history_list_->selected();
    if (!history.isEmpty()) {
        std::vector<std::int64_t> ids;
        for (const QString& key : history) {
            bool ok = false;
            const qlonglong id = key.toLongLong(&ok);
            if (ok) ids.push_back(id);
        }
        out.history_ids = std::move(ids);
    }
    for (const QString& key : sessions_list_->selected()) {
        bool ok = false;
        const qlonglong id = key.toLongLong(&ok);
        if (ok) out.session_ids.push_back(id);
    }
    // Files come from compare_files_ even when the file source is unticked or merge mode is on.
    for (const QString& path : compare_files_) out.files.push_back(S(path));
    return out;
}

void CustomExportModal::refill_compare_lists() {
    // 1
    const QStringList history_keep = history_list_->selected();
    const QStringList sessions_keep = sessions_list_->selected();
    // 2
    history_rows_.clear();
    try {
        // A failing history read leaves the list empty rather than passing the exception on.
        history_rows_ = export_history::list_exports();
    } catch (const std::exception&) {
        history_rows_.clear();
    }
    MultiSelect::Items history;
    for (const Json& entry : history_rows_) {
        const auto id = entry.find("id");
        // Entries without an integer "id" are not listed but stay in history_rows_, so
        // compare_verdict's empty-history check counts rows the list does not show.
        if (id == entry.end() || !id->is_number_integer()) continue;
        history.append({QString::number(id->get<std::int64_t>()), export_history::entry_text(entry)});
    }
    // 3
    MultiSelect::Items sessions;
    try {
        for (const SessionChoice& choice : session_choices(ids_)) {
            sessions.append({QString::number(choice.id), Q(choice.text)});
        }
    } catch (const std::exception&) {
        // A failure part-way through drops the sessions already appended, so the list ends up
        // either complete or empty.
        sessions.clear();
    }
    {
        // Both lists are quiet while they are refilled and reselected, so selection_changed does
        // not run the rules mid-way; the single rule run comes at the end.
        const QSignalBlocker quiet_history(history_list_);
        const QSignalBlocker quiet_sessions(sessions_list_);
        history_list_->set_items(history, false);
        sessions_list_->set_items(sessions, false);
        // Only previously selected keys that still exist are reselected, in the list's item order:
        // kept {"9", "7"} with new items {"5", "7"} selects {"7"}.
        auto keep = [](MultiSelect* select, const QStringList& wanted) {
            QStringList present;
            for (const auto& item : select->items()) {
                if (wanted.contains(item.first)) present.append(item.first);
            }
            select->set_selected(present);
        };
        keep(history_list_, history_keep);
        keep(sessions_list_, sessions_keep);
    }
    evaluate_rules();
}

void CustomExportModal::set_compare_files(const QStringList& paths) {
    // Replaces rather than adds. append_new drops empty and repeated paths, and an empty `paths`
    // clears the chips and hides their area.
    compare_files_.clear();
    append_new(compare_files_, paths);
    redraw_compare_chips();
    evaluate_rules();
}

void CustomExportModal::add_compare_files() {
    const QStringList chosen =
        choose_open_files(this, Q(qv::tr("Karşılaştırılacak dosyaları seçin")), compare_filters());
    // A cancelled picker returns no paths and leaves the files, chips and rules untouched.
    if (chosen.isEmpty()) return;
    append_new(compare_files_, chosen);
    redraw_compare_chips();
    evaluate_rules();
}

void CustomExportModal::redraw_compare_chips() {
    // Chips are scheduled with deleteLater instead of deleted at once, because this function also
    // runs from a chip's own removed handler while that chip is still emitting.
    while (QLayoutItem* item = compare_flow_->takeAt(0)) {
        if (QWidget* w = item->widget()) w->deleteLater();
        delete item;
    }
    for (const QString& path : compare_files_) {
        auto* chip =
            new Chip(QFileInfo(path).fileName(), true, QStringLiteral("brand"), tint("brand", 0.12), compare_chips_);
        chip->setToolTip(path);
        // The path is captured by value; removeAll takes out every equal entry, and append_new
        // keeps that to at most one.
        connect(chip, &Chip::removed, this, [this, path] {
            compare_files_.removeAll(path);
            redraw_compare_chips();
            evaluate_rules();
        });
        compare_flow_->addWidget(chip);
    }
    compare_chips_->setVisible(!compare_files_.isEmpty());
}

void CustomExportModal::add_previous_lists() {
    const QStringList chosen = choose_open_files(this, Q(qv::tr("Önceki listeleri seç")), list_filters());
    if (chosen.isEmpty()) return;
    // Previous lists only redraw their chips; unlike the compare files, they trigger no rule run.
    append_new(previous_, chosen);
    redraw_list_chips();
}

void CustomExportModal::open_history() {
    // The QPointer becomes null if the window is deleted while the history window is open, and
    // gone() covers a closed or released window. Neither the entry callback nor the refill then
    // reaches such a window.
    QPointer<CustomExportModal> self(this);
    export_history::open_export_history(this, [self](const Json& entry) {
        if (self && !self->gone()) self->load_history_entry(entry);
    });
    // The refill afterwards picks up entries added or deleted in the history window, keeping the
    // selections that still exist.
    if (self && !self->gone()) refill_compare_lists();
}

void CustomExportModal::take_options(const ExportOptions& options) {
    // Until the rows and facets both exist, or while a load runs, the options wait in pending_ for
    // the load's end; otherwise they apply at once.
    if (loading_ || !loaded()) {
        pending_ = options;
    } else {
        apply_options(options);
    }
}

void CustomExportModal::load_history_entry(const Json& entry) {
    // 1, 2
    const auto stored = entry.is_object() ? entry.find("options") : entry.end();
    // A non-object entry, or a missing or non-object "options", falls back to an empty object, so
    // from_dict and the compare selection below read it without further checks.
    const Json snapshot = (entry.is_object() && stored != entry.end() && stored->is_object()) ? *stored : Json::object();
    const ExportOptions options = from_dict(snapshot);
    // 3
    take_options(options);
    // 4
    const auto stored_selection = snapshot.find("_compare_selection");
    const CompareSelection chosen =
        selection_from_dict(stored_selection != snapshot.end() ? *stored_selection : Json::object());
    // 5
    auto select = [](MultiSelect* list, const std::vector<std::int64_t>& ids) {
        QStringList keys;
        for (const auto& item : list->items()) {
            bool ok = false;
            const qlonglong id = item.first.toLongLong(&ok);
            if (ok && std::find(ids.begin(), ids.end(), id) != ids.end()) keys.append(item.first);
        }
        const QSignalBlocker quiet(list);
        list->set_selected(keys);
        return keys.size();
    };
    // The select helper above matches list items to the stored ids by their numeric keys and
    // selects them with signals blocked. Ids missing from the list are dropped, and the returned
    // count lets the caller tell a vanished history choice from none.
    select(sessions_list_, chosen.session_ids);
    // An unset history_ids becomes an empty vector, which clears the history selection.
    const qsizetype kept = select(history_list_, chosen.history_ids.value_or(std::vector<std::int64_t>{}));
    // 6
    QStringList files;
    for (const std::string& path : chosen.files) {
        const QString p = Q(path);
        // Stored files no longer on disk are dropped without notice. set_compare_files then
        // redraws the chips and runs the rules once for all the changes above.
        if (QFileInfo(p).isFile()) files.append(p);
    }
    set_compare_files(files);
    // 7
    toast(this, Q(qv::tr("Aktarımın ayarları yüklendi.")), "success");
    // Chosen earlier exports that are all gone would widen the comparison to every file export: say so.
    if (chosen.history_ids && !chosen.history_ids->empty() && kept == 0) {
        warn(this, Q(qv::tr("Uyarı")),
             Q(qv::tr("Bu ayardaki karşılaştırma aktarımları artık geçmişte yok; tüm Excel / XML / PDF "
                      "aktarımlarınız kullanılacak.")));
    }
}

// ---- named settings ----

void CustomExportModal::build_templates_card() {
    // Fills the named-settings slot, so templates_layout_ must already exist.
    auto* row = new QHBoxLayout;
    row->setSpacing(8);
    template_combo_ = new QComboBox;
    template_combo_->setFixedHeight(32);
    template_combo_->setMaximumWidth(300);
    template_combo_->setFont(qfont(12, 400));
    template_combo_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    row->addWidget(template_combo_, 1);
    template_save_ = soft_btn(Q(qv::tr("Farklı kaydet...")), NamedIcon("ADD"), 32);
    template_rename_ = soft_btn(Q(qv::tr("Yeniden adlandır...")), NamedIcon("EDIT"), 32);
    template_delete_ = soft_btn(Q(qv::tr("Sil")), NamedIcon("DELETE"), 32, true);
    row->addWidget(template_save_);
    row->addWidget(template_rename_);
    row->addWidget(template_delete_);
    templates_layout_->addLayout(row);
    templates_layout_->addWidget(note(Q(qv::tr("Son kullanılan ayarlar otomatik hatırlanır."))));

    // The index signal fires for any change, picks and refills alike; refill_templates blocks it.
    connect(template_combo_, &QComboBox::currentIndexChanged, this, [this] { on_template_picked(); });
    connect(template_save_, &QPushButton::clicked, this, [this] { save_template_as(); });
    connect(template_rename_, &QPushButton::clicked, this, [this] { rename_template(); });
    connect(template_delete_, &QPushButton::clicked, this, [this] { delete_template(); });
    refill_templates();
}

void CustomExportModal::set_template_store(TemplateStore store) {
    store_ = std::move(store);
    refill_templates();
}

void CustomExportModal::refill_templates(const QString& name) {
    {
        // With the combo's signals blocked, selecting an item here does not load that template's
        // options.
        const QSignalBlocker quiet(template_combo_);
        template_combo_->clear();
        template_combo_->addItem(Q(qv::tr("-- Kayıtlı ayar seç --")));
        try {
            const Json templates = store_.load_templates();
            // Only the keys of the stored object are listed, as template names.
            for (const auto& [key, value] : templates.items()) template_combo_->addItem(Q(key));
        } catch (const std::exception&) {
            // An unreadable store lists nothing; the first item stays.
        }
        // Index 0 is the placeholder meaning no template. An empty name, a name matching no item,
        // or one found only at index 0 all select the placeholder.
        const int found = name.isEmpty() ? -1 : template_combo_->findText(name, Qt::MatchExactly);
        template_combo_->setCurrentIndex(found > 0 ? found : 0);
    }
    // Rename and delete follow the final selection here because on_template_picked, which normally
    // sets them, was silenced.
    const bool picked = !selected_template().isEmpty();
    template_rename_->setEnabled(picked);
    template_delete_->setEnabled(picked);
}

QString CustomExportModal::selected_template() const {
    return template_combo_->currentIndex() > 0 ? template_combo_->currentText() : QString();
}

// An unreadable store or a name with no stored options is ignored quietly. A found template goes
// through take_options, so it waits in pending_ while a load runs.
void CustomExportModal::on_template_picked() {
    const QString name = selected_template();
    template_rename_->setEnabled(!name.isEmpty());
    template_delete_->setEnabled(!name.isEmpty());
    if (name.isEmpty()) return;
    std::optional<ExportOptions> options;
    try {
        options = store_.template_options(S(name));
    } catch (const std::exception&) {
        return;
    }
    if (options) take_options(*options);
}

// The prompt starts with the selected template's name, so saving over it takes a single
// confirmation.
void CustomExportModal::save_template_as() {
    const QString title = Q(qv::tr("Ayarları kaydet"));
    // 1
    const std::optional<QString> answer =
        ask_text(this, title, Q(qv::tr("Ayar adı:")), selected_template(), Q(qv::tr("ör. Sadece cep + İstanbul")));
    if (!answer) return;
    // 2
    const QString name = answer->trimmed();
    if (name.isEmpty()) {
        warn(this, Q(qv::tr("Uyarı")), Q(qv::tr("Ad boş olamaz.")));
        return;
    }
    // 3
    bool exists = false;
    try {
        // If the store cannot be read, the name is taken as new and no overwrite confirmation is
        // asked.
        exists = store_.load_templates().contains(S(name));
    } catch (const std::exception&) {
    }
    if (exists && !confirm(this, title, Q(qv::tr("\"{x}\" zaten var. Üzerine yazılsın mı?", {{"x", S(name)}})),
                           Q(qv::tr("Evet")), Q(qv::tr("Hayır")))) {
        return;
    }
    // 4
    std::string stored;
    try {
        // The name the store returns, not the typed one, is the one reselected afterwards.
        stored = store_.save_template(S(name), options());
    } catch (const std::exception& e) {
        error(this, Q(qv::tr("Hata")), QString::fromUtf8(e.what()));
        return;
    }
    // 5
    refill_templates(Q(stored));
}

void CustomExportModal::rename_template() {
    // 1
    const QString old_name = selected_template();
    if (old_name.isEmpty()) return;
    // 2
    const std::optional<QString> answer =
        ask_text(this, Q(qv::tr("Yeniden adlandır")), Q(qv::tr("Yeni ad:")), old_name);
    if (!answer) return;
    const QString name = answer->trimmed();
    // An empty or unchanged name ends quietly without touching the store.
    if (name.isEmpty() || name == old_name) return;
    // 3, 4
    bool renamed = false;
    try {
        renamed = store_.rename_template(S(old_name), S(name));
    } catch (const std::exception& e) {
        error(this, Q(qv::tr("Hata")), QString::fromUtf8(e.what()));
        return;
    }
    // A false result without an exception means the new name is taken; the combo is left as it
    // was.
    if (!renamed) {
        warn(this, Q(qv::tr("Uyarı")), Q(qv::tr("Bu adla başka bir kayıtlı ayar var.")));
        return;
    }
    refill_templates(name);
}

void CustomExportModal::delete_template() {
    // 1
    const QString name = selected_template();
    if (name.isEmpty()) return;
    // 2
    if (!confirm(this, Q(qv::tr("Sil")), Q(qv::tr("\"{x}\" kayıtlı ayarı silinsin mi?", {{"x", S(name)}})),
                 Q(qv::tr("Sil")), Q(qv::tr("Vazgeç")))) {
        return;
    }
    // 3
    try {
        store_.delete_template(S(name));
    } catch (const std::exception& e) {
        error(this, Q(qv::tr("Hata")), QString::fromUtf8(e.what()));
        return;
    }
    // Refilling without a name returns the combo to the placeholder and disables rename and
    // delete.
    refill_templates();
}

}  // namespace qv::custom_export
