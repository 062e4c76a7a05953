#include "app/db_manager/search_index.h"

#include <sqlite3.h>

#include <algorithm>
#include <cmath>
#include <exception>
#include <thread>

#include "app/common/logs.h"
#include "app/db_manager/connection.h"
#include "app/db_manager/search_term.h"

namespace qv::db_manager::search_index {

namespace {

// The records stored before the index came and not yet in it: ids in (done_upto, bound]. One row while
// the build runs; `merging` once they are all in and the segments are being merged. No row: complete.
constexpr std::string_view kProgressTable = "businesses_fts_backfill";

constexpr std::string_view kCreateIndex =
    "CREATE VIRTUAL TABLE businesses_fts USING fts5(title, address, phone, website, content='businesses', "
    "content_rowid='id', tokenize='trigram')";

constexpr std::string_view kCreateProgress =
    "CREATE TABLE businesses_fts_backfill (done_upto INTEGER NOT NULL, bound INTEGER NOT NULL, "
    "merging INTEGER NOT NULL DEFAULT 0)";

// The triggers keep the index in step with every insert, delete and change of the four columns (e-mail
// and raw-data writes leave it alone). A record the build has not reached yet is not in the index: the
// triggers leave it to the build, which reads its columns as they are then.
constexpr std::string_view kTriggers[] = {
    R"(CREATE TRIGGER businesses_fts_insert AFTER INSERT ON businesses
    WHEN NOT EXISTS (SELECT 1 FROM businesses_fts_backfill WHERE new.id > done_upto AND new.id <= bound) BEGIN
        INSERT INTO businesses_fts (rowid, title, address, phone, website)
        VALUES (new.id, new.title, new.address, new.phone, new.website);
    END)",
    R"(CREATE TRIGGER businesses_fts_delete AFTER DELETE ON businesses
    WHEN NOT EXISTS (SELECT 1 FROM businesses_fts_backfill WHERE old.id > done_upto AND old.id <= bound) BEGIN
        INSERT INTO businesses_fts (businesses_fts, rowid, title, address, phone, website)
        VALUES ('delete', old.id, old.title, old.address, old.phone, old.website);
    END)",
    R"(CREATE TRIGGER businesses_fts_update AFTER UPDATE OF id, title, address, phone, website ON businesses BEGIN
        INSERT INTO businesses_fts (businesses_fts, rowid, title, address, phone, website)
        SELECT 'delete', old.id, old.title, old.address, old.phone, old.website
        WHERE NOT EXISTS (SELECT 1 FROM businesses_fts_backfill WHERE old.id > done_upto AND old.id <= bound);
        INSERT INTO businesses_fts (rowid, title, address, phone, website)
        SELECT new.id, new.title, new.address, new.phone, new.website
        WHERE NOT EXISTS (SELECT 1 FROM businesses_fts_backfill WHERE new.id > done_upto AND new.id <= bound);
    END)",
};
constexpr std::string_view kTriggerNames[] = {"businesses_fts_insert", "businesses_fts_delete", "businesses_fts_update"};

bool has_table(SQLite::Database& db, std::string_view name) {
    return query_value(db, "SELECT COUNT(*) FROM sqlite_master WHERE type = 'table' AND name = ?",
                       {std::string(name)})
               .get<std::int64_t>() > 0;
}

void create_triggers(SQLite::Database& db) {
    for (std::string_view name : kTriggerNames) db.exec("DROP TRIGGER IF EXISTS " + std::string(name));
    for (std::string_view sql : kTriggers) db.exec(std::string(sql));
}

void create(SQLite::Database& db) {
    const bool had_index = has_table(db, TABLE);
    if (!had_index) db.exec(std::string(kCreateIndex));
    db.exec(std::string(kCreateProgress));
    if (had_index) {
        // Made by a version that filled it at once and never merged it: every record is in, and one
        // merge makes each later insert cheap again.
        db.exec("INSERT INTO businesses_fts_backfill (done_upto, bound) VALUES (0, 0)");
    } else {
        // Every record stored so far is left to the build; later ones (higher ids) go in by trigger.
        const Json highest = query_value(db, "SELECT MAX(id) FROM businesses");
        if (!highest.is_null())
            execute(db, "INSERT INTO businesses_fts_backfill (done_upto, bound) VALUES (0, ?)", {highest});
    }
    create_triggers(db);
}

