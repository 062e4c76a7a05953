// The page's construction and layout, resize and theme handling, the dialog runner and shutdown.
#include "app_qt/pages/whatsapp_page/whatsapp_page.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QScrollArea>
#include <QScroller>
#include <QVBoxLayout>

#include <algorithm>

#include "app/common/i18n.h"
#include "app/common/paths.h"
#include "app/db_manager/db_manager.h"
#include "app_qt/core/bridge.h"
#include "app_qt/core/dialogs.h"
#include "app_qt/core/qtext.h"
#include "app_qt/core/theme.h"
#include "app_qt/core/widgets/buttons.h"
#include "app_qt/core/widgets/controls.h"
#include "app_qt/core/widgets/inputs.h"
#include "app_qt/core/widgets/labels.h"
#include "app_qt/core/widgets/menus.h"
#include "app_qt/core/widgets/sections.h"
#include "app_qt/core/widgets/tables.h"
#include "app_qt/pages/whatsapp_page/campaign_export.h"
#include "app_qt/pages/whatsapp_page/widgets.h"
// The engine names a member `emit`, which Qt defines away.
#pragma push_macro("emit")
#undef emit
#include "app/whatsapp_api/engine/campaign_engine.h"
#pragma pop_macro("emit")
#include "app/whatsapp_api/store/store.h"
#include "client/loader.h"

