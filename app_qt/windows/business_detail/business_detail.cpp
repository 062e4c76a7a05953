/*
 * Builds the business detail window, a modal that shows one business record. Its cards appear top
 * to bottom: the record's contact fields (phone, website, e-mail and Maps as clickable links), up
 * to three photo thumbnails, an AI analysis card and up to five customer reviews. The constructor
 * builds the cards and then starts a background download of the thumbnails, whose images come back
 * through on_photo by index into photo_cells. The AI flow goes from start_analysis to a background
 * library call, then to show_error or to handle_reply and show_result; the analysing_ flag and the
 * button's enabled state block a second run while one is in flight. The accepted analysis text is
 * kept in last_analysis_ and feeds the TXT, PDF and copy actions, and MailChooser is a small modal
 * offering several ways to use the e-mail address.
 */
#include "app_qt/windows/business_detail/business_detail.h"

#include <QApplication>
#include <QClipboard>
#include <QDesktopServices>
#include <QFile>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QMouseEvent>
#include <QScreen>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

#include "app/common/i18n.h"
#include "app/common/pytext.h"
#include "app/export_manager/columns.h"
#include "app/export_manager/review_records.h"
#include "app/freshness/freshness.h"
#include "app_qt/core/bridge.h"
#include "app_qt/core/dialogs.h"
#include "app_qt/core/qtext.h"
#include "app_qt/core/theme.h"
#include "app_qt/core/widgets/emoji.h"
#include "app_qt/core/widgets/labels.h"
#include "app_qt/core/widgets/tables.h"
#include "app_qt/windows/business_detail/analysis_pdf.h"
#include "app_qt/windows/business_detail/detail_core.h"

namespace qv::business_detail {

namespace {

using ui_kit::c;
using ui_kit::lab;

// Reads a field as display text. A missing or null key gives an empty string, a string is returned
// as it stands, and any other JSON value such as a number or bool is turned into text by
// pyjson::text_form. Callers treat the empty result as "not present", for example to show a dash
// or to leave a row unlinked.
std::string text_of(const Json& record, const char* key) {
    const auto it = record.find(key);
    if (it == record.end() || it->is_null()) return {};
    return it->is_string() ? it->get<std::string>() : pyjson::text_form(*it);
}

// DETAIL_MAX_REVIEWS is the limit passed to extract_reviews. MAX_THUMBS caps both the thumbnail
// cells built and the URLs sent to the background download, and THUMB_W/THUMB_H fix each cell's
// size.
constexpr int DETAIL_MAX_REVIEWS = 5;
constexpr std::size_t MAX_THUMBS = 3;
constexpr int THUMB_W = 210;
constexpr int THUMB_H = 140;

// Returns a lighter red on the dark theme so error text stays readable there; it is read when the
// error label is created.
QString error_colour() { return ui_kit::is_dark() ? "#ff8888" : "#DC2626"; }

}  // namespace

// Passes the text through lead_icon and builds the button from the text and icon it returns: a
// brand button when primary, a soft one otherwise. The height is capped at 34 px whatever the
// caller asks, and width only sets a minimum when it is positive.
ui_kit::VButton* solid_btn(const QString& text, int height, bool primary, int width) {
    const ui_kit::LeadIcon lead = ui_kit::lead_icon(text);
    const int h = std::min(height, 34);
    ui_kit::VButton* button = primary ? ui_kit::brand_btn(lead.text, lead.icon, h) : ui_kit::soft_btn(lead.text, lead.icon, h);
    if (width > 0) button->setMinimumWidth(width);
    return button;
}

// Only URLs that is_web_url accepts are handed to the desktop; anything else is dropped without
// feedback. The second argument is ignored, so callers passing 0 or 2 get the same behaviour.
void open_url(const QUrl& url, int /*new_window*/) {
    if (is_web_url(url)) QDesktopServices::openUrl(url);
}

// When tel_url cannot build a valid URL from the number, nothing is opened.
void open_tel(const std::string& phone) {
    const QUrl url = tel_url(phone);
    if (url.isValid()) QDesktopServices::openUrl(url);
}

ClickLabel::ClickLabel(const QString& text, QWidget* parent) : QLabel(text, parent) {}

// Emits clicked only for the left button, and still passes the event on to QLabel so mouse
// selection keeps working on selectable labels.
void ClickLabel::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) emit clicked();
    QLabel::mousePressEvent(event);
}

// ---- e-mail chooser ----

