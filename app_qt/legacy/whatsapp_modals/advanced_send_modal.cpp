#include "app_qt/legacy/whatsapp_modals/advanced_send_modal.h"

#include <QCloseEvent>
#include <QDialog>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QScreen>

#include <exception>

#include "app/common/i18n.h"
#include "app/common/paths.h"
#include "app/db_manager/campaigns.h"
#include "app/proxy_manager/proxy_manager.h"
#include "app/whatsapp_manager/whatsapp_manager.h"
#include "app/whatsapp_multi_manager/whatsapp_multi_manager.h"
#include "app_qt/core/dialogs.h"
#include "app_qt/legacy/modal_parts.h"
#include "app_qt/legacy/opener.h"
#include "app_qt/legacy/proxy_modal.h"
#include "app_qt/legacy/fonts.h"
#include "app_qt/legacy/short_texts.h"
#include "app_qt/legacy/theme.h"

namespace qv::legacy {

using short_texts::E;
using short_texts::fill;
using short_texts::T;

namespace {

namespace db = qv::db_manager;
namespace wa = qv::whatsapp_manager;

constexpr int kMaxSlots = 20;
constexpr int kRamQuestionFrom = 5;
constexpr int kRamPerPhoneMb = 300;
constexpr qsizetype kMinQrBytes = 100;
constexpr int kQrOffset = 30;

QString phone_name(int index) { return fill(T(qv::tr("Telefon {}")), {QString::number(index + 1)}); }

// A whole number with blanks around it, as the count and custom entries take it.
std::optional<int> whole_number(const QString& text) {
    bool ok = false;
    const int value = text.trimmed().toInt(&ok, 10);
    if (!ok) return std::nullopt;
    return value;
}

QString scalar_text(const Json& v) {
    if (v.is_string()) return QString::fromStdString(v.get<std::string>());
    if (v.is_number_integer()) return QString::number(v.get<long long>());
    return {};
}

// The pop-up's close box acts as its cancel button.
class QrWindow : public QDialog {
public:
    using QDialog::QDialog;
    std::function<void()> on_close;

protected:
    void closeEvent(QCloseEvent* event) override {
        event->ignore();
        if (auto act = std::exchange(on_close, {})) act();
    }
    void reject() override {
        if (auto act = std::exchange(on_close, {})) act();
    }
};

}  // namespace

AdvancedSendModal::AdvancedSendModal(QWidget* parent, SaveCallback on_save, whatsapp_multi_manager::MultiPhoneOptions options)
    : DarkModal(parent, T(qv::tr("Gelişmiş Gönderim Ayarları")), 820, 680),
      on_save_(std::move(on_save)),
      options_(std::move(options)) {
    // The proxy dialog shows itself and goes when closed.
    open_proxy_dialog = [](QWidget* over) { new ProxyModal(over); };
    poll_timer_.setSingleShot(true);
    poll_timer_.setInterval(200);
    connect(&poll_timer_, &QTimer::timeout, this, [this] { poll_slot_events(); });
    build();
}

AdvancedSendModal::~AdvancedSendModal() {
    for (auto& [index, popup] : popups_) delete popup.window.data();
}

void AdvancedSendModal::build() {
    QWidget* page = scrollable_body();
    auto* column = static_cast<QVBoxLayout*>(page->layout());
    title_band(*this, page, "settings", T(qv::tr("Gelişmiş Gönderim Ayarları")),
               T(qv::tr("Birden fazla WhatsApp hesabını paralel kullanarak mesajları\ndağıtırsınız. Her hat "
                        "ayrı bir proxy (IP) üzerinden bağlanır,\nbu sayede WhatsApp ban riski minimuma iner.")),
               10);
    build_warning_box(page);

    QWidget* count_inner = card_inner(card(page, T(qv::tr("Telefon Sayısı")), "person"));
    auto* count_row = new QHBoxLayout;
    static_cast<QVBoxLayout*>(count_inner->layout())->addLayout(count_row);
    count_row->addWidget(label(count_inner, T(qv::tr("Kaç telefon ile göndermek istiyorsunuz?")), false, true, 10));
    count_entry = entry(count_inner, {}, WidgetOptions::sized(60));
    count_entry->setText(QStringLiteral("2"));
    count_row->addWidget(count_entry);
    create_btn = accent_btn(count_inner, T(qv::tr("Slotları Oluştur")), [this] { create_slots(); }, WidgetOptions::sized(140));
    count_row->addWidget(create_btn);
    count_row->addStretch(1);

    slots_inner_ = card_inner(card(page, T(qv::tr("Telefon Slotları")), "link"));
    slots_placeholder = label(slots_inner_, T(qv::tr("Henüz slot oluşturulmadı.")), false, true);
    slots_inner_->layout()->addWidget(slots_placeholder);

    QWidget* rule_inner = card_inner(card(page, T(qv::tr("Dağıtım Kuralı")), "settings"));
    auto* rule_column = static_cast<QVBoxLayout*>(rule_inner->layout());
    struct Rule {
        const char* value;
        const char* title;
        const char* description;
        QRadioButton** radio;
    };
    const Rule rules[] = {
        {"even", "Eşit Dağıt", "Toplam / N = her telefona eşit pay", &even_radio},
        {"round_robin", "Sırayla (Round-Robin)", "Telefonlar arasında dönüşümlü", &round_robin_radio},
        {"custom", "Özel Kural", "Her telefona ayrı sayı belirleyin", &custom_radio},
    };
    for (const Rule& rule : rules) {
        auto* line = new QHBoxLayout;
        auto* radio = new QRadioButton(T(qv::tr(rule.title)), rule_inner);
        radio->setFont(outfit(10, true));
        radio->setProperty("value", QString::fromLatin1(rule.value));
        radio->setStyleSheet(QStringLiteral("color: %1; background: %2;").arg(color("text_white"), color("bg_medium")));
        strategy_group_.addButton(radio);
        *rule.radio = radio;
        line->addWidget(radio);
        line->addWidget(label(rule_inner, QStringLiteral(" — ") + T(qv::tr(rule.description)), false, true, 9));
        line->addStretch(1);
        rule_column->addLayout(line);
    }
    even_radio->setChecked(true);
    custom_frame = new QWidget(rule_inner);
    custom_frame->setProperty("qv_legacy_fill", color("bg_medium"));
    auto* custom_column = new QVBoxLayout(custom_frame);
    custom_column->setContentsMargins(24, 4, 0, 0);
    custom_rows_ = new QWidget(custom_frame);
    custom_rows_->setProperty("qv_legacy_fill", color("bg_medium"));
    new QVBoxLayout(custom_rows_);
    custom_rows_->layout()->setContentsMargins(0, 0, 0, 0);
    custom_column->addWidget(custom_rows_);
    rule_column->addWidget(custom_frame);
    custom_frame->setVisible(false);
    connect(&strategy_group_, &QButtonGroup::buttonToggled, this,
            [this](QAbstractButton*, bool) { custom_frame->setVisible(custom_radio->isChecked()); });

    QWidget* proxy_inner = card_inner(card(page, T(qv::tr("Proxy Yönetimi")), "globe"));
    proxy_inner->layout()->addWidget(label(
        proxy_inner,
        T(qv::tr("Her slot'a farklı proxy atayabilirsiniz.\nProxy eklemek için 'Proxy Yönetimi' butonunu kullanın.")), false,
        true, 9));
    proxy_btn = ghost_btn(proxy_inner, E("globe") + QStringLiteral(" ") + T(qv::tr("Proxy Yönetimi Aç")),
                          [this] {
                              if (open_proxy_dialog) open_proxy_dialog(this);
                          },
                          WidgetOptions::sized(180));
    proxy_inner->layout()->addWidget(proxy_btn);

    auto* buttons = new QWidget(page);
    set_fill(buttons, color("bg_dark"));
    auto* button_row = new QHBoxLayout(buttons);
    button_row->setContentsMargins(16, 14, 16, 16);
    save_btn = accent_btn(buttons, E("check") + QStringLiteral("  ") + T(qv::tr("Kaydet ve Kapat")), [this] { save_and_close(); });
    destroy_btn = danger_btn(buttons, T(qv::tr("Tüm Slotları Kapat")), [this] { destroy_all_slots(); }, WidgetOptions::sized(160));
    cancel_btn = ghost_btn(buttons, T(qv::tr("İptal")), [this] { close_modal(); });
    button_row->addWidget(save_btn, 1);
    button_row->addWidget(destroy_btn);
    button_row->addWidget(cancel_btn);
    column->addWidget(buttons);
    column->addStretch(1);
}

void AdvancedSendModal::build_warning_box(QWidget* page) {
    auto* holder = new QWidget(page);
    set_fill(holder, color("bg_dark"));
    auto* holder_row = new QVBoxLayout(holder);
    holder_row->setContentsMargins(16, 12, 16, 0);
    auto* box = new QFrame(holder);
    const QString background = adapt(QStringLiteral("#3b1010"));
    box->setObjectName(QStringLiteral("rules_box"));
    box->setStyleSheet(QStringLiteral("QFrame#rules_box { background: %1; border: 2px solid %2; border-radius: 10px; }")
                           .arg(background, adapt(QStringLiteral("#8a2020"))));
    box->setProperty("qv_legacy_fill", background);
    auto* inner = new QVBoxLayout(box);
    inner->setContentsMargins(16, 12, 16, 12);
    auto styled = [&](const QString& text, int size, bool bold, const QString& ink, bool italic = false) {
        auto* l = new QLabel(text, box);
        l->setFont(outfit(size, bold, italic));
        l->setStyleSheet(QStringLiteral("color: %1; background: transparent; border: 0;").arg(ink));
        return l;
    };
    inner->addWidget(styled(E("warning") + QStringLiteral("  ") + T(qv::tr("ÖNEMLİ: Çoklu Cihaz Kullanım Kuralları")), 11,
                            true, color("danger")));
    struct RuleText {
        const char* number;
        const char* title;
        const char* text;
    };
    static constexpr RuleText kRules[] = {
        {"1.", "Proxy ZORUNLUDUR",
         "Her slot için farklı bir proxy atamalısınız. Aynı IP'den\nbirden fazla WhatsApp hattı bağlamak hızlı ban riski yaratır."},
        {"2.", "Tek cihaz bağlantısı otomatik kesilir",
         "Bu modal açılıp slot bağlandığında, sol üst panelde bağlı\nolan tek cihaz (varsa) otomatik olarak çıkış yapar. "
         "Tüm\ngönderimler sadece bu ekrandaki hatlar üzerinden gider."},
        {"3.", "Her slot ayrı WhatsApp numarası olmalı", "Aynı numarayı birden fazla slot'a bağlamaya çalışmayın."},
        {"4.", "Proxy test edilmeli",
         "'Proxy Yönetimi' ekranında proxy'leri test edin. Çalışmayan\nproxy olan slot'lar bağlanamaz."},
    };
    auto* grid = new QGridLayout;
    grid->setHorizontalSpacing(8);
    int line = 0;
    for (const RuleText& rule : kRules) {
        grid->addWidget(styled(QString::fromLatin1(rule.number), 10, true, color("warning")), line, 0, 2, 1, Qt::AlignTop);
        grid->addWidget(styled(T(qv::tr(rule.title)), 9, true, color("text_white")), line, 1);
        grid->addWidget(styled(T(qv::tr(rule.text)), 9, false, color("text_light")), line + 1, 1);
        line += 2;
    }
    grid->setColumnStretch(1, 1);
    inner->addLayout(grid);
    QLabel* footer =
        styled(E("info") + QStringLiteral("  ") +
                   T(qv::tr("Tek telefon ile toplu mesaj atacaksanız bu ekranı kullanmayın; sol üst ")) + QStringLiteral("\"") +
                   T(qv::tr("WhatsApp'a Bağlan")) + QStringLiteral("\"") + T(qv::tr(" butonu yeterli.")),
               9, false, color("text_light"), true);
    footer->setWordWrap(true);
    footer->setMaximumWidth(740);
    inner->addWidget(footer);
    holder_row->addWidget(box);
    static_cast<QVBoxLayout*>(page->layout())->addWidget(holder);
}

// ---- slots ----------------------------------------------------------------------------------------

bool AdvancedSendModal::confirm_wipe() {
    if (!manager_ || manager_->slot_count() == 0) return true;
    return ui_kit::confirm(this, T(qv::tr("Slotlar Silinecek")),
                           T(qv::tr("Mevcut slotlar kapatılacak; her telefonun oturumu ve proxy seçimi silinecek.\n"
                                    "Devam etmek istiyor musunuz?")));
}

void AdvancedSendModal::create_slots() {
    const std::optional<int> count = whole_number(count_entry->text());
    if (!count) {
        ui_kit::warn(this, T(qv::tr("Uyarı")), T(qv::tr("Geçerli bir sayı girin.")));
        return;
    }
    if (*count < 1 || *count > kMaxSlots) {
        ui_kit::warn(this, T(qv::tr("Uyarı")), T(qv::tr("1-20 arası bir sayı girin.")));
        return;
    }
    if (*count >= kRamQuestionFrom &&
        !ui_kit::confirm(this, T(qv::tr("RAM Uyarısı")),
                         fill(T(qv::tr("{} telefon tahmini {}MB RAM kullanır.\nDevam etmek istiyor musunuz?")),
                              {QString::number(*count), QString::number(*count * kRamPerPhoneMb)})))
        return;
    if (!confirm_wipe()) return;
    if (!manager_) manager_ = std::make_shared<Manager>(options_);
    for (int i = 0; i < static_cast<int>(rows.size()); ++i) close_slot_qr_popup(i);
    try {
        manager_->create_slots(*count);
    } catch (const std::exception& e) {
        ui_kit::error(this, T(qv::tr("Hata")), QString::fromStdString(e.what()));
        return;
    }
    build_slot_rows(*count);
    build_custom_rows(*count);
    start_slot_polling();
}

void AdvancedSendModal::clear_slot_rows() {
    for (SlotRow& row : rows) delete row.row;
    rows.clear();
    slots_placeholder->hide();
}

void AdvancedSendModal::build_slot_rows(int count) {
    clear_slot_rows();
    const QStringList options = get_proxy_options();
    for (int i = 0; i < count; ++i) {
        SlotRow row;
        row.row = new QWidget(slots_inner_);
        row.row->setProperty("qv_legacy_fill", color("bg_medium"));
        auto* line = new QHBoxLayout(row.row);
        line->setContentsMargins(0, 2, 0, 2);
        row.dot = label(row.row, QStringLiteral("●"), false, false, 12);
        row.name = label(row.row, phone_name(i), true, false, 10);
        row.name->setMinimumWidth(row.name->fontMetrics().averageCharWidth() * 12);
        row.status = label(row.row, {}, false, true, 9);
        row.status->setMinimumWidth(row.status->fontMetrics().averageCharWidth() * 16);
        row.connect_btn = accent_btn(row.row, T(qv::tr("Bağlan")), [this, i] { connect_slot(i); }, WidgetOptions::sized(80, 28));
        row.disconnect_btn = new QPushButton(T(qv::tr("Kes")), row.row);
        row.disconnect_btn->setFixedSize(50, 28);
        row.disconnect_btn->setFont(outfit(10, false));
        row.disconnect_btn->setCursor(Qt::PointingHandCursor);
        row.disconnect_btn->setStyleSheet(
            QStringLiteral("QPushButton { background: %1; color: %2; border: 0; border-radius: 8px; }"
                           " QPushButton:hover { background: %3; }")
                .arg(adapt(QStringLiteral("#3b1010")), color("danger"), adapt(QStringLiteral("#5a1818"))));
        connect(row.disconnect_btn, &QPushButton::clicked, this, [this, i] { disconnect_slot(i); });
        row.proxy_menu = option_menu(row.row);
        row.proxy_menu->setFixedWidth(140);
        row.proxy_menu->addItems(options);
        connect(row.proxy_menu, &QComboBox::textActivated, this, [this, i](const QString& text) { on_proxy_select(i, text); });
        for (QWidget* w : {static_cast<QWidget*>(row.dot), static_cast<QWidget*>(row.name), static_cast<QWidget*>(row.status),
                           static_cast<QWidget*>(row.connect_btn), static_cast<QWidget*>(row.disconnect_btn),
                           static_cast<QWidget*>(row.proxy_menu)})
            line->addWidget(w);
        line->addStretch(1);
        slots_inner_->layout()->addWidget(row.row);
        rows.push_back(row);
        update_slot_ui(i, QStringLiteral("disconnected"));
    }
}

void AdvancedSendModal::build_custom_rows(int count) {
    for (QLineEdit* e : custom_entries) delete e->parentWidget();
    custom_entries.clear();
    for (int i = 0; i < count; ++i) {
        auto* line_widget = new QWidget(custom_rows_);
        line_widget->setProperty("qv_legacy_fill", color("bg_medium"));
        auto* line = new QHBoxLayout(line_widget);
        line->setContentsMargins(0, 0, 0, 0);
        line->addWidget(label(line_widget, phone_name(i) + QStringLiteral(":"), false, true, 9));
        QLineEdit* field = entry(line_widget, T(qv::tr("mesaj sayısı")), WidgetOptions::sized(80));
        line->addWidget(field);
        line->addWidget(label(line_widget, T(qv::tr("mesaj")), false, true, 9));
        line->addStretch(1);
        custom_rows_->layout()->addWidget(line_widget);
        custom_entries.push_back(field);
    }
}

void AdvancedSendModal::set_status(int index, const QString& text, const QString& colour) {
    if (index < 0 || index >= static_cast<int>(rows.size())) return;
    rows[static_cast<std::size_t>(index)].status->setText(text);
    rows[static_cast<std::size_t>(index)].status->setStyleSheet(
        QStringLiteral("color: %1; background: %2;").arg(colour, color("bg_medium")));
}

void AdvancedSendModal::update_slot_ui(int index, const QString& state) {
    if (index < 0 || index >= static_cast<int>(rows.size())) return;
    QString dot = color("danger");
    if (state == QLatin1String("connected")) {
        dot = color("success");
        set_status(index, T(qv::tr("Bağlı")), color("success"));
    } else if (state == QLatin1String("qr") || state == QLatin1String("qr_waiting")) {
        dot = color("warning");
        set_status(index, T(qv::tr("QR Bekleniyor")), color("warning"));
    } else if (state == QLatin1String("error")) {
        set_status(index, T(qv::tr("Hata")), color("danger"));
    } else {
        set_status(index, T(qv::tr("Bağlı Değil")), color("text_light"));
    }
    rows[static_cast<std::size_t>(index)].dot->setStyleSheet(
        QStringLiteral("color: %1; background: %2;").arg(dot, color("bg_medium")));
}

void AdvancedSendModal::connect_slot(int index) {
    if (!manager_) return;
    bool has_proxy = false;
    try {
        for (const Json& row : db::get_phone_slots())
            if (row.value("slot_index", -1) == index && row.contains("proxy_id") && !row["proxy_id"].is_null() &&
                !scalar_text(row["proxy_id"]).isEmpty())
                has_proxy = true;
    } catch (const std::exception&) {
        has_proxy = false;
    }
    if (!has_proxy) {
        ui_kit::warn(this, T(qv::tr("Proxy Gerekli")),
                     fill(T(qv::tr("Telefon {} için proxy atanmamış.\n\nÇoklu cihaz modunda her slot farklı bir proxy (IP) "
                                   "kullanmak ZORUNDADIR. Aynı IP'den birden fazla WhatsApp hattı bağlamak ban riskini "
                                   "çok artırır.\n\nLütfen bu slot için proxy dropdown'undan bir proxy seçin.\nProxy yoksa "
                                   "önce 'Proxy Yönetimi' ekranında yeni proxy ekleyin.")),
                          {QString::number(index + 1)}));
        return;
    }
    // One line per phone: the single-phone session must not stay logged in beside the slots.
    if (Opener* parent = opener_of(opener())) {
        try {
            wa::WhatsAppManager* single = parent->wa_manager();
            if (single && single->state() == wa::WAState::CONNECTED) {
                single->disconnect();
                parent->set_conn_state(QStringLiteral("disconnected"),
                                       T(qv::tr("Çoklu cihaz aktif — tek cihaz modu kapatıldı")));
            }
        } catch (const std::exception&) {
        }
    }
    set_status(index, T(qv::tr("Bağlanıyor...")), color("warning"));
    if (index >= 0 && index < static_cast<int>(rows.size()))
        rows[static_cast<std::size_t>(index)].dot->setStyleSheet(
            QStringLiteral("color: %1; background: %2;").arg(color("warning"), color("bg_medium")));
    const whatsapp_multi_manager::ConnectResult result = manager_->connect_slot(index);
    if (!result.ok) {
        ui_kit::error(this, T(qv::tr("Bağlantı Hatası")), QString::fromStdString(result.message));
        update_slot_ui(index, QStringLiteral("disconnected"));
    }
}

void AdvancedSendModal::disconnect_slot(int index) {
    if (!manager_) return;
    manager_->disconnect_slot(index);
    update_slot_ui(index, QStringLiteral("disconnected"));
}

// ---- events ---------------------------------------------------------------------------------------

void AdvancedSendModal::start_slot_polling() {
    poll_timer_.stop();
    poll_slot_events();
}

void AdvancedSendModal::poll_slot_events() {
    if (!manager_) return;
    try {
        while (auto event = manager_->event_queue().try_take()) handle_event(*event);
    } catch (const std::exception&) {
        // The rest waits for the next tick.
    }
    if (isVisible()) poll_timer_.start();
}

void AdvancedSendModal::handle_event(const whatsapp_multi_manager::Event& event) {
    const Json& data = event.data;
    // Pair events carry [slot, value]; the others the slot alone.
    const int slot = data.is_array() && !data.empty() ? data.at(0).get<int>() : data.is_number_integer() ? data.get<int>() : -1;
    if (event.name == "slot_connected") {
        update_slot_ui(slot, QStringLiteral("connected"));
        close_slot_qr_popup(slot);
    } else if (event.name == "slot_disconnected") {
        update_slot_ui(slot, QStringLiteral("disconnected"));
        close_slot_qr_popup(slot);
    } else if (event.name == "slot_qr") {
        update_slot_ui(slot, QStringLiteral("qr"));
        const Json& code = data.at(1);
        QByteArray png;
        if (code.is_binary())
            png = QByteArray(reinterpret_cast<const char*>(code.get_binary().data()), static_cast<qsizetype>(code.get_binary().size()));
        else if (code.is_string())
            png = QByteArray::fromStdString(code.get<std::string>());
        if (png.size() > kMinQrBytes) show_slot_qr_popup(slot, png);
    } else if (event.name == "slot_status") {
        const QList<uint> text = QString::fromStdString(data.at(1).get<std::string>()).toUcs4();
        set_status(slot, QString::fromUcs4(reinterpret_cast<const char32_t*>(text.constData()), std::min<qsizetype>(text.size(), 20)),
                   color("text_light"));
    } else if (event.name == "slot_error") {
        update_slot_ui(slot, QStringLiteral("error"));
        close_slot_qr_popup(slot);
    }
}

// ---- login-code pop-ups ---------------------------------------------------------------------------

QWidget* AdvancedSendModal::qr_popup(int index) const {
    const auto it = popups_.find(index);
    return it == popups_.end() ? nullptr : it->second.window.data();
}

QImage AdvancedSendModal::qr_image(int index) const {
    const auto it = popups_.find(index);
    return it == popups_.end() ? QImage() : it->second.image;
}

void AdvancedSendModal::show_slot_qr_popup(int index, const QByteArray& png) {
    QImage image = QImage::fromData(png, "PNG");
    if (image.isNull()) return;
    if (image.width() < 300) image = image.scaled(320, 320, Qt::IgnoreAspectRatio, Qt::FastTransformation);
    const auto open = popups_.find(index);
    if (open != popups_.end() && open->second.window) {
        open->second.image = image;
        open->second.image_label->setPixmap(QPixmap::fromImage(image));
        return;
    }
    auto* window = new QrWindow(this);
    const QString title = fill(T(qv::tr("Telefon {} — QR Kodu")), {QString::number(index + 1)});
    window->setWindowTitle(title);
    set_fill(window, color("bg_medium"));
    window->setWindowIcon(windowIcon());
    auto* column = new QVBoxLayout(window);
    column->setSizeConstraint(QLayout::SetFixedSize);
    column->setContentsMargins(20, 16, 20, 16);
    column->addWidget(label(window, E("link") + QStringLiteral("  ") + title, true, false, 14));
    QLabel* steps = label(window,
                          fill(T(qv::tr("1. Bu slot'a bağlayacağın WhatsApp'i telefonunda aç\n2. Ayarlar > Bağlı Cihazlar > "
                                        "Cihaz Bağla\n3. Aşağıdaki QR kodu taratın\n\nNOT: Bu slot {} proxy'si\nüzerinden bağlanır.")),
                               {get_proxy_display(index)}),
                          false, true, 10);
    steps->setAlignment(Qt::AlignLeft);
    column->addWidget(steps);
    auto* frame = new QWidget(window);
    set_fill(frame, QStringLiteral("#ffffff"));
    auto* frame_box = new QVBoxLayout(frame);
    frame_box->setContentsMargins(10, 10, 10, 10);
    auto* picture = new QLabel(frame);
    picture->setPixmap(QPixmap::fromImage(image));
    frame_box->addWidget(picture);
    column->addWidget(frame, 0, Qt::AlignHCenter);
    column->addWidget(label(window, T(qv::tr("QR her 30 saniyede bir yenilenir.")), false, true, 9));
    auto* cancel = new QPushButton(T(qv::tr("İptal")), window);
    cancel->setFont(outfit(10, true));
    cancel->setFixedHeight(34);
    cancel->setStyleSheet(QStringLiteral("QPushButton { background: %1; color: %2; border: 0; border-radius: 8px; }"
                                         " QPushButton:hover { background: %3; }")
                              .arg(adapt(QStringLiteral("#3b1010")), color("danger"), adapt(QStringLiteral("#5a1818"))));
    column->addWidget(cancel);
    window->on_close = [this, index] { cancel_slot_qr(index); };
    connect(cancel, &QPushButton::clicked, this, [this, index] { cancel_slot_qr(index); });
    popups_[index] = QrPopup{window, picture, image};

    window->adjustSize();
    const QRect over = geometry();
    const QSize size = window->sizeHint();
    const int x = over.x() + (over.width() - size.width()) / 2 + kQrOffset * index;
    const int y = over.y() + (over.height() - size.height()) / 2 + kQrOffset * index;
    window->move(std::max(0, x), std::max(0, y));
    window->show();
}

void AdvancedSendModal::close_slot_qr_popup(int index) {
    const auto it = popups_.find(index);
    if (it == popups_.end()) return;
    QPointer<QWidget> window = it->second.window;
    popups_.erase(it);
    if (auto* qr = dynamic_cast<QrWindow*>(window.data())) qr->on_close = {};
    if (window) {
        window->hide();
        window->deleteLater();
    }
}

void AdvancedSendModal::cancel_slot_qr(int index) {
    close_slot_qr_popup(index);
    try {
        if (manager_) manager_->disconnect_slot(index);
    } catch (const std::exception&) {
    }
    update_slot_ui(index, QStringLiteral("disconnected"));
}

// ---- proxies --------------------------------------------------------------------------------------

QString AdvancedSendModal::get_proxy_display(int index) const {
    const QString unknown = T(qv::tr("(bilinmeyen)"));
    try {
        for (const Json& row : db::get_phone_slots()) {
            if (row.value("slot_index", -1) != index) continue;
            if (!row.contains("proxy_id") || !row["proxy_id"].is_number_integer()) return unknown;
            const std::optional<Json> proxy = db::get_proxy(row["proxy_id"].get<std::int64_t>());
            if (!proxy) return unknown;
            const QString name = scalar_text(proxy->value("name", Json()));
            if (!name.isEmpty()) return name;
            QString host = scalar_text(proxy->value("host", Json()));
            QString port = scalar_text(proxy->value("port", Json()));
            if (host.isEmpty()) host = QStringLiteral("?");
            if (port.isEmpty()) port = QStringLiteral("?");
            return host + QStringLiteral(":") + port;
        }
    } catch (const std::exception&) {
    }
    return unknown;
}

QStringList AdvancedSendModal::get_proxy_options() const {
    QStringList options{T(qv::tr("Proxy yok"))};
    try {
        for (const Json& proxy : db::get_all_proxies())
            options << scalar_text(proxy.value("id", Json())) + QStringLiteral(":") +
                           QString::fromStdString(proxy_manager::ProxyManager::format_display(proxy));
    } catch (const std::exception&) {
        return {T(qv::tr("Proxy yok"))};
    }
    return options;
}

void AdvancedSendModal::on_proxy_select(int index, const QString& option) {
    try {
        if (option == T(qv::tr("Proxy yok"))) {
            db::update_phone_slot_proxy(index, std::nullopt);
            return;
        }
        bool ok = false;
        const qint64 id = option.section(QLatin1Char(':'), 0, 0).trimmed().toLongLong(&ok);
        if (ok) db::update_phone_slot_proxy(index, id);
    } catch (const std::exception&) {
        // The row keeps its earlier proxy.
    }
}

// ---- closing --------------------------------------------------------------------------------------

void AdvancedSendModal::destroy_all_slots() {
    if (!confirm_wipe()) return;
    for (int i = 0; i < static_cast<int>(rows.size()); ++i) close_slot_qr_popup(i);
    if (manager_) manager_->destroy_all();
    clear_slot_rows();
    slots_placeholder->setText(T(qv::tr("Tüm slotlar kapatıldı.")));
    slots_placeholder->show();
}

QString AdvancedSendModal::strategy() const {
    QAbstractButton* chosen = strategy_group_.checkedButton();
    return chosen ? chosen->property("value").toString() : QStringLiteral("even");
}

void AdvancedSendModal::save_and_close() {
    if (on_save_ && manager_) {
        const QString chosen = strategy();
        std::vector<int> counts;
        if (chosen == QLatin1String("custom"))
            for (const QLineEdit* field : custom_entries) counts.push_back(whole_number(field->text()).value_or(0));
        on_save_(manager_, chosen, counts);
    }
    close_modal();
}

void AdvancedSendModal::hand_over_manager() {
    if (!manager_) return;
    if (Opener* parent = opener_of(opener())) parent->keep_multi_manager(manager_);
}

void AdvancedSendModal::close_modal() {
    poll_timer_.stop();
    std::vector<int> open;
    for (const auto& [index, popup] : popups_) open.push_back(index);
    for (int index : open) close_slot_qr_popup(index);
    hand_over_manager();
    DarkModal::close_modal();
}

}  // namespace qv::legacy
