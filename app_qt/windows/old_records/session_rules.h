#pragma once
// What a row of the past-sessions list shows and offers: the session title, the meta line, the status
// badge, the record counts and which action buttons a row has, with the list's column grid. Pure rules
// over session records (maps of `sessions` rows); no widgets.
#include <QRect>
#include <QString>

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "app/common/pyjson.h"

namespace qv::old_records {

// Geometry (px).
inline constexpr int ROW_H = 46;
inline constexpr int PAD_L = 12;
inline constexpr int W_CHK = 30;
inline constexpr int W_STATUS = 104;
inline constexpr int W_CNT = 84;
inline constexpr int W_ACT = 110;
inline constexpr int GAP = 12;
inline constexpr int BTN = 28;
inline constexpr int SB_W = 8;

struct Cols {
    QRect check, name, status, count, actions;
};
// The column grid over a row or header rect.
Cols cols(const QRect& rect);

// "a_b_20261017_124923" -> "a b"; a name that leaves nothing keeps itself.
QString title_of(const QString& name);
// Thousands grouped with "." in Turkish (and an unreadable language), "," otherwise.
QString fmt_int(std::int64_t n);

// A JSON list field: a list as it is, text parsed; anything else an empty list. Empty items dropped.
std::vector<std::string> json_list(const Json& value);
// The status lower-cased; anything but the five known ones is "completed".
std::string status_key(const Json& session);
std::int64_t session_id(const Json& session);

struct RowTexts {
    QString title, meta;
};
// The title ("Session <id>" without a name) and the meta line (time · place · keywords · queries).
RowTexts texts_of(const Json& session);

struct Badge {
    QString text;                // shown, without its symbol
    std::optional<QString> tone;  // palette key, or none for the neutral badge
};
Badge badge_of(const Json& session, bool active);

enum class ButtonKind { resume, edit, more };
struct RowActions {
    bool can_resume = false, can_edit = false, can_more = false;
};
// Which buttons a row has: resume for interrupted and paused sessions when the window can resume, edit when
// it can load for edit, more when the session has records; the active row has none.
RowActions actions_of(const Json& session, bool active, bool has_resume, bool has_edit, std::int64_t records);
// The buttons in the row rect, right-aligned in the actions column, 6 px apart, vertically centred.
std::vector<std::pair<ButtonKind, QRect>> buttons(const QRect& row, const RowActions& actions);

// Record counts per session: one grouped query; when it fails, each session's own count on first need.
class SessionCounts {
public:
    using Grouped = std::function<std::map<std::int64_t, std::int64_t>()>;
    using Single = std::function<std::int64_t(std::int64_t)>;
    // The store's queries by default.
    SessionCounts();
    SessionCounts(Grouped grouped, Single single);

    // Runs the grouped query for the loaded sessions (missing ones count 0); on failure empties the map.
    void load(const std::vector<std::int64_t>& session_ids);
    std::int64_t count(std::int64_t session_id);

private:
    Grouped grouped_;
    Single single_;
    std::map<std::int64_t, std::int64_t> counts_;
};

}  // namespace qv::old_records
