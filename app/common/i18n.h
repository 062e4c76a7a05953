#pragma once
// Translation layer. Turkish source texts are the catalogue keys; `tr` returns the active language's text.
//
// Catalogues: bundle_dir()/locales/<lang>/LC_MESSAGES/quorvane.po, compiled to quorvane.mo by the program
// itself (missing .mo; in a source tree also an older .mo). The stored language is locale.txt in the
// per-user folder; it is loaded on first use unless `load` ran before.
#include <filesystem>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qv::i18n {

inline constexpr std::string_view DEFAULT = "tr";
inline constexpr std::string_view DOMAIN = "quorvane";

// Thread-safe; the text itself when the active catalogue has no entry or anything fails.
std::string tr(std::string_view text) noexcept;
std::string get_locale();
// Stores the stripped code in locale.txt (a failed write is ignored) and loads the language at once.
void set_locale(std::string_view code);
// "tr" first, then the sorted language folders that hold a catalogue and have a valid code.
std::vector<std::string> available_locales();
std::vector<std::string> available_locales(const std::filesystem::path& locales_dir);
std::filesystem::path locales_dir();  // bundle_dir() / "locales"

// A language code becomes a folder name: only ^[A-Za-z]{2,3}([_-][A-Za-z0-9]{2,8})?$ is accepted
// (after stripping), else "tr".
std::string sanitize_code(std::string_view code);

// The code in locale.txt, sanitized; "tr" when the file is missing, empty or unreadable.
std::string stored_locale();

// Loads (compiling when needed) a language now; used at start and by set_locale. The overload with
// a folder reads catalogues from there instead of locales_dir().
void load(std::string_view code);
void load(std::string_view code, const std::filesystem::path& locales_dir);

// Writes quorvane.mo from quorvane.po in `messages_dir` when needed: the .mo is missing, or (only in a
// source tree) older than the .po. True when a catalogue was written; every failure is silent.
bool compile_if_needed(const std::filesystem::path& messages_dir, bool source_tree) noexcept;

// Fills {name} fields by name after translation; a field the text lacks is skipped, an unknown
// field stays as written. Braces are otherwise literal ("{{" is no escape).
// A translation chooses a noun's number with {name|one|other}: "one" when the field's value is
// exactly 1, else "other" (also when the field is not given), so "{n} {n|record|records}" needs
// nothing of the caller beyond the field.
using Fields = std::initializer_list<std::pair<std::string_view, std::string>>;
std::string format(std::string_view text, Fields fields);

}  // namespace qv::i18n

namespace qv {
inline std::string tr(std::string_view text) noexcept { return i18n::tr(text); }
inline std::string tr(std::string_view text, i18n::Fields fields) { return i18n::format(i18n::tr(text), fields); }
}  // namespace qv
