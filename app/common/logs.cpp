/*
 * Writes the program's two text logs in the per-user folder. diag.log receives framed,
 * time-stamped diagnostic blocks or raw text, and browser_setup.log receives one coded line per
 * call. Each writer builds its whole text first and appends it with a single file call, swallowing
 * any failure.
 */
#include "app/common/logs.h"

#include "app/common/clock.h"
#include "app/common/fileio.h"
#include "app/common/paths.h"

namespace qv::logs {

namespace {
const std::string kRuleEq(60, '=');
const std::string kRuleDash(60, '-');
}  // namespace

void diag_block(std::string_view tag, std::string_view text, std::optional<std::string_view> extra) noexcept {
    try {
        std::string block;
        // 200 covers the two 60-character rules, the tag, the time and the brackets in most cases;
        // the string grows past it if needed.
        block.reserve(text.size() + 200);
        block += '\n';
        block += kRuleEq;
        block += "\n[";
        block += tag;
        block += "] ";
        block += local_iso_micro();
        block += '\n';
        if (extra) {
            block += *extra;
            block += '\n';
        }
        block += kRuleDash;
        block += '\n';
        block += text;
        block += '\n';
        // One append for the whole block, so no partial header is written ahead of its text.
        fileio::append_file(paths::error_log(), block);
    } catch (...) {
    }
}

void diag_append(std::string_view text) noexcept {
    try {
        fileio::append_file(paths::error_log(), text);
    } catch (...) {
    }
}

void setup_log(std::string_view code, std::string_view msg) noexcept {
    try {
        std::string line;
        line.reserve(code.size() + msg.size() + 32);
        line += '[';
        line += local_timestamp();
        line += "] ";
        line += code;
        line += "  ";
        line += msg;
        line += '\n';
        // Goes to the per-user folder, not to diag.log.
        fileio::append_file(paths::qv_appdata() / "browser_setup.log", line);
    } catch (...) {
    }
}

}  // namespace qv::logs
