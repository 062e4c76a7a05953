/*
 * Tests the old-records window: its pure helpers for search folding, search text and file name
 * building, and the behaviour of OldRecordsModal over injected dependencies. OldRecordsWindow
 * builds an OldRecordsDeps whose callbacks return fixed sessions and counts and log each outside
 * call into calls. The tests can therefore check which action ran, with which ids and parent, and
 * whether the window was still visible at that moment. OldRecordsExport adds a database with
 * fixture sessions and runs standard exports into a temporary folder. It chooses paths through
 * DialogHooks and waits for the result box, because an export finishes after the call that starts
 * it.
 */
#include "app_qt/windows/old_records/old_records.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDateTime>
#include <QTimer>

#include <atomic>
#include <filesystem>
#include <stdexcept>
#include <thread>

#include "app/common/i18n.h"
#include "app/db_manager/db_manager.h"
#include "app/db_manager/sessions.h"
#include "app/export_history/export_history.h"
#include "app/export_manager/pdf/pdf_writer.h"
#include "app_qt/core/bridge.h"
#include "app_qt/support/wait.h"
#include "app_qt/windows/window_hooks.h"
#include "support/record_fixture.h"
#include "support/temp_dir.h"

namespace qv::old_records {
namespace {

namespace fs = std::filesystem;
namespace em = export_manager;

// Builds QStrings from UTF-8 literals that hold Turkish letters.
QString U(const char* text) { return QString::fromUtf8(text); }

// Builds a session JSON with a fixed created_at. Keys in extra overwrite the defaults, so passing
// a null name yields a session without a usable name.
Json row(std::int64_t id, const char* name, const char* status, Json extra = Json::object()) {
    Json s{{"id", id}, {"name", name}, {"status", status}, {"created_at", "2026-10-17 12:49:23"}};
    for (auto& [k, v] : extra.items()) s[k] = v;
    return s;
}

TEST(OldRecordsSearch, FoldsTurkishLettersAndDropsMarks) {
    const std::pair<const char*, const char*> cases[] = {
        {"ŞİŞLİ", "sisli"}, {"Iğdır", "igdir"}, {"İstanbul", "istanbul"}, {"ÇORUM", "corum"},
        {"Köln Café", "koln cafe"}, {"STRASSE", "strasse"}, {"ﬁrın", "firin"},
    };
    for (const auto& [text, folded] : cases) EXPECT_EQ(detail::search_fold(U(text)), U(folded)) << text;
}

// search_text accepts keywords given as JSON text and cities given as a real array, and a
// countries value that is not JSON does not stop the text from being built. A query spanning two
// items, such as "lastik aku", is not found, so items stay apart and a single contains call cannot
// bridge them.
TEST(OldRecordsSearch, MatchesWithinOneItemOnly) {
    const Json s = row(1, "oto servis_20250301_090512", "completed",
                       {{"keywords", R"(["lastik", "akü"])"}, {"cities", Json::array({"İstanbul", "Iğdır"})},
                        {"countries", "not json"}});
    struct Case {
        const char* query;
        bool found;
    };
    const Case cases[] = {{"istanbul", true}, {"igdir", true}, {"aku", true},     {"oto servis", true},
                          {"lastik aku", false}, {"istanbul igdir", false}, {"ankara", false}};
    const QString text = detail::search_text(s);
    for (const auto& [query, found] : cases)
        EXPECT_EQ(text.contains(detail::search_fold(U(query))), found) << query;
}

// build_filename drops the trailing underscore suffix of each name, such as a date and time stamp
// or "_x". It turns runs of other characters like "/", " " or "!!" into one underscore while
// keeping "-". Up to three names are joined, and four give the first name plus _ve_3_digerleri.
// Names that leave nothing, including a null name, fall back to eski_kayitlar.
TEST(OldRecordsFilename, FromTheCheckedSessionsInListOrder) {
    const auto names = [](std::initializer_list<const char*> list) {
        std::vector<Json> out;
        std::int64_t id = 1;
        for (const char* n : list) out.push_back(row(id++, n, "completed"));
        return out;
    };
    struct Case {
        std::vector<Json> checked;
        const char* base;
    };
    const Case cases[] = {
        {names({"İzmir_20261017_124923", "Ankara_20261016_124923", "Bursa_20261015_124923", "Konya_20261014_1"}),
         "İzmir_ve_3_digerleri"},
        {names({"İzmir_20261017_124923", "Ankara_20261016_124923"}), "İzmir_Ankara"},
        {names({"a", "b", "c_x"}), "a_b_c"},
        {names({"a/b c_20250301_090512"}), "a_b_c"},
        {names({"", "  "}), "eski_kayitlar"},
        {names({"__/__"}), "eski_kayitlar"},
        {{row(1, "x", "completed", {{"name", nullptr}})}, "eski_kayitlar"},
        {names({"oto-servis!!kadıköy_1"}), "oto-servis_kadıköy"},
    };
    for (const auto& c : cases) EXPECT_EQ(detail::build_filename(c.checked), U(c.base)) << c.base;

    // The instant is 365 days after the epoch. The expected stamp is formatted through QDateTime
    // for the same second, so the check holds in any time zone.
    const auto at = std::chrono::system_clock::from_time_t(0) + std::chrono::hours(24 * 365);
    const QString stamped = detail::build_filename_ts(names({"İzmir_1", "Ankara_2"}), at);
    const QString stamp = QDateTime::fromSecsSinceEpoch(24 * 365 * 3600).toString("yyyyMMdd_HHmmss");
    EXPECT_EQ(stamped, U("İzmir_Ankara_") + stamp);
}

// A window over fixed sessions, with every outside call recorded.
class OldRecordsWindow : public ::testing::Test {
protected:
    void SetUp() override { ui_kit::init_bridge(); }

