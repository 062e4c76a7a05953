/*
 * Builds the AI search assistant dialog: an archive of stored chats on the left, the live chat and
 * its input bar on the right, and result cards whose criteria go back to the search form through
 * on_apply. send_message validates the text, stores it through the AI library, shows a thinking
 * row and sends the request on `qv-ai-send`. on_ai_response then renders the reply, unless
 * generation_ has moved on because the user started a new chat or opened an archived one; in that
 * case the reply is only stored for the chat that asked. Opening an archived chat makes the dialog
 * read-only until start_new_chat resets the state.
 */
#include "app_qt/windows/ai_assistant/ai_assistant.h"

#include <QDateTime>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QScrollBar>
#include <QTimeZone>
#include <QTimer>
#include <QVBoxLayout>
#include <iostream>

#include "app/common/i18n.h"
#include "app/common/pytext.h"
#include "app_qt/core/bridge.h"
#include "app_qt/core/brand.h"
#include "app_qt/core/dialogs.h"
#include "app_qt/core/qtext.h"
#include "app_qt/core/theme.h"
#include "app_qt/core/widgets/emoji.h"
#include "app_qt/core/widgets/labels.h"

namespace qv::ai_assistant {

namespace {

using ui_kit::c;
using ui_kit::lab;

// Strings come back unquoted and null becomes empty. Any other JSON value is turned into text by
// pyjson::text_form, so a number or object in a title or role still yields text.
std::string json_text(const Json& value) {
    if (value.is_null()) return {};
    return value.is_string() ? value.get<std::string>() : pyjson::text_form(value);
}

// Only the exception's type name and the first 100 characters of its message reach the chat
// bubble; a non-standard exception is reported as unknown.
std::string describe(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return std::string(typeid(e).name()) + ": " + pytext::left(e.what(), 100);
    } catch (...) {
        return "unknown";
    }
}

QString welcome_text() {
    return Q(qv::tr("Merhaba! Ben sizin AI arama asistanınızım. \n\nBana serbestçe yazın:\n   \"Ankara'da düğün salonu "
                    "arıyorum\"\n   \"Rusya'da asansör firmaları lazım\"\n   \"Kadıköy'de kafe açacam rakiplerimi "
                    "göster\"\n\nYazdığınız metinden ülke, şehir, ilçe ve anahtar kelimeleri otomatik tespit edeceğim."));
}

// A bubble's text label: wrapped, selectable, transparent.
QLabel* bubble_label(const QString& text, const QString& colour, int size = 13, bool italic = false) {
    QLabel* label = lab(text, size, 400, colour, true);
    // Plain text, so markup characters in a user or AI message are shown as typed rather than
    // rendered.
    label->setTextFormat(Qt::PlainText);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    QFont font = label->font();
    font.setItalic(italic);
    label->setFont(font);
    // The minimum width is the widest line plus 6 pixels, capped at 340, while BUBBLE_W caps the
    // maximum. A longest line of 120 pixels gives a minimum of 126; one of 500 pixels gives 340,
    // and the label wraps beyond that.
    int widest = 0;
    for (const QString& line : text.split('\n')) widest = std::max(widest, label->fontMetrics().horizontalAdvance(line));
    label->setMinimumWidth(std::min(340, widest + 6));
    label->setMaximumWidth(BUBBLE_W);
    return label;
}

// An AI text with its symbols cleaned: a leading mapped or warning sign is only removed, else symbols that
// open a line become bullets.
QString clean_ai_text(const QString& text) {
    const QString trimmed = text.trimmed();
    // The test runs on the trimmed text so leading whitespace does not hide a sign; a lead_icon
    // match or any of the three listed code points counts.
    const bool lead_symbol = !ui_kit::lead_icon(trimmed).icon.name().isEmpty() || trimmed.startsWith(QChar(0x26A0)) ||
                             trimmed.startsWith(QChar(0x2705)) || trimmed.startsWith(QChar(0x274C));
    // In this branch each line is also trimmed, so the gap a removed sign leaves at a line start
    // does not stay.
    if (lead_symbol) {
        QStringList lines = ui_kit::strip_emoji(text).split('\n');
        for (QString& line : lines) line = line.trimmed();
        return lines.join('\n');
    }
    return ui_kit::strip_emoji(text, true);
}

}  // namespace

// Length is taken with pytext::length. Titles over 32 are cut to 29 plus three dots, at most 32 in
// all, so a 40-character title shows its first 29 and the dots. An empty title shows the new-chat
// label.
QString archive_title(const std::string& title) {
    if (title.empty()) return Q(qv::tr("Yeni Sohbet"));
    if (pytext::length(title) > 32) return Q(pytext::left(title, 29) + "...");
    return Q(title);
}

