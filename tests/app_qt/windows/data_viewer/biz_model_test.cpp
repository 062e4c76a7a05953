#include "app_qt/windows/data_viewer/biz_model.h"

#include <gtest/gtest.h>

#include <QAbstractItemModelTester>
#include <QColor>
#include <QFont>
#include <QSignalSpy>

#include <memory>

#include "app/common/pyjson.h"
#include "app_qt/core/theme.h"
#include "app_qt/windows/data_viewer/biz_delegate.h"
#include "app_qt/windows/data_viewer/columns.h"
#include "support/text.h"

namespace qv::data_viewer {
namespace {

using freshness::DateTime;

// A raw_data text whose only review is `days` days old (none for a record without reviews).
std::string raw_with_review(std::optional<int> days) {
    if (!days) return R"({"title": "x"})";
    const DateTime when = freshness::now_local() - std::chrono::hours(24 * *days);
    return pyjson::dumps(Json{{"user_reviews", Json::array({Json{{"published_at", freshness::format_ymd(when)}}})}});
}

Json record(Json id, const std::string& title, Json rating = 4.5, Json reviews = 10,
            std::optional<int> review_age_days = 10) {
    return Json{{"id", std::move(id)},       {"title", title},          {"category", "Kafe"},
                {"address", "Adres " + title}, {"phone", "0212"},        {"website", ""},
                {"rating", std::move(rating)}, {"reviews_count", std::move(reviews)},
                {"email", ""},               {"raw_data", raw_with_review(review_age_days)},
                {"created_at", freshness::format_ymd_hms(freshness::now_local())}};
}

struct BizModelTest : testing::Test {
    BizModelTest() : model(std::make_unique<BizModel>()),
                tester(model.get(), QAbstractItemModelTester::FailureReportingMode::Fatal) {}

