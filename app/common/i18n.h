#pragma once
// Translation layer. Turkish source texts are the catalogue keys; `tr` returns the active language's text.
//
// Catalogues: bundle_dir()/locales/<lang>/LC_MESSAGES/quorvane.po, compiled to quorvane.mo by the program
// itself (missing .mo; in a source tree also an older .mo). The stored language is locale.txt in the
// per-user folder; it is loaded on first use.
#include <filesystem>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qv::i18n {

inline constexpr std::string_view DEFAULT = "tr";
inline constexpr std::string_view DOMAIN = "quorvane";

std::string tr(std::string_view text) noexcept;
std::string get_locale();
void set_locale(std::string_view code);
std::vector<std::string> available_locales();
std::filesystem::path locales_dir();

// A language code becomes a folder name: only ^[A-Za-z]{2,3}([_-][A-Za-z0-9]{2,8})?$ is accepted, else "tr".
std::string sanitize_code(std::string_view code);

// Loads (compiling when needed) a language now; used at start and by set_locale.
void load(std::string_view code);

// Fills {name} fields by name after translation; a field the text lacks is skipped, an unknown
// field stays as written.
using Fields = std::initializer_list<std::pair<std::string_view, std::string>>;
std::string format(std::string_view text, Fields fields);

}  // namespace qv::i18n

namespace qv {
inline std::string tr(std::string_view text) noexcept { return i18n::tr(text); }
inline std::string tr(std::string_view text, i18n::Fields fields) { return i18n::format(i18n::tr(text), fields); }
}  // namespace qv