QString archive_time(const std::string& started_at) {
    // Anything from the first dot on, such as fractional seconds, is dropped. A head that does not
    // parse as the pattern is shown unchanged; a valid one is read as UTC and shown in local time.
    const std::string head = started_at.substr(0, started_at.find('.'));
    QDateTime when = QDateTime::fromString(Q(head), "yyyy-MM-dd HH:mm:ss");
    if (!when.isValid()) return Q(head);
    when.setTimeZone(QTimeZone::utc());
    return when.toLocalTime().toString("yyyy-MM-dd HH:mm:ss");
}

// ---- archive row ----

ArchiveItem::ArchiveItem(const Json& chat, std::function<void(std::int64_t)> on_open,
                         std::function<void(std::int64_t)> on_delete, QWidget* parent)
    : QFrame(parent), on_open_(std::move(on_open)), on_delete_(std::move(on_delete)) {
    // A missing or non-integer id falls back to 0, and the open and delete callbacks are then
    // called with 0.
    id_ = chat.value("id", Json(0)).is_number_integer() ? chat["id"].get<std::int64_t>() : 0;
    setObjectName("archiveItem");
    setCursor(Qt::PointingHandCursor);
    setAttribute(Qt::WA_Hover);
    ui_kit::themed(this, [] {
        return QString("#archiveItem{background:transparent;border-radius:8px;} #archiveItem:hover{background:%1;}")
            .arg(c("hover"));
    });
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(10, 6, 4, 6);
    row->setSpacing(4);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(1);
    const std::string title = json_text(chat.value("title", Json()));
    title_label = lab(archive_title(title), 12, 600, "ink");
    title_label->setTextFormat(Qt::PlainText);
    title_label->setToolTip(Q(title));
    texts->addWidget(title_label);
    // A message_count that is not an integer is shown as 0 messages.
    const Json count = chat.value("message_count", Json(0));
    QLabel* sub = lab(archive_time(json_text(chat.value("started_at", Json()))) + "  (" +
                          Q(qv::tr("{n} mesaj", {{"n", std::to_string(count.is_number_integer() ? count.get<long long>() : 0)}})) +
                          ")",
                      10, 400, "sub");
    texts->addWidget(sub);
    row->addLayout(texts, 1);
    delete_mark = lab(QString::fromUtf8("×"), 16, 500, "sub");
    delete_mark->setFixedWidth(26);
    delete_mark->setAlignment(Qt::AlignTop | Qt::AlignHCenter);
    delete_mark->setCursor(Qt::PointingHandCursor);
    delete_mark->setAttribute(Qt::WA_Hover);
    // The filter lets this frame see the mark's hover and press events before the label handles
    // them.
    delete_mark->installEventFilter(this);
    row->addWidget(delete_mark, 0, Qt::AlignTop);
}

bool ArchiveItem::eventFilter(QObject* watched, QEvent* event) {
    if (watched == delete_mark) {
        // Enter turns the mark red; Leave restores the theme's sub colour as it is at that moment.
        if (event->type() == QEvent::Enter) delete_mark->setStyleSheet("color:#ff6b6b;background:transparent;");
        if (event->type() == QEvent::Leave) delete_mark->setStyleSheet(QString("color:%1;background:transparent;").arg(c("sub")));
        // The press is consumed, so it never propagates to the frame, whose mousePressEvent would
        // otherwise open the chat as well.
        if (event->type() == QEvent::MouseButtonPress &&
            static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
            if (on_delete_) on_delete_(id_);
            return true;  // not an opening of the chat
        }
    }
    return QFrame::eventFilter(watched, event);
}

void ArchiveItem::mousePressEvent(QMouseEvent* event) {
    // Any left press on the row outside the mark opens the chat; the base handler is not called.
    if (event->button() == Qt::LeftButton && on_open_) on_open_(id_);
}

void ChatInput::keyPressEvent(QKeyEvent* event) {
    // Return or Enter without Shift sends instead of inserting a line; with Shift held, the base
    // editor inserts the newline as usual.
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && !(event->modifiers() & Qt::ShiftModifier)) {
        emit send_requested();
        return;
    }
    QPlainTextEdit::keyPressEvent(event);
}

// ---- the dialog ----

AIAssistantModal* AIAssistantModal::open(QWidget* parent, windows::AiAccess ai, OnApply on_apply) {
    // Without a loaded library the dialog is never built, and the caller gets null.
    if (!ai.library) {
        ui_kit::info(parent, Q(qv::tr("AI Asistan")), Q(qv::tr("AI özellikleri kapalı: AI bileşeni yüklenemedi.")));
        return nullptr;
    }
    return new AIAssistantModal(parent, std::move(ai), std::move(on_apply));
}