    QStringList titles() const {
        QStringList out;
        for (int i = 0; i < model->rowCount(); ++i) out << model->row_at(i)->title;
        return out;
    }
    std::unique_ptr<BizModel> model;
    QAbstractItemModelTester tester;
};

TEST_F(BizModelTest, PreparesRowsFromRecords) {
    model->set_rows({
        Json{{"id", 7}, {"title", "Kahve"}, {"rating", "4,5"}, {"reviews_count", "1.234"}, {"email", nullptr}},
        Json{{"id", 8}, {"title", nullptr}, {"rating", 0}, {"reviews_count", 12.9}, {"raw_data", "not json"}},
        Json{{"id", 9}, {"rating", 3}, {"reviews_count", " 41 "}},
        Json{{"id", 10}, {"rating", ""}, {"reviews_count", "abc"}},
    });
    ASSERT_EQ(model->rowCount(), 4);
    EXPECT_EQ(model->columnCount(), 9);
    const auto cell = [&](int r, int c) { return model->index(r, c).data().toString(); };
    EXPECT_EQ(cell(0, C_RATING), QStringLiteral("4,5"));  // shown as stored
    EXPECT_EQ(BizDelegate::rating_label(*model->row_at(0)), QStringLiteral("4.5"));  // painted with a point
    EXPECT_EQ(cell(0, C_REV), QStringLiteral("0"));  // a thousands point is no integer
    EXPECT_EQ(cell(0, 7), QString());
    EXPECT_EQ(cell(1, C_TITLE), QString());
    EXPECT_EQ(cell(1, C_RATING), QString());  // zero means no rating
    EXPECT_EQ(BizDelegate::rating_label(*model->row_at(1)), std::nullopt);
    EXPECT_EQ(cell(1, C_REV), QStringLiteral("12"));
    EXPECT_EQ(cell(1, C_FRESH), QStringLiteral("\u2014"));
    EXPECT_EQ(model->row_at(1)->fresh.level, freshness::Level::unknown);
    EXPECT_EQ(cell(2, C_RATING), QStringLiteral("3"));
    EXPECT_EQ(BizDelegate::rating_label(*model->row_at(2)), QStringLiteral("3.0"));
    EXPECT_EQ(cell(2, C_REV), QStringLiteral("41"));
    EXPECT_EQ(cell(3, C_REV), QStringLiteral("0"));
    EXPECT_EQ(model->ids(), (QStringList{"7", "8", "9", "10"}));
    EXPECT_EQ(model->row_at(4), nullptr);
    EXPECT_EQ(model->row_at(-1), nullptr);
}

TEST_F(BizModelTest, RolesAndHeaders) {
    model->set_rows({record(1, "A")});
    EXPECT_EQ(model->headerData(0, Qt::Horizontal).toString(), QStringLiteral("İşletme Adı"));
    EXPECT_EQ(model->headerData(8, Qt::Horizontal).toString(), QStringLiteral("Güncellik"));
    EXPECT_FALSE(model->headerData(0, Qt::Vertical).isValid());
    EXPECT_EQ(model->headerData(0, Qt::Horizontal, Qt::FontRole).value<QFont>().weight(), QFont::DemiBold);
    EXPECT_EQ(model->index(0, C_TITLE).data(Qt::FontRole).value<QFont>().weight(), QFont::Medium);
    EXPECT_EQ(model->index(0, 2).data(Qt::FontRole).value<QFont>().weight(), QFont::Normal);
    for (int col = 0; col < 9; ++col) {
        const QString want = ui_kit::c(col == C_TITLE || col == C_REV ? "ink" : "sub");
        EXPECT_EQ(model->index(0, col).data(Qt::ForegroundRole).value<QColor>(), QColor(want)) << col;
    }
    EXPECT_EQ(model->index(0, 0).data(Qt::UserRole).value<PreparedRow>().title, QStringLiteral("A"));
    EXPECT_EQ(model->index(0, C_FRESH).data().toString(), QStringLiteral("1 hafta"));
    EXPECT_EQ(model->row_at(0)->fresh.level, freshness::Level::fresh);
    QSignalSpy headers(model.get(), &QAbstractItemModel::headerDataChanged);
    model->retranslate();
    ASSERT_EQ(headers.count(), 1);
    EXPECT_EQ(headers.at(0).at(1).toInt(), 0);
    EXPECT_EQ(headers.at(0).at(2).toInt(), 8);
}

TEST_F(BizModelTest, FreshnessIsComputedOncePerId) {
    model->set_rows({record(1, "A", 4.5, 10, 10)});
    EXPECT_EQ(model->fresh_cache_size(), 1u);
    // The same id with a newer review: still served from the cache.
    model->set_rows({record(1, "A", 4.5, 10, 400), record(Json(), "no id", 4.5, 10, 400)});
    EXPECT_EQ(model->row_at(0)->fresh.level, freshness::Level::fresh);
    EXPECT_EQ(model->row_at(1)->fresh.level, freshness::Level::old);
    EXPECT_EQ(model->fresh_cache_size(), 1u);  // a record without an id is never cached
}

// Freshness measured on a worker is taken for records the cache lacks, and cached; a cached record keeps
// the value it was first shown with; a row without one is measured here.
TEST_F(BizModelTest, MeasuredFreshnessServesRecordsNotYetCached) {
    const DateTime now = freshness::now_local();
    const Json old_one = record(2, "B", 4.5, 10, 400);
    BizModel::Measured measured{std::nullopt, fresh_of(old_one, now)};
    measured[1]->label = QStringLiteral("ölçüldü");
    model->set_rows({record(1, "A", 4.5, 10, 10), old_one}, measured);
    EXPECT_EQ(model->row_at(0)->fresh.level, freshness::Level::fresh);
    EXPECT_EQ(model->row_at(1)->fresh.level, freshness::Level::old);
    EXPECT_EQ(model->row_at(1)->fresh.label, QStringLiteral("ölçüldü"));
    EXPECT_EQ(model->fresh_cache_size(), 2u);

    // A re-read page: the kept rows stay, a new one takes its measured value, a cached id ignores one.
    BizModel::Measured again{fresh_of(record(1, "A", 4.5, 10, 400), now), std::nullopt,
                             fresh_of(record(3, "C", 4.5, 10, 400), now)};
    ASSERT_TRUE(model->delta({record(1, "A", 4.5, 10, 400), old_one, record(3, "C", 4.5, 10, 10)}, again));
    EXPECT_EQ(model->row_at(0)->fresh.level, freshness::Level::fresh);
    EXPECT_EQ(model->row_at(2)->fresh.level, freshness::Level::old);
    model->set_rows({record(3, "C", 4.5, 10, 10), record(1, "A", 4.5, 10, 400)}, again);
    EXPECT_EQ(model->row_at(0)->fresh.level, freshness::Level::old);    // cached from the delta
    EXPECT_EQ(model->row_at(1)->fresh.level, freshness::Level::fresh);  // cached from the first page
}

// Rows prepared whole on a worker are taken as they come; a record the freshness cache holds keeps the
// freshness it was first shown with; a record without a prepared row is prepared here.
TEST_F(BizModelTest, RowsPreparedOnAWorkerAreTakenUp) {
    const DateTime now = freshness::now_local();
    model->set_rows({record(1, "A", 4.5, 10, 10)});
    const auto prepared_of = [&](const Json& r, const char* title) {
        PreparedRow row = prepare(r, now);
        row.title = QString::fromUtf8(title);
        return std::optional<PreparedRow>(std::move(row));
    };
    const std::vector<Json> page = {record(1, "A", 4.5, 10, 10), record(2, "B", 4.5, 10, 400),
                                    record(3, "C", 4.5, 10, 10)};
    BizModel::Prepared prepared{std::nullopt, prepared_of(page[1], "hazır B"), std::nullopt};
    ASSERT_TRUE(model->delta(page, std::move(prepared)));
    ASSERT_EQ(model->rowCount(), 3);
    EXPECT_EQ(model->row_at(1)->title, QStringLiteral("hazır B"));
    EXPECT_EQ(model->row_at(1)->fresh.level, freshness::Level::old);
    EXPECT_EQ(model->row_at(2)->title, QStringLiteral("C"));
    EXPECT_EQ(model->fresh_cache_size(), 3u);

    // Id 2 again, now with a fresh review and a prepared row: the texts are the row's, the freshness the
    // cache's.
    BizModel::Prepared again{prepared_of(record(2, "B", 4.5, 10, 10), "yeni B")};
    model->set_rows({record(2, "B", 4.5, 10, 10)}, std::move(again));
    EXPECT_EQ(model->row_at(0)->title, QStringLiteral("yeni B"));
    EXPECT_EQ(model->row_at(0)->fresh.level, freshness::Level::old);

    // A page with a record without id is refused before anything changes.
    BizModel::Prepared refused{prepared_of(record(9, "Z"), "Z")};
    EXPECT_FALSE(model->delta({record(Json(), "no id")}, std::move(refused)));
    EXPECT_EQ(model->rowCount(), 1);
}

TEST_F(BizModelTest, EmailUpdatesAnnounceEachChangedCell) {
    std::vector<Json> records;
    for (int i = 0; i < 7; ++i) records.push_back(record(100 + i, qv::test::numbered("R", i)));
    records[3]["email"] = "  ";
    records[5]["email"] = "old@x.tr";
    model->set_rows(records);
    QSignalSpy changes(model.get(), &QAbstractItemModel::dataChanged);
    const auto [changed, filled] = model->update_emails(
        {{"102", "a@x.tr"}, {"103", "b@x.tr"}, {"105", "c@x.tr"}, {"999", "gone@x.tr"}});
    EXPECT_EQ(changed, 3);
    EXPECT_EQ(filled, 2);  // rows 2 and 3 (blanks only) were empty; row 5 had an address
    // Single cells, neighbours included: a view repaints a whole viewport for a range.
    ASSERT_EQ(changes.count(), 3);
    const int rows[] = {2, 3, 5};
    for (int k = 0; k < 3; ++k) {
        const QModelIndex from = changes.at(k).at(0).value<QModelIndex>(), to = changes.at(k).at(1).value<QModelIndex>();
        EXPECT_EQ(from, to);
        EXPECT_EQ(from.row(), rows[k]);
        EXPECT_EQ(from.column(), C_EMAIL);
        EXPECT_EQ(changes.at(k).at(2).value<QList<int>>(), QList<int>{Qt::DisplayRole});
    }
    EXPECT_EQ(model->index(3, C_EMAIL).data().toString(), QStringLiteral("b@x.tr"));
    // The same address again changes nothing.
    changes.clear();
    EXPECT_EQ(model->update_emails({{"102", "a@x.tr"}}), std::make_pair(0, 0));
    EXPECT_EQ(changes.count(), 0);
    EXPECT_EQ(model->update_emails({}), std::make_pair(0, 0));
}

TEST_F(BizModelTest, DeltaRemovesAppendsAndKeepsRows) {
    model->set_rows({record(1, "B"), record(2, "A"), record(3, "C")});
    model->sort_by(C_TITLE, true);
    ASSERT_EQ(titles(), (QStringList{"A", "B", "C"}));
    QSignalSpy resets(model.get(), &QAbstractItemModel::modelReset);
    QSignalSpy inserts(model.get(), &QAbstractItemModel::rowsInserted);
    QSignalSpy removals(model.get(), &QAbstractItemModel::rowsRemoved);

    // One record without an id: refused, sorted order untouched.
    EXPECT_FALSE(model->delta({record(1, "B"), record("", "no id")}));
    EXPECT_FALSE(model->delta({record(1, "B"), Json{{"title", "no id"}}}));
    EXPECT_EQ(titles(), (QStringList{"A", "B", "C"}));

    // Row 2 is gone, rows 1 and 3 stay with their old values, 4 and 5 are appended in incoming order.
    EXPECT_TRUE(model->delta({record(5, "E"), record(3, "C changed"), record(1, "B changed"), record(4, "D")}));
    EXPECT_EQ(titles(), (QStringList{"B", "C", "E", "D"}));
    EXPECT_EQ(resets.count(), 0);
    EXPECT_EQ(removals.count(), 1);
    ASSERT_EQ(inserts.count(), 1);
    EXPECT_EQ(inserts.at(0).at(1).toInt(), 2);
    EXPECT_EQ(inserts.at(0).at(2).toInt(), 3);
}

TEST_F(BizModelTest, SortsStablyWithUnreadableValuesLast) {
    // title, rating, reviews, review age (none: unknown freshness)
    model->set_rows({
        record(1, "b", "4,5", 10, 100),
        record(2, "A", "", "1.234", std::nullopt),
        record(3, "c", 3, 7, 5),
        record(4, "", "abc", 7, std::nullopt),
        record(5, "B", 4.5, 200, 400),
        record(6, "a", 0, 10, 5),
    });
    struct Case {
        int column;
        bool ascending;
        QStringList ids;
    };
    const Case cases[] = {
        {C_RATING, true, {"3", "1", "5", "2", "4", "6"}},
        {C_RATING, false, {"1", "5", "3", "2", "4", "6"}},  // equal 4.5 keep their order; unrated stay last
        {C_REV, true, {"2", "3", "4", "1", "6", "5"}},
        {C_REV, false, {"5", "1", "6", "3", "4", "2"}},
        {C_FRESH, true, {"5", "1", "3", "6", "2", "4"}},  // oldest review first
        {C_FRESH, false, {"3", "6", "1", "5", "2", "4"}},
        {C_TITLE, true, {"4", "2", "6", "1", "5", "3"}},  // case-folded; empty first
        {C_TITLE, false, {"3", "1", "5", "2", "6", "4"}},
    };
    const QStringList start = model->ids();
    for (const Case& c : cases) {
        // Every case starts from the same order, so stability is checked against it.
        model->set_rows({});
        model->set_rows({
            record(1, "b", "4,5", 10, 100),
            record(2, "A", "", "1.234", std::nullopt),
            record(3, "c", 3, 7, 5),
            record(4, "", "abc", 7, std::nullopt),
            record(5, "B", 4.5, 200, 400),
            record(6, "a", 0, 10, 5),
        });
        ASSERT_EQ(model->ids(), start);
        model->sort_by(c.column, c.ascending);
        EXPECT_EQ(model->ids(), c.ids) << c.column << (c.ascending ? " asc" : " desc");
    }
}

TEST_F(BizModelTest, SortMovesPersistentIndexesWithTheirRows) {
    model->set_rows({record(1, "b"), record(2, "c"), record(3, "a")});
    const QPersistentModelIndex kept(model->index(2, 4));
    QSignalSpy before(model.get(), &QAbstractItemModel::layoutAboutToBeChanged);
    QSignalSpy after(model.get(), &QAbstractItemModel::layoutChanged);
    model->sort_by(C_TITLE, true);
    EXPECT_EQ(before.count(), 1);
    EXPECT_EQ(after.count(), 1);
    EXPECT_EQ(kept.row(), 0);
    EXPECT_EQ(kept.column(), 4);
    model->sort_by(C_TITLE, false);
    EXPECT_EQ(kept.row(), 2);
    model->sort_by(42, true);  // no such column: nothing happens
    EXPECT_EQ(after.count(), 2);
}

}  // namespace
}  // namespace qv::data_viewer