    // session_count throws, so any test that reaches the per-session fallback fails unless it
    // replaces the callback. custom_export logs the id count and the first five characters of the
    // base name, and both it and export_history check that the window passes itself as the parent.
    OldRecordsDeps deps(std::vector<Json> sessions, std::map<std::int64_t, std::int64_t> counts = {}) {
        OldRecordsDeps d;
        d.sessions = [sessions] { return sessions; };
        d.grouped_counts = [counts] { return counts; };
        d.session_count = [](std::int64_t) -> std::int64_t { throw std::runtime_error("not asked"); };
        d.custom_export = [this](QWidget* parent, const IdList& ids, const QString& base) {
            calls.push_back("custom " + std::to_string(ids.size()) + " " + base.left(5).toStdString());
            custom_ids = ids;
            EXPECT_EQ(parent, window.data());
        };
        d.export_history = [this](QWidget* parent) {
            calls.push_back("history");
            EXPECT_EQ(parent, window.data());
        };
        d.audience_export = [this](QWidget*, const IdList& ids, const QString& platform) {
            calls.push_back("audience " + platform.toStdString() + " " + std::to_string(ids.size()));
        };
        d.complete_emails = [this](QWidget* page, const Json& s, shell::ResultsView* viewer) {
            calls.push_back("complete " + std::to_string(session_id(s)));
            completion_page = page;
            completion_viewer = viewer;
            // Records whether the window was still shown when the completion call arrived.
            window_visible_at_call = window && window->isVisible();
        };
        return d;
    }

    // Parents the modal to page and keeps it in a QPointer, so a test can see when the window has
    // been deleted. active marks one session id as the active one.
    OldRecordsModal* open(std::vector<Json> sessions, std::map<std::int64_t, std::int64_t> counts = {},
                          SessionFn resume = {}, SessionFn edit = {}, std::optional<std::int64_t> active = {}) {
        window = new OldRecordsModal(&page, std::move(resume), std::move(edit), active, false,
                                     deps(std::move(sessions), std::move(counts)));
        return window;
    }

    static std::vector<std::int64_t> ids_of(const std::vector<Json>& rows) {
        std::vector<std::int64_t> out;
        for (const Json& s : rows) out.push_back(session_id(s));
        return out;
    }

