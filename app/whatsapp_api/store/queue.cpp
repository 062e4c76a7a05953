/*
 * Runs the send queue and delivery tracking over wa_campaign_recipients. It picks the next due
 * row, defers rows, counts attempts and moves rows in bulk to failed or skipped. It applies
 * delivery reports by message id (wamid) and settles sends whose outcome was unknown. Rows move
 * forward through queued or retry, sending, sent, delivered and read, and can end as failed or
 * skipped. WamidUpdater does the per-report work for both update_by_wamid and apply_delivery.
 * Every operation is one detail::read or detail::write transaction. The counts of consumed sends
 * per day and the send history use the two-index query built by consumed_between.
 */
#include "app/whatsapp_api/store/queue.h"

#include <array>
#include <map>
#include <optional>

#include "app/common/pytext.h"
#include "app/whatsapp_api/engine/times.h"
#include "app/whatsapp_api/store/campaigns.h"
#include "app/whatsapp_api/store/detail.h"

namespace qv::whatsapp_api::store {

namespace db = qv::db_manager;

namespace {

// Delivery rank of a status; -1 for one that is no delivery step.
int delivery_rank(std::string_view status) {
    // Every status before a confirmed send ranks 0, so a report can never move a row back to any
    // of them; "failed" and "skipped" rank -1.
    if (status == "queued" || status == "sending" || status == "retry" || status == "unknown") return 0;
    if (status == "sent") return 1;
    if (status == "delivered") return 2;
    if (status == "read") return 3;
    return -1;
}

std::vector<Json> recipient_rows(std::vector<Json> rows) {
    // Decodes extra and params of each row; see detail::recipient_row.
    for (Json& row : rows) row = detail::recipient_row(std::move(row));
    return rows;
}

// The local time `days` days before now, as stored text.
std::string days_ago(int days, const Clock& clock) {
    // Formatted the same way as the stored times, so the result can be compared with them as text.
    return *engine::fmt_local(engine::local_now(clock) - std::chrono::days(days));
}

// Rows of consumed statuses whose send time (sent_at, else last_attempt_at) lies in [from, to), each
// selecting `columns` of r. Two lookups, one per index, so neither walks the whole table: sent rows by
// sent_at, rows without sent_at by their last attempt (named: the planner would take the sent_at index for
// "sent_at IS NULL" and walk every row not sent yet).
std::string consumed_between(const std::string& columns, const std::string& filter) {
    // Both halves carry the same `filter`, so it must refer to r and use named parameters. The
    // halves are disjoint: the second requires sent_at IS NULL, so no row is counted twice.
    const std::string consumed = detail::consumed_sql_list();
    return "SELECT " + columns + " FROM wa_campaign_recipients r WHERE r.sent_at >= :from AND r.sent_at < :to AND "
           "r.status IN (" + consumed + ")" + filter +
           " UNION ALL SELECT " + columns +
           " FROM wa_campaign_recipients r INDEXED BY ix_wa_rcp_unsent_attempt WHERE r.sent_at IS NULL AND r.status IN (" +
           consumed + ") AND r.last_attempt_at >= :from AND r.last_attempt_at < :to" + filter;
}

// The first text after every text that begins with `prefix` (its last byte raised by one).
std::string after_prefix(std::string prefix) {
    // `prefix` must not be empty. For a day prefix ending in '7' the result ends in '8', and every
    // timestamp of that day sorts before it.
    prefix.back() = static_cast<char>(prefix.back() + 1);
    return prefix;
}

// Stored timestamps start with a digit, which sorts below this byte.
constexpr const char* kEndOfTime = "\x7f";  // after every stored timestamp

void bind_named(SQLite::Statement& stmt, const char* name, const Json& value) {
    // getIndex gives 0 for a name the statement lacks, so optional names are simply not bound. One
    // call binds every use of a name that appears in both halves of the query.
    const int index = stmt.getIndex(name);
    if (index > 0) db::bind_json(stmt, index, value);
}

}  // namespace

std::optional<Json> next_recipient(std::int64_t cid, int max_attempts, const Clock& clock) {
    // Queued rows come first: a queued row is due when defer_until is NULL, empty or not later
    // than now. Only when none is due is a retry row taken, and only while its attempts are below
    // max_attempts; retry rows ignore defer_until.
    const std::string now = now_iso(clock);
    std::optional<Json> row = detail::read([&](SQLite::Database& conn) {
        // Rows are inserted in list order, so id order is seq order: the (campaign_id, status) index is walked
        // in id order and the walk stops at the first due row.
        std::optional<Json> due = db::query_one(conn,
                                                "SELECT * FROM wa_campaign_recipients WHERE campaign_id = ? AND "
                                                "status = 'queued' AND (defer_until IS NULL OR defer_until = '' OR "
                                                "defer_until <= ?) ORDER BY id LIMIT 1",
                                                {cid, now});
        // The retry lookup runs in the same read transaction as the queued one, so both see one
        // snapshot.
        if (due) return due;
        return db::query_one(conn,
                             "SELECT * FROM wa_campaign_recipients WHERE campaign_id = ? AND status = 'retry' AND "
                             "COALESCE(attempts, 0) < ? ORDER BY id LIMIT 1",
                             {cid, max_attempts});
    });
    if (!row) return std::nullopt;
    return detail::recipient_row(std::move(*row));
}

std::optional<std::string> earliest_deferred(std::int64_t cid, const Clock& clock) {
    const std::string now = now_iso(clock);
    const Json value = detail::read([&](SQLite::Database& conn) {
        // Only queued rows deferred into the future count; MIN over no rows gives NULL, which
        // becomes nullopt.
        return db::query_value(conn,
                               "SELECT MIN(defer_until) FROM wa_campaign_recipients WHERE campaign_id = ? AND "
                               "status = 'queued' AND defer_until > ?",
                               {cid, now});
    });
    if (!value.is_string()) return std::nullopt;
    return value.get<std::string>();
}

void set_defer(std::int64_t rid, const std::optional<std::string>& until) {
    detail::write([&](SQLite::Database& conn) {
        // No time writes NULL, which makes the row due again at once for next_recipient.
        db::execute(conn, "UPDATE wa_campaign_recipients SET defer_until = ? WHERE id = ?",
                    {until ? Json(*until) : Json(), rid});
    });
}

std::vector<Json> in_flight(std::int64_t cid) {
    return recipient_rows(detail::read([&](SQLite::Database& conn) {
        // Unlike unresolved_for_reconcile, this gives every "sending" row, with or without a
        // wamid.
        return db::query_all(conn,
                             "SELECT * FROM wa_campaign_recipients WHERE campaign_id = ? AND status = 'sending' "
                             "ORDER BY seq",
                             {cid});
    }));
}

void mark_sending(std::int64_t rid, const Clock& clock) {
    const std::string now = now_iso(clock);
    detail::write([&](SQLite::Database& conn) {
        // The attempts counter raised here is what next_recipient and exhausted_retries_to_failed
        // compare with max_attempts; a missing count is taken as 0.
        db::execute(conn,
                    "UPDATE wa_campaign_recipients SET status = 'sending', attempts = COALESCE(attempts, 0) + 1, "
                    "last_attempt_at = ? WHERE id = ?",
                    {now, rid});
    });
}

void unconsume_attempt(std::int64_t rid) {
    detail::write([&](SQLite::Database& conn) {
        // Gives the attempt back, never going below 0.
        db::execute(conn, "UPDATE wa_campaign_recipients SET attempts = MAX(COALESCE(attempts, 0) - 1, 0) WHERE id = ?",
                    {rid});
    });
}

int exhausted_retries_to_failed(std::int64_t cid, int max_attempts, const Clock& clock) {
    const std::string now = now_iso(clock);
    return detail::write([&](SQLite::Database& conn) {
        // A row keeps its error_message when it has one; only empty or NULL messages get "retries
        // exhausted". Gives the number of rows moved.
        return db::execute(conn,
                           "UPDATE wa_campaign_recipients SET status = 'failed', failed_at = ?, "
                           "error_message = CASE WHEN error_message IS NULL OR error_message = '' "
                           "THEN 'retries exhausted' ELSE error_message END "
                           "WHERE campaign_id = ? AND status = 'retry' AND COALESCE(attempts, 0) >= ?",
                           {now, cid, max_attempts});
    });
}

int skip_beyond(std::int64_t cid, std::int64_t limit, std::string_view reason) {
    return detail::write([&](SQLite::Database& conn) {
        // OFFSET skips the first `limit` queued rows in seq order and LIMIT -1 takes all the rest:
        // with 130 queued and limit 100, seq order positions 101 to 130 are skipped. A negative
        // limit becomes 0 and skips every queued row. Gives the number of rows changed.
        return db::execute(conn,
                           "UPDATE wa_campaign_recipients SET status = 'skipped', skip_reason = ? WHERE id IN ("
                           "SELECT id FROM wa_campaign_recipients WHERE campaign_id = ? AND status = 'queued' "
                           "ORDER BY seq LIMIT -1 OFFSET ?)",
                           {reason, cid, std::max<std::int64_t>(limit, 0)});
    });
}

namespace {

// update_by_wamid's change on an open write transaction. The statements are prepared once, so a page of
// reports costs one lookup and at most one update per report.
class WamidUpdater {
public:
    // Bound to one open write transaction; the prepared statements live only as long as this
    // object.
    explicit WamidUpdater(SQLite::Database& conn) : conn_(conn) {}

