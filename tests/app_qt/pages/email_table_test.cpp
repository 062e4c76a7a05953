/*
 * Exercises the e-mail page's recipients table: which columns a dataset produces, 200-row paging,
 * sorting that carries send results with their recipients, include/exclude flags, and CSV/XLSX
 * export. The fixture sets up a fresh database and swaps the message and chooser hooks for
 * recorders. It then builds an EmailPage whose internet check always answers false. Tests load
 * data either by writing `contacts` directly through `hand_over` or through `on_dataset_saved`,
 * then inspect the table's widgets and the page's state. TearDown shuts the page down and only
 * then restores the hooks and section persistence.
 */
#include "app_qt/pages/email_table.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QHeaderView>
#include <QLabel>

#include "app/db_manager/connection.h"
#include "app/db_manager/contacts.h"
#include "app/db_manager/schema.h"
#include "app/db_manager/sessions.h"
#include "app/file_importer/xlsx_reader.h"
#include "app_qt/core/bridge.h"
#include "app_qt/core/dialogs.h"
#include "app_qt/core/theme.h"
#include "app_qt/core/widgets/controls.h"
#include "app_qt/core/widgets/sections.h"
#include "app_qt/pages/email_page.h"
#include "support/temp_dir.h"
#include "support/text.h"

namespace qv::email_page {
namespace {

namespace db = qv::db_manager;
using file_importer::Cell;

// Reads the header texts left to right, so a test can compare the whole column layout in one
// assertion.
QStringList headers(const RecipientsTable& t) {
    QStringList out;
    for (int i = 0; i < t.table->columnCount(); ++i) out << t.table->horizontalHeaderItem(i)->text();
    return out;
}

// Projects the contacts to their e-mail strings in current order (missing key gives ""), which is
// how the sorting tests observe the new order.
std::vector<std::string> emails(const std::vector<Json>& contacts) {
    std::vector<std::string> out;
    for (const Json& c : contacts) out.push_back(c.value("email", ""));
    return out;
}

// The fixture records every dialog instead of showing it: `boxes` collects message requests,
// `choosers` collects file-chooser requests, and `chooser_answer` is what the chooser returns,
// where an empty optional acts as a cancel.
class EmailTableTest : public testing::Test {
protected:
    std::vector<ui_kit::MessageRequest> boxes;
    std::vector<ui_kit::ChooserRequest> choosers;
    std::optional<QString> chooser_answer;
    ui_kit::MessageHook previous;
    ui_kit::ChooserHook previous_chooser;
    test::TempDir dir;
    std::unique_ptr<EmailPage> page;

    // The hooks are installed before the page is constructed so that any message raised during
    // construction is captured too; `persist = false` keeps collapsible sections from storing
    // their state between tests.
    void SetUp() override {
        ui_kit::init_bridge();
        ui_kit::CollapsibleSection::persist = false;
        db::init_db(true);
        previous = ui_kit::set_message_hook([this](const ui_kit::MessageRequest& r) {
            boxes.push_back(r);
            return true;
        });
        previous_chooser = ui_kit::set_chooser_hook([this](const ui_kit::ChooserRequest& r) {
            choosers.push_back(r);
            return chooser_answer;
        });
        EmailPageDeps deps;
        deps.check_internet = [](double) { return false; };
        page = std::make_unique<EmailPage>(nullptr, std::move(deps));
    }
    // The page is shut down while the recording hooks are still in place, and the previous hooks
    // are restored afterwards so later tests see the original behaviour.
    void TearDown() override {
        page->shutdown();
        page.reset();
        ui_kit::set_message_hook(previous);
        ui_kit::set_chooser_hook(previous_chooser);
        ui_kit::CollapsibleSection::persist = true;
    }

    RecipientsTable& table() { return *page->recipients; }

