#pragma once
// The row model of the live results table: one prepared row per record of the page on display, the
// freshness of each record cached by id, in-place e-mail updates, the merge of a re-read page and sorting.
// GUI thread only.
#include <QAbstractTableModel>
#include <QFont>
#include <QHash>
#include <QStringList>

#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "app/common/pyjson.h"
#include "app_qt/windows/data_viewer/rows.h"

namespace qv::data_viewer {

class BizModel : public QAbstractTableModel {
    Q_OBJECT
public:
    // The freshness cache is emptied by set_rows once it holds more than this many records.
    static constexpr std::size_t FRESH_CACHE_LIMIT = 5000;

    explicit BizModel(QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;

    // The display text of a cell.
    static QString display(const PreparedRow& row, int column);

    // The prepared row at position i, or none.
    const PreparedRow* row_at(int i) const;
    // The ids of all rows as text, in row order.
    QStringList ids() const;

    // The freshness of each record measured beforehand (on a worker), none where not: used for records
    // the cache does not hold yet, so the GUI thread need not read their raw data.
    using Measured = std::vector<std::optional<FreshInfo>>;

    // Whole rows prepared beforehand (on a worker), none where not: a record the freshness cache holds
    // takes the cached freshness instead of the prepared one.
    using Prepared = std::vector<std::optional<PreparedRow>>;

    // Replaces every row (a model reset).
    void set_rows(const std::vector<Json>& records, const Measured& measured = {});
    void set_rows(const std::vector<Json>& records, Prepared&& prepared);
    // Merges a re-read page: rows no longer there go, new records are appended after the others, rows on
    // both sides keep their values. False, changing nothing, when a record has no id.
    bool delta(const std::vector<Json>& records, const Measured& measured = {});
    bool delta(const std::vector<Json>& records, Prepared&& prepared);
    // Record id (as text) -> address; returns (rows changed, of them rows whose e-mail was blank).
    std::pair<int, int> update_emails(const QHash<QString, QString>& addresses);
    // Sorts the rows by a column; stable in both directions.
    void sort_by(int column, bool ascending);
    // Re-reads the headers in the active language.
    void retranslate();

    std::size_t fresh_cache_size() const { return fresh_cache_.size(); }

private:
    PreparedRow prepare_cached(const Json& record, const std::optional<FreshInfo>* measured,
                               std::optional<PreparedRow>* ready = nullptr);
    void set_rows_impl(const std::vector<Json>& records, const Measured* measured, Prepared* prepared);
    bool delta_impl(const std::vector<Json>& records, const Measured* measured, Prepared* prepared);

    std::vector<PreparedRow> rows_;
    QStringList headers_;
    // Asked for once per painted cell: made once.
    QFont cell_font_, title_font_, header_font_;
    std::unordered_map<std::string, FreshInfo> fresh_cache_;
};

}  // namespace qv::data_viewer
