/*
 * Builds the chip widgets and the two selectors on FlowLayout and themed style sheets. ChipInput
 * and MultiSelect each keep their data in plain lists and throw away and recreate every chip after
 * each change, holding chips through QPointer so destroyed ones are skipped. MultiSelect maps keys
 * to shown texts and keeps the chosen keys. Its MultiPopup is created on first open, rebuilt from
 * the owner's items and selection, and reports every check box toggle back through the owner's
 * toggle, which updates the button, chips and count.
 */
#include "app_qt/core/widgets/chips.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QScrollArea>
#include <QSignalBlocker>
#include <QVBoxLayout>

#include <algorithm>

#include "app/common/i18n.h"
#include "app/common/pytext.h"
#include "app_qt/core/theme.h"
#include "app_qt/core/widgets/buttons.h"
#include "app_qt/core/widgets/inputs.h"
#include "app_qt/core/widgets/labels.h"

namespace qv::ui_kit {

namespace {

// Round-trips through std::string because qv::tr works on std::string.
QString qtr(const char* text) { return QString::fromStdString(qv::tr(text)); }

// Strips through pytext so white space is treated the same way here as in the shared text helpers.
QString strip(const QString& text) { return QString::fromStdString(pytext::strip(text.toStdString())); }

// Shows the count followed by the translated word, e.g. n = 3 gives "3 " plus that word.
QString selected_text(qsizetype n) { return QStringLiteral("%1 %2").arg(n).arg(qtr("seçili")); }

// Takes every chip out of the flow and discards it.
void drop_chips(FlowLayout* flow, std::vector<QPointer<Chip>>& chips) {
    for (const QPointer<Chip>& chip : chips) {
        // A chip may already be destroyed, leaving its QPointer null, so it is skipped rather than
        // dereferenced.
        if (!chip) continue;
        flow->removeWidget(chip);
        discard_widget(chip);
    }
    // Clearing leaves the vector holding only the chips of the next build.
    chips.clear();
}

// Returns the chips that still exist, in their stored order.
QList<Chip*> live(const std::vector<QPointer<Chip>>& chips) {
    QList<Chip*> out;
    for (const QPointer<Chip>& chip : chips) {
        if (chip) out.append(chip);
    }
    return out;
}

}  // namespace

// Does not strip, so callers strip first; "Apple" and "APPLE" share a key.
QString chip_fold(const QString& text) { return QString::fromStdString(pytext::casefold(text.toStdString())); }

// Stripping before folding lets a search for "  abc " match "ABC".
QString search_fold(const QString& text) {
    return QString::fromStdString(pytext::casefold(pytext::strip(text.toStdString())));
}

// ---- Chip, AddChip ----

Chip::Chip(const QString& text, bool removable, const QString& color, std::optional<QString> bg, QWidget* parent)
    : QFrame(parent), text_(text) {
    auto* row = new QHBoxLayout(this);
    // The right margin shrinks when the mark is present because the mark carries its own 2 px
    // padding.
    row->setContentsMargins(11, 3, removable ? 7 : 11, 3);
    row->setSpacing(5);
    row->addWidget(lab(text, 12, 500, color));
    if (removable) {
        mark_ = new QLabel(QString(QChar(0x00D7)), this);
        // Plain text format keeps the mark from being read as rich text.
        mark_->setTextFormat(Qt::PlainText);
        mark_->setFont(qfont(15, 500));
        mark_->setCursor(Qt::PointingHandCursor);
        themed(mark_, [] {
            return QStringLiteral(".QLabel{color:%1;background:transparent;padding:0px 2px;}").arg(c("mute"));
        });
        // The chip watches its mark's events instead of using a label subclass; see eventFilter.
        mark_->installEventFilter(this);
        row->addWidget(mark_);
    }
    // bg is captured by value. A value starting with "rgb" is used as written, any other value is
    // resolved through c(), and no bg gives c("chip").
    themed(this, [bg] {
        QString fill = c(QStringLiteral("chip"));
        if (bg) fill = bg->startsWith(QLatin1String("rgb")) ? *bg : c(*bg);
        return QStringLiteral("qv--ui_kit--Chip{background:%1;border:none;border-radius:13px;}").arg(fill);
    });
}

bool Chip::eventFilter(QObject* watched, QEvent* event) {
    // Only a press on the mark emits removed with the stored text and is consumed. Everything else
    // passes on to QFrame.
    if (watched == mark_ && event->type() == QEvent::MouseButtonPress) {
        emit removed(text_);
        return true;
    }
    return QFrame::eventFilter(watched, event);
}

AddChip::AddChip(const QString& text, QWidget* parent) : QFrame(parent) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(11, 3, 11, 3);
    row->addWidget(lab(text, 12, 500, QStringLiteral("sub")));
    setCursor(Qt::PointingHandCursor);
    // WA_Hover lets the style sheet's :hover rule take effect on a plain frame.
    setAttribute(Qt::WA_Hover);
    themed(this, [] {
        return QStringLiteral(
                   "qv--ui_kit--AddChip{background:%1;border:none;border-radius:13px;}"
                   "qv--ui_kit--AddChip:hover{background:%2;}")
            .arg(c("soft"), tint("brand", 0.12));
    });
}

