#pragma once
// The placeholder chips of the earlier-generation editors: one button per variable, two to a row, each
// putting "{key}" into the editor's text; the required key's chip stands out.
#include <QFont>
#include <QGridLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QString>

#include <functional>
#include <optional>
#include <vector>

#include "app_qt/legacy/template_variables.h"

namespace qv::legacy {

struct ChipColours {
    QString fill;
    QString hover;
    QString ink;
};

struct ChipLook {
    QString panel;         // the panel's fill, behind the names and the hint
    ChipColours plain;     // a chip
    ChipColours fixed;     // the required key's chip
    QString shape;         // the chip's corner radius and padding, as a style sheet states them
    QString name_ink;
    QString hint_ink;
    std::optional<QFont> name_font;
    std::optional<QFont> hint_font;
    bool tight = false;  // chips keep their size at the left of their cell; the name columns take the room
};

struct VariableChips {
    std::vector<QPushButton*> chips;
    std::vector<QLabel*> names;
    QLabel* no_recipients_hint = nullptr;
};

// The chips of `variables` in `grid` from row 1 on (row 0 is the caller's heading). A click puts the
// placeholder into `editor`, focuses it and calls `after`. With no recipients, a hint says the list follows
// the chosen data set.
VariableChips add_variable_chips(QGridLayout* grid, QWidget* panel, const std::vector<TemplateVariable>& variables,
                                 bool no_recipients, const ChipLook& look, QPlainTextEdit* editor,
                                 const std::function<void()>& after);

}  // namespace qv::legacy
