#pragma once
// "Gönderim Ayarları": the time-and-speed settings every new campaign copies — start time, daily hours,
// weekends, speed preset or manual gap/rate, random waiting, the duplicate and overlap guards and the
// daily cap. While the user edits, it shows the validation error or a one-line estimate; saving stores the
// whole map and nothing else.
#include <QDateTime>
#include <QFrame>
#include <QString>

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <vector>

#include "app/common/pyjson.h"
#include "app_qt/pages/whatsapp_page/widgets.h"

class QComboBox;
class QDateTimeEdit;
class QLineEdit;
class QSpinBox;
class QTimeEdit;

namespace qv::ui_kit {
class CollapsibleSection;
class Segmented;
class SwitchButton;
}  // namespace qv::ui_kit

namespace qv::whatsapp_page {

class WhatsAppPage;

// One speed preset as a pickable card: title, a dot that shows the choice, and the description.
class SpeedCard : public QFrame {
    Q_OBJECT
public:
    SpeedCard(QString key, const QString& title, const QString& desc, std::function<void(const QString&)> on_pick,
              QWidget* parent = nullptr);

    void set_checked(bool on);
    bool checked() const { return checked_; }
    const QString& key() const { return key_; }

protected:
    void mousePressEvent(QMouseEvent* event) override;

private:
    void restyle();

    QString key_;
    bool checked_ = false;
    std::function<void(const QString&)> on_pick_;
    QFrame* dot_ = nullptr;
};

// A titled switch with a description under the title.
class ToggleRow : public QWidget {
    Q_OBJECT
public:
    using QWidget::QWidget;
    ui_kit::SwitchButton* sw = nullptr;
};
ToggleRow* toggle_row(const QString& title, const QString& desc, bool checked);

class SendSettingsModal : public Modal {
    Q_OBJECT
public:
    struct SpeedText {
        QString key;
        QString title;
        QString desc;
    };
    // The six presets in card order (translated titles and descriptions).
    static std::array<SpeedText, 6> speed_text();
    // The style of the start field's calendar drop-down for the current theme.
    static QString cal_qss();
    // The calendar arrow picture of the current theme in the per-user folder, (re)written when missing or
    // different; empty when it cannot be written.
    static std::filesystem::path calendar_arrow();

    explicit SendSettingsModal(WhatsAppPage& page);

    // The controls as a normalised settings map.
    Json collect() const;
    // Visibility, enabled states, the error line and the estimate strip from the current controls.
    // (Hides QWidget::update(); the widget repaints through its base as usual.)
    void update();
    // Validates and stores; true when the settings were stored and the dialog closed.
    bool save();
    void pick_speed(const QString& key);
    bool eventFilter(QObject* watched, QEvent* event) override;

    int ceiling() const { return ceiling_; }
    std::int64_t recipient_count() const { return count_; }
    const QString& speed() const { return speed_; }
    // The start field's value that stands for no start time.
    static QDateTime empty_start();

    // Controls (tests drive them).
    QDateTimeEdit* start_edit = nullptr;
    ui_kit::VButton* clear_btn = nullptr;
    QTimeEdit* window_start = nullptr;
    QTimeEdit* window_end = nullptr;
    ToggleRow* weekend_row = nullptr;
    std::vector<SpeedCard*> cards;
    QFrame* manual_frame = nullptr;
    ui_kit::Segmented* manual_mode = nullptr;
    QWidget* gap_box = nullptr;
    QSpinBox* min_spin = nullptr;
    QLineEdit* max_edit = nullptr;
    QComboBox* unit_combo = nullptr;
    QWidget* rate_box = nullptr;
    QSpinBox* rate_spin = nullptr;
    QLabel* ceiling_hint = nullptr;
    ToggleRow* jitter_row = nullptr;
    QFrame* strip = nullptr;
    QLabel* strip_label = nullptr;
    QLabel* error_label = nullptr;
    ui_kit::CollapsibleSection* protections = nullptr;
    ToggleRow* dup_row = nullptr;
    ToggleRow* overlap_row = nullptr;
    QSpinBox* days_spin = nullptr;
    QLineEdit* cap_edit = nullptr;

private:
    void build_time_card(QVBoxLayout* layout, const Json& cs);
    void build_protections_card(QVBoxLayout* layout, const Json& cs);

    WhatsAppPage& page_;
    int ceiling_ = 100;
    std::int64_t count_ = 1;
    QString speed_;
};

}  // namespace qv::whatsapp_page
