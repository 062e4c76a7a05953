#pragma once
// The message editor: subject and body with placeholders, named templates in the store, attachments under
// a total size limit, and a live preview filled from a sample recipient.
#include <QString>

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "app/common/pyjson.h"
#include "app_qt/core/modal.h"

class QComboBox;
class QGridLayout;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QVBoxLayout;

namespace qv::ui_kit {
class VButton;
}

namespace qv::email_editor {

// All attachments together.
inline constexpr std::int64_t MAX_ATTACHMENT_BYTES = 20971520;
extern const std::vector<std::string> ATTACHMENT_EXTENSIONS;
// The built-in sample recipient.
extern const Json SAMPLE_CONTACT;

QString default_subject();
QString default_body();

// The message placeholder formatter; the text unchanged when it fails.
QString fmt_template(const QString& text, const Json& contact);

struct Variable {
    std::string key;
    QString label;
    bool fixed = false;
};
// The placeholders offered for a recipient list: `email` first, then the other keys by code point.
std::vector<Variable> variables_of(const std::vector<Json>& contacts);

// "{n} dosya ({size}MB)" as the attachment info line shows it, or "Ek dosya yok".
QString attachment_info(const std::vector<std::string>& paths);
// A file's size, 0 when it is missing.
std::int64_t file_bytes(const std::string& path);

// What the tab holds when it opens the editor.
struct EditorStart {
    std::vector<Json> contacts;
    QString subject;
    QString body;
    std::vector<std::string> attachments;
};

class EmailEditorModal : public ui_kit::BaseModal {
    Q_OBJECT
public:
    // (subject, body, the attachment paths)
    using Callback = std::function<void(const QString&, const QString&, const std::vector<std::string>&)>;
    EmailEditorModal(QWidget* parent, EditorStart start, Callback on_save_callback = {});

    bool add_attachment_path(const QString& path);
    void remove_attachment(int index);
    void clear_attachments();
    void pick_attachment();
    void load_templates();
    void open_template(const QString& name);
    void new_template();
    void save_template();
    void delete_template();
    void save_and_close();
    void insert_variable(const std::string& key);
    void refresh_preview();

    const std::vector<std::string>& attachments() const { return attachments_; }
    const Json& sample() const { return sample_; }
    // The chips in grid order.
    std::vector<QPushButton*> chips;

    QComboBox* template_combo = nullptr;
    ui_kit::VButton* new_btn = nullptr;
    ui_kit::VButton* save_btn = nullptr;
    ui_kit::VButton* delete_btn = nullptr;
    QLineEdit* subject_edit = nullptr;
    QPlainTextEdit* body_edit = nullptr;
    QLabel* attach_info = nullptr;
    QLabel* subject_preview = nullptr;
    QPlainTextEdit* body_preview = nullptr;
    QLabel* sample_label = nullptr;
    ui_kit::VButton* close_save_btn = nullptr;

private:
    void build_chips(QVBoxLayout* layout);
    void refresh_attachments();
    // Refills the drop-down; with `placeholder` the first item is "-- Taslak seç --" and stays selected.
    bool fill_templates(bool placeholder);
    QString selected_name() const;

    Callback callback_;
    std::vector<Json> contacts_;
    Json sample_;
    std::map<QString, std::pair<QString, QString>> templates_;
    std::vector<std::string> attachments_;
    QVBoxLayout* attach_rows_ = nullptr;
    // A template the user picked or stored here; only such a one is overwritten on "Kaydet ve Kapat".
    bool template_chosen_ = false;
};

}  // namespace qv::email_editor