    // `n` recipients handed over as a plain list.
    void hand_over(std::vector<Json> contacts) {
        // Results are cleared because they are keyed by position, and stale ones would attach to
        // the new list; columns are rebuilt before the page is reloaded.
        page->contacts = std::move(contacts);
        page->send_results.clear();
        table().rebuild_columns();
        table().reload_page();
    }
    // Builds `n` contacts with ids from 1, a title, and an e-mail formed from `test::numbered("r",
    // i)`.
    static std::vector<Json> numbered(int n) {
        std::vector<Json> out;
        for (int i = 0; i < n; ++i)
            out.push_back({{"id", i + 1}, {"title", "Firma " + std::to_string(i)}, {"email", qv::test::numbered("r", i) + "@x.tr"}});
        return out;
    }
    // Returns the text of a visible cell; the item at that row and column must exist.
    QString cell(int row, int col) const { return page->recipients->table->item(row, col)->text(); }
};

// ---- columns ----

TEST_F(EmailTableTest, ColumnsFollowTheFirstRecipientsOfTheSource) {
    // Before any dataset is loaded, the table shows only the four fixed columns and an empty
    // pager; a scraper session then adds Firma/Telefon/Adres/Kategori, and an imported list gives
    // Kisi instead of Kategori.
    const std::int64_t sid = db::create_session("Oturum", 0, Json::array(), Json::array(), Json::array());
    {
        // The block limits the connection to this single insert.
        SQLite::Database conn = db::get_connection();
        db::execute(conn, "INSERT INTO businesses (session_id, title, phone, email) VALUES (?, 'Kafe', '+90 1', 'k@x.tr')",
                    {sid});
    }
    const std::int64_t list = db::create_imported_dataset("Liste", "/tmp/l.csv", Json::object(), 1);
    db::insert_imported_contacts(list, {Json{{"firma", "Kafe"}, {"isim", "Ayşe"}, {"email", "a@x.tr"}}});

    EXPECT_EQ(headers(table()), (QStringList{"#", "E-posta", "Durum", "Saat"}));
    EXPECT_EQ(table().page_label->text(), "Sayfa 1/1 (0 kayıt)");

    page->on_dataset_saved("scraper", sid);
    EXPECT_EQ(headers(table()), (QStringList{"#", "E-posta", "Firma", "Telefon", "Adres", "Kategori", "Durum", "Saat"}));
    EXPECT_EQ(table().table->columnWidth(2), 160);
    EXPECT_EQ(table().table->columnWidth(3), 130);
    QHeaderView* header = table().table->horizontalHeader();
    // The page must be shown and events processed before the header's resize mode reflects the
    // width: at 1600 px the e-mail column stretches, and at 900 px it falls back to Interactive at
    // 220.
    page->resize(1600, 900);
    page->show();
    QCoreApplication::processEvents();
    EXPECT_EQ(header->sectionResizeMode(1), QHeaderView::Stretch);
    EXPECT_GT(header->sectionSize(1), 220);
    page->resize(900, 900);  // too narrow for every column: the e-mail column keeps its width
    QCoreApplication::processEvents();
    EXPECT_EQ(header->sectionResizeMode(1), QHeaderView::Interactive);
    EXPECT_EQ(header->sectionSize(1), 220);
    page->resize(1600, 900);
    QCoreApplication::processEvents();
    EXPECT_EQ(header->sectionResizeMode(1), QHeaderView::Stretch);
    // Apart from "#", every cell text starts with two spaces, so a null Adres value shows as just
    // "  ", and an unsent row reads "  Bekliyor".
    EXPECT_EQ(cell(0, 0), "1");
    EXPECT_EQ(cell(0, 1), "  k@x.tr");
    EXPECT_EQ(cell(0, 3), "  +90 1");
    EXPECT_EQ(cell(0, 4), "  ") << "null shows empty";
    EXPECT_EQ(cell(0, 6), "  Bekliyor");

    page->on_dataset_saved("imported", list);
    EXPECT_EQ(headers(table()), (QStringList{"#", "E-posta", "Firma", "Kisi", "Telefon", "Adres", "Durum", "Saat"}));
}

TEST_F(EmailTableTest, DynamicKeysAndLabels) {
    struct Case {
        std::vector<Json> contacts;
        std::vector<std::string> keys;
    };
    const std::vector<Case> cases{
        {{Json{{"opening_hours", "x"}, {"email", "a"}, {"raw_data", "{}"}, {"website", "w"}}}, {"website", "opening_hours"}},
        {{Json("not a map"), Json{{"zeta", 1}}, Json{{"alpha", 2}, {"zeta", 3}}}, {"zeta", "alpha"}},
        {{Json{{"a", 1}, {"b", 1}, {"c", 1}, {"d", 1}, {"e", 1}, {"telefon", 1}}}, {"telefon", "a", "b", "c"}},
    };
    // Case 1: email and raw_data are never offered, and website is placed ahead of opening_hours.
    // Case 2: a non-object entry is skipped and keys keep first-seen order. Case 3: six keys give
    // at most four, with telefon first.
    for (const Case& c : cases) EXPECT_EQ(dynamic_keys(c.contacts), c.keys);

    // Only the first 20 recipients are scanned, so a key that first appears in recipient 26 yields
    // no column.
    std::vector<Json> late(25, Json{{"email", "a"}});
    late.push_back({{"firma", "after the first 20"}});
    EXPECT_TRUE(dynamic_keys(late).empty());

    // Underscores become spaces and each word is title-cased with Unicode, not Turkish, case
    // mapping, so "İ" lower-cases to "i" plus a combining dot; "mail" maps to the fixed label
    // "E-posta".
    EXPECT_EQ(column_label("opening_hours"), "Opening Hours");
    EXPECT_EQ(column_label("ŞEHİR_adı"), "Şehi\u0307r Adı") << "Unicode case mapping, language-independent";
    EXPECT_EQ(column_label("mail"), "E-posta");
}

TEST_F(EmailTableTest, LongTextsAreCutByCodePoints) {
    // The limit is 80 code points, not bytes: 80 ASCII characters pass unchanged, while 81
    // two-byte "ğ" are cut to 77 and "..." is appended, giving 80 again.
    EXPECT_EQ(cell_text(Json(std::string(80, 'a'))), std::string(80, 'a'));
    std::string turkish;
    for (int i = 0; i < 81; ++i) turkish += "ğ";
    std::string cut;
    for (int i = 0; i < 77; ++i) cut += "ğ";
    EXPECT_EQ(cell_text(Json(turkish)), cut + "...");
    EXPECT_EQ(cell_text(Json(4.5)), "4.5");
    EXPECT_EQ(cell_text(Json()), "");
}

// ---- paging ----

TEST_F(EmailTableTest, FourHundredOneRecipientsGiveThreePages) {
    // At 200 rows per page, 401 recipients split into 200 + 200 + 1, giving three pages; moving
    // before the first page or past the last leaves the page unchanged.
    hand_over(numbered(401));
    EXPECT_EQ(table().page_label->text(), "Sayfa 1/3 (401 kayıt)");
    EXPECT_EQ(page->count_label->text(), "401 kayıt");
    EXPECT_EQ(table().table->rowCount(), 200);
    table().previous_page();
    EXPECT_EQ(table().current_page(), 0);
    table().next_page();
    table().next_page();
    EXPECT_EQ(table().page_label->text(), "Sayfa 3/3 (401 kayıt)");
    ASSERT_EQ(table().table->rowCount(), 1);
    EXPECT_EQ(cell(0, 0), "401");
    // The status cell stores the recipient's 0-based position in UserRole: page 3, row 0 is 2*200
    // + 0 = 400.
    EXPECT_EQ(table().table->item(0, 3)->data(Qt::UserRole).toInt(), 400);
    table().next_page();
    EXPECT_EQ(table().current_page(), 2);
}

// The pager offers only a page that exists: "Önceki" greys on the first page, "Sonraki" on the last.
TEST_F(EmailTableTest, PagerButtonsAreEnabledOnlyWithAPageToGoTo) {
    EXPECT_EQ(table().page_label->text(), "Sayfa 1/1 (0 kayıt)") << "as the tab opens";
    EXPECT_FALSE(table().prev_btn->isEnabled());
    EXPECT_FALSE(table().next_btn->isEnabled());
    struct Case {
        int recipients;
        int pages;
    };
    // Even 0 recipients count as one page; 200 still fits one page and 201 needs two. For each
    // case the loop clicks forward until Sonraki greys, checking both buttons on every page, then
    // walks back.
    for (const Case c : {Case{0, 1}, Case{1, 1}, Case{200, 1}, Case{201, 2}, Case{401, 3}}) {
        SCOPED_TRACE(c.recipients);
        hand_over(numbered(c.recipients));
        int page_number = 1;
        for (;;) {
            EXPECT_EQ(table().current_page(), page_number - 1);
            EXPECT_EQ(table().prev_btn->isEnabled(), page_number > 1) << "page " << page_number;
            EXPECT_EQ(table().next_btn->isEnabled(), page_number < c.pages) << "page " << page_number;
            if (!table().next_btn->isEnabled()) break;
            table().next_btn->click();
            ++page_number;
        }
        EXPECT_EQ(page_number, c.pages);
        while (table().prev_btn->isEnabled()) {
            table().prev_btn->click();
            --page_number;
        }
        EXPECT_EQ(page_number, 1);
        EXPECT_TRUE(table().next_btn->isEnabled() || c.pages == 1);
    }
    // Reloading an empty list while on page 3 returns the pager to page 1 with both buttons
    // disabled.
    hand_over(numbered(401));
    table().next_btn->click();
    table().next_btn->click();
    hand_over({});
    EXPECT_EQ(table().page_label->text(), "Sayfa 1/1 (0 kayıt)");
    EXPECT_FALSE(table().prev_btn->isEnabled()) << "a new, empty list after the last page";
    EXPECT_FALSE(table().next_btn->isEnabled());
}

TEST_F(EmailTableTest, AResultOnAnotherPageWaitsUntilThatPageIsShown) {
    hand_over(numbered(250));
    // Position 210 is row 10 of page 2 (210 - 200), so refreshing it while page 1 is shown must
    // leave page 1's row 10, which holds position 10, untouched.
    page->send_results[210] = {{"success", true}, {"status", "Gönderildi"}, {"time", "10:00:00"}};
    table().refresh_position(210);
    EXPECT_EQ(cell(10, 3), "  Bekliyor") << "row 10 of page 1 is recipient 11";
    // Position 3 is on the visible page and updates at once; a failed result colours the e-mail
    // cell with err_txt, and a successful one with green_txt.
    page->send_results[3] = {{"success", false}, {"status", "Reddedildi"}, {"time", "10:00:01"}};
    table().refresh_position(3);
    EXPECT_EQ(cell(3, 3), "  Reddedildi");
    EXPECT_EQ(table().table->item(3, 1)->foreground().color(), QColor(ui_kit::c("err_txt")));
    table().next_page();
    EXPECT_EQ(cell(10, 3), "  Gönderildi");
    EXPECT_EQ(cell(10, 4), "  10:00:00");
    EXPECT_EQ(table().table->item(10, 1)->foreground().color(), QColor(ui_kit::c("green_txt")));
}

TEST_F(EmailTableTest, ExcludedRowsLookExcludedWhateverTheirResult) {
    std::vector<Json> list = numbered(2);
    list[0]["excluded"] = 1;
    hand_over(list);
    page->send_results[0] = {{"success", true}, {"status", "Gönderildi"}, {"time", "10:00:00"}};
    // The excluded tint is red 239,68,68 with alpha 30 in the light palette and 46 in the dark
    // one; it wins over the success result stored for that row.
    for (bool dark : {false, true}) {
        ui_kit::apply_palette(dark);
        table().reload_page();
        const QTableWidgetItem* item = table().table->item(0, 2);
        EXPECT_EQ(item->background().color(), QColor(239, 68, 68, dark ? 46 : 30));
        EXPECT_EQ(item->foreground().color(), QColor(ui_kit::c("mute")));
        EXPECT_EQ(table().table->item(1, 2)->background().style(), Qt::NoBrush);
    }
    // The light palette is restored so later tests compare against light colours; `row_tag`
    // reports excluded even when a success result is passed.
    ui_kit::apply_palette(false);
    EXPECT_EQ(row_tag(list[0], &page->send_results[0]), RowTag::excluded);
    EXPECT_EQ(row_tag(list[1], nullptr), RowTag::none);
}

// ---- sorting ----

TEST_F(EmailTableTest, SortTable) {
    struct Case {
        const char* what;
        std::vector<Json> values;  // of column "v", in list order; a discarded value means absent
        bool descending;
        std::vector<int> order;  // the original positions after sorting
    };
    // A discarded value marks a row in which key "v" is left out entirely.
    const Json absent = Json::value_t::discarded;
    // Ties keep list order in both directions. "Ä" lower-cases to U+00E4, which sorts after "b". "
    // 1e1 " parses to 10 and so ties with "10". Null, "", a missing key and whitespace all count
    // as empty and go last whether ascending or descending. Numbers precede texts ascending and
    // follow them descending, and "nan" counts as text.
    const std::vector<Case> cases{
        {"texts by code point after lower-casing", {"b", "Ä", "a", "B"}, false, {2, 0, 3, 1}},
        {"descending keeps ties in list order", {"b", "a", "B", "a"}, true, {0, 2, 1, 3}},
        {"numbers and numeric texts by value", {"10", 9, "2.5", " 1e1 "}, false, {2, 1, 0, 3}},
        {"empties last ascending", {Json(), "", 3, absent, "  ", 1}, false, {5, 2, 0, 1, 3, 4}},
        {"empties last descending", {Json(), 3, "", 1}, true, {1, 3, 0, 2}},
        {"numbers before texts ascending", {"b", 2, "a", 1}, false, {3, 1, 2, 0}},
        {"texts before numbers descending", {"b", 2, "a", 1}, true, {0, 2, 1, 3}},
        {"nan is a text", {"nan", 1, "a"}, false, {1, 2, 0}},
    };
    for (const Case& c : cases) {
        std::vector<Json> contacts;
        for (std::size_t i = 0; i < c.values.size(); ++i) {
            // Each row's e-mail is its original position, so the sorted order can be read back
            // from the e-mails.
            Json row{{"email", std::to_string(i)}};
            if (!c.values[i].is_discarded()) row["v"] = c.values[i];
            contacts.push_back(row);
        }
        std::map<int, Json> results;
        std::vector<int> index_map;
        sort_recipients(contacts, results, index_map, "v", c.descending);
        std::vector<int> order;
        for (const Json& row : contacts) order.push_back(std::stoi(row["email"].get<std::string>()));
        EXPECT_EQ(order, c.order) << c.what;
    }
}

TEST_F(EmailTableTest, HeaderClicksSortAndResultsFollowTheirRecipients) {
    hand_over({{{"title", "c"}, {"email", "C@x.tr"}},
               {{"title", "a"}, {"email", "b@x.tr"}},
               {{"title", "b"}, {"email", ""}}});
    page->send_results[0] = {{"success", true}, {"status", "Gönderildi"}, {"time", "1"}};
    page->send_index_map = {0, 1};
    // Sorting by "#" uses the key "idx" and leaves this list in its original order.
    table().sort_by_column(0);  // "#"
    EXPECT_EQ(emails(page->contacts), (std::vector<std::string>{"C@x.tr", "b@x.tr", ""}));
    EXPECT_EQ(table().sort_key(), "idx");

    table().sort_by_column(2);  // "Firma"
    EXPECT_EQ(emails(page->contacts), (std::vector<std::string>{"b@x.tr", "", "C@x.tr"}));
    EXPECT_EQ(page->send_results.begin()->first, 2);
    EXPECT_EQ(page->send_index_map, (std::vector<int>{2, 0}));
    EXPECT_EQ(cell(2, 3), "  Gönderildi");
    // A second click on the same column switches to descending.
    table().sort_by_column(2);
    EXPECT_TRUE(table().sort_descending());
    EXPECT_EQ(emails(page->contacts), (std::vector<std::string>{"C@x.tr", "", "b@x.tr"}));

    // E-mail sorting ignores case, so b@ precedes C@, and the empty address goes last.
    table().sort_by_column(1);  // "E-posta": empty last, case ignored
    EXPECT_EQ(emails(page->contacts), (std::vector<std::string>{"b@x.tr", "C@x.tr", ""}));
    table().next_page();
    // Sorting by Durum after a page change leaves this order as it was, and none of these sorts
    // raises a message.
    table().sort_by_column(3);  // "Durum"
    EXPECT_EQ(emails(page->contacts), (std::vector<std::string>{"b@x.tr", "C@x.tr", ""}));
    EXPECT_TRUE(boxes.empty());
}

// ---- including and excluding ----

TEST_F(EmailTableTest, ToggleIsStoredOnlyForImportedContacts) {
    const std::int64_t list = db::create_imported_dataset("Liste", "/tmp/l.csv", Json::object(), 3);
    db::insert_imported_contacts(list, {Json{{"firma", "A"}, {"email", "a@x.tr"}}, Json{{"firma", "B"}, {"email", "b@x.tr"}},
                                        Json{{"firma", "C"}, {"email", "c@x.tr"}}});
    page->on_dataset_saved("imported", list);
    // For an imported dataset a toggle changes both the in-memory flag and the stored row, and the
    // row takes the red excluded tint.
    table().toggle_row(1);
    EXPECT_EQ(page->contacts[1]["excluded"], 1);
    EXPECT_EQ(db::get_imported_recipients(list)[1]["excluded"], 1);
    EXPECT_EQ(table().table->item(1, 2)->background().color().red(), 239);

    // Select-none followed by invert leaves rows 0 and 2 included in memory, while the database
    // still holds the earlier values: bulk selection is not written.
    table().select_none();
    table().invert_selection();
    EXPECT_EQ(page->contacts[0]["excluded"], 0);
    EXPECT_EQ(page->contacts[2]["excluded"], 0);
    const std::vector<Json> stored = db::get_imported_recipients(list);
    EXPECT_EQ(stored[0]["excluded"], 0) << "select none stays in memory";
    EXPECT_EQ(stored[1]["excluded"], 1);
    // After the invert, row 1 is 0 in memory; two toggles take it to 1 and back to 0, and each
    // toggle is written to the database.
    table().toggle_row(1);  // 0 in memory -> 1
    table().toggle_row(1);
    EXPECT_EQ(page->contacts[1]["excluded"], 0);
    EXPECT_EQ(db::get_imported_recipients(list)[1]["excluded"], 0);
    table().select_all();
    for (const Json& c : page->contacts) EXPECT_EQ(c["excluded"], 0);

    // A session's records keep the flag in memory only.
    const std::int64_t sid = db::create_session("Oturum", 0, Json::array(), Json::array(), Json::array());
    {
        SQLite::Database conn = db::get_connection();
        db::execute(conn, "INSERT INTO businesses (session_id, title, email) VALUES (?, 'K', 'k@x.tr')", {sid});
    }
    // Session records keep the flag only in memory, so the imported contact sharing the same id
    // stays at 0, and toggling an out-of-range row raises no message.
    page->on_dataset_saved("scraper", sid);
    table().toggle_row(0);
    EXPECT_EQ(page->contacts[0]["excluded"], 1);
    EXPECT_EQ(db::get_imported_recipients(list)[0]["excluded"], 0) << "the same id in the other table is untouched";
    table().toggle_row(7);  // no such row
    EXPECT_TRUE(boxes.empty());
}

// ---- export ----

std::vector<Json> export_fixture() {
    return {{{"title", "Kafe, Çay \"Bahçe\""}, {"email", "kafe@x.tr"}},
            {{"firma", "=HYPERLINK(\"x\")"}, {"email", "-2@x.tr"}, {"excluded", 1}},
            {{"title", "Satır\nİki"}, {"email", "@at@x.tr"}},
            {{"title", "Boş"}, {"email", "  "}},
            {{"firma", "+90 Dış"}, {"email", "dis@x.tr"}, {"excluded", 1}},
            {{"title", ""}, {"firma", "Yedek"}, {"email", "y@x.tr"}}};
}

// Results exist only for positions 0 and 1; the failure text contains a comma, and position 1 is
// also excluded.
std::map<int, Json> export_results() {
    return {{0, {{"success", true}, {"status", "Gönderildi"}, {"time", "10:00:00"}}},
            {1, {{"success", false}, {"status", "550, rejected"}, {"time", "10:00:05"}}}};
}

TEST_F(EmailTableTest, CsvExportMatchesTheGoldenBytes) {
    const auto path = dir / "sonuc.csv";
    // The counts show that the failed result on excluded row 1 counts as failed, and the row also
    // counts toward the two excluded rows (1 and 4).
    const ExportCounts counts = write_export(path, export_fixture(), export_results(), "Merhaba {firma}, bugün için kısa bir teklifimiz var: %10");
    EXPECT_EQ(test::read_file(path), test::read_file(test::source_dir() / "app_qt" / "golden" / "email_results.csv"));
    EXPECT_EQ(counts.total, 6);
    EXPECT_EQ(counts.sent, 1);
    EXPECT_EQ(counts.failed, 1);
    EXPECT_EQ(counts.excluded, 2);
}

TEST_F(EmailTableTest, CsvFields) {
    struct Case {
        std::string in;
        bool is_text;
        std::string out;
    };
    // Comma, double quote or CR forces quoting with doubled quotes. A text field that begins with
    // =, -, @, tab or CR gets an apostrophe before quoting, so "\rx" becomes "'\rx" and then
    // quoted. A numeric field and an "=" later in the text stay as they are.
    const std::vector<Case> cases{
        {"plain", true, "plain"},       {"", true, ""},
        {"a,b", true, "\"a,b\""},       {"say \"hi\"", true, "\"say \"\"hi\"\"\""},
        {"a\rb", true, "\"a\rb\""},     {"=1+1", true, "'=1+1"},
        {"-5", true, "'-5"},            {"-5", false, "-5"},
        {"\tx", true, "'\tx"},          {"\rx", true, "\"'\rx\""},
        {"@a,b", true, "\"'@a,b\""},    {"a=b", true, "a=b"},
    };
    for (const Case& c : cases) EXPECT_EQ(detail::csv_field(c.in, c.is_text), c.out) << c.in;
}

TEST_F(EmailTableTest, XlsxExportKeepsNumbersAndTextsApart) {
    // The upper-case extension still produces a workbook, and each sheet has the header plus the 6
    // recipients.
    for (const char* name : {"sonuc.xlsx", "SONUC.XLSX"}) {
        const auto path = dir / name;
        write_export(path, export_fixture(), export_results(), "Konu");
        const file_importer::Sheet sheet = file_importer::read_active_sheet(path);
        ASSERT_EQ(sheet.rows.size(), 7u) << name;
        // The cell of a 0-based row and column (the sheet keeps only the cells with values).
        const auto at = [&sheet](std::size_t row, std::size_t column) {
            for (const auto& r : sheet.rows) {
                if (r.number != row + 1) continue;
                for (const auto& cell : r.cells)
                    if (cell.column == column) return cell;
            }
            return Cell{};
        };
        const std::vector<std::string> header{"#", "E-posta", "Firma", "Konu", "Durum", "Gönderim Saati", "Seçim Durumu"};
        for (std::size_t i = 0; i < header.size(); ++i) EXPECT_EQ(at(0, i).text, header[i]);
        // "#" is stored as an integer, and formula-like texts are stored as plain text without the
        // CSV apostrophe.
        EXPECT_EQ(at(1, 0).kind, Cell::Kind::integer);
        EXPECT_EQ(at(1, 0).number, 1);
        EXPECT_EQ(at(2, 2).kind, Cell::Kind::text);
        EXPECT_EQ(at(2, 2).text, "=HYPERLINK(\"x\")");
        EXPECT_EQ(at(2, 1).text, "-2@x.tr") << "no prefix in the workbook";
        // A send result takes precedence over exclusion in Durum. Without a result, the status is
        // "E-posta yok" for a blank address, "Hariç Tutuldu" for an excluded row, and
        // "Gönderilmedi" otherwise.
        EXPECT_EQ(at(2, 4).text, "550, rejected");
        EXPECT_EQ(at(2, 6).text, "Hariç");
        EXPECT_EQ(at(4, 4).text, "E-posta yok");
        EXPECT_EQ(at(5, 4).text, "Hariç Tutuldu");
        EXPECT_EQ(at(6, 2).text, "Yedek");
        EXPECT_EQ(at(6, 4).text, "Gönderilmedi");
    }
    bool titled = false;
    file_importer::SheetRowHandlers handlers;
    // Only the title passed to `begin_sheet` is checked here.
    handlers.begin_sheet = [&](const std::string& title) {
        titled = title == "E-posta Sonuçları";
        return false;
    };
    file_importer::read_sheet_rows(dir / "sonuc.xlsx", handlers);
    EXPECT_TRUE(titled);
}

TEST_F(EmailTableTest, ExportDialogs) {
    // With no contacts loaded, the export shows a message and never opens the chooser.
    table().export_dialog();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, "Aktarilacak veri yok.");
    EXPECT_TRUE(choosers.empty());

