// The globe page's layout (assets/globe/layout.js) run in a JavaScript engine on screen positions.
#include <QFile>
#include <QJSEngine>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "qv_test_paths.h"

namespace {

using Json = nlohmann::json;

// A place's screen position and the pixel width of its name label.
struct Place {
    double x, y, width;
};

// Each test loads `layout.js` into its own `QJSEngine`. `arrange` then runs
// `QuorvaneLayout.arrange` on the places and reads back `groups` (members and rect), `alone`,
// `named`, and `labels` in the same order as `named`.
class GlobeLayout : public ::testing::Test {
protected:
    void SetUp() override {
        QFile file(QStringLiteral(QV_TEST_SOURCE_DIR "/../assets/globe/layout.js"));
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        // Passing the file name makes script errors point at `layout.js`.
        const QJSValue loaded = engine_.evaluate(QString::fromUtf8(file.readAll()), file.fileName());
        ASSERT_FALSE(loaded.isError()) << loaded.toString().toStdString();
    }

    // The page's own settings: badges of 34/40/48 px, 13 px points, 22 px names 11 px right of their point.
    Json arrange(const std::vector<Place>& places) {
        Json list = Json::array();
        for (const Place& p : places) list.push_back({{"x", p.x}, {"y", p.y}, {"width", p.width}});
        // The places are pasted in as their JSON text, which JavaScript reads as an array literal.
        // The result is sent back through `JSON.stringify`.
        const QString script = QStringLiteral(
                                   "JSON.stringify(QuorvaneLayout.arrange(%1, {range: 44, pointSize: 13, labelX: 11, "
                                   "labelHeight: 22, gap: 3, badgeSize: function (n) { return n < 10 ? 34 : n < 100 "
                                   "? 40 : 48; }}))")
                                   .arg(QString::fromStdString(list.dump()));
        const QJSValue out = engine_.evaluate(script);
        EXPECT_FALSE(out.isError()) << out.toString().toStdString();
        // If evaluation failed, the error text is not JSON and the parse throws. The `EXPECT`
        // above has already recorded the message by then.
        return Json::parse(out.toString().toStdString());
    }

