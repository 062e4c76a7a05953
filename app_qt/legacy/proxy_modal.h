#pragma once
// The earlier-generation proxy dialog: lists the stored proxies with their last test state, tests typed
// values, adds, tests a stored proxy (recording the outcome) and deletes one. Everything it changes is in
// the proxies table; it hands nothing back.
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QString>

#include <cstdint>
#include <optional>
#include <vector>

#include "app/proxy_manager/proxy_manager.h"
#include "app_qt/legacy/base_modal.h"

namespace qv::legacy {

class ProxyModal : public DarkModal {
    Q_OBJECT
public:
    // `test_config` replaces the endpoints and limits from the settings (tests).
    explicit ProxyModal(QWidget* parent, std::optional<proxy_manager::TestConfig> test_config = std::nullopt);

    void load_proxies();
    void test_proxy();
    void add_proxy();
    void test_existing(std::int64_t proxy_id);
    void delete_proxy(std::int64_t proxy_id);

    // "http" or "socks5".
    QString chosen_type() const;

    struct Row {
        std::int64_t id = 0;
        QLabel* dot = nullptr;
        QLabel* text = nullptr;
        QPushButton* test_btn = nullptr;
        QPushButton* delete_btn = nullptr;
    };
    const std::vector<Row>& rows() const { return rows_; }

    QWidget* list_area = nullptr;
    QLabel* empty_label = nullptr;
    QLineEdit* name_entry = nullptr;
    QRadioButton* http_radio = nullptr;
    QRadioButton* socks5_radio = nullptr;
    QLineEdit* host_entry = nullptr;
    QLineEdit* port_entry = nullptr;
    QLineEdit* user_entry = nullptr;
    QLineEdit* password_entry = nullptr;
    QLabel* result_label = nullptr;
    QPushButton* test_btn = nullptr;
    QPushButton* add_btn = nullptr;
    QPushButton* close_btn = nullptr;

private:
    // The typed port, or none after showing why the address cannot be used.
    std::optional<std::int64_t> checked_port();
    proxy_manager::TestConfig config() const;

    std::optional<proxy_manager::TestConfig> test_config_;
    std::vector<Row> rows_;
};

}  // namespace qv::legacy