AIAssistantModal::AIAssistantModal(QWidget* parent, windows::AiAccess ai, OnApply on_apply)
    : BaseModal(parent, QString("AI Asistan — ") + ui_kit::brand_text(), 900, 640, true, false),
      ai_(std::move(ai)),
      on_apply_(std::move(on_apply)) {
    // The dialog deletes itself on close, which is why apply_result copies the callback before
    // closing.
    setAttribute(Qt::WA_DeleteOnClose);
    setMinimumSize(700, 500);
    body_layout->setContentsMargins(0, 0, 0, 0);
    body_layout->setSpacing(0);

    // Header bar.
    auto* header = new QFrame;
    header->setObjectName("aiHeader");
    header->setFixedHeight(48);
    ui_kit::themed(header, [] {
        return QString("#aiHeader{background:%1;border:none;border-bottom:1px solid %2;}").arg(c("card"), c("line"));
    });
    auto* header_row = new QHBoxLayout(header);
    header_row->setContentsMargins(16, 0, 16, 0);
    header_row->addWidget(new ui_kit::FIcon("ROBOT", 17, "brand"));
    header_row->addSpacing(8);
    header_row->addWidget(lab(TE(qv::tr("  🤖  AI Arama Asistanı")), 15, 600, "ink"));
    header_row->addStretch();
    quota = lab({}, 12, 400, "sub");
    header_row->addWidget(quota);
    body_layout->addWidget(header);

    auto* main_row = new QHBoxLayout;
    main_row->setContentsMargins(0, 0, 0, 0);
    main_row->setSpacing(0);
    body_layout->addLayout(main_row, 1);

    // Left panel: the archive.
    auto* left = new QFrame;
    left->setObjectName("aiLeft");
    left->setFixedWidth(250);
    ui_kit::themed(left, [] {
        return QString("#aiLeft{background:%1;border:none;border-right:1px solid %2;}").arg(c("card"), c("line"));
    });
    auto* left_layout = new QVBoxLayout(left);
    left_layout->setContentsMargins(12, 12, 8, 10);
    left_layout->setSpacing(8);
    left_layout->addWidget(
        ui_kit::icon_label("HISTORY", TE(qv::tr("  ☰  Geçmiş Sohbetler")), 11, 600, "sub", std::nullopt, 13));
    new_chat_btn = ui_kit::soft_btn(Q(qv::tr("Yeni Sohbet")), "ADD", 32);
    auto* button_holder = new QHBoxLayout;
    button_holder->setContentsMargins(0, 0, 4, 2);
    button_holder->addWidget(new_chat_btn);
    left_layout->addLayout(button_holder);
    auto* archive_area = new QScrollArea;
    archive_area->setFrameShape(QFrame::NoFrame);
    archive_area->setWidgetResizable(true);
    archive_area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    archive_area->setStyleSheet("QScrollArea{background:transparent;border:none;}");
    auto* archive_holder = new QWidget;
    archive_holder->setObjectName("aiArchiveList");
    archive_holder->setAttribute(Qt::WA_StyledBackground, true);
    ui_kit::themed(archive_holder, [] { return QString("#aiArchiveList{background:%1;}").arg(c("card")); });
    archive_layout_ = new QVBoxLayout(archive_holder);
    archive_layout_->setContentsMargins(0, 0, 4, 0);
    archive_layout_->setSpacing(3);
    archive_area->setWidget(archive_holder);
    archive_area->viewport()->setAutoFillBackground(false);
    left_layout->addWidget(archive_area, 1);
    main_row->addWidget(left);

    // Right side: the chat and the input bar.
    auto* right = new QWidget;
    right->setObjectName("aiRight");
    ui_kit::themed(right, [] { return QString("#aiRight{background:%1;}").arg(c("page")); });
    auto* right_layout = new QVBoxLayout(right);
    right_layout->setContentsMargins(0, 0, 0, 0);
    right_layout->setSpacing(0);
    chat_area_ = new QScrollArea;
    chat_area_->setFrameShape(QFrame::NoFrame);
    chat_area_->setWidgetResizable(true);
    chat_area_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    chat_area_->setStyleSheet("QScrollArea{background:transparent;border:none;}");
    auto* chat_holder = new QWidget;
    chat_holder->setObjectName("aiChatList");
    chat_holder->setAttribute(Qt::WA_StyledBackground, true);
    ui_kit::themed(chat_holder, [] { return QString("#aiChatList{background:%1;}").arg(c("page")); });
    chat_layout_ = new QVBoxLayout(chat_holder);
    chat_layout_->setContentsMargins(20, 12, 20, 12);
    chat_layout_->setSpacing(8);
    chat_layout_->addStretch();
    chat_area_->setWidget(chat_holder);
    chat_area_->viewport()->setAutoFillBackground(false);
    // While follow_until_ lies in the future, each growth of the scroll range snaps the view to
    // the bottom, so rows whose height settles after layout still end up in view.
    connect(chat_area_->verticalScrollBar(), &QScrollBar::rangeChanged, this, [this](int, int max) {
        if (QDateTime::currentMSecsSinceEpoch() < follow_until_) chat_area_->verticalScrollBar()->setValue(max);
    });
    right_layout->addWidget(chat_area_, 1);

    input_bar_ = new QFrame;
    input_bar_->setObjectName("aiInputBar");
    ui_kit::themed(input_bar_, [] {
        return QString("#aiInputBar{background:%1;border:none;border-top:1px solid %2;}").arg(c("card"), c("line"));
    });
    auto* bar = new QVBoxLayout(input_bar_);
    bar->setContentsMargins(16, 8, 16, 12);
    bar->setSpacing(4);
    auto* counter_row = new QHBoxLayout;
    counter = lab("(0/10)", 11, 400, "sub");
    counter_row->addWidget(counter);
    counter_row->addStretch();
    // Hidden until note_history_state finds that the library keeps history only temporarily.
    temporary_note = lab(Q(qv::tr("Sohbet geçmişi kaydedilemiyor: geçmiş yalnızca program kapanana kadar tutulur.")), 11,
                         400, "warn_txt");
    temporary_note->hide();
    counter_row->addWidget(temporary_note);
    bar->addLayout(counter_row);
    auto* input_row = new QHBoxLayout;
    input_row->setSpacing(10);
    input = new ChatInput;
    input->setObjectName("aiInput");
    input->setFont(ui_kit::qfont(13));
    input->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    ui_kit::themed(input, [this] {
        return QString("#aiInput{background:%1;color:%2;border:1px solid %3;border-radius:8px;padding:4px 6px;}"
                       "#aiInput:focus{border:1px solid %4;}")
            .arg(viewing_archive_ ? c("soft") : c("page"), c("ink"), c("line"), AI_COLOR);
    });
    input_row->addWidget(input, 1);
    send_btn = ui_kit::brand_btn(Q(qv::tr("Gönder")), "SEND", 34);
    send_btn->setMinimumWidth(110);
    input_row->addWidget(send_btn);
    bar->addLayout(input_row);
    right_layout->addWidget(input_bar_);
    main_row->addWidget(right, 1);

    // Both the button and Enter in the input end in send_message, whose sending_ flag prevents a
    // second send while one is running.
    connect(new_chat_btn, &QPushButton::clicked, this, [this] { start_new_chat(); });
    connect(send_btn, &QPushButton::clicked, this, [this] { send_message(); });
    connect(input, &ChatInput::send_requested, this, [this] { send_message(); });

    // The archive is filled before the first chat starts; start_new_chat then places the welcome
    // bubble.
    refresh_archive_list();
    start_new_chat();
    show();
    raise();
    activateWindow();
}

