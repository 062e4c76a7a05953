/*
 * Narrows or widens an export run against what the user already has, then passes the result to the
 * funnel. prepare_compare gathers its sources in a fixed order: keys from the export history,
 * compact rows of chosen earlier sessions that are not being exported now, and, in new-only mode,
 * keys read from files. It then keeps one current row per business key. In new-only mode it splits
 * those rows into ones to export and ones already known. In merge mode it lines current rows up
 * with one earlier entry per key, fills their blanks and appends earlier-only rows marked old.
 * build_export_compare runs that preparation, runs build_export over its rows and attaches the
 * statistics.
 */
#include "app/custom_export/compare.h"

#include <SQLiteCpp/SQLiteCpp.h>

#include <algorithm>
#include <filesystem>
#include <unordered_map>
#include <unordered_set>

#include "app/common/i18n.h"
#include "app/common/pytext.h"
#include "app/custom_export/batching.h"
#include "app/db_manager/connection.h"
#include "app/db_manager/reads.h"
#include "app/export_history/export_history.h"
#include "app/export_manager/export_errors.h"
#include "app/key_files/key_files.h"

namespace qv::custom_export {

namespace {

// Number of current rows handled between cancellation checks in the per-key pass.
constexpr std::size_t kCheckEvery = 2000;

// Exact string match of the source name against the options' list; an empty list matches nothing.
bool has_source(const ExportOptions& options, std::string_view source) {
    return std::find(options.compare_sources.begin(), options.compare_sources.end(), source) !=
           options.compare_sources.end();
}

// An empty probe never cancels; a probe that answers true ends the run through ExportCancelled.
void check(const CancelProbe& cancel) {
    if (cancel && cancel()) throw export_manager::ExportCancelled();
}

// Accepts integers, floats with no fractional part and strings holding one integer after trimming.
// Any other element makes the whole result nullopt, so one bad item spoils the list. Example: [1,
// 2.0, " 3 "] gives {1, 2, 3}, while [1, 2.5] gives nullopt.
std::optional<std::vector<std::int64_t>> int_list(const Json& value) {
    if (!value.is_array()) return std::nullopt;
    std::vector<std::int64_t> out;
    for (const Json& item : value) {
        if (item.is_number_integer()) {
            out.push_back(item.get<std::int64_t>());
        } else if (item.is_number_float() && item.get<double>() == static_cast<double>(static_cast<std::int64_t>(item.get<double>()))) {
            out.push_back(static_cast<std::int64_t>(item.get<double>()));
        } else if (item.is_string()) {
            const std::string text = pytext::strip(item.get_ref<const std::string&>());
            std::size_t used = 0;
            try {
                // stoll throws when there are no leading digits or the value is out of range; both
                // are caught below.
                const long long v = std::stoll(text, &used);
                // The whole trimmed text must be consumed, so "12 34" or "12a" is rejected rather
                // than read as 12.
                if (used != text.size()) return std::nullopt;
                out.push_back(v);
            } catch (const std::exception&) {
                return std::nullopt;
            }
        } else {
            return std::nullopt;
        }
    }
    return out;
}

// The current row with its blanks filled from the earlier row; carries the earlier id either way.
// `info` is replaced by the earlier RecInfo when only the earlier record has raw data.
CompactRecord compact_fill(const CompactRecord& current, const CompactRecord& earlier, RecInfo& info,
                           const RecInfo& earlier_info, bool& took) {
    // Every change goes to this copy through `out`; `current` stays as given and is still read for
    // its noraw flag below.
    CompactRecord copy(current);
    CompactRecord* out = &copy;
    took = false;
    // A field is taken only when the current text is blank and the earlier one is not, so the
    // current record wins wherever it has a value.
    for (const Text field : {Text::title, Text::address, Text::phone, Text::website, Text::email,
                             Text::google_maps_link, Text::place_id}) {
        if (blank(out->text(field)) && !blank(earlier.text(field))) {
            out->set_text(field, earlier.text(field));
            took = true;
        }
    }
    if (blank(out->category_text()) && !blank(earlier.category_text())) {
        out->category = earlier.category;
        took = true;
    }
    if (!out->rating && earlier.rating) {
        out->rating = earlier.rating;
        took = true;
    }
    if (!out->reviews_count && earlier.reviews_count) {
        out->reviews_count = earlier.reviews_count;
        took = true;
    }
    // Only here is `info` overwritten. The latest review date and the RecInfo travel together from
    // the earlier record, so the location data matches the record that has raw data.
    if (current.noraw && !earlier.noraw) {
        out->latest = earlier.latest;
        info = earlier_info;
        took = true;
    }
    // old_id is set even when `took` stays false, so every merged row points back to its earlier
    // record.
    out->old_id = earlier.id;
    return copy;
}

// Copy flagged old; used for earlier rows that enter a merge result without a current counterpart.
CompactRecord as_old(const CompactRecord& row) {
    CompactRecord out(row);
    out.old = true;
    return out;
}

}  // namespace

// A history_ids of none becomes JSON null. That is kept distinct from an empty array, which reads
// back as an empty list and turns the history off.
Json to_dict(const CompareSelection& selection) {
    Json map = Json::object();
    map["history_ids"] = selection.history_ids ? Json(*selection.history_ids) : Json();
    map["session_ids"] = selection.session_ids;
    map["files"] = selection.files;
    return map;
}

// Missing or null keys keep their defaults. Any present but malformed value returns the empty
// selection instead of a partial one.
CompareSelection selection_from_dict(const Json& map) {
    CompareSelection out;
    if (!map.is_object()) return {};
    if (const auto it = map.find("history_ids"); it != map.end() && !it->is_null()) {
        auto ids = int_list(*it);
        if (!ids) return {};
        out.history_ids = std::move(*ids);
    }
    if (const auto it = map.find("session_ids"); it != map.end() && !it->is_null()) {
        auto ids = int_list(*it);
        if (!ids) return {};
        out.session_ids = std::move(*ids);
    }
    if (const auto it = map.find("files"); it != map.end() && !it->is_null()) {
        if (!it->is_array()) return {};
        for (const Json& file : *it) {
            if (!file.is_string()) return {};
            out.files.push_back(file.get<std::string>());
        }
    }
    return out;
}

// Comparison needs filtered output, a mode of new or merge, and at least one chosen source.
bool compare_active(const ExportOptions& options) {
    return !options.all_records && (options.compare_mode == M_NEW || options.compare_mode == M_MERGE) &&
           !options.compare_sources.empty();
}

Prepared prepare_compare(const Rows& rows, const Infos& infos, const ExportOptions& options,
                         const std::optional<CompareSelection>& selection,
                         const std::vector<std::int64_t>& current_sessions, const CancelProbe& cancel) {
    Prepared out;
    CompareStats& stats = out.stats;
    stats.mode = options.compare_mode;
    // new_in counts the rows as given, before duplicates are removed.
    stats.new_in = static_cast<std::int64_t>(rows.size());
    // Without a selection the defaults apply: history_ids none, so the whole history, and no
    // sessions or files.
    const CompareSelection chosen = selection.value_or(CompareSelection{});
    const bool new_only = options.compare_mode == M_NEW;

    // History.
    export_history::KeyMap history;
    // The history is read only when chosen. An explicit empty id list turns it off; nullopt ids
    // are passed on as they are.
    if (has_source(options, S_HISTORY) && !(chosen.history_ids && chosen.history_ids->empty()))
        history = export_history::load_items(chosen.history_ids, cancel);
    stats.history_keys = static_cast<std::int64_t>(history.size());
    check(cancel);

    // Earlier sessions.
    RowList earlier_rows = std::make_shared<const Rows>();
    InfoList earlier_infos = std::make_shared<const Infos>();
    // Sessions that are part of the current export are counted in skipped_same and never loaded,
    // so the run is not compared with itself.
    if (has_source(options, S_SESSIONS) && !chosen.session_ids.empty()) {
        std::vector<std::int64_t> sessions;
        for (const std::int64_t s : chosen.session_ids) {
            if (std::find(current_sessions.begin(), current_sessions.end(), s) != current_sessions.end()) {
                ++stats.skipped_same;
            } else {
                sessions.push_back(s);
            }
        }
        if (!sessions.empty()) {
            Loaded loaded = load_compact(sessions, {}, cancel);
            // If any earlier session fails to load, the whole comparison is refused rather than
            // run against a partial set.
            if (!loaded.failed.empty())
                throw CompareError(tr("Eski taramalardan {k} tanesi okunamadı; karşılaştırma yapılmadı.",
                                      {{"k", std::to_string(loaded.failed.size())}}));
            earlier_rows = loaded.rows;
            earlier_infos = loaded.facets.infos;
        }
    }
    stats.session_rows = static_cast<std::int64_t>(earlier_rows->size());

    // Key files.
    std::unordered_set<std::uint64_t> file_keys;
    // Key files only add keys to test against, so they are read only in new-only mode.
    if (new_only && has_source(options, S_FILE) && !chosen.files.empty()) {
        std::vector<key_files::FileKeys> files;
        try {
            files = key_files::read_files(chosen.files, {}, cancel);
        } catch (const key_files::KeyFilesCancelled&) {
            throw export_manager::ExportCancelled();
        }
        // Errors from all files are collected, one bulleted line per file name, and any error
        // aborts the comparison.
        std::string failures;
        for (const auto& file : files) {
            if (file.error.empty()) continue;
            failures += "\n   • " + std::filesystem::path(file.path).filename().string() + ": " + file.error;
        }
        if (!failures.empty()) throw CompareError(tr("Karşılaştırma dosyası kullanılamadı:") + "\n" + failures);
        for (auto& file : files) {
            stats.files.push_back({file.path, static_cast<std::int64_t>(file.keys.size()), file.rows, file.keyless});
            // Statistics are recorded before merge, because merge moves keys out of file.keys and
            // would leave its size wrong.
            file_keys.merge(file.keys);
        }
    }

    // One current row per business key.
    out.rows.share(rows);
    out.matched.share(rows);
    std::vector<Row> kept;
    Infos kept_infos;
    std::vector<std::optional<std::uint64_t>> kept_keys;
    std::unordered_map<std::uint64_t, std::size_t> position;
    // Keyless rows are always kept. A repeated key is counted in dups and replaces the kept row in
    // the first row's position only on a strictly higher row_score, so ties keep the first.
    // Example: A(key 7, no e-mail) then B(key 7, e-mail) keeps B where A stood, with dups = 1.
    for (std::size_t i = 0; i < rows.size(); ++i) {
        if (i % kCheckEvery == 0) check(cancel);
        const Row row = rows[i];
        // Rows beyond the end of `infos` get an empty RecInfo.
        const RecInfo& info = i < infos.size() ? infos[i] : RecInfo{};
        if (!row->bk) {
            ++stats.keyless_new;
        } else if (const auto it = position.find(*row->bk); it != position.end()) {
            ++stats.dups;
            if (row_score(*row) > row_score(*kept[it->second])) {
                kept[it->second] = row;
                kept_infos[it->second] = info;
            }
            continue;
        } else {
            position.emplace(*row->bk, kept.size());
        }
        kept.push_back(row);
        kept_infos.push_back(info);
        kept_keys.push_back(row->bk);
    }
    position.clear();

    // New-only mode: kept rows whose key is known to any source become `matched`, the rest are
    // exported; keyless rows are never matched.
    if (new_only) {
        std::unordered_set<std::uint64_t> other;  // earlier keys that the history lacks
        for (const std::uint64_t key : file_keys)
            if (!history.contains(key)) other.insert(key);
        for (const Row& row : *earlier_rows)
            if (row->bk && !history.contains(*row->bk)) other.insert(*row->bk);
        // `other` holds only keys missing from the history, so each distinct earlier key is
        // counted once.
        stats.old_keys = static_cast<std::int64_t>(history.size() + other.size());
        for (std::size_t i = 0; i < kept.size(); ++i) {
            const auto& key = kept_keys[i];
            // Matched rows are collected even when no matched file is asked for;
            // build_export_compare decides whether to use them.
            if (key && (history.contains(*key) || other.count(*key))) {
                out.matched.push_back(kept[i]);
                out.matched_infos.push_back(std::move(kept_infos[i]));
            } else {
                out.rows.push_back(kept[i]);
                out.infos.push_back(std::move(kept_infos[i]));
            }
        }
        stats.matched = static_cast<std::int64_t>(out.matched.size());
        stats.after = static_cast<std::int64_t>(out.rows.size());
        return out;
    }

    // Merge: one earlier entry per business key, in the order keys were first met.
    struct Entry {
        std::uint64_t key = 0;
        std::optional<std::int64_t> id;
        Row row = nullptr;
        RecInfo info;
    };
    // Earlier rows will be pushed into out.rows as well, so their storage is shared too.
    out.rows.share(*earlier_rows);
    std::vector<Entry> entries;
    std::unordered_map<std::uint64_t, std::size_t> entry_of;
    std::vector<std::size_t> keyless_earlier;
    // For a repeated key among earlier rows, the row whose id compares greater replaces the entry.
    // Keyless earlier rows are only remembered by position and appended at the very end.
    for (std::size_t i = 0; i < earlier_rows->size(); ++i) {
        const Row row = (*earlier_rows)[i];
        const RecInfo& info = i < earlier_infos->size() ? (*earlier_infos)[i] : RecInfo{};
        if (!row->bk) {
            keyless_earlier.push_back(i);
            continue;
        }
        const auto [it, inserted] = entry_of.emplace(*row->bk, entries.size());
        if (inserted) {
            entries.push_back({*row->bk, row->id, row, info});
        } else if (row->id > entries[it->second].id.value_or(INT64_MIN)) {
            entries[it->second] = {*row->bk, row->id, row, info};
        }
    }
    // History keys join the same map. A history business id greater than the entry's id replaces
    // the entry without a row, so that record is fetched by id below; a history item without an id
    // adds an entry only for a new key.
    for (std::size_t i = 0; i < history.size(); ++i) {
        const std::uint64_t key = history.key_at(i);
        const auto business_id = history.business_id_at(i);
        const auto [it, inserted] = entry_of.emplace(key, entries.size());
        if (inserted) {
            entries.push_back({key, business_id, nullptr, {}});
        } else if (business_id && *business_id > entries[it->second].id.value_or(INT64_MIN)) {
            entries[it->second] = {key, business_id, nullptr, {}};
        }
    }
    // Entries without a row: their records fetched by id, kept only when the key is still theirs.
    std::vector<std::size_t> to_fetch;
    // Only entries with an id and no row can be fetched; rowless entries without an id stay
    // rowless.
    for (std::size_t i = 0; i < entries.size(); ++i)
        if (!entries[i].row && entries[i].id) to_fetch.push_back(i);
    if (!to_fetch.empty()) {
        SQLite::Database db = db_manager::get_connection();
        CategoryPool pool;
        // Ids are fetched kFetchBatch at a time over one connection, with a cancellation check per
        // batch.
        for (std::size_t start = 0; start < to_fetch.size(); start += kFetchBatch) {
            check(cancel);
            const std::size_t stop = std::min(to_fetch.size(), start + kFetchBatch);
            std::vector<Json> ids;
            for (std::size_t j = start; j < stop; ++j) ids.emplace_back(*entries[to_fetch[j]].id);
            const auto fetched = db_manager::get_businesses_by_ids(ids, &db, kFetchBatch);
            for (std::size_t j = start; j < stop; ++j) {
                Entry& entry = entries[to_fetch[j]];
                const auto found = fetched.find(*entry.id);
                // An id no longer in the store leaves the entry rowless; it is counted as
                // missing_old later.
                if (found == fetched.end()) continue;
                auto [compact, info] = compact_record(found->second, &pool);
                // A record whose business key differs from the entry's key is not used, and the
                // entry stays rowless.
                if (compact.bk != entry.key) continue;
                // keep stores the new compact record in out.rows' own storage and returns a row
                // pointing at it.
                entry.row = out.rows.keep(std::move(compact));
                entry.info = std::move(info);
            }
        }
    }
    // Counts every entry, including those that stayed rowless.
    stats.old_keys = static_cast<std::int64_t>(entries.size());

    // Marks the entries that a current row already covers, so they are not appended again as old
    // rows.
    std::vector<bool> current_has(entries.size(), false);
    // Current rows come first, in kept order. A matched key counts in `both` even when its entry
    // has no row; only an entry with a row can fill blanks.
    for (std::size_t i = 0; i < kept.size(); ++i) {
        RecInfo info = std::move(kept_infos[i]);
        Row row = kept[i];
        if (kept_keys[i]) {
            if (const auto it = entry_of.find(*kept_keys[i]); it != entry_of.end()) {
                current_has[it->second] = true;
                ++stats.both;
                const Entry& entry = entries[it->second];
                if (entry.row) {
                    bool took = false;
                    row = out.rows.keep(compact_fill(*row, *entry.row, info, entry.info, took));
                    if (took) ++stats.filled;
                }
            }
        }
        out.rows.push_back(row);
        out.infos.push_back(std::move(info));
    }
    // Earlier-only entries follow in the order their keys were first met. Rowless ones cannot be
    // shown and are counted as missing_old.
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (current_has[i]) continue;
        if (!entries[i].row) {
            ++stats.missing_old;
            continue;
        }
        out.rows.push_back(as_old(*entries[i].row));
        out.infos.push_back(entries[i].info);
        ++stats.old_added;
    }
    // Keyless earlier rows cannot match anything, so every one of them is appended as old.
    for (const std::size_t i : keyless_earlier) {
        out.rows.push_back(as_old(*(*earlier_rows)[i]));
        out.infos.push_back(i < earlier_infos->size() ? (*earlier_infos)[i] : RecInfo{});
        ++stats.old_keyless_added;
    }
    stats.after = static_cast<std::int64_t>(out.rows.size());
    return out;
}

