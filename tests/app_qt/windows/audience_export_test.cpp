/*
 * Tests for the ad audience export dialog and its summary text. They cover loading records from
 * sessions, the category list, platform choice and option rows, earlier lists read from files,
 * saving the CSV and recording it in export history, and how dialogs release their loaded record
 * list. The fixture sets up a fresh database holding one session of five businesses, chosen to
 * produce a duplicate, a record without contact, one without category and a foreign number.
 * Records load in the background, so `open` waits for loading to end before a test acts.
 * DialogHooks collects message boxes and file choosers, and its `choose` answers the choosers.
 */
#include "app_qt/windows/audience_export.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QPointer>

#include <memory>
#include <string>

#include "app/db_manager/businesses.h"
#include "app/db_manager/db_manager.h"
#include "app/db_manager/sessions.h"
#include "app/export_history/export_history.h"
#include "app_qt/core/bridge.h"
#include "app_qt/core/widgets/chips.h"
#include "app_qt/core/widgets/inputs.h"
#include "app_qt/support/wait.h"
#include "app_qt/windows/window_hooks.h"
#include "support/temp_dir.h"

namespace qv::audience_export {
namespace {

namespace aa = qv::ad_audience;
namespace db = qv::db_manager;
using qv::test::wait_until;

// Every business gets the same Turkish address. A maps link with the cid is added only when a cid
// is given.
Json business(const std::string& title, const std::string& category, const std::string& phone, const std::string& email,
              const std::string& cid = {}) {
    Json r = {{"title", title},
              {"category", category},
              {"phone", phone},
              {"email", email},
              {"complete_address", {{"country", "TR"}, {"city", "İstanbul"}, {"postal_code", "34710"}}}};
    if (!cid.empty()) r["google_maps_link"] = "https://www.google.com/maps/place/?cid=" + cid;
    return r;
}

class AudienceDialog : public testing::Test {
protected:
    // Of the five rows, "Kuaför Ali Şube" repeats Ali's phone and email, "Market Can" has no
    // contact, "Berber Veli" has an info@ address, and "Kafe Hans" has no category and a +49
    // mobile number.
    void SetUp() override {
        ui_kit::init_bridge();
        db::init_db(true);
        db::clear_dedup_cache();  // the store's duplicate memory outlives the per-test database
        session_ = db::create_session("kuaförler", 1, Json::array(), Json::array(), Json::array());
        db::insert_business(session_, business("Kuaför Ali", "Kuaför", "0532 111 22 33", "ali@kuafor-ali.com",
                                               "1001"));
        db::insert_business(session_, business("Berber Veli", "Berber", "0212 555 66 77", "info@berberveli.com"));
        db::insert_business(session_, business("Market Can", "Market", "", ""));
        db::insert_business(session_, business("Kuaför Ali Şube", "Kuaför", "0532 111 22 33", "ali@kuafor-ali.com"));
        db::insert_business(session_, business("Kafe Hans", "", "+49 151 23456789", "", "1005"));
    }

    // EXPECT rather than ASSERT, since gtest's ASSERT macros only work in functions returning
    // void. The wait ends once the save button is enabled or the count label leaves its loading
    // text, which also covers a load that finds nothing.
    std::unique_ptr<AudienceExportModal> open(std::vector<std::int64_t> ids, std::optional<QString> platform = {}) {
        auto dialog = std::make_unique<AudienceExportModal>(nullptr, std::move(ids), platform);
        EXPECT_TRUE(wait_until([&] {
            return dialog->save_button()->isEnabled() || dialog->count_label()->text() != "Kayıtlar yükleniyor...";
        }));
        return dialog;
    }

