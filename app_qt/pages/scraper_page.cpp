/*
 * Builds and runs the scraping tab. On the left is a fixed-width scrolling form with the keywords,
 * the country, city and district choices, the result limit and the scrape mode. On the right is
 * the results table, with the run buttons, the export menu, a progress bar and the status lines
 * below it. Every outside service the page uses comes through a ScraperPageDeps value, which
 * default_scraper_page_deps fills and the constructor keeps its own copy of. The form rules chain
 * country to cities to districts through cached lists, and the collapsible sections show summaries
 * read from the same widgets. The results widget is either a DataViewer or a ViewerStub, so every
 * viewer call first checks which one it holds.
 */
#include "app_qt/pages/scraper_page.h"

#include <QCheckBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QScrollArea>
#include <QVBoxLayout>

#include <cmath>
#include <cstdio>
#include <exception>
#include <string>

#include "app/common/i18n.h"
#include "app/ai_service_loader/ai_service_loader.h"
#include "app/common/paths.h"
#include "app/db_manager/contacts.h"
#include "app/countries_cities/countries_cities.h"
#include "app/scraper_manager/scraper_manager.h"
#include "app/startup/version.h"
#include "app/system_detector/system_detector.h"
#include "app_qt/core/bridge.h"
#include "app_qt/core/dialogs.h"
#include "app_qt/core/qtext.h"
#include "app_qt/core/theme.h"
#include "app_qt/core/widgets/buttons.h"
#include "app_qt/core/widgets/controls.h"
#include "app_qt/core/widgets/emoji.h"
#include "app_qt/core/widgets/inputs.h"
#include "app_qt/core/widgets/labels.h"
#include "app_qt/core/widgets/menus.h"
#include "app_qt/core/widgets/sections.h"
#include "app_qt/core/widgets/status_line.h"
#include "app_qt/core/widgets/tables.h"
#include "app_qt/dialogs/keyword_manager.h"
#include "app_qt/dialogs/system_info.h"
#include "app_qt/pages/scraper_widgets.h"
#include "app_qt/windows/ai_assistant/ai_assistant.h"
#include "app_qt/windows/data_viewer/data_viewer.h"
#include "app_qt/windows/email_complete/email_complete.h"