    // Six sessions, in id order, each with a different status including the unknown "bogus"; the
    // first two carry city lists as JSON text for searching.
    std::vector<Json> mixed() {
        return {row(1, "kafe_20261017_124923", "interrupted", {{"cities", R"(["İstanbul"])"}}),
                row(2, "fırın_20261016_124923", "paused", {{"cities", R"(["Iğdır"])"}}),
                row(3, "oto servis_20261015_124923", "completed"),
                row(4, "berber_20261014_124923", "cancelled"),
                row(5, "market_20261013_124923", "bogus"),
                row(6, "eczane_20261012_124923", "running")};
    }

    QWidget page;
    QPointer<OldRecordsModal> window;
    test::DialogHooks hooks;
    std::vector<std::string> calls;
    IdList custom_ids;
    QWidget* completion_page = nullptr;
    shell::ResultsView* completion_viewer = nullptr;
    // Starts true, so the visibility check fails if the completion callback never ran.
    bool window_visible_at_call = true;
};

// The intro counts all six sessions. open keeps the interrupted and paused rows, done keeps the
// completed row and the unknown status, cancel keeps the cancelled row, and the running row
// appears only under all. Search is trimmed and folded, so "  ISTANBUL " finds row 1, and the list
// and empty notice swap visibility.
TEST_F(OldRecordsWindow, FiltersBySearchAndStatusAndKeepsListOrder) {
    OldRecordsModal* w = open(mixed());
    EXPECT_TRUE(w->intro->text().startsWith(U("6 eski arama  ·  Devam Ettir / Getir ve Düzenle  ·  Dışa Aktar")));
    struct Case {
        const char* filter;
        const char* query;
        std::vector<std::int64_t> shown;
    };
    const Case cases[] = {
        {"all", "", {1, 2, 3, 4, 5, 6}}, {"open", "", {1, 2}}, {"done", "", {3, 5}}, {"cancel", "", {4}},
        {"all", "  ISTANBUL ", {1}},     {"all", "igdir", {2}}, {"open", "servis", {}}, {"done", "servis", {3}},
    };
    for (const auto& c : cases) {
        w->pills->set_current(U(c.filter), true);
        w->search->setText(U(c.query));
        EXPECT_EQ(ids_of(w->shown()), c.shown) << c.filter << " / " << c.query;
        EXPECT_EQ(w->list->isVisibleTo(w), !c.shown.empty());
        EXPECT_EQ(w->empty->isVisibleTo(w), c.shown.empty());
    }
}

// Toggling adds or removes an id, and checked_ids comes back in list order rather than toggle
// order. None under a filter unchecks only the rows shown there: under open it leaves 3 to 6, a
// search for servis then unchecks 3, and clearing the search does not restore it.
TEST_F(OldRecordsWindow, SelectAllAndNoneActOnTheShownRowsOnly) {
    OldRecordsModal* w = open(mixed());
    w->toggle(3);
    w->toggle(1);
    EXPECT_EQ(w->checked_ids(), (IdList{1, 3}));
    w->toggle(3);
    w->toggle(4);
    EXPECT_EQ(w->checked_ids(), (IdList{1, 4}));
    EXPECT_EQ(w->selection->text(), U("2 seçili"));

    w->set_all(true);
    EXPECT_EQ(w->checked_ids(), (IdList{1, 2, 3, 4, 5, 6}));
    w->pills->set_current("open", true);
    w->none_btn->click();
    EXPECT_EQ(w->checked_ids(), (IdList{3, 4, 5, 6}));
    w->pills->set_current("all", true);
    w->search->setText("servis");
    w->none_btn->click();
    w->search->clear();
    EXPECT_EQ(w->checked_ids(), (IdList{4, 5, 6}));
    EXPECT_EQ(w->selection->text(), U("3 seçili"));
}

// Session 2 is the active one and has a count of 0. Resume is offered only for interrupted row 1,
// edit for every row except the active one, and the menu only for rows with a nonzero grouped
// count (1 has 5, 3 has 9). The unknown status shows the Tamam badge, and running session 6 shows
// Aktif yet can still be edited.
TEST_F(OldRecordsWindow, ActionsFollowTheCallbacksAndTheActiveRow) {
    const auto none = [](const Json&) {};
    OldRecordsModal* w = open(mixed(), {{1, 5}, {2, 0}, {3, 9}}, none, none, 2);
    struct Case {
        std::size_t index;
        bool resume, edit, more;
        const char* badge;
    };
    const Case cases[] = {{0, true, true, true, "Yarım"},   {1, false, false, false, "Aktif"},
                          {2, false, true, true, "Tamam"},  {3, false, true, false, "İptal"},
                          {4, false, true, false, "Tamam"}, {5, false, true, false, "Aktif"}};
    for (const auto& c : cases) {
        const Json& s = w->sessions()[c.index];
        const RowActions a = w->actions(s);
        EXPECT_EQ(a.can_resume, c.resume) << c.index;
        EXPECT_EQ(a.can_edit, c.edit) << c.index;
        EXPECT_EQ(a.can_more, c.more) << c.index;
        EXPECT_EQ(w->badge(s).text, U(c.badge)) << c.index;
    }
    window->close();
    // Without resume and edit callbacks, both actions are off, while the menu still follows the
    // count.
    OldRecordsModal* bare = open(mixed(), {{1, 5}});
    const RowActions a = bare->actions(bare->sessions()[0]);
    EXPECT_FALSE(a.can_resume);
    EXPECT_FALSE(a.can_edit);
    EXPECT_TRUE(a.can_more);
}

// For both actions, the callback sees the window already hidden. After deferred deletes are
// delivered, the QPointer is null, so the window is removed through a later deferred delete rather
// than during the call.
TEST_F(OldRecordsWindow, ResumeAndLoadForEditCloseTheWindowBeforeTheCallback) {
    for (const bool resume : {true, false}) {
        std::vector<std::pair<std::int64_t, bool>> seen;
        const SessionFn record = [&](const Json& s) { seen.emplace_back(session_id(s), window && window->isVisible()); };
        OldRecordsModal* w = resume ? open(mixed(), {}, record, {}) : open(mixed(), {}, {}, record);
        w->show();
        // Lets the show take effect so isVisible is true before the action runs.
        test::drain_events();
        if (resume) w->do_resume(w->sessions()[1]);
        else w->do_load_edit(w->sessions()[2]);
        ASSERT_EQ(seen.size(), 1u);
        EXPECT_EQ(seen[0].first, resume ? 2 : 3);
        EXPECT_FALSE(seen[0].second) << "the window was still shown when the page was called";
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_TRUE(window.isNull());
    }
}

// With nothing checked, the four export kinds, custom and audience each show the same warning, six
// boxes in all. No chooser opens and no dependency is called, while history needs no selection and
// still runs.
TEST_F(OldRecordsWindow, NothingCheckedWarnsAndOpensNothing) {
    OldRecordsModal* w = open(mixed());
    for (const char* kind : {"excel", "xml", "pdf", "all"}) w->do_export(kind);
    w->do_custom();
    w->do_audience("google");
    ASSERT_EQ(hooks.boxes.size(), 6u) << hooks.dump();
    for (const auto& box : hooks.boxes) {
        EXPECT_EQ(box.kind, "warn");
        EXPECT_EQ(box.title, U("Uyarı"));
        EXPECT_EQ(box.text, U("En az bir kayıt seçin."));
    }
    EXPECT_TRUE(hooks.choosers.empty());
    EXPECT_TRUE(calls.empty());
    w->do_history();
    EXPECT_EQ(calls, std::vector<std::string>{"history"});
}

// Checked rows count even when the search hides them: ids 1 and 4 both reach custom and audience.
// The custom base starts with kafe_, from the first checked session in list order.
TEST_F(OldRecordsWindow, CustomAndAudienceExportsTakeTheCheckedIdsIncludingHiddenOnes) {
    OldRecordsModal* w = open(mixed());
    w->toggle(4);
    w->toggle(1);
    w->search->setText("kafe");
    ASSERT_EQ(ids_of(w->shown()), (IdList{1}));
    w->do_custom();
    w->do_audience("meta");
    EXPECT_EQ(calls, (std::vector<std::string>{"custom 2 kafe_", "audience meta 2"}));
    EXPECT_EQ(custom_ids, (IdList{1, 4}));
}

// The first window is closed and replaced by one whose history call throws. The exception is
// caught, and its message appears in an error box titled Hata.
TEST_F(OldRecordsWindow, FailingCallsShowTheirTextAndTheWindowStays) {
    OldRecordsModal* w = open(mixed());
    OldRecordsDeps d = deps(mixed());
    d.export_history = [](QWidget*) { throw std::runtime_error("history is locked"); };
    window->close();
    w = new OldRecordsModal(&page, {}, {}, std::nullopt, false, d);
    w->do_history();
    ASSERT_EQ(hooks.of("error").size(), 1u);
    EXPECT_EQ(hooks.of("error")[0].title, U("Hata"));
    EXPECT_EQ(hooks.of("error")[0].text, U("history is locked"));
    w->close();
}

// When reading sessions throws, the window opens with zero sessions and the empty notice instead
// of failing.
TEST_F(OldRecordsWindow, AFailingSessionReadGivesAnEmptyWindow) {
    OldRecordsDeps d = deps({});
    d.sessions = []() -> std::vector<Json> { throw std::runtime_error("database is locked"); };
    window = new OldRecordsModal(&page, {}, {}, std::nullopt, false, d);
    EXPECT_TRUE(window->intro->text().startsWith(U("0 eski arama")));
    EXPECT_TRUE(window->empty->isVisibleTo(window));
    EXPECT_FALSE(window->list->isVisibleTo(window));
    EXPECT_EQ(window->empty->text(), U("Sonuç yok"));
}

// When grouped_counts throws, count asks session_count for that id, so 3 gives 30. It keeps the
// value, so the second call does not ask again and asked stays 1.
TEST_F(OldRecordsWindow, CountsFallBackToEachSessionWhenTheGroupedQueryFails) {
    OldRecordsDeps d = deps(mixed());
    int asked = 0;
    d.grouped_counts = []() -> std::map<std::int64_t, std::int64_t> { throw std::runtime_error("locked"); };
    d.session_count = [&](std::int64_t id) {
        ++asked;
        return id * 10;
    };
    window = new OldRecordsModal(&page, {}, {}, std::nullopt, false, d);
    EXPECT_EQ(window->count(3), 30);
    EXPECT_EQ(window->count(3), 30);
    EXPECT_EQ(asked, 1);
}

// The scraping page as the window sees it: it hands out its results table.
class FakeTable : public shell::ResultsView {
public:
    std::optional<std::int64_t> session_id() const override { return 1; }
    void update_business_email(std::int64_t, const std::string&) override {}
};
// Hands out its FakeTable through results_view; the window passes this view on to complete_emails
// together with the page.
class FakeScanPage : public QWidget, public shell::ScanView {
public:
    std::optional<std::int64_t> current_session_id() const override { return std::nullopt; }
    const scraper_manager::ScraperManager* current_scraper() const override { return nullptr; }
    shell::ResultsView* results_view() override { return &table; }
    FakeTable table;
};

// The timer is queued before open_more_menu, so it runs from the event loop while the menu is
// open. It checks the menu, triggers its single item and hides the menu so the call can return.
// Session 3 with a count of 4 offers "E-postaları tamamla", and the completion receives the scan
// page and its table after the window has hidden.
TEST_F(OldRecordsWindow, TheOverflowMenuCompletesEmailsOverThePageAfterClosing) {
    FakeScanPage scan_page;
    window = new OldRecordsModal(&scan_page, {}, {}, std::nullopt, false, deps(mixed(), {{3, 4}}));
    window->show();
    test::drain_events();
    QTimer::singleShot(0, window, [&] {
        QMenu* menu = window->more_menu();
        ASSERT_NE(menu, nullptr);
        ASSERT_EQ(menu->actions().size(), 1);
        EXPECT_EQ(menu->actions()[0]->text(), U("E-postaları tamamla"));
        menu->actions()[0]->trigger();
        menu->hide();
    });
    window->open_more_menu(window->sessions()[2], QRect(500, 10, 28, 28));
    test::wait_until([&] { return !calls.empty(); }, 5000);
    EXPECT_EQ(calls, std::vector<std::string>{"complete 3"});
    EXPECT_EQ(completion_page, &scan_page);
    EXPECT_EQ(completion_viewer, &scan_page.table);
    EXPECT_FALSE(window_visible_at_call);
}

// Standard exports over a store with fixture sessions.
class OldRecordsExport : public OldRecordsWindow {
protected:
    // a_ and b_ are sessions with 3 and 2 records, and c_ is a session with none; later checks
    // rely on 3 + 2 = 5 records.
    void SetUp() override {
        OldRecordsWindow::SetUp();
        db_manager::init_db(true);
        export_history::detail::reset_ensured();
        fixture::RecordShape small;
        small.reviews = 1;
        a_ = fixture::write_session(3, small, 0);
        b_ = fixture::write_session(2, small, 100);
        c_ = fixture::new_session("bos");
    }
    // Closes any open window and drains events so it is deleted before the kept database
    // connections are closed.
    void TearDown() override {
        if (window) window->close();
        test::drain_events();
        db_manager::close_kept_connections();
    }

