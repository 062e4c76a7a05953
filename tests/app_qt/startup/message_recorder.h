/*
 * Installs a message hook for the recorder's lifetime. The hook stores each requested box under a
 * mutex and returns the current answer_ instead of showing anything, so tests can assert on what
 * would have been asked. The constructor keeps whatever hook set_message_hook returns, and the
 * destructor puts it back. Copying is deleted because the hook lambda captures this.
 */
#pragma once
// Answers the message boxes without showing them and keeps what they would have shown.
#include <QString>
#include <QStringList>

#include <mutex>
#include <vector>

#include "app_qt/core/dialogs.h"

namespace qv::test {

class MessageRecorder {
public:
    explicit MessageRecorder(bool answer = false) : answer_(answer) {
        // The lambda captures this, so the recorder must outlive every box that goes through the
        // hook. The lock covers both boxes_ and answer_, because answer() and the readers may run
        // at the same time as a recording.
        previous_ = ui_kit::set_message_hook([this](const ui_kit::MessageRequest& request) {
            std::lock_guard lock(mu_);
            boxes_.push_back(request);
            return answer_;
        });
    }
    ~MessageRecorder() { ui_kit::set_message_hook(previous_); }
    MessageRecorder(const MessageRecorder&) = delete;
    MessageRecorder& operator=(const MessageRecorder&) = delete;

    void answer(bool yes) {
        std::lock_guard lock(mu_);
        answer_ = yes;
    }
    // Returns a copy taken under the lock, so the caller can iterate while further boxes are
    // recorded.
    std::vector<ui_kit::MessageRequest> boxes() const {
        std::lock_guard lock(mu_);
        return boxes_;
    }
    std::size_t count() const {
        std::lock_guard lock(mu_);
        return boxes_.size();
    }
    // "kind | title | text" of every box.
    QStringList summary() const {
        QStringList out;
        // Works on the copy from boxes(), so the lock is not held while the strings are built.
        for (const auto& box : boxes()) out << box.kind + " | " + box.title + " | " + box.text;
        return out;
    }

private:
    mutable std::mutex mu_;
    bool answer_;
    std::vector<ui_kit::MessageRequest> boxes_;
    ui_kit::MessageHook previous_;
};

}  // namespace qv::test
