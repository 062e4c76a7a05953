/*
 * Shows the recorded exports from list_exports() in a five-column table, keeping entries_ and the
 * rows in the same order so a row number indexes entries_ directly. Deleting one entry or clearing
 * them all goes through run_task: it marks the window busy, runs the store call on the shared
 * background job, and refills the table however the call ends. The load button exists only when a
 * load callback was given, and it is enabled only for entries that loadable() accepts. The free
 * entry_* functions build the texts that the table and the confirm dialog show.
 */
#include "app_qt/windows/export_history.h"

#include <QFileInfo>
#include <QHeaderView>
#include <QPointer>
#include <QTableWidgetItem>
#include <QVBoxLayout>

#include <algorithm>
#include <exception>
#include <memory>

#include "app/common/i18n.h"
#include "app/common/numbers.h"
#include "app/export_history/export_history.h"
#include "app_qt/core/dialogs.h"
#include "app_qt/core/jobs.h"
#include "app_qt/core/qtext.h"
#include "app_qt/core/widgets/labels.h"
#include "app_qt/core/widgets/tables.h"

namespace qv::export_history {

using namespace qv::ui_kit;

namespace {

// A key known only at run time (kind labels).
QString tr_key(std::string_view text) { return T(qv::tr(text)); }

// A missing key or a non-string value gives an empty string, which the callers treat as an absent
// part.
QString text_field(const Json& entry, const char* key) {
    const auto it = entry.find(key);
    return it != entry.end() && it->is_string() ? T(it->get<std::string>()) : QString();
}

// Non-string members of the files array are skipped; a missing or non-array value gives no files.
QStringList files_of(const Json& entry) {
    QStringList out;
    const auto it = entry.find("files");
    if (it == entry.end() || !it->is_array())
        return out;
    for (const Json& f : *it)
        if (f.is_string())
            out.append(T(f.get<std::string>()));
    return out;
}

// A count stored as anything but an integer reads as 0.
std::int64_t record_count(const Json& entry) {
    const auto it = entry.find("record_count");
    return it != entry.end() && it->is_number_integer() ? it->get<std::int64_t>() : 0;
}

// Only entries of kind "ozel" whose options is a non-empty object can hand settings back;
// update_buttons and load_current both rely on this.
bool loadable(const Json& entry) {
    const auto opts = entry.find("options");
    return text_field(entry, "kind") == QLatin1String("ozel") && opts != entry.end() && opts->is_object() &&
           !opts->empty();
}

QString count_text(const Json& entry) { return T(numbers::group_localized(record_count(entry))); }

enum Column { kDate, kKind, kFiles, kCount, kFilter };

}  // namespace

QString entry_date(const Json& entry) {
    const QString raw = text_field(entry, "created_at");
    if (raw.size() < 16)
        return raw;
    // Slices a created_at text laid out with the year at 0, the month at 5, the day at 8 and HH:MM
    // at 11, and reorders the parts; a shorter text is returned unchanged because the slices would
    // fall outside it.
    return raw.mid(8, 2) + "." + raw.mid(5, 2) + "." + raw.mid(0, 4) + " " + raw.mid(11, 5);
}

QString entry_kind(const Json& entry) {
    const QString kind = text_field(entry, "kind");
    // is_kind guards kind_label, so only known kinds are translated; anything else, including the
    // empty text of a missing kind, passes through as it is.
    if (!is_kind(kind.toStdString()))
        return kind;
    return tr_key(kind_label(kind.toStdString()));
}

QString entry_files(const Json& entry) {
    const QStringList files = files_of(entry);
    if (files.isEmpty())
        return {};
    QString text = QFileInfo(files.front()).fileName();
    // With three files only the first is named: its base name followed by "  (+2)".
    if (files.size() > 1)
        text += QStringLiteral("  (+%1)").arg(files.size() - 1);
    return text;
}

QString entry_text(const Json& entry) {
    const QStringList parts = {entry_date(entry), entry_kind(entry), entry_files(entry),
                               T(qv::tr("{n} kayıt", {{"n", numbers::group_localized(record_count(entry))}})),
                               text_field(entry, "summary")};
    // Empty parts are dropped so that no separator is doubled; an entry without files or summary
    // gives date · kind · count.
    QStringList kept;
    for (const QString& p : parts)
        if (!p.isEmpty())
            kept.append(p);
    return kept.join(QStringLiteral("  ·  "));
}

ExportHistoryModal::ExportHistoryModal(QWidget* parent, LoadFn on_load)
    : BaseModal(parent, T(qv::tr("Dışa Aktarım Geçmişi")), 860, 560), on_load_(std::move(on_load)) {
    setObjectName("ExportHistoryModal");
    body_layout->addWidget(
        lab(T(qv::tr("Programdan yaptığınız başarılı aktarımlar. \"Önceki kayıtlarla karşılaştır\" bu "
                     "listeyi kullanır. Bir kaydı silmek dosyayı silmez.")),
            12, 400, "sub", true));
    // The Files column's width in the list is 0, and kFiles is also passed on its own; fit_columns
    // later sizes every other column.
    table_ =
        make_table({T(qv::tr("Tarih")), T(qv::tr("Tür")), T(qv::tr("Dosya")), T(qv::tr("Kayıt")), T(qv::tr("Filtre"))},
                   {140, 110, 0, 80, 220}, kFiles, 36);
    table_->setTextElideMode(Qt::ElideRight);
    body_layout->addWidget(table_, 1);
    // The empty label and the table share the stretch space, and refill shows exactly one of them.
    empty_ = lab(T(qv::tr("Henüz kayıtlı aktarım yok.")), 13, 400, "sub", false, Qt::AlignCenter);
    body_layout->addWidget(empty_, 1);
    hint_ = lab(QString(), 11, 400, "sub", true);
    hint_->hide();
    body_layout->addWidget(hint_);

    clear_ = add_footer_button(
        T(qv::tr("Tümünü temizle")), [this] { clear_history(); }, "danger", NamedIcon("DELETE"));
    delete_ = add_footer_button(
        T(qv::tr("Sil")), [this] { delete_current(); }, "ghost", NamedIcon("REMOVE"));
    // Without a load callback, load_ stays null, which update_buttons, set_busy and load_current
    // each check.
    if (on_load_)
        load_ = add_footer_button(
            T(qv::tr("Bu aktarımın ayarlarını yükle")), [this] { load_current(); }, "primary", NamedIcon(), true);
    add_footer_button(
        T(qv::tr("Kapat")), [this] { accept(); }, "ghost", NamedIcon(), !on_load_);

    // Both signals are watched because the selection and the current row can change separately,
    // and current_entry needs both of them.
    connect(table_, &QTableWidget::itemSelectionChanged, this, [this] { update_buttons(); });
    connect(table_, &QTableWidget::currentCellChanged, this, [this] { update_buttons(); });
    refill();
}

// entries_ is replaced before the rows are rebuilt, so row indexes keep matching it.
void ExportHistoryModal::refill() {
    entries_ = list_exports();
    // clearContents drops the old items and setRowCount then sizes the table to the new list, so a
    // shorter history leaves no stale rows.
    table_->clearContents();
    table_->setRowCount(static_cast<int>(entries_.size()));
    for (int row = 0; row < static_cast<int>(entries_.size()); ++row) {
        const Json& e = entries_[static_cast<std::size_t>(row)];
        // Every cell gets a tooltip because long texts are elided on the right.
        const auto put = [&](int col, const QString& text, const QString& tip) {
            auto* item = new QTableWidgetItem(text);
            item->setToolTip(tip);
            if (col == kCount)
                item->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
            table_->setItem(row, col, item);
        };
        put(kDate, entry_date(e), entry_date(e));
        put(kKind, entry_kind(e), entry_kind(e));
        // The Files tooltip lists every file, one per line, while the cell names only the first.
        put(kFiles, entry_files(e), files_of(e).join('\n'));
        put(kCount, count_text(e), count_text(e));
        put(kFilter, text_field(e, "summary"), text_field(e, "summary"));
    }
    // Columns are fitted only after all rows are in, because resizeColumnToContents measures the
    // items present.
    fit_columns();
    const bool any = !entries_.empty();
    table_->setVisible(any);
    empty_->setVisible(!any);
    // The clear button also respects busy_, so a refill during a task does not re-enable it.
    clear_->setEnabled(any && !busy_);
    update_buttons();
}

void ExportHistoryModal::fit_columns() {
    struct Fit {
        int column, minimum, maximum;
    };
    // Each column gets its content width plus 16 and is clamped. A filter text measuring 400
    // becomes 416 and is held to 300; a count measuring 30 becomes 46 and is raised to 64. The
    // Files column is not in this list and keeps the width the table gave it.
    for (const Fit& f :
         {Fit{kDate, 120, 100000}, Fit{kKind, 90, 100000}, Fit{kCount, 64, 100000}, Fit{kFilter, 140, 300}}) {
        table_->resizeColumnToContents(f.column);
        const int want = table_->columnWidth(f.column) + 16;
        table_->setColumnWidth(f.column, std::clamp(want, f.minimum, f.maximum));
    }
}

std::optional<Json> ExportHistoryModal::current_entry() const {
    // A current row can remain after the selection is cleared, so no selection means no entry even
    // when currentRow is valid.
    if (table_->selectedItems().isEmpty())
        return std::nullopt;
    const int row = table_->currentRow();
    if (row < 0 || row >= static_cast<int>(entries_.size()))
        return std::nullopt;
    return entries_[static_cast<std::size_t>(row)];
}

void ExportHistoryModal::update_buttons() {
    // While busy, set_busy has disabled the buttons; returning here keeps a selection change from
    // enabling them again.
    if (busy_)
        return;
    const std::optional<Json> entry = current_entry();
    delete_->setEnabled(entry.has_value());
    if (!load_)
        return;
    const bool can_load = entry && loadable(*entry);
    load_->setEnabled(can_load);
    // The hint appears only when a selected row cannot load; with nothing selected it is hidden.
    if (entry && !can_load) {
        hint_->setText(
            T(qv::tr("Ayar yükleme yalnız Özel Dışa Aktar kayıtlarında var (standart ve reklam aktarımlarında "
                     "filtre yoktur).")));
        hint_->show();
    } else {
        hint_->hide();
    }
}

void ExportHistoryModal::load_current() {
    const std::optional<Json> entry = current_entry();
    if (!entry || !loadable(*entry) || !on_load_)
        return;
    // The callback is copied and then called from the local copy after accept() has hidden the
    // window.
    LoadFn on_load = on_load_;
    accept();
    on_load(*entry);
}

void ExportHistoryModal::set_busy(bool on) {
    busy_ = on;
    table_->setEnabled(!on);
    clear_->setEnabled(!on && !entries_.empty());
    delete_->setEnabled(!on);
    if (load_)
        load_->setEnabled(!on);
    if (!on)
        update_buttons();
}

void ExportHistoryModal::run_task(const QString& title, std::function<bool()> work, const QString& failure) {
    set_busy(true);
    // The QPointer lets both completion callbacks see whether the window was destroyed before the
    // job ended; if it was, they do nothing.
    QPointer<ExportHistoryModal> self(this);
    const bool started = run_busy(
        this, title, std::move(work),
        [self, failure](bool ok) {
            if (!self)
                return;
            self->set_busy(false);
            // A false result from the store call is reported with the same failure text as an
            // exception.
            if (!ok)
                ui_kit::error(self, T(qv::tr("Hata")), failure);
            // The table is refilled on success and failure alike, so it shows what the store holds
            // now.
            self->refill();
        },
        [self, failure](std::exception_ptr, std::string) {
            if (!self)
                return;
            self->set_busy(false);
            ui_kit::error(self, T(qv::tr("Hata")), failure);
            self->refill();
        });
    // When run_busy reports the job as not started, the busy state set at the top is undone here.
    if (!started)
        set_busy(false);
}

void ExportHistoryModal::delete_current() {
    if (busy_)
        return;
    const std::optional<Json> entry = current_entry();
    if (!entry)
        return;
    const QString text = T(qv::tr("Bu aktarım geçmişten silinsin mi? (Dosya silinmez.)")) + "\n\n" + entry_text(*entry);
    if (!confirm(this, T(qv::tr("Sil")), text, T(qv::tr("Sil")), T(qv::tr("Vazgeç")), true))
        return;
    // An entry without an id yields 0, which is passed to delete_export as it is.
    const std::int64_t id = entry->value("id", std::int64_t{0});
    run_task(
        T(qv::tr("Geçmiş kaydı siliniyor…")), [id] { return delete_export(id); },
        T(qv::tr("Geçmiş kaydı silinemedi. Tekrar deneyin.")));
}

void ExportHistoryModal::clear_history() {
    if (busy_ || entries_.empty())
        return;
    // The number in the question is the count of listed entries, not of records, and it is not
    // grouped.
    const QString text =
        T(qv::tr("Tüm aktarım geçmişi ({n} kayıt) silinsin mi? Dosyalar silinmez; \"Daha önce "
                 "aktardıklarım\" karşılaştırması boş kalır.",
                 {{"n", std::to_string(entries_.size())}}));
    if (!confirm(this, T(qv::tr("Tümünü temizle")), text, T(qv::tr("Tümünü temizle")), T(qv::tr("Vazgeç")), true))
        return;
    run_task(
        T(qv::tr("Geçmiş temizleniyor…")), [] { return clear_all(); },
        T(qv::tr("Geçmiş temizlenemedi. Tekrar deneyin.")));
}

void open_export_history(QWidget* parent, LoadFn on_load) {
    // exec() blocks until the window closes; deleteLater then frees it on a later event-loop pass,
    // after any load callback has already run.
    auto* dialog = new ExportHistoryModal(parent, std::move(on_load));
    dialog->exec();
    dialog->deleteLater();
}

}  // namespace qv::export_history
