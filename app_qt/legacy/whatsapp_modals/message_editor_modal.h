#pragma once
// The earlier-generation WhatsApp message editor: a text with placeholders, an optional attachment sent
// with the text as its caption, named templates, and a live preview for a sample recipient.
#include <QComboBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "app/common/pyjson.h"
#include "app_qt/legacy/base_modal.h"
#include "app_qt/legacy/template_variables.h"

namespace qv::legacy {

// `telefon` required; the labels of the WhatsApp editor.
const VariableSet& message_variables();

// What the editor hands over; the send mode is always "caption".
struct MessageResult {
    QString text;
    std::optional<QString> attachment;
    QString send_mode;
    bool operator==(const MessageResult&) const = default;
};

class MessageEditorModal : public DarkModal {
    Q_OBJECT
public:
    using SaveCallback =
        std::function<void(const QString& text, const std::optional<QString>& attachment, const QString& send_mode)>;
    explicit MessageEditorModal(QWidget* parent, SaveCallback on_save_callback = {});

    static const QString& default_template();
    // The contact's non-empty value under `key`, else under a key standing for the same field; "" without.
    static QString get_contact_value(const Json& contact, const std::string& key);

    MessageResult get_result() const;
    Json get_contacts() const;
    Json get_sample_data() const;

    void load_templates();
    void on_template_select(const QString& name);
    void new_template();
    void save_template();
    void del_template();
    void insert_var(const QString& text);
    void pick_attachment();
    // Checks and keeps `path` as pick_attachment does after the chooser; false when refused.
    bool choose_attachment(const QString& path);
    void remove_attachment();
    void update_preview();
    void save_and_close();

    QComboBox* template_menu = nullptr;
    QPushButton* new_btn = nullptr;
    QPushButton* save_template_btn = nullptr;
    QPushButton* delete_template_btn = nullptr;
    QPlainTextEdit* editor = nullptr;
    std::vector<QPushButton*> chips;
    std::vector<QLabel*> chip_labels;
    QLabel* no_contacts_hint = nullptr;
    QLabel* attach_label = nullptr;
    QPushButton* remove_btn = nullptr;
    QPlainTextEdit* preview = nullptr;
    QLabel* sample_label = nullptr;
    QPushButton* save_btn = nullptr;
    QPushButton* cancel_btn = nullptr;

private:
    void rebuild_variable_buttons(QWidget* panel);
    // The menu's choice when it names a template (not one of the "--" entries).
    std::optional<QString> selected_template() const;
    void select_template(const QString& name);

    SaveCallback callback_;
    std::map<QString, QString> templates_;
    std::optional<QString> attachment_;
};

}  // namespace qv::legacy