    QJSEngine engine_;
};

struct Rect {
    double x, y, w, h;
};
// Layout rectangles use the keys "w" and "h", not "width".
Rect rect_of(const Json& r) { return {r["x"], r["y"], r["w"], r["h"]}; }
bool overlaps(const Rect& a, const Rect& b) {
    // Strict comparisons, so rectangles that only share an edge do not overlap. For example, a at
    // x 0 with w 10 and b at x 10 give 10 < 10, which is false.
    return a.x < b.x + b.w && b.x < a.x + a.w && a.y < b.y + b.h && b.y < a.y + a.h;
}
std::vector<int> ints(const Json& list) { return list.get<std::vector<int>>(); }
std::vector<int> counts(const Json& layout) {
    std::vector<int> out;
    // Member counts of each group in output order. This is empty when no places were grouped.
    for (const Json& g : layout["groups"]) out.push_back(static_cast<int>(g["members"].size()));
    return out;
}

struct Case {
    const char* name;
    std::vector<Place> places;
    // `group_sizes` are the groups' member counts; `alone` and `named` are indices into `places`.
    std::vector<int> group_sizes, alone, named;
};

TEST_F(GlobeLayout, NamesOnlyBesideLonePointsWhereTheyCoverNothing) {
    // In the last case the two labels would collide and place 0 keeps its name because it comes
    // first. In the fourth case, place 0's name would cover the badge formed by places 1 and 2, so
    // it is dropped.
    const Case cases[] = {
        {"two places a few pixels apart share one badge and show no name", {{100, 100, 80}, {108, 104, 90}}, {2}, {},
         {}},
        {"places far apart stand alone with their names", {{100, 100, 80}, {100, 300, 80}, {600, 100, 80}}, {},
         {0, 1, 2}, {0, 1, 2}},
        {"a name that would run over a lone neighbour's point is left out", {{100, 100, 200}, {200, 104, 80}}, {},
         {0, 1}, {1}},
        {"a name that would cover a badge is left out", {{100, 300, 200}, {200, 300, 60}, {204, 304, 60}}, {2}, {0},
         {}},
        {"badges that would touch join into one", {{0, 200, 50}, {44, 200, 50}, {45, 200, 50}, {60, 200, 50}}, {4}, {},
         {}},
        {"a lone point under a badge joins it", {{300, 300, 50}, {340, 300, 50}, {345, 300, 50}}, {3}, {}, {}},
        {"the earlier place keeps a contested spot", {{100, 100, 60}, {40, 112, 120}}, {}, {0, 1}, {0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Json layout = arrange(c.places);
        EXPECT_EQ(counts(layout), c.group_sizes);
        EXPECT_EQ(ints(layout["alone"]), c.alone);
        EXPECT_EQ(ints(layout["named"]), c.named);
    }
}

// A city's worth of places at many zoom levels: every place drawn once, and no name over a badge, over
// another place's point or over another name, however dense.
TEST_F(GlobeLayout, NothingShownOverlapsAtAnyDensity) {
    // A fixed seed makes the 500 random places the same on every run.
    std::mt19937 random(65);
    for (const double spread : {150.0, 600.0, 1366.0, 4000.0}) {
        SCOPED_TRACE(spread);
        // Heights cover 0.55 of the spread, like a wide screen. A spread of 150 packs 500 places
        // into heavy overlap, while 4000 leaves most of them apart.
        std::uniform_real_distribution<double> x(0, spread), y(0, spread * 0.55), width(60, 220);
        std::vector<Place> places;
        for (int i = 0; i < 500; ++i) places.push_back({x(random), y(random), width(random)});
        const Json layout = arrange(places);

        std::multiset<int> drawn;
        std::vector<Rect> badges;
        for (const Json& g : layout["groups"]) {
            // A group always has at least two members; a single place is listed under `alone`.
            EXPECT_GE(g["members"].size(), 2u);
            for (int m : ints(g["members"])) drawn.insert(m);
            badges.push_back(rect_of(g["rect"]));
        }
        const std::vector<int> alone = ints(layout["alone"]);
        drawn.insert(alone.begin(), alone.end());
        EXPECT_EQ(drawn.size(), places.size());
        // The total equals the place count and so does the distinct count, so every place is drawn
        // exactly once, either in a group or alone.
        EXPECT_EQ(std::set<int>(drawn.begin(), drawn.end()).size(), places.size());

        const std::vector<int> named = ints(layout["named"]);
        ASSERT_EQ(layout["labels"].size(), named.size());
        for (std::size_t i = 0; i < named.size(); ++i) {
            // Only places that stand alone may carry a name.
            EXPECT_TRUE(std::count(alone.begin(), alone.end(), named[i]));
            const Rect label = rect_of(layout["labels"][i]);
            for (const Rect& badge : badges) EXPECT_FALSE(overlaps(label, badge));
            for (int other : alone) {
                if (other == named[i]) continue;
                const Place& p = places[static_cast<std::size_t>(other)];
                // A point is a 13 px square centred on the place, hence the offset of 6.5.
                EXPECT_FALSE(overlaps(label, {p.x - 6.5, p.y - 6.5, 13, 13})) << named[i] << " over " << other;
            }
            // Each pair of labels is checked once.
            for (std::size_t j = i + 1; j < named.size(); ++j)
                EXPECT_FALSE(overlaps(label, rect_of(layout["labels"][j])));
        }
        for (std::size_t a = 0; a < badges.size(); ++a)
            for (std::size_t b = a + 1; b < badges.size(); ++b) EXPECT_FALSE(overlaps(badges[a], badges[b]));
        if (spread >= 4000) {
            EXPECT_GT(named.size(), 100u);  // a wide view still names most places
        }
    }
}

}  // namespace
