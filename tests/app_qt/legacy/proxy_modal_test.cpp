/*
 * Drives the legacy proxy dialog through its input checks, adding, connection tests against a fake
 * SOCKS5 server, deletion and closing, checking both the result line and what the database holds.
 * Each test gets a dialog parented to a plain opener widget and built with a 500 ms test limit,
 * while the shared fixture supplies the fresh database and answers the delete question from
 * `answer`. Typed input is driven by calling the dialog's slots directly, stored proxies by
 * clicking row buttons. Test outcomes arrive later from a worker, so those checks poll with
 * wait_until until the result line or a dot changes.
 */
#include "app_qt/legacy/proxy_modal.h"

#include <gtest/gtest.h>

#include <QPointer>

#include "app/db_manager/campaigns.h"
#include "app_qt/legacy/theme.h"
#include "app_qt/support/wait.h"
#include "fakes/fake_proxies.h"
#include "tests/app_qt/legacy/modal_fixture.h"

namespace qv::legacy {
namespace {

namespace db = qv::db_manager;
using test::wait_until;

// Takes the text after "color: " up to the next semicolon, so a sheet of "color: #abc; font-size:
// 12px" gives "#abc". The label's sheet is expected to set a colour.
std::string colour_of(const QLabel* label) {
    const QString sheet = label->styleSheet();
    const int start = sheet.indexOf(QStringLiteral("color: ")) + 7;
    return sheet.mid(start, sheet.indexOf(';', start) - start).toStdString();
}

class LegacyProxyTest : public test_support::LegacyModalTest {
protected:
    QWidget opener;
    QPointer<ProxyModal> dialog;

    // The base SetUp runs first, so the database and the message hooks exist before the dialog is
    // built.
    void SetUp() override {
        LegacyModalTest::SetUp();
        opener.resize(900, 700);
        proxy_manager::TestConfig config;
        config.limit = std::chrono::milliseconds(500);
        dialog = new ProxyModal(&opener, config);
    }
    // The QPointer is null when a test has already deleted the dialog itself, so the dialog is
    // deleted at most once, and it goes before the base restores the hooks.
    void TearDown() override {
        if (dialog) delete dialog.data();
        LegacyModalTest::TearDown();
    }