    OldRecordsModal* open_store(OldRecordsDeps d = {}) {
        window = new OldRecordsModal(&page, {}, {}, std::nullopt, false, std::move(d));
        window->show();
        test::drain_events();
        return window;
    }

    // Polls until any recorded box has the given title, since the result box appears only after
    // the export job finishes.
    bool wait_box(const QString& title) {
        return test::wait_until([&] {
            for (const auto& b : hooks.boxes)
                if (b.title == title) return true;
            return false;
        });
    }

    qv::test::TempDir dir_;
    std::int64_t a_ = 0, b_ = 0, c_ = 0;
};

// Both checked sessions are exported even though the search hides them. The save chooser proposes
// a name built from both fixture names ending in .xlsx. The chosen path without an extension gets
// .xlsx added, and the info box reports 3 + 2 = 5 records.
TEST_F(OldRecordsExport, TwoCheckedOneFilteredOutBothWrittenAndTheExtensionAdded) {
    OldRecordsModal* w = open_store();
    w->toggle(a_);
    w->toggle(b_);
    w->search->setText("no such session");
    ASSERT_TRUE(w->shown().empty());
    const fs::path chosen = dir_.path() / "liste";
    hooks.choose = [&](const ui_kit::ChooserRequest&) { return QString::fromStdString(chosen.string()); };
    w->do_export("excel");
    ASSERT_EQ(hooks.choosers.size(), 1u);
    EXPECT_EQ(hooks.choosers[0].kind, "save");
    EXPECT_EQ(hooks.choosers[0].title, QString());
    EXPECT_TRUE(hooks.choosers[0].default_name.startsWith("fixture_fixture_")) << hooks.choosers[0].default_name.toStdString();
    EXPECT_TRUE(hooks.choosers[0].default_name.endsWith(".xlsx"));
    EXPECT_EQ(hooks.choosers[0].filters, "Excel (*.xlsx)");
    ASSERT_TRUE(wait_box(U("Başarılı"))) << hooks.dump();
    const fs::path written = dir_.path() / "liste.xlsx";
    EXPECT_TRUE(fs::exists(written));
    EXPECT_EQ(hooks.of("info").back().text, U("5 kayıt aktarıldı:\n") + QString::fromStdString(written.string()));
}

// A single record gives the singular English message. The locale is restored before asserting, so
// a failure does not leave English active.
TEST_F(OldRecordsExport, TheEnglishResultBoxCountsOneRecordInTheSingular) {
    fixture::RecordShape small;
    const std::int64_t single = fixture::write_session(1, small, 300);
    i18n::set_locale("en");
    OldRecordsModal* w = open_store();
    w->toggle(single);
    const fs::path chosen = dir_.path() / "one.xml";
    hooks.choose = [&](const ui_kit::ChooserRequest&) { return QString::fromStdString(chosen.string()); };
    w->do_export("xml");
    const bool shown = wait_box(QStringLiteral("Success"));
    i18n::set_locale("tr");
    ASSERT_TRUE(shown) << hooks.dump();
    EXPECT_EQ(hooks.of("info").back().text, QStringLiteral("1 record exported:\n") + QString::fromStdString(chosen.string()));
}

// An empty session stops the export with one box before any chooser opens. With b_ also checked,
// LISTE.XML is used as chosen: the extension check ignores case, so no .xml is appended.
TEST_F(OldRecordsExport, AnUpperCaseExtensionIsKeptAndEmptySessionsOpenNoDialog) {
    OldRecordsModal* w = open_store();
    w->toggle(c_);
    w->do_export("xml");
    ASSERT_EQ(hooks.boxes.size(), 1u) << hooks.dump();
    EXPECT_EQ(hooks.boxes[0].text, U("Seçilen kayıtlarda veri bulunamadı."));
    EXPECT_TRUE(hooks.choosers.empty());

    w->toggle(b_);
    const fs::path chosen = dir_.path() / "LISTE.XML";
    hooks.choose = [&](const ui_kit::ChooserRequest&) { return QString::fromStdString(chosen.string()); };
    w->do_export("xml");
    ASSERT_TRUE(wait_box(U("Başarılı"))) << hooks.dump();
    EXPECT_TRUE(fs::exists(chosen));
    EXPECT_FALSE(fs::exists(dir_.path() / "LISTE.XML.xml"));
}

// Export all asks for a folder with its own title and writes three files into it, each named from
// the fixture session.
TEST_F(OldRecordsExport, AllFormatsIntoAFolder) {
    OldRecordsModal* w = open_store();
    w->toggle(a_);
    hooks.choose = [&](const ui_kit::ChooserRequest& r) -> std::optional<QString> {
        EXPECT_EQ(r.kind, "dir");
        EXPECT_EQ(r.title, U("Kayıt klasörü seçin"));
        return QString::fromStdString(dir_.path().string());
    };
    w->do_export("all");
    ASSERT_TRUE(test::wait_until([&] { return hooks.boxes.size() >= 1; })) << hooks.dump();
    test::drain_events();
    int files = 0;
    for (const auto& entry : fs::directory_iterator(dir_.path())) {
        const std::string name = entry.path().filename().string();
        EXPECT_EQ(name.rfind("fixture_", 0), 0u) << name;
        ++files;
    }
    EXPECT_EQ(files, 3) << hooks.dump();
}

// The xlsx writer is wrapped to block until release, so the export is still running when the
// window closes. The job is sampled as running, the window is already deleted, and yet the success
// box still appears and the file is written.
TEST_F(OldRecordsExport, ClosingTheWindowDuringAnExportReportsOverThePage) {
    std::atomic<bool> release{false};
    OldRecordsDeps d;
    em::ExportFuncs funcs = em::standard_export_funcs();
    funcs.xlsx = [&, real = funcs.xlsx](em::RecordSource& r, const fs::path& p, const em::WriterOptions& o) {
        while (!release.load()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        real(r, p, o);
    };
    d.seams.funcs = funcs;
    // Shown because the result has to be reported over the page once the window is gone.
    page.show();
    OldRecordsModal* w = open_store(std::move(d));
    w->toggle(a_);
    hooks.choose = [&](const ui_kit::ChooserRequest&) { return QString::fromStdString((dir_.path() / "a.xlsx").string()); };
    w->do_export("excel");
    const bool running = ui_kit::export_job_running(nullptr, false);
    w->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    const bool gone = window.isNull();
    release = true;
    ASSERT_TRUE(running);
    ASSERT_TRUE(gone);
    ASSERT_TRUE(wait_box(U("Başarılı"))) << hooks.dump();
    EXPECT_TRUE(fs::exists(dir_.path() / "a.xlsx"));
}

}  // namespace
}  // namespace qv::old_records