namespace qv::whatsapp_page {

using namespace ui_kit;
namespace store = whatsapp_api::store;
namespace engine = whatsapp_api::engine;

namespace {

// The client library beside the program, loaded on first use and kept for the process: clients made by it
// may live until the very end.
const client::Table* program_client_table() {
    // The lambda runs once, on first call, and its result is kept for the whole process. The
    // library is allocated with new and never deleted, so clients made from its table stay usable
    // until the program ends. A failed load is logged and stored as null, and there is no later
    // retry.
    static const client::Library* library = [] {
        try {
            return new client::Library(paths::executable_path().parent_path() / client::Library::file_name());
        } catch (const std::exception& e) {
            engine::detail::log(std::string("client library not loaded: ") + e.what());
            return static_cast<client::Library*>(nullptr);
        }
    }();
    // A failed load yields a null table, which callers such as gateway_maker treat as "library not
    // available".
    return library ? &library->table() : nullptr;
}

// A selection record's member: null for an absent or empty value.
Json member_or_null(const Json& record, const char* key) {
    // A record that isn't an object, or has no such key, gives null.
    if (!record.is_object() || !record.contains(key)) return nullptr;
    const Json& v = record[key];
    // An empty string, object or array counts the same as a missing value, so callers fall back to
    // their defaults. For example, {"mode": ""} gives null here, and the constructor then uses
    // "template".
    if (v.is_null() || (v.is_string() && v.get<std::string>().empty()) || (v.is_object() && v.empty()) ||
        (v.is_array() && v.empty()))
        return nullptr;
    return v;
}

}  // namespace

// Returns a factory that builds one Gateway per API key. table_of is called on each use, not once
// here, so each build asks for the table at that moment.
GatewayMaker gateway_maker(std::function<const client::Table*()> table_of, std::string ca_file) {
    return [table_of = std::move(table_of), ca_file = std::move(ca_file)](const std::string& key) -> engine::Gateway {
        // A missing table_of function and a null table end the same way: runtime_error, before the
        // key is looked at.
        const client::Table* table = table_of ? table_of() : nullptr;
        if (!table) throw std::runtime_error("client library not available");
        // The table checks the key's format first, so a malformed key throws invalid_argument
        // before any setting is read or any client is made.
        if (!table->valid_key(key)) throw std::invalid_argument("invalid api key format");
        // An empty host still makes a client: its requests fail as unreachable.
        const std::string host = db_manager::get_setting("gateway_host").value_or("");
        // A session object is made only when a CA file is given; otherwise make_api receives a
        // null session.
        std::shared_ptr<client::Session> session;
        if (!ca_file.empty()) {
            session = std::make_shared<client::Session>();
            session->ca_file = ca_file;
        }
        // The client gets the key, the base URL derived from the host and a 30.0 timeout. Each of
        // its log lines goes to the engine log with an "api: " prefix.
        std::shared_ptr<client::QVApi> api =
            table->make_api(key, client::base_url_for(host), 30.0, std::move(session), nullptr,
                            [](const std::string& line) { engine::detail::log("api: " + line); });
        // The Gateway carries the table together with the client, so replies can later be read
        // through the same table that made the client.
        return engine::Gateway{table, std::move(api)};
    };
}

// The gateway maker for real use: its table comes from the library beside the executable.
GatewayMaker program_gateway_maker(std::string ca_file) {
    return gateway_maker(program_client_table, std::move(ca_file));
}

WhatsAppPageDeps default_whatsapp_page_deps() {
    WhatsAppPageDeps deps;
    // An empty CA file here means gateways get no custom session.
    deps.make_gateway = program_gateway_maker({});
    return deps;
}

const client::Table* program_table() { return program_client_table(); }

// With no clock injected, the system clock is used.
const Clock& WhatsAppPage::clock() const { return deps_.clock ? *deps_.clock : system_clock(); }

engine::Gateway WhatsAppPage::make_gateway(const std::string& key) const { return deps_.make_gateway(key); }

// The loaded API's own table comes first, so its replies are read through the table that made its
// client. Without one, the injected table function is used, else the program's library.
const client::Table* WhatsAppPage::client_table() const {
    if (api && api->table) return api->table;
    return deps_.table ? deps_.table() : program_table();
}

// Cached state is read from the store before any widgets are built. The widgets must exist before
// load_api, refresh_summary and render run, and the timers are started last.
WhatsAppPage::WhatsAppPage(QWidget* main_window, WhatsAppPageDeps deps)
    : QWidget(main_window), main(main_window), deps_(std::move(deps)) {
    // Without an injected maker, gateways come from the program library, using the deps' CA file.
    if (!deps_.make_gateway) deps_.make_gateway = program_gateway_maker(deps_.ca_file);
    on_theme([this] { on_theme_changed(); }, this);
    page_bg(this, "WhatsAppPage");

    // A cached account or number list of the wrong JSON type is replaced by an empty one rather
    // than kept.
    account = store::get_json(store::K_ACCOUNT_CACHE, Json::object());
    if (!account.is_object()) account = Json::object();
    numbers = store::get_json(store::K_NUMBERS_CACHE, Json::array());
    if (!numbers.is_array()) numbers = Json::array();
    // The balance is taken only when it is a number; otherwise the member's default stays.
    if (account.contains("balance") && account["balance"].is_number()) balance = account["balance"].get<double>();
    const Json selection = store::get_json(store::K_SELECTION, Json::object());
    source = member_or_null(selection, "source");
    // Only an object counts as a source; anything else is dropped to null.
    if (!source.is_object()) source = nullptr;
    const Json m = member_or_null(selection, "mode");
    mode = m.is_string() ? m.get<std::string>() : "template";
    template_ = member_or_null(selection, "template");
    mapping = member_or_null(selection, "mapping");
    // The mapping is always left as an object, empty when missing or of the wrong type.
    if (!mapping.is_object()) mapping = Json::object();
    header_media = member_or_null(selection, "header_media");
    const Json text = member_or_null(selection, "freeform_text");
    freeform_text = text.is_string() ? text.get<std::string>() : "";

    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(16, 12, 16, 14);
    root->setSpacing(10);
    // The test-mode bar stays hidden until something shows it.
    test_bar = new ToastBar(this, {}, T(qv::tr("TEST MODU — mesajlar gerçek alıcıya gitmez, kredi düşmez")), "warn", 0,
                            ToastBar::Look{false, false});
    test_bar->hide();
    root->addWidget(test_bar);
    auto* row = new QHBoxLayout;
    row->setSpacing(14);
    SoftCard* left = card(14);
    // The left card has a fixed width of 300; the right card takes every remaining width through
    // its stretch factor of 1.
    left->setFixedWidth(300);
    SoftCard* right = card(14);
    row->addWidget(left);
    row->addWidget(right, 1);
    root->addLayout(row, 1);
    build_left(left);
    build_right(right);

    // This single-shot timer is restarted by every resizeEvent, so it fires once, after resizing
    // has paused for resize_ms. Even then it renders only when the number of rows that fit differs
    // from dyn_fit.
    resize_timer = new QTimer(this);
    resize_timer->setSingleShot(true);
    resize_timer->setInterval(deps_.timing.resize_ms);
    connect(resize_timer, &QTimer::timeout, this, [this] {
        if (table && fitting_count() != dyn_fit) render();
    });

    load_api();
    refresh_summary();
    // A stored source with an integer id is restored through set_source, which passes true as its
    // last argument. A type that isn't a string becomes "". Any other source goes straight to
    // render.
    if (source.is_object() && source.contains("type") && source.contains("id") && source["id"].is_number_integer()) {
        set_source(source["type"].is_string() ? source["type"].get<std::string>() : "",
                   source["id"].get<std::int64_t>(), true);
    } else {
        render();
    }
    // The credit timer repeats every credit_ms; shutdown stops it.
    credit_timer = every(deps_.timing.credit_ms, [this] { refresh_credit_tick(); }, this);
    // A negative resume_ms turns the resume check off. Otherwise check_resume runs once, after
    // that delay.
    if (deps_.timing.resume_ms >= 0) later(deps_.timing.resume_ms, this, [this] { check_resume(); });
}

// shutdown is guarded by shut_, so calling it here is harmless even if it already ran.
WhatsAppPage::~WhatsAppPage() { shutdown(); }

// Every left-side section sits inside a scroll area. The send and stop footer is added outside it,
// so those two buttons stay visible however far the sections scroll.
void WhatsAppPage::build_left(QWidget* panel) {
    auto* outer = new QVBoxLayout(panel);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    auto* scroll = new QScrollArea(panel);
    scroll->setObjectName("WaLeftScroll");
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    // Horizontal scrolling is off; content has to fit the card's fixed width.
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    themed(scroll, [] { return QString("QScrollArea#WaLeftScroll{background:transparent;border:none;}"); });
    auto* inner = new QWidget;
    inner->setObjectName("WaLeftInner");
    themed(inner, [] { return QString("QWidget#WaLeftInner{background:transparent;}"); });
    auto* col = new QVBoxLayout(inner);
    col->setContentsMargins(12, 12, 12, 8);
    col->setSpacing(8);
    scroll->setWidget(inner);
    outer->addWidget(scroll, 1);

    // Makes a rounded frame and its layout. The style selector uses the frame's object name, so
    // the background applies to the frame alone and not to the widgets inside it.
    auto soft_box = [](const char* name) {
        auto* box = new QFrame;
        box->setObjectName(name);
        const QString object = name;
        themed(box, [object] { return QString("QFrame#%1{background:%2;border-radius:10px;}").arg(object, c("soft")); });
        auto* lay = new QVBoxLayout(box);
        lay->setContentsMargins(10, 8, 10, 8);
        lay->setSpacing(4);
        return std::pair{box, lay};
    };

    // Connection
    sec_conn = new CollapsibleSection(T(qv::tr("WhatsApp Bağlantısı")), "LINK", [this] { return conn_summary; },
                                      QString("whatsapp.conn"), true);
    // Holds the connection dot, the state text, the key label, the refresh button, the info text
    // and the badges.
    auto [conn_box, conn] = soft_box("WaConn");
    auto* state_row = new QHBoxLayout;
    state_row->setSpacing(7);
    conn_dot = new QFrame;
    conn_dot->setFixedSize(9, 9);
    conn_state_label = lab(T(qv::tr("Bağlı Değil")), 13, 600, "ink");
    key_label = lab({}, 12, 500, "hint");
    refresh_btn = icon_btn("SYNC", T(qv::tr("Yenile")), 26);
    // refresh_account is called with true when the user presses refresh.
    connect(refresh_btn, &QPushButton::clicked, this, [this] { refresh_account(true); });
    state_row->addWidget(conn_dot);
    state_row->addWidget(conn_state_label);
    state_row->addStretch(1);
    state_row->addWidget(key_label);
    state_row->addWidget(refresh_btn);
    conn->addLayout(state_row);
    conn_info = lab({}, 12, 400, "sub", true);
    // The info text is shown as plain text, so markup characters in it are displayed literally.
    conn_info->setTextFormat(Qt::PlainText);
    conn->addWidget(conn_info);
    badge_box = new QWidget;
    // The badges go into a flow layout, so they wrap onto new lines inside the fixed-width panel.
    badges = new FlowLayout(badge_box, 5, 5);
    badges->setContentsMargins(0, 2, 0, 0);
    conn->addWidget(badge_box);
    sec_conn->body_layout->addWidget(conn_box);
    api_btn = tinted(T(qv::tr("API Bağlantı Ayarları")), "WIFI");
    connect(api_btn, &QPushButton::clicked, this, [this] { open_dialog(Dialog::gateway_settings); });
    sec_conn->body_layout->addWidget(api_btn);
    col->addWidget(sec_conn);
    col->addWidget(hline());

    // Active settings
    sec_summary = new CollapsibleSection(T(qv::tr("Aktif Ayarlar")), "SETTING", [this] { return settings_summary; },
                                         QString("whatsapp.summary"), false);
    auto [sum_box, sum] = soft_box("WaSum");
    // Adds one row, an icon beside a wrapping plain-text label, and returns the label so the
    // summary can be written into it later.
    auto summary_row = [&](NamedIcon icon) {
        auto* r = new QHBoxLayout;
        r->setSpacing(6);
        r->addWidget(whatsapp_page::icon_label(std::move(icon), "sub", 13), 0, Qt::AlignTop);
        QLabel* text = lab({}, 12, 400, "sub", true);
        text->setTextFormat(Qt::PlainText);
        r->addWidget(text, 1);
        sum->addLayout(r);
        return text;
    };
    // These six labels start empty; they are filled outside the constructor's layout code.
    sum_data = summary_row("PEOPLE");
    sum_template = summary_row("EDIT");
    sum_media = summary_row("PHOTO");
    sum_number = summary_row("PHONE");
    sum_speed = summary_row("SPEED_HIGH");
    sum_schedule = summary_row("STOP_WATCH");
    sec_summary->body_layout->addWidget(sum_box);
    send_settings_btn = tinted(T(qv::tr("Gönderim Ayarları")), "SPEED_HIGH");
    connect(send_settings_btn, &QPushButton::clicked, this, [this] { open_dialog(Dialog::send_settings); });
    sec_summary->body_layout->addWidget(send_settings_btn);
    col->addWidget(sec_summary);
    col->addWidget(hline());

    // Operations
    sec_ops = new CollapsibleSection(T(qv::tr("İşlem Paneli")), "MENU",
                                     [] { return T(qv::tr("Test · Veri Seti · Şablon · Raporlar")); },
                                     QString("whatsapp.ops"), true);
    dataset_btn = tinted(T(qv::tr("Veri Seti Düzenle")), "PEOPLE");
    template_btn = tinted(T(qv::tr("Şablon & Parametre Eşleme")), "EDIT");
    test_btn = tinted(T(qv::tr("Test Mesajı Gönder")), "SEND");
    reports_btn = tinted(T(qv::tr("Raporlar & Kampanyalar")), "PIE_SINGLE");
    connect(dataset_btn, &QPushButton::clicked, this, [this] { open_dialog(Dialog::dataset); });
    connect(template_btn, &QPushButton::clicked, this, [this] { open_dialog(Dialog::template_mapping); });
    connect(test_btn, &QPushButton::clicked, this, [this] { open_dialog(Dialog::test_send); });
    connect(reports_btn, &QPushButton::clicked, this, [this] { open_dialog(Dialog::reports); });
    // The four operation buttons are added in the order they appear in the list.
    for (VButton* b : {dataset_btn, template_btn, test_btn, reports_btn}) sec_ops->body_layout->addWidget(b);
    col->addWidget(sec_ops);
    col->addStretch(1);

    outer->addWidget(hline());
    auto* footer = new QVBoxLayout;
    footer->setContentsMargins(12, 10, 12, 12);
    footer->setSpacing(6);
    send_btn = brand_btn(T(qv::tr("Toplu Gönder")), "SEND", 34);
    stop_btn = tinted(T(qv::tr("Durdur")), "PAUSE", "sub", 34);
    // Stop starts out disabled; it is enabled elsewhere.
    stop_btn->setEnabled(false);
    connect(send_btn, &QPushButton::clicked, this, &WhatsAppPage::do_bulk_send);
    connect(stop_btn, &QPushButton::clicked, this, &WhatsAppPage::do_stop);
    footer->addWidget(send_btn);
    footer->addWidget(stop_btn);
    outer->addLayout(footer);
}

void WhatsAppPage::build_right(QWidget* panel) {
    auto* outer = new QVBoxLayout(panel);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    auto* upper = new QVBoxLayout;
    upper->setContentsMargins(16, 12, 16, 8);
    upper->setSpacing(8);

    auto* top = new QHBoxLayout;
    top->setSpacing(6);
    auto* titles = new QVBoxLayout;
    titles->setSpacing(2);
    titles->addWidget(lab(T(qv::tr("Canlı Gösterge Paneli")), 15, 600, "ink"));
    view_label = lab({}, 12, 400, "sub");
    view_label->setTextFormat(Qt::PlainText);
    // The Ignored horizontal policy lets a long view text be cut instead of widening the right
    // panel.
    view_label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    titles->addWidget(view_label);
    top->addLayout(titles, 1);
    count_label = lab({}, 13, 600, "ink");
    top->addWidget(count_label);
    top->addSpacing(6);
    select_menu = menu_btn(T(qv::tr("Seçim")), "CHECKBOX",
                           {MenuItem{{}, T(qv::tr("Tümünü Seç")), [this] { select_all(); }},
                            MenuItem{{}, T(qv::tr("Tümünü Kaldır")), [this] { select_none(); }},
                            MenuItem{{}, T(qv::tr("Tersine Çevir")), [this] { invert_selection(); }}, std::nullopt,
                            MenuItem{{}, T(qv::tr("N. satırdan")), [this] { start_from_row(); }}});
    export_menu = menu_btn(T(qv::tr("Dışa Aktar")), "SHARE",
                           {MenuItem{{}, "Excel (.xlsx)", [this] { export_table("xlsx"); }},
                            MenuItem{{}, "CSV (.csv)", [this] { export_table("csv"); }}});
    tools_menu = menu_btn(T(qv::tr("Araçlar")), "MORE",
                          {MenuItem{{}, T(qv::tr("Durumları Güncelle")), [this] { sync_view_campaign(); }},
                           MenuItem{{}, T(qv::tr("Önizlemeye Dön")), [this] { show_preview(); }}, std::nullopt,
                           MenuItem{{}, T(qv::tr("Raporlar & Kampanyalar")), [this] { open_dialog(Dialog::reports); }}});
    top->addWidget(select_menu);
    top->addWidget(export_menu);
    top->addWidget(tools_menu);
    upper->addLayout(top);

    chip_box = new QWidget;
    chips = new FlowLayout(chip_box, 6, 6);
    chips->setContentsMargins(0, 0, 0, 0);
    upper->addWidget(chip_box);

    // The four columns are row number, phone, status and time.
    table = make_table({"#", T(qv::tr("Telefon")), T(qv::tr("Durum")), T(qv::tr("Saat"))}, {56, 166, 0, 92}, 2, 34);
    // Extended selection allows ranges and multiple rows to be picked, which the selection menu's
    // actions work on.
    table->setSelectionMode(QAbstractItemView::ExtendedSelection);
    connect(table, &QTableWidget::cellDoubleClicked, this, [this](int r, int) { on_double_click(r); });
    connect(table->horizontalHeader(), &QHeaderView::sectionClicked, this,
            [this](int column) { on_header_click(column); });
    upper->addWidget(table, 1);

    auto* pager = new QHBoxLayout;
    // The arrow characters in the translated texts are removed and the rest trimmed, because the
    // buttons show arrow icons. For example, "< Onceki" becomes "Onceki".
    QString prev_text = T(qv::tr("< Onceki"));
    prev_text.remove('<');
    QString next_text = T(qv::tr("Sonraki >"));
    next_text.remove('>');
    prev_btn = soft_btn(prev_text.trimmed(), "LEFT_ARROW", 30);
    prev_btn->setMinimumWidth(100);
    next_btn = soft_btn(next_text.trimmed(), "RIGHT_ARROW", 30);
    next_btn->setMinimumWidth(100);
    // The right-to-left direction puts the next button's arrow icon after its text.
    next_btn->setLayoutDirection(Qt::RightToLeft);
    page_label = lab({}, 12, 500, "sub");
    // Both pager buttons only move page by one and call render.
    connect(prev_btn, &QPushButton::clicked, this, [this] {
        --page;
        render();
    });
    connect(next_btn, &QPushButton::clicked, this, [this] {
        ++page;
        render();
    });
    pager->addWidget(prev_btn);
    pager->addStretch(1);
    pager->addWidget(page_label);
    pager->addStretch(1);
    pager->addWidget(next_btn);
    upper->addLayout(pager);
    outer->addLayout(upper, 1);
    outer->addWidget(hline());

    auto* lower = new QVBoxLayout;
    lower->setContentsMargins(16, 8, 16, 12);
    lower->setSpacing(8);
    // A range of 0 to 1000 gives the bar steps of a tenth of a percent.
    progress = new KitProgressBar(panel);
    progress->setRange(0, 1000);
    progress->setValue(0);
    progress->setFixedHeight(5);
    progress->setTextVisible(false);
    soften_progress(progress);
    lower->addWidget(progress);
    auto* lines = new QHBoxLayout;
    progress_text = lab(T(qv::tr("Gönderim bekleniyor")), 12, 500, "sub");
    state_text = lab({}, 12, 400, "hint");
    lines->addWidget(progress_text);
    lines->addStretch(1);
    lines->addWidget(state_text);
    lower->addLayout(lines);
    auto* tiles = new QHBoxLayout;
    tiles->setSpacing(8);
    // Each entry holds a counter key, its label, which is translated below, and a palette colour
    // key. The tiles are laid out in this order.
    const std::pair<const char*, std::pair<const char*, const char*>> counters[] = {
        {"queued", {"Kuyrukta", "ink"}},     {"sent", {"Gönderildi", "blue"}},  {"delivered", {"Teslim", "green"}},
        {"read", {"Okundu", "green"}},       {"unknown", {"Belirsiz", "sub"}},  {"failed", {"Başarısız", "red"}},
        {"skipped", {"Atlandı", "warn_txt"}},
    };
    for (const auto& [key, look] : counters) {
        auto* tile = new Stat(T(qv::tr(look.first)), look.second);
        // stats keeps the key next to each tile so stat() can find the tile later.
        stats.emplace_back(key, tile);
        tiles->addWidget(tile, 1);
    }
    lower->addLayout(tiles);
    outer->addLayout(lower);
}

// A linear search over the seven tiles; an unknown key gives null.
Stat* WhatsAppPage::stat(std::string_view key) const {
    for (const auto& [k, tile] : stats)
        if (k == key) return tile;
    return nullptr;
}

void WhatsAppPage::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    if (resize_timer) resize_timer->start();
}

