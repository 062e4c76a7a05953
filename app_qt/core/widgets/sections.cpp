/*
 * Builds collapsible panel sections whose open state persists in a small JSON file, plus themed
 * spin, time and form-row editors. A section is a header frame (chevron, optional icon, title,
 * elided summary, optional action button) above a body that callers fill through `body_layout`. A
 * key makes the saved state override the `expanded` argument. Each toggle saves the state unless
 * `persist` is off, then `apply_state` either snaps the body or animates its maximum height. While
 * the section is collapsed, a 600-ms timer refreshes the summary from `summary_fn`.
 */
#include "app_qt/core/widgets/sections.h"

#include <QEasingCurve>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPropertyAnimation>
#include <QSpinBox>
#include <QTimeEdit>
#include <QVBoxLayout>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <system_error>

#include "app/common/paths.h"
#include "app/common/pyjson.h"
#include "app_qt/core/theme.h"
#include "app_qt/core/widgets/buttons.h"
#include "app_qt/core/widgets/labels.h"

namespace qv::ui_kit {

namespace fs = std::filesystem;

namespace {

// This is Qt's largest widget size, QWIDGETSIZE_MAX; setting it as the maximum height removes the
// limit.
constexpr int kNoLimit = 16777215;

// The file's object, or an empty object on any fault.
Json read_state_object() {
    try {
        std::ifstream in(ui_state_path(), std::ios::binary);
        if (!in) return Json::object();
        std::ostringstream text;
        text << in.rdbuf();
        // Malformed JSON or a non-object value, such as an array, also yields the empty object.
        std::optional<Json> value = pyjson::try_loads(text.str());
        if (value && value->is_object()) return std::move(*value);
    } catch (...) {
    }
    return Json::object();
}

}  // namespace

// ---- state file ----

fs::path ui_state_path() { return paths::qv_appdata() / "qt_ui_sections.json"; }

std::map<std::string, bool> load_ui_state() {
    std::map<std::string, bool> out;
    const Json state = read_state_object();
    for (const auto& [key, value] : state.items()) out[key] = pyjson::truthy(value);
    return out;
}

void save_ui_state(const QString& key, bool open) {
    // With `persist` off, the file is neither read nor written.
    if (!CollapsibleSection::persist) return;
    try {
        // Read-modify-write of the whole object keeps other sections' keys: {"a":true} saved with
        // ("b", false) becomes {"a":true,"b":false}.
        Json state = read_state_object();
        state[key.toStdString()] = open;
        std::error_code ec;
        // The error_code overload does not throw; if the folder is missing, the stream fails to
        // open and nothing is written.
        fs::create_directories(paths::qv_appdata(), ec);
        // Rewritten in place as one small object: readers only ever want the whole of it.
        std::ofstream out(ui_state_path(), std::ios::binary | std::ios::trunc);
        out << pyjson::dumps(state);
    } catch (...) {
    }
}

// ---- header ----

SecHeader::SecHeader(QWidget* parent) : QFrame(parent) {
    setObjectName(QStringLiteral("CollHdr"));
    // Tab focus only: a mouse click gives no focus, so it never shows the :focus border.
    setFocusPolicy(Qt::TabFocus);
    setAttribute(Qt::WA_Hover);
}

void SecHeader::mousePressEvent(QMouseEvent* event) {
    // Every press is accepted so it stops here; only the left button toggles.
    event->accept();
    if (event->button() == Qt::LeftButton) emit clicked();
}

void SecHeader::keyPressEvent(QKeyEvent* event) {
    const int k = event->key();
    if (k == Qt::Key_Return || k == Qt::Key_Enter || k == Qt::Key_Space) {
        event->accept();
        // A held key toggles once, not once per auto-repeat.
        if (!event->isAutoRepeat()) emit clicked();
        return;
    }
    QFrame::keyPressEvent(event);
}

// ---- section ----

bool CollapsibleSection::persist = true;

CollapsibleSection::CollapsibleSection(const QString& title, NamedIcon icon, SummaryFn summary_fn,
                                       std::optional<QString> key, bool expanded,
                                       std::optional<SectionAction> action, QWidget* parent)
    : QWidget(parent),
      key_(std::move(key)),
      summary_fn_(std::move(summary_fn)),
      expanded_(expanded),
      header_(new SecHeader(this)),
      chevron_(new FIcon("CHEVRON_RIGHT_MED", 10, QStringLiteral("mute"), header_)),
      title_(lab(title, 11, 600, QStringLiteral("sub"))),
      summary_(new QLabel(header_)),
      body_(new QWidget(this)),
      anim_(new QPropertyAnimation(body_, "maximumHeight", this)) {
    // A stored value replaces the `expanded` argument. The whole file is read again for each keyed
    // section.
    if (key_) {
        const auto saved = load_ui_state();
        if (auto it = saved.find(key_->toStdString()); it != saved.end()) expanded_ = it->second;
    }
    setAttribute(Qt::WA_TranslucentBackground);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    header_->setFixedHeight(32);
    header_->setCursor(Qt::PointingHandCursor);
    header_->setAccessibleName(title);
    themed(header_, [] {
        return QStringLiteral(
                   "QFrame#CollHdr{background:transparent;border:1px solid transparent;border-radius:7px;}"
                   "QFrame#CollHdr:hover{background:%1;}"
                   "QFrame#CollHdr:focus{border:1px solid %2;}")
            .arg(c("soft"), tint("brand", 0.45));
    });
    auto* row = new QHBoxLayout(header_);
    row->setContentsMargins(4, 0, 2, 0);
    row->setSpacing(7);
    row->addWidget(chevron_, 0, Qt::AlignVCenter);
    if (!icon.isNull()) row->addWidget(new FIcon(std::move(icon), 13, QStringLiteral("sub"), header_), 0, Qt::AlignVCenter);
    row->addWidget(title_, 0, Qt::AlignVCenter);
    summary_->setTextFormat(Qt::PlainText);
    summary_->setFont(qfont(11, 500));
    summary_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    // The Ignored width means a long summary never widens the header; `refresh_summary` elides it
    // to the width actually given.
    summary_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    // Clicks on the summary fall through to the header and toggle the section.
    summary_->setAttribute(Qt::WA_TransparentForMouseEvents);
    themed(summary_, [] { return QStringLiteral(".QLabel{color:%1;background:transparent;}").arg(c("mute")); });
    row->addWidget(summary_, 1, Qt::AlignVCenter);
    if (action) {
        action_button_ = new VButton({}, action->icon, QStringLiteral("sub"), header_);
        action_button_->setFixedSize(26, 24);
        action_button_->setIconSize(QSize(13, 13));
        themed(action_button_, [] {
            return QStringLiteral(
                       "qv--ui_kit--VButton{background:transparent;border:none;border-radius:6px;}"
                       "qv--ui_kit--VButton:hover{background:%1;}")
                .arg(tint("brand", 0.12));
        });
        if (!action->tip.isEmpty()) tip(action_button_, action->tip);
        // An empty `run` is skipped rather than called.
        connect(action_button_, &QPushButton::clicked, this, [run = action->run] {
            if (run) run();
        });
        row->addWidget(action_button_, 0, Qt::AlignVCenter);
    } else {
        row->addSpacing(2);
    }
    connect(header_, &SecHeader::clicked, this, &CollapsibleSection::toggle);

    body_->setAttribute(Qt::WA_TranslucentBackground);
    body_layout = new QVBoxLayout(body_);
    body_layout->setContentsMargins(4, 2, 2, 10);
    body_layout->setSpacing(7);
    column->addWidget(header_);
    column->addWidget(body_);

    anim_->setDuration(170);
    anim_->setEasingCurve(QEasingCurve::OutCubic);
    // Once expanded, the limit is lifted so the body can grow with later content; once collapsed,
    // the body is hidden.
    connect(anim_, &QPropertyAnimation::finished, this, [this] {
        if (expanded_) {
            body_->setMaximumHeight(kNoLimit);
        } else {
            body_->hide();
        }
    });
    timer_.setInterval(600);
    connect(&timer_, &QTimer::timeout, this, &CollapsibleSection::refresh_summary);
    // Applies the initial (possibly saved) state without animation.
    apply_state(false);
}

void CollapsibleSection::toggle() { set_expanded(!expanded_); }

void CollapsibleSection::set_expanded(bool on, bool animate) {
    // An unchanged state saves nothing and emits no `toggled`.
    if (on == expanded_) return;
    expanded_ = on;
    if (key_) save_ui_state(*key_, on);
    // A hidden section snaps straight to its new state.
    apply_state(animate && isVisible());
    emit toggled(on);
}

void CollapsibleSection::apply_state(bool animate) {
    chevron_->set_icon(expanded_ ? "CHEVRON_DOWN_MED" : "CHEVRON_RIGHT_MED");
    summary_->setVisible(!expanded_);
    if (expanded_) {
        timer_.stop();
    } else {
        // Filled at once, so the text does not wait for the first 600-ms tick.
        refresh_summary();
        timer_.start();
    }
    anim_->stop();
    if (!animate) {
        body_->setVisible(expanded_);
        body_->setMaximumHeight(expanded_ ? kNoLimit : 0);
        return;
    }
    // Read after `stop`, so a collapse started mid-expansion runs from the partial height, for
    // example 60 to 0 rather than 120 to 0.
    const int present = body_->isVisible() ? body_->height() : 0;
    body_->show();
    if (expanded_) {
        // At least 1, so an empty body still gets a non-zero end value.
        const int target = std::max(1, body_->sizeHint().height());
        // Clamped to 0 just after `show`, so the body does not flash at full height before the
        // first frame.
        body_->setMaximumHeight(0);
        anim_->setStartValue(0);
        anim_->setEndValue(target);
    } else {
        anim_->setStartValue(present);
        anim_->setEndValue(0);
    }
    anim_->start();
}

void CollapsibleSection::refresh_summary() {
    QString text;
    if (summary_fn_) {
        try {
            text = summary_fn_();
        } catch (...) {
            text.clear();  // a failing summary shows nothing rather than breaking the panel
        }
    }
    const QFontMetrics metrics(summary_->font());
    // At least 20px, so a label not yet laid out still shows a few characters.
    summary_->setText(metrics.elidedText(text, Qt::ElideRight, std::max(20, summary_->width())));
    // The tool tip keeps the full text that elision may cut.
    summary_->setToolTip(text);
}

void CollapsibleSection::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // A width change re-elides the summary, but only while it is visible, that is, collapsed.
    if (!expanded_) refresh_summary();
}

