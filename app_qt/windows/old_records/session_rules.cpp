/*
 * Turns session records (JSON objects) into what a list row shows. texts_of builds the title and a
 * meta line from the name, creation time, places, keywords and query progress, while badge_of and
 * actions_of map the status that status_key normalises to a badge and a button set. cols and
 * buttons lay a row out from the right edge using the fixed widths of the header. SessionCounts
 * caches record counts per session: load fills the map from one grouped query and pads the listed
 * ids with 0, and count falls back to the single-session query for any id the map lacks, caching
 * that answer too.
 */
#include "app_qt/windows/old_records/session_rules.h"

#include <SQLiteCpp/SQLiteCpp.h>

#include <algorithm>

#include "app/common/i18n.h"
#include "app/common/numbers.h"
#include "app/common/pytext.h"
#include "app/db_manager/connection.h"
#include "app/db_manager/reads.h"
#include "app_qt/core/qtext.h"
#include "app_qt/core/widgets/emoji.h"

namespace qv::old_records {

namespace {

// Returns a pointer into the session's own string, so it stays valid only while the session is
// unchanged; a missing key, a non-string value or a non-object session gives null.
const std::string* text_of(const Json& session, const char* key) {
    if (!session.is_object()) return nullptr;
    const auto it = session.find(key);
    return it != session.end() && it->is_string() ? &it->get_ref<const std::string&>() : nullptr;
}

// Floats are truncated toward zero (3.9 reads as 3); missing keys, strings, booleans, null and
// non-object sessions all read as 0.
std::int64_t int_of(const Json& session, const char* key) {
    if (!session.is_object()) return 0;
    const auto it = session.find(key);
    if (it == session.end()) return 0;
    if (it->is_number_integer()) return it->get<std::int64_t>();
    if (it->is_number_float()) return static_cast<std::int64_t>(it->get<double>());
    return 0;
}

// "_YYYYmmdd_HHMMSS" at the end of the text.
bool has_stamp_tail(const std::string& s) {
    if (s.size() < 16) return false;
    const std::string tail = s.substr(s.size() - 16);
    for (std::size_t i = 0; i < 16; ++i) {
        // Positions 0 and 9 of the tail must be underscores and the other 14 ASCII digits, so
        // "_12345678_123456" passes and "_1234567a_123456" does not.
        const bool want_sep = i == 0 || i == 9;
        if (want_sep ? tail[i] != '_' : (tail[i] < '0' || tail[i] > '9')) return false;
    }
    return true;
}

}  // namespace

// Columns are placed right to left. For a row spanning x 0 to 799: actions 678–787, count 582–665,
// status 466–569, check 12–41, and the name starts at 42 with width 466−12−42 = 412. On a narrow
// row the name never drops below 40 px, even if it then overlaps the status column.
Cols cols(const QRect& r) {
    Cols c;
    c.actions = QRect(r.right() + 1 - PAD_L - W_ACT, r.top(), W_ACT, r.height());
    c.count = QRect(c.actions.left() - GAP - W_CNT, r.top(), W_CNT, r.height());
    c.status = QRect(c.count.left() - GAP - W_STATUS, r.top(), W_STATUS, r.height());
    c.check = QRect(r.left() + PAD_L, r.top(), W_CHK, r.height());
    const int name_left = c.check.right() + 1;
    c.name = QRect(name_left, r.top(), std::max(40, c.status.left() - GAP - name_left), r.height());
    return c;
}

// Strips, cuts a trailing stamp, turns underscores into spaces and strips again, so "
// a_b_12345678_123456 " becomes "a b". If nothing is left, the name is returned exactly as passed,
// unstripped.
QString title_of(const QString& name) {
    std::string s = pytext::strip(name.toStdString());
    if (has_stamp_tail(s)) s.resize(s.size() - 16);
    std::replace(s.begin(), s.end(), '_', ' ');
    s = pytext::strip(s);
    return s.empty() ? name : QString::fromStdString(s);
}

QString fmt_int(std::int64_t n) { return QString::fromStdString(numbers::group_localized(n)); }

// A string value is parsed as JSON and used only if it yields an array; an empty string or a
// failed parse gives an empty list. Non-string items are turned into text by pyjson::text_form,
// and null items and empty texts are dropped.
std::vector<std::string> json_list(const Json& value) {
    Json list;
    if (value.is_array()) {
        list = value;
    } else if (value.is_string() && !value.get_ref<const std::string&>().empty()) {
        list = pyjson::try_loads(value.get_ref<const std::string&>()).value_or(Json());
    }
    std::vector<std::string> out;
    if (!list.is_array()) return out;
    for (const Json& item : list) {
        std::string text = item.is_string() ? item.get<std::string>() : item.is_null() ? "" : pyjson::text_form(item);
        if (!text.empty()) out.push_back(std::move(text));
    }
    return out;
}

// A missing or non-text status also ends as "completed", so such a record gets the completed badge
// and no resume button.
std::string status_key(const Json& session) {
    const std::string* status = text_of(session, "status");
    const std::string key = status ? pytext::lower(*status) : "";
    for (const char* known : {"paused", "running", "cancelled", "completed", "interrupted"})
        if (key == known) return key;
    return "completed";
}

std::int64_t session_id(const Json& session) { return int_of(session, "id"); }

RowTexts texts_of(const Json& session) {
    RowTexts out;
    const std::string* name = text_of(session, "name");
    // An absent or empty name gives the fallback title with the id, which reads 0 when the record
    // has no numeric id.
    out.title = name && !name->empty() ? title_of(QString::fromStdString(*name))
                                       : QStringLiteral("Session %1").arg(session_id(session));
    QStringList parts;
    if (const std::string* created = text_of(session, "created_at"); created && !created->empty()) {
        const std::string& t = *created;
        // Text of 16 or more characters is taken as "YYYY-MM-DD HH:MM…" at fixed offsets and
        // reordered to "DD.MM.YYYY HH:MM"; shorter text is shown as it is.
        if (pytext::length(t) >= 16)
            parts << QString::fromStdString(t.substr(8, 2) + "." + t.substr(5, 2) + "." + t.substr(0, 4) + " " +
                                            t.substr(11, 5));
        else
            parts << QString::fromStdString(t);
    }
    // field returns a reference, so the null it falls back to has to outlive the lambda and lives
    // in this scope.
    const Json none;
    const auto field = [&](const char* key) -> const Json& {
        if (!session.is_object()) return none;
        const auto it = session.find(key);
        return it == session.end() ? none : *it;
    };
    const std::vector<std::string> cities = json_list(field("cities"));
    const std::vector<std::string> countries = json_list(field("countries"));
    const std::vector<std::string> keywords = json_list(field("keywords"));
    if (!cities.empty()) {
        // One or two cities are listed by name, and three or more collapse to a count with the
        // translated word. Countries appear only when there are no cities, and then as the first
        // two names with no count.
        if (cities.size() <= 2)
            parts << QString::fromStdString(pytext::join(cities, ", "));
        else
            parts << QStringLiteral("%1 %2").arg(cities.size()).arg(T(qv::tr("şehir", {{"n", std::to_string(cities.size())}})));
    } else if (!countries.empty()) {
        parts << QString::fromStdString(
            pytext::join(std::vector<std::string>(countries.begin(), countries.begin() + std::min<std::size_t>(2, countries.size())), ", "));
    }
    if (!keywords.empty())
        parts << QStringLiteral("%1 %2").arg(keywords.size()).arg(T(qv::tr("anahtar kelime", {{"n", std::to_string(keywords.size())}})));
    const std::string status = status_key(session);
    const std::int64_t total = int_of(session, "total_queries");
    // Query progress is shown only for interrupted or paused sessions with a nonzero total;
    // completed_queries defaults to 0 the same way.
    if ((status == "interrupted" || status == "paused") && total != 0)
        parts << QStringLiteral("%1 / %2 %3")
                     .arg(fmt_int(int_of(session, "completed_queries")), fmt_int(total),
                          T(qv::tr("sorgu", {{"n", std::to_string(total)}})));
    // With no parts the meta line is empty.
    out.meta = parts.join(QStringLiteral("  \u00B7  "));
    return out;
}

// active overrides the stored status, so the running session shows the brand badge even if its
// record still says paused; cancelled and completed badges have no tone.
Badge badge_of(const Json& session, bool active) {
    const auto shown = [](const char* key) { return ui_kit::strip_emoji(T(qv::tr(key))); };
    const std::string status = status_key(session);
    if (active || status == "running") return {shown("▶ Aktif"), QStringLiteral("brand")};
    if (status == "interrupted") return {shown("⚡ Yarım"), QStringLiteral("amber")};
    if (status == "paused") return {shown("⏸ Duraklı"), QStringLiteral("amber")};
    if (status == "cancelled") return {shown("✕ İptal"), std::nullopt};
    return {shown("✓ Tamam"), std::nullopt};
}

RowActions actions_of(const Json& session, bool active, bool has_resume, bool has_edit, std::int64_t records) {
    RowActions a;
    if (active) return a;
    const std::string status = status_key(session);
    a.can_resume = has_resume && (status == "interrupted" || status == "paused");
    a.can_edit = has_edit;
    // A record count of 0 or less hides the more button.
    a.can_more = records > 0;
    return a;
}

// Kinds keep the order resume, edit, more, so more is rightmost whenever it is present. With all
// three in the 678–787 actions column, x starts at 788 − 3·28 − 2·6 = 692, then 726 and 760, and
// the last button ends at 787. On a 46 px row, y is top + 9. With no kinds the result is empty.
std::vector<std::pair<ButtonKind, QRect>> buttons(const QRect& row, const RowActions& actions) {
    std::vector<ButtonKind> kinds;
    if (actions.can_resume) kinds.push_back(ButtonKind::resume);
    if (actions.can_edit) kinds.push_back(ButtonKind::edit);
    if (actions.can_more) kinds.push_back(ButtonKind::more);
    const QRect act = cols(row).actions;
    const int n = static_cast<int>(kinds.size());
    int x = act.right() + 1 - n * BTN - (n > 0 ? (n - 1) * 6 : 0);
    const int y = row.top() + (row.height() - BTN) / 2;
    std::vector<std::pair<ButtonKind, QRect>> out;
    for (ButtonKind kind : kinds) {
        out.emplace_back(kind, QRect(x, y, BTN, BTN));
        x += BTN + 6;
    }
    return out;
}

SessionCounts::SessionCounts()
    : SessionCounts(
          [] {
              std::map<std::int64_t, std::int64_t> out;
              SQLite::Database db = db_manager::get_connection();
              SQLite::Statement q(db, "SELECT session_id, COUNT(*) FROM businesses GROUP BY session_id");
              while (q.executeStep())
                  if (!q.getColumn(0).isNull()) out[q.getColumn(0).getInt64()] = q.getColumn(1).getInt64();
              return out;
          },
          [](std::int64_t id) { return db_manager::get_session_count(id); }) {}

SessionCounts::SessionCounts(Grouped grouped, Single single) : grouped_(std::move(grouped)), single_(std::move(single)) {}

// The whole map is replaced, so counts from an earlier load or from count() are dropped. emplace
// does not overwrite, so grouped counts win and only listed ids absent from the query get 0. Only
// std::exception is caught.
void SessionCounts::load(const std::vector<std::int64_t>& session_ids) {
    try {
        counts_ = grouped_();
        for (std::int64_t id : session_ids) counts_.emplace(id, 0);
    } catch (const std::exception&) {
        counts_.clear();  // each session asks for its own count when it is needed
    }
}

// A cached value, including a 0 padded in by load, returns without querying. Otherwise single_
// runs once, and its result, or 0 if it throws, is cached, so a failed lookup is not retried until
// the next load.
std::int64_t SessionCounts::count(std::int64_t id) {
    if (const auto it = counts_.find(id); it != counts_.end()) return it->second;
    std::int64_t n = 0;
    try {
        n = single_(id);
    } catch (const std::exception&) {
        n = 0;
    }
    counts_.emplace(id, n);
    return n;
}

}  // namespace qv::old_records