void AIAssistantModal::restore_send_button() {
    // The button stays disabled and relabelled while out_of_tokens_ is set. Only on_ai_response
    // sets it, and start_new_chat clears it.
    send_btn->setEnabled(!out_of_tokens_);
    send_btn->setText(out_of_tokens_ ? Q(qv::tr("Token Doldu")) : Q(qv::tr("Gönder")));
}

void AIAssistantModal::clear_chat() {
    // Nulled first because the thinking row, if any, is deleted below along with the other rows.
    thinking_ = nullptr;
    // The stretch added in the constructor is always the last item. Stopping at one item keeps it,
    // so the next messages stay top-aligned.
    while (chat_layout_->count() > 1) {
        QLayoutItem* item = chat_layout_->takeAt(0);
        if (QWidget* widget = item->widget()) {
            widget->hide();
            widget->deleteLater();
        }
        delete item;
    }
}

void AIAssistantModal::start_new_chat() {
    ++generation_;  // a reply still on its way now belongs to a chat that is not on screen
    viewing_archive_ = false;
    message_count_ = 0;
    conversation_id_ = 0;
    active_chat_.reset();
    // Dropping sending_ lets a new send start while an old reply is still out; that reply then
    // fails the generation check.
    sending_ = false;
    out_of_tokens_ = false;
    clear_chat();
    add_ai_bubble(welcome_text());
    // Restores the full input bar and editor sizes that view_archive shrank or hid.
    input_bar_->setFixedHeight(100);
    input->show();
    input->setFixedHeight(48);
    input->setEnabled(true);
    input->setStyleSheet(input->styleSheet());
    ui_kit::themed(input, [this] {
        return QString("#aiInput{background:%1;color:%2;border:1px solid %3;border-radius:8px;padding:4px 6px;}"
                       "#aiInput:focus{border:1px solid %4;}")
            .arg(c("page"), c("ink"), c("line"), AI_COLOR);
    });
    send_btn->show();
    restore_send_button();
    counter->setText("(0/10)");
    counter->setStyleSheet(QString("color:%1;background:transparent;").arg(c("sub")));
    input->clear();
    input->setFocus();
}

void AIAssistantModal::append(QWidget* row) {
    // Inserting at count minus one puts each row just above the trailing stretch, so rows stack
    // downwards in order.
    chat_layout_->insertWidget(chat_layout_->count() - 1, row);
    scroll_to_end();
}

void AIAssistantModal::scroll_to_end() {
    // Scrolls at once and arms follow_until_ for 250 ms so the rangeChanged handler keeps
    // following the new row as it lays out. It then scrolls once more after 60 ms.
    follow_until_ = QDateTime::currentMSecsSinceEpoch() + 250;
    QScrollBar* bar = chat_area_->verticalScrollBar();
    bar->setValue(bar->maximum());
    QTimer::singleShot(60, this, [this] { chat_area_->verticalScrollBar()->setValue(chat_area_->verticalScrollBar()->maximum()); });
}

