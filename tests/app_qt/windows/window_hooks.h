#pragma once
// Answers the message boxes and file choosers of a window test and records what they showed.
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app_qt/core/dialogs.h"

namespace qv::test {

class DialogHooks {
public:
    DialogHooks() {
        old_message_ = ui_kit::set_message_hook([this](const ui_kit::MessageRequest& r) {
            boxes.push_back(r);
            return answer ? answer(r) : true;
        });
        old_chooser_ = ui_kit::set_chooser_hook([this](const ui_kit::ChooserRequest& r) -> std::optional<QString> {
            choosers.push_back(r);
            return choose ? choose(r) : std::nullopt;
        });
    }
    ~DialogHooks() {
        ui_kit::set_message_hook(std::move(old_message_));
        ui_kit::set_chooser_hook(std::move(old_chooser_));
    }
    DialogHooks(const DialogHooks&) = delete;
    DialogHooks& operator=(const DialogHooks&) = delete;

    // The boxes of one kind ("info", "warn", "error", "confirm").
    std::vector<ui_kit::MessageRequest> of(const QString& kind) const {
        std::vector<ui_kit::MessageRequest> out;
        for (const auto& b : boxes)
            if (b.kind == kind)
                out.push_back(b);
        return out;
    }

    // Every box so far, for failure messages.
    std::string dump() const {
        std::string out;
        for (const auto& b : boxes) out += (b.kind + " | " + b.title + " | " + b.text + "\n").toStdString();
        return out;
    }

    std::vector<ui_kit::MessageRequest> boxes;
    std::vector<ui_kit::ChooserRequest> choosers;
    std::function<bool(const ui_kit::MessageRequest&)> answer;                    // none: yes
    std::function<std::optional<QString>(const ui_kit::ChooserRequest&)> choose;  // none: cancel

private:
    ui_kit::MessageHook old_message_;
    ui_kit::ChooserHook old_chooser_;
};

}  // namespace qv::test
