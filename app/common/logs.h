#pragma once
// The two shared logs of the per-user folder.
//
// diag.log: blocks of "\n" + 60 "=" + "\n[TAG] <iso time>\n" [+ extra line + "\n"] + 60 "-" + "\n<text>\n",
// each appended in one write so blocks from several threads never interleave.
// browser_setup.log: "[%Y-%m-%d %H:%M:%S] CODE  message\n" lines.
#include <optional>
#include <string>
#include <string_view>

namespace qv::logs {

// Appends a diagnostic block to diag.log. `extra` is the optional extra line (present even when empty).
// Never throws; a block that cannot be written is dropped.
void diag_block(std::string_view tag, std::string_view text, std::optional<std::string_view> extra = std::nullopt) noexcept;

// Appends raw text to diag.log (start-up failure text, arming line, WebView2 lines). Never throws.
void diag_append(std::string_view text) noexcept;

// The coded log writer: "[" local time "] " CODE "  " msg "\n" to browser_setup.log. Never throws.
void setup_log(std::string_view code, std::string_view msg = {}) noexcept;

}  // namespace qv::logs