// The theme callback is registered before any widgets are built. The null-table check skips it
// until build_right has made the table, and exceptions are swallowed so a theme change never
// throws out of the callback.
void WhatsAppPage::on_theme_changed() {
    if (!table) return;
    try {
        // Refreshed on a theme change because the dot and the badges' tints depend on the theme.
        refresh_conn_card();  // the dot and the badges' tints
        render();
    } catch (...) {
    }
}

// The dataset and template dialogs are not opened when refuse_choice_change returns true. Asking
// for a test send with no API loaded shows a warning and then opens the gateway settings instead.
void WhatsAppPage::open_dialog(Dialog which) {
    if ((which == Dialog::dataset || which == Dialog::template_mapping) && refuse_choice_change()) return;
    if (which == Dialog::test_send && !api) {
        warn(this, T(qv::tr("Uyarı")), T(qv::tr("Önce API anahtarınızı girin.")));
        which = Dialog::gateway_settings;
    }
    // A null factory opens nothing.
    if (const DialogFactory factory = dialog_factory(which)) run_modal(factory);
}

// Only one dialog at a time: while one is visible, it is raised and -1 is returned. A builder that
// returns null also gives -1. The QPointer makes the final delete do nothing if the dialog was
// already destroyed during exec.
int WhatsAppPage::run_modal(const DialogFactory& build) {
    if (dialog_ && dialog_->isVisible()) {
        dialog_->raise();
        dialog_->activateWindow();
        return -1;
    }
    Modal* dialog = build(*this);
    if (!dialog) return -1;
    dialog_ = dialog;
    QPointer<Modal> guard(dialog);
    int result = 0;
    try {
        // An injected modal_driver replaces exec. If either one throws, dialog_ is cleared and the
        // dialog deleted before the exception is rethrown.
        result = deps_.modal_driver ? deps_.modal_driver(*dialog) : dialog->exec();
    } catch (...) {
        dialog_ = nullptr;
        delete guard.data();
        throw;
    }
    dialog_ = nullptr;
    delete guard.data();
    return result;
}

