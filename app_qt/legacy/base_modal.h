#pragma once
// The base of the earlier-generation dialogs: a fixed-size window with the system title bar, application
// modal but shown without blocking, centred on the opener's window, closed through one overridable
// operation, with factories for the recurring pieces (titled card, three button kinds, label, entry,
// scrollable body) in the legacy palette.
#include <QComboBox>
#include <QDialog>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QString>

#include <functional>
#include <optional>

namespace qv::legacy {

// Factory options replacing a default; `width` fixes the widget's width.
struct WidgetOptions {
    std::optional<int> height;
    std::optional<int> corner_radius;
    std::optional<int> width;

    static WidgetOptions sized(std::optional<int> width, std::optional<int> height = std::nullopt) {
        WidgetOptions options;
        options.width = width;
        options.height = height;
        return options;
    }
};

class DarkModal : public QDialog {
    Q_OBJECT
public:
    // Builds and shows the window; the subclass then fills scrollable_body().
    explicit DarkModal(QWidget* parent, const QString& title = QStringLiteral("Modal"), int width = 500,
                       int height = 500);

    // Escape, the close box and the dialogs' own close buttons end here. Overrides stop their timers
    // first, then call the base, which hides the window and deletes it from the event loop.
    virtual void close_modal();

    // Places the window at the opener window's centre: halved differences rounded down, not clamped.
    void center_on_parent(int w, int h);
    void apply_dark_titlebar();
    void apply_icon();

    // The titled card in `parent`'s layout; returns the card.
    QFrame* card(QWidget* parent, const QString& title, std::string_view icon = {});
    QPushButton* accent_btn(QWidget* parent, const QString& text, std::function<void()> command,
                            const WidgetOptions& options = {});
    QPushButton* danger_btn(QWidget* parent, const QString& text, std::function<void()> command,
                            const WidgetOptions& options = {});
    QPushButton* ghost_btn(QWidget* parent, const QString& text, std::function<void()> command,
                           const WidgetOptions& options = {});
    QLabel* label(QWidget* parent, const QString& text, bool bold = false, bool dim = false, int size = 10);
    QLineEdit* entry(QWidget* parent, const QString& placeholder = {}, const WidgetOptions& options = {});
    // The scrollable page filling the window (made on first call); its layout is a QVBoxLayout.
    QWidget* scrollable_body();

    // A plain frame in the card colour inside a card, with the usual margins; its layout is a QVBoxLayout.
    QWidget* card_inner(QFrame* card, int vertical_margin = 14);

    // An option menu and a result line in the legacy colours (not among the factories: no default look).
    QComboBox* option_menu(QWidget* parent);
    QLabel* status_line(QWidget* parent);
    // Shows `text` in the palette colour `key` ("success", "danger", "warning", "text_light").
    static void show_status(QLabel* line, const QString& text, std::string_view key);

    // The fill colour a widget made by the factories has (none for foreign widgets).
    static QString fill_of(const QWidget* widget);

    QWidget* opener() const { return opener_; }
    int requested_width() const { return width_; }
    int requested_height() const { return height_; }

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

public:
    void reject() override;

private:
    QPushButton* button(QWidget* parent, const QString& text, std::function<void()> command,
                        const WidgetOptions& options, int height, const QString& fill, const QString& hover,
                        const QString& ink, bool bold);

    QWidget* opener_ = nullptr;
    int width_;
    int height_;
    QWidget* body_ = nullptr;
    bool closing_ = false;
};

// Sets a frame's fill and remembers it for labels placed inside.
void set_fill(QWidget* widget, const QString& colour);

}  // namespace qv::legacy
