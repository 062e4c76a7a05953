#pragma once
// Option menus of the earlier-generation dialogs keep each row's id as item data, so two rows with the
// same label stay apart: a label seen before gets " #<id>".
#include <QComboBox>
#include <QString>

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

namespace qv::legacy {

// Replaces the menu's items; an empty list shows `empty_text` without data.
void fill_menu(QComboBox* menu, const std::vector<std::pair<QString, std::int64_t>>& rows, const QString& empty_text);
// The id of the chosen item, if it has one.
std::optional<std::int64_t> chosen_id(const QComboBox* menu);

}  // namespace qv::legacy
