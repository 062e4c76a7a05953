/*
 * Decides which engine output the user sees and how it reads. A console line is first screened by
 * is_hidden_engine_line. Its message is then taken from a key=value line (the msg="…" field), from
 * a dated plain log line, or from the whole line. The message is normalised and matched, in table
 * order, against four fixed patterns, and the first full match gives the note's key and translated
 * text. The compiled regexes are built once, in the same order as the table, so both share one
 * index. The status functions keep a note's text and drop its key.
 */
#include "app/scraper_manager/console_filter.h"

#include <re2/re2.h>

#include <array>
#include <memory>

#include "app/common/i18n.h"
#include "app/common/pytext.h"
#include "app/scraper_manager/engine_names.h"

namespace qv::scraper_manager {
namespace {

// One table row: the key callers see, the RE2 pattern the normalised message must fully match, and
// the source text that goes through qv::tr.
struct GoMsg {
    const char* key;
    const char* pattern;
    const char* text;
};

// Tried in this order against the whole normalised message.
const std::array<GoMsg, 4>& go_msgs() {
    // The "start" row's empty pattern is never compiled as it stands; go_pattern builds that row's
    // pattern.
    static const std::array<GoMsg, 4> table{{
        {"all", "all jobs? (?:are )?(?:finished|completed|done)", "Tüm işlemler tamamlandı"},
        {"job", "(?:the )?job (?:is )?(?:finished|completed|done)", "İşlem tamamlandı"},
        {"browser", "browser (?:started|launched)", "Sistem hazırlandı"},
        {"start", "", "Başlatılıyor"},
    }};
    return table;
}

std::string go_pattern(const GoMsg& m) {
    // Builds "starting" with an optional trailing lower-cased, regex-quoted framework name, so
    // both "Starting" and "Starting <name>…" match after normalisation.
    if (std::string_view(m.key) == "start")
        return "starting(?: " + RE2::QuoteMeta(pytext::lower(ENGINE_FRAMEWORK_NAME)) + ")?";
    return m.pattern;
}

const std::vector<std::unique_ptr<RE2>>& go_regexes() {
    // Built once, in table order, so entry i here belongs to go_msgs()[i] in match_go_msg.
    static const std::vector<std::unique_ptr<RE2>> compiled = [] {
        std::vector<std::unique_ptr<RE2>> out;
        for (const GoMsg& m : go_msgs()) out.push_back(std::make_unique<RE2>(go_pattern(m)));
        return out;
    }();
    return compiled;
}

// Date, time, optional fraction, blanks, an upper-case level word, the message.
const RE2& plain_log_line() {
    // Two captures: the level word and the rest as the message; (?s) lets the message span line
    // breaks. For "<date> <time>.123  WARN could not load", level is "WARN" and message is "could
    // not load".
    static const RE2 re(R"((?s)^\d{4}[/-]\d{2}[/-]\d{2}[ T]\d{2}:\d{2}:\d{2}(?:[.,]\d+)?\s+([A-Z]+)\b\s*(.*)$)");
    return re;
}

const RE2& msg_field() {
    // The capture stops at the first double quote after msg=.
    static const RE2 re(R"re(msg="([^"]*)")re");
    return re;
}

constexpr std::u32string_view BOX_CHARS = U"╔╗╚╝║═╠╣╦╩╬─│┌┐└┘├┤┬┴┼■□█▌▐";

// Example: "  All Jobs   are DONE!! " is stripped and lower-cased, loses its trailing "!!", and
// has its inner blank run collapsed, giving "all jobs are done", which fully matches the "all"
// row.
std::string normalise(std::string_view message) {
    std::u32string text = pytext::to_u32(pytext::lower(pytext::strip(message)));
    // Drops any trailing mix of blanks, ".", "…", "!" and ":", so "done..." and "done: " both end
    // as "done".
    while (!text.empty()) {
        const char32_t c = text.back();
        if (pytext::is_space(c) || c == U'.' || c == U'…' || c == U'!' || c == U':')
            text.pop_back();
        else
            break;
    }
    std::u32string out;
    bool blank = false;
    for (char32_t c : text) {
        if (pytext::is_space(c)) {
            blank = true;
            continue;
        }
        // Each inner blank run becomes one space. A leading run adds nothing because out is still
        // empty.
        if (blank && !out.empty()) out.push_back(U' ');
        blank = false;
        out.push_back(c);
    }
    return pytext::from_u32(out);
}

bool contains(std::string_view haystack, std::string_view needle) {
    return haystack.find(needle) != std::string_view::npos;
}

// The first message of the table that matches the whole normalised text.
const GoMsg* match_go_msg(std::string_view message) {
    const std::string norm = normalise(message);
    // FullMatch needs the whole text to match, so "browser started in 2s" does not match the
    // "browser" row.
    for (std::size_t i = 0; i < go_msgs().size(); ++i)
        if (RE2::FullMatch(norm, *go_regexes()[i])) return &go_msgs()[i];
    return nullptr;
}

std::optional<EngineNote> note_for(std::string_view message, std::string_view prefix) {
    const GoMsg* m = match_go_msg(message);
    if (!m) return std::nullopt;
    // The prefix is empty for plain console lines and the magnifier marker for key=value and
    // log-object messages.
    return EngineNote{m->key, std::string(prefix) + qv::tr(m->text)};
}

}  // namespace

std::string translate_go_msg(std::string_view message, std::optional<std::string_view> fallback) {
    if (const GoMsg* m = match_go_msg(message)) return qv::tr(m->text);
    // An unrecognised message comes back untranslated: the fallback when given, else the message
    // itself.
    return std::string(fallback ? *fallback : message);
}

std::string go_msg_text(std::string_view key) {
    for (const GoMsg& m : go_msgs())
        if (key == m.key) return qv::tr(m.text);
    return {};
}

std::vector<std::pair<std::string, std::string>> en_tr_map() {
    std::vector<std::pair<std::string, std::string>> out;
    // Pairs each row's built pattern, including the generated "start" pattern, with its translated
    // text.
    for (const GoMsg& m : go_msgs()) out.emplace_back(go_pattern(m), qv::tr(m.text));
    return out;
}

bool is_hidden_engine_line(std::string_view line) {
    const std::string text = pytext::strip(line);
    if (text.empty()) return true;
    const std::string low = pytext::lower(text);
    // Browser or tool download progress: "download" together with any of these words hides the
    // line.
    if (contains(low, "download")) {
        for (std::string_view word : {"browser", "chromium", "playwright", "driver", "ffmpeg", "headless"})
            if (contains(low, word)) return true;
    }
    std::size_t pos = 0;
    // decode_next reads the first code point of the stripped text; a line that opens with a
    // box-drawing or block character, as in banners, is hidden.
    if (BOX_CHARS.find(pytext::decode_next(text, pos)) != std::u32string_view::npos) return true;
    if (contains(low, "sponsoring") || contains(low, "star it on github") ||
        contains(low, pytext::lower(ENGINE_PRODUCT_NAME)))
        return true;
    // A line that starts with "|" and contains "%" is hidden.
    if (text.front() == '|' && contains(text, "%")) return true;
    std::string level;
    // A dated plain log line is hidden only at INFO, DEBUG or TRACE; other levels go on to
    // console_note. The nullptr argument discards the message capture.
    if (RE2::FullMatch(text, plain_log_line(), &level, static_cast<void*>(nullptr)))
        return level == "INFO" || level == "DEBUG" || level == "TRACE";
    return false;
}

std::optional<EngineNote> console_note(std::string_view line) {
    if (is_hidden_engine_line(line)) return std::nullopt;
    const std::string text = pytext::strip(line);
    std::string message;
    std::string prefix;
    // A key=value line needs both "level=" and "time=". Without a msg field the message stays
    // empty and nothing is shown.
    if (contains(text, "level=") && contains(text, "time=")) {
        RE2::PartialMatch(text, msg_field(), &message);
        prefix = "🔍  ";
    } else {
        std::string level;
        // A line that is neither key=value nor dated is matched as a whole.
        if (!RE2::FullMatch(text, plain_log_line(), &level, &message)) message = text;
    }
    // The extracted message is screened again, since it may itself be a banner or download line;
    // messages over 300 characters are dropped.
    if (message.empty() || pytext::length(message) > 300 || is_hidden_engine_line(message)) return std::nullopt;
    return note_for(message, prefix);
}

std::optional<EngineNote> log_line_note(std::string_view level, std::string_view message) {
    const std::string msg = pytext::strip(message);
    const std::string lvl = pytext::lower(level);
    // The level is compared in lower case. Here only debug and trace are dropped, so info-level
    // log objects can still give a note.
    if (msg.empty() || lvl == "debug" || lvl == "trace" || is_hidden_engine_line(msg)) return std::nullopt;
    return note_for(msg, "🔍  ");
}

std::optional<std::string> console_status(std::string_view line) {
    if (auto note = console_note(line)) return std::move(note->text);
    return std::nullopt;
}

std::optional<std::string> log_line_status(std::string_view level, std::string_view message) {
    if (auto note = log_line_note(level, message)) return std::move(note->text);
    return std::nullopt;
}

bool ends_engine_run(const EngineNote& note) { return note.key == "all" || note.key == "job"; }

}  // namespace qv::scraper_manager