ExportResult build_export_compare(const Rows& records, const ExportOptions& options, const Infos* infos,
                                  const std::optional<CompareSelection>& selection,
                                  const std::vector<std::int64_t>& current_sessions,
                                  std::optional<freshness::DateTime> now, const Progress& progress,
                                  const CancelProbe& cancel) {
    // Without an active comparison, selection and sessions are ignored and the plain funnel runs.
    if (!compare_active(options)) return build_export(records, options, infos, now, progress, cancel);
    // Compact records carry no raw data: without an aligned list every row gets an unknown location.
    Infos blank_infos;
    // A list of the wrong length is dropped entirely rather than partly aligned.
    if (!infos || infos->size() != records.size()) {
        blank_infos.resize(records.size());
        infos = &blank_infos;
    }
    Prepared prepared = prepare_compare(records, *infos, options, selection, current_sessions, cancel);
    ExportResult result = build_export(prepared.rows, options, &prepared.infos, now, progress, cancel);
    // The matched export runs only in new-only mode, only when asked for and only when non-empty.
    // It gets no progress callback, so progress reflects the main run alone.
    if (options.compare_mode == M_NEW && options.matched_file && !prepared.matched.empty()) {
        result.matched = std::make_shared<const ExportResult>(
            build_export(prepared.matched, options, &prepared.matched_infos, now, {}, cancel));
    }
    // The statistics are moved last, after both funnel runs have used the prepared lists.
    result.compare = std::make_shared<const CompareStats>(std::move(prepared.stats));
    return result;
}

}  // namespace qv::custom_export
