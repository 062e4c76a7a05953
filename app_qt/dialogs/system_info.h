#pragma once
// The system information dialog: the machine's CPU and memory, the worker count the system detector
// recommends for the map engine, and a slider to override it. The caller keeps the outcome: none for
// automatic, a whole number for that many workers.
#include <QLabel>
#include <QSlider>
#include <QString>

#include <functional>
#include <optional>
#include <string>

#include "app/common/pyjson.h"
#include "app_qt/core/modal.h"

namespace qv::system_info {

// The layout text of a worker count: " (<pool> tarayıcı × <pages> sayfa)", translated word by word;
// empty on the fallback engine.
QString layout_text(int workers, bool fallback_engine);

class SystemInfoModal : public ui_kit::BaseModal {
    Q_OBJECT
public:
    using ApplyFn = std::function<void(std::optional<int>)>;

    // Reads the machine through the system detector.
    SystemInfoModal(QWidget* parent, std::optional<int> current_override = std::nullopt, ApplyFn on_apply = {});
    // With the facts given (the map get_system_info returns); missing entries take their defaults.
    SystemInfoModal(QWidget* parent, const Json& info, std::optional<int> current_override, ApplyFn on_apply);

    QSlider* slider() const { return slider_; }
    QLabel* selection_label() const { return selection_; }
    // Null unless the fallback engine is in use.
    QLabel* fallback_note() const { return fallback_note_; }
    QLabel* recommendation_label() const { return recommendation_; }
    QLabel* modes_label() const { return modes_; }
    // The colour argument the selection line is drawn in now ("ink", "amber" or "green").
    const QString& selection_tone() const { return tone_; }
    int recommended() const { return recommended_; }

    // The footer's actions.
    void apply_automatic();
    void apply_selected();

private:
    void build(const Json& info, std::optional<int> current_override);
    void on_slider(int value);
    void set_selection(int value, bool with_remark);

    int recommended_ = 4;
    bool fallback_ = false;
    ApplyFn on_apply_;
    QSlider* slider_ = nullptr;
    QLabel* selection_ = nullptr;
    QLabel* fallback_note_ = nullptr;
    QLabel* recommendation_ = nullptr;
    QLabel* modes_ = nullptr;
    QString tone_ = QStringLiteral("ink");
};

}  // namespace qv::system_info
