/*
 * Builds the dialogs' title bar on TitleBarBase: an icon and a plain-text title go at the front of
 * its layout, and the system buttons are sized to the bar and coloured from the palette. The bar's
 * background, the title colour and the button colours are applied again after every theme switch,
 * through themed and on_theme.
 */
#include "app_qt/core/titlebar.h"

#include <filesystem>

#include "app/common/paths.h"
#include "app_qt/core/theme.h"

namespace qv::ui_kit {

namespace {

QString qpath(const std::filesystem::path& p) { return QString::fromStdString(p.string()); }

}  // namespace

QIcon app_icon() {
    const auto png = ASSETS_DIR() / "icon.png";
    if (std::filesystem::exists(png)) return QIcon(qpath(png));
    // Falls back to the .ico in the program's assets folder, then to a null icon.
    const auto ico = qv::paths::assets_dir() / "icon.ico";
    if (std::filesystem::exists(ico)) return QIcon(qpath(ico));
    return {};
}

void style_system_buttons(TitleBarBase* bar) {
    if (!bar) return;
    // Colours are read once per call, so a theme switch needs the call again.
    const QColor ink(c("ink"));
    for (SysButton* b : {bar->minBtn, bar->maxBtn}) {
        if (!b) continue;
        b->setNormalColor(ink);
        b->setHoverColor(ink);
        b->setPressedColor(ink);
        b->setHoverBackgroundColor(QColor(c("hover")));
        b->setPressedBackgroundColor(QColor(c("soft")));
    }
    // Close keeps fixed red backgrounds and a white glyph on hover and press in both modes; only
    // its resting glyph follows ink.
    if (SysButton* b = bar->closeBtn) {
        b->setNormalColor(ink);
        b->setHoverColor(QColor("#ffffff"));
        b->setPressedColor(QColor("#ffffff"));
        b->setHoverBackgroundColor(QColor("#E81123"));
        b->setPressedBackgroundColor(QColor("#C50F1F"));
    }
}

DialogTitleBar::DialogTitleBar(QWidget* parent, const QString& title, bool show_min, bool show_max)
    : TitleBarBase(parent) {
    setObjectName("QVDialogTitleBar");
    setAttribute(Qt::WA_StyledBackground, true);
    setFixedHeight(TITLE_H);
    iconLabel = new QLabel(this);
    iconLabel->setFixedSize(18, 18);
    iconLabel->setStyleSheet("background: transparent;");
    const auto mark = ASSETS_DIR() / "logo_mark.png";
    // Prefers logo_mark.png and falls back to app_icon; a null icon leaves the label empty.
    const QIcon icon = std::filesystem::exists(mark) ? QIcon(qpath(mark)) : app_icon();
    if (!icon.isNull()) iconLabel->setPixmap(icon.pixmap(18, 18));
    titleLabel = new QLabel(title, this);
    // Plain text, so a title containing markup is shown literally.
    titleLabel->setTextFormat(Qt::PlainText);
    titleLabel->setFont(qfont(12, 500));
    // Indices 0 to 3 place a 12 px gap, the icon, an 8 px gap and the title at the front of
    // hBoxLayout, in that order.
    hBoxLayout->insertSpacing(0, 12);
    hBoxLayout->insertWidget(1, iconLabel, 0, Qt::AlignVCenter);
    hBoxLayout->insertSpacing(2, 8);
    hBoxLayout->insertWidget(3, titleLabel, 0, Qt::AlignVCenter);
    for (SysButton* b : {minBtn, maxBtn, closeBtn}) b->setFixedSize(46, TITLE_H);
    minBtn->setVisible(show_min);
    maxBtn->setVisible(show_max);
    themed(this, [] {
        return QString("#QVDialogTitleBar{background:%1;border:none;border-bottom:1px solid %2;}")
            .arg(c("card"), c("line"));
    });
    themed(titleLabel, [] { return QString("QLabel{color:%1;background:transparent;}").arg(c("ink")); });
    style_system_buttons(this);
    // themed only resets style sheets, and SysButton colours are set by calls, so they are
    // refreshed through on_theme, with the bar as owner.
    on_theme([this] { style_system_buttons(this); }, this);
}

void DialogTitleBar::set_title(const QString& text) { titleLabel->setText(text); }

}  // namespace qv::ui_kit
