// The send settings dialog on a page without a client (ceiling 100) and a fixed clock: what the controls
// give, what saving stores or refuses, the live enabled states, and what the page shows after a save.
#include "app_qt/pages/whatsapp_page/send_settings.h"

#include <gtest/gtest.h>

#include <QComboBox>
#include <QDateTimeEdit>
#include <QFocusEvent>
#include <QLineEdit>
#include <QSpinBox>
#include <QTest>
#include <QTimeEdit>

#include <SQLiteCpp/SQLiteCpp.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/common/fileio.h"
#include "app/common/i18n.h"
#include "app/common/paths.h"
#include "app/db_manager/connection.h"
#include "app/db_manager/db_manager.h"
#include "app/whatsapp_api/pacing/pacing.h"
#include "app/whatsapp_api/store/settings.h"
#include "app_qt/core/bridge.h"
#include "app_qt/core/dialogs.h"
#include "app_qt/core/theme.h"
#include "app_qt/core/widgets/chips.h"
#include "app_qt/core/widgets/inputs.h"
#include "app_qt/core/widgets/sections.h"
#include "app_qt/pages/whatsapp_page/dialog_fixture.h"
#include "app_qt/pages/whatsapp_page/whatsapp_page.h"
#include "client/loader.h"
#include "qv_test_paths.h"

namespace qv::whatsapp_page {
namespace {

using testing_support::dialog_library;
namespace store = whatsapp_api::store;
namespace pacing = whatsapp_api::pacing;

// 2030-06-03 12:00:00 local time, on a whole minute.
const QDateTime kNow(QDate(2030, 6, 3), QTime(12, 0));

// Converts a Qt local date-time to a system_clock time point through its milliseconds since the
// Unix epoch, so the manual clock and the QDateTime values the dialog shows name the same instant.
std::chrono::system_clock::time_point moment(const QDateTime& t) {
    return std::chrono::system_clock::time_point(std::chrono::milliseconds(t.toMSecsSinceEpoch()));
}

// Fixture over BoxesPageTest, whose inherited boxes list the tests clear and then read for the
// kind, title and text of each message box a save raises.
class WaPageSendSettingsTest : public testing_support::BoxesPageTest {
protected:
    // The page clock is pinned at kNow, so the past-start check and the focus fill compare against
    // a fixed moment instead of the real time.
    ManualClock clock{moment(kNow)};

    // Builds a parentless page, owned by the returned pointer, whose gateway and table both come
    // from the shared dialog library table; a given driver becomes the page's modal driver, so a
    // test can act on the dialog the page opens.
    std::unique_ptr<WhatsAppPage> make_page(ModalDriver driver = {}) {
        WhatsAppPageDeps deps;
        deps.make_gateway = gateway_maker([] { return &dialog_library().table(); }, {});
        deps.table = [] { return &dialog_library().table(); };
        deps.timing.credit_ms = 3600000;
        deps.clock = &clock;
        deps.modal_driver = std::move(driver);
        return std::make_unique<WhatsAppPage>(nullptr, deps);
    }