// Runs a dialog over the current one, without the single-dialog check. It neither records nor
// deletes the dialog, so the caller keeps ownership.
int WhatsAppPage::run_nested(Modal& dialog) {
    return deps_.modal_driver ? deps_.modal_driver(dialog) : dialog.exec();
}

// False when no engine exists yet.
bool WhatsAppPage::engine_running() const { return engine && engine->running(); }

// The page's own state, not the engine thread's: a run whose end the page has taken is over for the user,
// though its thread may still be finishing.
bool WhatsAppPage::campaign_busy() const { return creating_ || sending_; }

// With a campaign in view, its data is exported by id; otherwise the prepared preview rows are
// exported.
void WhatsAppPage::export_table(const std::string& format) {
    // The campaign shown, with its delivery data; else the preview in the table's order.
    if (view_cid) {
        export_campaign(this, *view_cid, format);
        return;
    }
    export_preview(this, prepared, format);
}

// shut_ makes shutdown run once. The engine is asked to stop and is waited for up to shutdown_ms.
// Each stage swallows its own exceptions, so a failure in one still lets the poller and the three
// timers be stopped.
void WhatsAppPage::shutdown() {
    if (shut_) return;
    shut_ = true;
    // A send in flight is never cut off: a campaign whose request outlasts the bound stays stored as
    // running, and the next start offers it.
    try {
        if (engine && engine->running()) {
            engine->stop();
            engine->join(std::chrono::milliseconds(deps_.timing.shutdown_ms));
        }
    } catch (...) {
    }
    try {
        if (poller) poller->stop();
    } catch (...) {
    }
    if (credit_timer) credit_timer->stop();
    if (resize_timer) resize_timer->stop();
    if (quota_timer) quota_timer->stop();
}

// The page is made with default deps, so the constructor fills in the program's gateway maker.
QWidget* make_whatsapp_page(QWidget* main_window) { return new WhatsAppPage(main_window); }

}  // namespace qv::whatsapp_page