MailChooser::MailChooser(QWidget* parent, const QString& address)
    : BaseModal(parent, TE(qv::tr("📧  E-posta Gönder")), 460, 280), address_(address) {
    // Content is centred horizontally inside the body layout provided by BaseModal.
    auto* layout = body_layout;
    layout->setAlignment(Qt::AlignHCenter);
    layout->addWidget(lab(TE(qv::tr("📧  E-posta Gönder")), 15, 600, "ink", false, Qt::AlignHCenter));
    auto* field = new QLineEdit(address);
    field->setReadOnly(true);
    field->setAlignment(Qt::AlignHCenter);
    field->setFixedHeight(36);
    // The read-only address uses a monospaced 16 px font so each character can be checked before
    // copying.
    QFont mono("Liberation Mono");
    mono.setPixelSize(16);
    field->setFont(mono);
    ui_kit::themed(field, [] {
        return QString("QLineEdit{background:%1;border:1px solid %2;border-radius:8px;color:%3;}")
            .arg(c("soft"), c("line"), c("ink"));
    });
    layout->addWidget(field);
    layout->addWidget(lab(Q(qv::tr("Bu adresi nasıl kullanmak istersiniz?")), 12, 400, "sub", false, Qt::AlignHCenter));
    auto* row1 = new QHBoxLayout;
    copy_btn = solid_btn(Q(qv::tr("📋  Kopyala")), 32, true, 150);
    gmail_btn = solid_btn(Q(qv::tr("✉  Gmail'de Aç")), 32, false, 150);
    row1->addStretch();
    row1->addWidget(copy_btn);
    row1->addWidget(gmail_btn);
    row1->addStretch();
    auto* row2 = new QHBoxLayout;
    outlook_btn = solid_btn(Q(qv::tr("📨  Outlook Web'de Aç")), 32, false, 170);
    app_btn = solid_btn(Q(qv::tr("🖥  Mail Uygulaması")), 32, false, 150);
    row2->addStretch();
    row2->addWidget(outlook_btn);
    row2->addWidget(app_btn);
    row2->addStretch();
    layout->addLayout(row1);
    layout->addLayout(row2);
    // The status line starts empty. Its colour lives in the dynamic "tone" property so that the
    // themed callback below can re-apply it.
    status = lab({}, 12, 400, "sub", true, Qt::AlignHCenter);
    status->setTextFormat(Qt::PlainText);
    status->setObjectName("mailStatus");
    // The status keeps its green or red across theme switches.
    ui_kit::themed(status, [this] {
        // An empty tone, meaning no action has run yet, falls back to the theme's "sub" colour.
        const QString tone = status->property("tone").toString();
        return QString("#mailStatus{color:%1;background:transparent;}").arg(tone.isEmpty() ? c("sub") : tone);
    });
    layout->addWidget(status);

    // On success the address is copied and confirmed in green. With no clipboard the status turns
    // red and the dialog stays open so another option can be picked.
    connect(copy_btn, &QPushButton::clicked, this, [this] {
        QClipboard* clipboard = QGuiApplication::clipboard();
        if (clipboard) {
            clipboard->setText(address_);
            status->setText(Q(qv::tr("Panoya kopyalandı:")) + " " + address_);
            set_status_tone("#10b981");
        } else {
            status->setText(Q(qv::tr("Kopyalanamadı:")) + " clipboard");
            set_status_tone("#ef4444");
        }
    });
    // Each web-mail button opens its compose URL and closes the dialog 300 ms later whatever the
    // outcome, since open_url reports nothing back.
    connect(gmail_btn, &QPushButton::clicked, this, [this] { open_and_close(gmail_compose_url(address_)); });
    connect(outlook_btn, &QPushButton::clicked, this, [this] { open_and_close(outlook_compose_url(address_)); });
    // The mail app closes the dialog only when openUrl reports success. Otherwise the dialog stays
    // open with a red message.
    connect(app_btn, &QPushButton::clicked, this, [this] {
        if (QDesktopServices::openUrl(mailto_url(address_))) {
            QTimer::singleShot(300, this, [this] { accept(); });
        } else {
            status->setText(Q(qv::tr("Mail uygulaması açılamadı")));
            set_status_tone("#ef4444");
        }
    });
    // Centres the 460×280 dialog over the parent window: 230 and 140 are half its width and half
    // its height.
    if (parent) {
        const QPoint centre = parent->window()->geometry().center();
        move(centre.x() - 230, centre.y() - 140);
    }
}

// Stores the colour and applies it at once. The themed callback in the constructor rebuilds the
// same #mailStatus rule from this property on theme changes, so both places must keep the same
// selector.
void MailChooser::set_status_tone(const QString& colour) {
    status->setProperty("tone", colour);
    status->setStyleSheet(QString("#mailStatus{color:%1;background:transparent;}").arg(colour));
}

// The delayed accept is tied to this dialog as its context object, so Qt drops it if the dialog is
// destroyed before the 300 ms pass.
void MailChooser::open_and_close(const QUrl& url) {
    open_url(url, 2);
    QTimer::singleShot(300, this, [this] { accept(); });
}

// ---- the detail window ----

std::function<void(MailChooser&)>& BusinessDetailModal::mail_chooser_hook() {
    // A function-local static shared by every detail window. When it is set, open_mail_chooser
    // hands the chooser to it instead of running exec, so the dialog can be driven without a modal
    // loop.
    static std::function<void(MailChooser&)> hook;
    return hook;
}

