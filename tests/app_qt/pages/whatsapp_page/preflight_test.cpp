// The pre-flight dialog on a connected tab: the credit cap and its notice, the start rule, skip reasons,
// the campaign name, a retry clone's own numbers and settings, and the self-test.
#include "app_qt/pages/whatsapp_page/preflight.h"

#include <QLineEdit>
#include <QPushButton>

#include <chrono>

#include "app_qt/core/widgets/inputs.h"
#include "app_qt/pages/whatsapp_page/test_send.h"
#include "app_qt/pages/whatsapp_page/dialog_fixture.h"
#include "app/whatsapp_api/pacing/pacing.h"

namespace qv::whatsapp_page {
namespace {

namespace store = whatsapp_api::store;
namespace pacing = whatsapp_api::pacing;
using testing_support::DialogPageTest;

// Adds a summary-row lookup to the dialog test base, so each case can check one labelled value of
// the pre-flight grid.
class PreflightTest : public DialogPageTest {
protected:
    static QString row_value(const PreflightModal& dialog, const QString& label) {
        for (const auto& [l, v] : dialog.summary_rows)
            if (l == label) return v;
        return "<none>";
    }
};

// Keeps TZ at UTC while it lives, so local times in texts are fixed.
class UtcZone {
public:
    // Saves the current TZ, if one is set, before forcing UTC. tzset makes the C library reread
    // TZ, so later local-time conversions in this process use UTC.
    UtcZone() {
        if (const char* old = std::getenv("TZ")) old_ = old;
        ::setenv("TZ", "UTC", 1);
        ::tzset();
    }
    // Restores the saved TZ, or unsets it when none was set, then calls tzset again so tests that
    // run after this one see the former zone.
    ~UtcZone() {
        if (old_) ::setenv("TZ", old_->c_str(), 1);
        else ::unsetenv("TZ");
        ::tzset();
    }

private:
    // Stays empty when TZ was unset at construction, which tells the destructor to unset it rather
    // than restore a value.
    std::optional<std::string> old_;
};

TEST_F(PreflightTest, TheCreditCapFollowsTheKeyKindAndTheBalance) {
    // One row per balance situation: the key kind, the page balance, the expected send count text,
    // the expected limit() after a start, whether start becomes enabled, the credit notice and the
    // remaining-credit summary value.
    struct Case {
        const char* what;
        const char* key;
        std::optional<double> balance;
        const char* send;
        // std::nullopt means the accepted dialog caps nothing, so the whole valid count is sent.
        std::optional<std::int64_t> limit;
        bool startable;  // with the opt-in (and the override, where there is one) checked
        const char* notice;
        const char* remaining;
    };
    // With 10 valid recipients, a balance of 5.7 gives a send of 5 and a limit of 5, because the
    // fraction buys no message. Zero and negative balances both send 0, name 0 credits in the
    // notice and cannot start, yet the negative one still shows as -3.50 in the summary. A test
    // key sends all 10 whatever the balance.
    const Case cases[] = {
        {"short live balance", fakes::GATEWAY_LIVE_KEY, 5.7, "5", 5, true,
         "10 kişi için 10 kredi gerekiyor, 5 krediniz var; 5 kişiye gönderilir, kalan için kredi yükleyin.", "5.70"},
        {"zero live balance", fakes::GATEWAY_LIVE_KEY, 0.0, "0", 0, false,
         "10 kişi için 10 kredi gerekiyor, 0 krediniz var; 0 kişiye gönderilir, kalan için kredi yükleyin.", "0"},
        {"negative live balance", fakes::GATEWAY_LIVE_KEY, -3.5, "0", 0, false,
         "10 kişi için 10 kredi gerekiyor, 0 krediniz var; 0 kişiye gönderilir, kalan için kredi yükleyin.", "-3.50"},
        {"enough live balance", fakes::GATEWAY_LIVE_KEY, 10.0, "10", std::nullopt, true, nullptr, "10"},
        {"unknown live balance", fakes::GATEWAY_LIVE_KEY, std::nullopt, "10", std::nullopt, true,
         "Kredi bakiyesi alınamadı. Gönderim krediniz yetmezse duraklar.", "—"},
        {"test key without credit", fakes::GATEWAY_TEST_KEY, 0.0, "10", std::nullopt, true, nullptr,
         "Test modu (kredi düşmez)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case builds a fresh page, so one case's balance or key cannot leak into the next.
        auto page = make_page(c.key);
        page->balance = c.balance;
        // The valid count of 10 is passed directly. The summary's 12 total and 2 invalid only
        // drive the skip figure.
        PreflightModal dialog(*page, 10, {}, Json{{"total", 12}, {"valid", 10}, {"invalid", 2}});
        EXPECT_EQ(dialog.send_stat->value_text(), c.send);
        EXPECT_EQ(dialog.skip_stat->value_text(), "2");  // total minus valid, never the capped remainder
        EXPECT_EQ(dialog.start_button->text().trimmed(), QString(c.send) + " kişiye başlat");
        // credit_line is null when no notice applies. An absent line is compared as the empty
        // string, so the cases whose notice is nullptr match it.
        EXPECT_EQ(dialog.credit_line ? dialog.credit_line->text() : QString(), c.notice ? c.notice : "");
        // Only a test key produces the test-mode line.
        EXPECT_EQ(dialog.test_line != nullptr, c.key == fakes::GATEWAY_TEST_KEY);
        EXPECT_EQ(row_value(dialog, "Kalan kredi"), c.remaining);
        // Start stays disabled until the opt-in is checked, whatever the balance.
        EXPECT_FALSE(dialog.start_button->isEnabled());
        dialog.optin_box->setChecked(true);
        // override_box exists only in some cases. Where it does, the opt-in alone must not be
        // enough to start.
        if (dialog.override_box) {
            EXPECT_FALSE(dialog.start_button->isEnabled());  // an unknown balance wants the override too
            dialog.override_box->setChecked(true);
        }
        EXPECT_EQ(dialog.start_button->isEnabled(), c.startable);
        // Cases that cannot start stop here, because clicking a disabled button would never
        // accept.
        if (!c.startable) continue;
        dialog.start_button->click();
        EXPECT_TRUE(dialog.accepted_ok());
        // limit() is read only after an accepted start.
        EXPECT_EQ(dialog.limit(), c.limit);
    }
}

TEST_F(PreflightTest, SkipReasonsListInTheirOrderWithLandlinesOnTheInvalidRow) {
    auto page = make_page();
    struct Case {
        Json summary;
        std::vector<std::pair<std::string, QString>> rows;
    };
    // Landlines fold into the invalid count. In the first case 2 landlines alone give invalid 2,
    // and in the second 1 landline plus 1 invalid give 2. Zero counts such as window_closed are
    // dropped, credit_limit is not listed, 1000 duplicates format with a dot as the thousands
    // separator, and rows come in the fixed order optout, invalid, duplicate, excluded. A summary
    // with no skips gives no rows.
    const Case cases[] = {
        {Json{{"total", 5}, {"valid", 3}, {"landline", 2}}, {{"invalid", "2"}}},
        {Json{{"total", 1012}, {"valid", 3}, {"excluded", 1}, {"landline", 1}, {"invalid", 1}, {"duplicate", 1000},
              {"optout", 4}, {"window_closed", 0}, {"credit_limit", 7}},
         {{"optout", "4"}, {"invalid", "2"}, {"duplicate", "1.000"}, {"excluded", "1"}}},
        {Json{{"total", 3}, {"valid", 3}}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.summary.dump());
        // The third argument is left empty here, so only skip_rows is compared.
        PreflightModal dialog(*page, 3, {}, c.summary);
        EXPECT_EQ(dialog.skip_rows, c.rows);
    }
    // The summary's own labels read as the reason texts.
    PreflightModal dialog(*page, 3, "HTTP 503 · busy", Json{{"total", 5}, {"valid", 3}, {"landline", 2}, {"deferred", 2}});
    // Collects every label's text, because the invalid-row reason label is not exposed as a
    // member.
    QStringList texts;
    for (QLabel* l : dialog.findChildren<QLabel*>()) texts << l->text();
    EXPECT_TRUE(texts.contains("Hatalı ya da sabit hat numarası"));
    ASSERT_TRUE(dialog.deferred_line);
    EXPECT_EQ(dialog.deferred_line->text(), "2 kişi son 24 saatte pazarlama mesajı aldığı için ertesi güne ertelenir.");
    ASSERT_TRUE(dialog.optout_line);
    EXPECT_EQ(dialog.optout_line->text(), "Ret listesi senkronize edilemedi: HTTP 503 · busy");
}

TEST_F(PreflightTest, TheNameIsTrimmedOrTheDefaultAndCutAt191Characters) {
    UtcZone utc;
    using namespace std::chrono;
    // Fixed at 2025-03-03 14:05 UTC, which the default name formats as 03.03.2025 14:05.
    ManualClock fixed(sys_days{year{2025} / 3 / 3} + hours{14} + minutes{5});
    clock = &fixed;
    auto page = make_page(nullptr);  // no client, so no poller moves the clock
    struct Case {
        QString typed;
        std::string name;
    };
    // Empty or whitespace-only input falls back to the dated default, not to the initial "ilk ad".
    // Surrounding spaces are trimmed, and a 200-character name is cut to 191.
    const Case cases[] = {
        {"", "Gönderim 03.03.2025 14:05"},
        {"  \t ", "Gönderim 03.03.2025 14:05"},
        {"  Kış kampanyası ", "Kış kampanyası"},
        {QString(200, 'k'), std::string(191, 'k')},
    };
    for (const Case& c : cases) {
        // The last argument seeds the name field. Each case then retypes it before starting.
        PreflightModal dialog(*page, 3, {}, {}, {}, "ilk ad");
        EXPECT_EQ(dialog.name_edit->text(), "ilk ad");
        dialog.name_edit->setText(c.typed);
        dialog.optin_box->setChecked(true);
        ASSERT_TRUE(dialog.override_box);  // no client, so no known balance
        dialog.override_box->setChecked(true);
        dialog.start_button->click();
        // name() is read after the accepted start, so it reflects the trimmed or defaulted value.
        EXPECT_EQ(dialog.name(), c.name);
    }
}

TEST_F(PreflightTest, AListThatFitsTheNextWindowTakesOneDayAtAnyFractionOfASecond) {
    UtcZone utc;
    using namespace std::chrono;
    // A Tuesday night, half a second past the minute: the window opens at 09:00 the same day.
    ManualClock fixed(sys_days{year{2025} / 3 / 4} + hours{1} + minutes{12} + milliseconds{9500});
    clock = &fixed;
    auto page = make_page(nullptr);
    // 57 valid recipients on a page without a client, so nothing but the fixed clock decides the
    // timing.
    PreflightModal dialog(*page, 57, {}, Json{{"total", 57}, {"valid", 57}});
    EXPECT_EQ(dialog.duration_stat->value_text(), "8 dakika");  // 57 x (7.5 s + 0.3 s)
    // A one-day send has no multi-day line. The window opens at 09:00, and about 7.4 minutes of
    // sending (444.6 s) ends at 09:07:24, shown as 09:07. The 9.5 s past the minute at the start
    // must not push the end to another day.
    EXPECT_FALSE(dialog.multi_day_line);
    EXPECT_TRUE(dialog.per_day_line->text().endsWith("bitiş 04.03.2025 09:07")) << dialog.per_day_line->text().toStdString();
}

TEST_F(PreflightTest, ThePagesChoiceFillsTheSummaryWhenNothingElseIsGiven) {
    auto page = make_page();
    // Only the count is given, so the source, number and template rows come from the page's own
    // state.
    PreflightModal dialog(*page, 3);
    EXPECT_EQ(row_value(dialog, "Başlangıç"), "Hemen");
    // With no source chosen, a dash stands before the record count.
    EXPECT_EQ(row_value(dialog, "Kişiler"), "— · 3 kayıt");
    EXPECT_EQ(row_value(dialog, "Numara"), "+90 555 000 0001 · Demir Ltd");
    EXPECT_EQ(row_value(dialog, "Şablon"), "serbest metin (24 saat penceresi)");
    page->mode = "template";
    page->template_ = Json{{"name", "welcome"}, {"language", "tr"}};
    page->source = Json{{"type", "imported"}, {"id", 4}, {"name", "Müşteriler"}};
    // A balance of 5000 covers all 1500 sends, so no credit cap lowers the send figure.
    page->balance = 5000;
    PreflightModal templated(*page, 1500, {}, Json{{"total", 1600}, {"valid", 1500}});
    EXPECT_EQ(row_value(templated, "Şablon"), "welcome (tr)");
    // The contact row counts the summary total of 1600, not the 1500 valid, with a dot as the
    // thousands separator.
    EXPECT_EQ(row_value(templated, "Kişiler"), "Müşteriler · 1.600 kayıt");
    EXPECT_EQ(templated.send_stat->value_text(), "1.500");
}

TEST_F(PreflightTest, ARetryCloneShowsItsOwnNumbersSettingsCapAndSource) {
    auto page = make_page();
    // The settings differ from the stored defaults, so the hours row can be shown to come from the
    // clone. _ceiling 60 is the value the speed row is later checked against.
    const Json clone_settings = {{"speed", "en_hizli"},   {"window_start", "00:00"}, {"window_end", "00:00"},
                                 {"send_weekends", true}, {"dup_guard", false},      {"overlap_guard", false},
                                 {"_ceiling", 60}};
    // Created with no recipients. Only the stored fields feed scope_of_campaign.
    const std::int64_t cid = store::create_campaign({{"name", "Eski (retry #4)"},
                                                     {"status", "paused"},
                                                     {"phone_number_ids", Json::array({"1002"})},
                                                     {"schedule_json", clone_settings},
                                                     {"daily_cap", 50},
                                                     {"source_name", "Eski Liste"}},
                                                    {});
    // The scope carries the clone's number ids, daily cap, source name and schedule settings
    // unchanged.
    const PreflightScope scope = scope_of_campaign(*store::get_campaign(cid));
    EXPECT_EQ(scope.pnids, std::vector<std::string>{"1002"});
    EXPECT_EQ(scope.daily_cap, 50);
    EXPECT_EQ(scope.source_name, "Eski Liste");
    EXPECT_EQ(scope.settings, clone_settings);

    // The positional arguments after the summary are the template text, the initial name and the
    // clone's scope, and the scope replaces the page's own choices in the summary.
    PreflightModal dialog(*page, 120, {}, Json{{"total", 130}, {"valid", 120}}, "welcome (tr)", "Eski (retry #4)", scope);
    // Number id 1002 from the scope, not the page's own number, picks the number row.
    EXPECT_EQ(row_value(dialog, "Numara"), "+90 555 000 0002 · Demir Ltd");
    EXPECT_EQ(row_value(dialog, "Kişiler"), "Eski Liste · 130 kayıt");
    EXPECT_EQ(row_value(dialog, "Şablon"), "welcome (tr)");
    EXPECT_EQ(row_value(dialog, "Günlük üst sınır"), "Numaranın günlük hakkı (50)");
    EXPECT_EQ(row_value(dialog, "Saatler"), QString::fromStdString(pacing::hours_summary(clone_settings)));
    EXPECT_EQ(row_value(dialog, "Gönderim hızı"), QString::fromStdString(pacing::speed_summary(clone_settings, 60)));
    EXPECT_EQ(row_value(dialog, "Korumalar"), QString::fromStdString(pacing::protections_summary(clone_settings)));
    EXPECT_NE(row_value(dialog, "Saatler"), QString::fromStdString(pacing::hours_summary(store::campaign_settings())));
    // 120 recipients at 50 a day on the clone's one number.
    EXPECT_EQ(dialog.duration_stat->value_text(), "3 gün");
    // 120 recipients at 50 a day come to 50 + 50 + 20, three days, so the multi-day line appears
    // and names the number's daily allowance as the cause.
    ASSERT_TRUE(dialog.multi_day_line);
    EXPECT_EQ(dialog.multi_day_line->text(), "Numaranın Meta günlük hakkı nedeniyle birden çok güne yayılır.");
    EXPECT_TRUE(dialog.per_day_line->text().startsWith("Günde en çok 50 kişi · bitiş "));
    // The name field starts with the name passed in, here the clone's.
    EXPECT_EQ(dialog.name_edit->text(), "Eski (retry #4)");

    // The same counts on the page's own choice: its number and its tier cap, within one day.
    PreflightModal own(*page, 120, {}, Json{{"total", 130}, {"valid", 120}});
    EXPECT_EQ(row_value(own, "Numara"), "+90 555 000 0001 · Demir Ltd");
    // The page's own number carries a cap of 1,000, so the same 120 fit within one day.
    EXPECT_EQ(row_value(own, "Günlük üst sınır"), "Numaranın günlük hakkı (1.000)");
}

TEST_F(PreflightTest, AUserCapIsShownAsSuchAndSpreadsOverDays) {
    // The stored campaign settings change before the page is made: a user cap of 40, the fastest
    // speed, a window that spans the whole day and weekends allowed, so only the cap limits each
    // day.
    Json cs = store::campaign_settings();
    cs["daily_cap"] = 40;
    cs["speed"] = "en_hizli";
    cs["window_start"] = "00:00";
    cs["window_end"] = "00:00";
    cs["send_weekends"] = true;
    store::put_campaign_settings(cs);
    auto page = make_page();
    PreflightModal dialog(*page, 100, {}, Json{{"total", 100}, {"valid", 100}});
    // A user cap is labelled as its own number, with a note that Meta's daily allowance applies as
    // well.
    EXPECT_EQ(row_value(dialog, "Günlük üst sınır"), "40 · Meta günlük hakkı ayrıca uygulanır");
    // 100 recipients at 40 a day come to 40 + 40 + 20, three days.
    EXPECT_EQ(dialog.duration_stat->value_text(), "3 gün");
    ASSERT_TRUE(dialog.multi_day_line);
    EXPECT_EQ(dialog.multi_day_line->text(), "Günlük üst sınır nedeniyle birden çok güne yayılır.");
}

TEST_F(PreflightTest, TheSelfTestOpensTheTestDialogAndLeavesThePreflightAsItWas) {
    std::vector<QString> opened;
    // The driver intercepts each modal instead of running it. Returning 0 reports it as closed
    // without acceptance, and the window title shows which modal was opened.
    driver = [&](Modal& d) {
        opened.push_back(d.windowTitle());
        EXPECT_TRUE(qobject_cast<TestSendModal*>(&d));
        return 0;
    };
    auto page = make_page();
    PreflightModal dialog(*page, 4, {}, Json{{"total", 4}, {"valid", 4}});
    dialog.optin_box->setChecked(true);
    // Opening the test dialog must neither accept the pre-flight nor clear its opt-in.
    dialog.self_test_button->click();
    EXPECT_EQ(opened, std::vector<QString>{"Test Mesajı Gönder"});
    EXPECT_TRUE(dialog.optin_box->isChecked());
    EXPECT_FALSE(dialog.accepted_ok());

    // Without a client the button does nothing.
    page->api.reset();
    // With the client reset, the click opens nothing, so the count stays at one.
    dialog.self_test_button->click();
    EXPECT_EQ(opened.size(), 1u);
}

}  // namespace
}  // namespace qv::whatsapp_page
