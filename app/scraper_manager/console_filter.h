#pragma once
// Which engine messages the user sees: the few recognised ones, translated; everything else is hidden.
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qv::scraper_manager {

// The shown (translated) text of a recognised engine message, else `fallback` (the message itself when
// none is given).
std::string translate_go_msg(std::string_view message, std::optional<std::string_view> fallback = std::nullopt);
// The translated text of a message key ("all", "job", "browser", "start"); empty for another key.
std::string go_msg_text(std::string_view key);
// The table as (pattern, shown text) pairs.
std::vector<std::pair<std::string, std::string>> en_tr_map();

// True for a console line that must never reach the user.
bool is_hidden_engine_line(std::string_view line);

// A recognised engine message: its key ("all", "job", "browser", "start") and its shown text.
struct EngineNote {
    std::string key;
    std::string text;
};

// The note for a console line that does not begin with "{"; none when it is hidden or unrecognised.
std::optional<EngineNote> console_note(std::string_view line);
// The note for a log object of the results file (its level and message); none when nothing shows.
std::optional<EngineNote> log_line_note(std::string_view level, std::string_view message);

// The shown texts of the two notes above.
std::optional<std::string> console_status(std::string_view line);
std::optional<std::string> log_line_status(std::string_view level, std::string_view message);

// True for the engine's own "job done" and "all jobs done" messages: they end one engine run (one chunk of
// the scan, or one query of it), never the scan, so the runner keeps them off the status line.
bool ends_engine_run(const EngineNote& note);

}  // namespace qv::scraper_manager