BusinessDetailModal::BusinessDetailModal(QWidget* parent, Json business, AiAccess ai, std::function<void()> on_close,
                                         bool auto_show, PhotoFetchOptions photo_options)
    : BaseModal(parent, [&business] {
          // The title is computed in the base initialiser from the parameter, before business is
          // moved into business_, so reading it here is valid. An empty title falls back to a
          // translated default, and the result is cut to 50 characters by pytext::left.
          std::string title = text_of(business, "title");
          if (title.empty()) title = qv::tr("İşletme Detayı");
          return Q(pytext::left(title, 50));
      }(), 820, 720),
      business_(std::move(business)),
      ai_(std::move(ai)) {
    // The window deletes itself when closed and blocks input to the whole application while it is
    // shown.
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowModality(Qt::ApplicationModal);
    // on_close is copied into the lambda and runs on BaseModal's closed signal.
    if (on_close) connect(this, &BaseModal::closed, this, [on_close] { on_close(); });
    QVBoxLayout* layout = scroll_body();
    // The horizontal scroll bar is switched off, which is why the value labels in build_info cap
    // their widths or may shrink.
    if (auto* area = findChild<QScrollArea*>()) area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    layout->setContentsMargins(0, 0, 10, 8);
    layout->setSpacing(6);
    build_info(layout);
    // Any failure while extracting photos counts as "no photos", so the photo card is left out
    // instead of the window failing.
    try {
        photos_ = extract_photos(business_);
    } catch (...) {
        photos_.clear();
    }
    if (!photos_.empty()) build_photos(layout);
    build_ai(layout);
    build_reviews(layout);
    layout->addStretch();
    add_footer_button(Q(qv::tr("Kapat")), [this] { close(); }, "ghost", ui_kit::NamedIcon(), true);

    // Only the first MAX_THUMBS URLs are copied into the task, which captures copies and the
    // deliver wrapper rather than touching members. Downloads run one after another, and a failed
    // fetch is delivered as a null QImage, which on_photo turns into the fallback text. For
    // example, with 5 photos the task holds 3 URLs and delivers indexes 0 to 2, matching
    // photo_cells.
    if (!photos_.empty()) {
        std::vector<std::string> urls(photos_.begin(), photos_.begin() + std::min(photos_.size(), MAX_THUMBS));
        auto deliver = ui_kit::ui_cb(this, std::function<void(std::size_t, QImage)>(
                                               [this](std::size_t i, QImage image) { on_photo(i, image); }));
        ui_kit::run_bg(
            [urls, photo_options, deliver] {
                for (std::size_t i = 0; i < urls.size(); ++i) {
                    const auto image = fetch_thumbnail(urls[i], photo_options);
                    deliver(i, image.value_or(QImage()));
                }
            },
            {}, {}, "thumb-dl");
    }
    // With auto_show false the caller is left to show the window itself.
    if (auto_show) {
        show();
        raise();
        activateWindow();
    }
}

// Uses the same blue pair as the failed-thumbnail text in build_photos.
QString BusinessDetailModal::link_colour() const { return ui_kit::is_dark() ? "#60a5fa" : "#2563EB"; }

// Adds a heading label and then a card below it, and returns the card's inner layout.
// build_reviews relies on this order, because after the call the heading is the second-to-last
// item of the outer layout.
QVBoxLayout* BusinessDetailModal::titled_card(QVBoxLayout* layout, const QString& title) {
    QLabel* head = lab(title, 12, 600, "ink");
    head->setContentsMargins(2, 8, 0, 0);
    layout->addWidget(head);
    ui_kit::SoftCard* card = ui_kit::card(12, false);
    auto* inner = new QVBoxLayout(card);
    inner->setContentsMargins(12, 10, 12, 12);
    inner->setSpacing(8);
    layout->addWidget(card);
    return inner;
}

void BusinessDetailModal::build_info(QVBoxLayout* layout) {
    QVBoxLayout* inner = titled_card(layout, Q(qv::tr("İşletme Bilgileri")));
    auto* grid = new QGridLayout;
    grid->setHorizontalSpacing(10);
    grid->setVerticalSpacing(6);
    inner->addLayout(grid);
    int row = 0;
    // Each call puts the fixed-width name in column 0 and the value in column 1, then moves to the
    // next row.
    const auto add_row = [&](const QString& label, QWidget* value) {
        QLabel* name = lab(label, 12, 600, "sub");
        name->setFixedWidth(140);
        name->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        grid->addWidget(name, row, 0);
        grid->addWidget(value, row, 1);
        ++row;
    };
    // An empty value shows an em dash. PlainText keeps record text from being read as rich text.
    // Non-wrapping values get an Ignored horizontal policy so a long URL can be squeezed instead
    // of widening the window.
    const auto value_label = [](const std::string& text, bool wrap = true) {
        auto* value = new ClickLabel(text.empty() ? QString::fromUtf8("—") : Q(text));
        value->setTextFormat(Qt::PlainText);
        value->setFont(ui_kit::qfont(13, 400));
        value->setWordWrap(wrap);
        // At most 600 px; narrower when the window leaves less, so nothing scrolls sideways.
        value->setMaximumWidth(600);
        if (!wrap) value->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        value->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        value->setTextInteractionFlags(Qt::TextSelectableByMouse);
        return value;
    };
    // Selection is switched off so a press acts only as a click, and the label is styled as an
    // underlined link in the given colour.
    const auto as_link = [this](ClickLabel* value, const QString& colour, std::function<void()> action) {
        value->setTextInteractionFlags(Qt::NoTextInteraction);
        value->setCursor(Qt::PointingHandCursor);
        value->setStyleSheet(QString("color:%1;text-decoration:underline;background:transparent;").arg(colour));
        connect(value, &ClickLabel::clicked, this, std::move(action));
    };
    add_row(Q(qv::tr("İşletme:")), value_label(text_of(business_, "title")));
    add_row(Q(qv::tr("Kategori:")), value_label(text_of(business_, "category")));
    add_row(Q(qv::tr("Adres:")), value_label(text_of(business_, "address")));

    const std::string phone = text_of(business_, "phone");
    phone_value = value_label(phone);
    // Only non-empty values become links; each lambda captures its own copy of the value.
    if (!phone.empty()) as_link(phone_value, c("brand"), [phone] { open_tel(phone); });
    add_row(Q(qv::tr("Telefon:")), phone_value);

    const std::string website = text_of(business_, "website");
    website_value = value_label(website, false);
    // The raw website text goes through website_url before opening, and open_url then drops it if
    // it is not a web URL.
    if (!website.empty()) as_link(website_value, link_colour(), [website] { open_url(website_url(website), 2); });
    add_row(Q(qv::tr("Website:")), website_value);

    const std::string email = text_of(business_, "email");
    email_value = value_label(email);
    // The e-mail link opens the chooser, which reads "email" from business_ again rather than
    // using this captured value.
    if (!email.empty()) as_link(email_value, link_colour(), [this] { open_mail_chooser(); });
    add_row(Q(qv::tr("E-posta:")), email_value);

    const auto rating = record_rating(business_);
    const auto count = record_reviews_count(business_);
    // The rating row appears when either value is present; a missing count shows as 0, for example
    // "… (0 yorum)" when only a rating exists.
    if (rating || count) {
        auto* holder = new QWidget;
        auto* row_layout = new QHBoxLayout(holder);
        row_layout->setContentsMargins(0, 0, 0, 0);
        row_layout->setSpacing(4);
        auto* star = new QLabel;
        star->setPixmap(ui_kit::star_pix(13));
        row_layout->addWidget(star);
        QLabel* text = lab(Q(rating_text(business_) + "  (" + std::to_string(count.value_or(0)) + " " +
                             qv::tr("yorum") + ")"),
                           13, 400, "ink");
        text->setMaximumWidth(560);
        row_layout->addWidget(text);
        row_layout->addStretch();
        add_row(Q(qv::tr("Puan:")), holder);
    }
    std::string recent;
    // Failures of recent_rating_text count as no recent rating, and the row is left out.
    try {
        recent = export_manager::recent_rating_text(business_);
    } catch (...) {
        recent.clear();
    }
    if (!recent.empty()) add_row(Q(qv::tr("Son 5 Yorum Puanı:")), value_label(recent));

    const std::string maps = text_of(business_, "google_maps_link");
    if (!maps.empty()) {
        // Long links are cut to 80 characters (as counted by pytext::length) plus "..." for
        // display only; the click still opens the full link through web_link.
        const std::string shown = pytext::length(maps) > 80 ? pytext::left(maps, 80) + "..." : maps;
        maps_value = value_label(shown, false);
        maps_value->setFont(ui_kit::qfont(12, 400));
        as_link(maps_value, link_colour(), [maps] { open_url(web_link(maps), 0); });
        add_row(Q(qv::tr("Maps:")), maps_value);
    }
}

