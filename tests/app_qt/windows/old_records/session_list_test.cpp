#include "app_qt/windows/old_records/session_list.h"

#include <gtest/gtest.h>

#include <QAbstractItemModelTester>
#include <QApplication>
#include <QMouseEvent>

#include <set>
#include <stdexcept>

#include "app/common/i18n.h"
#include "app_qt/windows/old_records/session_rules.h"
#include "app_qt/support/wait.h"

namespace qv::old_records {
namespace {

// A trailing `_YYYYMMDD_HHMMSS` stamp is cut off and the remaining underscores become spaces. A
// name made only of the stamp is kept whole, and outer whitespace is trimmed. A seven-digit date
// part does not count as a stamp, so all of its underscores turn into spaces. Trailing underscores
// are dropped.
TEST(SessionRules, TitleOf) {
    const std::pair<const char*, const char*> cases[] = {
        {"a_b_20261017_124923", "a b"},
        {"_20261017_124923", "_20261017_124923"},
        {"oto servis_20250301_090512", "oto servis"},
        {"  kafe_20250301_090512  ", "kafe"},
        {"kafe_2025030_090512", "kafe 2025030 090512"},
        {"", ""},
        {"İzmir__", "İzmir"},
    };
    // The input name is streamed into each failure so the failing case can be told apart.
    for (const auto& [name, title] : cases)
        EXPECT_EQ(title_of(QString::fromUtf8(name)), QString::fromUtf8(title)) << name;
}

// Builds a row shaped like a stored session: id 7, and list columns held as JSON-encoded strings.
// Its progress is 1234 done of 40 total, so the thousands grouping shows up in the meta line.
Json session(const std::string& status, Json extra = Json::object()) {
    Json s{{"id", 7},
           {"name", "kafe_20261017_124923"},
           {"status", status},
           {"created_at", "2026-10-17 12:49:23"},
           {"keywords", R"(["kafe", "", "restoran"])"},
           {"countries", R"(["X", "Y", "Z"])"},
           {"cities", "[]"},
           {"total_queries", 40},
           {"completed_queries", 1234}};
    // Entries in `extra` overwrite the defaults, so a case can swap a string column for a real
    // array, null or text that is not JSON.
    for (auto& [k, v] : extra.items()) s[k] = v;
    return s;
}

TEST(SessionRules, MetaLine) {
    struct Case {
        Json session;
        const char* meta;
    };
    // Keywords `["kafe", "", "restoran"]` count as 2, so empty entries are skipped. Non-empty
    // cities win over countries. Three cities read "3 şehir", while three countries show as "X,
    // Y". Paused and interrupted rows add "done / total" unless the total is 0. Unparseable lists
    // drop their part, a date without a time is shown as given, and an empty date is left out.
    const Case cases[] = {
        {session("completed"), "17.10.2026 12:49  ·  X, Y  ·  2 anahtar kelime"},
        {session("paused"), "17.10.2026 12:49  ·  X, Y  ·  2 anahtar kelime  ·  1.234 / 40 sorgu"},
        {session("interrupted", {{"cities", Json::array({"A", "B", "C"})}}),
         "17.10.2026 12:49  ·  3 şehir  ·  2 anahtar kelime  ·  1.234 / 40 sorgu"},
        {session("paused", {{"total_queries", 0}, {"cities", R"(["A"])"}}), "17.10.2026 12:49  ·  A  ·  2 anahtar kelime"},
        {session("completed", {{"created_at", "2026-10-17"}, {"keywords", "not json"}, {"countries", "{}"}}),
         "2026-10-17"},
        {session("completed", {{"created_at", ""}, {"keywords", nullptr}, {"cities", R"(["A", "B"])"}}), "A, B"},
    };
    for (const Case& c : cases) EXPECT_EQ(texts_of(c.session).meta, QString::fromUtf8(c.meta)) << c.session.dump();
    EXPECT_EQ(texts_of(session("completed")).title, QStringLiteral("kafe"));
    // With no name, the title falls back to "Session " followed by the id.
    EXPECT_EQ(texts_of(Json{{"id", 12}}).title, QStringLiteral("Session 12"));
}

TEST(SessionRules, BadgesAndButtons) {
    struct Case {
        std::string status;
        bool active;
        std::int64_t records;
        const char* badge;
        std::optional<QString> tone;
        std::vector<ButtonKind> kinds;
    };
    using K = ButtonKind;
    // An active session reads "Aktif" with no buttons whatever its status. Status matching ignores
    // case, and an empty or unknown status falls back to "Tamam". Only interrupted and paused rows
    // get resume. With 0 records there is no "more" button.
    const Case cases[] = {
        {"running", false, 5, "Aktif", QStringLiteral("brand"), {K::edit, K::more}},
        {"paused", true, 5, "Aktif", QStringLiteral("brand"), {}},
        {"completed", false, 5, "Tamam", std::nullopt, {K::edit, K::more}},
        {"COMPLETED", false, 0, "Tamam", std::nullopt, {K::edit}},
        {"interrupted", false, 5, "Yarım", QStringLiteral("amber"), {K::resume, K::edit, K::more}},
        {"paused", false, 0, "Duraklı", QStringLiteral("amber"), {K::resume, K::edit}},
        {"cancelled", false, 1, "İptal", std::nullopt, {K::edit, K::more}},
        {"", false, 1, "Tamam", std::nullopt, {K::edit, K::more}},
        {"weird", false, 1, "Tamam", std::nullopt, {K::edit, K::more}},
    };
    // The row starts at y 100, so the vertical-centring check below cannot pass by accident at 0.
    const QRect row(0, 100, 800, ROW_H);
    for (const Case& c : cases) {
        const Json s = session(c.status);
        const Badge b = badge_of(s, c.active);
        EXPECT_EQ(b.text, QString::fromUtf8(c.badge)) << c.status;
        EXPECT_EQ(b.tone, c.tone) << c.status;
        const auto placed = buttons(row, actions_of(s, c.active, true, true, c.records));
        std::vector<ButtonKind> kinds;
        for (const auto& [kind, rect] : placed) kinds.push_back(kind);
        EXPECT_EQ(kinds, c.kinds) << c.status;
        if (!placed.empty()) {
            // The row spans x 0..799, so the last button ends at 800 - `PAD_L`. `QRect::right()`
            // is left + width - 1, hence the +1 on both sides.
            EXPECT_EQ(placed.back().second.right() + 1, row.right() + 1 - PAD_L);  // on the column's right edge
            EXPECT_EQ(placed.back().second.top(), row.top() + (ROW_H - BTN) / 2);
        }
        // Neighbouring buttons leave exactly 6 px between them, which is the next left minus the
        // previous `right()` minus 1.
        for (std::size_t i = 1; i < placed.size(); ++i)
            EXPECT_EQ(placed[i].second.left() - placed[i - 1].second.right() - 1, 6);
    }
    // Without the window's callbacks there is no resume and no edit.
    EXPECT_TRUE(buttons(row, actions_of(session("paused"), false, false, false, 0)).empty());
}

TEST(SessionRules, GroupingFollowsTheLanguage) {
    // Turkish is the starting locale and groups thousands with ".". After the English check, the
    // locale is restored to "tr" for the tests that follow.
    EXPECT_EQ(fmt_int(1234567), QStringLiteral("1.234.567"));
    i18n::set_locale("en");
    EXPECT_EQ(fmt_int(1234567), QStringLiteral("1,234,567"));
    i18n::set_locale("tr");
    EXPECT_EQ(fmt_int(0), QStringLiteral("0"));
}

// English groups with "," and names one keyword, city or query in the singular; Turkish is unchanged.
TEST(SessionRules, EnglishMetaLineGroupsWithCommasAndCountsInTheSingular) {
    struct Case {
        Json session;
        const char* meta;
    };
    const Case cases[] = {
        {session("completed", {{"keywords", R"(["kafe"])"}}), "17.10.2026 12:49  ·  X, Y  ·  1 keyword"},
        {session("paused"), "17.10.2026 12:49  ·  X, Y  ·  2 keywords  ·  1,234 / 40 queries"},
        {session("interrupted", {{"total_queries", 1}, {"completed_queries", 0}, {"cities", R"(["A", "B", "C"])"}}),
         "17.10.2026 12:49  ·  3 cities  ·  2 keywords  ·  0 / 1 query"},
    };
    // The locale is global state, so it is set back to "tr" right after the English cases.
    i18n::set_locale("en");
    for (const Case& c : cases) EXPECT_EQ(texts_of(c.session).meta, QString::fromUtf8(c.meta)) << c.session.dump();
    i18n::set_locale("tr");
    // Back in Turkish, the one-keyword row still reads "1 anahtar kelime", with no singular form
    // applied.
    EXPECT_EQ(texts_of(cases[0].session).meta, QString::fromUtf8("17.10.2026 12:49  ·  X, Y  ·  1 anahtar kelime"));
}

TEST(SessionRules, ColumnGrid) {
    // Columns are laid out from the right. The actions column is 110 wide and ends 12 px inside,
    // so on an 800 px row it starts at 678. Count, status and name then follow leftwards, each
    // separated by `GAP`.
    const Cols c = cols(QRect(0, 0, 800, ROW_H));
    EXPECT_EQ(c.actions, QRect(800 - 12 - 110, 0, 110, ROW_H));
    EXPECT_EQ(c.count.right() + 1 + GAP, c.actions.left());
    EXPECT_EQ(c.status.right() + 1 + GAP, c.count.left());
    // The checkbox column is 30 wide starting at 12, which is why the name column starts at 42.
    EXPECT_EQ(c.check, QRect(12, 0, 30, ROW_H));
    EXPECT_EQ(c.name.left(), 42);
    EXPECT_EQ(c.name.right() + 1 + GAP, c.status.left());
    // On a 200 px row the name column would come out narrower, but it is held at 40.
    EXPECT_EQ(cols(QRect(0, 0, 200, ROW_H)).name.width(), 40);  // never narrower
}

// The first function answers for all ids at once and the second for one id. When the bulk answer
// succeeds, an id missing from it counts 0 and the per-id function is never called.
TEST(SessionCounts, FallsBackToEachSessionsOwnCount) {
    std::vector<std::int64_t> asked;
    SessionCounts ok([] { return std::map<std::int64_t, std::int64_t>{{1, 10}}; },
                     [&](std::int64_t id) {
                         asked.push_back(id);
                         return 99;
                     });
    ok.load({1, 2});
    EXPECT_EQ(ok.count(1), 10);
    EXPECT_EQ(ok.count(2), 0);  // loaded but absent from the answer
    EXPECT_TRUE(asked.empty());

    // When the bulk answer throws, each id is asked for on its own. An id whose own lookup throws
    // counts 0.
    SessionCounts failing([]() -> std::map<std::int64_t, std::int64_t> { throw std::runtime_error("locked"); },
                          [&](std::int64_t id) -> std::int64_t {
                              asked.push_back(id);
                              if (id == 3) throw std::runtime_error("gone");
                              return id * 100;
                          });
    failing.load({1, 2, 3});
    EXPECT_EQ(failing.count(2), 200);
    EXPECT_EQ(failing.count(2), 200);  // kept
    EXPECT_EQ(failing.count(3), 0);
    // Id 1 was never read, so it was never asked. Id 2 was asked once despite two reads, and id 3
    // was asked even though it threw.
    EXPECT_EQ(asked, (std::vector<std::int64_t>{2, 3}));
}

// A window stand-in that records what the list asks of it.
struct Owner : SessionListOwner {
    std::set<std::int64_t> checked;
    std::vector<std::string> calls;
    bool is_checked(std::int64_t id) const override { return checked.contains(id); }
    RowTexts texts(const Json& s) override { return texts_of(s); }
    Badge badge(const Json& s) override { return badge_of(s, false); }
    std::int64_t count(std::int64_t) override { return 3; }
    // Both callbacks are present and there are 3 records, so an interrupted row gets resume, edit
    // and more.
    RowActions actions(const Json& s) override { return actions_of(s, false, true, true, 3); }
    void toggle(std::int64_t id) override {
        calls.push_back("toggle " + std::to_string(id));
        // `erase` returns 0 when the id was absent, so the id is inserted then, which flips its
        // checked state.
        if (!checked.erase(id)) checked.insert(id);
    }
    void do_resume(const Json& s) override { calls.push_back("resume " + std::to_string(session_id(s))); }
    void do_load_edit(const Json& s) override { calls.push_back("edit " + std::to_string(session_id(s))); }
    void open_more_menu(const Json& s, const QRect&) override {
        calls.push_back("more " + std::to_string(session_id(s)));
    }
};

// Sends only a left-button release at a viewport point; the clicks below are handled on the
// release.
void release_at(QWidget* viewport, QPoint at) {
    QMouseEvent release(QEvent::MouseButtonRelease, at, viewport->mapToGlobal(at), Qt::LeftButton, Qt::NoButton,
                        Qt::NoModifier);
    QApplication::sendEvent(viewport, &release);
}

TEST(SessionList, ClicksHitButtonsWithTwoPixelsOfSlack) {
    Owner owner;
    SessionListView view(owner);
    SessionModel model;
    // The tester stops the test at the first breach of the model contract while rows are set.
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    model.set_rows({session("interrupted", {{"id", 1}}), session("completed", {{"id", 2}})});
    view.setModel(&model);
    view.resize(800, 300);
    view.show();
    // Lets the show and the resize finish, so that `visualRect` gives the laid-out row.
    test::drain_events();
    const QModelIndex first = model.index(0);
    const auto placed = view.row_delegate()->row_buttons(view.visualRect(first), *model.session_at(0));
    ASSERT_EQ(placed.size(), 3u);
    const QRect resume = placed[0].second, edit = placed[1].second, more = placed[2].second;
    // Each button's hit area reaches 2 px beyond its rectangle. A release 3 px left of resume and
    // 14 px above its centre misses every button, so it toggles row 1 instead.
    release_at(view.viewport(), QPoint(resume.left() - 2, resume.center().y()));  // 2 px outside still counts
    release_at(view.viewport(), QPoint(edit.center().x(), edit.bottom() + 2));
    release_at(view.viewport(), more.center());
    release_at(view.viewport(), QPoint(resume.left() - 3, resume.center().y() - 14));  // beside: the row
    // A release at x 100 in the second row hits no button, so it toggles session 2.
    release_at(view.viewport(), QPoint(100, view.visualRect(model.index(1)).center().y()));
    EXPECT_EQ(owner.calls, (std::vector<std::string>{"resume 1", "edit 1", "more 1", "toggle 1", "toggle 2"}));
    EXPECT_EQ(owner.checked, (std::set<std::int64_t>{1, 2}));
    // An invalid index hits nothing.
    EXPECT_EQ(view.row_delegate()->hit(QModelIndex(), QPoint()), std::nullopt);
    EXPECT_EQ(model.data(first).toString(), QStringLiteral("kafe_20261017_124923"));
    // Rows are only enabled, not selectable; checking a row goes through `toggle`.
    EXPECT_EQ(model.flags(first), Qt::ItemIsEnabled);
    // `Qt::UserRole` carries the whole session JSON, not just its name.
    EXPECT_EQ(model.data(first, Qt::UserRole).value<Json>()["id"], 1);
}

}  // namespace
}  // namespace qv::old_records