void AIAssistantModal::add_user_bubble(const QString& text) {
    auto* row = new QWidget;
    auto* layout = new QHBoxLayout(row);
    // User rows get a 60-pixel left margin and are pushed right by the leading stretch; AI rows
    // mirror this with the margin on the right and the stretch after the bubble.
    layout->setContentsMargins(60, 4, 0, 0);
    layout->addStretch();
    auto* bubble = new QFrame;
    bubble->setObjectName("userBubble");
    bubble->setMaximumWidth(BUBBLE_W + 24);
    ui_kit::themed(bubble, [] { return QString("#userBubble{background:%1;border-radius:12px;}").arg(c("soft")); });
    auto* b = new QVBoxLayout(bubble);
    b->setContentsMargins(12, 8, 12, 10);
    b->setSpacing(2);
    b->addWidget(lab(TE(qv::tr("👤  Siz")), 11, 600, "sub"));
    b->addWidget(bubble_label(text, "ink"));
    layout->addWidget(bubble);
    append(row);
}

void AIAssistantModal::add_ai_bubble(const QString& text) {
    auto* row = new QWidget;
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 60, 4);
    auto* bubble = new QFrame;
    bubble->setObjectName("aiBubble");
    bubble->setMaximumWidth(BUBBLE_W + 24);
    ui_kit::themed(bubble, [] { return QString("#aiBubble{background:%1;border-radius:12px;}").arg(c("card")); });
    auto* b = new QVBoxLayout(bubble);
    b->setContentsMargins(12, 8, 12, 10);
    b->setSpacing(2);
    b->addWidget(lab(TE(qv::tr("🤖  AI Asistan")), 11, 600, "brand"));
    QLabel* label = bubble_label(clean_ai_text(text), "ink");
    // The object name is what bubble_texts searches for.
    label->setObjectName("aiBubbleText");
    b->addWidget(label);
    layout->addWidget(bubble);
    layout->addStretch();
    append(row);
}

void AIAssistantModal::add_card(const Json& data) {
    auto* row = new QWidget;
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 30, 4);
    // Archived chats get cards built with false as the second argument. Every card reports an
    // apply request back through apply_result and receives last_user_message_.
    auto* card = new ResultCard(data, !viewing_archive_, last_user_message_,
                                [this](bool auto_start, const Json& clean) { apply_result(auto_start, clean); });
    layout->addWidget(card, 1);
    append(row);
}

void AIAssistantModal::show_stored(const Json& message) {
    const std::string role = json_text(message.value("role", Json()));
    const std::string content = json_text(message.value("content", Json()));
    if (role == "user") {
        add_user_bubble(Q(content));
    } else if (role == "assistant") {
        // Stored assistant content that parses as a JSON object is redrawn as a result card; other
        // content becomes a text bubble, as does assistant_welcome. Any other role is skipped.
        const auto parsed = pyjson::try_loads(content);
        if (parsed && parsed->is_object()) {
            add_card(*parsed);
        } else {
            add_ai_bubble(Q(content));
        }
    } else if (role == "assistant_welcome") {
        add_ai_bubble(Q(content));
    }
}

void AIAssistantModal::set_counter() {
    counter->setText(QString("(%1/%2)").arg(message_count_).arg(MAX_MESSAGES_PER_CHAT));
    // The counter switches to the warning colour from the eighth message on.
    counter->setStyleSheet(QString("color:%1;background:transparent;").arg(c(message_count_ >= 8 ? "warn_txt" : "sub")));
}