void AddChip::mousePressEvent(QMouseEvent* event) {
    // Accepting the event stops the press from reaching the parent. Any mouse button counts.
    event->accept();
    emit clicked();
}

// ---- ChipInput ----

ChipInput::ChipInput(const QString& placeholder, QString chip_color, std::optional<QString> chip_bg,
                     bool allow_dupes, QWidget* parent)
    : QWidget(parent),
      chip_color_(std::move(chip_color)),
      chip_bg_(std::move(chip_bg)),
      allow_dupes_(allow_dupes),
      flow_(new FlowLayout(this, 6, 6)),
      edit_(new KitLineEdit(this)) {
    edit_->setPlaceholderText(placeholder);
    edit_->setFixedHeight(30);
    edit_->setMinimumWidth(130);
    edit_->setFont(qfont(12, 400));
    // The field is the flow's first entry here. rebuild moves it after the chips.
    flow_->addWidget(edit_);
    connect(edit_, &QLineEdit::returnPressed, this, &ChipInput::commit);
    // textEdited fires only for user edits, so clearing the field inside commit does not call back
    // in here.
    connect(edit_, &QLineEdit::textEdited, this, [this](const QString& text) {
        if (text.contains(u',') || text.contains(u';')) commit();
    });
}

QList<Chip*> ChipInput::chips() const { return live(chips_); }

bool ChipInput::is_dupe(const QString& text, const QStringList& among) const {
    // allow_dupes turns the check off entirely. Otherwise the comparison is case-folded.
    if (allow_dupes_) return false;
    const QString key = chip_fold(text);
    return std::any_of(among.begin(), among.end(), [&](const QString& item) { return chip_fold(item) == key; });
}

// Strips each item, drops empty items and duplicates of earlier accepted items, and keeps the
// first spelling. Example: ["a", " A ", ""] gives ["a"]. The changed signal is emitted only when
// emit_ is true.
void ChipInput::set_items(const QStringList& items, bool emit_) {
    QStringList taken;
    for (const QString& item : items) {
        const QString text = strip(item);
        if (!text.isEmpty() && !is_dupe(text, taken)) taken.append(text);
    }
    items_ = taken;
    rebuild();
    if (emit_) emit changed(items_);
}

bool ChipInput::add(const QString& text) {
    const QString clean = strip(text);
    // An empty or duplicate text returns false without a signal or a rebuild.
    if (clean.isEmpty() || is_dupe(clean, items_)) return false;
    items_.append(clean);
    rebuild();
    emit changed(items_);
    return true;
}

void ChipInput::remove(const QString& text) {
    // Matches the exact stored text, with no stripping or folding, and removes only the first
    // occurrence. Chips pass their own stored text, so it always matches.
    const qsizetype at = items_.indexOf(text);
    if (at < 0) return;
    items_.removeAt(at);
    rebuild();
    emit changed(items_);
}

void ChipInput::clear() {
    items_.clear();
    rebuild();
    emit changed(items_);
}

void ChipInput::commit() {
    QString raw = edit_->text();
    // Semicolons are treated as commas. The field is cleared before parsing.
    raw.replace(u';', u',');
    edit_->clear();
    bool added = false;
    for (const QString& part : raw.split(u',')) {
        const QString text = strip(part);
        // Duplicates are checked against the growing items_, so "x; y,,X" adds only x and y.
        if (text.isEmpty() || is_dupe(text, items_)) continue;
        items_.append(text);
        added = true;
    }
    // No rebuild or signal happens when nothing new was added.
    if (!added) return;
    rebuild();
    emit changed(items_);
}