    // The radio is chosen before the fields are filled; socks5 is the default, so most cases test
    // SOCKS5.
    void type(const QString& host, const QString& port, bool socks5 = true) {
        (socks5 ? dialog->socks5_radio : dialog->http_radio)->setChecked(true);
        dialog->host_entry->setText(host);
        dialog->port_entry->setText(port);
    }
};

TEST_F(LegacyProxyTest, OpensEmptyWithHttpChosen) {
    EXPECT_EQ(dialog->windowTitle(), QString::fromUtf8("Proxy Yönetimi"));
    EXPECT_EQ(dialog->size(), QSize(600, 560));
    ASSERT_NE(dialog->empty_label, nullptr);
    EXPECT_EQ(dialog->empty_label->text(), QString::fromUtf8("Henüz proxy eklenmedi."));
    EXPECT_EQ(dialog->chosen_type(), "http");
    EXPECT_EQ(dialog->password_entry->echoMode(), QLineEdit::Password);
}

// Every case runs through both add and test, so the two actions must share one set of checks and
// the same warning colour. A port of spaces counts as empty, so fields are trimmed first. Text
// that is not a whole number is "not a number", while zero, negative, too large and overflowing
// values all give the 1-65535 message.
TEST_F(LegacyProxyTest, UnusableAddressesAreRefusedWithoutStoring) {
    struct Case {
        const char* host;
        const char* port;
        const char* message;
    };
    const Case cases[] = {
        {"", "1080", "Host ve port girin"},
        {"127.0.0.1", "  ", "Host ve port girin"},
        {"127.0.0.1", "abc", "Port sayı olmalı"},
        {"127.0.0.1", "10.5", "Port sayı olmalı"},
        {"127.0.0.1", "70000", "Geçerli bir port girin (1-65535)"},
        {"127.0.0.1", "0", "Geçerli bir port girin (1-65535)"},
        {"127.0.0.1", "-8080", "Geçerli bir port girin (1-65535)"},
        {"127.0.0.1", "99999999999999999999999", "Geçerli bir port girin (1-65535)"},
    };
    for (const Case& c : cases) {
        // The member-pointer loop retypes the input before each call, because a successful action
        // could clear the fields.
        for (auto action : {&ProxyModal::add_proxy, &ProxyModal::test_proxy}) {
            type(QString::fromUtf8(c.host), QString::fromUtf8(c.port));
            (dialog->*action)();
            EXPECT_EQ(dialog->result_label->text(), QString::fromUtf8(c.message)) << c.host << " " << c.port;
            EXPECT_EQ(colour_of(dialog->result_label), color("warning").toStdString());
        }
    }
    EXPECT_TRUE(db::get_all_proxies().empty());
}

TEST_F(LegacyProxyTest, AddingStoresUntestedClearsFieldsAndKeepsTheType) {
    type(" 127.0.0.1 ", " 1080 ");
    dialog->user_entry->setText("ali");
    dialog->password_entry->setText("gizli");
    dialog->add_proxy();
    EXPECT_EQ(dialog->result_label->text(), QString::fromUtf8("Proxy eklendi: Proxy"));
    EXPECT_EQ(colour_of(dialog->result_label), color("success").toStdString());
    for (QLineEdit* field : {dialog->name_entry, dialog->host_entry, dialog->port_entry, dialog->user_entry, dialog->password_entry})
        EXPECT_TRUE(field->text().isEmpty());
    EXPECT_EQ(dialog->chosen_type(), "socks5");

    type("127.0.0.1", "1080");
    // A second identical entry is stored as its own row rather than merged, so two rows follow.
    dialog->add_proxy();  // the same name and address again
    const std::vector<Json> stored = db::get_all_proxies();
    ASSERT_EQ(stored.size(), 2u);
    for (const Json& p : stored) {
        EXPECT_EQ(p["name"], "Proxy");
        EXPECT_EQ(p["proxy_type"], "socks5");
        EXPECT_EQ(p["host"], "127.0.0.1");
        EXPECT_EQ(p["port"], 1080);
        EXPECT_EQ(p["status"], "untested");
    }
    ASSERT_EQ(dialog->rows().size(), 2u);
    EXPECT_EQ(dialog->rows()[0].text->text(), "Proxy (SOCKS5 127.0.0.1:1080)");
    // A proxy that was never tested gets the text_light dot.
    EXPECT_EQ(colour_of(dialog->rows()[0].dot), color("text_light").toStdString());
}

// The result line reads "Test ediliyor..." as soon as the test starts and changes only when the
// worker's outcome arrives. A test of typed values writes nothing to the database.
TEST_F(LegacyProxyTest, TypedTestShowsTheOutcomeInItsColourAndStoresNothing) {
    struct Case {
        const char* label;
        fakes::Socks5Script script;
        const char* colour;
    };
    const Case cases[] = {
        {"answers", fakes::Socks5Script{}, "success"},
        {"refuses every method", fakes::Socks5Script{std::string("\x05\xff", 2), ""}, "danger"},
    };
    for (const Case& c : cases) {
        fakes::FakeSocks5Server server(c.script);
        type("127.0.0.1", QString::number(server.port()));
        dialog->test_proxy();
        EXPECT_EQ(dialog->result_label->text(), "Test ediliyor...");
        ASSERT_TRUE(wait_until([&] { return dialog->result_label->text() != "Test ediliyor..."; })) << c.label;
        EXPECT_EQ(colour_of(dialog->result_label), color(c.colour).toStdString()) << c.label;
    }
    EXPECT_TRUE(db::get_all_proxies().empty());
}

// Both rows are tested at once. The dots turn success and danger, and the stored status becomes
// active and failed.
TEST_F(LegacyProxyTest, StoredTestTurnsTheDot) {
    fakes::FakeSocks5Server good;
    fakes::FakeSocks5Server bad(fakes::Socks5Script{std::string("\x05\xff", 2), ""});
    const std::int64_t ok_id = db::create_proxy("iyi", "socks5", "127.0.0.1", good.port());
    const std::int64_t bad_id = db::create_proxy("kotu", "socks5", "127.0.0.1", bad.port());
    dialog->load_proxies();
    // An empty string for a missing row keeps the waits below polling rather than matching.
    auto dot_of = [&](std::int64_t id) {
        for (const auto& row : dialog->rows())
            if (row.id == id) return colour_of(row.dot);
        return std::string();
    };
    for (const auto& row : dialog->rows()) row.test_btn->click();
    ASSERT_TRUE(wait_until([&] { return dot_of(ok_id) == color("success").toStdString(); }));
    ASSERT_TRUE(wait_until([&] { return dot_of(bad_id) == color("danger").toStdString(); }));
    EXPECT_EQ(db::get_proxy(ok_id)->value("status", ""), "active");
    EXPECT_EQ(db::get_proxy(bad_id)->value("status", ""), "failed");
}

// With answer false, the click shows exactly one question and keeps the row. The second click,
// answered yes, removes it, and the empty-list label comes back.
TEST_F(LegacyProxyTest, DeleteAsksFirst) {
    db::create_proxy("P", "http", "127.0.0.1", 8080);
    dialog->load_proxies();
    answer = false;
    dialog->rows().at(0).delete_btn->click();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].title, "Sil");
    EXPECT_EQ(boxes[0].text, "Bu proxy silinsin mi?");
    EXPECT_EQ(db::get_all_proxies().size(), 1u);
    answer = true;
    dialog->rows().at(0).delete_btn->click();
    EXPECT_TRUE(db::get_all_proxies().empty());
    EXPECT_NE(dialog->empty_label, nullptr);
}

// First phase: the silent server never replies, so the worker gives up, and a hidden dialog
// ignores the outcome and keeps "Test ediliyor...". Second phase: the dialog is deleted right
// after a stored test starts, yet the status still reaches the database.
TEST_F(LegacyProxyTest, ResultsAfterClosingAreDropped) {
    // Closed but not yet deleted: the line keeps its text.
    {
        fakes::FakeSocks5Server silent(fakes::Socks5Script{"", ""});
        type("127.0.0.1", QString::number(silent.port()));
        dialog->test_proxy();
        dialog->hide();  // as closing does before the window is deleted
        silent.received();  // the worker has given up and closed
        // A predicate that is always false turns wait_until into a 300 ms pause that still
        // processes events.
        wait_until([] { return false; }, 300);
        ASSERT_TRUE(dialog);
        EXPECT_EQ(dialog->result_label->text(), "Test ediliyor...");
    }
    // Deleted: the stored test still records its outcome, and nothing touches the dialog.
    delete dialog.data();
    fakes::FakeSocks5Server good;
    const std::int64_t id = db::create_proxy("P", "socks5", "127.0.0.1", good.port());
    // Built without a config, so this dialog uses its default test settings.
    dialog = new ProxyModal(&opener);
    dialog->test_existing(id);
    delete dialog.data();
    ASSERT_TRUE(wait_until([&] { return db::get_proxy(id)->value("status", "") == "active"; }));
    // Draining runs any callback the worker queued, after the dialog is gone.
    test::drain_events();
}

}  // namespace
}  // namespace qv::legacy
