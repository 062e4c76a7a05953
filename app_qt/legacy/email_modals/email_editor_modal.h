#pragma once
// The earlier-generation e-mail editor: subject and body with named drafts, placeholder chips from the
// opener's recipients, attachments up to 20 MB together, and a live preview for a sample recipient.
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "app/common/pyjson.h"
#include "app_qt/legacy/base_modal.h"
#include "app_qt/legacy/template_variables.h"

namespace qv::legacy {

inline constexpr std::int64_t ATTACHMENT_LIMIT = 20971520;

// The chips for a recipient list: `email` first and fixed, then the other keys of the first 20
// recipients (bookkeeping keys dropped, English keys turned into their Turkish names) in code-point order.
std::vector<TemplateVariable> collect_variables(const Json& recipients);

class EmailEditorModal : public DarkModal {
    Q_OBJECT
public:
    using SaveCallback = std::function<void(const QString& subject, const QString& body, const QStringList& attachments)>;
    explicit EmailEditorModal(QWidget* parent, SaveCallback on_save_callback = {});

    void insert_to_subject(const QString& text);
    void rebuild_variable_buttons();
    void update_preview();
    void load_templates();
    void on_template_select();
    void new_template();
    void save_template();
    void del_template();
    void add_attachment();
    // Adds one file as add_attachment does after the chooser; false when the limit refuses it.
    bool add_attachment_path(const QString& path);
    void refresh_attachments();
    void remove_attachment(int index);
    void clear_attachments();
    void save_and_close();

    const QStringList& attachments() const { return attachments_; }
    Json sample_recipient() const;

    QComboBox* draft_menu = nullptr;
    QPushButton* new_btn = nullptr;
    QPushButton* save_draft_btn = nullptr;
    QPushButton* delete_draft_btn = nullptr;
    QLineEdit* subject_entry = nullptr;
    QPlainTextEdit* body_box = nullptr;
    std::vector<QPushButton*> chips;
    QLabel* no_recipients_hint = nullptr;
    QLabel* attach_info = nullptr;
    QWidget* attach_rows = nullptr;
    QLabel* preview_subject = nullptr;
    QPlainTextEdit* preview_body = nullptr;
    QLabel* sample_label = nullptr;
    QPushButton* save_btn = nullptr;
    QPushButton* cancel_btn = nullptr;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    Json recipients() const;
    void select_draft(const QString& name);

    SaveCallback callback_;
    std::map<QString, std::pair<QString, QString>> drafts_;
    QStringList attachments_;
    QWidget* chip_panel_ = nullptr;
};

}  // namespace qv::legacy