void ChipInput::rebuild() {
    drop_chips(flow_, chips_);
    // The field is taken out and added again after the chips so it stays last.
    flow_->removeWidget(edit_);
    for (const QString& item : items_) {
        auto* chip = new Chip(item, true, chip_color_, chip_bg_, this);
        connect(chip, &Chip::removed, this, &ChipInput::remove);
        flow_->addWidget(chip);
        chips_.emplace_back(chip);
    }
    flow_->addWidget(edit_);
    // Invalidating and updating the geometry make the flow and its parent recompute the height for
    // the new chip count.
    flow_->invalidate();
    updateGeometry();
}

// ---- Segmented ----

Segmented::Segmented(const Options& options, std::optional<QString> current, QWidget* parent) : QWidget(parent) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    for (const auto& [key, text] : options) {
        auto* button = new PillButton(text, this);
        button->setFont(qfont(12, 500));
        // The key is copied into the lambda because a structured binding cannot be captured
        // directly. A click on the checked pill re-emits changed and leaves it checked.
        connect(button, &QPushButton::clicked, this, [this, key = key] { set_current(key, true); });
        row->addWidget(button);
        buttons_.emplace_back(key, button);
    }
    row->addStretch(1);
    // An empty or absent current selects the first option. An unknown current is ignored by
    // set_current, leaving current_ empty.
    if (current && !current->isEmpty()) {
        set_current(*current);
    } else if (!buttons_.empty()) {
        set_current(buttons_.front().first);
    }
}

PillButton* Segmented::button(const QString& key) const {
    for (const auto& [k, button] : buttons_) {
        if (k == key) return button;
    }
    return nullptr;
}

void Segmented::set_current(const QString& key, bool emit_) {
    // Unknown keys leave the state and signal untouched.
    if (!button(key)) return;
    current_ = key;
    for (const auto& [k, button] : buttons_) button->setChecked(k == key);
    if (emit_) emit changed(key);
}

// ---- LabeledSwitch ----

LabeledSwitch::LabeledSwitch(const QString& text, bool checked, QWidget* parent)
    : QWidget(parent), switch_(new SwitchButton(checked, this)) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    row->addWidget(lab(text, 12, 400, QStringLiteral("sub")));
    row->addWidget(switch_);
    // Forwards the switch's toggled signal unchanged.
    connect(switch_, &QAbstractButton::toggled, this, &LabeledSwitch::toggled);
}

bool LabeledSwitch::isChecked() const { return switch_->isChecked(); }
void LabeledSwitch::setChecked(bool value) { switch_->setChecked(value); }

// ---- MultiSelect ----

MultiSelect::MultiSelect(const QString& placeholder, const QString& search_placeholder, bool show_chips,
                         QString chip_color, bool single, QWidget* parent)
    : QWidget(parent),
      placeholder_(placeholder),
      search_placeholder_(search_placeholder.isEmpty() ? qtr("Ara...") : search_placeholder),
      single_(single),
      show_chips_(show_chips),
      chip_color_(std::move(chip_color)),
      button_(new VButton(placeholder, {}, QStringLiteral("sub"), this)),
      chip_area_(new QWidget(this)),
      chip_flow_(new FlowLayout(chip_area_, 6, 6)) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);
    button_->setFixedHeight(32);
    button_->setFont(qfont(12, 400));
    button_->setCursor(Qt::PointingHandCursor);
    themed(button_, [] {
        return QStringLiteral(
                   "qv--ui_kit--VButton{background:%1;color:%2;border:1px solid %3;border-radius:8px;"
                   "padding:0px 12px;text-align:left;}"
                   "qv--ui_kit--VButton:hover{border-color:%4;}"
                   "qv--ui_kit--VButton:disabled{color:%5;background:%6;}")
            .arg(c("input"), c("ink"), c("line"), tint("brand", 0.45), c("disabled_fg"), c("disabled_bg"));
    });
    connect(button_, &QPushButton::clicked, this, &MultiSelect::open_popup);
    // The chip area stays hidden until refresh has chips to show.
    chip_area_->setAttribute(Qt::WA_TranslucentBackground);
    chip_area_->hide();
    column->addWidget(button_);
    column->addWidget(chip_area_);
}

// Defined here, where MultiPopup is complete, so that unique_ptr can destroy it.
MultiSelect::~MultiSelect() = default;

QList<Chip*> MultiSelect::chips() const { return live(chips_); }

bool MultiSelect::has_key(const QString& key) const {
    return std::any_of(items_.begin(), items_.end(), [&](const auto& item) { return item.first == key; });
}

