#pragma once
// The small standard dialogs: message boxes, the yes/no question, the toast, one-field input, the
// no-internet box, the native file choosers and the two dialogs around a three-format export.
//
// Everything runs on the GUI thread. Callers pass texts already translated; titles lose their emoji and
// texts are cleaned line by line (a leading symbol becomes a bullet, indentation kept).
// Tests answer the boxes and choosers through the hooks below instead of showing anything.
#include <QFontMetrics>
#include <QLabel>
#include <QLineEdit>
#include <QSpinBox>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <optional>

#include "app/export_manager/export_errors.h"
#include "app_qt/core/modal.h"
#include "app_qt/core/widgets/buttons.h"

namespace qv::ui_kit {

inline constexpr const char* NO_INTERNET_TITLE = "Bağlantı Hatası";
inline constexpr const char* NO_INTERNET_MSG =
    "İnternet bağlantısı bulunamadı!\n\nBu işlem için aktif bir internet bağlantısı gereklidir.\n"
    "Lütfen bağlantınızı kontrol edip tekrar deneyin.";

// ---- test seam ----

// A box as it would be shown (texts already cleaned). kind: "info", "warn", "error", "confirm",
// "ask_text", "ask_int" (for the input boxes `text` is the label and `yes` the default value).
struct MessageRequest {
    QString kind;
    QString title;
    QString text;
    QString yes;
    QString no;
    bool default_no = false;
};
// Answers a message box: true for the yes button.
using MessageHook = std::function<bool(const MessageRequest&)>;
// Answers an input box: the entered text, or none for cancel.
using InputHook = std::function<std::optional<QString>(const MessageRequest&)>;

struct ChooserRequest {
    QString kind;  // "save", "open", "open_files", "dir"
    QString title;
    QString default_name;
    QString filters;
};
// For "open_files" the answer holds the chosen paths separated by line feeds.
using ChooserHook = std::function<std::optional<QString>(const ChooserRequest&)>;

// Installs a hook (empty: none) and returns the previous one.
MessageHook set_message_hook(MessageHook hook);
InputHook set_input_hook(InputHook hook);
ChooserHook set_chooser_hook(ChooserHook hook);

// ---- boxes ----

void info(QWidget* parent, const QString& title, const QString& text);
void warn(QWidget* parent, const QString& title, const QString& text);
void error(QWidget* parent, const QString& title, const QString& text);
// True only when the yes button was pressed. Empty yes/no give "Evet"/"Hayır".
bool confirm(QWidget* parent, const QString& title, const QString& text, const QString& yes = {},
             const QString& no = {}, bool default_no = false);

// A closable bar at the top right of the parent's visible window for `ms`; kind "success", "warn",
// "error" or "info" (anything else is shown as "info"). Returns the bar, or none when nothing was shown.
QWidget* toast(QWidget* parent, const QString& text, const QString& kind = "success", const QString& title = {},
               int ms = 3000);

std::optional<QString> ask_text(QWidget* parent, const QString& title, const QString& label = {},
                                const QString& default_ = {}, const QString& placeholder = {});
std::optional<int> ask_int(QWidget* parent, const QString& title, const QString& label = {}, int default_ = 0,
                           int minimum = 0, int maximum = 1000000);

void show_no_internet(QWidget* parent);
// Probes the connection (a probe that cannot run counts as online); shows the no-internet box when offline.
bool require_internet(QWidget* parent, double timeout = 4.0);

// Native choosers; none when the user cancels.
// With `selected_filter` the save chooser also tells the filter the user chose; a hook's answer gives it as
// its second line (the path alone: the first filter).
std::optional<QString> choose_save_file(QWidget* parent, const QString& title, const QString& default_name,
                                        const QString& filters, QString* selected_filter = nullptr);
std::optional<QString> choose_open_file(QWidget* parent, const QString& title, const QString& filters);
// Several existing files; empty when the user cancels.
QStringList choose_open_files(QWidget* parent, const QString& title, const QString& filters);
std::optional<QString> choose_dir(QWidget* parent, const QString& title);

// The base name for a three-format export into `folder`: `base` when no target exists or the user agrees
// to overwrite, else the first free `<base>_<i>` from 2 on.
QString export_all_base(QWidget* parent, const QString& folder, const QString& base);
// Reports a three-format export; true when no format failed.
bool report_export_all(QWidget* parent, const qv::export_manager::FormatMap& results,
                       std::optional<long long> n = std::nullopt, const QStringList& skipped = {});

// ---- the themed boxes themselves (for tests and the gallery) ----

// Title loses all emoji; text is cleaned line by line with bullets.
QString clean_title(const QString& title);
QString clean_text(const QString& text);
// The text with invisible break points (U+200B) inside every word wider than `width`: after its separators
// (such as "\\" and "/"), and between all its characters where a piece is still too wide. A word-wrapped
// label cuts such a word off at its edge otherwise.
QString wrappable(const QString& text, const QFontMetrics& metrics, int width);

// The toast's bar. Floating (the toast): a child of `host` at its top right, at most 420 px wide, following
// the host's size. Not floating: a plain widget for a layout, such as a persistent warning line. A bar
// with `ms` above 0 deletes itself after that time; a closable one has a close button that deletes it.
class ToastBar : public QFrame {
    Q_OBJECT
public:
    struct Look {
        bool floating = true;
        bool closable = true;
    };
    static constexpr int kMaxWidth = 420;
    ToastBar(QWidget* host, const QString& title, const QString& text, const QString& kind, int ms, Look look);
    ToastBar(QWidget* host, const QString& title, const QString& text, const QString& kind, int ms)
        : ToastBar(host, title, text, kind, ms, Look{}) {}
    QLabel* text_label = nullptr;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void place();
    bool floating_ = true;
};

class MsgDialog : public BaseModal {
    Q_OBJECT
public:
    // Texts are shown as given (clean them first). No no text: no no button.
    MsgDialog(QWidget* parent, const QString& title, const QString& text, const QString& yes, const QString& no,
              bool default_no);
    bool answer() const { return yes_pressed_; }
    QLabel* label = nullptr;
    VButton* yes_btn = nullptr;
    VButton* no_btn = nullptr;

private:
    bool yes_pressed_ = false;
};

class InputBox : public BaseModal {
    Q_OBJECT
public:
    // With is_int, the field is a number box.
    InputBox(QWidget* parent, const QString& title, const QString& label, bool is_int);
    QLineEdit* line = nullptr;
    QSpinBox* spin = nullptr;
    VButton* ok_btn = nullptr;
    VButton* cancel_btn = nullptr;
};

}  // namespace qv::ui_kit
