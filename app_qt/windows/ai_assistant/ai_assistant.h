#pragma once
// The AI assistant: a chat in which the user describes what and where to search, the AI service answers
// with a place and keywords shown as a result card, and every conversation is kept in the chat history,
// listed on the left to be read, applied or deleted again.
#include <QFrame>
#include <QLabel>
#include <QPlainTextEdit>
#include <QScrollArea>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "app/common/pyjson.h"
#include "app_qt/core/modal.h"
#include "app_qt/core/widgets/buttons.h"
#include "app_qt/windows/ai_access.h"
#include "app_qt/windows/ai_assistant/result_card.h"

namespace qv::ai_assistant {

inline constexpr int MAX_MESSAGES_PER_CHAT = 10;
inline constexpr int BUBBLE_W = 480;
inline constexpr const char* AI_COLOR = "#3B6FF6";

// The search form's entry point: (country, city, district, keywords, auto_start); each place is a text, a
// list of texts or null.
using OnApply = std::function<void(const Json& country, const Json& city, const Json& district,
                                   const std::vector<std::string>& keywords, bool auto_start)>;

// "Yeni Sohbet" for an empty title; 29 characters and "..." beyond 32.
QString archive_title(const std::string& title);
// The stored UTC start time in local time, to the second; the text as stored when it does not parse.
QString archive_time(const std::string& started_at);

// One chat of the archive list.
class ArchiveItem : public QFrame {
    Q_OBJECT
public:
    ArchiveItem(const Json& chat, std::function<void(std::int64_t)> on_open,
                std::function<void(std::int64_t)> on_delete, QWidget* parent = nullptr);
    std::int64_t chat_id() const { return id_; }
    QLabel* title_label = nullptr;
    QLabel* delete_mark = nullptr;

protected:
    void mousePressEvent(QMouseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    std::int64_t id_ = 0;
    std::function<void(std::int64_t)> on_open_;
    std::function<void(std::int64_t)> on_delete_;
};

// The message input: Enter sends, Shift+Enter breaks the line.
class ChatInput : public QPlainTextEdit {
    Q_OBJECT
public:
    using QPlainTextEdit::QPlainTextEdit;
signals:
    void send_requested();

protected:
    void keyPressEvent(QKeyEvent* event) override;
};

class AIAssistantModal : public ui_kit::BaseModal {
    Q_OBJECT
public:
    // Returns none, showing nothing, when the AI library is not loaded.
    static AIAssistantModal* open(QWidget* parent, windows::AiAccess ai, OnApply on_apply = {});
    AIAssistantModal(QWidget* parent, windows::AiAccess ai, OnApply on_apply = {});

    void start_new_chat();
    void send_message();
    void view_archive(std::int64_t chat_id);
    void delete_archive(std::int64_t chat_id);
    void refresh_archive_list();

    // State, for tests and the window harness.
    std::optional<std::int64_t> active_chat() const { return active_chat_; }
    std::int64_t conversation_id() const { return conversation_id_; }
    int message_count() const { return message_count_; }
    bool viewing_archive() const { return viewing_archive_; }
    bool sending() const { return sending_; }
    std::vector<ResultCard*> cards() const;
    std::vector<ArchiveItem*> archive_items() const;
    QStringList bubble_texts() const;

    ChatInput* input = nullptr;
    ui_kit::VButton* send_btn = nullptr;
    ui_kit::VButton* new_chat_btn = nullptr;
    QLabel* counter = nullptr;
    QLabel* quota = nullptr;
    QLabel* temporary_note = nullptr;

private:
    struct Pending {
        std::optional<std::int64_t> chat;
        unsigned generation = 0;
    };
    void on_ai_response(const Pending& pending, const Json& reply);
    void store_answer(std::optional<std::int64_t> chat, std::int64_t conversation, const Json& result);
    void rename_from_first_message(std::int64_t chat);
    void apply_result(bool auto_start, const Json& data);
    void clear_chat();
    void append(QWidget* row);
    void add_user_bubble(const QString& text);
    void add_ai_bubble(const QString& text);
    void add_card(const Json& data);
    void show_stored(const Json& message);
    void set_counter();
    void note_history_state();
    void restore_send_button();
    void scroll_to_end();

    windows::AiAccess ai_;
    OnApply on_apply_;
    std::optional<std::int64_t> active_chat_;
    std::int64_t conversation_id_ = 0;
    int message_count_ = 0;
    bool viewing_archive_ = false;
    bool sending_ = false;
    bool out_of_tokens_ = false;
    unsigned generation_ = 0;
    std::string last_user_message_;
    QWidget* thinking_ = nullptr;
    QWidget* input_bar_ = nullptr;
    QScrollArea* chat_area_ = nullptr;
    QVBoxLayout* chat_layout_ = nullptr;
    QVBoxLayout* archive_layout_ = nullptr;
    qint64 follow_until_ = 0;
};

}  // namespace qv::ai_assistant