    static void refuse_settings_writes() {
        SQLite::Database db = db_manager::get_connection();
        // Two triggers, one per statement kind, because a SQLite trigger fires on a single event;
        // each aborts the write, so every settings write on app_settings fails from here on.
        for (const char* op : {"INSERT", "UPDATE"})
            db.exec(std::string("CREATE TRIGGER refuse_settings_") + op + " BEFORE " + op +
                    " ON app_settings BEGIN SELECT RAISE(ABORT, 'refused'); END");
    }
};

// One row of the save table: settings stored before the dialog opens, an edit applied to the open
// dialog, and what the random-wait row and the save must show.
struct SaveCase {
    const char* name;
    Json stored;                                 // stored before opening (merged over the defaults)
    // Runs after construction, so the dialog has already loaded the stored values, as the
    // cleared-start case checks before clearing.
    std::function<void(SendSettingsModal&)> edit;
    std::optional<bool> jitter_enabled;          // the random-wait row after the edit
    std::optional<QString> refusal;              // the warning's text; none: saved
    // Only the listed keys are compared here; the loop also requires the whole stored object to
    // equal collect().
    Json expect;                                 // stored fields after a save
};

// Each case reseeds storage, opens a fresh dialog on one shared page, edits it and saves; a
// refusal must raise exactly one "Uyarı" box, write nothing and leave the dialog unaccepted, while
// a success must raise no box, accept, and store exactly what collect() gives.
TEST_F(WaPageSendSettingsTest, CollectAndSaveStoreOrRefuseTheEditedSettings) {
    const QString gap_range = QString::fromStdString(tr("Mesajlar arası bekleme 1 saniye ile 60 dakika arasında olmalı."));
    const QString past = "Başlangıç zamanı geçmişte olamaz.";
    // The cases sit on range edges: a 60-minute gap saves while 61 is refused, a rate of 101
    // passes the ceiling of 100, a start 30 seconds back is accepted while 2 minutes back is
    // refused, a cap of 0 is stored as an empty string and " 250 " as the number 250.
    const std::vector<SaveCase> cases = {
        {"manual 61 minutes", {}, [](SendSettingsModal& d) {
             d.pick_speed("manuel");
             d.min_spin->setValue(61);
             // The unit is picked by item data rather than by index, so the test does not depend
             // on the combo's item order.
             d.unit_combo->setCurrentIndex(d.unit_combo->findData("dk"));
         }, std::nullopt, gap_range, {}},
        {"manual 60 minutes", {}, [](SendSettingsModal& d) {
             d.pick_speed("manuel");
             // 60 minutes is the upper edge and saves; with no maximum typed, manual_max is stored
             // as an empty string and the random-wait row is disabled.
             d.min_spin->setValue(60);
             d.unit_combo->setCurrentIndex(d.unit_combo->findData("dk"));
         }, false, std::nullopt, {{"speed", "manuel"}, {"manual_min", 60}, {"manual_unit", "dk"}, {"manual_max", ""}}},
        {"cap zero saves none", {{"daily_cap", 300}}, [](SendSettingsModal& d) { d.cap_edit->setText("0"); },
         std::nullopt, std::nullopt, {{"daily_cap", ""}}},
        {"cap kept as a number", {}, [](SendSettingsModal& d) { d.cap_edit->setText(" 250 "); }, std::nullopt,
         std::nullopt, {{"daily_cap", 250}}},
        {"start 30 s ago accepted", {}, [](SendSettingsModal& d) { d.start_edit->setDateTime(kNow.addSecs(-30)); },
         std::nullopt, std::nullopt, {{"start_at", "2030-06-03 11:59"}}},
        {"start 2 min ago refused", {}, [](SendSettingsModal& d) { d.start_edit->setDateTime(kNow.addSecs(-120)); },
         std::nullopt, past, {}},
        {"cleared start saves none", {{"start_at", "2030-06-04 08:30"}},
         [](SendSettingsModal& d) {
             // The stored "2030-06-04 08:30" comes back as that local date and time, showing the
             // dialog parses start_at in year-month-day hour:minute form.
             EXPECT_EQ(d.start_edit->dateTime(), QDateTime(QDate(2030, 6, 4), QTime(8, 30)));
             d.clear_btn->click();
         },
         std::nullopt, std::nullopt, {{"start_at", ""}}},
        {"hizli disables jitter, value kept", {}, [](SendSettingsModal& d) {
             d.pick_speed("hizli");
             // The switch is turned off while its row is disabled, and the expected stored jitter
             // is false, so a disabled row still carries its switch value into the save; the
             // untouched en_hizli case keeps true.
             d.jitter_row->sw->setChecked(false);
         }, false, std::nullopt, {{"speed", "hizli"}, {"jitter", false}}},
        {"en_hizli disables jitter", {}, [](SendSettingsModal& d) { d.pick_speed("en_hizli"); }, false, std::nullopt,
         {{"speed", "en_hizli"}, {"jitter", true}}},
        {"manual rate disables jitter", {}, [](SendSettingsModal& d) {
             d.pick_speed("manuel");
             // In rate mode the random-wait row is disabled whatever speed card was chosen before.
             d.manual_mode->set_current("rate", true);
             d.rate_spin->setValue(40);
         }, false, std::nullopt, {{"manual_mode", "rate"}, {"manual_rate", 40}}},
        {"manual rate above the ceiling refused", {}, [](SendSettingsModal& d) {
             d.pick_speed("manuel");
             d.manual_mode->set_current("rate", true);
             // 101 is one over the ceiling of 100 a page without a client has, and the warning
             // fills that ceiling into its {n} placeholder.
             d.rate_spin->setValue(101);
         }, false, QString::fromStdString(tr("Bu numara için en yüksek hız dakikada {n} mesaj. Daha küçük bir değer girin.",
                                             {{"n", "100"}})), {}},
        {"gap without maximum disables jitter, value kept", {{"jitter", true}}, [](SendSettingsModal& d) {
             d.pick_speed("manuel");
             d.min_spin->setValue(15);
             // The stored jitter starts true; with no maximum the row is disabled, yet switching
             // it off still saves false.
             d.jitter_row->sw->setChecked(false);
         }, false, std::nullopt, {{"speed", "manuel"}, {"manual_max", ""}, {"jitter", false}}},
        {"gap with a larger maximum enables jitter", {}, [](SendSettingsModal& d) {
             d.pick_speed("manuel");
             d.min_spin->setValue(15);
             // A maximum of 45 above the minimum of 15 enables the random-wait row, and both
             // values are stored as numbers.
             d.max_edit->setText("45");
         }, true, std::nullopt, {{"manual_min", 15}, {"manual_max", 45}}},
        {"maximum below minimum refused", {}, [](SendSettingsModal& d) {
             d.pick_speed("manuel");
             d.min_spin->setValue(30);
             // A maximum of 20 under a minimum of 30 is refused on save rather than swapped.
             d.max_edit->setText("20");
         }, std::nullopt, QString::fromStdString(tr("En çok bekleme, en az beklemeden küçük olamaz.")), {}},
        {"preset keeps jitter row on", {{"speed", "yavas"}}, [](SendSettingsModal&) {}, true, std::nullopt,
         {{"speed", "yavas"}}},
        {"hours over midnight and weekends", {}, [](SendSettingsModal& d) {
             d.window_start->setTime(QTime(22, 0));
             // An end before the start is taken as a window over midnight: both times save as
             // given, with no refusal.
             d.window_end->setTime(QTime(6, 0));
             d.weekend_row->sw->setChecked(true);
         }, std::nullopt, std::nullopt, {{"window_start", "22:00"}, {"window_end", "06:00"}, {"send_weekends", true}}},
        {"overlap off keeps its days", {}, [](SendSettingsModal& d) {
             d.overlap_row->sw->setChecked(false);
             d.days_spin->setValue(12);
             // With the guard off the days spin is disabled, but a programmatic setValue still
             // changes it, and 12 is stored.
             EXPECT_FALSE(d.days_spin->isEnabled());
         }, std::nullopt, std::nullopt, {{"overlap_guard", false}, {"overlap_days", 12}}},
    };
    // One page serves every case; only storage and the boxes list carry over between cases, and
    // both are reset at the top of each.
    auto page = make_page();
    for (const SaveCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Full defaults first, then the case's fields over them, so each dialog opens on a
        // complete settings object.
        Json stored = pacing::defaults();
        for (const auto& [k, v] : c.stored.items()) stored[k] = v;
        ASSERT_TRUE(store::put_campaign_settings(stored));
        // Cleared per case so the box count below covers only this case's save.
        boxes.clear();
        SendSettingsModal dialog(*page);
        c.edit(dialog);
        if (c.jitter_enabled) {
            // Read after the edit and before saving, as the live enabled state the controls
            // produce.
            EXPECT_EQ(dialog.jitter_row->isEnabled(), *c.jitter_enabled);
        }
        // Snapshot taken just before saving, so a refused save can be shown to have written
        // nothing.
        const Json before = store::campaign_settings();
        const bool saved = dialog.save();
        if (c.refusal) {
            EXPECT_FALSE(saved);
            ASSERT_EQ(boxes.size(), 1u);
            EXPECT_EQ(boxes[0].title, "Uyarı");
            EXPECT_EQ(boxes[0].text, *c.refusal);
            EXPECT_EQ(store::campaign_settings(), before);
            EXPECT_NE(dialog.result(), QDialog::Accepted);
        } else {
            EXPECT_TRUE(saved);
            EXPECT_TRUE(boxes.empty());
            EXPECT_EQ(dialog.result(), QDialog::Accepted);
            const Json after = store::campaign_settings();
            // The stored object must equal collect() as a whole, so a save writes no field the
            // controls do not give.
            EXPECT_EQ(after, dialog.collect());
            for (const auto& [k, v] : c.expect.items()) EXPECT_EQ(after[k], v) << k;
        }
    }
}

TEST_F(WaPageSendSettingsTest, TheLiveLineShowsTheErrorOrTheEstimateButNeverBoth) {
    auto page = make_page();
    SendSettingsModal dialog(*page);
    EXPECT_TRUE(dialog.error_label->isHidden());
    // On opening, the estimate strip has text and the error line is hidden.
    EXPECT_FALSE(dialog.strip_label->text().isEmpty());
    EXPECT_TRUE(dialog.manual_frame->isHidden());

    dialog.pick_speed("manuel");
    EXPECT_FALSE(dialog.manual_frame->isHidden());
    EXPECT_FALSE(dialog.gap_box->isHidden());
    EXPECT_TRUE(dialog.rate_box->isHidden());
    dialog.min_spin->setValue(61);
    dialog.unit_combo->setCurrentIndex(dialog.unit_combo->findData("dk"));
    // 61 minutes breaks the gap range, so the error line shows and the strip is emptied.
    EXPECT_FALSE(dialog.error_label->isHidden());
    EXPECT_EQ(dialog.error_label->text(),
              QString::fromStdString(tr("Mesajlar arası bekleme 1 saniye ile 60 dakika arasında olmalı.")));
    EXPECT_TRUE(dialog.strip_label->text().isEmpty());

    // Switching to seconds makes the same 61 valid: the error hides and the estimate returns.
    dialog.unit_combo->setCurrentIndex(dialog.unit_combo->findData("sn"));
    EXPECT_TRUE(dialog.error_label->isHidden());
    const QString estimate = dialog.strip_label->text();
    // The estimate is pacing::strip_text over the collected settings with ceiling 100 and count 1,
    // the values a page without numbers gives, as the next test shows.
    EXPECT_EQ(estimate.toStdString(), pacing::strip_text(dialog.collect(), 100, 1));
    // The cap does not drive the live refresh.
    dialog.cap_edit->setText("5");
    EXPECT_EQ(dialog.strip_label->text(), estimate);

    // Rate mode swaps the gap box for the rate box inside the manual frame.
    dialog.manual_mode->set_current("rate", true);
    EXPECT_TRUE(dialog.gap_box->isHidden());
    EXPECT_FALSE(dialog.rate_box->isHidden());
}

TEST_F(WaPageSendSettingsTest, WithoutNumbersTheCeilingIs100AndTheCountAtLeastOne) {
    auto page = make_page();
    SendSettingsModal dialog(*page);
    EXPECT_EQ(dialog.ceiling(), 100);
    EXPECT_EQ(dialog.recipient_count(), 1);
    EXPECT_TRUE(dialog.ceiling_hint->text().contains("en çok 100 mesajla"));
    // Seven rows with a valid count of 0 give a count of 7, a valid count of 5 gives 5, and a page
    // with no rows gives 1.
    page->rows.assign(7, Json::object());
    page->summary = Json{{"valid", 0}};
    EXPECT_EQ(SendSettingsModal(*page).recipient_count(), 7);
    page->summary = Json{{"valid", 5}};
    EXPECT_EQ(SendSettingsModal(*page).recipient_count(), 5);
}

TEST_F(WaPageSendSettingsTest, ACardClickChecksExactlyThatCard) {
    auto page = make_page();
    SendSettingsModal dialog(*page);
    ASSERT_EQ(dialog.cards.size(), 6u);
    std::vector<QString> keys;
    // The keys must keep this order, which the click tests rely on: cards[1] is yavas and cards[4]
    // is en_hizli.
    for (const auto& s : SendSettingsModal::speed_text()) keys.push_back(s.key);
    EXPECT_EQ(keys, (std::vector<QString>{"cok_yavas", "yavas", "normal", "hizli", "en_hizli", "manuel"}));
    for (const auto& s : SendSettingsModal::speed_text())
        EXPECT_EQ(s.title.toStdString(), pacing::speed_label(s.key.toStdString()));
    QTest::mouseClick(dialog.cards[1], Qt::LeftButton);
    EXPECT_EQ(dialog.speed(), "yavas");
    // Exactly one card is checked after the click, the clicked one.
    for (SpeedCard* card : dialog.cards) EXPECT_EQ(card->checked(), card->key() == "yavas") << card->key().toStdString();
    // A right click on the en_hizli card leaves the choice at yavas.
    QTest::mouseClick(dialog.cards[4], Qt::RightButton);
    EXPECT_EQ(dialog.speed(), "yavas");
}

TEST_F(WaPageSendSettingsTest, FocusOnAnEmptyStartFillsNowPlusFifteenMinutesFromThePageClock) {
    auto page = make_page();
    SendSettingsModal dialog(*page);
    EXPECT_EQ(dialog.start_edit->dateTime(), SendSettingsModal::empty_start());
    EXPECT_EQ(dialog.start_edit->text(), "gg.aa.yyyy --:--");
    // The empty sentinel shows the placeholder text and collects as an empty start_at.
    EXPECT_EQ(dialog.collect()["start_at"], "");
    QFocusEvent focus(QEvent::FocusIn, Qt::MouseFocusReason);
    // A FocusIn event sent straight to the edit, so no window activation is needed.
    QCoreApplication::sendEvent(dialog.start_edit, &focus);
    // 900 seconds after the page clock's kNow, that is 12:15 on the same day.
    EXPECT_EQ(dialog.start_edit->dateTime(), kNow.addSecs(900));
    // A set value is left alone.
    dialog.start_edit->setDateTime(kNow.addSecs(3600));
    QCoreApplication::sendEvent(dialog.start_edit, &focus);
    EXPECT_EQ(dialog.start_edit->dateTime(), kNow.addSecs(3600));
}

TEST_F(WaPageSendSettingsTest, AFailedWriteShowsHataAndTheDialogStaysOpen) {
    auto page = make_page();
    const Json before = store::campaign_settings();
    SendSettingsModal dialog(*page);
    dialog.pick_speed("yavas");
    // Installed after the dialog opens, so only the save's write meets the triggers.
    refuse_settings_writes();
    EXPECT_FALSE(dialog.save());
    ASSERT_EQ(boxes.size(), 1u);
    // A failed write is reported as an error box titled "Hata", apart from the "Uyarı" warnings
    // that input refusals raise.
    EXPECT_EQ(boxes[0].kind, "error");
    EXPECT_EQ(boxes[0].title, "Hata");
    EXPECT_EQ(boxes[0].text, "Gönderim ayarları kaydedilemedi.");
    EXPECT_NE(dialog.result(), QDialog::Accepted);
    EXPECT_EQ(store::campaign_settings(), before);
}

TEST_F(WaPageSendSettingsTest, SavingThroughThePageChangesItsSpeedAndHoursRows) {
    bool closed_without_save = false;
    int runs = 0;
    // The driver acts on the dialog the page opens and returns its result as the outcome of
    // showing it, and counts each run.
    auto page = make_page([&](Modal& modal) {
        auto& dialog = dynamic_cast<SendSettingsModal&>(modal);
        ++runs;
        if (closed_without_save) {
            dialog.pick_speed("hizli");
            // The speed is changed and then rejected, so the page must not store hizli.
            dialog.reject();
            return dialog.result();
        }
        QTest::mouseClick(dialog.cards[1], Qt::LeftButton);
        dialog.window_start->setTime(QTime(22, 0));
        dialog.window_end->setTime(QTime(6, 0));
        dialog.cap_edit->setText("50");
        EXPECT_TRUE(dialog.save());
        return dialog.result();
    });
    // Row texts are captured before the click to prove the save changes them.
    const QString speed_before = page->sum_speed->text();
    const QString hours_before = page->sum_schedule->text();
    page->send_settings_btn->click();
    EXPECT_EQ(runs, 1);
    EXPECT_NE(page->sum_speed->text(), speed_before);
    EXPECT_TRUE(page->sum_speed->text().contains(QString::fromStdString(pacing::speed_label("yavas"))));
    // The daily cap of 50 appears in the speed row after ": ".
    EXPECT_TRUE(page->sum_speed->text().contains(": 50")) << page->sum_speed->text().toStdString();
    EXPECT_NE(page->sum_schedule->text(), hours_before);
    // The hours row joins the two times with an en dash, midnight crossing included.
    EXPECT_TRUE(page->sum_schedule->text().contains("22:00–06:00"));
    const Json cs = store::campaign_settings();
    EXPECT_EQ(cs["speed"], "yavas");
    EXPECT_EQ(cs["daily_cap"], 50);
    // No legacy key is written.
    for (std::string_view key : {store::K_RATE, store::K_CAP, store::K_SCHEDULE})
        EXPECT_EQ(store::get(key, "absent"), "absent") << key;

    // "Kapat" discards.
    closed_without_save = true;
    // The second run rejects, and the stored speed stays at yavas from the first run.
    page->send_settings_btn->click();
    EXPECT_EQ(store::campaign_settings()["speed"], "yavas");
}

TEST_F(WaPageSendSettingsTest, TheCalendarArrowIsOurOwnPictureInThePerUserFolder) {
    for (const bool dark : {false, true}) {
        SCOPED_TRACE(dark);
        // The palette is set first, because the light or dark choice picks the file name.
        ui_kit::apply_palette(dark);
        const std::filesystem::path expected =
            paths::qv_appdata() / (dark ? "qv_wa_cal_d.png" : "qv_wa_cal_l.png");
        // A file that is not a picture is placed at the path first, so the call must overwrite it
        // rather than keep an existing file.
        fileio::atomic_write(expected, "not a picture");
        EXPECT_EQ(SendSettingsModal::calendar_arrow(), expected);
        const std::optional<std::string> bytes = fileio::read_file(expected);
        ASSERT_TRUE(bytes);
        // The file must begin with the PNG signature after the call.
        EXPECT_EQ(bytes->substr(0, 4), "\x89PNG");
        // The stylesheet names the file by its forward-slash path.
        EXPECT_TRUE(SendSettingsModal::cal_qss().contains(QString::fromStdString(expected.generic_string())));
    }
    // The light palette is restored so later tests do not run in dark mode.
    ui_kit::apply_palette(false);
}

}  // namespace
}  // namespace qv::whatsapp_page