// Builds one placeholder cell per thumbnail, up to MAX_THUMBS. Each cell is recorded in
// photo_cells with photo_loaded false, in the same order as the URLs handed to the download, so
// the index in on_photo picks the right cell.
void BusinessDetailModal::build_photos(QVBoxLayout* layout) {
    QVBoxLayout* inner = titled_card(layout, Q(qv::tr("Fotoğraflar")));
    auto* head = ui_kit::icon_label("PHOTO", Q(std::to_string(photos_.size()) + " " + qv::tr("Fotoğraf:")), 12, 600, "sub");
    inner->addWidget(head);
    auto* row = new QHBoxLayout;
    row->setSpacing(8);
    for (std::size_t i = 0; i < std::min(photos_.size(), MAX_THUMBS); ++i) {
        auto* cell = new ClickLabel(TE(qv::tr("⏳  Yükleniyor…")));
        cell->setFixedSize(THUMB_W, THUMB_H);
        cell->setAlignment(Qt::AlignCenter);
        cell->setFont(ui_kit::qfont(13));
        cell->setCursor(Qt::PointingHandCursor);
        cell->setObjectName("thumbCell");
        // The callback reads the "failed" property so a failed cell keeps its link colour across
        // theme switches.
        ui_kit::themed(cell, [cell] {
            // A cell whose photo failed shows its link in the link colour.
            const bool failed = cell->property("failed").toBool();
            return QString("#thumbCell{background:%1;border:1px solid %2;border-radius:8px;color:%3;}")
                .arg(c("page"), ui_kit::is_dark() ? "#374151" : c("line"),
                     failed ? (ui_kit::is_dark() ? "#60a5fa" : "#2563EB") : c("sub"));
        });
        const std::string url = photos_[i];
        // Clicking a cell opens its full photo URL whether or not the thumbnail loaded.
        connect(cell, &ClickLabel::clicked, this, [url] { open_url(web_link(url), 0); });
        photo_cells.push_back(cell);
        photo_loaded.push_back(false);
        row->addWidget(cell);
    }
    row->addStretch();
    inner->addLayout(row);
    // The extra link counts the photos beyond the thumbnails (7 photos gives "(4 adet)") and opens
    // the Maps link when there is one, otherwise the first photo.
    if (photos_.size() > MAX_THUMBS) {
        auto* more = new ClickLabel(Q(qv::tr("Daha fazla fotoğraf") + "  (" + std::to_string(photos_.size() - MAX_THUMBS) +
                                      " " + qv::tr("adet") + ")"));
        more->setFont(ui_kit::qfont(13));
        more->setCursor(Qt::PointingHandCursor);
        more->setStyleSheet(QString("color:%1;text-decoration:underline;background:transparent;").arg(link_colour()));
        const std::string maps = text_of(business_, "google_maps_link");
        const std::string target = maps.empty() ? photos_.front() : maps;
        connect(more, &ClickLabel::clicked, this, [target] { open_url(web_link(target), 0); });
        inner->addWidget(more);
    }
}

void BusinessDetailModal::on_photo(std::size_t index, const QImage& image) {
    // An index beyond the cells, or an empty entry, is ignored.
    if (index >= photo_cells.size() || !photo_cells[index]) return;
    ClickLabel* cell = photo_cells[index];
    // A valid image replaces the placeholder text with the pixmap and marks the slot loaded.
    if (!image.isNull()) {
        cell->setText({});
        cell->setPixmap(QPixmap::fromImage(image));
        photo_loaded[index] = true;
    } else {
        // A null image shows the fallback text, sets "failed" so the themed callback keeps the
        // link colour, and applies that style at once.
        cell->setText(TE(qv::tr("📷\nFotoğrafı aç →")));
        cell->setProperty("failed", true);
        cell->setStyleSheet(QString("#thumbCell{background:%1;border:1px solid %2;border-radius:8px;color:%3;}")
                                .arg(c("page"), ui_kit::is_dark() ? "#374151" : c("line"), link_colour()));
    }
}