namespace qv::scraper_page {

using namespace qv::ui_kit;
using scraper_widgets::BusyToast;
using scraper_widgets::KeywordChipsWidget;
using scraper_widgets::MultiSelectDropdown;

namespace {

// Converts each UTF-8 string with Q and keeps the order; the reserve only avoids regrowth.
QStringList qlist(const std::vector<std::string>& items) {
    QStringList out;
    out.reserve(static_cast<qsizetype>(items.size()));
    for (const std::string& s : items) out << Q(s);
    return out;
}

// The country names, read once.
const QStringList& country_names() {
    // A function-local static, so it is filled on the first call (thread-safe by the language).
    // The dropdown and the preselection loop in build_location share it.
    static const QStringList names = qlist(countries_cities::get_countries());
    return names;
}

// The status line the page starts with, which drop_fixed_limit_warning puts back.
QString ready_status() { return QStringLiteral("ℹ") + T(qv::tr("  Hazır. Başlatmak için Başlat butonuna tıklayın.")); }

// Forces plain text so a translated string is never read as rich text, and returns its argument so
// it can wrap lab() calls inline.
QLabel* plain(QLabel* label) {
    label->setTextFormat(Qt::PlainText);
    return label;
}

// The colour arrives as a UTF-8 "#rrggbb" literal and becomes the section's accent string.
scraper_small::ModeSection section(QString heading, const char* color, QStringList lines) {
    return {std::move(heading), QString::fromUtf8(color), std::move(lines)};
}

}  // namespace

// ---- mode dialog contents ----

std::vector<scraper_small::ModeSection> fast_mode_sections() {
    // The fast mode's info dialog has four sections: what it yields, what it leaves out, why it is
    // faster and when to choose it. show_mode_info_fast shows them.
    return {
        section(T(qv::tr("NELER GELİR")), "#3b82f6",
                {T(qv::tr("• Ad, kategori, adres, il/ilçe, TELEFON, web sitesi, konum + harita linki,")),
                 T(qv::tr("• Puan + yorum SAYISI, çalışma saatleri, fotoğraflar."))}),
        section(T(qv::tr("NELER GELMEZ")), "#ef4444",
                {T(qv::tr("• E-posta adresleri (web siteleri ziyaret edilmez),")),
                 T(qv::tr("• Yorum metinleri — Güncellik ve Excel \"Son Yorum\" boş kalır."))}),
        section(T(qv::tr("NEDEN HIZLI")), "#059669",
                {T(qv::tr("• E-posta turu yok + güçlü bilgisayarda daha çok eşzamanlı arama (en fazla 12, Tam Veri 8).")),
                 T(qv::tr("• Örnek ölçüm (137 işletme): Hızlı ~48 sn, Tam Veri ~78 sn → yaklaşık 1,6 kat hızlı."))}),
        section(T(qv::tr("NE ZAMAN")), "#f59e0b",
                {T(qv::tr("Telefon + website yeterliyse, e-postaya ihtiyaç yoksa.")), T(qv::tr("Hızlı, eksiksiz işletme listesi için."))}),
    };
}

// The full mode's dialog has four sections of its own, and show_mode_info_full opens it taller
// than the fast one.
std::vector<scraper_small::ModeSection> full_mode_sections() {
    return {
        section(T(qv::tr("NELER GELİR")), "#3b82f6",
                {T(qv::tr("• Hızlı moddaki tüm bilgiler (telefon, web, puan, yorum sayısı, konum…),")),
                 T(qv::tr("• E-POSTA adresleri — tarama SÜRERKEN toplanır, tabloda canlı görünür,")),
                 T(qv::tr("• İşletme başına son ~5 yorum: yazar, puan, KESİN tarih, işletme yanıtı,")),
                 T(qv::tr("• Güncellik bilgisi + Excel \"Son Yorum\" ve \"Yorumlar\" sayfası."))}),
        section(T(qv::tr("E-POSTA NASIL")), "#059669",
                {T(qv::tr("Web sitesinin ana sayfası + iletişim sayfaları zaman aşımlı ziyaret edilir")),
                 T(qv::tr("(takılmaz, ölü site atlanır); tarama bitince kalan siteler son turda taranır."))}),
        section(T(qv::tr("DETAY PANELİ")), "#3B6FF6",
                {T(qv::tr("İşletmeye ÇİFT TIKLAYINCA: fotoğraflar + son yorumlar")), T(qv::tr("+ tüm zengin bilgiler gösterilir."))}),
        section(T(qv::tr("SÜRE")), "#f59e0b",
                {T(qv::tr("Hızlı'dan yaklaşık 1,6 kat uzun sürer (yorumlar için en fazla 8 eşzamanlı arama")),
                 T(qv::tr("+ e-posta turu) — ama en zengin ve eksiksiz veri bu moddadır."))}),
    };
}

// Builds the hint under the keyword chips. It splits the translated text on the middle dot, drops
// each piece that contains U+26F6 and joins the rest with a spaced middle dot. For "A · B · ⛶ C"
// the result is "A  ·  B". A translation without the dot stays one piece, so it is kept whole
// unless it holds the symbol, in which case the hint comes out empty.
QString keyword_hint() {
    QStringList kept;
    for (const QString& piece : T(qv::tr("Yaz + Enter ile ekle  ·  × ile sil  ·  ⛶ ile tümünü düzenle")).split(QChar(0x00B7))) {
        if (piece.contains(QChar(0x26F6))) continue;
        kept << piece.trimmed();
    }
    return kept.join(QStringLiteral("  ·  "));
}

// ---- ViewerStub ----

ViewerStub::ViewerStub(QWidget* parent) : QWidget(parent) {
    // A single centred caption. build_right places this widget when building the DataViewer
    // throws, and the viewer helpers then read its own total and page fields.
    auto* v = new QVBoxLayout(this);
    v->addWidget(lab(QStringLiteral("DataViewer"), 16, 600, "mute", false, Qt::AlignCenter));
}

// ---- deps ----

ScraperPageDeps default_scraper_page_deps() {
    // Hooks not set here stay empty. system_info, open_system_dialog, open_mode_dialog and viewer
    // are each checked before use in this file, and an empty viewer makes build_right use the
    // default viewer dependencies.
    ScraperPageDeps deps;
    // The probe host comes from the startup module; the 4.0 goes to check_internet unchanged.
    deps.probe_connection = [] { return paths::check_internet(4.0, startup::probe_host()); };
    // Each call makes a fresh runner held by a shared_ptr, which is what lets a runner outlive the
    // page as the destructor's comment describes.
    deps.make_runner = [](scraper_manager::ScraperOptions options, scraper_manager::Callbacks callbacks) {
        return std::make_shared<scraper_manager::ScraperManager>(std::move(options), std::move(callbacks));
    };
    // exec() blocks until the dialog closes. The mode and count it holds are returned whether or
    // not the dialog was accepted.
    deps.ask_count = [](QWidget* parent) {
        scraper_small::CountDialog dialog(parent);
        dialog.exec();
        return CountAnswer{dialog.result_mode, dialog.result_count};
    };
    // Without the AI library the assistant only says that the AI features are off; the frame passes it in.
    deps.open_ai_assistant = [](QWidget* parent, AiApply on_apply) -> QWidget* {
        return ai_assistant::AIAssistantModal::open(parent, windows::AiAccess{}, std::move(on_apply));
    };
    deps.system_info = [] { return system_detector::get_system_info(); };
    // Reads the stored credentials through the settings table and returns the account key and the
    // machine id as a pair.
    deps.push_identity = [] {
        const ai_service_loader::Credentials stored =
            ai_service_loader::credentials_from([](std::string_view key) { return db_manager::get_setting(key); });
        return std::pair{stored.account_key, stored.machine_id};
    };
    // True only while email_complete has a job registered for that id.
    deps.email_job_running = [](std::int64_t id) { return email_complete::running_job(id) != nullptr; };
    deps.open_custom_export = open_custom_export_window;
    deps.open_audience_export = open_audience_export_window;
    deps.open_old_records = open_old_records_window;
    // The dialog gets the current override and reports a new one through `apply`; open_system_info
    // supplies that callback.
    deps.open_system_dialog = [](QWidget* parent, std::optional<int> current,
                                 std::function<void(std::optional<int>)> apply) {
        system_info::SystemInfoModal dialog(parent, current, std::move(apply));
        dialog.exec();
    };
    deps.open_mode_dialog = [](QWidget* parent, const QString& title, const QString& subtitle,
                               const std::vector<scraper_small::ModeSection>& sections, int height) {
        scraper_small::ModeInfoModal dialog(parent, title, subtitle, sections, height);
        dialog.exec();
    };
    return deps;
}

// ---- construction ----

ScraperPage::ScraperPage(QWidget* main_window, ScraperPageDeps deps) : main(main_window), deps_(std::move(deps)) {
    // Single-shot, so each timeout runs periodic_refresh once, and it fires again only after being
    // started again.
    refresh_timer = new QTimer(this);
    refresh_timer->setSingleShot(true);
    page_bg(this, QStringLiteral("ScraperPage"));

    // The left form has stretch 0 and a fixed width, and the right card has stretch 1, so resizing
    // the window widens only the results side.
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(16, 14, 16, 14);
    row->setSpacing(12);
    row->addWidget(build_left(), 0);
    row->addWidget(build_right(), 1);

    // Created after both halves, so it is the page's last child and is drawn above earlier
    // siblings where they overlap.
    busy = new BusyToast(this);

    // These connections come after build_left and build_right because those create the buttons;
    // connecting earlier would dereference null pointers.
    connect(refresh_timer, &QTimer::timeout, this, [this] { periodic_refresh(); });
    connect(start_btn, &QPushButton::clicked, this, [this] { start(); });
    connect(pause_btn, &QPushButton::clicked, this, [this] { pause(); });
    connect(resume_btn, &QPushButton::clicked, this, [this] { resume(); });
    connect(cancel_btn, &QPushButton::clicked, this, [this] { cancel(); });
    connect(ai_btn, &QPushButton::clicked, this, [this] { open_ai_assistant(); });
    connect(old_btn, &QPushButton::clicked, this, [this] { export_old_records(); });
}

// The runner outlives the page on a worker until its threads have ended; its guards see it as replaced.
ScraperPage::~ScraperPage() { set_scraper(nullptr); }

// The card is fixed at 300 pixels wide. Its content scrolls only vertically and resizes with the
// viewport, so sections that grow past the height get a scroll bar instead of widening the card.
QWidget* ScraperPage::build_left() {
    SoftCard* left = card(12, false);
    left->setFixedWidth(300);
    auto* outer = new QVBoxLayout(left);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* scroll = new QScrollArea(left);
    scroll->setObjectName("ScraperFormScroll");
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setWidgetResizable(true);
    scroll->viewport()->setAutoFillBackground(false);
    // The style sheet removes the scroll area's frame and background. The thin vertical bar has no
    // arrow buttons, and its handle takes the theme's line colour, turning to the mute colour on
    // hover.
    themed(scroll, [] {
        return QString(
                   "QScrollArea#ScraperFormScroll{background:transparent;border:none;}"
                   "QWidget#ScraperForm{background:transparent;}"
                   "QScrollArea#ScraperFormScroll > QWidget > QScrollBar:vertical{background:transparent;width:6px;"
                   "margin:4px 0;}"
                   "QScrollArea#ScraperFormScroll > QWidget > QScrollBar::handle:vertical{background:%1;"
                   "border-radius:3px;min-height:24px;}"
                   "QScrollArea#ScraperFormScroll > QWidget > QScrollBar::handle:vertical:hover{background:%2;}"
                   "QScrollArea#ScraperFormScroll > QWidget > QScrollBar::add-line:vertical,"
                   "QScrollArea#ScraperFormScroll > QWidget > QScrollBar::sub-line:vertical{height:0;border:none;}"
                   "QScrollArea#ScraperFormScroll > QWidget > QScrollBar::add-page:vertical,"
                   "QScrollArea#ScraperFormScroll > QWidget > QScrollBar::sub-page:vertical{background:none;}")
            .arg(c("line"), c("mute"));
    });
    auto* content = new QWidget;
    content->setObjectName("ScraperForm");
    auto* v = new QVBoxLayout(content);
    v->setContentsMargins(12, 12, 12, 12);
    v->setSpacing(6);
    // The system pill is optional: when build_sys_pill returns null, the form starts directly with
    // the keywords.
    if (QWidget* pill = build_sys_pill()) {
        v->addWidget(pill);
        v->addSpacing(4);
    }
    build_keywords(v);
    build_location(v);
    build_settings(v);
    // The stretch keeps the sections packed at the top when they are shorter than the viewport.
    v->addStretch(1);
    scroll->setWidget(content);
    outer->addWidget(scroll);
    return left;
}

// Returns a holder row with the pill, or null when the system info hook is missing, throws or
// gives no object; in those cases sys_pill is not created here.
QWidget* ScraperPage::build_sys_pill() {
    // Json() is a null value, so an absent hook ends at the is_object check below.
    Json info;
    try {
        info = deps_.system_info ? deps_.system_info() : Json();
    } catch (...) {
        print_failure("system info");
        return nullptr;
    }
    if (!info.is_object()) return nullptr;
    // The icon colour is read from pill_tone_ on each use, so refresh_sys_pill only has to change
    // the tone and restyle.
    sys_pill = new VButton({}, "SPEED_HIGH", IconColor([this] { return pill_tone_; }));
    sys_pill->setObjectName("SysPill");
    sys_pill->setFixedHeight(28);
    sys_pill->setFont(qfont(12, 500));
    sys_pill->setIconSize(QSize(13, 13));
    sys_pill->setCursor(Qt::PointingHandCursor);
    connect(sys_pill, &QPushButton::clicked, this, &ScraperPage::open_system_info);
    auto* holder = new QWidget;
    auto* h = new QHBoxLayout(holder);
    h->setContentsMargins(0, 0, 0, 0);
    h->addWidget(sys_pill);
    h->addStretch(1);
    // Sets the text and tone before the first show, then registers style_pill with on_theme, tied
    // to the pill.
    refresh_sys_pill();
    on_theme([this] { style_pill(); }, sys_pill);
    return holder;
}

// Uses the theme's soft background and line border, with the text in the tone colour; hover
// switches to the hover background and the mute border. The icon is set again after the sheet is
// applied.
void ScraperPage::style_pill() {
    if (!sys_pill) return;
    const QString tone = c(pill_tone_);
    sys_pill->setStyleSheet(QString("QPushButton#SysPill{background:%1;color:%2;border:1px solid %3;border-radius:14px;"
                                    "padding:0 10px;}QPushButton#SysPill:hover{background:%4;border-color:%5;}")
                                .arg(c("soft"), tone, c("line"), c("hover"), c("mute")));
    sys_pill->set_fluent_icon("SPEED_HIGH");
}

// Returns early without a pill, so callers need not check. Missing keys read as 0 CPUs, 0 GB and a
// recommendation of 4.
void ScraperPage::refresh_sys_pill() {
    if (!sys_pill) return;
    try {
        const Json info = deps_.system_info ? deps_.system_info() : Json();
        if (!info.is_object()) return;
        const int cpu = info.value("cpu_count", 0);
        const double ram = info.value("ram_gb", 0.0);
        const int recommended = info.value("recommended_concurrency", 4);
        // Python's round(): halves go to the even neighbour.
        const long ram_whole = std::lrint(ram);
        QString speed;
        // A manual value turns the pill amber only when it is above the recommendation: an
        // override of 6 against 4 is amber, while 4 against 4 stays "sub". Automatic is always
        // "sub".
        if (user_concurrency_override) {
            speed = T(qv::tr("Hız: Manuel"));
            pill_tone_ = *user_concurrency_override > recommended ? QStringLiteral("amber") : QStringLiteral("sub");
        } else {
            speed = T(qv::tr("Hız: Otomatik"));
            pill_tone_ = QStringLiteral("sub");
        }
        // With 8 CPUs, 15.5 GB and no override, the text reads "8C · 16GB · " followed by the
        // translated automatic label, after passing through strip_emoji.
        sys_pill->setText(strip_emoji(QString("💻  %1C · %2GB · %3").arg(cpu).arg(ram_whole).arg(speed)));
        style_pill();
    } catch (...) {
        print_failure("worker pill");
    }
}

// Opens the system dialog with the current concurrency override; the new value comes back later
// through the callback.
void ScraperPage::open_system_info() {
    try {
        if (!deps_.open_system_dialog) return;
        // The QPointer lets the callback see that the page was destroyed before the dialog
        // reported back, and then do nothing.
        QPointer<ScraperPage> self(this);
        deps_.open_system_dialog(this, user_concurrency_override, [self](std::optional<int> value) {
            if (!self) return;
            self->user_concurrency_override = value;
            self->refresh_sys_pill();
        });
    } catch (...) {
        print_failure("system dialog");
    }
}

void ScraperPage::build_keywords(QVBoxLayout* layout) {
    // The section's edit action opens the chip widget's full editor. kw_text is created further
    // down, so the lambda checks it at call time rather than at build time.
    SectionAction edit{"EDIT", strip_emoji(T(qv::tr("🏷️  Anahtar Kelimeler"))), [this] {
                           if (kw_text) kw_text->open_modal();
                       }};
    sec_kw = new CollapsibleSection(T(qv::tr("ANAHTAR KELİMELER")), "SEARCH", [this] { return sum_keywords(); },
                                    QStringLiteral("scraper.keywords"), true, edit);
    auto* body = sec_kw->body_layout;

    ai_btn = new VButton(strip_emoji(T(qv::tr("🤖  AI Asistan ile Doldur"))), "ROBOT", "brand");
    ai_btn->setObjectName("AiFill");
    ai_btn->setFixedHeight(32);
    ai_btn->setFont(qfont(12, 600));
    ai_btn->setIconSize(QSize(15, 15));
    ai_btn->setCursor(Qt::PointingHandCursor);
    themed(ai_btn, [] {
        return QString("QPushButton#AiFill{background:%1;color:%2;border:1px solid %3;border-radius:8px;"
                       "padding:0 10px;}QPushButton#AiFill:hover{background:%4;border-color:%5;}")
            .arg(c("soft"), c("ink"), c("line"), c("hover"), tint("brand", 0.45));
    });
    body->addWidget(ai_btn);

    // Starts with three sample keywords; the first and third are fixed literals and only the
    // middle one is translated.
    kw_text = new KeywordChipsWidget(66);
    kw_text->set_keywords({QStringLiteral("restoran"), T(qv::tr("kuaför")), QStringLiteral("emlak ofisi")});
    body->addWidget(kw_text);
    body->addWidget(plain(lab(keyword_hint(), 11, 400, "mute", true)));
    layout->addWidget(sec_kw);
}

// The widgets are built in order, and on_country_change runs last because it fills city_dropdown
// and uses district_box and district_dropdown.
void ScraperPage::build_location(QVBoxLayout* layout) {
    sec_loc = new CollapsibleSection(T(qv::tr("KONUM")), "GLOBE", [this] { return sum_location(); },
                                     QStringLiteral("scraper.location"), true);
    auto* body = sec_loc->body_layout;
    body->addWidget(plain(lab(T(qv::tr("Ülke")), 12, 600, "ink")));
    body->addWidget(plain(lab(T(qv::tr("Aşağıdaki kutuya ülke adını yazarak arama yapabilirsiniz")), 11, 400, "mute", true)));
    country_dropdown = new MultiSelectDropdown(country_names(), T(qv::tr("Ülke seçiniz (birden fazla seçilebilir)")),
                                               [this](const QStringList& s) { on_country_dd_change(s); }, true, 2,
                                               320, false);
    // Preselects the first country whose name contains "Türkiye"; this is a substring test, not
    // equality.
    for (const QString& name : country_names()) {
        if (name.contains(QStringLiteral("Türkiye"))) {
            country_dropdown->set_selected({name});
            break;
        }
    }
    body->addWidget(country_dropdown);
    body->addSpacing(2);
    body->addWidget(plain(lab(T(qv::tr("Şehirler  (birden fazla seçilebilir)")), 12, 600, "ink")));
    city_dropdown = new MultiSelectDropdown({}, T(qv::tr("Şehir seçiniz")), [this](const QStringList& s) { on_city_dd_change(s); },
                                            true, 2, 320, true);
    body->addWidget(city_dropdown);

    district_box = new QWidget;
    auto* dv = new QVBoxLayout(district_box);
    dv->setContentsMargins(0, 6, 0, 0);
    dv->setSpacing(6);
    auto* head = new QHBoxLayout;
    head->setSpacing(4);
    // The translated text's leading spaces are trimmed, and the same title is reused for the info
    // dialog.
    const QString district_title = T(qv::tr("  İLÇE / BÖLGE")).trimmed();
    head->addWidget(plain(lab(district_title, 12, 600, "ink")));
    const QString why = T(qv::tr("Google bir aramada en fazla ~120 işletme gösterir; ilçe ilçe aramak çok daha fazla sonuç "
                          "getirir."));
    VButton* info_btn = icon_btn("INFO", why, 22);
    info_btn->setIconSize(QSize(13, 13));
    // The title and explanation are captured by value, so the dialog shows the texts as they were
    // when the row was built.
    connect(info_btn, &QPushButton::clicked, this, [this, district_title, why] { info(this, district_title, why); });
    head->addWidget(info_btn);
    head->addStretch(1);
    dv->addLayout(head);
    dv->addWidget(plain(lab(T(qv::tr("Şehir seçtikten sonra ilçe/bölge bazında arama yapabilirsiniz")), 11, 400, "mute", true)));
    // The change callback does nothing; districts are read only when needed, through
    // get_selected_districts.
    district_dropdown = new MultiSelectDropdown({}, T(qv::tr("Boş bırakırsanız şehrin tüm ilçeleri taranır")),
                                                [](const QStringList&) {}, true, 2, 280, true);
    dv->addWidget(district_dropdown);
    body->addWidget(district_box);
    layout->addWidget(sec_loc);
    // Fills the cities for Türkiye and shows the district box. It does not set selected_country,
    // which only on_country_dd_change assigns, and on_city_select_for_districts depends on that
    // value.
    on_country_change(QStringLiteral("Türkiye"));
}

// Builds the limit field, the unlimited box and the two mode radios; sum_settings reads all three.
void ScraperPage::build_settings(QVBoxLayout* layout) {
    sec_set = new CollapsibleSection(T(qv::tr("ARAMA AYARLARI")), "SETTING", [this] { return sum_settings(); },
                                     QStringLiteral("scraper.settings"), false);
    auto* body = sec_set->body_layout;
    body->addWidget(plain(lab(T(qv::tr("Kaç işletme çekilsin?")), 12, 600, "ink")));
    auto* limit_row = new QHBoxLayout;
    limit_row->setSpacing(8);
    max_entry = new KitLineEdit;
    max_entry->setFixedSize(96, 32);
    max_entry->setFont(qfont(12));
    max_entry->setPlaceholderText(T(qv::tr("Örn: 100")));
    limit_row->addWidget(max_entry);
    limit_row->addWidget(plain(lab(T(qv::tr("işletme")), 12, 400, "sub")));
    limit_row->addStretch(1);
    body->addLayout(limit_row);
    unlimited_chk = new KitCheckBox(T(qv::tr("Tüm kayıtları getir (sınırsız)")));
    // "clicked" fires only on the user's own click, so on_unlimited_toggle runs just for user
    // changes. "toggled" also fires for setChecked calls such as set_unlimited_ui, and editing the
    // limit text likewise drops a standing warning.
    connect(unlimited_chk, &QCheckBox::clicked, this, [this] { on_unlimited_toggle(); });
    connect(unlimited_chk, &QCheckBox::toggled, this, [this] { drop_fixed_limit_warning(); });
    connect(max_entry, &QLineEdit::textChanged, this, [this] { drop_fixed_limit_warning(); });
    body->addWidget(unlimited_chk);
    body->addSpacing(2);
    body->addWidget(plain(lab(T(qv::tr("Çekim Modu:")), 12, 600, "ink")));

    auto* box = new QFrame;
    box->setObjectName("ModeBox");
    themed(box, [] {
        return QString("QFrame#ModeBox{background:%1;border:1px solid %2;border-radius:8px;}").arg(c("soft"), c("line"));
    });
    auto* bv = new QVBoxLayout(box);
    bv->setContentsMargins(10, 4, 4, 4);
    bv->setSpacing(0);
    // Full comes first. The loop stores each radio under its key in mode_radios, which scrape_mode
    // and set_scrape_mode look up.
    const std::pair<const char*, QString> modes[] = {{"full", T(qv::tr("Tam Veri"))}, {"fast", T(qv::tr("Hızlı Mod"))}};
    for (const auto& [key, text] : modes) {
        auto* r = new QHBoxLayout;
        auto* radio = new KitRadioButton(text, box);
        radio->setFont(qfont(12, 500));
        r->addWidget(radio);
        r->addStretch(1);
        VButton* more = text_btn(strip_emoji(T(qv::tr("  ⓘ Bilgi  "))), "INFO", 26, "brand", 11);
        // Each info button captures only which of the two modes it belongs to.
        const bool full = QString::fromUtf8(key) == "full";
        connect(more, &QPushButton::clicked, this, [this, full] {
            if (full) show_mode_info_full();
            else show_mode_info_fast();
        });
        r->addWidget(more);
        bv->addLayout(r);
        mode_radios[QString::fromUtf8(key)] = radio;
    }
    // Full is the starting mode; with neither radio checked, scrape_mode would still report
    // "full".
    mode_radios["full"]->setChecked(true);
    body->addWidget(box);
    body->addSpacing(2);
    auto* safe = new QHBoxLayout;
    safe->setSpacing(6);
    safe->addWidget(new FIcon("ACCEPT", 14, "green"));
    // A product line kept as written in every language.
    safe->addWidget(plain(lab(QStringLiteral("Anti-ban koruma aktif"), 12, 500, "sub")));
    safe->addStretch(1);
    body->addLayout(safe);
    layout->addWidget(sec_set);
}

// Builds the results card and the bar below it, which holds the run buttons, the export menu, the
// progress bars and the two status lines.
QWidget* ScraperPage::build_right() {
    SoftCard* right = card(12, false);
    auto* v = new QVBoxLayout(right);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(0);
    auto* inner = new QWidget(right);
    auto* iv = new QVBoxLayout(inner);
    iv->setContentsMargins(14, 12, 14, 8);
    try {
        // If the viewer hook is empty, the default data viewer dependencies are used. If
        // construction throws, the page continues with a ViewerStub, and the viewer helpers below
        // switch on the widget's type.
        viewer = new data_viewer::DataViewer(inner, deps_.viewer ? deps_.viewer() : data_viewer::default_data_viewer_deps());
    } catch (...) {
        print_failure("results table");
        viewer = new ViewerStub(inner);
    }
    iv->addWidget(viewer);
    v->addWidget(inner, 1);
    v->addWidget(hline());

    auto* bar = new QWidget(right);
    auto* bv = new QVBoxLayout(bar);
    bv->setContentsMargins(14, 10, 14, 10);
    bv->setSpacing(8);
    auto* buttons = new QWidget(bar);
    auto* flow = new FlowLayout(buttons, 6, 6);

    auto* run_group = new QWidget(buttons);
    auto* rg = new QHBoxLayout(run_group);
    rg->setContentsMargins(0, 0, 0, 0);
    rg->setSpacing(6);
    start_btn = brand_btn(T(qv::tr("  Başlat")).trimmed(), "PLAY", 34);
    pause_btn = soft_btn(T(qv::tr("Duraklat")), "PAUSE", 34, false, 600);
    resume_btn = soft_btn(T(qv::tr("Devam")), "SYNC", 34);
    cancel_btn = soft_btn(T(qv::tr("  İptal")).trimmed(), "CLOSE", 34, true);
    for (VButton* b : {start_btn, pause_btn, resume_btn, cancel_btn}) rg->addWidget(b);
    // Only Start is enabled at first; pause, resume and cancel begin disabled.
    pause_btn->setEnabled(false);
    resume_btn->setEnabled(false);
    cancel_btn->setEnabled(false);
    rg->addSpacing(4);
    rg->addWidget(vline(22));
    rg->addSpacing(2);
    flow->addWidget(run_group);

    auto* out_group = new QWidget(buttons);
    auto* og = new QHBoxLayout(out_group);
    og->setContentsMargins(0, 0, 0, 0);
    og->setSpacing(6);
    // The std::nullopt entry sits between the file-format exports and the two audience exports.
    MenuItems items = {
        MenuItem{"DOCUMENT", QStringLiteral("Excel"), [this] { export_excel(); }},
        MenuItem{"CODE", QStringLiteral("XML"), [this] { export_xml(); }},
        MenuItem{"SAVE", QStringLiteral("PDF"), [this] { export_pdf(); }},
        MenuItem{"DOWNLOAD", T(qv::tr("Toplu")), [this] { export_all(); }},
        MenuItem{"FILTER", T(qv::tr("Özel Dışa Aktar…")), [this] { export_custom(); }},
        std::nullopt,
        MenuItem{"PEOPLE", T(qv::tr("Google Customer Match")), [this] { export_google_audience(); }},
        MenuItem{"PEOPLE", T(qv::tr("Meta Custom Audience")), [this] { export_meta_audience(); }},
    };
    export_btn = menu_btn(T(qv::tr("Dışa Aktar")), "SHARE", std::move(items), 34);
    og->addWidget(export_btn);
    old_btn = soft_btn(T(qv::tr("Eski Kayıtlar")), "HISTORY", 34);
    og->addWidget(old_btn);
    flow->addWidget(out_group);
    bv->addWidget(buttons);

    // Two bars share a 4-pixel stack: a determinate bar ranging 0 to 100, shown first, and an
    // indeterminate one that set_progress can switch to.
    prog_stack = new QStackedWidget(bar);
    prog_stack->setFixedHeight(4);
    prog_det = new KitProgressBar(prog_stack);
    prog_det->setRange(0, 100);
    prog_det->setValue(0);
    prog_det->setFixedHeight(4);
    prog_ind = new KitIndeterminateBar(prog_stack);
    soften_progress(prog_det, prog_ind);
    prog_stack->addWidget(prog_det);
    prog_stack->addWidget(prog_ind);
    prog_stack->setCurrentWidget(prog_det);
    bv->addWidget(prog_stack);

    status_lbl = new StatusLine(ready_status(), 12, "sub");
    bv->addWidget(status_lbl);
    // Starts empty and hidden.
    email_prog_lbl = plain(lab({}, 11, 400, "mute"));
    email_prog_lbl->hide();
    bv->addWidget(email_prog_lbl);
    v->addWidget(bar);
    return right;
}

// ---- small operations ----

void ScraperPage::after(int ms, std::function<void()> fn) { later(ms, this, std::move(fn)); }

// Every new status clears limit_warning_shown_. Code that shows the limit warning must therefore
// set the flag after calling set_status, or drop_fixed_limit_warning will never restore the ready
// line.
void ScraperPage::set_status(const QString& text) {
    limit_warning_shown_ = false;
    if (status_lbl) status_lbl->setText(text);
}

// Returns quietly if the bars were never built. Any mode other than "indeterminate" treats value
// as a fraction, so 0.456 becomes 46 on the 0 to 100 bar and the indeterminate animation is
// stopped.
void ScraperPage::set_progress(const QString& mode, double value) {
    if (!prog_stack || !prog_det || !prog_ind) return;
    if (mode == QLatin1String("indeterminate")) {
        prog_stack->setCurrentWidget(prog_ind);
        prog_ind->start();
        return;
    }
    prog_ind->stop();
    prog_det->setValue(static_cast<int>(std::lround(value * 100.0)));
    prog_stack->setCurrentWidget(prog_det);
}

// QPointers let a section or field that was deleted in the meantime be skipped. The method expands
// a collapsed section, focuses the field and, for a line edit, selects its text so it can be
// retyped.
void ScraperPage::reveal_field(CollapsibleSection* section, QWidget* widget) {
    QPointer<CollapsibleSection> sec(section);
    QPointer<QWidget> w(widget);
    if (sec && !sec->is_expanded()) sec->set_expanded(true);
    if (!w) return;
    w->setFocus(Qt::OtherFocusReason);
    if (auto* edit = qobject_cast<QLineEdit*>(w.data())) edit->selectAll();
}

void ScraperPage::show_modal(QWidget* modal) {
    if (!modal) return;
    // Drops entries whose widget was deleted or is hidden before adding the new one, so the list
    // holds only open windows.
    std::erase_if(modals, [](const QPointer<QWidget>& m) { return m.isNull() || m->isHidden(); });
    modals.emplace_back(modal);
    // WA_WState_ExplicitShowHide is set once show() or hide() has been called on a widget. A modal
    // the caller already showed or hid is therefore recorded but not shown again.
    if (!modal->testAttribute(Qt::WA_WState_ExplicitShowHide)) {
        modal->show();
        modal->raise();
        modal->activateWindow();
    }
}

// Anything other than a checked fast radio reads as "full".
QString ScraperPage::scrape_mode() const {
    const auto it = mode_radios.find(QStringLiteral("fast"));
    return it != mode_radios.end() && it->second->isChecked() ? QStringLiteral("fast") : QStringLiteral("full");
}

// Any string other than "fast" selects full.
void ScraperPage::set_scrape_mode(const QString& mode) {
    mode_radios[mode == QLatin1String("fast") ? QStringLiteral("fast") : QStringLiteral("full")]->setChecked(true);
}

// setChecked emits toggled but not clicked, so on_unlimited_toggle does not run; this method sets
// the text and enabled state itself.
void ScraperPage::set_unlimited_ui(bool unlimited, const QString& text) {
    unlimited_chk->setChecked(unlimited);
    max_entry->setText(text);
    max_entry->setEnabled(!unlimited);
}

QStringList ScraperPage::get_selected_cities() const { return city_dropdown->get_selected(); }
QStringList ScraperPage::get_selected_districts() const { return district_dropdown->get_selected(); }

// These helpers check which widget build_right made: the stub answers from its own fields, and any
// other widget reads 0.
std::int64_t ScraperPage::viewer_total() const {
    if (auto* table = qobject_cast<data_viewer::DataViewer*>(viewer)) return table->total();
    if (auto* stub = qobject_cast<ViewerStub*>(viewer)) return stub->total;
    return 0;
}

int ScraperPage::viewer_page() const {
    if (auto* table = qobject_cast<data_viewer::DataViewer*>(viewer)) return table->page();
    if (auto* stub = qobject_cast<ViewerStub*>(viewer)) return stub->page;
    return 0;
}

// Null while the page runs with the ViewerStub.
shell::ResultsView* ScraperPage::results_view() { return qobject_cast<data_viewer::DataViewer*>(viewer); }

// Routes the call to whichever widget build_right made; with neither type, nothing happens.
void ScraperPage::load_viewer_session(std::int64_t id) {
    if (auto* table = qobject_cast<data_viewer::DataViewer*>(viewer)) table->load_session(id);
    else if (auto* stub = qobject_cast<ViewerStub*>(viewer)) stub->load_session(id);
}

void ScraperPage::refresh_viewer(bool full) {
    if (auto* table = qobject_cast<data_viewer::DataViewer*>(viewer)) table->refresh(full);
    else if (auto* stub = qobject_cast<ViewerStub*>(viewer)) stub->refresh(full);
}

void ScraperPage::refresh_viewer_counters() {
    if (auto* table = qobject_cast<data_viewer::DataViewer*>(viewer)) table->refresh_counters();
    else if (auto* stub = qobject_cast<ViewerStub*>(viewer)) stub->refresh_counters();
}

// Only a DataViewer is updated. A found address is written to the business's row, while an empty
// one only reloads that row. Exceptions from the table are swallowed and never reach the caller.
void ScraperPage::on_email_found(std::int64_t business_id, const std::string& email) {
    auto* table = qobject_cast<data_viewer::DataViewer*>(viewer);
    if (!table) return;
    try {
        if (!email.empty()) table->update_business_email(business_id, email);
        else table->update_rows({business_id});
    } catch (...) {
    }
}

// ---- summaries ----

QString ScraperPage::sum_keywords() const {
    // The count is also passed as the parameter "n" to the translation of the word.
    const qsizetype words = kw_text ? kw_text->get_keywords().size() : 0;
    return QString::number(words) + ' ' + T(qv::tr("kelime", {{"n", std::to_string(words)}}));
}

// With three countries whose first reads "X] Y", two cities and five districts, the summary is "Y
// +2", then "2" and "5" with the translated city and district words, joined by spaced middle dots.
// Districts count only while the district box is visible.
QString ScraperPage::sum_location() const {
    QStringList pieces;
    const QStringList countries = country_dropdown ? country_dropdown->get_selected() : QStringList();
    if (!countries.isEmpty()) {
        QString first = countries.first();
        const qsizetype bracket = first.indexOf(']');
        // Drops the text up to and including the first ']', then trims it.
        if (bracket >= 0) first = first.mid(bracket + 1).trimmed();
        if (countries.size() > 1) first += QString(" +%1").arg(countries.size() - 1);
        pieces << first;
    }
    const qsizetype cities = city_dropdown ? city_dropdown->get_selected().size() : 0;
    if (cities > 0) pieces << QString("%1 %2").arg(cities).arg(T(qv::tr("şehir", {{"n", std::to_string(cities)}})));
    if (district_box && !district_box->isHidden()) {
        const qsizetype districts = district_dropdown->get_selected().size();
        if (districts > 0) pieces << QString("%1 %2").arg(districts).arg(T(qv::tr("ilçe", {{"n", std::to_string(districts)}})));
    }
    return pieces.join(QStringLiteral("  ·  "));
}

// An empty limit shows an em dash; the mode half comes from scrape_mode.
QString ScraperPage::sum_settings() const {
    QString limit;
    if (unlimited_chk && unlimited_chk->isChecked()) {
        limit = T(qv::tr("Sınırsız"));
    } else {
        const QString text = max_entry ? max_entry->text().trimmed() : QString();
        limit = text.isEmpty() ? QStringLiteral("—") : text + ' ' + T(qv::tr("işletme"));
    }
    const QString mode = scrape_mode() == QLatin1String("fast") ? T(qv::tr("Hızlı Mod")) : T(qv::tr("Tam Veri"));
    return limit + QStringLiteral("  ·  ") + mode;
}

// ---- form rules ----

void ScraperPage::on_country_dd_change(const QStringList& selected) {
    // Stores the whole selection, but only the first country drives the city list.
    try {
        selected_countries = selected;
        // An empty selection clears selected_country and leaves the city and district lists as
        // they were.
        if (selected.isEmpty()) {
            selected_country.clear();
            return;
        }
        selected_country = selected.first();
        on_country_change(selected_country);
    } catch (...) {
        print_failure("country change");
    }
}

// Replaces the city list with the country's cities, shows the district box only for Türkiye, and
// empties the district list and its cache in every case.
void ScraperPage::on_country_change(const QString& country) {
    all_cities_cache = qlist(countries_cities::get_cities(country.toStdString()));
    city_dropdown->set_items(all_cities_cache);
    district_box->setVisible(country == QStringLiteral("Türkiye"));
    all_districts_cache.clear();
    district_dropdown->set_items({});
}

void ScraperPage::on_city_dd_change(const QStringList&) { on_city_select_for_districts(); }

void ScraperPage::on_city_select_for_districts() {
    // Districts exist only for Türkiye; for any other selected_country this returns without
    // touching them.
    if (selected_country != QStringLiteral("Türkiye")) return;
    const QStringList cities = get_selected_cities();
    if (cities.isEmpty()) {
        all_districts_cache.clear();
        district_dropdown->set_items({});
        return;
    }
    // Reads the chosen districts before the list is replaced and sets them again afterwards, so
    // adding a city keeps the districts already picked for the others.
    const QStringList remembered = get_selected_districts();
    all_districts_cache = qlist(countries_cities::get_all_tr_districts(slist(cities)));
    district_dropdown->set_items(all_districts_cache);
    district_dropdown->set_selected(remembered);
}

void ScraperPage::drop_fixed_limit_warning() {
    // Acts only while the warning is on screen. If the box is unchecked and the limit is still
    // empty, the warning stays; any other state brings back the ready line.
    if (!limit_warning_shown_) return;
    if (!unlimited_chk->isChecked() && max_entry->text().trimmed().isEmpty()) return;
    set_status(ready_status());
}

// Checking writes "0" into the now-disabled limit field; unchecking empties the field and enables
// it again.
void ScraperPage::on_unlimited_toggle() {
    if (unlimited_chk->isChecked()) {
        max_entry->setText(QStringLiteral("0"));
        max_entry->setEnabled(false);
    } else {
        max_entry->clear();
        max_entry->setEnabled(true);
    }
}

// ---- dialogs ----

void ScraperPage::open_info_modal(const QString& title, const QString& subtitle,
                                  const std::vector<scraper_small::ModeSection>& sections, int height) {
    // An empty hook opens nothing, and an exception from the dialog is reported and swallowed.
    try {
        if (deps_.open_mode_dialog) deps_.open_mode_dialog(this, title, subtitle, sections, height);
    } catch (...) {
        print_failure("mode dialog");
    }
}

// The fast dialog is 470 high and the full one 560, each filled from its section builder above.
void ScraperPage::show_mode_info_fast() {
    open_info_modal(T(qv::tr("Hızlı Mod")),
                    T(qv::tr("En kısa sürede işletme listesi — e-posta toplanmaz, yorum metinleri kaydedilmez.")),
                    fast_mode_sections(), 470);
}

void ScraperPage::show_mode_info_full() {
    open_info_modal(T(qv::tr("Tam Veri")), T(qv::tr("En kapsamlı mod — Hızlı moddaki her şey + E-POSTA + son yorumlar.")),
                    full_mode_sections(), 560);
}

void ScraperPage::shutdown() {
    // A start's check or a continue's wait still under way ends here: the program quits and would only
    // wait on, kill and leave behind a scan launched now.
    shut_down_ = true;
    try {
        // Exceptions here are ignored so the rest of the shutdown still runs.
        refresh_timer->stop();
        if (prog_ind) prog_ind->stop();
    } catch (...) {
    }
    // A running scan is paused, not cancelled, and a pause that throws is only reported.
    if (const auto runner = scraper(); runner && runner->state() == scraper_manager::ScraperState::RUNNING) {
        try {
            runner->pause();
        } catch (...) {
            print_failure("pause at exit");
        }
    }
    // Closes the keyword manager window if one is open, then ends the busy toast.
    if (keyword_manager::KeywordManagerModal* open = keyword_manager::KeywordManagerModal::open_manager()) open->close();
    if (busy) busy->done();
}

}  // namespace qv::scraper_page
