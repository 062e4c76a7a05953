/*
 * Builds shared page pieces for the dialogs: a title band, a two-column split and a save/cancel
 * action column. Each function creates its widgets as children, fills them with the dark
 * background, and appends them to the layout of the given page or column. That layout must already
 * be a QVBoxLayout. Because every piece is appended, the order of the calls sets the order on the
 * page.
 */
#include "app_qt/legacy/modal_parts.h"

#include <QHBoxLayout>

#include "app/common/i18n.h"
#include "app_qt/legacy/short_texts.h"
#include "app_qt/legacy/theme.h"

namespace qv::legacy {

using short_texts::E;
using short_texts::T;

QWidget* title_band(DarkModal& modal, QWidget* page, std::string_view icon, const QString& title, const QString& line,
                    int line_size) {
    auto* band = new QWidget(page);
    set_fill(band, color("bg_dark"));
    auto* band_layout = new QVBoxLayout(band);
    band_layout->setContentsMargins(16, 16, 16, 0);
    // The icon glyph and the title share one label, separated by two spaces. The descriptive line
    // follows at line_size.
    band_layout->addWidget(modal.label(band, E(icon) + QStringLiteral("  ") + title, true, false, 14));
    band_layout->addWidget(modal.label(band, line, false, true, line_size));
    // The static_cast is unchecked; the page's layout has to be a QVBoxLayout set before this
    // call.
    static_cast<QVBoxLayout*>(page->layout())->addWidget(band);
    return band;
}

std::pair<QWidget*, QWidget*> two_columns(QWidget* page) {
    auto* columns = new QWidget(page);
    set_fill(columns, color("bg_dark"));
    auto* split = new QHBoxLayout(columns);
    split->setContentsMargins(0, 0, 0, 0);
    auto* left = new QWidget(columns);
    auto* right = new QWidget(columns);
    // Both sides get a zero-margin, zero-spacing vertical layout, so the callers' own margins
    // decide the spacing.
    for (QWidget* side : {left, right}) {
        set_fill(side, color("bg_dark"));
        auto* side_column = new QVBoxLayout(side);
        side_column->setContentsMargins(0, 0, 0, 0);
        side_column->setSpacing(0);
    }
    // The stretch factors 3 and 2 share spare width 3:2; for 500 pixels, the left side gets 300
    // and the right 200.
    split->addWidget(left, 3);
    split->addWidget(right, 2);
    static_cast<QVBoxLayout*>(page->layout())->addWidget(columns);
    return {left, right};
}

SaveCancel save_cancel_column(DarkModal& modal, QWidget* column, const QString& save_text, std::function<void()> save) {
    auto* actions = new QWidget(column);
    set_fill(actions, color("bg_dark"));
    auto* action_column = new QVBoxLayout(actions);
    action_column->setContentsMargins(16, 12, 16, 0);
    SaveCancel buttons;
    buttons.save = modal.accent_btn(actions, save_text, std::move(save));
    // Cancel only closes the modal. Saving runs the caller's function, which decides whether to
    // close.
    buttons.cancel = modal.ghost_btn(actions, T(qv::tr("İptal")), [&modal] { modal.close_modal(); });
    action_column->addWidget(buttons.save);
    action_column->addWidget(buttons.cancel);
    auto* column_layout = static_cast<QVBoxLayout*>(column->layout());
    column_layout->addWidget(actions);
    // The trailing stretch keeps the two buttons at the top of the column.
    column_layout->addStretch(1);
    return buttons;
}

}  // namespace qv::legacy