std::int64_t to_int(const Json& v) { return v.is_null() ? 0 : v.get<std::int64_t>(); }

// What a build that stopped on a failure leaves, by what searches read now: the records until every one
// is in the index, the index itself from then on, while its segments are merged.
std::string stopped_text(const BackfillResult& total) {
    std::optional<bool> uses_index;
    try {
        uses_index = run_read([](SQLite::Database& db) { return answers_searches(db); });
    } catch (const std::exception&) {
    }
    const std::string head = "Building the search index stopped after " + std::to_string(total.indexed) + " records";
    if (!uses_index)
        return head + "; searches use the index once it holds every record, and a later start goes on with it: " +
               total.error;
    if (*uses_index)
        return head + ", while merging it; searches already use the index, and a later start finishes the merge: " +
               total.error;
    return head + "; searches read the records until a later start finishes it: " + total.error;
}

// A MATCH text only narrows the records the search then checks, so a long search text needs no more of it
// than this: each phrase costs the index a lookup per character, and a phrase of many thousands takes
// minutes where a few dozen characters already single out a record.
constexpr std::size_t kPhraseCharacters = 32;
constexpr int kMostPhrases = 8;

}  // namespace

void ensure(SQLite::Database& db) {
    try {
        if (has_table(db, kProgressTable)) return;
    } catch (const std::exception& e) {
        logs::diag_block("SEARCH_INDEX", std::string("The search index could not be checked: ") + e.what());
        return;
    }
    // Its own savepoint: a file that cannot take the index still opens, and searches read the records.
    db.exec("SAVEPOINT search_index");
    try {
        create(db);
        db.exec("RELEASE search_index");
    } catch (const std::exception& e) {
        const std::string cause = e.what();
        try {
            db.exec("ROLLBACK TO search_index");
            db.exec("RELEASE search_index");
        } catch (const std::exception&) {
        }
        logs::diag_block("SEARCH_INDEX",
                         "The search index could not be created; searches read the records: " + cause);
    }
}

State state(SQLite::Database& db) {
    if (!has_table(db, TABLE)) return State::Missing;
    // A file whose index was made by an earlier version, before its first start with this one.
    if (!has_table(db, kProgressTable)) return State::Complete;
    const std::optional<Json> row = query_one(db, "SELECT done_upto, bound FROM businesses_fts_backfill LIMIT 1");
    if (!row) return State::Complete;
    return to_int((*row)["done_upto"]) < to_int((*row)["bound"]) ? State::Filling : State::Merging;
}

bool answers_searches(SQLite::Database& db) {
    const State s = state(db);
    return s == State::Merging || s == State::Complete;
}

std::optional<std::string> match_query(std::string_view typed) {
    // The index holds no text past a NUL, and its query parser would take a NUL for the query's end.
    const std::string_view search = search_term::searched(typed);
    std::string query;
    int phrases = 0;
    std::size_t start = 0;
    while (start <= search.size() && phrases < kMostPhrases) {
        std::size_t end = search.find_first_of("%_", start);
        if (end == std::string_view::npos) end = search.size();
        std::string_view run = search.substr(start, end - start);
        start = end + 1;
        // Characters counted by the bytes that start one, which the index counts at least as often, and
        // the run cut before such a byte, where the index also sees a character end.
        std::size_t characters = 0, cut = 0;
        for (; cut < run.size(); ++cut) {
            if ((static_cast<unsigned char>(run[cut]) & 0xC0) == 0x80) continue;
            if (characters == kPhraseCharacters) break;
            ++characters;
        }
        if (characters < 3) continue;
        run = run.substr(0, cut);
        if (!query.empty()) query += " AND ";
        query += '"';
        for (const char ch : run) {
            if (ch == '"') query += '"';
            query += ch;
        }
        query += '"';
        ++phrases;
    }
    if (query.empty()) return std::nullopt;
    return query;
}

