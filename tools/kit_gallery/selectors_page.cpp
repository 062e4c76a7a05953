/*
 * Builds a gallery page of selector widgets off screen, lays it out, captures it as an image and
 * then deletes it. The left card holds two MultiSelect selectors and an empty label that later
 * receives a picture of the first selector's popup after text is typed into its search. The middle
 * card holds chips, a chip input, a segmented control, switches, editors and check boxes, and the
 * right card holds three CollapsibleSection instances. CollapsibleSection::persist is off while
 * every section here is built and grabbed, and is switched back on just before the picture is
 * returned.
 */
#include "selectors_page.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

#include "app_qt/core/theme.h"
#include "app_qt/core/widgets/chips.h"
#include "app_qt/core/widgets/inputs.h"
#include "app_qt/core/widgets/labels.h"
#include "app_qt/core/widgets/sections.h"

namespace qv::kit_gallery {

using namespace qv::ui_kit;

QImage render_selectors_page() {
    // Must be set before any CollapsibleSection below is constructed, and is set back only after
    // the page and its sections are deleted.
    CollapsibleSection::persist = false;  // the gallery leaves the user's section memory alone
    auto* page = page_bg(new QWidget, QStringLiteral("GalleryPage"));
    auto* column = new QVBoxLayout(page);
    column->setContentsMargins(20, 16, 20, 20);
    column->setSpacing(12);
    column->addWidget(lab(is_dark() ? QStringLiteral("Selectors, dark mode") : QStringLiteral("Selectors, light mode"),
                          15, 600));
    auto* columns = new QHBoxLayout;
    columns->setSpacing(24);
    column->addLayout(columns);

    // Left: the selector with chips and its panel, searched.
    auto* left_card = card();
    auto* left = new QVBoxLayout(left_card);
    left->setContentsMargins(14, 14, 14, 14);
    left->setSpacing(10);
    left->addWidget(sec(QStringLiteral("MULTISELECT")));
    auto* multi = new MultiSelect(QStringLiteral("Şehir seçin"));
    multi->set_items(QStringList{"Adana", "Ankara", "Antalya", "Bursa", "İstanbul", "İzmir", "Kayseri", "Konya"});
    multi->set_selected({"Ankara", "Antalya", "Konya"});
    multi->setFixedWidth(300);
    left->addWidget(multi);
    // Left empty here. It gets its pixmap only after the page is shown and the popup is opened and
    // searched, so the captured panel sits in the page picture under the first selector.
    auto* popup_shot = new QLabel;
    left->addWidget(popup_shot);
    auto* single = new MultiSelect(QStringLiteral("Oturum"), {}, true, "brand", true);
    // Items here are pairs, and set_selected is given "s2", the first member of the second pair,
    // whose second member is "Oturum 2".
    single->set_items(MultiSelect::Items{{"s1", "Oturum 1"}, {"s2", "Oturum 2"}});
    single->set_selected({"s2"});
    single->setFixedWidth(300);
    left->addWidget(single);
    left->addStretch(1);
    columns->addWidget(left_card, 0, Qt::AlignTop);

    // Middle: chips, chip input, segmented control, switches, editors.
    auto* mid_card = card();
    auto* mid = new QVBoxLayout(mid_card);
    mid->setContentsMargins(14, 14, 14, 14);
    mid->setSpacing(10);
    mid->addWidget(sec(QStringLiteral("CHIPS")));
    auto* chip_row = new QHBoxLayout;
    chip_row->setSpacing(6);
    chip_row->addWidget(new Chip(QStringLiteral("rapor.xlsx")));
    chip_row->addWidget(new Chip(QStringLiteral("sabit"), false));
    chip_row->addWidget(new Chip(QStringLiteral("yeşil"), true, "green", tint("green", 0.13)));
    chip_row->addWidget(new AddChip(QStringLiteral("+ Ekle")));
    chip_row->addStretch(1);
    mid->addLayout(chip_row);
    auto* chips = new ChipInput(QStringLiteral("Anahtar kelime ekle"));
    chips->set_items({QString::fromUtf8("kuaför"), "berber", "Straße", "STRASSE", "diş hekimi"});
    chips->setFixedWidth(360);
    mid->addWidget(chips);
    mid->addWidget(new Segmented({{"xlsx", "Excel"}, {"csv", "CSV"}, {"pdf", "PDF"}}, QStringLiteral("csv")));
    mid->addWidget(new LabeledSwitch(QStringLiteral("Yalnızca e-postalı kayıtlar"), true));
    mid->addWidget(new LabeledSwitch(QStringLiteral("Tekrar edenleri gizle")));
    // The 45 here and the 9 and 5 below are the values the settings section's summary repeats as
    // fixed text. That summary is not read from these editors, so changing one means changing the
    // other.
    mid->addWidget(form_row(QStringLiteral("Gecikme (sn)"), num_spin(1, 600, 45), 110));
    mid->addWidget(form_row(QStringLiteral("Başlangıç"), time_edit(9, 5), 110));
    auto* search = new SearchField;
    search->setPlaceholderText(QStringLiteral("Ara..."));
    search->setFixedHeight(30);
    mid->addWidget(search);
    mid->addWidget(new KitCheckBox(QStringLiteral("Onay kutusu")));
    auto* ticked = new KitCheckBox(QStringLiteral("İşaretli onay kutusu"));
    ticked->setChecked(true);
    mid->addWidget(ticked);
    mid->addStretch(1);
    columns->addWidget(mid_card, 0, Qt::AlignTop);

    // Right: sections, open and closed.
    auto* right_card = card();
    right_card->setFixedWidth(320);
    auto* right = new QVBoxLayout(right_card);
    right->setContentsMargins(10, 10, 10, 10);
    right->setSpacing(4);
    // The summary is a callable returning fixed text, and the action's handler is an empty lambda,
    // so pressing it does nothing.
    auto* open = new CollapsibleSection(QStringLiteral("ANAHTAR KELİMELER"), "TAG", [] { return QStringLiteral("3 kelime"); },
                                        std::nullopt, true, SectionAction{"ADD", QStringLiteral("Ekle"), [] {}});
    open->body_layout->addWidget(lab(QStringLiteral("kuaför, berber, diş hekimi"), 12, 400, "ink", true));
    right->addWidget(open);
    auto* closed = new CollapsibleSection(QStringLiteral("KONUM"), "GLOBE",
                                          [] { return QStringLiteral("Türkiye · İstanbul, Ankara, İzmir, Bursa, Antalya"); },
                                          std::nullopt, false);
    // The closed section is given a body label, while the settings section below gets no body
    // content at all.
    closed->body_layout->addWidget(lab(QStringLiteral("hidden")));
    right->addWidget(closed);
    auto* settings = new CollapsibleSection(QStringLiteral("ARAMA AYARLARI"), "SETTING",
                                            [] { return QStringLiteral("45 sn · 09:05"); }, std::nullopt, false);
    right->addWidget(settings);
    right->addStretch(1);
    columns->addWidget(right_card, 0, Qt::AlignTop);
    columns->addStretch(1);

    // Takes the larger of the hint and 1100 by 560 in each dimension. For example, a hint of 1240
    // by 500 gives 1240 by 560.
    page->resize(page->sizeHint().expandedTo(QSize(1100, 560)));
    page->show();
    // Five event-loop passes let the show, polish and layout events posted above run before
    // anything is refreshed or grabbed.
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
    // The two closed sections refresh their summaries only after the page has been shown and laid
    // out. The open section is not refreshed here.
    closed->refresh_summary();
    settings->refresh_summary();
    // The popup is opened and "an" is typed into its search field. The following event passes let
    // it react before it is grabbed.
    multi->open_popup();
    multi->popup()->search()->setText(QStringLiteral("an"));
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
    // Only the popup is grabbed, and its picture is copied into the placeholder label in the left
    // card.
    popup_shot->setPixmap(multi->popup()->grab());
    // Hidden before the page grab, then events run again so the page repaints with the label's new
    // pixmap.
    multi->popup()->hide();
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
    // The image is copied out first, because deleting the page also deletes every widget laid out
    // in it.
    const QImage picture = page->grab().toImage();
    delete page;
    CollapsibleSection::persist = true;
    return picture;
}

}  // namespace qv::kit_gallery
