/*
 * Builds the widget gallery page off screen, shows it long enough for layout and painting to
 * settle, grabs it as an image and deletes it. Widgets are stacked in one column: rows of labels,
 * two cards, a grid of button kinds, status lines, and a bottom row with a menu button, a picture
 * of an opened menu, a progress bar and a table. There is no pointer off screen, so hovered_shot
 * paints a throwaway button with the hover state set and keeps only its picture. The opened menu
 * is likewise shown as a grabbed pixmap, taken once while building and again after the page has
 * settled.
 */
#include "widgets_page.h"

#include <QApplication>
#include <QEnterEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QPainter>
#include <QStyleOptionButton>
#include <QTableWidgetItem>
#include <QVBoxLayout>

#include <functional>

#include "app_qt/core/theme.h"
#include "app_qt/core/widgets/buttons.h"
#include "app_qt/core/widgets/emoji.h"
#include "app_qt/core/widgets/labels.h"
#include "app_qt/core/widgets/menus.h"
#include "app_qt/core/widgets/status_line.h"
#include "app_qt/core/widgets/tables.h"

namespace qv::kit_gallery {

namespace {

using namespace qv::ui_kit;

// A button drawn by its style as if the pointer were over it (offscreen there is no pointer).
QLabel* hovered_shot(QPushButton* button) {
    // Local, window and screen positions are all 2,2, a point just inside the button's top-left
    // corner.
    QEnterEvent enter(QPointF(2, 2), QPointF(2, 2), QPointF(2, 2));
    QCoreApplication::sendEvent(button, &enter);  // the button's own hover flag (icon colours)
    // Polishing first applies the style, so the size hint read next reflects it.
    button->ensurePolished();
    // The hint is raised to the minimum and then capped at the maximum. For example, a hint of 60
    // by 28 with a minimum of 32 by 32 and a maximum of 200 by 32 gives 60 by 32.
    button->resize(button->sizeHint().expandedTo(button->minimumSize()).boundedTo(button->maximumSize()));
    QStyleOptionButton opt;
    opt.initFrom(button);
    // The option is filled by hand as the button's own paint would fill it, with MouseOver added
    // and, for a checked button, On.
    opt.state |= QStyle::State_MouseOver | QStyle::State_Raised;
    if (button->isChecked()) opt.state |= QStyle::State_On;
    opt.text = button->text();
    opt.icon = button->icon();
    opt.iconSize = button->iconSize();
    // The transparent fill lets the page background show wherever the style leaves the pixmap
    // unpainted.
    QPixmap shot(button->size());
    shot.fill(Qt::transparent);
    {
        QPainter p(&shot);
        p.setFont(button->font());  // as the button's own painter would
        button->style()->drawControl(QStyle::CE_PushButton, &opt, &p, button);
    }
    auto* label = new QLabel;
    label->setPixmap(shot);
    label->setFixedSize(shot.size());
    // The caller must not use the button after this call. Only the label, fixed to the picture's
    // size, is returned.
    delete button;
    return label;
}

// Lays the widgets out left to right and centred vertically, with a trailing stretch so any extra
// width gathers on the right. The layout reparents them to the returned row.
QWidget* row_of(std::initializer_list<QWidget*> widgets, int spacing = 10) {
    auto* row = new QWidget;
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(spacing);
    for (QWidget* w : widgets) layout->addWidget(w, 0, Qt::AlignVCenter);
    layout->addStretch(1);
    return row;
}

// Returns the same button, so a disabled copy can be made inline inside an expression.
QPushButton* disabled(QPushButton* button) {
    button->setEnabled(false);
    return button;
}

}  // namespace

// Builds, shows, grabs and deletes the page, so the returned image is the only thing that outlives
// the call.
QImage render_widgets_page() {
    auto* page = page_bg(new QWidget, QStringLiteral("GalleryPage"));
    auto* column = new QVBoxLayout(page);
    column->setContentsMargins(20, 16, 20, 20);
    column->setSpacing(12);
    column->addWidget(lab(is_dark() ? QStringLiteral("Widgets, dark mode") : QStringLiteral("Widgets, light mode"),
                          15, 600));

    // Labels, pills, lines and dots.
    column->addWidget(section_label(QStringLiteral("ETİKETLER"), NamedIcon("TAG")));
    column->addWidget(row_of({lab(QStringLiteral("Ana metin 13/400")), lab(QStringLiteral("Vurgulu 13/600"), 13, 600),
                              lab(QStringLiteral("İkincil"), 12, 400, QStringLiteral("sub")),
                              sec(QStringLiteral("BÖLÜM")),
                              icon_label(NamedIcon("PIN"), QStringLiteral("Konum etiketi")),
                              lab(QStringLiteral("<b>düz metin</b>"), 12, 400, QStringLiteral("err_txt"))}));
    column->addWidget(row_of({pill_label(QStringLiteral("Tamamlandı"), QStringLiteral("green")),
                              pill_label(QStringLiteral("Duraklatıldı"), QStringLiteral("amber")),
                              pill_label(QStringLiteral("Hata"), QStringLiteral("red")),
                              pill_label(QStringLiteral("Marka"), QStringLiteral("brand")),
                              pill_label(QStringLiteral("Nötr")), vline(20), dot(QStringLiteral("green")),
                              dot(QStringLiteral("amber")), dot(QStringLiteral("red"), 10),
                              badge(QStringLiteral("Aktif"), QStringLiteral("green")),
                              circle_icon(NamedIcon("MAIL"), QStringLiteral("brand"), 30, 15)}));
    column->addWidget(hline());

    // Cards.
    auto* cards = new QWidget;
    auto* cards_row = new QHBoxLayout(cards);
    cards_row->setContentsMargins(6, 4, 6, 10);
    cards_row->setSpacing(16);
    // Two cards are built the same way, one without a shadow and one with, so that the shadow is
    // the only difference between them.
    for (const bool shadow : {false, true}) {
        SoftCard* box = card(12, shadow);
        box->setFixedSize(250, 92);
        auto* inside = new QVBoxLayout(box);
        inside->setContentsMargins(14, 10, 14, 10);
        inside->addWidget(lab(shadow ? QStringLiteral("Gölgeli kart") : QStringLiteral("Kart"), 13, 600));
        inside->addWidget(lab(QStringLiteral("İçindeki etiket kendi stilini korur."), 12, 400, QStringLiteral("sub"),
                              true));
        auto* spark = new Sparkline({3, 5, 4, 8, 6, 9, 12, 10}, QStringLiteral("brand"));
        inside->addWidget(spark);
        cards_row->addWidget(box);
    }
    cards_row->addStretch(1);
    column->addWidget(cards);

    // Buttons: normal, hover, disabled.
    column->addWidget(section_label(QStringLiteral("DÜĞMELER (normal, üzerinde, devre dışı)"), NamedIcon("APPLICATION")));
    using Make = std::function<QPushButton*()>;
    // Each kind is a factory rather than a button, because every row needs three separate
    // instances: one laid out as is, one consumed by hovered_shot and one disabled.
    const std::pair<const char*, Make> kinds[] = {
        {"soft", [] { return soft_btn(QStringLiteral("Yenile"), NamedIcon("SYNC")); }},
        {"danger", [] { return soft_btn(QStringLiteral("Sil"), NamedIcon("DELETE"), 32, true); }},
        {"square", [] { return soft_btn({}, NamedIcon("SETTING")); }},
        {"brand", [] { return brand_btn(QStringLiteral("Başlat"), NamedIcon("PLAY")); }},
        {"text", [] { return text_btn(QStringLiteral("Tümünü gör"), NamedIcon("RIGHT_ARROW")); }},
        {"ctrl", [] { return ctrl_btn(QStringLiteral("Devam"), NamedIcon("PLAY"), QStringLiteral("resume")); }},
        {"exp", [] { return exp_btn(QStringLiteral("Excel"), NamedIcon("DOWNLOAD"), QStringLiteral("green")); }},
        {"nav", [] { return nav_item(NamedIcon("HOME"), QStringLiteral("Tarama"), true); }},
        {"primary", [] { return primary(QStringLiteral("Kaydet"), NamedIcon("SAVE")); }},
        {"ghost", [] { return ghost(QStringLiteral("İptal"), NamedIcon("CANCEL")); }},
        {"icon", [] { return icon_btn(NamedIcon("MORE"), QStringLiteral("Diğer")); }},
    };
    auto* grid_box = new QWidget;
    auto* grid = new QGridLayout(grid_box);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setHorizontalSpacing(14);
    grid->setVerticalSpacing(8);
    int index = 0;
    for (const auto& [name, make] : kinds) {
        // Rows wrap after six kinds into a second block four columns to the right. Index 7 gives
        // row 1, block 1 and columns 4 to 7 (name, normal, hover, disabled). The eleven kinds fill
        // rows 0 to 5 of block 0 and rows 0 to 4 of block 1.
        const int r = index % 6, block = index / 6;
        grid->addWidget(lab(QString::fromLatin1(name), 11, 500, QStringLiteral("mute")), r, block * 4);
        grid->addWidget(make(), r, block * 4 + 1, Qt::AlignLeft);
        grid->addWidget(hovered_shot(make()), r, block * 4 + 2, Qt::AlignLeft);
        grid->addWidget(disabled(make()), r, block * 4 + 3, Qt::AlignLeft);
        ++index;
    }
    // Column 8 holds nothing and takes the spare width, which keeps both blocks packed to the
    // left.
    grid->setColumnStretch(8, 1);
    column->addWidget(grid_box);
    column->addWidget(hline());

    // Status lines.
    column->addWidget(section_label(QStringLiteral("DURUM SATIRI"), NamedIcon("INFO")));
    auto* status_box = new QWidget;
    auto* statuses = new QVBoxLayout(status_box);
    statuses->setContentsMargins(0, 0, 0, 0);
    statuses->setSpacing(4);
    for (const char* text : {"✅ 1.250 işletme kaydedildi", "⚠️ Motor yanıt vermiyor, yeniden deneniyor",
                             "❌ Bağlantı kurulamadı", "🔍 Aranıyor: kafe, Kadıköy"}) {
        // The literals are plain char strings, so they are decoded as UTF-8 to keep the emoji and
        // Turkish letters.
        statuses->addWidget(new StatusLine(QString::fromUtf8(text)));
    }
    auto* narrow = new StatusLine(QStringLiteral("⏳ Uzun bir durum metni satıra sığmadığında üç noktayla kısalır"));
    // 260 px is narrower than this text, which shows how a status line looks when its text does
    // not fit.
    narrow->setFixedWidth(260);
    statuses->addWidget(narrow);
    statuses->addWidget(lab(strip_emoji(QStringLiteral("📋 Özet:\n  ✓ Doğal dil →\n  ✓ Emoji yok 🚀"), true), 12,
                            400, QStringLiteral("sub")));
    column->addWidget(status_box);

    // Menu button with its menu, and a table.
    column->addWidget(section_label(QStringLiteral("MENÜ VE TABLO"), NamedIcon("MENU")));
    // std::nullopt marks a separator, as the loop below shows, and every action has a nullptr
    // handler. The same list feeds both the menu button and the separate menu built next.
    MenuItems items{MenuItem{NamedIcon("DOCUMENT"), QStringLiteral("Excel olarak"), nullptr},
                    MenuItem{NamedIcon("PRINT"), QStringLiteral("PDF olarak"), nullptr}, std::nullopt,
                    MenuItem{NamedIcon("COPY"), QStringLiteral("Panoya kopyala"), nullptr}};
    auto* menu_button = menu_btn(QStringLiteral("Dışa aktar"), NamedIcon("DOWNLOAD"), items);
    // This second menu is parented to the page, so it is deleted with the page. It exists only to
    // be grabbed in its opened look.
    auto* menu = new KitMenu(page);
    for (const auto& item : items) {
        if (!item) menu->addSeparator();
        else menu->add_action(item->icon, item->text);
    }
    // actions() also counts the separator, which comes after index 1, so index 1 is the second
    // entry and is drawn as the highlighted one.
    menu->setActiveAction(menu->actions().at(1));
    menu->ensurePolished();
    menu->adjustSize();
    auto* menu_shot = new QLabel;
    // Grabbed now so the label already has a pixmap, and therefore a size, when the page's size
    // hint is read below. It is grabbed again once the page has settled.
    menu_shot->setPixmap(menu->grab());

    KitTable* table = make_table({QStringLiteral("İşletme"), QStringLiteral("Kategori"), QStringLiteral("Puan"),
                                  QStringLiteral("Durum")},
                                 {0, 130, 80, 180}, 0);
    const char* names[] = {"Deniz Kafe", "Ayla Çiçekçilik", "Kuzey Oto Servis"};
    const char* cats[] = {"Kafe", "Çiçekçi", "Oto servis"};
    // Ratings are passed as given: a comma decimal, an empty string for the second row, and a dot
    // decimal.
    const char* ratings[] = {"4,6", "", "3.9"};
    const char* states[] = {"E-posta bulundu", "Bekliyor", "Hata"};
    const char* tones[] = {"green", "amber", "red"};
    table->setRowCount(3);
    for (int r = 0; r < 3; ++r) {
        table->setCellWidget(r, 0, name_cell(QString::fromUtf8(names[r]), r));
        auto* category = new QTableWidgetItem(QString::fromUtf8(cats[r]));
        // The item is only checkable and enabled, so the cell is neither selectable nor editable.
        // The second row is unchecked and the others are checked.
        category->setFlags(Qt::ItemIsUserCheckable | Qt::ItemIsEnabled);
        category->setCheckState(r == 1 ? Qt::Unchecked : Qt::Checked);
        table->setItem(r, 1, category);
        table->setCellWidget(r, 2, rating_cell(QString::fromUtf8(ratings[r])));
        table->setCellWidget(r, 3, badge(QString::fromUtf8(states[r]), QString::fromLatin1(tones[r])));
    }
    // The height is 40 + 3 * 46 + 4 = 182 px, sized for exactly three rows, with both scroll bars
    // turned off below.
    table->setFixedSize(640, 40 + 3 * 46 + 4);
    table->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    table->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);

    auto* bar = new KitProgressBar;
    bar->setRange(0, 100);
    bar->setValue(62);
    bar->setFixedWidth(180);
    soften_progress(bar);

    auto* left = new QWidget;
    auto* left_col = new QVBoxLayout(left);
    left_col->setContentsMargins(0, 0, 0, 0);
    left_col->setSpacing(6);
    left_col->addWidget(menu_button, 0, Qt::AlignLeft);
    left_col->addWidget(menu_shot, 0, Qt::AlignLeft);
    left_col->addWidget(bar, 0, Qt::AlignLeft);
    left_col->addStretch(1);
    auto* bottom = row_of({left, table}, 24);
    column->addWidget(bottom);

    // The width is at least 1100, and the zero height leaves the height entirely to the size hint.
    page->resize(page->sizeHint().expandedTo(QSize(1100, 0)));
    page->show();
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
    // Regrabbed after the event passes, so the picture in the page shows the menu after the page
    // has been shown and its events have run.
    menu_shot->setPixmap(menu->grab());
    const QImage picture = page->grab().toImage();
    // The menu and every laid-out widget are children of the page, so this one delete frees them
    // all. The image was copied out before it.
    delete page;
    return picture;
}

}  // namespace qv::kit_gallery
