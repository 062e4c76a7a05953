/*
 * Builds the main window and decides how the program leaves it. The constructor opens the store,
 * fills in missing hooks, and lays out the menu row or custom title bar, the header, the page
 * stack and the status bar. It then builds every page from its factory, using a Placeholder when a
 * factory fails, and schedules the weekly repair, the search-index build and repeated push
 * resumes. Quit, close, restart and the application's aboutToQuit all set the shared quitting_
 * flag, shut the pages down and call _drain_before_exit, which runs once because of drained_. A
 * theme switch re-styles the logo, tabs, language buttons and theme button.
 */
#include "app_qt/shell/main_window.h"

#include <QApplication>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QScreen>
#include <QSessionManager>
#include <QUrl>
#include <QVBoxLayout>

#include <chrono>
#include <cstdio>
#include <thread>

#include "app/ai_service_loader/ai_service_loader.h"
#include "app/common/i18n.h"
#include "app/common/threads.h"
#include "app/db_manager/contacts.h"
#include "app/db_manager/schema.h"
#include "app/db_manager/search_index.h"
#include "app/scraper_manager/scraper_manager.h"
#include "app_qt/core/bridge.h"
#include "app_qt/core/window_fit.h"
#include "app_qt/core/brand.h"
#include "app_qt/core/dialogs.h"
#include "app_qt/core/flags.h"
#include "app_qt/core/qtext.h"
#include "app_qt/core/theme.h"
#include "app_qt/core/titlebar.h"
#include "app_qt/core/widgets/emoji.h"
#include "app_qt/core/widgets/menus.h"
#include "app_qt/dialogs/guide.h"
#include "app_qt/shell/shell.h"
#include "app_qt/startup/version_menu.h"