// ---- editors ----

QString spin_qss(const QString& cls) {
    // %3 is used twice, as the text colour and the selection text colour. The up and down buttons
    // get a fixed 16-px width and no frame.
    return QStringLiteral(
               "%1{background:%2;color:%3;border:1px solid %4;border-radius:6px;padding:0px 6px;"
               "min-height:30px;max-height:30px;selection-background-color:%5;selection-color:%3;}"
               "%1:focus{border:1px solid %6;}"
               "%1:disabled{color:%7;background:%8;}"
               "%1::up-button,%1::down-button{width:16px;border:none;background:transparent;}")
        .arg(cls, c("input"), c("ink"), c("line"), tint("brand", 0.3), c("brand"), c("disabled_fg"),
             c("disabled_bg"));
}

QSpinBox* num_spin(int lo, int hi, int val, int step, int width) {
    auto* spin = new QSpinBox;
    spin->setRange(lo, hi);
    spin->setSingleStep(step);
    spin->setValue(val);
    // A width of 0 keeps the editor's natural width.
    if (width != 0) spin->setFixedWidth(width);
    spin->setFont(qfont(13, 400));
    spin->setAlignment(Qt::AlignCenter);
    themed(spin, [] { return spin_qss(QStringLiteral("QSpinBox")); });
    return spin;
}

QTimeEdit* time_edit(int h, int m, int width) {
    auto* edit = new QTimeEdit;
    edit->setDisplayFormat(QStringLiteral("HH:mm"));
    edit->setTime(QTime(h, m));
    if (width != 0) edit->setFixedWidth(width);
    edit->setFont(qfont(13, 400));
    edit->setAlignment(Qt::AlignCenter);
    themed(edit, [] { return spin_qss(QStringLiteral("QTimeEdit")); });
    return edit;
}

QWidget* form_row(const QString& label, QWidget* widget, int label_w) {
    auto* row = new QWidget;
    row->setAttribute(Qt::WA_TranslucentBackground);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(10);
    QLabel* text = lab(label, 12, 500, QStringLiteral("sub"));
    // A fixed label width lines up the editors of stacked rows; 0 lets the label size itself.
    if (label_w != 0) text->setFixedWidth(label_w);
    layout->addWidget(text);
    // Stretch 1 lets the editor take all the width the label leaves.
    layout->addWidget(widget, 1);
    return row;
}

}  // namespace qv::ui_kit