QString MultiSelect::text_of(const QString& key) const {
    for (const auto& [k, text] : items_) {
        if (k == key) return text;
    }
    // An unknown key is shown as the key itself.
    return key;
}

// False before the panel is first opened.
bool MultiSelect::popup_visible() const { return popup_ && popup_->isVisible(); }

void MultiSelect::set_items(const Items& items, bool keep_selection) {
    items_ = items;
    if (keep_selection) {
        // Keys that are no longer listed are dropped without emitting selection_changed. An open
        // panel is not rebuilt.
        selection_.removeIf([this](const QString& key) { return !has_key(key); });
    } else {
        selection_.clear();
    }
    refresh();
}

void MultiSelect::set_items(const QStringList& texts, bool keep_selection) {
    Items items;
    for (const QString& text : texts) items.append({text, text});
    set_items(items, keep_selection);
}

void MultiSelect::set_selected(const QStringList& keys, bool emit_) {
    QStringList taken;
    for (const QString& key : keys) {
        // Unknown and repeated keys are dropped, keeping order.
        if (has_key(key) && !taken.contains(key)) taken.append(key);
    }
    // Single mode keeps only the first valid key. Example: items a and b with keys ["b", "x", "a"]
    // give ["b"].
    if (single_ && taken.size() > 1) taken = taken.mid(0, 1);
    selection_ = taken;
    refresh();
    // Rebuilds an open panel so its boxes show the new selection.
    if (popup_visible()) popup_->rebuild();
    if (emit_) emit selection_changed(selection_);
}

void MultiSelect::clear(bool emit_) {
    selection_.clear();
    refresh();
    if (emit_) emit selection_changed(selection_);
}

void MultiSelect::toggle(const QString& key, bool on) {
    if (on && !selection_.contains(key)) {
        if (single_) {
            selection_ = QStringList{key};
            if (popup_) {
                // Picking a new key in single mode replaces the selection, and the other checked
                // boxes are unchecked here.
                for (const auto& [k, box] : popup_->boxes_) {
                    if (box && k != key && box->isChecked()) {
                        // Blocking the box's signals stops its toggled from calling toggle(k,
                        // false) and emitting again.
                        const QSignalBlocker quiet(box.data());
                        box->setChecked(false);
                    }
                }
            }
        } else {
            selection_.append(key);
        }
    } else if (!on) {
        selection_.removeAll(key);
    }
    refresh();
    if (popup_) popup_->update_count();
    // Emitted on every call, including one that changed nothing.
    emit selection_changed(selection_);
    // A choice in single mode closes the panel.
    if (single_ && on && popup_) popup_->hide();
}

void MultiSelect::refresh() {
    if (selection_.isEmpty()) {
        button_->setText(placeholder_);
    } else if (selection_.size() == 1) {
        button_->setText(text_of(selection_.front()));
    } else {
        button_->setText(selected_text(selection_.size()));
    }
    drop_chips(chip_flow_, chips_);
    // Chips appear only in multi mode with show_chips set and something chosen.
    const bool with_chips = show_chips_ && !single_ && !selection_.isEmpty();
    if (with_chips) {
        for (const QString& key : selection_) {
            auto* chip = new Chip(text_of(key), true, chip_color_, tint(chip_color_, 0.13), chip_area_);
            connect(chip, &Chip::removed, this, [this, key] {
                toggle(key, false);
                // Removing a chip outside the panel leaves the box checked, so an open panel is
                // rebuilt.
                if (popup_visible()) popup_->rebuild();
            });
            chip_flow_->addWidget(chip);
            chips_.emplace_back(chip);
        }
        chip_flow_->invalidate();
    }
    chip_area_->setVisible(with_chips);
    updateGeometry();
}

void MultiSelect::open_popup() {
    // An empty list opens nothing.
    if (items_.isEmpty()) return;
    // A parentless Qt::Popup window owned by the unique_ptr and created on first open.
    if (!popup_) popup_ = std::make_unique<MultiPopup>(this);
    popup_->rebuild();
    // Clearing after the rebuild fires textChanged, which shows every box again.
    popup_->search_->clear();
    // n is capped so that 28 * n stays in int range. Height is 120 + 28n up to 420: 5 items give
    // 260 and 11 items give 420. Width is at least 280.
    const int n = static_cast<int>(std::min<qsizetype>(items_.size(), 1000));
    popup_->resize(std::max(button_->width(), 280), std::min(420, 120 + 28 * n));
    // The panel is top-level, so it is placed in global coordinates 4 px below the button.
    popup_->move(button_->mapToGlobal(QPoint(0, button_->height() + 4)));
    popup_->show();
    popup_->search_->setFocus();
}

