#pragma once
// The catalogue maintenance commands of the source tree: merge the fragment catalogues of
// app_qt/_i18n into the English catalogue, audit the translation keys without an English entry, and
// find visible Turkish texts that bypass qv::tr.
#include <filesystem>
#include <map>
#include <ostream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qv::tools_i18n {

// A command that cannot go on (an unreadable catalogue or core module).
class ToolError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Key -> translation in the order of first appearance; a later entry replaces the value in place.
// Entries with an empty translation stay (with the empty text).
class CatalogueMap {
public:
    bool contains(std::string_view key) const { return index_.find(key) != index_.end(); }
    void set(std::string key, std::string value);
    const std::vector<std::pair<std::string, std::string>>& items() const { return items_; }

private:
    std::vector<std::pair<std::string, std::string>> items_;
    std::map<std::string, std::size_t, std::less<>> index_;
};

// The tool's reading of a PO text: fuzzy entries and the header left out.
CatalogueMap catalogue_map(std::string_view po_text);
// The same for a file; ToolError when it cannot be read.
CatalogueMap parse_po(const std::filesystem::path& path);

// Turkish-aware lower case: "I" -> "ı", "İ" -> "i", then full lower case.
std::string trlower(std::string_view text);
// Whether one of `words` occurs as a word of the lower-cased text: no letter (a-z, ç ğ ı ö ş ü), "@",
// ".", "-" or "_" right before it, no letter, "@", "-" or "_" right after it (a dot after it is fine).
bool has_words(std::string_view text, const std::vector<std::string_view>& words);
// Turkish words typed without their Turkish letters ("kayit", "baglanti"), bounded by letters only.
bool ascii_tr(std::string_view text);
// A Turkish letter, an ASCII-Turkish word, or a Turkish word that needs no Turkish letter.
bool looks_tr(std::string_view text);

struct KeyUse {
    int line = 0;
    std::string text;
    bool operator==(const KeyUse&) const = default;
};
// Literal first arguments of our tr calls in one C++ source, in source order. Throws ScanError.
std::vector<KeyUse> translation_keys(std::string_view source);

struct Finding {
    int line = 0;
    std::string kind;  // "tr-yok" or "ascii-tr"
    std::string text;
    bool operator==(const Finding&) const = default;
};
// Visible Turkish texts handed to interface calls without tr, and tr keys in ASCII Turkish.
std::vector<Finding> plain_findings(std::string_view source);

class CatalogueTool {
public:
    CatalogueTool(std::filesystem::path root, std::ostream& out);

    // Adds the fragments' new translations to the English catalogue; the number added.
    int merge();
    // Prints the keys without an English entry; their number.
    int audit();
    // Prints the findings under `paths` (relative to the root; app_qt and its core modules when
    // empty); their number.
    int plain(const std::vector<std::string>& paths);
    // The core sources the interface includes, directly or through other core sources: "app/..."
    // paths, sorted.
    std::vector<std::string> qt_used_app_modules() const;

    std::filesystem::path english_catalogue() const;
    std::filesystem::path fragment_folder() const;

private:
    std::vector<std::filesystem::path> fragments() const;
    std::string relative(const std::filesystem::path& file) const;

    std::filesystem::path root_;
    std::ostream& out_;
};

// The command line: merge | audit | plain [paths...]; anything else runs audit. Returns the exit
// status (2 when a command stops on an error, reported on `err`).
int run(const std::vector<std::string>& args, const std::filesystem::path& root, std::ostream& out, std::ostream& err);

}  // namespace qv::tools_i18n