void BusinessDetailModal::build_ai(QVBoxLayout* layout) {
    // Builds the AI card: the quota label stays empty until a reply carries quota numbers, and
    // analysis_area holds whatever clear_analysis_area last left behind.
    QVBoxLayout* inner = titled_card(layout, Q(qv::tr("Detaylı AI Analizi")));
    quota_label = lab({}, 12, 600, "sub");
    inner->addWidget(quota_label);
    ai_button = solid_btn(Q(qv::tr("🤖  Detaylı AI Analizi Yap")), 34, true);
    auto* row = new QHBoxLayout;
    row->addWidget(ai_button);
    row->addStretch();
    inner->addLayout(row);
    QLabel* hint = lab(Q(qv::tr("Bu butona basarak yapay zeka ile işletme hakkında detaylı analiz alabilirsin: müşteri "
                                "profili, sektör konumu, güçlü/zayıf yönler, yorum analizi, sosyal medya tahmini ve "
                                "pazarlama önerileri.")),
                       11, 400, "mute", true);
    QFont italic = hint->font();
    italic.setItalic(true);
    hint->setFont(italic);
    inner->addWidget(hint);
    analysis_area = new QWidget;
    analysis_area->setAttribute(Qt::WA_TranslucentBackground);
    auto* area_layout = new QVBoxLayout(analysis_area);
    area_layout->setContentsMargins(0, 4, 0, 0);
    area_layout->setSpacing(6);
    inner->addWidget(analysis_area);
    connect(ai_button, &QPushButton::clicked, this, [this] { start_analysis(); });
    if (!ai_.library) {
        // Without the AI library the analysis cannot start; the card says so instead of failing.
        ai_button->setEnabled(false);
        QLabel* off = lab(Q(qv::tr("AI özellikleri kapalı: AI bileşeni yüklenemedi.")), 12, 600, "sub", true);
        area_layout->addWidget(off);
    }
}

// Nulls error_label and result_box first because their widgets are about to go. Widgets are
// deleted later through deleteLater, while the layout items are deleted at once. Each path that
// shows new content calls this first, so the area holds at most one of the waiting text, the error
// or the result.
void BusinessDetailModal::clear_analysis_area() {
    error_label = nullptr;
    result_box = nullptr;
    QLayout* layout = analysis_area->layout();
    while (QLayoutItem* item = layout->takeAt(0)) {
        if (QWidget* widget = item->widget()) widget->deleteLater();
        delete item;
    }
}

void BusinessDetailModal::start_analysis() {
    // Returns early while a run is in flight or when there is no library. The button stays
    // disabled and relabelled until show_error or handle_reply resets it.
    if (analysing_ || !ai_.library) return;
    analysing_ = true;
    ai_button->setEnabled(false);
    ai_button->setText(TE(qv::tr("🤖  Analiz ediliyor...")));
    clear_analysis_area();
    QLabel* waiting = lab(TE(qv::tr("🔍  AI işletme analizi yapıyor — Google'da araştırıyor, yorum analizi yapıyor, "
                                   "rakip karşılaştırması çıkarıyor...\nBu detaylı analiz 30-90 saniye sürebilir, "
                                   "lütfen bekleyin.")),
                          12, 400, "sub", true);
    QFont italic = waiting->font();
    italic.setItalic(true);
    waiting->setFont(italic);
    analysis_area->layout()->addWidget(waiting);

    // Credentials are read on the calling thread before the task starts. With no provider they are
    // empty, and the task then returns the missing-account error without calling the library.
    const ai_service_loader::Credentials who = ai_.credentials ? ai_.credentials() : ai_service_loader::Credentials{};
    struct Outcome {
        std::string error;
        ai_service_loader::Reply reply;
    };
    // The task captures the library pointer, the credentials and a copy of the record, so it does
    // not read the window's members while it runs.
    const ai_service_loader::AiLibrary* library = ai_.library;
    ui_kit::run_bg(
        this,
        [library, who, record = business_]() -> Outcome {
            if (who.account_key.empty() || who.machine_id.empty()) {
                return {qv::tr("Hesap bilgileri eksik (lisans anahtarı veya makine kimliği)."), std::nullopt};
            }
            return {{}, library->analyze_business(who, ai_business_payload(record))};
        },
        [this](Outcome outcome) {
            // A non-empty error string from the task goes to show_error; otherwise the library
            // reply is examined by handle_reply.
            if (!outcome.error.empty()) {
                show_error(Q(outcome.error));
            } else {
                handle_reply(outcome.reply);
            }
        },
        [this](std::exception_ptr error, std::string) {
            // An exception escaping the task is shown as "Beklenmeyen hata:" with its message, or
            // "?" when the thrown value is not a std::exception. Every outcome ends in show_error
            // or handle_reply, and both re-enable the button.
            std::string what;
            try {
                std::rethrow_exception(error);
            } catch (const std::exception& e) {
                what = e.what();
            } catch (...) {
                what = "?";
            }
            show_error(Q(qv::tr("Beklenmeyen hata:") + " " + what));
        },
        "ai-analyze");
}

