/*
 * Keeps the rows of the live results table as prepared values and serves them to views by column
 * and role. Rows come in either all at once through set_rows, which resets the model, or through
 * delta, which removes rows whose id has gone and appends new ids while keeping the rows already
 * shown. Both paths build rows through prepare_cached, which remembers each id's freshness so a
 * record keeps the freshness it had when first seen. sort_by reorders the rows in place and moves
 * persistent indexes with them; update_emails patches only the email column.
 */
#include "app_qt/windows/data_viewer/biz_model.h"

#include <QColor>
#include <QFont>

#include <algorithm>
#include <cmath>
#include <numeric>
#include <optional>
#include <unordered_set>

#include "app/common/i18n.h"
#include "app/common/pytext.h"
#include "app_qt/core/theme.h"
#include "app_qt/windows/data_viewer/columns.h"

namespace qv::data_viewer {

namespace {

// Positions of the rows in sorted order: rows with a key stably sorted by it (descending reverses the
// comparison, so equal keys keep their order both ways), rows without one after them in their order.
template <class Key>
std::vector<int> order_by(const std::vector<std::optional<Key>>& keys, bool ascending) {
    std::vector<int> valued, rest;
    // Splits rows into those with a key and those without, keeping their original order within
    // each group.
    for (int i = 0; i < static_cast<int>(keys.size()); ++i) (keys[static_cast<std::size_t>(i)] ? valued : rest).push_back(i);
    std::stable_sort(valued.begin(), valued.end(), [&](int a, int b) {
        const Key& ka = *keys[static_cast<std::size_t>(a)];
        const Key& kb = *keys[static_cast<std::size_t>(b)];
        // Descending swaps the arguments rather than negating the result, so equal keys never
        // count as less and stable_sort keeps their order in both directions.
        return ascending ? ka < kb : kb < ka;
    });
    // Rows without a key go last whichever way the sort runs.
    valued.insert(valued.end(), rest.begin(), rest.end());
    return valued;
}

std::vector<int> sorted_order(const std::vector<PreparedRow>& rows, int column, bool ascending) {
    const std::size_t n = rows.size();
    switch (column) {
        case C_RATING: {
            std::vector<std::optional<double>> keys(n);
            for (std::size_t i = 0; i < n; ++i) {
                const std::optional<double> value = read_rating(rows[i].rating);
                // A NaN rating is left without a key, because NaN compares false both ways and
                // would break the sort's ordering.
                if (value && !std::isnan(*value)) keys[i] = value;
            }
            return order_by(keys, ascending);
        }
        case C_REV: {
            std::vector<std::optional<long long>> keys(n);
            for (std::size_t i = 0; i < n; ++i) keys[i] = rows[i].reviews_count;
            return order_by(keys, ascending);
        }
        case C_FRESH: {
            std::vector<std::optional<freshness::DateTime>> keys(n);
            for (std::size_t i = 0; i < n; ++i) keys[i] = rows[i].fresh.date;
            return order_by(keys, ascending);
        }
        default: {
            // Case-folded text in code point order (UTF-8 byte order).
            std::vector<std::optional<std::string>> keys(n);
            // Every row gets a key here, even for empty text, so the text columns never have rows
            // at the end. For example, "b", "A" and "a" fold to b, a and a, and sort ascending as
            // A, a, b.
            for (std::size_t i = 0; i < n; ++i) keys[i] = pytext::casefold(rows[i].text(column).toStdString());
            return order_by(keys, ascending);
        }
    }
}

// Text made only of whitespace counts as blank.
bool blank(const QString& text) { return pytext::strip(text.toStdString()).empty(); }

}  // namespace

BizModel::BizModel(QObject* parent)
    : QAbstractTableModel(parent),
      cell_font_(ui_kit::qfont(12, 400)),
      title_font_(ui_kit::qfont(12, 500)),
      header_font_(ui_kit::qfont(12, 600)) {
    for (const Column& col : COLUMNS) headers_ << QString::fromStdString(qv::tr(col.header));
}

int BizModel::rowCount(const QModelIndex& parent) const {
    // The table is flat: an index with a valid parent has no children.
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

int BizModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : COLUMN_COUNT; }

QVariant BizModel::headerData(int section, Qt::Orientation orientation, int role) const {
    // Only horizontal headers in the column range have data; vertical headers fall back to the
    // view's defaults.
    if (orientation != Qt::Horizontal || section < 0 || section >= COLUMN_COUNT) return {};
    switch (role) {
        case Qt::DisplayRole: return headers_.at(section);
        case Qt::FontRole: return header_font_;
        case Qt::TextAlignmentRole: return QVariant::fromValue(Qt::Alignment(Qt::AlignLeft | Qt::AlignVCenter));
        default: return {};
    }
}

QVariant BizModel::data(const QModelIndex& index, int role) const {
    // Invalid, nested or out-of-range indexes return an empty QVariant rather than reading past
    // rows_.
    if (!index.isValid() || index.parent().isValid() || index.row() >= rowCount() || index.column() >= COLUMN_COUNT)
        return {};
    const PreparedRow& row = rows_[static_cast<std::size_t>(index.row())];
    const int col = index.column();
    switch (role) {
        case Qt::DisplayRole: return display(row, col);
        // UserRole hands out the whole prepared row as a value.
        case Qt::UserRole: return QVariant::fromValue(row);
        case Qt::FontRole: return col == C_TITLE ? title_font_ : cell_font_;
        case Qt::ForegroundRole:
            // Title and review-count cells use the ink colour; all other cells use the sub colour.
            return QColor(ui_kit::c(col == C_TITLE || col == C_REV ? QStringLiteral("ink") : QStringLiteral("sub")));
        default: return {};
    }
}

QString BizModel::display(const PreparedRow& row, int column) { return row.text(column); }

const PreparedRow* BizModel::row_at(int i) const {
    // Out-of-range positions, including negative ones, give null instead of a row.
    if (i < 0 || i >= static_cast<int>(rows_.size())) return nullptr;
    return &rows_[static_cast<std::size_t>(i)];
}

QStringList BizModel::ids() const {
    QStringList out;
    out.reserve(static_cast<qsizetype>(rows_.size()));
    for (const PreparedRow& row : rows_) out << QString::fromStdString(id_text(row.id));
    return out;
}

namespace {

template <class T>
T* at_or_null(std::vector<T>* list, std::size_t i) {
    // A null list or an index past its end gives null, so callers need not check how many prepared
    // rows were passed.
    return list && i < list->size() ? &(*list)[i] : nullptr;
}

}  // namespace

// Cached freshness wins. A ready row whose id is already cached keeps its own fields but gets the
// cached freshness. A ready row whose id is new seeds the cache with its freshness. Without a
// ready row, the measured value is used, or freshness is computed now. Records without an id are
// never cached.
PreparedRow BizModel::prepare_cached(const Json& record, const std::optional<FreshInfo>* measured,
                                     std::optional<PreparedRow>* ready) {
    std::string key;
    if (record.is_object())
        if (const auto it = record.find("id"); it != record.end()) key = id_text(*it);
    const bool have_row = ready && *ready;
    if (!key.empty()) {
        if (const auto hit = fresh_cache_.find(key); hit != fresh_cache_.end()) {
            if (!have_row) return make_row(record, hit->second);
            PreparedRow row = std::move(**ready);
            row.fresh = hit->second;
            return row;
        }
    }
    if (have_row) {
        if (!key.empty()) fresh_cache_.emplace(std::move(key), (*ready)->fresh);
        return std::move(**ready);
    }
    FreshInfo info = measured && *measured ? **measured : fresh_of(record, freshness::now_local());
    if (!key.empty()) fresh_cache_.emplace(std::move(key), info);
    return make_row(record, std::move(info));
}

void BizModel::set_rows(const std::vector<Json>& records, const Measured& measured) {
    set_rows_impl(records, &measured, nullptr);
}

void BizModel::set_rows(const std::vector<Json>& records, Prepared&& prepared) {
    set_rows_impl(records, nullptr, &prepared);
}

void BizModel::set_rows_impl(const std::vector<Json>& records, const Measured* measured, Prepared* prepared) {
    beginResetModel();
    // The cache is dropped all at once when it grows past the limit, before the rows are rebuilt,
    // so the new rows fill it again.
    if (fresh_cache_.size() > FRESH_CACHE_LIMIT) fresh_cache_.clear();
    rows_.clear();
    rows_.reserve(records.size());
    // Measured entries past the end of the list count as missing.
    for (std::size_t i = 0; i < records.size(); ++i)
        rows_.push_back(prepare_cached(records[i], measured && i < measured->size() ? &(*measured)[i] : nullptr,
                                       at_or_null(prepared, i)));
    endResetModel();
}

bool BizModel::delta(const std::vector<Json>& records, const Measured& measured) {
    return delta_impl(records, &measured, nullptr);
}

bool BizModel::delta(const std::vector<Json>& records, Prepared&& prepared) {
    return delta_impl(records, nullptr, &prepared);
}

// Returns false before touching any rows if any record lacks an id or has an empty one.
bool BizModel::delta_impl(const std::vector<Json>& records, const Measured* measured, Prepared* prepared) {
    std::vector<std::string> incoming;
    incoming.reserve(records.size());
    for (const Json& record : records) {
        const auto it = record.is_object() ? record.find("id") : record.end();
        if (it == record.end() || it->is_null()) return false;
        std::string id = id_text(*it);
        if (id.empty()) return false;
        incoming.push_back(std::move(id));
    }
    const std::unordered_set<std::string> wanted(incoming.begin(), incoming.end());
    // Removes rows from the back so the positions of rows not yet visited stay valid. Each removal
    // is announced on its own.
    for (int i = static_cast<int>(rows_.size()) - 1; i >= 0; --i) {
        if (wanted.contains(id_text(rows_[static_cast<std::size_t>(i)].id))) continue;
        beginRemoveRows({}, i, i);
        rows_.erase(rows_.begin() + i);
        endRemoveRows();
    }
    std::unordered_set<std::string> present;
    for (const PreparedRow& row : rows_) present.insert(id_text(row.id));
    std::vector<PreparedRow> added;
    // An id already shown, or one repeated in the input, is skipped. Existing rows are not
    // refreshed from the new records, and new rows are appended at the end without sorting.
    for (std::size_t k = 0; k < records.size(); ++k)
        if (present.insert(incoming[k]).second)
            added.push_back(prepare_cached(records[k], measured && k < measured->size() ? &(*measured)[k] : nullptr,
                                           at_or_null(prepared, k)));
    if (!added.empty()) {
        const int first = static_cast<int>(rows_.size());
        beginInsertRows({}, first, first + static_cast<int>(added.size()) - 1);
        for (PreparedRow& row : added) rows_.push_back(std::move(row));
        endInsertRows();
    }
    return true;
}

std::pair<int, int> BizModel::update_emails(const QHash<QString, QString>& addresses) {
    // With nothing to apply, or no rows, it reports no changes.
    if (addresses.isEmpty() || rows_.empty()) return {0, 0};
    std::vector<int> changed;
    int filled = 0;
    for (std::size_t i = 0; i < rows_.size(); ++i) {
        PreparedRow& row = rows_[i];
        const auto it = addresses.constFind(QString::fromStdString(id_text(row.id)));
        // Ids not in the map and addresses that are already equal are skipped, so they send no
        // notice.
        if (it == addresses.constEnd() || it.value() == row.email) continue;
        // Counts only addresses written into a cell that was blank.
        if (blank(row.email)) ++filled;
        row.email = it.value();
        changed.push_back(static_cast<int>(i));
    }
    // One notice per cell: a view repaints a single changed cell where it shows, but the whole viewport
    // for a range, even a range of rows far off screen.
    for (const int row : changed) emit dataChanged(index(row, C_EMAIL), index(row, C_EMAIL), {Qt::DisplayRole});
    // The first number is the count of cells changed, the second how many of those were blank
    // before.
    return {static_cast<int>(changed.size()), filled};
}

void BizModel::sort_by(int column, bool ascending) {
    if (column < 0 || column >= COLUMN_COUNT) return;
    emit layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
    std::vector<int> order;
    // If building the keys throws, it sorts by the raw, unfolded text of the column instead.
    try {
        order = sorted_order(rows_, column, ascending);
    } catch (const std::exception&) {
        std::vector<std::optional<std::string>> keys(rows_.size());
        for (std::size_t i = 0; i < rows_.size(); ++i) keys[i] = rows_[i].text(column).toStdString();
        order = order_by(keys, ascending);
    }
    // new_pos maps each old row to its new position. For example, order [2,0,1] gives
    // new_pos[2]=0, new_pos[0]=1 and new_pos[1]=2.
    std::vector<int> new_pos(rows_.size());
    std::vector<PreparedRow> sorted;
    sorted.reserve(rows_.size());
    for (std::size_t k = 0; k < order.size(); ++k) {
        new_pos[static_cast<std::size_t>(order[k])] = static_cast<int>(k);
        sorted.push_back(std::move(rows_[static_cast<std::size_t>(order[k])]));
    }
    rows_ = std::move(sorted);
    const QModelIndexList from = persistentIndexList();
    QModelIndexList to;
    to.reserve(from.size());
    for (const QModelIndex& old : from)
        to << index(new_pos[static_cast<std::size_t>(old.row())], old.column());
    // Moves persistent indexes, such as a selection, to the rows' new places so they stay on the
    // same records.
    changePersistentIndexList(from, to);
    emit layoutChanged({}, QAbstractItemModel::VerticalSortHint);
}

void BizModel::retranslate() {
    // Rebuilds the headers from the translated column titles, then tells views that every header
    // changed.
    headers_.clear();
    for (const Column& col : COLUMNS) headers_ << QString::fromStdString(qv::tr(col.header));
    emit headerDataChanged(Qt::Horizontal, 0, COLUMN_COUNT - 1);
}

}  // namespace qv::data_viewer
