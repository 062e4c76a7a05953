#pragma once
// The prepared row of the results table: what one business record shows, computed once when the row
// enters the model. Everything here is a pure function of its arguments and may run on any thread.
#include <QFont>
#include <QGlyphRun>
#include <QList>
#include <QMetaType>
#include <QPointF>
#include <QSizeF>
#include <QString>

#include <array>
#include <memory>
#include <optional>
#include <string>

#include "app/common/pyjson.h"
#include "app/freshness/freshness.h"

namespace qv::data_viewer {

// The freshness of a record's newest review, measured once.
struct FreshInfo {
    std::optional<freshness::DateTime> date;
    freshness::Level level = freshness::Level::unknown;
    std::string emoji;  // kept, never shown
    QString label;      // "2 hafta", "1 yıl+", "—"
};

// One line of a cell laid out for painting, kept so that a repaint draws its glyphs without shaping the
// text again. Valid for its text in its font in a box of its size.
struct ShapedLine {
    QString text;
    QFont font;
    QSizeF box;
    std::uint64_t fonts = 0;  // the painter's font generation it was laid out under
    QPointF offset;           // from the box's top left to the glyphs' origin
    QList<QGlyphRun> runs;
    bool clip = false;        // the line overflows its box
};

// The laid-out lines of one row: a line per column and the avatar's letter.
struct ShapedRow {
    std::array<ShapedLine, 9> cells;
    ShapedLine letter;
};

struct PreparedRow {
    Json id;  // the record's id as stored (null when it has none)
    QString title, category, address, phone, website, email;
    Json rating;  // as stored (number or text); "" when missing, empty or zero
    long long reviews_count = 0;
    FreshInfo fresh;
    // Made by the painter on first use, on the GUI thread only; copies of the row share it.
    mutable std::shared_ptr<ShapedRow> shaped;

    // The cell of a column by its key, as the model shows it (see display()).
    QString text(int column) const;
};

// The freshness of a record at `now`: its newest review (raw_data, created_at as the reference of relative
// dates), that date's level and badge. Unreadable data gives the unknown level.
FreshInfo fresh_of(const Json& record, freshness::DateTime now);

// The row of a record with freshness already known.
PreparedRow make_row(const Json& record, FreshInfo fresh);
// The row of a record at `now`.
PreparedRow prepare(const Json& record, freshness::DateTime now);

// A review count as an integer: numbers cut to their whole part, texts of digits read, everything else 0
// (a thousands point as in "1.234" included).
long long read_count(const Json& value);
// A rating as a number, a decimal comma read as a point; none for an empty or unreadable value.
std::optional<double> read_rating(const Json& value);
// The id as text ("" for none): the key of the model's id lookups.
std::string id_text(const Json& id);

}  // namespace qv::data_viewer

Q_DECLARE_METATYPE(qv::data_viewer::PreparedRow)