    int apply(std::string_view wamid, std::string_view status, const std::string& when,
              const std::optional<std::string>& error_code, const std::optional<std::string>& error_message,
              const std::optional<std::int64_t>& meta_code) {
        // Several rows can carry the same wamid; each is judged on its own status.
        const bool failed = status == "failed";
        const int rank = delivery_rank(status);
        std::vector<std::pair<std::int64_t, std::string>> rows;
        SQLite::Statement& find = statement(find_, "SELECT id, status FROM wa_campaign_recipients WHERE wamid = ?");
        find.bind(1, std::string(wamid));
        while (find.executeStep()) rows.emplace_back(find.getColumn(0).getInt64(), find.getColumn(1).getString());
        // The lookup is read to its end and reset before any update runs on the same connection.
        find.reset();

        int changed = 0;
        for (const auto& [id, current] : rows) {
            if (failed) {
                // A failure report turns any row that is not already failed to failed, even a
                // skipped or read one.
                if (current == "failed") continue;
                // Each error field is replaced only when the report gives it, since ?2, ?4 and ?6
                // carry whether the value was given; otherwise the stored value stays.
                SQLite::Statement& fail = statement(
                    fail_,
                    "UPDATE wa_campaign_recipients SET status = 'failed', failed_at = ?1, "
                    "error_code = CASE WHEN ?2 THEN ?3 ELSE error_code END, "
                    "error_message = CASE WHEN ?4 THEN ?5 ELSE error_message END, "
                    "meta_code = CASE WHEN ?6 THEN ?7 ELSE meta_code END WHERE id = ?8");
                const Json values[] = {when,
                                       error_code.has_value(),
                                       error_code ? Json(*error_code) : Json(),
                                       error_message.has_value(),
                                       error_message ? Json(*error_message) : Json(),
                                       meta_code.has_value(),
                                       meta_code ? Json(*meta_code) : Json(),
                                       id};
                changed += run(fail, values);
                continue;
            }
            // Failed and skipped rows are final for delivery reports.
            if (current == "failed" || current == "skipped") continue;
            // Only forward moves are applied. A row at "delivered" (2) ignores a later "sent" (1),
            // while a "sending" row (0) takes "sent". A report of rank 0, such as "queued", never
            // changes any row; a row whose status ranks -1 counts as 0.
            if (std::max(delivery_rank(current), 0) >= rank) continue;
            const Json values[] = {std::string(status), when, id};
            changed += run(forward(status), values);
        }
        return changed;
    }

private:
    SQLite::Statement& statement(std::optional<SQLite::Statement>& slot, const std::string& sql) {
        // Each slot is prepared at its first use and reused for every later report.
        if (!slot) slot.emplace(conn_, sql);
        return *slot;
    }