BackfillResult backfill_step(std::int64_t rows, int merge_pages) {
    rows = std::max<std::int64_t>(rows, 1);
    merge_pages = std::max(merge_pages, 1);
    return run_write([&](SQLite::Database& db) {
        BackfillResult out;
        if (!has_table(db, TABLE) || !has_table(db, kProgressTable)) {
            out.done = true;
            return out;
        }
        const std::optional<Json> row =
            query_one(db, "SELECT rowid, done_upto, bound, merging FROM businesses_fts_backfill LIMIT 1");
        if (!row) {
            out.done = true;
            return out;
        }
        const Json& progress = (*row)["rowid"];
        const std::int64_t done = to_int((*row)["done_upto"]), bound = to_int((*row)["bound"]);
        if (done < bound) {
            const Json batch = query_one(db,
                                         "SELECT COUNT(*) AS n, MAX(id) AS upto FROM (SELECT id FROM businesses "
                                         "WHERE id > ? AND id <= ? ORDER BY id LIMIT ?)",
                                         {done, bound, rows})
                                   .value();
            out.indexed = to_int(batch["n"]);
            // A short batch took every record left: the build has reached its bound.
            std::int64_t reached = bound;
            if (out.indexed > 0) {
                execute(db,
                        "INSERT INTO businesses_fts (rowid, title, address, phone, website) "
                        "SELECT id, title, address, phone, website FROM businesses WHERE id > ? AND id <= ?",
                        {done, batch["upto"]});
                if (out.indexed == rows) reached = batch["upto"].get<std::int64_t>();
            }
            execute(db, "UPDATE businesses_fts_backfill SET done_upto = ? WHERE rowid = ?", {reached, progress});
            return out;
        }
        // All records are in: merge the segments the batches left into one, a few pages per step. The
        // first step gathers every segment into one merge; the later ones carry that merge on, also
        // while new records add segments. A step that changes less than two rows found nothing to do.
        const bool first = to_int((*row)["merging"]) == 0;
        const int before = sqlite3_total_changes(db.getHandle());
        execute(db, "INSERT INTO businesses_fts (businesses_fts, rank) VALUES ('merge', ?)",
                {static_cast<std::int64_t>(first ? -merge_pages : merge_pages)});
        const bool merged = sqlite3_total_changes(db.getHandle()) - before < 2;
        if (merged && !first) {
            execute(db, "DELETE FROM businesses_fts_backfill");
            out.done = true;
        } else if (first) {
            execute(db, "UPDATE businesses_fts_backfill SET merging = 1 WHERE rowid = ?", {progress});
        }
        return out;
    });
}

BackfillResult backfill(const std::function<bool()>& should_stop, const BackfillPacing& pacing) {
    using Clock = std::chrono::steady_clock;
    const auto sleep = pacing.sleep ? pacing.sleep : [](std::chrono::milliseconds ms) { std::this_thread::sleep_for(ms); };
    BackfillResult total;
    std::int64_t pending = 0;
    try {
        pending = run_read([](SQLite::Database& db) -> std::int64_t {
            if (state(db) != State::Filling) return 0;
            const Json row = query_one(db, "SELECT done_upto, bound FROM businesses_fts_backfill LIMIT 1").value();
            return to_int(query_value(db, "SELECT COUNT(*) FROM businesses WHERE id > ? AND id <= ?",
                                      {row["done_upto"], row["bound"]}));
        });
    } catch (const std::exception& e) {
        total.error = e.what();
    }
    const auto start = Clock::now();
    if (total.error.empty() && pending > 0)
        logs::diag_block("SEARCH_INDEX", "Building the search index over " + std::to_string(pending) +
                                             " earlier records");
    while (total.error.empty() && !(should_stop && should_stop())) {
        const auto step_start = Clock::now();
        try {
            const BackfillResult step = backfill_step(pacing.rows_per_batch, pacing.merge_pages);
            total.indexed += step.indexed;
            if (step.done) {
                total.done = true;
                break;
            }
        } catch (const std::exception& e) {
            total.error = e.what();
            break;
        }
        const auto held = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - step_start);
        sleep(std::max(held, pacing.min_pause));
    }
    const long seconds = std::lround(std::chrono::duration<double>(Clock::now() - start).count());
    if (!total.error.empty())
        logs::diag_block("SEARCH_INDEX", stopped_text(total));
    else if (total.done && (pending > 0 || total.indexed > 0))
        logs::diag_block("SEARCH_INDEX", "Search index built: " + std::to_string(total.indexed) + " records in " +
                                             std::to_string(seconds) + " s");
    return total;
}

}  // namespace qv::db_manager::search_index
