#include "app_qt/legacy/variable_chips.h"

#include "app/common/i18n.h"
#include "app_qt/legacy/short_texts.h"

namespace qv::legacy {

using short_texts::T;

namespace {

QString ink_on(const QString& ink, const QString& fill) {
    return QStringLiteral("color: %1; background: %2;").arg(ink, fill);
}

}  // namespace

VariableChips add_variable_chips(QGridLayout* grid, QWidget* panel, const std::vector<TemplateVariable>& variables,
                                 bool no_recipients, const ChipLook& look, QPlainTextEdit* editor,
                                 const std::function<void()>& after) {
    VariableChips made;
    QFont mono(QStringLiteral("Consolas"));
    mono.setPointSize(9);
    mono.setBold(true);
    for (std::size_t n = 0; n < variables.size(); ++n) {
        const TemplateVariable& var = variables[n];
        const QString text = QStringLiteral("{") + QString::fromStdString(var.key) + QStringLiteral("}");
        auto* chip = new QPushButton(text, panel);
        chip->setFont(mono);
        chip->setCursor(Qt::PointingHandCursor);
        chip->setProperty("qv_fixed", var.fixed);
        const ChipColours& colours = var.fixed ? look.fixed : look.plain;
        chip->setStyleSheet(QStringLiteral("QPushButton { background: %1; color: %2; border: 0; %3 }"
                                           "QPushButton:hover { background: %4; }")
                                .arg(colours.fill, colours.ink, look.shape, colours.hover));
        QObject::connect(chip, &QPushButton::clicked, editor, [editor, text, after] {
            editor->insertPlainText(text);
            editor->setFocus(Qt::OtherFocusReason);
            after();
        });
        auto* name = new QLabel(var.label, panel);
        if (look.name_font) name->setFont(*look.name_font);
        name->setStyleSheet(ink_on(look.name_ink, look.panel));
        const int row = 1 + static_cast<int>(n / 2);
        const int col = static_cast<int>(n % 2) * 2;
        if (look.tight) {
            chip->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
            grid->addWidget(chip, row, col, Qt::AlignLeft);
        } else {
            grid->addWidget(chip, row, col);
        }
        grid->addWidget(name, row, col + 1);
        made.chips.push_back(chip);
        made.names.push_back(name);
    }
    if (look.tight) {
        grid->setColumnStretch(1, 1);
        grid->setColumnStretch(3, 1);
    }
    if (no_recipients) {
        made.no_recipients_hint = new QLabel(T(qv::tr("Bilgi: Veri seti seçildiğinde değişken listesi güncellenecek.")), panel);
        if (look.hint_font) made.no_recipients_hint->setFont(*look.hint_font);
        made.no_recipients_hint->setStyleSheet(ink_on(look.hint_ink, look.panel));
        grid->addWidget(made.no_recipients_hint, grid->rowCount(), 0, 1, 4);
    }
    return made;
}

}  // namespace qv::legacy