    // The forward move to `status`: its step's time written only where empty ("read" also fills delivered_at).
    SQLite::Statement& forward(std::string_view status) {
        // Reached only for rank 1 to 3, so the index is 0 to 2.
        const int index = delivery_rank(status) - 1;  // sent 0, delivered 1, read 2
        const std::string time_column = status == "sent" ? "sent_at" : status == "delivered" ? "delivered_at" : "read_at";
        // A time already stored for that step is kept: a repeated "delivered" report leaves the
        // first delivered_at.
        std::string sql = "UPDATE wa_campaign_recipients SET status = ?1, " + time_column + " = CASE WHEN " +
                          time_column + " IS NULL OR " + time_column + " = '' THEN ?2 ELSE " + time_column + " END";
        if (status == "read")
            sql += ", delivered_at = CASE WHEN delivered_at IS NULL OR delivered_at = '' THEN ?2 ELSE delivered_at END";
        return statement(forward_[static_cast<std::size_t>(index)], sql + " WHERE id = ?3");
    }

    template <std::size_t N>
    int run(SQLite::Statement& stmt, const Json (&values)[N]) {
        // Bindings are 1-based and match the numbered ?1..?N marks; clearBindings leaves no value
        // behind for the next report.
        for (std::size_t i = 0; i < N; ++i) db::bind_json(stmt, static_cast<int>(i + 1), values[i]);
        const int n = stmt.exec();
        stmt.reset();
        stmt.clearBindings();
        return n;
    }