// ---- MultiPopup ----

MultiPopup::MultiPopup(MultiSelect* owner)
    : QFrame(nullptr, Qt::Popup | Qt::FramelessWindowHint),
      owner_(owner),
      search_(new SearchField(this)),
      all_(ghost(qtr("Tümünü seç"), {}, 28)),
      none_(ghost(qtr("Temizle"), {}, 28)),
      count_(lab({}, 11, 500, QStringLiteral("mute"))),
      scroll_(new QScrollArea(this)),
      list_(new QWidget),
      list_layout_(new QVBoxLayout(list_)) {
    themed(this, [] {
        return QStringLiteral("qv--ui_kit--MultiPopup{background:%1;border:1px solid %2;border-radius:10px;}")
            .arg(c("card"), c("line"));
    });
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(10, 10, 10, 10);
    column->setSpacing(8);
    search_->setPlaceholderText(owner_->search_placeholder());
    search_->setFont(qfont(12, 400));
    column->addWidget(search_);
    auto* row = new QHBoxLayout;
    row->setSpacing(8);
    row->addWidget(all_);
    row->addWidget(none_);
    row->addStretch(1);
    row->addWidget(count_);
    column->addLayout(row);
    scroll_->setFrameShape(QFrame::NoFrame);
    scroll_->setWidgetResizable(true);
    scroll_->setStyleSheet(QStringLiteral(".QScrollArea{background:transparent;border:none;}"));
    scroll_->viewport()->setAutoFillBackground(false);
    list_->setAutoFillBackground(false);
    list_layout_->setContentsMargins(2, 2, 2, 2);
    list_layout_->setSpacing(2);
    scroll_->setWidget(list_);
    column->addWidget(scroll_, 1);
    connect(search_, &QLineEdit::textChanged, this, &MultiPopup::apply_search);
    connect(all_, &QPushButton::clicked, this, &MultiPopup::select_all);
    connect(none_, &QPushButton::clicked, this, &MultiPopup::clear_all);
}

void MultiPopup::rebuild() {
    // Old boxes are discarded, then every layout item, the old stretch included, is deleted.
    for (auto& [key, box] : boxes_) discard_widget(box);
    boxes_.clear();
    while (QLayoutItem* item = list_layout_->takeAt(0)) delete item;
    const QStringList chosen = owner_->selected();
    for (const auto& [key, text] : owner_->items()) {
        auto* box = new KitCheckBox(text, list_);
        box->setFont(qfont(12, 400));
        // Checked before connecting, so the initial state does not call toggle.
        box->setChecked(chosen.contains(key));
        // owner_ is the connection's context, so the connection ends when the owner is destroyed.
        connect(box, &QCheckBox::toggled, owner_, [owner = owner_, key = key](bool on) { owner->toggle(key, on); });
        list_layout_->addWidget(box);
        boxes_.emplace_back(key, box);
    }
    list_layout_->addStretch(1);
    update_count();
}

void MultiPopup::apply_search(const QString& text) {
    const QString needle = search_fold(text);
    for (auto& [key, box] : boxes_) {
        // A box shows when its folded text contains the folded needle. An empty needle shows all
        // boxes. Hidden boxes keep their check state.
        if (box) box->setVisible(needle.isEmpty() || chip_fold(box->text()).contains(needle));
    }
}

void MultiPopup::select_all() {
    const auto boxes = boxes_;  // a toggle in single mode may hide the panel, never rebuild it
    for (const auto& [key, box] : boxes) {
        // Only boxes left shown by the search are checked. isHidden does not depend on the panel
        // being on screen. Each check emits its own selection_changed.
        if (box && !box->isHidden() && !box->isChecked()) box->setChecked(true);
    }
}

void MultiPopup::clear_all() {
    const auto boxes = boxes_;
    // Unchecks every box, including those hidden by the search.
    for (const auto& [key, box] : boxes) {
        if (box && box->isChecked()) box->setChecked(false);
    }
}

void MultiPopup::update_count() {
    const qsizetype n = owner_->selected().size();
    // The label is empty when nothing is chosen.
    count_->setText(n > 0 ? selected_text(n) : QString());
}

}  // namespace qv::ui_kit
