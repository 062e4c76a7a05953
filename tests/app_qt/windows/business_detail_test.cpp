/*
 * Tests for the business detail modal. It is built from a JSON business record whose `raw_data`
 * field is itself a serialized JSON string holding reviews and images. The analysis tests load the
 * AI library against a scripted vendor server, and `AiAccess` pairs that library with a
 * credentials callback. `UrlSink` takes over the system URL handlers so every link the window
 * opens is recorded instead of launched. Windows have `WA_DeleteOnClose` cleared so the test's
 * `unique_ptr` or stack object stays the only owner, except in the one test where the window is
 * meant to delete itself.
 */
#include "app_qt/windows/business_detail/business_detail.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QDesktopServices>
#include <QPointer>
#include <QUrlQuery>
#include <memory>

#include "app/common/pyjson.h"
#include "app_qt/core/bridge.h"
#include "app_qt/core/dialogs.h"
#include "fakes/fake_vendor_ai.h"
#include "qv_test_paths.h"
#include "app_qt/support/events.h"
#include "support/temp_dir.h"
#include "app_qt/support/wait.h"

namespace {

namespace bd = qv::business_detail;
namespace loader = qv::ai_service_loader;
using qv::Json;

// Records every URL the window hands to the system.
class UrlSink : public QObject {
    Q_OBJECT
public:
    UrlSink() {
        // Registering this object for each scheme sends every `QDesktopServices::openUrl` call to
        // the `open` slot; `javascript` and `file` are included so a refused link would still show
        // up in `urls` and the count checks would catch it.
        for (const char* scheme : {"http", "https", "tel", "mailto", "javascript", "file"}) {
            QDesktopServices::setUrlHandler(scheme, this, "open");
        }
    }
    ~UrlSink() override {
        // Handlers are removed on destruction so no later open call reaches a sink that no longer
        // exists.
        for (const char* scheme : {"http", "https", "tel", "mailto", "javascript", "file"}) {
            QDesktopServices::unsetUrlHandler(scheme);
        }
    }
    QList<QUrl> urls;
public slots:
    // Qt calls this slot by the name passed to `setUrlHandler`, so it must stay a slot named
    // `open`.
    void open(const QUrl& url) { urls.push_back(url); }
};

// The second review has an empty name and no rating. The maps link is padded with 60 characters so
// its label must be shortened. The email value holds `&su=x` and a second address, so the mail
// tests can check that it is never split into query items or recipients.
Json sample_record() {
    Json reviews = Json::array();
    reviews.push_back(Json{{"Name", "Ayşe"}, {"Rating", 5}, {"Description", "Harika"},
                           {"published_at", "2026-03-10T10:00:00"}, {"owner_reply", "Teşekkürler"}});
    reviews.push_back(Json{{"Name", ""}, {"Description", "Fena değil"}, {"When", "2 ay önce"}});
    return Json{{"id", 7},
                {"title", "Café & Bar"},
                {"category", "Kafe"},
                {"address", "Moda"},
                {"phone", "+90 (216) 555 12 34"},
                {"website", "ornek.com"},
                {"email", "a@b.com&su=x; c@d.com"},
                {"rating", 3.9},
                {"reviews_count", 40},
                {"google_maps_link", "https://www.google.com/maps/place/Cafe+Bar/@41.0,29.0,17z/data=" + std::string(60, 'x')},
                {"raw_data", qv::pyjson::dumps(Json{{"user_reviews", reviews}})},
                {"created_at", "2026-03-20 10:00:00"}};
}

class DetailWindow : public ::testing::Test {
protected:
    void SetUp() override { qv::ui_kit::init_bridge(); }
};

class AnalysisFixture : public ::testing::Test {
protected:
    // The library is pointed at the scripted server's host and test signing key, with a per-test
    // data directory; the `ASSERT_NE` ends the test here if loading fails.
    void SetUp() override {
        qv::ui_kit::init_bridge();
        loader::Settings settings;
        settings.vendor_host = fake.host();
        settings.signing_key = qv::fakes::FakeVendorAi::TEST_KEY;
        settings.data_dir = data.path();
        library = loader::load(settings, QV_TESSAVO_LIBRARY);
        ASSERT_NE(library, nullptr);
    }
    // The credentials are captured by value, so the callback stays valid after this call returns;
    // passing an empty licence string exercises the missing-credentials path.
    bd::AiAccess access(loader::Credentials who = {"LIC", "machine"}) {
        return {library.get(), [who] { return who; }};
    }
    std::unique_ptr<bd::BusinessDetailModal> open(bd::AiAccess ai) {
        auto* window = new bd::BusinessDetailModal(nullptr, sample_record(), std::move(ai), {}, false);
        // Cleared so that closing never deletes a window the returned `unique_ptr` still owns.
        window->setAttribute(Qt::WA_DeleteOnClose, false);
        return std::unique_ptr<bd::BusinessDetailModal>(window);
    }
    qv::fakes::FakeVendorAi fake;
    qv::test::TempDir data;
    std::unique_ptr<loader::AiLibrary> library;
};

TEST_F(AnalysisFixture, ShowsTheResultAndTheQuotaInAmber) {
    // The analysis text has surrounding spaces and the reply reports 3 of 20 remaining, so the
    // checks below prove trimming and the amber quota colour.
    fake.script({{.body = R"({"success": true, "analysis": "  ## Özet\nİyi  ", "analysis_remaining": 3, "analysis_quota": 20})"}});
    auto window = open(access());
    // `start_analysis` returns at once: the busy state and the disabled button are visible before
    // any reply is handled.
    window->start_analysis();
    EXPECT_TRUE(window->analysing());
    EXPECT_FALSE(window->ai_button->isEnabled());
    ASSERT_TRUE(qv::test::wait_until([&] { return !window->analysing(); }));
    EXPECT_EQ(window->last_analysis(), "## Özet\nİyi");
    ASSERT_NE(window->result_box, nullptr);
    EXPECT_EQ(window->result_box->toPlainText(), "## Özet\nİyi");
    EXPECT_EQ(window->quota_label->text(), "Kalan analiz hakkı: 3/20 işletme");
    EXPECT_NE(window->quota_label->styleSheet().indexOf("#F59E0B"), -1);
    EXPECT_EQ(window->ai_button->text(), "Tekrar Analiz Et");
    ASSERT_EQ(fake.seen().size(), 1u);
    // The request envelope carries the record's title and both reviews, which were parsed out of
    // the `raw_data` string.
    const Json business = fake.seen()[0].envelope["business"];
    EXPECT_EQ(business["title"], "Café & Bar");
    EXPECT_EQ(business["reviews"].size(), 2u);
}

TEST_F(AnalysisFixture, FailuresShowTheirTextAndKeepTheLastAnalysis) {
    struct Case {
        const char* name;
        std::string body;
        QString shown;
    };
    const std::vector<Case> cases = {
        {"empty analysis", R"({"success": true, "analysis": "   "})", "AI boş cevap döndürdü."},
        {"service failure", R"({"success": false, "message": "Günlük limit doldu"})", "Günlük limit doldu"},
        {"no message", R"({"success": false})", "Sunucudan beklenmedik cevap"},
        {"null body", "null", "Sunucudan beklenmedik cevap"},
    };
    // One window serves every case, so each case also checks that earlier failures left no
    // analysis or quota text behind.
    auto window = open(access());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fake.script({{.body = c.body}});
        window->start_analysis();
        ASSERT_TRUE(qv::test::wait_until([&] { return !window->analysing(); }));
        ASSERT_NE(window->error_label, nullptr);
        EXPECT_EQ(window->error_label->text(), c.shown);
        EXPECT_TRUE(window->ai_button->isEnabled());
        EXPECT_EQ(window->ai_button->text(), "Tekrar Analiz Et");
        EXPECT_TRUE(window->last_analysis().empty());
        EXPECT_TRUE(window->quota_label->text().isEmpty());
    }
}

TEST_F(AnalysisFixture, MissingCredentialsSendNothing) {
    // An empty licence key is reported locally; the check on `seen()` shows no request reached the
    // server.
    auto window = open(access({"", "machine"}));
    window->start_analysis();
    ASSERT_TRUE(qv::test::wait_until([&] { return !window->analysing(); }));
    ASSERT_NE(window->error_label, nullptr);
    EXPECT_EQ(window->error_label->text(), "Hesap bilgileri eksik (lisans anahtarı veya makine kimliği).");
    EXPECT_TRUE(fake.seen().empty());
}

TEST_F(AnalysisFixture, TwoQuickClicksSendOneRequest) {
    // The 300 ms delay keeps the first request in flight while the press, the click and the direct
    // call arrive, so only one may be sent.
    fake.script({{.body = R"({"success": true, "analysis": "x"})", .delay = std::chrono::milliseconds(300)}});
    auto window = open(access());
    qv::test::press_mouse(window->ai_button);
    window->ai_button->click();
    window->start_analysis();
    ASSERT_TRUE(qv::test::wait_until([&] { return !window->analysing(); }));
    EXPECT_EQ(fake.seen().size(), 1u);
}

TEST_F(AnalysisFixture, AReplyAfterTheWindowClosedChangesNothing) {
    fake.script({{.body = R"({"success": true, "analysis": "x"})", .delay = std::chrono::milliseconds(300)}});
    // Here `WA_DeleteOnClose` is left on, and `close()` deletes the window while the delayed
    // request is still pending.
    auto* window = new bd::BusinessDetailModal(nullptr, sample_record(), access(), {}, true);
    QPointer<bd::BusinessDetailModal> alive(window);
    window->start_analysis();
    window->close();  // deletes itself
    ASSERT_TRUE(qv::test::wait_until([&] { return alive.isNull(); }));
    ASSERT_TRUE(qv::test::wait_until([&] { return fake.seen().size() == 1; }));
    // The predicate is never true, so this waits for its full limit, long enough for the 300 ms
    // reply to arrive after the window is gone; the test passes if that causes no crash.
    qv::test::wait_until([] { return false; }, 600);  // the reply arrives and is dropped
}

TEST_F(DetailWindow, WithoutTheAiLibraryTheAnalysisIsOff) {
    // An empty `AiAccess` disables the button, and `start_analysis` then does nothing.
    bd::BusinessDetailModal window(nullptr, sample_record(), {}, {}, false);
    window.setAttribute(Qt::WA_DeleteOnClose, false);
    EXPECT_FALSE(window.ai_button->isEnabled());
    window.start_analysis();
    EXPECT_FALSE(window.analysing());
}

TEST_F(DetailWindow, LinksOpenOnlyCheckedAddresses) {
    UrlSink sink;
    bd::BusinessDetailModal window(nullptr, sample_record(), {}, {}, false);
    window.setAttribute(Qt::WA_DeleteOnClose, false);
    qv::test::press_mouse(window.phone_value);
    qv::test::press_mouse(window.website_value);
    qv::test::press_mouse(window.maps_value);
    ASSERT_EQ(sink.urls.size(), 3);
    EXPECT_EQ(sink.urls[0].toString(), "tel:+902165551234");
    EXPECT_EQ(sink.urls[1].toString(), "https://ornek.com");
    EXPECT_EQ(sink.urls[2].toString().toStdString(), sample_record()["google_maps_link"].get<std::string>());
    EXPECT_TRUE(window.maps_value->text().endsWith("..."));
    EXPECT_EQ(window.maps_value->text().size(), 83);

    Json bad = sample_record();
    // `javascript:` values for the website and maps link must be refused, so the count stays at
    // three.
    bad["website"] = "javascript:alert(1)";
    bad["google_maps_link"] = "javascript:alert(2)";
    bd::BusinessDetailModal refused(nullptr, bad, {}, {}, false);
    refused.setAttribute(Qt::WA_DeleteOnClose, false);
    qv::test::press_mouse(refused.website_value);
    qv::test::press_mouse(refused.maps_value);
    EXPECT_EQ(sink.urls.size(), 3);
}

TEST_F(DetailWindow, TheMailChooserSendsTheWholeValueAsOneRecipient) {
    UrlSink sink;
    bd::BusinessDetailModal window(nullptr, sample_record(), {}, {}, false);
    window.setAttribute(Qt::WA_DeleteOnClose, false);
    // The hook is static and runs when the chooser opens, so it must be reset afterwards or later
    // tests would trigger it. The copy button opens no URL, which is why three URLs are expected
    // from four clicks.
    bd::BusinessDetailModal::mail_chooser_hook() = [](bd::MailChooser& chooser) {
        chooser.gmail_btn->click();
        chooser.outlook_btn->click();
        chooser.app_btn->click();
        chooser.copy_btn->click();
        EXPECT_TRUE(chooser.status->text().startsWith("Panoya kopyalandı:"));
    };
    qv::test::press_mouse(window.email_value);
    bd::BusinessDetailModal::mail_chooser_hook() = {};
    ASSERT_EQ(sink.urls.size(), 3);
    const QString value = "a@b.com&su=x; c@d.com";
    EXPECT_EQ(sink.urls[0].host(), "mail.google.com");
    // With full decoding, the `to` item equals the whole raw value, and no separate `su` item
    // exists, so `&su=x` was encoded and not treated as a parameter.
    EXPECT_EQ(QUrlQuery(sink.urls[0]).queryItemValue("to", QUrl::FullyDecoded), value);
    EXPECT_FALSE(QUrlQuery(sink.urls[0]).hasQueryItem("su"));
    EXPECT_EQ(QUrlQuery(sink.urls[1]).queryItemValue("to", QUrl::FullyDecoded), value);
    EXPECT_EQ(sink.urls[2].scheme(), "mailto");
    EXPECT_EQ(sink.urls[2].path(QUrl::FullyDecoded), value);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), value);
}

TEST_F(DetailWindow, ReviewsCardTitleAndPhotoFailures) {
    qv::fakes::LoopbackServer server;
    // A local server answers 404 for the image, and `allow_loopback` is set so the photo fetcher
    // will contact a loopback address.
    server.server().Get("/missing.jpg", [](const httplib::Request&, httplib::Response& res) { res.status = 404; });
    server.start();
    Json record = sample_record();
    Json raw = qv::pyjson::loads(record["raw_data"].get<std::string>());
    raw["images"] = Json::array({server.url("/missing.jpg")});
    record["raw_data"] = qv::pyjson::dumps(raw);
    bd::PhotoFetchOptions options;
    options.allow_loopback = true;
    bd::BusinessDetailModal window(nullptr, record, {}, {}, false, options);
    window.setAttribute(Qt::WA_DeleteOnClose, false);
    // The title compares the two reviews in `raw_data` with the record's `reviews_count` of 40.
    EXPECT_EQ(window.reviews_title->text(), "Müşteri Yorumları (2 gösteriliyor / 40 toplam)");
    ASSERT_EQ(window.photo_cells.size(), 1u);
    // After the failed fetch, the cell offers to open the photo, and pressing it opens the
    // original image URL.
    ASSERT_TRUE(qv::test::wait_until([&] { return window.photo_cells[0]->text().contains("Fotoğrafı aç"); }));
    EXPECT_FALSE(window.photo_loaded[0]);
    UrlSink sink;
    qv::test::press_mouse(window.photo_cells[0]);
    ASSERT_EQ(sink.urls.size(), 1);
    EXPECT_EQ(sink.urls[0].path(), "/missing.jpg");
}

TEST_F(DetailWindow, ReportsAreSavedWithTheirExtension) {
    qv::fakes::FakeVendorAi fake;
    fake.script({{.body = R"({"success": true, "analysis": "## Özet\nİyi"})"}});
    const qv::test::TempDir data;
    loader::Settings settings;
    settings.vendor_host = fake.host();
    settings.signing_key = qv::fakes::FakeVendorAi::TEST_KEY;
    settings.data_dir = data.path();
    const auto library = loader::load(settings, QV_TESSAVO_LIBRARY);
    ASSERT_NE(library, nullptr);
    bd::BusinessDetailModal window(nullptr, sample_record(), {library.get(), [] { return loader::Credentials{"L", "M"}; }},
                                   {}, false);
    window.setAttribute(Qt::WA_DeleteOnClose, false);
    window.start_analysis();
    ASSERT_TRUE(qv::test::wait_until([&] { return !window.analysing(); }));
    std::vector<qv::ui_kit::ChooserRequest> asked;
    std::vector<qv::ui_kit::MessageRequest> boxes;
    qv::ui_kit::set_chooser_hook([&](const qv::ui_kit::ChooserRequest& r) -> std::optional<QString> {
        asked.push_back(r);
        // The chooser returns a path without an extension, and the checks below expect both saves
        // to add theirs.
        return QString::fromStdString((data / "rapor").string());
    });
    qv::ui_kit::set_message_hook([&](const qv::ui_kit::MessageRequest& r) {
        boxes.push_back(r);
        return true;
    });
    window.save_txt();
    window.save_pdf();
    qv::ui_kit::set_chooser_hook({});
    qv::ui_kit::set_message_hook({});
    ASSERT_EQ(asked.size(), 2u);
    // The default name turns the title `Café & Bar` into `Café_Bar`.
    EXPECT_TRUE(asked[0].default_name.startsWith("AI_Analiz_Café_Bar_"));
    EXPECT_TRUE(asked[0].default_name.endsWith(".txt"));
    EXPECT_EQ(asked[1].filters, "PDF (*.pdf)");
    EXPECT_TRUE(std::filesystem::exists(data / "rapor.txt"));
    EXPECT_TRUE(std::filesystem::exists(data / "rapor.pdf"));
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[0].title, "Kaydedildi");
    EXPECT_TRUE(boxes[1].text.startsWith("PDF rapor kaydedildi:"));
    // The text report is written with CRLF line endings.
    EXPECT_TRUE(qv::test::read_file(data / "rapor.txt").ends_with("## Özet\r\nİyi"));
}

}  // namespace

#include "business_detail_test.moc"

namespace {

QStringList texts_of(QWidget& window) {
    QStringList out;
    // `findChildren` searches recursively, so labels inside nested cards are collected too.
    for (QLabel* label : window.findChildren<QLabel*>()) out << label->text();
    return out;
}

TEST_F(DetailWindow, PhotoCardAndRatingRowFollowTheRecord) {
    Json many = sample_record();
    Json raw = qv::pyjson::loads(many["raw_data"].get<std::string>());
    raw["images"] = Json::array();
    // The reserved `.invalid` domain never resolves, and the 200 ms timeout keeps the failing
    // fetches short.
    for (int i = 0; i < 14; ++i) raw["images"].push_back("https://img.invalid/" + std::to_string(i) + ".jpg");
    many["raw_data"] = qv::pyjson::dumps(raw);
    bd::PhotoFetchOptions no_network;
    no_network.timeout = std::chrono::milliseconds(200);
    bd::BusinessDetailModal window(nullptr, many, {}, {}, false, no_network);
    window.setAttribute(Qt::WA_DeleteOnClose, false);
    // Of the 14 images, the card shows three cells, and its extra label reports nine more.
    EXPECT_EQ(window.photo_cells.size(), 3u);
    EXPECT_TRUE(texts_of(window).contains("Daha fazla fotoğraf  (9 adet)"));

    // A record with an empty `raw_data` object and a count but no rating shows no photo card, and
    // both the rating row and the reviews title show only the count.
    Json bare{{"title", "Bare"}, {"raw_data", "{}"}, {"reviews_count", 12}};
    bd::BusinessDetailModal plain(nullptr, bare, {}, {}, false);
    plain.setAttribute(Qt::WA_DeleteOnClose, false);
    EXPECT_TRUE(plain.photo_cells.empty());
    const QStringList texts = texts_of(plain);
    EXPECT_FALSE(texts.contains("Fotoğraflar"));
    EXPECT_TRUE(texts.contains("  (12 yorum)"));  // no rating: only the bracketed count after the star
    EXPECT_EQ(plain.reviews_title->text(), "Müşteri Yorumları (12)");

    Json none{{"title", "Yok"}};
    // A record with only a title has no rating row and shows the no-reviews message.
    bd::BusinessDetailModal empty(nullptr, none, {}, {}, false);
    empty.setAttribute(Qt::WA_DeleteOnClose, false);
    EXPECT_FALSE(texts_of(empty).contains("Puan:"));
    EXPECT_TRUE(texts_of(empty).contains("Bu işletme için yorum bilgisi yok."));
}

}  // namespace