    SQLite::Database& conn_;
    std::optional<SQLite::Statement> find_, fail_;
    std::array<std::optional<SQLite::Statement>, 3> forward_;
};

bool is_status_change(std::string_view wamid, std::string_view status) {
    // Only a non-empty wamid with "failed" or a delivery step counts as a change; any other status
    // is ignored.
    return !wamid.empty() && (status == "failed" || delivery_rank(status) >= 0);
}

}  // namespace

int update_by_wamid(std::string_view wamid, std::string_view status, const std::optional<std::string>& ts,
                    const std::optional<std::string>& error_code, const std::optional<std::string>& error_message,
                    const std::optional<std::int64_t>& meta_code, const Clock& clock) {
    // rows without a message id are no match for any report
    if (!is_status_change(wamid, status)) return 0;
    // A report without its own time takes the current time.
    const std::string when = ts ? *ts : now_iso(clock);
    return detail::write([&](SQLite::Database& conn) {
        return WamidUpdater(conn).apply(wamid, status, when, error_code, error_message, meta_code);
    });
}

int apply_delivery(const DeliveryBatch& batch, const Clock& clock) {
    // An empty batch opens no transaction.
    if (batch.inbound.empty() && batch.settle.empty() && batch.changes.empty()) return 0;
    const std::string now = now_iso(clock);
    return detail::write([&](SQLite::Database& conn) {
        int changed = 0;
        if (!batch.inbound.empty()) {
            // Keeps the later of the stored and reported times, comparing as text with NULL taken
            // as ''.
            SQLite::Statement seen(conn,
                                   "INSERT INTO wa_inbound_last_seen (phone_e164, phone_number_id, last_inbound_at) "
                                   "VALUES (?, ?, ?) ON CONFLICT(phone_e164, phone_number_id) DO UPDATE SET "
                                   "last_inbound_at = CASE WHEN COALESCE(last_inbound_at, '') < "
                                   "COALESCE(excluded.last_inbound_at, '') THEN excluded.last_inbound_at "
                                   "ELSE last_inbound_at END");
            for (const InboundSeen& in : batch.inbound) {
                seen.bind(1, in.phone);
                seen.bind(2, in.pnid);
                seen.bind(3, in.ts);
                seen.exec();
                seen.reset();
            }
        }
        for (const Settlement& s : batch.settle) {
            // A row counts only while it is still unknown or sending without a wamid.
            const std::optional<Json> row = db::query_one(
                conn,
                "SELECT id FROM wa_campaign_recipients WHERE id = ? AND status IN ('unknown', 'sending') "
                "AND (wamid IS NULL OR wamid = '')",
                {s.rid});
            if (!row) continue;  // settled meanwhile (the engine, another pass)
            for (const SettleCandidate& c : s.candidates) {
                if (c.wamid.empty()) continue;
                // a message id already on a row is that row's send, never this one's
                if (db::query_one(conn, "SELECT 1 AS x FROM wa_campaign_recipients WHERE wamid = ? LIMIT 1", {c.wamid}))
                    continue;
                // The first usable candidate settles the row as sent and clears its error fields;
                // its own send time is used when given, else now.
                changed += db::execute(conn,
                                       "UPDATE wa_campaign_recipients SET status = 'sent', wamid = ?, sent_at = ?, "
                                       "error_code = NULL, error_message = NULL WHERE id = ?",
                                       {c.wamid, c.sent_at ? *c.sent_at : now, s.rid});
                break;
            }
        }
        // Status changes run after the settlements, so a report for a wamid settled in this batch
        // finds its row.
        WamidUpdater updater(conn);
        for (const StatusChange& c : batch.changes) {
            if (!is_status_change(c.wamid, c.status)) continue;
            const int n = updater.apply(c.wamid, c.status, c.ts ? *c.ts : now, c.error_code, c.error_message,
                                        c.meta_code);
            // A change that is not marked counted is still applied but left out of the returned
            // number.
            if (c.counted) changed += n;
        }
        return changed;
    });
}

std::vector<Json> unresolved_for_reconcile(std::int64_t cid) {
    return recipient_rows(detail::read([&](SQLite::Database& conn) {
        // The rows whose send outcome is unknown: still unknown or sending and never given a
        // wamid, in seq order.
        return db::query_all(conn,
                             "SELECT * FROM wa_campaign_recipients WHERE campaign_id = ? AND status IN ('unknown', "
                             "'sending') AND (wamid IS NULL OR wamid = '') ORDER BY seq",
                             {cid});
    }));
}

std::int64_t count_consumed_today(std::string_view phone_number_id, bool include_test, const Clock& clock) {
    // The first ten characters of the ISO time are the day; the range runs from that day up to the
    // bound after_prefix gives.
    const std::string today = now_iso(clock).substr(0, 10);
    // The campaigns that count are listed once, not looked up for every row of the day.
    const std::string sql = "SELECT COUNT(*) FROM (" +
                            consumed_between("r.campaign_id", " AND r.phone_number_id = :pnid") +
                            ") x WHERE x.campaign_id IN (SELECT c.id FROM wa_campaigns c WHERE :include_test OR "
                            "c.is_test IS NOT 1)";
    return detail::read([&](SQLite::Database& conn) {
        SQLite::Statement stmt(conn, sql);
        bind_named(stmt, ":from", today);
        bind_named(stmt, ":to", after_prefix(today));
        bind_named(stmt, ":pnid", phone_number_id);
        // With include_test true every campaign counts; otherwise only those whose is_test is not
        // 1, a NULL included.
        bind_named(stmt, ":include_test", include_test);
        stmt.executeStep();
        return static_cast<std::int64_t>(stmt.getColumn(0).getInt64());
    });
}

std::vector<Json> recent_history(int days, bool is_test, std::optional<std::int64_t> exclude_cid,
                                 const std::optional<std::string>& phone, const Clock& clock) {
    // At least one day is always looked back; the range runs from the cutoff to kEndOfTime, so
    // future times are included.
    const std::string since = days_ago(std::max(days, 1), clock);
    const bool by_phone = phone && !phone->empty();
    std::string filter;
    if (exclude_cid) filter += " AND r.campaign_id != :exclude";
    if (by_phone) filter += " AND r.phone_e164 = :phone";
    const std::string sql = "SELECT x.phone_e164, x.campaign_id, x.sent_at FROM (" +
                            consumed_between("r.phone_e164, r.campaign_id, COALESCE(r.sent_at, r.last_attempt_at) "
                                             "AS sent_at",
                                             filter) +
                            ") x JOIN wa_campaigns c ON c.id = x.campaign_id WHERE c.is_test = :is_test";
    return detail::read([&](SQLite::Database& conn) {
        SQLite::Statement stmt(conn, sql);
        bind_named(stmt, ":from", since);
        bind_named(stmt, ":to", kEndOfTime);
        bind_named(stmt, ":is_test", is_test);
        if (exclude_cid) bind_named(stmt, ":exclude", *exclude_cid);
        if (by_phone) bind_named(stmt, ":phone", *phone);
        std::vector<Json> entries;
        // Each campaign's template name and category are read once and reused for all its rows.
        std::map<std::int64_t, std::pair<Json, std::string>> campaigns;  // id -> (template_name, category)
        while (stmt.executeStep()) {
            Json row = db::row_to_json(stmt);
            const std::int64_t cid = row["campaign_id"].get<std::int64_t>();
            auto it = campaigns.find(cid);
            if (it == campaigns.end()) {
                const Json campaign = db::query_one(conn, "SELECT template_name, template_json FROM wa_campaigns "
                                                          "WHERE id = ?", {cid}).value_or(Json::object());
                std::string category;
                // The category is the upper-cased `category` of template_json when that parses to
                // a map and has one, else "".
                if (std::optional<Json> tpl = detail::parsed(detail::member(campaign, "template_json"));
                    tpl && tpl->is_object() && !detail::member(*tpl, "category").is_null())
                    category = pytext::upper(detail::text_of((*tpl)["category"]));
                it = campaigns.emplace(cid, std::pair{detail::member(campaign, "template_name"), category}).first;
            }
            entries.push_back(Json{{"phone_e164", row["phone_e164"]},
                                   {"campaign_id", cid},
                                   {"template_name", it->second.first},
                                   {"category", it->second.second},
                                   {"sent_at", row["sent_at"]}});
        }
        return entries;
    });
}

std::set<std::string> recent_sent_phones(int days, const Clock& clock) {
    // A zero or negative window gives no phones without touching the database.
    if (days <= 0) return {};
    const std::string since = days_ago(days, clock);
    return detail::read([&](SQLite::Database& conn) {
        std::set<std::string> phones;
        // Unlike recent_history, only rows with sent_at count here; a row with only a last attempt
        // is left out, and only campaigns with is_test = 0 are read.
        for (const Json& row : db::query_all(conn,
                                             "SELECT DISTINCT r.phone_e164 FROM wa_campaign_recipients r "
                                             "JOIN wa_campaigns c ON c.id = r.campaign_id WHERE r.sent_at >= ? "
                                             "AND r.status IN (" + detail::consumed_sql_list() +
                                                 ") AND c.is_test = 0",
                                             {since}))
            if (row["phone_e164"].is_string()) phones.insert(row["phone_e164"].get<std::string>());
        return phones;
    });
}

}  // namespace qv::whatsapp_api::store