void AIAssistantModal::send_message() {
    if (sending_ || viewing_archive_) return;
    // The button is locked before validation; every refusal below goes through refuse, which
    // clears sending_ and restores the button.
    sending_ = true;
    send_btn->setEnabled(false);
    send_btn->setText("...");
    const auto refuse = [this] {
        sending_ = false;
        restore_send_button();
    };
    const std::string message = pytext::strip(input->toPlainText().toStdString());
    const std::size_t length = pytext::length(message);
    // An empty or whitespace-only message is refused without a box.
    if (message.empty()) return refuse();
    // Length is counted on the stripped text, so between 3 and 500 characters pass. Two letters
    // surrounded by spaces are still refused as too short.
    if (length < 3) {
        refuse();
        return ui_kit::info(this, Q(qv::tr("Uyarı")), Q(qv::tr("Lütfen en az 3 karakter yazın.")));
    }
    if (length > 500) {
        refuse();
        return ui_kit::info(this, Q(qv::tr("Uyarı")), Q(qv::tr("Mesaj çok uzun (max 500 karakter).")));
    }
    if (message_count_ >= MAX_MESSAGES_PER_CHAT) {
        refuse();
        return ui_kit::info(this, Q(qv::tr("Sohbet Limiti")),
                            Q(qv::tr("Bu sohbette mesaj limiti (10) doldu.") + "\n" + qv::tr("Yeni sohbet başlatın.")));
    }
    // Read at send time, so changed credentials apply to the next request. A missing account key
    // or machine id stops the send before anything is stored.
    const ai_service_loader::Credentials who = ai_.read_credentials();
    if (who.account_key.empty() || who.machine_id.empty()) {
        refuse();
        return ui_kit::error(this, Q(qv::tr("Hata")), Q(qv::tr("Hesap bilgileri eksik (lisans anahtarı veya makine kimliği).")));
    }
    // A history that cannot be written never stops the request.
    if (!active_chat_) {
        // The chat is created once per new conversation and titled with the first 60 characters of
        // the first message. If creation throws, active_chat_ stays empty and this exchange is not
        // stored, but the request still goes out.
        try {
            active_chat_ = ai_.library->create_chat(pytext::left(message, 60));
        } catch (const std::exception& e) {
            std::cerr << "AI chat could not be stored: " << e.what() << "\n";
        }
    }
    // Handed to each card built from the coming reply.
    last_user_message_ = message;
    add_user_bubble(Q(message));
    if (active_chat_) {
        try {
            ai_.library->add_message(*active_chat_, "user", message);
        } catch (const std::exception& e) {
            std::cerr << "AI request could not be stored: " << e.what() << "\n";
        }
    }
    input->clear();
    note_history_state();

    auto* row = new QWidget;
    auto* row_layout = new QHBoxLayout(row);
    row_layout->setContentsMargins(0, 0, 0, 0);
    row_layout->addWidget(bubble_label(TE(qv::tr("🤖  AI düşünüyor...")), "sub", 13, true));
    row_layout->addStretch();
    thinking_ = row;
    append(row);

    // The chat and generation are captured now; on_ai_response compares the generation to tell a
    // reply for the visible chat from one for a chat the user has left.
    const Pending pending{active_chat_, generation_};
    // The library, credentials, message and conversation id are copied into the worker, so it
    // reads no member of the dialog off the GUI thread.
    const ai_service_loader::AiLibrary* library = ai_.library;
    const std::int64_t conversation = conversation_id_;
    ui_kit::run_bg(
        this,
        [library, who, message, conversation]() -> Json {
            const auto reply = library->send_message(who, message, conversation);
            // An empty reply becomes an empty object, which on_ai_response treats as a failure
            // because success is missing.
            return reply ? *reply : Json::object();
        },
        [this, pending](Json reply) { on_ai_response(pending, reply); },
        [this, pending](std::exception_ptr error, std::string) {
            // A worker exception becomes a failed reply carrying the exception's description, so
            // it is shown like a server-side failure.
            on_ai_response(pending, Json{{"success", false}, {"message", qv::tr("Beklenmeyen hata: ") + describe(error)}});
        },
        "qv-ai-send");
}

// Does nothing without a stored chat. The answer is kept as its JSON text; the server conversation
// id, the places and the keywords go into the chat's metadata. Any store failure is only printed.
void AIAssistantModal::store_answer(std::optional<std::int64_t> chat, std::int64_t conversation, const Json& result) {
    if (!chat) return;
    try {
        ai_.library->add_message(*chat, "assistant", pyjson::dumps(result));
        ai_service_loader::ChatMeta meta;
        meta.server_conv_id = conversation;
        meta.country = place_text(result.value("country", Json()));
        meta.city = place_text(result.value("city", Json()));
        meta.district = place_text(result.value("district", Json()));
        meta.keywords = card_keywords(result.value("keywords", Json()));
        ai_.library->update_chat_meta(*chat, meta);
    } catch (const std::exception& e) {
        std::cerr << "AI answer could not be stored: " << e.what() << "\n";
    }
}

// Uses the first user message only, cut to 60 characters. A chat with no user message keeps its
// title, and a read or write failure is only printed.
void AIAssistantModal::rename_from_first_message(std::int64_t chat) {
    try {
        for (const Json& message : ai_.library->get_chat_messages(chat)) {
            if (json_text(message.value("role", Json())) != "user") continue;
            ai_service_loader::ChatMeta meta;
            meta.title = pytext::left(json_text(message.value("content", Json())), 60);
            ai_.library->update_chat_meta(chat, meta);
            break;
        }
    } catch (const std::exception& e) {
        std::cerr << "AI chat title could not be stored: " << e.what() << "\n";
    }
}

