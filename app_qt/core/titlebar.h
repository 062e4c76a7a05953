#pragma once
// The dialogs' own title bar, in the light and dark palette, and the application icon.
#include <QIcon>
#include <QLabel>
#include <QString>

#include "app_qt/core/frameless.h"

namespace qv::ui_kit {

inline constexpr int TITLE_H = 34;

// icon.png of the interface assets, else assets/icon.ico beside the program, else an empty icon.
QIcon app_icon();

// Colours the bar's system buttons from the palette; missing buttons are skipped.
void style_system_buttons(TitleBarBase* bar);

class DialogTitleBar : public TitleBarBase {
    Q_OBJECT
public:
    DialogTitleBar(QWidget* parent, const QString& title = {}, bool show_min = false, bool show_max = false);
    void set_title(const QString& text);
    QLabel* iconLabel = nullptr;
    QLabel* titleLabel = nullptr;
};

}  // namespace qv::ui_kit
