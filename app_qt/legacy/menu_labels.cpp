/*
 * Fills option menus with labels that carry row ids as item data, and reads the chosen id back, so
 * rows with the same label stay distinct.
 */
#include "app_qt/legacy/menu_labels.h"

#include <QSet>

namespace qv::legacy {

void fill_menu(QComboBox* menu, const std::vector<std::pair<QString, std::int64_t>>& rows, const QString& empty_text) {
    menu->clear();
    if (rows.empty()) {
        menu->addItem(empty_text);
        return;
    }
    QSet<QString> seen;
    for (const auto& [label, id] : rows) {
        // For rows ("Ali", 3) and ("Ali", 7), the menu shows "Ali" and "Ali #7"; the first
        // occurrence keeps the bare label.
        const QString shown = seen.contains(label) ? label + QStringLiteral(" #") + QString::number(id) : label;
        seen.insert(label);
        menu->addItem(shown, QVariant::fromValue<qlonglong>(id));
    }
    menu->setCurrentIndex(0);
}

std::optional<std::int64_t> chosen_id(const QComboBox* menu) {
    const QVariant data = menu->currentData();
    // The empty_text placeholder has no data, so it yields none.
    if (!data.isValid()) return std::nullopt;
    return data.toLongLong();
}

}  // namespace qv::legacy