void AIAssistantModal::on_ai_response(const Pending& pending, const Json& raw) {
    // A non-object reply counts as empty, and success must be exactly JSON true. A falsy result
    // becomes an empty object, and a missing or non-integer conversation id becomes 0.
    const Json reply = raw.is_object() ? raw : Json::object();
    const bool ok = reply.value("success", Json(false)) == Json(true);
    Json result = reply.value("result", Json());
    if (!pyjson::truthy(result)) result = Json::object();
    const Json conv = reply.value("conversation_id", Json(0));
    const std::int64_t conversation = conv.is_number_integer() ? conv.get<std::int64_t>() : 0;

    // For a chat no longer on screen, a failed reply is dropped entirely; only a successful object
    // result is stored, used for the title and shown in the archive list.
    if (pending.generation != generation_) {
        // The user moved on: the answer goes to the chat that asked, nothing on screen changes.
        if (ok && result.is_object()) {
            store_answer(pending.chat, conversation, result);
            if (pending.chat) rename_from_first_message(*pending.chat);
            try {
                refresh_archive_list();
            } catch (...) {
            }
        }
        return;
    }
    // Removed only on the current generation; clear_chat has already nulled it when the chat
    // changed.
    if (thinking_) {
        thinking_->hide();
        thinking_->deleteLater();
        thinking_ = nullptr;
    }
    sending_ = false;
    restore_send_button();
    if (!ok) {
        const Json message = reply.value("message", Json());
        // A falsy or missing message falls back to the no-reply text. DAILY_LIMIT and CONV_LIMIT
        // also raise a warning box on top of the bubble.
        const std::string text = pyjson::truthy(message) ? json_text(message) : qv::tr("Sunucu yanıt vermedi");
        add_ai_bubble(QString::fromUtf8("⚠ ") + Q(text));
        const std::string code = json_text(reply.value("error_code", Json()));
        if (code == "DAILY_LIMIT" || code == "CONV_LIMIT") ui_kit::warn(this, Q(qv::tr("Limit")), Q(text));
        return;
    }
    // Reached when result is truthy but not an object, such as a string or a list; falsy results
    // were already replaced by an empty object.
    if (!result.is_object()) {
        add_ai_bubble(QString::fromUtf8("⚠ ") + Q(qv::tr("AI beklenmeyen format döndürdü. Tekrar deneyin.")));
        return;
    }
    try {
        conversation_id_ = conversation;
        store_answer(pending.chat, conversation_id_, result);
        // The count rises only for an answer that is rendered, so refusals and failures do not use
        // up the chat's allowance.
        ++message_count_;
        if (pending.chat) rename_from_first_message(*pending.chat);
        add_card(result);
        set_counter();
        // Unknown is not zero: a reply without numbers leaves the quota and the button as they were.
        const Json remaining = reply.value("daily_remaining", Json());
        const Json limit = reply.value("daily_limit", Json(30));
        // The colour follows the remaining share of the limit. For 300 of 1000 the share is 30 %,
        // which is under 35 and gives the warning colour; under 15 gives the error colour. Sending
        // is blocked once 200 or fewer remain, so 150 of 1000 blocks it. A missing limit counts as
        // 30, while a non-numeric one gives share 0, hence the error colour, though the text still
        // shows 30.
        if (remaining.is_number()) {
            const double left = remaining.get<double>();
            const double max = limit.is_number() ? limit.get<double>() : 0;
            const double share = max > 0 ? left / std::max(1.0, max) * 100 : 0;
            quota->setText(Q(qv::tr("Kalan günlük:") + " " + pyjson::text_form(remaining) + "/" +
                             (limit.is_number() ? pyjson::text_form(limit) : std::string("30")) + " token"));
            quota->setStyleSheet(QString("color:%1;background:transparent;")
                                     .arg(c(share < 15 ? "err_txt" : share < 35 ? "warn_txt" : "sub")));
            out_of_tokens_ = left <= 200;
            restore_send_button();
        }
        try {
            refresh_archive_list();
        } catch (...) {
        }
    } catch (const std::exception& e) {
        std::cerr << "AI answer could not be shown: " << e.what() << "\n";
        add_ai_bubble(QString::fromUtf8("⚠ ") + Q(qv::tr("UI render hatası:") + " " + pytext::left(e.what(), 80)));
    }
}

void AIAssistantModal::note_history_state() {
    // The store learns that ai_chats.db is unusable on its first use; say so from then on.
    temporary_note->setVisible(ai_.library && ai_.library->history_is_temporary());
}

void AIAssistantModal::refresh_archive_list() {
    // Unlike clear_chat, this empties the whole layout, stretch included, because a fresh stretch
    // is added after the rows.
    while (QLayoutItem* item = archive_layout_->takeAt(0)) {
        if (QWidget* widget = item->widget()) {
            widget->hide();
            widget->deleteLater();
        }
        delete item;
    }
    std::vector<Json> chats;
    try {
        // At most 50 chats are listed. A read failure leaves the list empty, so the no-chats label
        // appears.
        chats = ai_.library->list_chats(50);
    } catch (const std::exception& e) {
        std::cerr << "AI chats could not be read: " << e.what() << "\n";
    }
    // Checked after the read, since the store may only then have found its file unusable.
    note_history_state();
    if (chats.empty()) {
        QLabel* none = lab(Q(qv::tr("Henüz sohbet yok")), 11, 400, "sub", false, Qt::AlignHCenter);
        none->setContentsMargins(0, 20, 0, 20);
        archive_layout_->addWidget(none);
        archive_layout_->addStretch();
        return;
    }
    for (const Json& chat : chats) {
        archive_layout_->addWidget(new ArchiveItem(
            chat, [this](std::int64_t id) { view_archive(id); }, [this](std::int64_t id) { delete_archive(id); }));
    }
    archive_layout_->addStretch();
}

