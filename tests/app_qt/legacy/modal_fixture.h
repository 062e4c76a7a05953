#pragma once
// What the earlier-generation dialog tests share: a fresh database, message boxes and text questions
// answered by the fixture instead of shown, and files made in a temporary folder.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEvent>
#include <QPointer>
#include <QString>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "app/db_manager/schema.h"
#include "app_qt/core/bridge.h"
#include "app_qt/core/dialogs.h"
#include "app_qt/support/wait.h"
#include "tests/support/temp_dir.h"

namespace qv::legacy::test_support {

// Closed dialogs go through deleteLater, which a test's own event processing does not run.
template <class T>
bool deleted(const QPointer<T>& p) {
    return test::wait_until([&] {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return p.isNull();
    });
}

class LegacyModalTest : public testing::Test {
protected:
    test::TempDir dir;
    std::vector<ui_kit::MessageRequest> boxes;  // every box asked for, in order
    bool answer = true;                          // a question box's reply
    std::optional<QString> typed;                // a text question's reply; none cancels

    void SetUp() override {
        ui_kit::init_bridge();
        db_manager::init_db(true);
        previous_ = ui_kit::set_message_hook([this](const ui_kit::MessageRequest& r) {
            boxes.push_back(r);
            return answer;
        });
        previous_input_ = ui_kit::set_input_hook([this](const ui_kit::MessageRequest&) { return typed; });
    }
    void TearDown() override {
        ui_kit::set_message_hook(previous_);
        ui_kit::set_input_hook(previous_input_);
    }

    // A file of `text` in the folder; its path.
    QString write(const std::string& name, const std::string& text) const {
        std::ofstream(dir / name, std::ios::binary) << text;
        return QString::fromStdString((dir / name).string());
    }
    // A file of `size` bytes that takes no room on disk; its path.
    QString sparse(const std::string& name, std::uintmax_t size) const {
        std::ofstream(dir / name).close();
        std::filesystem::resize_file(dir / name, size);
        return QString::fromStdString((dir / name).string());
    }

private:
    ui_kit::MessageHook previous_;
    ui_kit::InputHook previous_input_;
};

}  // namespace qv::legacy::test_support
