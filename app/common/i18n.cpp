/*
 * Keeps the active language and its translation catalogue in one process-wide state and answers
 * lookups from it. On the first tr or get_locale, the code from locale.txt is sanitized, its .po
 * is compiled to .mo when needed, and the .mo is read into an immutable catalogue that is swapped
 * in under an exclusive lock, while lookups take a shared lock. load and set_locale replace the
 * language later, and a load before first use suppresses the stored choice. format fills named
 * fields and plural choices in an already translated text.
 */
#include "app/common/i18n.h"

#include <algorithm>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <system_error>

#include "app/common/fileio.h"
#include "app/common/paths.h"
#include "app/common/po_codec.h"
#include "app/common/pytext.h"

namespace qv::i18n {

namespace fs = std::filesystem;

namespace {

// The active language and its catalogue (null: every text stays Turkish). Read from every thread,
// replaced at start and by set_locale.
struct State {
    // Exclusive only for the swap in load_now; tr and get_locale hold it shared.
    std::shared_mutex mutex;
    std::string code{DEFAULT};
    // Const and shared: a lookup reads through the pointer under the shared lock, and a new
    // language replaces the pointer instead of editing the map.
    std::shared_ptr<const po::Catalogue> catalogue;
};

State& state() {
    static State s;
    return s;
}

// Marks that a language has been loaded, either by ensure_started or by an explicit load.
std::once_flag g_started;

constexpr std::string_view PO_FILE = "quorvane.po";
constexpr std::string_view MO_FILE = "quorvane.mo";

// Example: dir "locales" with code "en" gives "locales/en/LC_MESSAGES".
fs::path messages_dir(const fs::path& dir, std::string_view code) {
    return dir / std::string(code) / "LC_MESSAGES";
}

bool is_ascii_alpha(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool is_ascii_alnum(char c) { return is_ascii_alpha(c) || (c >= '0' && c <= '9'); }

// Catalogue texts are handed to widgets as UTF-8: a hand-made file with other bytes is repaired here.
std::string valid_utf8(std::string s) {
    return pytext::is_valid_utf8(s) ? s : pytext::decode_utf8_replace(s);
}

// Null when the file cannot be read or is no valid .mo; the caller then keeps every text in
// Turkish.
std::shared_ptr<const po::Catalogue> read_catalogue(const fs::path& mo_path) {
    const auto bytes = fileio::read_file(mo_path);
    if (!bytes) return nullptr;
    auto parsed = po::read_mo(*bytes);
    if (!parsed) return nullptr;
    auto catalogue = std::make_shared<po::Catalogue>();
    for (auto& [id, str] : *parsed) {
        // The header sits under the empty msgid: an empty text must stay empty.
        if (!id.empty()) catalogue->insert_or_assign(valid_utf8(id), valid_utf8(str));
    }
    return catalogue;
}

// The code is sanitized before it becomes part of a path, so it cannot leave the locales folder.
// Compiling and reading run without the lock, so lookups on other threads are not held up by file
// work.
void load_now(std::string_view code, const fs::path& dir) {
    const std::string active = sanitize_code(code);
    std::shared_ptr<const po::Catalogue> catalogue;
    try {
        const fs::path messages = messages_dir(dir, active);
        compile_if_needed(messages, paths::is_source_tree());
        catalogue = read_catalogue(messages / std::string(MO_FILE));
    } catch (...) {
        catalogue = nullptr;  // a language whose catalogue cannot be read shows Turkish texts
    }
    State& s = state();
    // Code and catalogue change together, so a reader never sees a new code with the old
    // catalogue.
    std::unique_lock lock(s.mutex);
    s.code = active;
    s.catalogue = std::move(catalogue);
}

void ensure_started() {
    // Runs at most once per process, and not at all if load already ran.
    std::call_once(g_started, [] { load_now(stored_locale(), locales_dir()); });
}

}  // namespace

// Example: " en_US " strips to "en_US": two letters, then '_', then two alphanumerics, so it is
// kept. "english" has seven letters and "pt-" has nothing after the dash, so both become "tr".
std::string sanitize_code(std::string_view code) {
    const std::string s = pytext::strip(code);
    std::size_t i = 0;
    while (i < s.size() && is_ascii_alpha(s[i])) ++i;
    bool ok = i >= 2 && i <= 3;
    if (ok && i < s.size()) {
        ok = s[i] == '_' || s[i] == '-';
        // i < s.size() here, so this cannot underflow; it counts the characters after the
        // separator.
        const std::size_t rest = s.size() - i - 1;
        ok = ok && rest >= 2 && rest <= 8 && std::all_of(s.begin() + static_cast<std::ptrdiff_t>(i) + 1, s.end(), is_ascii_alnum);
    }
    return ok ? s : std::string(DEFAULT);
}

fs::path locales_dir() { return paths::bundle_dir() / "locales"; }

std::string stored_locale() {
    try {
        const auto bytes = fileio::read_file(paths::qv_appdata() / "locale.txt");
        // An empty or garbled file sanitizes to "tr" as well.
        return bytes ? sanitize_code(pytext::decode_utf8_replace(*bytes)) : std::string(DEFAULT);
    } catch (...) {
        return std::string(DEFAULT);
    }
}

// The .mo is written only when it is missing, or, in a source tree, older than the .po. An error
// while checking a time returns false, so an existing .mo is kept rather than rewritten.
bool compile_if_needed(const fs::path& messages, bool source_tree) noexcept {
    try {
        const fs::path po_path = messages / std::string(PO_FILE);
        const fs::path mo_path = messages / std::string(MO_FILE);
        std::error_code ec;
        const bool mo_exists = fs::exists(mo_path, ec);
        if (ec) return false;
        // The packaged program always uses an existing catalogue as shipped.
        if (mo_exists && !source_tree) return false;
        if (!fs::is_regular_file(po_path, ec)) return false;
        // Reached with an existing .mo only in a source tree.
        if (mo_exists) {
            const auto po_time = fs::last_write_time(po_path, ec);
            if (ec) return false;
            const auto mo_time = fs::last_write_time(mo_path, ec);
            if (ec || po_time <= mo_time) return false;
        }
        const auto text = fileio::read_file(po_path);
        if (!text) return false;
        po::Catalogue catalogue = po::parse_po(*text);
        // parse_po drops the empty msgid, so the header is set here under that key. read_catalogue
        // skips it again when the file is loaded.
        catalogue.insert_or_assign(std::string(), po::default_header());
        fileio::atomic_write(mo_path, po::write_mo(catalogue));
        return true;
    } catch (...) {
        return false;
    }
}

// Consuming g_started first keeps a later tr from running ensure_started and replacing this
// language with the stored one.
void load(std::string_view code, const fs::path& dir) {
    std::call_once(g_started, [] {});  // an explicit choice replaces the stored one
    load_now(code, dir);
}

void load(std::string_view code) { load(code, locales_dir()); }

// The returned string is a copy made under the lock, so it stays valid after another thread swaps
// the catalogue.
std::string tr(std::string_view text) noexcept {
    try {
        ensure_started();
        State& s = state();
        std::shared_lock lock(s.mutex);
        if (s.catalogue) {
            const auto it = s.catalogue->find(text);
            if (it != s.catalogue->end()) return it->second;
        }
    } catch (...) {
    }
    // Reached on no catalogue, no entry, or any exception.
    return std::string(text);
}

std::string get_locale() {
    ensure_started();
    State& s = state();
    std::shared_lock lock(s.mutex);
    return s.code;
}

void set_locale(std::string_view code) {
    // Only stripped here; load sanitizes it, so an invalid code is stored as written but runs as
    // "tr".
    const std::string value = code.empty() ? std::string(DEFAULT) : pytext::strip(code);
    try {
        fileio::atomic_write(paths::qv_appdata() / "locale.txt", value);
    } catch (...) {
        // The language still applies to this run.
    }
    load(value);
}

std::vector<std::string> available_locales(const fs::path& dir) {
    std::vector<std::string> found;
    std::error_code ec;
    // A missing or unreadable folder, or an iteration error, ends the scan, and the result is just
    // "tr".
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code entry_ec;
        if (!it->is_directory(entry_ec)) continue;
        const std::string name = it->path().filename().string();
        // "tr" is skipped because it is inserted first below. Names that sanitize_code would
        // change are skipped because load could not reach their folder.
        if (name == DEFAULT || sanitize_code(name) != name) continue;
        const fs::path messages = it->path() / "LC_MESSAGES";
        if (fs::exists(messages / std::string(PO_FILE), entry_ec) || fs::exists(messages / std::string(MO_FILE), entry_ec))
            found.push_back(name);
    }
    std::sort(found.begin(), found.end());  // byte order is code-point order
    found.insert(found.begin(), std::string(DEFAULT));
    return found;
}

std::vector<std::string> available_locales() { return available_locales(locales_dir()); }

namespace {

// "one|other": "one" when the count reads exactly 1, else "other" (also without the count, and for
// a single form). Grouped counts ("1.234") are never 1.
std::string_view plural_form(std::string_view forms, const std::string* count) {
    // Only the first bar splits: "a|b|c" gives one "a" and other "b|c".
    const std::size_t bar = forms.find('|');
    if (bar == std::string_view::npos) return forms;
    const std::string_view one = forms.substr(0, bar);
    const std::string_view other = forms.substr(bar + 1);
    return count != nullptr && pytext::strip(*count) == "1" ? one : other;
}

}  // namespace

// Example: "{n} {n|record|records}" with n = "1" gives "1 record", and with n = "5" gives "5
// records". "{x}" with no field x stays "{x}".
std::string format(std::string_view text, Fields fields) {
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        const std::size_t open = text.find('{', i);
        if (open == std::string_view::npos) break;
        // Stopping at a second '{' means "{{x}" emits the first brace literally and then fills
        // "{x}".
        const std::size_t close = text.find_first_of("{}", open + 1);
        out.append(text.substr(i, open - i));
        // Unclosed or nested brace: only the '{' is copied, and the scan resumes just after it.
        if (close == std::string_view::npos || text[close] == '{') {
            out.push_back('{');
            i = open + 1;
            continue;
        }
        const std::string_view inside = text.substr(open + 1, close - open - 1);
        const std::size_t bar = inside.find('|');
        const std::string_view name = inside.substr(0, bar);
        const auto field = std::find_if(fields.begin(), fields.end(), [&](const auto& f) { return f.first == name; });
        // A plural choice is written even when the field is absent; the "other" form is then used.
        if (bar != std::string_view::npos) {
            out += plural_form(inside.substr(bar + 1), field != fields.end() ? &field->second : nullptr);
        } else if (field != fields.end()) {
            out += field->second;
        } else {
            out.append(text.substr(open, close - open + 1));
        }
        i = close + 1;
    }
    // The min keeps substr in range when the loop ended exactly at the text's end.
    out.append(text.substr(std::min(i, text.size())));
    return out;
}

}  // namespace qv::i18n