void AIAssistantModal::view_archive(std::int64_t chat_id) {
    // Bumping generation_ sends a reply still in flight to storage only, never onto this view.
    ++generation_;
    viewing_archive_ = true;
    sending_ = false;
    // Pointing active_chat_ at the archived chat lets delete_archive return to a new chat when
    // this one is deleted.
    active_chat_ = chat_id;
    clear_chat();
    std::vector<Json> messages;
    try {
        messages = ai_.library->get_chat_messages(chat_id);
    } catch (const std::exception& e) {
        std::cerr << "AI chat could not be read: " << e.what() << "\n";
    }
    for (const Json& message : messages) show_stored(message);
    // Shrinks the bar and hides the editor and send button, so nothing can be sent while an
    // archived chat is shown.
    input_bar_->setFixedHeight(60);
    input->setEnabled(false);
    input->setFixedHeight(28);
    ui_kit::themed(input, [] {
        return QString("#aiInput{background:%1;color:%2;border:1px solid %3;border-radius:8px;padding:4px 6px;}")
            .arg(c("soft"), c("ink"), c("line"));
    });
    input->hide();
    send_btn->setEnabled(false);
    send_btn->hide();
    counter->setText(TE(qv::tr("🔒 Arşiv sohbet (salt okunur)")));
    counter->setStyleSheet(QString("color:%1;background:transparent;").arg(c("sub")));
    // Each view re-titles the chat from its first user message, so the stored title follows that
    // message.
    rename_from_first_message(chat_id);
    scroll_to_end();
}

void AIAssistantModal::delete_archive(std::int64_t chat_id) {
    // Nothing changes unless the user confirms; a failed delete shows the error and leaves the
    // list as it was.
    if (!ui_kit::confirm(this, Q(qv::tr("Sohbeti Sil")), Q(qv::tr("Bu sohbet kalıcı olarak silinecek. Onaylıyor musunuz?")),
                         Q(qv::tr("Evet")), Q(qv::tr("Hayır")))) {
        return;
    }
    try {
        ai_.library->delete_chat(chat_id);
    } catch (const std::exception& e) {
        ui_kit::error(this, Q(qv::tr("Hata")), Q(qv::tr("Silinemedi:") + " " + e.what()));
        return;
    }
    // If the deleted chat is the one on screen, the dialog falls back to a new chat.
    if (active_chat_ && *active_chat_ == chat_id) start_new_chat();
    // Rebuilt on the next turn of the event loop, so the row whose event filter started this call
    // is not removed while that handler is still running.
    QTimer::singleShot(0, this, [this] { refresh_archive_list(); });
}

void AIAssistantModal::apply_result(bool auto_start, const Json& data) {
    if (!data.is_object()) return;
    // Applying from an archived chat needs confirmation; a live chat applies at once.
    if (viewing_archive_ &&
        !ui_kit::confirm(this, Q(qv::tr("Onay")), Q(qv::tr("Bu eski sohbetin kriterleri arama formuna uygulansın mı?")),
                         Q(qv::tr("Evet")), Q(qv::tr("Hayır")))) {
        return;
    }
    // Copied to a local before close, since close deletes the dialog and its members with it.
    OnApply apply = on_apply_;
    close();
    if (apply) {
        apply(data.value("country", Json()), data.value("city", Json()), data.value("district", Json()),
              card_keywords(data.value("keywords", Json())), auto_start);
    }
}

std::vector<ResultCard*> AIAssistantModal::cards() const {
    // Collects every ResultCard under the chat rows, in display order.
    std::vector<ResultCard*> out;
    for (int i = 0; i < chat_layout_->count(); ++i) {
        if (QWidget* row = chat_layout_->itemAt(i)->widget()) {
            for (ResultCard* card : row->findChildren<ResultCard*>()) out.push_back(card);
        }
    }
    return out;
}

std::vector<ArchiveItem*> AIAssistantModal::archive_items() const {
    std::vector<ArchiveItem*> out;
    for (int i = 0; i < archive_layout_->count(); ++i) {
        // The cast skips the no-chats label and the stretch, so only real chat rows are returned.
        if (auto* item = qobject_cast<ArchiveItem*>(archive_layout_->itemAt(i)->widget())) out.push_back(item);
    }
    return out;
}

QStringList AIAssistantModal::bubble_texts() const {
    QStringList out;
    for (int i = 0; i < chat_layout_->count(); ++i) {
        QWidget* row = chat_layout_->itemAt(i)->widget();
        if (!row) continue;
        // Only labels named aiBubbleText count, which add_ai_bubble sets, so user bubbles and the
        // thinking row are left out.
        for (QLabel* label : row->findChildren<QLabel*>("aiBubbleText")) out << label->text();
    }
    return out;
}

}  // namespace qv::ai_assistant