    hand_over(numbered(3));
    page->send_results[0] = {{"success", true}, {"status", "Gönderildi"}, {"time", "1"}};
    page->contacts[2]["excluded"] = 1;
    boxes.clear();
    // The chooser answer is the path, a newline, then the chosen filter; the path has no
    // extension, so ".csv" is taken from the filter.
    chooser_answer = QString::fromStdString((dir / "adsiz").string()) + "\nCSV (*.csv)";
    table().export_dialog();
    ASSERT_EQ(choosers.size(), 1u);
    EXPECT_EQ(choosers[0].title, "Sonuçları Kaydet");
    EXPECT_EQ(choosers[0].filters, "Excel (*.xlsx);;CSV (*.csv)");
    EXPECT_TRUE(std::filesystem::exists(dir / "adsiz.csv"));
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].title, "Başarılı");
    // The success message reports the saved path and the counts: 3 total, 1 sent, 0 failed, 1
    // excluded.
    EXPECT_EQ(boxes[0].text, "Kaydedildi: " + QString::fromStdString((dir / "adsiz.csv").string()) +
                                 "\n\nToplam: 3\nGönderildi: 1\nBaşarısız: 0\nHariç tutulan: 1");

    // Without a filter part, the first filter (Excel) decides the extension.
    chooser_answer = QString::fromStdString((dir / "adsiz2").string());
    table().export_dialog();
    EXPECT_TRUE(std::filesystem::exists(dir / "adsiz2.xlsx")) << "the first filter is Excel";

    chooser_answer.reset();
    boxes.clear();
    table().export_dialog();
    EXPECT_TRUE(boxes.empty()) << "cancelled";

    boxes.clear();
    // Writing into a missing directory fails with an error message and does not create the
    // directory.
    EXPECT_FALSE(table().export_to(QString::fromStdString((dir / "yok" / "x.csv").string())));
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].title, "Hata");
    EXPECT_FALSE(std::filesystem::exists(dir / "yok"));
}

}  // namespace
}  // namespace qv::email_page