namespace qv::data_viewer {
namespace {

TEST(PrepareRow, IsAPureFunctionOfRecordAndNow) {
    const Json record{{"id", 5},
                      {"title", "Fırın"},
                      {"raw_data", R"({"reviews": [{"When": "2 ay önce"}, {"published_at": "2026-01-10T09:00:00Z"}]})"},
                      {"created_at", "2026-03-20 10:00:00"}};
    const auto at = [](int y, unsigned m, unsigned d) { return *freshness::make_local(y, m, d, 12); };
    // "2 ay önce" counts back from created_at to 19 January, later than the exact 10 January.
    const PreparedRow soon = prepare(record, at(2026, 1, 25));
    EXPECT_EQ(soon.fresh.level, freshness::Level::fresh);
    EXPECT_EQ(soon.fresh.label, QStringLiteral("6 gün"));
    EXPECT_EQ(soon.title, QStringLiteral("Fırın"));
    const PreparedRow later = prepare(record, at(2027, 6, 1));
    EXPECT_EQ(later.fresh.level, freshness::Level::old);
    EXPECT_EQ(later.fresh.label, QStringLiteral("1 yıl+"));
    EXPECT_EQ(prepare(Json::array(), at(2026, 1, 1)).fresh.level, freshness::Level::unknown);
}

}  // namespace
}  // namespace qv::data_viewer
