#pragma once
// Pieces several earlier-generation dialogs lay out the same way: the title band they open with, the
// two-column split of the editors and the save/cancel column under an editor's preview.
#include <QPushButton>
#include <QString>
#include <QVBoxLayout>
#include <QWidget>

#include <functional>
#include <string_view>
#include <utility>

#include "app_qt/legacy/base_modal.h"

namespace qv::legacy {

// Icon and title over a dim line of `line_size` points, appended to `page`'s column. Returns the band;
// its layout, a QVBoxLayout, takes further rows.
QWidget* title_band(DarkModal& modal, QWidget* page, std::string_view icon, const QString& title, const QString& line,
                    int line_size);
inline QVBoxLayout* band_column(QWidget* band) { return static_cast<QVBoxLayout*>(band->layout()); }

// A wider left and a narrower right column, appended to `page`'s column; each has a QVBoxLayout.
std::pair<QWidget*, QWidget*> two_columns(QWidget* page);

struct SaveCancel {
    QPushButton* save = nullptr;
    QPushButton* cancel = nullptr;
};
// "Save and close" over "Cancel" (which closes the dialog) at the foot of `column`, with room below.
SaveCancel save_cancel_column(DarkModal& modal, QWidget* column, const QString& save_text, std::function<void()> save);

}  // namespace qv::legacy