void BusinessDetailModal::show_error(const QString& text) {
    clear_analysis_area();
    // Emoji are stripped from the message before display. Resetting analysing_ and the button lets
    // the user retry.
    QString clean = ui_kit::strip_emoji(text);
    error_label = lab(clean, 12, 600, error_colour(), true);
    error_label->setTextFormat(Qt::PlainText);
    error_label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    analysis_area->layout()->addWidget(error_label);
    analysing_ = false;
    ai_button->setEnabled(true);
    ai_button->setText(TE(qv::tr("🤖  Tekrar Analiz Et")));
}

void BusinessDetailModal::handle_reply(const ai_service_loader::Reply& reply) {
    clear_analysis_area();
    // A missing or non-object reply is treated as an empty object, which then fails the success
    // check.
    const Json data = reply && reply->is_object() ? *reply : Json::object();
    const auto success = data.find("success");
    // success must be the boolean true: {"success":"true"} or {"success":1} count as failure. A
    // truthy message, converted to text if it is not a string, is shown; otherwise a generic
    // server error.
    if (success == data.end() || !success->is_boolean() || !success->get<bool>()) {
        const auto message = data.find("message");
        const bool has_message = message != data.end() && pyjson::truthy(*message);
        show_error(has_message ? Q(message->is_string() ? message->get<std::string>() : pyjson::text_form(*message))
                               : Q(qv::tr("Sunucudan beklenmedik cevap")));
        return;
    }
    const auto found = data.find("analysis");
    // The analysis must be a string. It is trimmed, so an all-whitespace answer gets the
    // empty-reply error.
    const std::string analysis =
        found != data.end() && found->is_string() ? pytext::strip(found->get<std::string>()) : std::string();
    if (analysis.empty()) {
        show_error(Q(qv::tr("AI boş cevap döndürdü.")));
        return;
    }
    // Stored before show_result, which reads it; the save and copy actions use the same text.
    last_analysis_ = analysis;
    const auto remaining = data.find("analysis_remaining");
    const auto quota = data.find("analysis_quota");
    // The quota appears only when both values are numbers; otherwise the label keeps its previous
    // text. The colour is "sub" above 5, amber from above 0 up to 5 and red at 0 or below. For
    // example remaining 3 with quota 20 gives "Kalan analiz hakkı: 3/20 işletme" in amber.
    if (remaining != data.end() && quota != data.end() && remaining->is_number() && quota->is_number()) {
        const double left = remaining->get<double>();
        const QString colour = left > 5 ? c("sub") : left > 0 ? QString("#F59E0B") : QString("#EF4444");
        quota_label->setText(Q(qv::tr("Kalan analiz hakkı:") + " " + pyjson::text_form(*remaining) + "/" +
                               pyjson::text_form(*quota) + " " + qv::tr("işletme")));
        quota_label->setStyleSheet(QString("color:%1;background:transparent;").arg(colour));
    }
    show_result();
    ai_button->setEnabled(true);
    ai_button->setText(TE(qv::tr("🔄  Tekrar Analiz Et")));
    analysing_ = false;
}

void BusinessDetailModal::show_result() {
    // Builds the result box: three action buttons above a read-only, 340 px high view of
    // last_analysis_. It is added to analysis_area, so the next clear_analysis_area removes it
    // with its buttons.
    auto* box = new QFrame;
    box->setObjectName("aiResultBox");
    ui_kit::themed(box, [] {
        return QString("#aiResultBox{background:%1;border:1px solid %2;border-radius:10px;}").arg(c("page"), c("line"));
    });
    auto* layout = new QVBoxLayout(box);
    layout->setContentsMargins(12, 10, 12, 12);
    layout->setSpacing(8);
    auto* head = new QHBoxLayout;
    head->addWidget(ui_kit::icon_label("ROBOT", TE(qv::tr("🤖  AI Analiz Sonucu")), 13, 600, "ink"));
    head->addStretch();
    ui_kit::VButton* txt = solid_btn(Q(qv::tr("📝 TXT")), 28);
    ui_kit::VButton* pdf = solid_btn(Q(qv::tr("📄 PDF")), 28);
    ui_kit::VButton* copy = solid_btn(Q(qv::tr("📋 Kopyala")), 28);
    txt->setObjectName("aiTxt");
    pdf->setObjectName("aiPdf");
    copy->setObjectName("aiCopy");
    head->addWidget(txt);
    head->addWidget(pdf);
    head->addWidget(copy);
    layout->addLayout(head);
    connect(txt, &QPushButton::clicked, this, [this] { save_txt(); });
    connect(pdf, &QPushButton::clicked, this, [this] { save_pdf(); });
    connect(copy, &QPushButton::clicked, this, [this] { copy_analysis(); });
    result_box = new QPlainTextEdit(Q(last_analysis_));
    result_box->setReadOnly(true);
    result_box->setFixedHeight(340);
    result_box->setFont(ui_kit::qfont(13));
    result_box->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    result_box->setObjectName("aiResultText");
    ui_kit::themed(result_box, [] {
        return QString("#aiResultText{border:none;border-radius:8px;padding:8px 10px;background:%1;color:%2;}")
            .arg(ui_kit::is_dark() ? "#0f1419" : c("soft"), c("ink"));
    });
    layout->addWidget(result_box);
    analysis_area->layout()->addWidget(box);
}

void BusinessDetailModal::copy_analysis() {
    // Does nothing before an analysis exists. A missing clipboard is reported in an error dialog
    // instead of a confirmation.
    if (last_analysis_.empty()) return;
    QClipboard* clipboard = QGuiApplication::clipboard();
    if (!clipboard) {
        ui_kit::error(this, Q(qv::tr("Hata")), Q(qv::tr("Kopyalama başarısız:")) + " clipboard");
        return;
    }
    clipboard->setText(Q(last_analysis_));
    ui_kit::info(this, Q(qv::tr("Kopyalandı")), Q(qv::tr("Analiz metni panoya kopyalandı.")));
}

