/*
 * Tests the version check from the menu. check_version runs against a loopback vendor that serves
 * a chosen body and HTTP status, a MessageRecorder answers and records the box, and open_url is
 * replaced to collect addresses. The fixture's run() waits until a box appears, then drains events
 * so that any address opened after the answer is caught. The cases pin the box for each kind of
 * reply, the connection error for a refused port, and that no box appears once the parent widget
 * has been deleted.
 */
#include "app_qt/startup/version_menu.h"

#include <QWidget>

#include <gtest/gtest.h>

#include "app_qt/core/bridge.h"
#include "app_qt/dialogs/guide.h"
#include "fakes/fake_vendor_version.h"
#include "fakes/loopback_server.h"
#include "message_recorder.h"
#include "tests/app_qt/support/wait.h"

namespace qv::startup {
namespace {

// One table row: the reply body and status, the answer given to the box, the expected box line,
// and the expected opened address.
struct MenuCase {
    const char* name;
    std::string body;
    int status;
    bool yes;
    QString box;          // "kind | title | text"
    QString opened;       // "" when nothing opens
};

class VersionMenu : public ::testing::Test {
protected:
    void SetUp() override { ui_kit::init_bridge(); }

    // Runs the check against the loopback vendor and returns the one box and what was opened.
    std::pair<QStringList, QStringList> run(const std::string& body, int status, bool yes) {
        vendor_.reply(body, status);
        test::MessageRecorder boxes(yes);
        QStringList opened;
        QWidget parent;
        VersionCheckOptions options;
        options.url = vendor_.version_url();
        // home_page is opened after a yes when the reply has no usable download_url, as the cases
        // without an address or with a javascript: address expect.
        options.home_page = vendor_.host() + "/";
        options.open_url = [&opened](const QString& url) {
            opened << url;
            return true;
        };
        check_version(&parent, options);
        // The box arrives after check_version returns, so the test waits for it.
        EXPECT_TRUE(test::wait_until([&] { return boxes.count() > 0; }));
        // Draining lets an address opened after the answer reach opened before it is read.
        test::drain_events();
        return {boxes.summary(), opened};
    }

    fakes::FakeVendorVersion vendor_;
};

const QString kConnection = "error | Bağlantı Hatası | Sürüm kontrolü yapılamadı.\nİnternet bağlantınızı kontrol edin.";
const QString kNoInfo = "error | Hata | Sürüm bilgisi alınamadı.";
const QString kCurrent = "info | Güncel | Uygulamanız güncel.\nMevcut versiyon: v7.0.4";
const QString kMenuOffer = "confirm | Güncelleme Mevcut | Yeni versiyon mevcut: v7.2\nMevcut versiyon: v7.0.4\n\n"
                       "Güncellemek ister misiniz?";

TEST_F(VersionMenu, AnswersEachReplyWithItsBox) {
    const QString home = QString::fromStdString(vendor_.host() + "/");
    // A non-JSON body gives the connection error, while JSON that reports no success or is not an
    // object gives kNoInfo. A missing or older version counts as current, and a 503 status with
    // 7.0.4 still reads as current because the status is not tested.
    const MenuCase cases[] = {
        {"not JSON", "<html>bakım</html>", 200, true, kConnection, ""},
        {"success false", R"({"success": false, "latest_version": "9"})", 200, true, kNoInfo, ""},
        {"JSON but no object", R"(["7.2"])", 200, true, kNoInfo, ""},
        {"same version written longer", R"({"success": true, "latest_version": "v7.0.4.0"})", 200, true, kCurrent, ""},
        {"older", R"({"success": true, "latest_version": "7.0.3"})", 200, true, kCurrent, ""},
        {"no version", R"({"success": true})", 200, true, kCurrent, ""},
        {"status not tested", R"({"success": true, "latest_version": "7.0.4"})", 503, true, kCurrent, ""},
        {"newer with address", R"({"success": true, "latest_version": "7.2", "download_url": "https://v.example/7.2"})",
         200, true, kMenuOffer, "https://v.example/7.2"},
        {"newer without address", R"({"success": true, "latest_version": "7.2"})", 200, true, kMenuOffer, home},
        {"newer with a bad address", R"({"success": true, "latest_version": "7.2", "download_url": "javascript:x"})",
         200, true, kMenuOffer, home},
        {"newer declined", R"({"success": true, "latest_version": "7.2", "download_url": "https://v.example/7.2"})",
         200, false, kMenuOffer, ""},
    };
    for (const auto& c : cases) {
        const auto [boxes, opened] = run(c.body, c.status, c.yes);
        EXPECT_EQ(boxes, QStringList{c.box}) << c.name;
        // An empty expected address means nothing may be opened.
        EXPECT_EQ(opened, c.opened.isEmpty() ? QStringList{} : QStringList{c.opened}) << c.name;
    }
}

TEST_F(VersionMenu, ChangelogIsPartOfTheOffer) {
    const auto [boxes, opened] =
        run(R"({"success": true, "latest_version": "7.2", "changelog": "Yeni harita"})", 200, false);
    EXPECT_EQ(boxes, QStringList{"confirm | Güncelleme Mevcut | Yeni versiyon mevcut: v7.2\nMevcut versiyon: v7.0.4\n\n"
                                 "Değişiklikler:\nYeni harita\n\nGüncellemek ister misiniz?"});
}

TEST_F(VersionMenu, UnreachableVendorIsAConnectionError) {
    // A port that refuses connections gives the same connection box as a non-JSON reply. A null
    // parent is accepted.
    fakes::RefusedPort refused;
    test::MessageRecorder boxes;
    VersionCheckOptions options;
    options.url = refused.url("/yonetim/api/version_check.php");
    check_version(nullptr, options);
    ASSERT_TRUE(test::wait_until([&] { return boxes.count() > 0; }));
    EXPECT_EQ(boxes.summary(), QStringList{kConnection});
}

TEST_F(VersionMenu, AnswerIsDroppedWhenTheWindowHasGone) {
    test::MessageRecorder boxes;
    vendor_.reply(R"({"success": true})");
    auto* parent = new QWidget;
    VersionCheckOptions options;
    options.url = vendor_.version_url();
    check_version(parent, options);
    // The parent is deleted before the reply can arrive, so its answer must be dropped.
    delete parent;
    // Waiting for the vendor hit shows the request went out, so the empty box count is not just a
    // request that never ran.
    ASSERT_TRUE(test::wait_until([&] { return vendor_.hits() > 0; }));
    test::wait_until([] { return false; }, 700);  // time for the reply to come back and be dropped
    EXPECT_EQ(boxes.count(), 0u);
}

TEST(Guide, EachUseOpensAnotherWindow) {
    QWidget parent;
    auto first = open_guide(&parent);
    auto second = open_guide(&parent);
    ASSERT_TRUE(first && second);
    // Each call must return its own window, compared by pointer.
    EXPECT_NE(first.data(), second.data());
    first->close();
    second->close();
}

}  // namespace
}  // namespace qv::startup