    std::int64_t session_ = 0;
    qv::test::TempDir out_;
};

// Counts use a dot as thousands separator (12345 gives "12.345"). Dropped reasons sort by count,
// highest first, and ties follow `first_seen`: no_contact comes before category, both at 2. Their
// total is 2+5+2 = 9. A result with nothing else shows only the first two lines.
TEST(AudienceSummary, ReasonsByCountThenFirstSeenAndGroupedCounts) {
    aa::AudienceResult r;
    r.total = 12345;
    r.rows.resize(3);
    r.phones = 2;
    r.emails = 1;
    r.mobiles = 1;
    r.foreign = 1;
    r.dropped = {{"category", 2}, {"duplicate", 5}, {"no_contact", 2}};
    r.removed = {{"email_role", 1}};
    r.first_seen = {"no_contact", "email_role", "duplicate", "category"};
    r.hashed = true;
    EXPECT_EQ(summary_text(r).toStdString(),
              "Toplam kayıt: 12.345\n"
              "Listeye girecek: 3  (2 telefon, 1 e-posta)\n"
              "Cep telefonu: 1  ·  Yurt dışı numara: 1\n"
              "\n"
              "Çıkarılan kayıtlar: 9\n"
              "   • Tekrarlayan kayıt: 5\n"
              "   • Geçerli telefon / e-posta yok: 2\n"
              "   • Kategori filtresi dışında: 2\n"
              "\n"
              "Çıkarılan alanlar (kayıt listede kalabilir):\n"
              "   • Kurumsal e-posta (info@ vb.): 1\n"
              "\n"
              "Değerler SHA-256 ile şifrelenecek.");
    aa::AudienceResult empty;
    EXPECT_EQ(summary_text(empty), "Toplam kayıt: 0\nListeye girecek: 0  (0 telefon, 0 e-posta)");
}

// Loaded counts: 5 records, 4 with a phone (Market has none), 3 with an email, 1 session. The
// category list has 4 entries, with Kuaför (2) first and the uncategorised entry last, keyed by
// "".
TEST_F(AudienceDialog, LoadsSummarisesSavesTheCsvAndRecordsTheHistory) {
    qv::test::DialogHooks hooks;
    const QString target = QDir(QString::fromStdString(out_.path().string())).filePath("liste");
    hooks.choose = [&](const ui_kit::ChooserRequest& r) -> std::optional<QString> {
        return r.kind == "save" ? std::optional<QString>(target) : std::nullopt;
    };
    auto dialog = open({session_});
    EXPECT_EQ(dialog->count_label()->text(), "5 kayıt  ·  4 telefon  ·  3 e-posta  ·  1 oturum");
    ASSERT_EQ(dialog->category_select()->items().size(), 4);
    EXPECT_EQ(dialog->category_select()->items().back().first, "");
    EXPECT_EQ(dialog->category_select()->items().back().second, "(Kategorisiz)  (1)");
    EXPECT_EQ(dialog->category_select()->items().front().second, "Kuaför  (2)");

    // build asks for confirmation, then a save path, writes the file and reports success. The info
    // box is the last step, so the test waits for it.
    dialog->build();
    ASSERT_TRUE(wait_until([&] { return !hooks.of("info").empty(); }));
    const auto confirms = hooks.of("confirm");
    ASSERT_EQ(confirms.size(), 1u);
    EXPECT_EQ(confirms[0].title, "Google Customer Match");
    EXPECT_EQ(confirms[0].yes, "Kaydet");
    EXPECT_EQ(confirms[0].no, "Vazgeç");
    // The box shows the summary with runs of blanks made single.
    EXPECT_EQ(confirms[0].text.toStdString(),
              "Toplam kayıt: 5\n"
              "Listeye girecek: 3 (3 telefon, 1 e-posta)\n"
              "Cep telefonu: 2 · Yurt dışı numara: 1\n"
              "\n"
              "Çıkarılan kayıtlar: 2\n"
              "   • Geçerli telefon / e-posta yok: 1\n"
              "   • Tekrarlayan kayıt: 1\n"
              "\n"
              "Çıkarılan alanlar (kayıt listede kalabilir):\n"
              "   • Kurumsal e-posta (info@ vb.): 1");
    ASSERT_EQ(hooks.choosers.size(), 1u);
    EXPECT_EQ(hooks.choosers[0].title, "Kaydet");
    EXPECT_EQ(hooks.choosers[0].filters, "CSV (*.csv)");
    EXPECT_TRUE(hooks.choosers[0].default_name.startsWith("google_customer_match_"));

    // ".csv" is added to a target chosen without an extension. Phones are written in E.164, so
    // 0532 111 22 33 becomes +905321112233.
    QFile csv(target + ".csv");
    ASSERT_TRUE(csv.open(QIODevice::ReadOnly));
    EXPECT_EQ(csv.readAll().toStdString(),
              "Email,Phone\n"
              "ali@kuafor-ali.com,+905321112233\n"
              ",+902125556677\n"
              ",+4915123456789\n");
    const auto infos = hooks.of("info");
    EXPECT_EQ(infos.back().title, "Başarılı");
    EXPECT_EQ(infos.back().text, "Google Customer Match:\n" + target + ".csv\n\n3 kayıt kaydedildi.");
    EXPECT_EQ(dialog->result(), QDialog::Accepted);
    EXPECT_FALSE(dialog->records()) << "closing gives the list up";

    // The history entry is written in the background, so the test waits for it.
    ASSERT_TRUE(wait_until([] { return export_history::count() == 1; }));
    const Json entry = export_history::list_exports().front();
    EXPECT_EQ(entry["kind"], "reklam-google");
    EXPECT_EQ(entry["session_ids"], Json::array({session_}));
    EXPECT_EQ(entry["formats"], Json::array({"csv"}));
    EXPECT_EQ(entry["files"], Json::array({(target + ".csv").toStdString()}));
    EXPECT_EQ(entry["record_count"], 3);
    EXPECT_EQ(entry["key_count"], 2);
    EXPECT_EQ(entry["keyless_count"], 1);
    EXPECT_TRUE(entry["options"].is_null());
    EXPECT_EQ(export_history::load_items(std::vector<std::int64_t>{entry["id"].get<std::int64_t>()}).size(), 2u);
}

// A "meta" preselection is kept, while "tiktok" falls back to "google" with that platform's hint.
// Unchecking phones disables the mobile row but keeps it checked, and unchecking emails disables
// the role row. With both off, build only warns and the dialog stays usable. Checking phones again
// enables the mobile row.
TEST_F(AudienceDialog, MetaPreselectionHintsSwitchRowsAndNoContactChoice) {
    qv::test::DialogHooks hooks;
    auto meta = open({session_}, QString("meta"));
    EXPECT_EQ(meta->platform_choice()->current(), "meta");
    EXPECT_TRUE(meta->platform_hint()->text().startsWith("Sütunlar: email, phone, ct, st, zip, country"));
    EXPECT_EQ(meta->options().platform, "meta");
    meta->reject();
    auto other = open({session_}, QString("tiktok"));
    EXPECT_EQ(other->platform_choice()->current(), "google");
    EXPECT_EQ(other->platform_hint()->text(), "Sütunlar: Email, Phone  ·  Telefon E.164 (+905321234567)");

    other->mobile_row()->setChecked(true);
    other->phone_row()->setChecked(false);
    EXPECT_FALSE(other->mobile_row()->isEnabled());
    EXPECT_TRUE(other->mobile_row()->isChecked()) << "a disabled row keeps its state";
    other->email_row()->setChecked(false);
    EXPECT_FALSE(other->role_row()->isEnabled());
    other->build();
    ASSERT_EQ(hooks.boxes.size(), 1u);
    EXPECT_EQ(hooks.boxes[0].kind, "warn");
    EXPECT_EQ(hooks.boxes[0].text, "Telefon veya e-postadan en az birini dahil edin.");
    EXPECT_TRUE(other->save_button()->isEnabled());
    other->phone_row()->setChecked(true);
    EXPECT_TRUE(other->mobile_row()->isEnabled());
}

TEST_F(AudienceDialog, NoIdsShowsTheNoticeAndNoDialog) {
    qv::test::DialogHooks hooks;
    // This call shows an info notice and registers no dialog in live_dialogs.
    open_audience_export(nullptr, {std::nullopt, std::nullopt});
    ASSERT_EQ(hooks.boxes.size(), 1u);
    EXPECT_EQ(hooks.boxes[0].title, "Bilgi");
    EXPECT_EQ(hooks.boxes[0].text, "Dışa aktarılacak veri yok.");
    EXPECT_TRUE(detail::live_dialogs().empty());
}

// A session with no businesses still loads a record list, but all counts are zero and saving stays
// off.
TEST_F(AudienceDialog, AnEmptySessionLeavesTheButtonOff) {
    const std::int64_t empty = db::create_session("boş", 1, Json::array(), Json::array(), Json::array());
    auto dialog = open({empty});
    ASSERT_TRUE(wait_until([&] { return dialog->records() != nullptr; }));
    EXPECT_EQ(dialog->count_label()->text(), "0 kayıt  ·  0 telefon  ·  0 e-posta  ·  1 oturum");
    EXPECT_FALSE(dialog->save_button()->isEnabled());
}

// Renaming the businesses table makes every session unreadable. One warning gives their count and
// names each session, and the dialog shows zero records across 2 sessions.
TEST_F(AudienceDialog, UnreadableSessionsAreNamed) {
    qv::test::DialogHooks hooks;
    const std::int64_t second = db::create_session("ikinci", 1, Json::array(), Json::array(), Json::array());
    {
        SQLite::Database conn = db::get_connection();
        db::execute(conn, "ALTER TABLE businesses RENAME TO businesses_gone");
    }
    auto dialog = open({session_, second});
    ASSERT_TRUE(wait_until([&] { return !hooks.of("warn").empty(); }));
    const QString text = hooks.of("warn")[0].text;
    EXPECT_TRUE(text.startsWith("2 oturum okunamadı; bu oturumların kayıtları listede yok.\n\n")) << text.toStdString();
    EXPECT_TRUE(text.contains(QString("Oturum %1: ").arg(session_))) << text.toStdString();
    EXPECT_TRUE(text.contains(QString("Oturum %1: ").arg(second))) << text.toStdString();
    EXPECT_EQ(dialog->count_label()->text(), "0 kayıt  ·  0 telefon  ·  0 e-posta  ·  2 oturum");
}

// The chooser returns newline-separated paths with one repeated. Across two picks each path is
// kept once, in first-seen order, even the one that does not exist; it is only read at build.
// Chips show the file name and carry the full path as tooltip.
TEST_F(AudienceDialog, EarlierListsOnceEachAndUnreadableOnesEndTheSummary) {
    qv::test::DialogHooks hooks;
    const QString dir = QString::fromStdString(out_.path().string());
    const QString known = QDir(dir).filePath("eski.csv");
    {
        QFile f(known);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("Email,Phone\nali@kuafor-ali.com,+905321112233\n");
    }
    const QString missing = QDir(dir).filePath("yok.csv");
    hooks.choose = [&](const ui_kit::ChooserRequest& r) -> std::optional<QString> {
        if (r.kind == "open_files")
            return known + "\n" + missing + "\n" + known;
        return std::nullopt;  // the save dialog is cancelled
    };
    auto dialog = open({session_});
    dialog->add_files();
    dialog->add_files();
    ASSERT_EQ(hooks.choosers.size(), 2u);
    EXPECT_EQ(hooks.choosers[0].title, "Önceki listeleri seç");
    EXPECT_EQ(hooks.choosers[0].filters, "CSV (*.csv);;Metin (*.txt *.tsv);;Tümü (*.*)");
    EXPECT_EQ(dialog->previous_paths(), QStringList({known, missing}));
    const auto chips = dialog->file_chip_area()->findChildren<ui_kit::Chip*>();
    ASSERT_EQ(chips.size(), 2);
    EXPECT_EQ(chips[0]->text(), "eski.csv");
    EXPECT_EQ(chips[0]->toolTip(), known);

    // The summary counts records found in the earlier list. The unreadable file is reported last,
    // after a blank line, with its path and an error.
    dialog->build();
    ASSERT_TRUE(wait_until([&] { return !hooks.of("confirm").empty(); })) << hooks.dump();
    const QString text = hooks.of("confirm")[0].text;
    EXPECT_TRUE(text.contains("   • Önceki yüklenen listede var: 2")) << text.toStdString();
    EXPECT_TRUE(text.contains("\n\n   • Okunamadı: " + missing + ": ")) << text.toStdString();
    EXPECT_TRUE(dialog->save_button()->isEnabled()) << "a cancelled save dialog returns to the window";

    dialog->remove_file(missing);
    EXPECT_EQ(dialog->previous_paths(), QStringList({known}));
}

// A folder named "klasor.csv" as target gives an error box, no success box, an unaccepted dialog
// and an enabled button. An upper-case ".CSV" then counts as the extension, so nothing is added,
// and history records only that file.
TEST_F(AudienceDialog, ExtensionsAndAFolderAsTarget) {
    qv::test::DialogHooks hooks;
    const QDir dir(QString::fromStdString(out_.path().string()));
    ASSERT_TRUE(dir.mkdir("klasor.csv"));
    QString answer = dir.filePath("klasor.csv");
    hooks.choose = [&](const ui_kit::ChooserRequest&) -> std::optional<QString> { return answer; };
    auto dialog = open({session_});
    dialog->build();
    ASSERT_TRUE(wait_until([&] { return !hooks.of("error").empty(); })) << hooks.dump();
    EXPECT_EQ(hooks.of("error")[0].title, "Hata");
    EXPECT_TRUE(hooks.of("info").empty());
    EXPECT_NE(dialog->result(), QDialog::Accepted);
    EXPECT_TRUE(dialog->save_button()->isEnabled());

    answer = dir.filePath("BUYUK.CSV");
    dialog->build();
    ASSERT_TRUE(wait_until([&] { return !hooks.of("info").empty(); }));
    EXPECT_TRUE(QFile::exists(dir.filePath("BUYUK.CSV")));
    EXPECT_FALSE(QFile::exists(dir.filePath("BUYUK.CSV.csv")));
    ASSERT_TRUE(wait_until([] { return export_history::count() == 1; }));
    EXPECT_EQ(export_history::list_exports().front()["files"][0], dir.filePath("BUYUK.CSV").toStdString())
        << "only the saved file was recorded";
}

// Rejecting while the build runs sets closing() and releases the dialog's list. The build's own
// reference ends with the build, so the weak_ptr expires, and afterwards no box or chooser
// appears.
TEST_F(AudienceDialog, ClosingDuringTheBuildShowsNothing) {
    qv::test::DialogHooks hooks;
    auto dialog = open({session_});
    std::weak_ptr<std::vector<aa::CompactRecord>> list = dialog->records();
    dialog->build();
    dialog->reject();
    EXPECT_TRUE(dialog->closing());
    EXPECT_FALSE(dialog->records());
    ASSERT_TRUE(wait_until([&] { return list.expired(); })) << "the build's own reference ends with it";
    qv::test::drain_events();
    QApplication::processEvents();
    EXPECT_TRUE(hooks.boxes.empty());
    EXPECT_TRUE(hooks.choosers.empty());
}

// Opening a second dialog closes the first and frees its list. Both stay in live_dialogs until the
// first is destroyed.
TEST_F(AudienceDialog, ANewerDialogFreesTheOlderOnesList) {
    auto first = open({session_});
    ASSERT_TRUE(first->records());
    std::weak_ptr<std::vector<aa::CompactRecord>> list = first->records();
    auto second = open({session_});
    EXPECT_TRUE(first->closing());
    EXPECT_FALSE(first->records());
    EXPECT_TRUE(wait_until([&] { return list.expired(); }));
    EXPECT_TRUE(second->records());
    EXPECT_FALSE(second->closing());
    EXPECT_EQ(detail::live_dialogs().size(), 2u);
    first.reset();
    EXPECT_EQ(detail::live_dialogs().size(), 1u);
}

}  // namespace
}  // namespace qv::audience_export