template <class Write>
void BusinessDetailModal::save_report(const char* extension, const QString& filter, Write write, const QString& done_text) {
    if (last_analysis_.empty()) return;
    // One timestamp serves both the suggested file name and the written report, so they match.
    const auto now = freshness::now_local();
    const auto chosen = ui_kit::choose_save_file(this, {}, Q(report_file_name(business_, now, extension)), filter);
    // A cancelled save dialog ends the save silently.
    if (!chosen) return;
    QString path = *chosen;
    // Adds the extension when it is missing, compared without case: "rapor" becomes "rapor.pdf",
    // while "RAPOR.PDF" is kept.
    if (!path.endsWith(QString::fromLatin1(extension), Qt::CaseInsensitive)) path += QString::fromLatin1(extension);
    // The writer signals failure by throwing a std::exception. Its what() text goes into an error
    // dialog and no success message follows.
    try {
        write(path, now);
    } catch (const std::exception& e) {
        ui_kit::error(this, Q(qv::tr("Hata")), Q(e.what()));
        return;
    }
    ui_kit::info(this, Q(qv::tr("Kaydedildi")), done_text + "\n" + path);
}

void BusinessDetailModal::save_txt() {
    save_report(".txt", Q(qv::tr("Metin (*.txt)")),
                [this](const QString& path, freshness::DateTime now) {
                    // Opens with truncation and then checks that the file opened, every byte was
                    // written and the flush worked; any failing step throws with QFile's
                    // errorString. The file is closed when the QFile goes out of scope.
                    QFile file(path);
                    const std::string bytes = text_report(business_, last_analysis_, now);
                    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
                        file.write(bytes.data(), static_cast<qint64>(bytes.size())) !=
                            static_cast<qint64>(bytes.size()) ||
                        !file.flush()) {
                        throw std::runtime_error(file.errorString().toStdString());
                    }
                },
                Q(qv::tr("Analiz raporu kaydedildi:")));
}

void BusinessDetailModal::save_pdf() {
    save_report(".pdf", Q(qv::tr("PDF (*.pdf)")),
                [this](const QString& path, freshness::DateTime now) {
                    // write_analysis_pdf throws std::runtime_error with the cause when the file
                    // cannot be written, and save_report shows that text.
                    write_analysis_pdf(path, business_, last_analysis_, now);
                },
                Q(qv::tr("PDF rapor kaydedildi:")));
}

void BusinessDetailModal::open_mail_chooser() {
    // The chooser lives on the stack, so a hook must finish with it before returning. Without a
    // hook it runs as a modal dialog.
    MailChooser chooser(this, Q(text_of(business_, "email")));
    if (auto& hook = mail_chooser_hook()) {
        hook(chooser);
        return;
    }
    chooser.exec();
}

// ---- reviews ----