namespace qv::shell {

using namespace qv::ui_kit;

namespace {

// Flushes at once, so the line appears even when the process ends right after the failure.
void print_failure(const char* what, const std::exception_ptr& error) {
    std::printf("%s: %s\n", what, describe_exception(error).c_str());
    std::fflush(stdout);
}

// Each key is read through db_manager::get_setting when this is called, so the result follows the
// store at that moment, not at construction.
ai_service_loader::Credentials stored_credentials() {
    return ai_service_loader::credentials_from([](std::string_view k) { return db_manager::get_setting(k); });
}

// The root address of the vendor web host ("" when none is configured).
QString vendor_home_page() {
    QString host = QString::fromStdString(db_manager::get_setting("vendor_host").value_or("")).trimmed();
    while (host.endsWith('/')) host.chop(1);
    // An empty or whitespace-only setting gives an empty string; the help menu then opens nothing.
    if (host.isEmpty()) return {};
    if (!host.contains("://")) host = "https://" + host;
    return host + "/";
}

// The tab buttons' and command-center button's measures for the wide and the narrow header.
constexpr QSize kTabWide(144, 30);
// _apply_responsive switches the tabs to this size once the window is narrower than NARROW_BELOW;
// build_header starts them at kTabWide.
constexpr QSize kTabNarrow(118, 30);
// In the narrow header the button shows only its icon, so a fixed width is enough.
constexpr int kKomutaNarrowWidth = 36;

}  // namespace

// ---- Placeholder --------------------------------------------------------------------------------------

Placeholder::Placeholder(const QString& name, const QString& err, QWidget* parent) : QWidget(parent) {
    // Stretches above and below centre the title and the detail vertically.
    auto* col = new QVBoxLayout(this);
    col->addStretch(1);
    title = lab(QString::fromUtf8("\u26A0  ") + name, 16, 600, "ink", false, Qt::AlignCenter);
    col->addWidget(title);
    // Only the last 1200 characters of the error are kept, so a long trace cannot grow the page
    // without bound. The text is selectable so the user can copy it.
    detail = lab(err.right(1200), 11, 400, "sub", true, Qt::AlignCenter);
    detail->setTextInteractionFlags(Qt::TextSelectableByMouse);
    col->addWidget(detail);
    col->addStretch(1);
}

// ---- title bar ----------------------------------------------------------------------------------------

QVTitleBar::QVTitleBar(QWidget* parent, QWidget* menu_row) : TitleBarBase(parent) {
    // The object name matches the #QVTitleBar selector in the themed stylesheet below.
    // WA_StyledBackground lets that background paint on a plain widget.
    setObjectName("QVTitleBar");
    setAttribute(Qt::WA_StyledBackground, true);
    setFixedHeight(TITLE_H);
    mark = new QLabel(this);
    mark->setFixedSize(20, 20);
    mark->setStyleSheet("background: transparent;");
    const QIcon icon = logo_mark();
    // A null logo icon leaves the 20x20 label empty instead of failing.
    if (!icon.isNull()) mark->setPixmap(icon.pixmap(20, 20));
    // Inserts at the front of the base layout, in order: a 12-px gap, the mark, a 4-px gap, and
    // the menu row at index 3 with stretch 1. The base's own items follow.
    hBoxLayout->insertSpacing(0, 12);
    hBoxLayout->insertWidget(1, mark, 0, Qt::AlignVCenter);
    hBoxLayout->insertSpacing(2, 4);
    hBoxLayout->insertWidget(3, menu_row, 1);
    // Only the menu row stretches: the base's own flexible spacer gives up its share.
    for (int i = 0; i < hBoxLayout->count(); ++i) {
        QLayoutItem* item = hBoxLayout->itemAt(i);
        // Only spacers whose hint width is 0 lose their stretch, so the fixed 12- and 4-px
        // spacings inserted above keep their settings.
        if (item->spacerItem() && item->sizeHint().width() == 0) hBoxLayout->setStretch(i, 0);
    }
    // Each system button is 46 px wide and spans the full title height.
    for (SysButton* b : {minBtn, maxBtn, closeBtn}) b->setFixedSize(46, TITLE_H);
    themed(this, [] { return QString("#QVTitleBar{background:%1;border:none;}").arg(c("card")); });
    style_system_buttons(this);
    // The system buttons are styled again after every theme switch.
    on_theme([this] { style_system_buttons(this); }, this);
}

// ---- construction -------------------------------------------------------------------------------------

MainWindow::MainWindow(ShellDeps deps) : deps_(std::move(deps)) {
    // The store exists before any page does.
    db_manager::init_db();

    // Defaults let later code call these hooks without null checks. Quit falls back to
    // QCoreApplication::quit, and the account key and machine id read the stored credentials on
    // each call.
    if (!deps_.quit_app) deps_.quit_app = [] { QCoreApplication::quit(); };
    if (!deps_.account_key) deps_.account_key = [] { return stored_credentials().account_key; };
    if (!deps_.machine_id) deps_.machine_id = [] { return stored_credentials().machine_id; };

    setWindowTitle(Q(qv::tr("Quorvane v")) + Q(_short_ver()));
    setWindowIcon(app_icon());
    // Sizing and placement happen before any child widget exists.
    _place_on_screen();

    auto* root = new QWidget(this);
    root->setObjectName("QVRoot");
    root->setAttribute(Qt::WA_StyledBackground, true);
    themed(root, [] { return QString("#QVRoot{background:%1;}").arg(c("page")); });
    setCentralWidget(root);
    auto* layout = new QVBoxLayout(root);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    // The menu row is built first because where it goes depends on frameless_ok: inside the custom
    // title bar, or as the first row of the layout.
    menu_row_ = build_menu_row();
    if (frameless_ok()) {
        frameless_ = new FramelessHelper(this);
        title_bar_ = new QVTitleBar(this, menu_row_);
        frameless_->set_title_bar(title_bar_);
        // The title bar is a child of the window but not part of the layout, so a top margin equal
        // to its height keeps the content below it.
        layout->setContentsMargins(0, title_bar_->height(), 0, 0);
    } else {
        layout->addWidget(menu_row_);
    }

    // Vertical order is header, page stack, status bar. The stack's stretch of 1 gives it all
    // spare height.
    header_ = build_header();
    layout->addWidget(header_);
    stack_ = new QStackedWidget(root);
    stack_->setObjectName("QVPageStack");
    stack_->setAttribute(Qt::WA_StyledBackground, true);
    themed(stack_, [] { return QString("#QVPageStack{background:%1;}").arg(c("page")); });
    layout->addWidget(stack_, 1);
    layout->addWidget(build_status_bar());
    // Must follow build_menu_row, because the panel places theme_btn_, which that call creates.
    build_appearance_panel();

    // The pages need tab_buttons_ from build_header for _switch_tab to style them. If no page has
    // the key "scraper", _switch_tab does nothing and the stack shows its first added page.
    _build_pages();
    _switch_tab("scraper");
    // Runs only when a tray hook is given. Without a tray, closing the window quits the program,
    // as closeEvent shows.
    _start_tray();

    // Background jobs start after configured delays, so the window shows first. Push resume also
    // repeats every push_retry_ms. Each handler returns early when quitting or when its own job is
    // still running.
    const ShellTiming& t = deps_.timing;
    later(t.weekly_repair_ms, this, [this] { _weekly_browser_repair(); });
    later(t.search_index_ms, this, [this] { _build_search_index(); });
    later(t.first_push_ms, this, [this] { _startup_push_remainder(); });
    every(t.push_retry_ms, [this] { _startup_push_remainder(); }, this);

    // Cleared here so the first _drain_before_exit actually runs.
    drained_ = false;
    // The exit handlers need a GUI application. If the cast fails, only a message is printed, and
    // neither aboutToQuit nor the session manager will drain pushes.
    if (auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
        connect(app, &QCoreApplication::aboutToQuit, this, &MainWindow::_on_about_to_quit);
        // commitDataRequest comes from the session manager when the user logs off or the system
        // shuts down.
        connect(app, &QGuiApplication::commitDataRequest, this, [this](QSessionManager&) { _on_commit_data(); });
    } else {
        std::printf("main window: no application to connect the exit handlers to\n");
    }

    on_theme([this] {
        _refresh_logo();
        _style_tabs();
        _refresh_lang_buttons();
        _refresh_theme_btn();
        tint_header_icons();
    }, this);
}

MainWindow::~MainWindow() = default;

// Linear search over pages_ in build order, so with duplicate keys the first page wins. An unknown
// key gives nullptr.
QWidget* MainWindow::page(const std::string& key) const {
    for (const auto& [k, w] : pages_)
        if (k == key) return w;
    return nullptr;
}

// With duplicate page keys, build_header overwrote the entry, so this returns the last button made
// for the key.
QPushButton* MainWindow::tab_button(const std::string& key) const {
    const auto it = tab_buttons_.find(key);
    return it == tab_buttons_.end() ? nullptr : it->second;
}

VButton* MainWindow::lang_button(const std::string& code) const {
    const auto it = lang_buttons_.find(code);
    return it == lang_buttons_.end() ? nullptr : it->second;
}

// 1360 by 860, at least 1100 by 700, centred; on a smaller screen the window takes its free area, so the
// title bar and the tabs stay within reach.
void MainWindow::_place_on_screen() {
    // The window wants 1360x860 and needs at least 1100x700.
    const QSize wanted(1360, 860), least(1100, 700);
    const QScreen* screen = QGuiApplication::primaryScreen();
    // With no primary screen, the window takes the wanted and least sizes and keeps its default
    // position.
    if (!screen) {
        resize(wanted);
        setMinimumSize(least);
        return;
    }
    // fit_window returns the client size, the minimum and the frame rectangle. Moving to the
    // frame's top-left places the whole frame, not just the client area, inside the screen's
    // available area.
    const auto fit = fit_window(screen->availableGeometry(), wanted, least);
    setMinimumSize(fit.minimum);
    resize(fit.client);
    move(fit.frame.topLeft());
}

QWidget* MainWindow::build_menu_row() {
    auto* row = new QWidget;
    row->setObjectName("QVMenuRow");
    row->setFixedHeight(30);
    row->setAttribute(Qt::WA_StyledBackground, true);
    row->setStyleSheet("#QVMenuRow{background:transparent;}");
    auto* h = new QHBoxLayout(row);
    h->setContentsMargins(4, 3, 12, 3);
    h->setSpacing(2);
    // Captures row and h by reference; the lambda is used only inside this call.
    auto menu_button = [&](const QString& text, const char* name) {
        // The translated labels carry padding spaces, which are trimmed; the stylesheet's 12-px
        // padding spaces the button instead.
        auto* b = new QPushButton(text.trimmed(), row);
        b->setObjectName(name);
        b->setFont(qfont(12, 500));
        b->setFixedHeight(24);
        b->setCursor(Qt::PointingHandCursor);
        // The stylesheet is keyed by the button's object name, so it styles only that button.
        themed(b, [name = QString(name)] {
            return QString("#%1{background:transparent;color:%2;border:none;border-radius:6px;padding:0px 12px;}"
                           "#%1:hover{background:%3;}")
                .arg(name, c("ink"), c("hover"));
        });
        h->addWidget(b);
        return b;
    };
    file_btn_ = menu_button(Q(qv::tr("  Dosya  ")), "QVMenuFile");
    help_btn_ = menu_button(Q(qv::tr("  Yardım  ")), "QVMenuHelp");
    connect(file_btn_, &QPushButton::clicked, this, &MainWindow::_open_file_menu);
    connect(help_btn_, &QPushButton::clicked, this, &MainWindow::_open_help_menu);
    // The trailing stretch keeps the two menu buttons at the left edge.
    h->addStretch(1);

    // Made here, shown in the appearance panel.
    theme_btn_ = new VButton({}, "BRIGHTNESS", "ink");
    theme_btn_->setObjectName("QVThemeBtn");
    theme_btn_->setFont(qfont(11, 600));
    theme_btn_->setIconSize(QSize(13, 13));
    theme_btn_->setFixedHeight(28);
    themed(theme_btn_, [] {
        return QString("#QVThemeBtn{background:%1;color:%2;border:1px solid %3;border-radius:6px;padding:0px 12px;}"
                       "#QVThemeBtn:hover{background:%4;}")
            .arg(c("soft"), c("ink"), c("line"), c("hover"));
    });
    // The button sits in the appearance panel but is wired here, when it is created.
    connect(theme_btn_, &QPushButton::clicked, this, &MainWindow::_toggle_theme);
    return row;
}

// A new menu is made on each click, parented to the button, and popped up at the button's
// bottom-left corner.
void MainWindow::_open_file_menu() {
    auto* menu = new KitMenu(file_btn_);
    QAction* quit = menu->add_action("POWER_BUTTON", Q(qv::tr("Çıkış")));
    // This entry goes through _on_quit, the same path used by the quit-after-show test mode.
    connect(quit, &QAction::triggered, this, &MainWindow::_on_quit);
    popup_menu(menu, file_btn_->mapToGlobal(QPoint(0, file_btn_->height())), file_btn_);
}

void MainWindow::_open_help_menu() {
    auto* menu = new KitMenu(help_btn_);
    connect(menu->add_action("BOOK_SHELF", Q(qv::tr("Kullanım Kılavuzu"))), &QAction::triggered, this,
            &MainWindow::_open_guide);
    menu->addSeparator();
    connect(menu->add_action("SYNC", Q(qv::tr("Versiyon Kontrol"))), &QAction::triggered, this, &MainWindow::_check_version);
    menu->addSeparator();
    // The entry is labelled with the brand text and does nothing when no vendor host is
    // configured.
    connect(menu->add_action("GLOBE", brand_text()), &QAction::triggered, this, [] {
        const QString home = vendor_home_page();
        if (!home.isEmpty()) QDesktopServices::openUrl(QUrl(home));
    });
    popup_menu(menu, help_btn_->mapToGlobal(QPoint(0, help_btn_->height())), help_btn_);
}

QWidget* MainWindow::build_header() {
    auto* header = new QFrame;
    header->setObjectName("QVHeader");
    header->setFixedHeight(56);
    themed(header, [] {
        return QString("#QVHeader{background:%1;border:none;border-top:1px solid %2;border-bottom:1px solid %2;}")
            .arg(c("card"), c("line"));
    });
    auto* h = new QHBoxLayout(header);
    h->setContentsMargins(18, 0, 18, 0);
    h->setSpacing(0);

    logo_ = new QLabel(header);
    logo_->setObjectName("QVLogo");
    logo_->setTextFormat(Qt::PlainText);
    h->addWidget(logo_, 0, Qt::AlignVCenter);
    h->addSpacing(26);
    // komuta_style sets its stylesheet on each theme switch; that style depends on narrow_.
    komuta_btn_ = new VButton(Q(qv::tr("Komuta Merkezi")), "GLOBE", "brand", header);
    komuta_btn_->setObjectName("QVKomutaBtn");
    komuta_btn_->setIconSize(QSize(15, 15));
    komuta_btn_->setFont(qfont(12, 600));
    komuta_btn_->setFixedHeight(32);
    themed(komuta_btn_, [this] { return komuta_style(); });
    connect(komuta_btn_, &QPushButton::clicked, this, &MainWindow::_open_komuta_merkezi);
    h->addWidget(komuta_btn_, 0, Qt::AlignVCenter);
    h->addStretch(1);

    auto* pill = new QFrame(header);
    pill->setObjectName("QVTabPill");
    pill->setFixedHeight(38);
    themed(pill, [] {
        return QString("#QVTabPill{background:%1;border:1px solid %2;border-radius:11px;}").arg(c("soft"), c("line"));
    });
    auto* ph = new QHBoxLayout(pill);
    ph->setContentsMargins(4, 4, 4, 4);
    ph->setSpacing(4);
    // One tab button per page entry, in deps_.pages order. The IconColor lambda reads active_tab_
    // whenever it is evaluated, giving "brand" for the active tab and "sub" for the others.
    for (const PageEntry& entry : deps_.pages) {
        const std::string key = entry.key;
        auto* b = new VButton(Q(qv::tr(entry.title)), entry.icon, IconColor([this, key] {
                                  return key == active_tab_ ? QStringLiteral("brand") : QStringLiteral("sub");
                              }),
                              pill);
        b->setObjectName(Q("QVTab_" + key));
        b->setIconSize(QSize(15, 15));
        b->setFont(qfont(12, 600));
        b->setFixedSize(kTabWide);
        // key is captured by value, so each button switches to its own page even after the loop
        // variable has gone.
        connect(b, &QPushButton::clicked, this, [this, key] { _switch_tab(key); });
        tab_buttons_[key] = b;
        ph->addWidget(b);
    }
    h->addWidget(pill, 0, Qt::AlignVCenter);
    h->addStretch(1);

    auto* appearance = new QPushButton(header);
    appearance_btn_ = appearance;
    appearance->setObjectName("QVAppearanceBtn");
    appearance->setFixedHeight(38);
    appearance->setCursor(Qt::PointingHandCursor);
    themed(appearance, [] {
        return QString("#QVAppearanceBtn{background:%1;border:1px solid %2;border-radius:19px;}"
                       "#QVAppearanceBtn:hover{background:%3;}")
            .arg(c("soft"), c("line"), c("hover"));
    });
    auto* ah = new QHBoxLayout(appearance);
    ah->setContentsMargins(5, 3, 10, 3);
    ah->setSpacing(8);
    auto* avatar = new QLabel(QStringLiteral("QV"), appearance);
    avatar->setObjectName("QVAvatar");
    avatar->setFixedSize(30, 30);
    avatar->setAlignment(Qt::AlignCenter);
    avatar->setFont(qfont(11, 700));
    themed(avatar, [] {
        return QString("#QVAvatar{color:%1;background:%2;border-radius:15px;}").arg(c("brand"), tint("brand", 0.14));
    });
    chevron_ = new FIcon("CHEVRON_DOWN_MED", 10, "sub", appearance);
    chevron_->setFixedSize(12, 12);
    chevron_->setAlignment(Qt::AlignCenter);
    // Clicks on the avatar and the chevron pass through to the appearance button underneath.
    for (QWidget* w : std::initializer_list<QWidget*>{avatar, chevron_})
        w->setAttribute(Qt::WA_TransparentForMouseEvents, true);
    ah->addWidget(avatar);
    ah->addWidget(chevron_);
    // The width is the left margin 5 + avatar 30 + spacing 8 + chevron 12 + right margin 10 = 65
    // px, so the two inner widgets fit exactly.
    appearance->setFixedWidth(5 + 30 + 8 + 12 + 10);
    connect(appearance, &QPushButton::clicked, this, &MainWindow::_toggle_panel);
    h->addWidget(appearance, 0, Qt::AlignVCenter);

    // Fills the logo once here; the theme handler calls this again later.
    _refresh_logo();
    return header;
}

QWidget* MainWindow::build_status_bar() {
    auto* bar = new QFrame;
    bar->setObjectName("QVStatus");
    bar->setFixedHeight(24);
    themed(bar, [] {
        return QString("#QVStatus{background:%1;border:none;border-top:1px solid %2;}").arg(c("card"), c("line"));
    });
    auto* h = new QHBoxLayout(bar);
    h->setContentsMargins(12, 0, 12, 0);
    h->addWidget(lab(Q(qv::tr("Sistem tepsisine küçültülünce arka planda çalışmaya devam eder.")), 11, 400, "sub"));
    h->addStretch(1);
    // The brand text is shown without its emoji.
    h->addWidget(lab(strip_emoji(brand_text()), 11, 400, "sub"));
    return bar;
}

void MainWindow::build_appearance_panel() {
    // As a Popup, the panel closes on a click outside it. The translucent background lets the
    // card's rounded corners show through.
    panel_ = new QFrame(this, Qt::Popup | Qt::FramelessWindowHint | Qt::NoDropShadowWindowHint);
    panel_->setObjectName("QVAppearancePanel");
    panel_->setAttribute(Qt::WA_TranslucentBackground, true);
    // A click on the appearance button that closes the panel must not open it again.
    panel_->setAttribute(Qt::WA_NoMouseReplay, true);
    // The width is fixed; the height comes from sizeHint each time _toggle_panel opens the panel.
    panel_->setFixedWidth(300);
    auto* outer = new QVBoxLayout(panel_);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* card = new QFrame(panel_);
    card->setObjectName("QVAppearanceCard");
    themed(card, [] {
        return QString("#QVAppearanceCard{background:%1;border:1px solid %2;border-radius:12px;}")
            .arg(c("card"), c("line"));
    });
    outer->addWidget(card);
    auto* col = new QVBoxLayout(card);
    col->setContentsMargins(14, 12, 14, 12);
    col->setSpacing(8);
    col->addWidget(hline_soft());
    QLabel* title = lab(Q(qv::tr("Görünüm")).toUpper(), 10, 600, "mute");
    QFont f = title->font();
    f.setLetterSpacing(QFont::AbsoluteSpacing, 0.5);
    title->setFont(f);
    col->addWidget(title);
    auto* row = new QHBoxLayout;
    row->setSpacing(6);
    // One button per LANG_META entry. The code is copied into a std::string that the lambdas keep
    // as their own.
    for (const auto& [code_view, name] : LANG_META) {
        const std::string code(code_view);
        auto* b = new VButton(" " + lang_name(code), {}, "ink", card);
        b->setObjectName(Q("QVLang_" + code));
        b->setFixedHeight(28);
        b->setFont(qfont(11, 500));
        b->setIconSize(QSize(18, 12));
        b->setIcon(QIcon(get_flag(Q(code), 12)));
        // The kit button would drop a plain icon at a theme switch; the flag comes back each time.
        on_theme([b, code] { b->setIcon(QIcon(get_flag(Q(code), 12))); }, b);
        // The panel is hidden first because _set_language may show a confirm dialog and then
        // restart.
        connect(b, &QPushButton::clicked, this, [this, code] {
            panel_->hide();
            _set_language(code);
        });
        lang_buttons_[code] = b;
        row->addWidget(b);
    }
    col->addLayout(row);
    col->addWidget(theme_btn_);
    col->addWidget(hline_soft());
    // The first styling reflects the current locale and theme.
    _refresh_lang_buttons();
    _refresh_theme_btn();
}

void MainWindow::_toggle_panel() {
    if (panel_->isVisible()) {
        panel_->hide();
        return;
    }
    // The panel is sized before it is placed, because its width decides its x position.
    panel_->resize(panel_->sizeHint());
    const QPoint corner = appearance_btn_->mapToGlobal(QPoint(appearance_btn_->width(), appearance_btn_->height()));
    // The panel's right edge lines up with the button's right edge, 6 px below it. Example: a
    // button bottom-right at global (1300, 90) and a 300-px panel give a position of (1000, 96).
    panel_->move(corner.x() - panel_->width(), corner.y() + 6);
    panel_->show();
}

void MainWindow::_refresh_logo() {
    const std::filesystem::path dir = ASSETS_DIR();
    const qreal dpr = devicePixelRatioF();
    QPixmap pm;
    // Tries the logo file matching the theme first, then logo.png. The first file that exists and
    // loads wins.
    for (const char* name : {is_dark() ? "logo-white.png" : "logo-dark.png", "logo.png"}) {
        const auto file = dir / name;
        if (std::filesystem::exists(file) && pm.load(QString::fromStdString(file.string()))) break;
    }
    if (!pm.isNull()) {
        // Scales to 36 logical pixels times the device ratio, then marks the pixmap with that
        // ratio so it draws 36 px tall and sharp. Example: a ratio of 1.5 gives 54 device pixels.
        pm = pm.scaledToHeight(qRound(36 * dpr), Qt::SmoothTransformation);
        pm.setDevicePixelRatio(dpr);
        logo_->setPixmap(pm);
        return;
    }
    // When neither file loads, the logo falls back to styled text. Its colour is fixed at this
    // call and set again on each theme switch.
    logo_->setText(Q(qv::tr(BRAND_TEXT)));
    logo_->setFont(qfont(15, 700));
    logo_->setStyleSheet(QString("#QVLogo{color:%1;background:transparent;}").arg(c("ink")));
}

// narrow_ is empty until the first resize, and an empty value counts as wide.
QString MainWindow::komuta_style() const {
    // Icon only in the narrow header: no side padding then, or the 36-px button would clip its icon.
    return QString("#QVKomutaBtn{background:%1;color:%2;border:1px solid %3;border-radius:8px;padding:%6;}"
                   "#QVKomutaBtn:hover{background:%4;border-color:%5;}")
        .arg(c("soft"), c("ink"), c("line"), tint("brand", 0.10), tint("brand", 0.35),
             narrow_.value_or(false) ? "0px" : "0px 14px");
}

void MainWindow::tint_header_icons() {
    // The icon is set again with its role, so the chevron's colour follows the theme.
    if (chevron_) chevron_->set_icon("CHEVRON_DOWN_MED", "sub");
}

// ---- pages --------------------------------------------------------------------------------------------

QWidget* MainWindow::_make_page(const PageEntry& entry) {
    // A missing factory, a null result or any exception from the factory all end in a Placeholder
    // showing the trace, so one broken page does not stop the window. The failure is logged under
    // PAGE_BUILD and printed.
    try {
        if (!entry.factory) throw std::runtime_error("no page factory for " + entry.key);
        QWidget* page = entry.factory(*this);
        if (!page) throw std::runtime_error("page factory for " + entry.key + " built nothing");
        return page;
    } catch (...) {
        const std::string trace = describe_exception(std::current_exception());
        _log_error("PAGE_BUILD", trace);
        std::printf("%s\n", trace.c_str());
        std::fflush(stdout);
        // The placeholder has no parent here; stack_->addWidget in _build_pages reparents it.
        return new Placeholder(Q(qv::tr(entry.title)), Q(trace));
    }
}

// pages_ keeps build order for page() and the shutdown loops. Every page, placeholders included,
// goes into the stack.
void MainWindow::_build_pages() {
    for (const PageEntry& entry : deps_.pages) {
        QWidget* page = _make_page(entry);
        pages_.emplace_back(entry.key, page);
        // scan_view later casts scraper, so that cast fails when this page is a Placeholder.
        if (entry.key == "scraper") scraper = page;
        else if (entry.key == "whatsapp") whatsapp = page;
        else if (entry.key == "email") email = page;
        stack_->addWidget(page);
    }
}

void MainWindow::_switch_tab(const std::string& key) {
    QWidget* target = page(key);
    // An unknown key is ignored; the active tab and the styles stay as they were.
    if (!target) return;
    active_tab_ = key;
    stack_->setCurrentWidget(target);
    _style_tabs();
}

void MainWindow::_style_tabs() {
    for (const auto& [key, button] : tab_buttons_) {
        const bool active = key == active_tab_;
        const QString name = button->objectName();
        button->setStyleSheet(
            active ? QString("#%1{background:%2;color:%3;border:1px solid %4;border-radius:8px;}")
                         .arg(name, c("card"), c("brand"), c("line"))
                   : QString("#%1{background:transparent;color:%2;border:none;border-radius:8px;}"
                             "#%1:hover{background:%3;}")
                         .arg(name, c("ink"), c("hover")));
        // Setting the icon to its own name rebuilds it, so the colour lambda that reads
        // active_tab_ is asked again.
        if (auto* vb = qobject_cast<VButton*>(button)) vb->set_fluent_icon(vb->fluent_icon());
    }
}

void MainWindow::resizeEvent(QResizeEvent* event) {
    QMainWindow::resizeEvent(event);
    _apply_responsive();
}

void MainWindow::_apply_responsive() {
    const bool narrow = width() < NARROW_BELOW;
    // Acts only when the narrow state flips. The first call always acts because narrow_ starts
    // empty.
    if (narrow_ && *narrow_ == narrow) return;
    narrow_ = narrow;
    for (const auto& [key, button] : tab_buttons_) button->setFixedSize(narrow ? kTabNarrow : kTabWide);
    if (narrow) {
        komuta_btn_->setText({});
        komuta_btn_->setFixedWidth(kKomutaNarrowWidth);
        komuta_btn_->setToolTip(Q(qv::tr("Komuta Merkezi")));
    } else {
        komuta_btn_->setText(Q(qv::tr("Komuta Merkezi")));
        // setFixedWidth had set both the minimum and the maximum, so both are reset to free the
        // width again.
        komuta_btn_->setMinimumWidth(0);
        komuta_btn_->setMaximumWidth(QWIDGETSIZE_MAX);
        komuta_btn_->setToolTip({});
    }
    // The padding in the style depends on narrow_, so the stylesheet is applied again after each
    // flip.
    komuta_btn_->setStyleSheet(komuta_style());
}

// ---- tray and exit ------------------------------------------------------------------------------------

void MainWindow::_start_tray() {
    if (!deps_.tray) return;
    tray_ = deps_.tray(TrayActions{[this] { _do_restore(); }, [this] { _tray_quit(); }});
}

void MainWindow::_do_restore() {
    // Clears only the minimized bit, so a maximized window comes back maximized.
    if (isMinimized()) setWindowState(windowState() & ~Qt::WindowMinimized);
    show();
    raise();
    activateWindow();
}

void MainWindow::_tray_quit() {
    // A quit from the tray first closes the komuta side through its hook; the File menu's quit
    // does not.
    kill_komuta();
    _on_quit();
}

// Order matters. The flag stops timers and background jobs, the pages shut down, the pushes drain
// with a dialog and the tray hides. close() then runs closeEvent; because the flag is set,
// closeEvent accepts instead of hiding, and its drain returns at once.
void MainWindow::_on_quit() {
    quitting_->store(true);
    _shutdown_pages();
    _drain_before_exit(true);
    if (tray_) tray_->hide();
    close();
    deps_.quit_app();
}

void MainWindow::closeEvent(QCloseEvent* event) {
    // While a tray exists and no quit has started, closing the window only hides it to the tray.
    if (tray_ && !quitting()) {
        event->ignore();
        hide();
        return;
    }
    if (!quitting()) {
        quitting_->store(true);
        _shutdown_pages();
    }
    // Does nothing if a drain already ran; drained_ makes the drain run only once.
    _drain_before_exit(true);
    event->accept();
    deps_.quit_app();
}

void MainWindow::restart_app() {
    quitting_->store(true);
    _shutdown_pages();
    _drain_before_exit(true);
    if (tray_) tray_->hide();
    try {
        // The window is already drained and hidden before the restart command runs.
        deps_.restart(restart_command());
    } catch (...) {
        _log_error("RESTART", describe_exception(std::current_exception()));
        // The chosen language is stored already; the user only has to start the program again.
        error(nullptr, Q(qv::tr("Hata")), Q(qv::tr("Program yeniden başlatılamadı. Lütfen programı tekrar başlatın.")));
    }
    // Reached on success and on failure alike, so the old process always asks to quit.
    deps_.quit_app();
}

void MainWindow::_shutdown_pages() {
    for (const auto& [key, widget] : pages_) {
        // Only widgets that are a Page are shut down, so Placeholders are skipped. A page that
        // throws does not stop the others.
        auto* page = dynamic_cast<Page*>(widget);
        if (!page) continue;
        try {
            page->shutdown();
        } catch (...) {
            print_failure(("shutdown of page " + key).c_str(), std::current_exception());
        }
    }
}

// Combines each page's exit_busy with the active pushes. If active_pushes throws, the pushes count
// as none. Example: sessions at 3/10 and 5/5 give sent 8, total 15, busy true.
BusyState MainWindow::_exit_busy() {
    BusyState state;
    for (const auto& [key, widget] : pages_) {
        auto* page = dynamic_cast<Page*>(widget);
        if (!page) continue;
        try {
            if (page->exit_busy()) state.busy = true;
        } catch (...) {
            print_failure(("exit_busy of page " + key).c_str(), std::current_exception());
        }
    }
    std::map<std::int64_t, PushProgress> active;
    try {
        active = deps_.push->active_pushes();
    } catch (...) {
        active.clear();
    }
    for (const auto& [session, progress] : active) {
        state.sent += progress.sent;
        state.total += progress.total;
    }
    state.busy = state.busy || !active.empty();
    return state;
}

// Returns "done" or "timeout", or whatever wait_for_background returns. A second call returns
// "done" without waiting. Retries are aborted first, and any failure there is ignored.
std::string MainWindow::_drain_before_exit(bool modal, std::optional<double> timeout) {
    if (drained_) return "done";
    drained_ = true;
    const double limit = timeout.value_or(deps_.timing.exit_push_timeout);
    try {
        deps_.push->abort_retries(true);
    } catch (...) {
    }
    if (modal) {
        try {
            // The dialog is parented to the window only while it is visible. If the wait throws,
            // the code falls through to the polling loop below with the full limit.
            return deps_.push->wait_for_background(isVisible() ? this : nullptr, [this] { return _exit_busy(); },
                                                   limit);
        } catch (...) {
            print_failure("exit wait dialog", std::current_exception());
        }
    }
    using clock = std::chrono::steady_clock;
    // The limit is in seconds and may be fractional: 2.5 becomes a deadline 2.5 s from now.
    const auto deadline = clock::now() + std::chrono::duration_cast<clock::duration>(std::chrono::duration<double>(limit));
    while (clock::now() < deadline) {
        if (!_exit_busy().busy) return "done";
        // Handles events for up to 100 ms, so the UI and queued background callbacks keep running,
        // then sleeps 50 ms before checking again.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 100);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return "timeout";
}

// An application quit that did not come through the window's own quit paths. The drain runs
// without a dialog and waits only os_exit_wait.
void MainWindow::_on_about_to_quit() {
    if (drained_) return;
    if (!quitting()) {
        quitting_->store(true);
        _shutdown_pages();
    }
    _drain_before_exit(false, deps_.timing.os_exit_wait);
}

void MainWindow::_on_commit_data() {
    try {
        // Waits only when pushes are active. Any failure is ignored, so the session manager's
        // request always returns.
        if (!deps_.push->active_pushes().empty()) deps_.push->wait_all(deps_.timing.os_exit_wait);
    } catch (...) {
    }
}

void MainWindow::_startup_push_remainder() {
    // Skipped while quitting or while an earlier resume is still running.
    if (quitting() || push_busy_) return;
    const bool first = !push_resume_ran_;
    // Set before the account checks, so later calls use the backoff even when this call stops at
    // an empty key.
    push_resume_ran_ = true;
    std::string account_key;
    try {
        account_key = deps_.account_key();
    } catch (...) {
        return;
    }
    if (account_key.empty()) return;

    ResumeRequest request;
    request.account_key = std::move(account_key);
    // The first resume retries rejected items at once; later ones use push_reject_backoff.
    request.rejected_backoff = first ? 0.0 : deps_.timing.push_reject_backoff;
    try {
        // A session the scanner is still running is excluded. If reading the scan state fails,
        // nothing is excluded.
        if (const ScanView* view = scan_view()) {
            const scraper_manager::ScraperManager* runner = view->current_scraper();
            if (runner && runner->state() == scraper_manager::ScraperState::RUNNING)
                request.exclude.insert(runner->session_id());
        }
    } catch (...) {
        request.exclude.clear();
    }
    // Reads the same flag the quit paths set, so a running resume sees a later quit.
    request.should_stop = [flag = quitting_] { return flag->load(); };

    push_busy_ = true;
    run_bg(
        this,
        [push = deps_.push, machine_id = deps_.machine_id, request = std::move(request)]() mutable {
            request.machine_id = machine_id();
            push->resume_unpushed(request);
        },
        [this] { push_busy_ = false; },
        [this](std::exception_ptr error, std::string) {
            push_busy_ = false;
            print_failure("push resume", error);
        },
        "qv-bg");
}

// ---- switches -----------------------------------------------------------------------------------------

void MainWindow::_set_language(const std::string& code) {
    // Choosing the current language does nothing. Declining the confirm also leaves everything as
    // it is.
    if (code == i18n::get_locale()) return;
    const QString text = Q(qv::tr("Dil şu seçeneğe değiştirilecek:")) + "  " + lang_name(code) + "\n\n" +
                         Q(qv::tr("Değişikliğin uygulanması için program yeniden başlatılacak. Devam edilsin mi?"));
    if (!confirm(this, Q(qv::tr("Dil Değişikliği")), text)) return;
    // The locale is stored before the restart, so the new process starts in it, and restart_app's
    // error text relies on that.
    i18n::set_locale(code);
    kill_komuta();
    restart_app();
}

// The active language gets brand tints and no hover rule; the others get the plain style with
// hover.
void MainWindow::_refresh_lang_buttons() {
    const std::string active = i18n::get_locale();
    for (const auto& [code, button] : lang_buttons_) {
        const QString name = button->objectName();
        button->setStyleSheet(
            code == active
                ? QString("#%1{background:%2;color:%3;border:1px solid %4;border-radius:7px;padding:0px 10px;}")
                      .arg(name, tint("brand", 0.10), c("brand"), tint("brand", 0.45))
                : QString("#%1{background:%2;color:%3;border:1px solid %4;border-radius:7px;padding:0px 10px;}"
                          "#%1:hover{background:%5;}")
                      .arg(name, c("soft"), c("ink"), c("line"), c("hover")));
    }
}

void MainWindow::_refresh_theme_btn() {
    const bool dark = is_dark();
    // The label and icon name the mode a click switches to: in dark mode the button offers light
    // mode with the BRIGHTNESS icon.
    theme_btn_->setText(" " + (dark ? Q(qv::tr("Açık Mod")) : Q(qv::tr("Koyu Mod"))));
    theme_btn_->set_fluent_icon(dark ? "BRIGHTNESS" : "QUIET_HOURS", "ink");
}

void MainWindow::_toggle_theme() {
    set_dark(!is_dark());
    _refresh_theme_btn();
    _refresh_lang_buttons();
}

// ---- command center, version check, guide, weekly repair ------------------------------------------------

void MainWindow::_open_komuta_merkezi() {
    // Each hook is optional; without one, the action does nothing.
    if (deps_.hooks.open_komuta) deps_.hooks.open_komuta(*this);
}

void MainWindow::kill_komuta() {
    if (deps_.hooks.kill_komuta) deps_.hooks.kill_komuta(*this);
}

void MainWindow::_check_version() {
    if (deps_.hooks.check_version) deps_.hooks.check_version(*this);
}

void MainWindow::_weekly_browser_repair() {
    // No repair is started once a quit has begun.
    if (quitting()) return;
    if (deps_.hooks.weekly_repair) deps_.hooks.weekly_repair(*this);
}

void MainWindow::_build_search_index() {
    // search_index_busy_ keeps a second build from starting while one runs; both callbacks clear
    // it.
    if (quitting() || search_index_busy_) return;
    search_index_busy_ = true;
    // Short transactions with pauses between them: scans and the user's own writes go on meanwhile. A
    // quit stops it between two of them; a later start goes on from there.
    run_bg(
        this, [stop = quitting_] { db_manager::search_index::backfill([stop] { return stop->load(); }); },
        [this] { search_index_busy_ = false; },
        [this](std::exception_ptr error, std::string) {
            search_index_busy_ = false;
            print_failure("search index build", error);
        },
        "qv-search-index");
}

// Null when there is no scraper page or when it is not a ScanView, such as a Placeholder.
const ScanView* MainWindow::scan_view() const { return dynamic_cast<const ScanView*>(scraper); }

// Any exception while reading the scanner counts as not running.
bool MainWindow::_scan_running() const {
    try {
        const ScanView* view = scan_view();
        const scraper_manager::ScraperManager* runner = view ? view->current_scraper() : nullptr;
        return runner && runner->state() == scraper_manager::ScraperState::RUNNING;
    } catch (...) {
        return false;
    }
}

void MainWindow::_open_guide() { guide_ = startup::open_guide(this).data(); }

// Returns the first top-level widget that is a MainWindow, or nullptr when there is none.
MainWindow* find_main_window() {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* main = qobject_cast<MainWindow*>(w)) return main;
    return nullptr;
}

}  // namespace qv::shell
