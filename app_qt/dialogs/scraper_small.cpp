/*
 * Builds two small modal dialogs on BaseModal and the sizing helper they share. ModeInfoModal
 * stacks one bordered card per section under a title and an optional subtitle, and closes through
 * a single button. CountDialog offers an exclusive choice between an unlimited run and a typed
 * count. Its start() writes result_mode (and result_count for a limited run) before accepting, so
 * a caller can read them once the dialog returns. Both constructors end with fit_height, which
 * must run after every widget is added so the measured height includes them.
 */
#include "app_qt/dialogs/scraper_small.h"

#include <QButtonGroup>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLayout>

#include <algorithm>
#include <limits>
#include <string>

#include "app/common/i18n.h"
#include "app/common/pytext.h"
#include "app_qt/core/qtext.h"
#include "app_qt/core/theme.h"
#include "app_qt/core/widgets/buttons.h"
#include "app_qt/core/widgets/emoji.h"
#include "app_qt/core/widgets/inputs.h"
#include "app_qt/core/widgets/labels.h"

namespace qv::scraper_small {

using namespace qv::ui_kit;

namespace {

// Makes a label show its text literally, so that titles, headings and section lines passed in are
// never read as rich text.
QLabel* plain(QLabel* label) {
    label->setTextFormat(Qt::PlainText);
    return label;
}

}  // namespace

void fit_height(QDialog* dialog, int width, int height) {
    if (!dialog) return;
    // Clears any earlier fixed size first; otherwise a previous setFixedSize would clamp the
    // resize below to the old size.
    dialog->setMinimumSize(0, 0);
    dialog->setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    dialog->resize(width, height);
    int need = dialog->sizeHint().height();
    if (QLayout* layout = dialog->layout()) {
        // Invalidating and activating the layout makes it recompute with the widgets just added,
        // before its height is read.
        layout->invalidate();
        layout->activate();
        // A layout with word-wrapped labels reports height-for-width, so its need is measured at
        // exactly `width`; otherwise the size hint is used.
        need = layout->hasHeightForWidth() ? layout->totalHeightForWidth(width) : dialog->sizeHint().height();
    }
    dialog->setFixedSize(width, std::max(200, need));
}

// ---- ModeInfoModal ----

ModeInfoModal::ModeInfoModal(QWidget* parent, const QString& title, const QString& subtitle,
                             const std::vector<ModeSection>& sections, int height)
    : BaseModal(parent, title, 600, height) {
    body_layout->setContentsMargins(16, 14, 16, 14);
    body_layout->setSpacing(8);
    body_layout->addWidget(plain(lab(strip_emoji(title), 15, 600, "ink")));
    if (!subtitle.isEmpty()) {
        body_layout->addWidget(plain(lab(strip_emoji(subtitle), 12, 400, "sub", true)));
        body_layout->addSpacing(4);
    }
    int n = 0;
    for (const ModeSection& section : sections) {
        auto* card = new QFrame(body);
        // Each card gets its own object name (ModeCard1, ModeCard2, …) so that the selector in its
        // stylesheet matches only that card.
        const QString name = QString("ModeCard%1").arg(++n);
        card->setObjectName(name);
        const QString accent = section.color;
        themed(card, [name, accent] {
            // The section's colour marks the card's left edge; the heading keeps the secondary colour.
            const QString edge = accent.startsWith('#') ? accent : c("line");
            return QString("QFrame#%1{background:%2;border:1px solid %3;border-left:3px solid %4;"
                           "border-radius:8px;}")
                .arg(name, c("card"), c("line"), edge);
        });
        auto* inner = new QVBoxLayout(card);
        inner->setContentsMargins(12, 8, 12, 9);
        inner->setSpacing(3);
        inner->addWidget(plain(lab(section.heading, 11, 600, "sub")));
        inner->addWidget(plain(lab(strip_emoji(section.lines.join('\n'), true), 12, 400, "ink", true)));
        body_layout->addWidget(card);
    }
    // The stretch takes the spare height, so the cards stay at the top and the button row stays at
    // the bottom.
    body_layout->addStretch(1);
    body_layout->addSpacing(6);
    auto* row = new QHBoxLayout;
    row->addStretch(1);
    VButton* ok = brand_btn(T(qv::tr("Anladım")), {}, 32);
    ok->setMinimumWidth(140);
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
    row->addWidget(ok);
    row->addStretch(1);
    body_layout->addLayout(row);
    fit_height(this, 600, height);
}

// ---- CountDialog ----

std::int64_t parse_count(const QString& text) {
    // Worked cases: " +42 " gives 42; "" gives 500, as do "+", "-5", "0" and "12a".
    constexpr std::int64_t fallback = 500;
    const std::string s = pytext::strip(text.toStdString());
    if (s.empty()) return fallback;
    std::size_t i = 0;
    bool negative = false;
    if (s[0] == '+' || s[0] == '-') {
        negative = s[0] == '-';
        i = 1;
    }
    if (i == s.size()) return fallback;
    std::int64_t value = 0;
    for (; i < s.size(); ++i) {
        const char ch = s[i];
        if (ch < '0' || ch > '9') return fallback;
        const int digit = ch - '0';
        // This rejects a digit that would carry value past the int64 maximum, checked before
        // multiplying so nothing overflows. Any number above 9223372036854775807 gives the
        // fallback.
        if (value > (std::numeric_limits<std::int64_t>::max() - digit) / 10) return fallback;
        value = value * 10 + digit;
    }
    // A leading '-' is accepted by the digit loop, but any negative result is turned into the
    // fallback here.
    if (negative || value <= 0) return fallback;
    return value;
}

CountDialog::CountDialog(QWidget* parent) : BaseModal(parent, T(qv::tr("Kaç İşletme Çekilsin?")), 400, 260) {
    body_layout->setContentsMargins(40, 18, 40, 14);
    body_layout->setSpacing(6);
    body_layout->addWidget(
        plain(lab(strip_emoji(T(qv::tr("Kaç işletme çekilsin?"))), 15, 600, "ink", false, Qt::AlignCenter)));
    body_layout->addSpacing(6);

    // The group makes the two radio buttons exclusive; "all" starts checked, so starting at once
    // gives an unlimited run.
    auto* group = new QButtonGroup(this);
    all_ = new KitRadioButton(T(qv::tr("Tümünü çek (sınırsız)")), body);
    limited_ = new KitRadioButton(T(qv::tr("Belirli sayı:")), body);
    for (QRadioButton* radio : {all_, limited_}) {
        radio->setFont(qfont(13));
        group->addButton(radio);
        body_layout->addWidget(radio);
    }
    all_->setChecked(true);

    // The field starts with the same 500 that parse_count falls back to.
    input_ = new QLineEdit(QStringLiteral("500"), body);
    input_->setObjectName("CountInput");
    input_->setFixedSize(200, 32);
    input_->setFont(qfont(13));
    input_->setAlignment(Qt::AlignCenter);
    input_->setPlaceholderText(T(qv::tr("Örn: 500")));
    themed(input_, [] {
        return QString("QLineEdit#CountInput{background:%1;color:%2;border:1px solid %3;border-radius:8px;"
                       "padding:0 8px;}QLineEdit#CountInput:focus{border-color:%4;}")
            .arg(c("input"), c("ink"), c("line"), c("brand"));
    });
    body_layout->addWidget(input_, 0, Qt::AlignHCenter);

    body_layout->addStretch(1);
    auto* row = new QHBoxLayout;
    row->setSpacing(8);
    row->addStretch(1);
    VButton* cancel = soft_btn(T(qv::tr("İptal")), {}, 32);
    cancel->setMinimumWidth(90);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    row->addWidget(cancel);
    VButton* go = brand_btn(T(qv::tr("Başlat")), "PLAY", 32);
    go->setMinimumWidth(120);
    connect(go, &QPushButton::clicked, this, &CountDialog::start);
    row->addWidget(go);
    row->addStretch(1);
    body_layout->addLayout(row);
    fit_height(this, 400, 260);
}

void CountDialog::start() {
    if (all_->isChecked()) {
        result_mode = QStringLiteral("unlimited");
    } else {
        result_mode = QStringLiteral("limited");
        result_count = parse_count(input_->text());
    }
    // result_mode is set before accept(), so it already holds its value when the dialog's result
    // is handled.
    accept();
}

}  // namespace qv::scraper_small