void BusinessDetailModal::build_reviews(QVBoxLayout* layout) {
    std::vector<export_manager::Review> reviews;
    try {
        // Failures while extracting reviews count as no reviews, and the card then falls back to
        // the count or the no-data text.
        reviews = export_manager::extract_reviews(business_, DETAIL_MAX_REVIEWS, true);
    } catch (...) {
        reviews.clear();
    }
    const long long total = record_reviews_count(business_).value_or(0);
    const auto rating = record_rating(business_);
    const long long shown = static_cast<long long>(reviews.size());
    std::string title = qv::tr("Müşteri Yorumları");
    // Title cases: 5 shown of 120 gives "(5 gösteriliyor / 120 toplam)". 3 shown with a total of 3
    // or none gives "(3)". None shown with a total of 40 gives "(40)". Nothing at all leaves the
    // bare title.
    if (shown > 0 && total > shown) {
        title += " (" + std::to_string(shown) + " " + qv::tr("gösteriliyor") + " / " + std::to_string(total) + " " +
                 qv::tr("toplam") + ")";
    } else if (shown > 0) {
        title += " (" + std::to_string(shown) + ")";
    } else if (total > 0) {
        title += " (" + std::to_string(total) + ")";
    }
    QVBoxLayout* inner = titled_card(layout, Q(title));
    // The heading is found by position: titled_card just added the heading and then the card, so
    // the item at count − 2 is the heading. Changing that order in titled_card breaks this lookup.
    reviews_title = qobject_cast<QLabel*>(layout->itemAt(layout->count() - 2)->widget());
    const std::string maps = text_of(business_, "google_maps_link");
    // Adds a button row that opens the Maps link; it is only called when that link is non-empty.
    const auto all_button = [&](const QString& text) {
        ui_kit::VButton* button = solid_btn(text, 32);
        connect(button, &QPushButton::clicked, this, [maps] { open_url(web_link(maps), 0); });
        auto* row = new QHBoxLayout;
        row->addWidget(button);
        row->addStretch();
        inner->addLayout(row);
    };
    if (!reviews.empty()) {
        int number = 0;
        for (const auto& review : reviews) {
            ++number;
            auto* bubble = new QFrame;
            bubble->setObjectName("reviewBubble");
            ui_kit::themed(bubble, [] { return QString("#reviewBubble{background:%1;border-radius:8px;}").arg(c("page")); });
            auto* b = new QVBoxLayout(bubble);
            b->setContentsMargins(12, 8, 12, 8);
            b->setSpacing(3);
            auto* head = new QHBoxLayout;
            head->setSpacing(6);
            std::optional<double> stars_value;
            // A number rating is used directly and a string one is parsed with stod, an unparsable
            // string giving 0. Any other type falls back to the business rating.
            if (review.rating.is_number()) {
                stars_value = review.rating.get<double>();
            } else if (review.rating.is_string()) {
                try {
                    stars_value = std::stod(review.rating.get<std::string>());
                } catch (...) {
                    stars_value = 0;
                }
            } else {
                stars_value = rating;
            }
            // Floored, then clamped to 0..5: 4.7 gives 4 stars and 7 gives 5. Zero, or no value at
            // all, shows no star row.
            const int stars = stars_value ? std::clamp(static_cast<int>(std::floor(*stars_value)), 0, 5) : 0;
            if (stars > 0) {
                auto* star_row = new QHBoxLayout;
                star_row->setSpacing(1);
                for (int i = 0; i < stars; ++i) {
                    auto* star = new QLabel;
                    star->setPixmap(ui_kit::star_pix(12));
                    star_row->addWidget(star);
                }
                head->addLayout(star_row);
            }
            const std::string author =
                review.author.empty() ? qv::tr("Anonim") + " #" + std::to_string(number) : review.author;
            QLabel* who = lab(Q(author), 12, 600, "ink");
            who->setTextFormat(Qt::PlainText);
            head->addWidget(who);
            std::string date;
            // A precise date is formatted by format_dmy, with the relative age appended when there
            // is one. Otherwise the raw date text is cut to 30 characters.
            if (review.precise && review.dt) {
                date = freshness::format_dmy(*review.dt);
                const std::string age = freshness::relative_text(review.dt);
                if (!age.empty()) date += "  ·  " + age;
            } else {
                date = pytext::left(review.date, 30);
            }
            if (!date.empty()) {
                QLabel* when = lab(Q("  ·  " + date), 12, 400, "sub");
                when->setTextFormat(Qt::PlainText);
                head->addWidget(when);
            }
            head->addStretch();
            b->addLayout(head);
            if (!review.text.empty()) {
                QLabel* text = lab(Q(review.text), 12, 400, "ink", true);
                text->setTextFormat(Qt::PlainText);
                text->setTextInteractionFlags(Qt::TextSelectableByMouse);
                b->addWidget(text);
            }
            // The owner reply is shown only when it has non-whitespace text; its caption adds the
            // reply date when one is known.
            if (!pytext::strip(review.reply).empty()) {
                b->addSpacing(2);
                auto* reply = new QFrame;
                reply->setObjectName("ownerReply");
                ui_kit::themed(reply, [] {
                    return QString("#ownerReply{background:%1;border:none;border-left:2px solid %2;border-radius:0;}")
                        .arg(c("card"), c("line"));
                });
                auto* r = new QVBoxLayout(reply);
                r->setContentsMargins(10, 4, 6, 4);
                r->setSpacing(2);
                std::string caption = qv::tr("İşletme yanıtı");
                if (review.reply_dt) caption += "  ·  " + freshness::format_dmy(*review.reply_dt);
                r->addWidget(lab(Q(caption), 11, 600, "sub"));
                QLabel* text = lab(Q(review.reply), 12, 400, "sub", true);
                text->setTextFormat(Qt::PlainText);
                text->setTextInteractionFlags(Qt::TextSelectableByMouse);
                r->addWidget(text);
                b->addWidget(reply);
            }
            inner->addWidget(bubble);
        }
        if (!maps.empty()) {
            // When more reviews exist than are shown, the button names the remainder, for example
            // 120 total and 5 shown gives "Diğer 115 …", followed by an italic hint. Otherwise a
            // generic button is shown.
            if (total > shown) {
                inner->addSpacing(8);
                all_button(Q("🔗 " + qv::tr("Diğer") + " " + std::to_string(total - shown) + " " +
                             qv::tr("yorumu Google'da görüntüle")));
                QLabel* hint = lab(Q(qv::tr("Yorumların tamamını okumak için butona tıklayın — işletmenin Google Maps "
                                            "sayfasına gider.")),
                                   11, 400, "sub", true);
                QFont italic = hint->font();
                italic.setItalic(true);
                hint->setFont(italic);
                inner->addWidget(hint);
            } else {
                inner->addSpacing(4);
                all_button(Q(qv::tr("🔗  Yorumların tamamını Google'da görüntüle")));
            }
        }
        return;
    }
    // No review texts but a known total: explains that only the count exists, adding the average
    // when a rating is present. With no total either, an italic no-data line is shown.
    if (total > 0) {
        std::string text = qv::tr("Bu işletmenin Google Maps'te toplam") + " " + std::to_string(total) + " " +
                           qv::tr("yorumu var.") + "\n" +
                           qv::tr("Yorum metinleri bu kayıt için Google tarafından döndürülmemiş (her iki modda da "
                                  "yorum getirilir).");
        if (rating) text += "\n\n" + qv::tr("Ortalama puan:") + " " + rating_text(business_) + "/5";
        QLabel* label = lab(Q(text), 13, 400, "ink", true);
        label->setTextFormat(Qt::PlainText);
        inner->addWidget(label);
    } else {
        QLabel* none = lab(Q(qv::tr("Bu işletme için yorum bilgisi yok.")), 13, 400, "sub", false, Qt::AlignHCenter);
        QFont italic = none->font();
        italic.setItalic(true);
        none->setFont(italic);
        none->setContentsMargins(0, 10, 0, 10);
        inner->addWidget(none);
    }
    // For records without shown reviews, the Maps button comes last whenever a link exists.
    if (!maps.empty()) all_button(Q(qv::tr("🔗  Yorumların tamamını Google'da görüntüle")));
}

}  // namespace qv::business_detail
