/*
 * Maintains the gettext catalogue and checks interface text in C++ sources. merge folds translated
 * entries from the .po fragments in app_qt/_i18n into the English catalogue: it fills a matching
 * fuzzy entry in place or appends new entries under a single heading. audit lists the tr() keys
 * with no translation, and plain flags literal interface strings that look Turkish but skip tr(),
 * or Turkish words spelt without Turkish letters. Both scan app_qt plus the app/ sources that
 * qt_used_app_modules reaches by following includes transitively. run dispatches on the first
 * argument and turns any exception into exit code 2.
 */
#include "tools/i18n/catalogue_tool.h"

#include <re2/re2.h>

#include <algorithm>
#include <array>
#include <set>
#include <system_error>

#include "app/common/fileio.h"
#include "app/common/po_codec.h"
#include "app/common/pyjson.h"
#include "app/common/pytext.h"
#include "tools/i18n/cpp_scan.h"

namespace fs = std::filesystem;

namespace qv::tools_i18n {

namespace {

// Turkish words typed without their Turkish letters.
const std::vector<std::string_view> kAsciiTurkish = {
    "icin", "degil", "basari", "basarili", "hatasi", "dosyasi", "kayit", "kayitlar", "baglanti", "lutfen",
    "secin", "seciniz", "tamamlandi", "bulunamadi", "yukleniyor", "basarisiz", "olustur", "guncel", "islem",
    "giris", "cikis", "sifre", "kullanici", "ulasilamadi", "dogrulanamadi", "kontrolu", "arasinda", "tum",
    "yukleyin", "baslat", "gonder", "gonderim", "suresi", "sure", "hazirlaniyor", "baglaniliyor", "dogru",
    "yanlis", "duzenle", "basla", "sonuc", "sonuclar", "sonuclari", "ozet", "gorunum", "goster", "acik",
    "kapali", "yeniden yukle", "baglan", "yapilamadi"};

// Turkish words that are spelt right without a Turkish letter.
const std::vector<std::string_view> kPlainTurkish = {
    "sonraki", "onceki", "mesaj", "mesajlar", "sayfa", "kapat", "iptal", "tamam", "evet", "ara", "filtre",
    "toplam", "adet", "dosya", "liste", "listesi", "yeni", "ekle", "sil", "kaydet", "temizle", "bitti",
    "hata", "bilgi", "devam", "durdur", "duraklat", "ayarlar", "rastgele", "bekleyin", "silindi", "tarih",
    "saat", "dakika", "saniye", "adres", "kelime", "kelimeler", "anahtar", "kampanya", "rapor", "raporu",
    "detay", "kapsam", "seviye", "yorum", "yorumlar", "puan", "kategori", "web sitesi", "sitesi", "oturum",
    "kopyala", "yenile", "geri", "ileri", "sadece", "hepsi", "seviyesi", "kalan", "sn", "dk", "sa"};

// Callees whose arguments are shown to the user.
const std::set<std::string, std::less<>> kInterfaceCalls = {
    "BaseModal", "QAction", "QCheckBox", "QLabel", "QPushButton", "QRadioButton", "_btn", "_bubble_label",
    "_msg_ask", "_msg_error", "_msg_warn", "_notify_status", "_on_status", "_set_status", "addAction",
    "addItem", "addItems", "addTab", "ask_int", "ask_text", "badge", "brand_btn", "choose_dir",
    "choose_open_file", "choose_save_file", "confirm", "ctrl_btn", "error", "exp_btn", "form_row", "ghost",
    "icon_btn", "icon_label", "info", "insertItem", "lab", "menu_btn", "nav_item", "pill_label", "primary",
    "run_busy", "sec", "section_label", "setContent", "setHeaderLabels", "setHorizontalHeaderLabels",
    "setItemText", "setPlaceholderText", "setPrefix", "setSpecialValueText", "setStatusTip", "setSuffix",
    "setTabText", "setText", "setTitle", "setToolTip", "setWindowTitle", "set_done", "set_progress",
    "set_step", "showMessage", "soft_btn", "status_cb", "success", "text_btn", "tip", "toast", "warn",
    "warning"};

// Any one of these code points in a text is enough for looks_tr to treat it as Turkish.
constexpr std::u32string_view kTurkishLetters = U"ıİşŞğĞüÜöÖçÇ";
constexpr std::string_view kMergeHeading = "# ── v7.0 Qt arayüzü (app_qt/_i18n parçalarından) ──";
// Most characters of a finding's text that plain prints.
constexpr std::size_t kPlainCut = 90;

// Only lowercase letters count, because callers first lowercase the text with trlower. Digits and
// punctuation are not word letters, so "sifre1" still contains "sifre".
bool is_word_letter(char32_t c) { return (c >= U'a' && c <= U'z') || std::u32string_view(U"çğıöşü").find(c) != std::u32string_view::npos; }

// Whether `word` occurs in `text` with neither neighbour refused.
template <typename Before, typename After>
bool occurs_bounded(std::u32string_view text, std::u32string_view word, Before refused_before, After refused_after) {
    // Tries each occurrence in turn until one has acceptable neighbours. For example, "sure"
    // inside "suresi" is refused because 's' follows it, while in "sure:" it is accepted.
    if (word.empty()) return false;
    for (std::size_t at = text.find(word); at != std::u32string_view::npos; at = text.find(word, at + 1)) {
        const bool before_ok = at == 0 || !refused_before(text[at - 1]);
        const std::size_t end = at + word.size();
        const bool after_ok = end == text.size() || !refused_after(text[end]);
        if (before_ok && after_ok) return true;
    }
    return false;
}

bool is_source_file(const fs::path& path) {
    static const std::set<std::string, std::less<>> extensions = {".cpp", ".cc", ".cxx", ".h", ".hh", ".hpp", ".hxx"};
    return extensions.count(path.extension().string()) > 0;
}

void sort_paths(std::vector<fs::path>& paths) {
    // Compares generic strings so the order does not depend on the platform's separator.
    std::sort(paths.begin(), paths.end(), [](const fs::path& a, const fs::path& b) { return a.generic_string() < b.generic_string(); });
}

// Source files of a folder, recursively, in ascending order of path.
std::vector<fs::path> source_files(const fs::path& folder) {
    std::vector<fs::path> files;
    std::error_code ec;
    // An iterator error ends the walk quietly, and the files found so far are kept.
    for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code type_ec;
        if (it->is_regular_file(type_ec) && is_source_file(it->path())) files.push_back(it->path());
    }
    sort_paths(files);
    return files;
}

// Checks only the directory parts, not the file name: "app_qt/_specs/a.cpp" matches "_specs", but
// "app_qt/_specs.cpp" does not.
bool has_folder(const fs::path& relative, std::string_view name) {
    const fs::path parent = relative.parent_path();
    return std::any_of(parent.begin(), parent.end(), [&](const fs::path& part) { return part == name; });
}

std::string read_or_throw(const fs::path& path) {
    std::error_code ec;
    // A missing path or a path that is not a regular file is reported as ToolError, the same as a
    // failed read.
    auto bytes = fs::is_regular_file(path, ec) ? fileio::read_file(path) : std::nullopt;
    if (!bytes) throw ToolError("cannot read " + path.string());
    return std::move(*bytes);
}

// The core sources named by `#include "app/..."` anywhere in the text, comments included.
std::vector<std::string> app_includes(std::string_view text) {
    // Matches anywhere in the text, including commented-out includes. `#include
    // "app/common/clock.h"` yields "app/common/clock.h".
    static const RE2 include(R"re(#[ \t]*include[ \t]*"(app/[^"\n]+)")re");
    std::vector<std::string> found;
    re2::StringPiece input(text.data(), text.size());
    std::string path;
    while (RE2::FindAndConsume(&input, include, &path)) found.push_back(path);
    return found;
}

// A kept comment line of a fuzzy entry that gets its translation: without the fuzzy flag.
std::optional<std::string> unfuzzied_comment(std::string_view line) {
    const std::string stripped = pytext::strip(line);
    // The kept lines are the comments of an entry that merge replaces.
    if (stripped.rfind("#|", 0) == 0) return std::nullopt;  // the previous msgid of a fuzzy match
    if (stripped.rfind("#,", 0) != 0) {
        std::string kept(line);
        // Ensures a line ending, so the new entry written after this line starts on its own line.
        if (kept.empty() || (kept.back() != '\n' && kept.back() != '\r')) kept += '\n';
        return kept;
    }
    std::vector<std::string> flags;
    for (const std::string& flag : pytext::split(stripped.substr(2), ",")) {
        std::string f = pytext::strip(flag);
        if (!f.empty() && f != "fuzzy") flags.push_back(std::move(f));
    }
    if (flags.empty()) return std::nullopt;
    // Drops only the fuzzy flag: "#, fuzzy, c-format" becomes "#, c-format\n", and "#, fuzzy"
    // alone is dropped.
    return "#, " + pytext::join(flags, ", ") + "\n";
}

std::string entry_lines(const std::string& fragment, const std::string& key, const std::string& value) {
    // The "#:" reference names the fragment file the entry came from.
    return "#: " + fragment + "\nmsgid " + po::quote(key) + "\nmsgstr " + po::quote(value) + "\n";
}

}  // namespace

// Keeps insertion order. Setting an existing key replaces its value but keeps its first position.
void CatalogueMap::set(std::string key, std::string value) {
    const auto it = index_.find(key);
    if (it != index_.end()) {
        items_[it->second].second = std::move(value);
        return;
    }
    index_.emplace(key, items_.size());
    items_.emplace_back(std::move(key), std::move(value));
}

CatalogueMap catalogue_map(std::string_view po_text) {
    CatalogueMap map;
    for (po::Entry& e : po::parse_po_entries(po_text)) {
        // Skips the header entry (empty msgid) and fuzzy entries. A later duplicate msgid
        // overwrites the earlier value, even with an empty msgstr.
        if (e.msgid.empty() || e.fuzzy) continue;
        map.set(std::move(e.msgid), std::move(e.msgstr));
    }
    return map;
}

CatalogueMap parse_po(const fs::path& path) { return catalogue_map(read_or_throw(path)); }

std::string trlower(std::string_view text) {
    std::string s(text);
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size();) {
        if (s[i] == 'I') {
            out += "ı";
            ++i;
        } else if (s.compare(i, 2, "İ") == 0) {
            out += "i";
            i += 2;
        } else {
            out += s[i++];
        }
    }
    return pytext::lower(out);
}

bool has_words(std::string_view text, const std::vector<std::string_view>& words) {
    const std::u32string low = pytext::to_u32(trlower(text));
    // '.' is refused only before a word, so "dosya." at the end of a sentence matches but the
    // "liste" in "x.liste" does not. '@', '-' and '_' are refused on both sides, which keeps
    // e-mail addresses and identifiers out.
    const auto refused_before = [](char32_t c) { return is_word_letter(c) || c == U'@' || c == U'.' || c == U'-' || c == U'_'; };
    const auto refused_after = [](char32_t c) { return is_word_letter(c) || c == U'@' || c == U'-' || c == U'_'; };
    return std::any_of(words.begin(), words.end(), [&](std::string_view w) {
        return occurs_bounded(low, pytext::to_u32(pytext::strip(w)), refused_before, refused_after);
    });
}

bool ascii_tr(std::string_view text) {
    const std::u32string low = pytext::to_u32(trlower(text));
    return std::any_of(kAsciiTurkish.begin(), kAsciiTurkish.end(), [&](std::string_view w) {
        // Only letters are refused as neighbours, so punctuation, digits or spaces around the word
        // still count as a match.
        return occurs_bounded(low, pytext::to_u32(pytext::strip(w)), is_word_letter, is_word_letter);
    });
}

bool looks_tr(std::string_view text) {
    // A blank text never counts as Turkish.
    if (pytext::strip(text).empty()) return false;
    const std::u32string cps = pytext::to_u32(text);
    if (cps.find_first_of(kTurkishLetters) != std::u32string::npos) return true;
    return ascii_tr(text) || has_words(text, kPlainTurkish);
}

std::vector<KeyUse> translation_keys(std::string_view source) {
    const std::vector<Token> tokens = tokenize(source);
    std::vector<KeyUse> keys;
    for (const Call& call : find_calls(tokens)) {
        if (!is_our_tr(call)) continue;
        // Only tr() calls whose first argument is a literal give a key; calls built from other
        // expressions are skipped.
        if (const std::string* text = literal_first_arg(tokens, call)) keys.push_back({call.line, *text});
    }
    return keys;
}

// Reports two kinds of finding: "ascii-tr" for a tr() key with Turkish spelt in ASCII, and
// "tr-yok" for any literal piece, in any argument of a known interface call, that looks Turkish.
std::vector<Finding> plain_findings(std::string_view source) {
    const std::vector<Token> tokens = tokenize(source);
    std::vector<Finding> findings;
    for (const Call& call : find_calls(tokens)) {
        if (is_our_tr(call)) {
            const std::string* text = literal_first_arg(tokens, call);
            if (text && ascii_tr(*text)) findings.push_back({call.line, "ascii-tr", *text});
        } else if (kInterfaceCalls.count(call.name) > 0) {
            for (const auto& [first, last] : call.args) {
                for (std::string& piece : literal_pieces(tokens, first, last)) {
                    if (looks_tr(piece)) findings.push_back({call.line, "tr-yok", std::move(piece)});
                }
            }
        }
    }
    return findings;
}

// `out` is kept by reference and must outlive the tool.
CatalogueTool::CatalogueTool(fs::path root, std::ostream& out) : root_(std::move(root)), out_(out) {}

fs::path CatalogueTool::english_catalogue() const { return root_ / "locales" / "en" / "LC_MESSAGES" / "quorvane.po"; }
fs::path CatalogueTool::fragment_folder() const { return root_ / "app_qt" / "_i18n"; }

std::vector<fs::path> CatalogueTool::fragments() const {
    std::vector<fs::path> files;
    std::error_code ec;
    // Not recursive, and a missing fragment folder gives no fragments.
    for (fs::directory_iterator it(fragment_folder(), ec), end; !ec && it != end; it.increment(ec)) {
        if (it->path().extension() == ".po") files.push_back(it->path());
    }
    sort_paths(files);
    return files;
}

std::string CatalogueTool::relative(const fs::path& file) const { return file.lexically_relative(root_).generic_string(); }

int CatalogueTool::merge() {
    const fs::path english = english_catalogue();
    const std::string text = read_or_throw(english);
    std::vector<po::LineRange> ranges;
    const std::vector<po::Entry> entries = po::parse_po_entries(text, ranges);
    // Fuzzy English entries are not in this map, so a fragment may supply their translation.
    CatalogueMap map = catalogue_map(text);

    struct Addition {
        std::string fragment, key, value;
    };
    std::vector<Addition> additions;
    for (const fs::path& fragment : fragments()) {
        for (po::Entry& e : po::parse_po_entries(read_or_throw(fragment))) {
            // Skips untranslated, fuzzy and header entries, and keys already present. That
            // includes keys taken from earlier fragments, so among fragments the first in path
            // order wins.
            if (e.msgid.empty() || e.fuzzy || e.msgstr.empty() || map.contains(e.msgid)) continue;
            map.set(e.msgid, e.msgstr);
            additions.push_back({fragment.filename().string(), std::move(e.msgid), std::move(e.msgstr)});
        }
    }

    if (!additions.empty()) {
        // A key whose English entry is fuzzy gets its translation in that entry: a second entry with
        // the same msgid would make the catalogue invalid for other gettext tools.
        std::map<std::size_t, const Addition*> in_place;  // first line of the entry -> addition
        std::string appended;
        for (const Addition& a : additions) {
            std::optional<std::size_t> target;
            for (std::size_t i = 0; i < entries.size() && !target; ++i) {
                // Picks the first fuzzy entry with this key that is not already claimed. Because
                // repeated keys were skipped above, each addition claims at most one entry.
                if (entries[i].fuzzy && entries[i].msgid == a.key && !in_place.count(ranges[i].first)) target = i;
            }
            if (target) {
                in_place.emplace(ranges[*target].first, &a);
            } else {
                appended += "\n" + entry_lines(a.fragment, a.key, a.value);
            }
        }
        std::string updated;
        const std::vector<std::string_view> lines = po::split_lines(text);
        // Copies lines unchanged except at the first line of a claimed entry. There it keeps only
        // that entry's comment lines, skips its other lines, and writes the new entry.
        for (std::size_t i = 0; i < lines.size(); ++i) {
            const auto replace = in_place.find(i);
            if (replace == in_place.end()) {
                updated += lines[i];
                continue;
            }
            const auto range = std::find_if(ranges.begin(), ranges.end(), [&](const po::LineRange& r) { return r.first == i; });
            // The inner loop leaves i at range->end. The decrement lets the outer ++i resume
            // exactly there: an entry starting at 10 with end 14 leaves i = 13, and the next line
            // copied is 14.
            for (; i < range->end; ++i) {
                if (pytext::strip(lines[i]).rfind('#', 0) != 0) continue;
                if (auto kept = unfuzzied_comment(lines[i])) updated += *kept;
            }
            --i;
            const Addition& a = *replace->second;
            updated += entry_lines(a.fragment, a.key, a.value);
        }
        if (!appended.empty()) {
            // One heading above everything merged, however many merges follow.
            if (updated.find(kMergeHeading) == std::string::npos) updated += "\n" + std::string(kMergeHeading) + "\n";
            updated += appended;
        }
        try {
            // A write failure is rethrown as ToolError, which run turns into exit code 2.
            fileio::atomic_write(english, updated);
        } catch (const std::exception& e) {
            throw ToolError("cannot write " + english.string() + ": " + e.what());
        }
        std::error_code ignored;
        // The compiled catalogue beside the file no longer matches the updated .po, so it is
        // removed. Any error, such as the file being absent, is ignored.
        fs::remove(english.parent_path() / "quorvane.mo", ignored);
    }
    out_ << "eklendi: " << additions.size() << '\n';
    // run ignores this count and returns 0 after any merge that completes.
    return static_cast<int>(additions.size());
}

// A worklist over include paths. It starts from every app/ include found in app_qt, adds each
// normalized app/ path that exists as a regular file once, and queues that file's own includes and
// its same-stem .cpp, .cc and .cxx. Unreadable app_qt files are skipped, but an unreadable app/
// file throws. The result is sorted because it comes from std::set.
std::vector<std::string> CatalogueTool::qt_used_app_modules() const {
    std::vector<std::string> work;
    for (const fs::path& file : source_files(root_ / "app_qt")) {
        if (auto text = fileio::read_file(file)) {
            for (std::string& include : app_includes(*text)) work.push_back(std::move(include));
        }
    }
    std::set<std::string> counted;
    while (!work.empty()) {
        // Normalizing collapses forms such as "app/x/../y.h", so one file is counted only once.
        const fs::path name = fs::path(work.front()).lexically_normal();
        work.erase(work.begin());
        const std::string generic = name.generic_string();
        if (generic.rfind("app/", 0) != 0 || counted.count(generic)) continue;
        std::error_code ec;
        if (!fs::is_regular_file(root_ / name, ec)) continue;
        counted.insert(generic);
        for (std::string& include : app_includes(read_or_throw(root_ / name))) work.push_back(std::move(include));
        // A header's texts usually live in its implementation beside it.
        for (const char* ext : {".cpp", ".cc", ".cxx"}) {
            fs::path source = name;
            source.replace_extension(ext);
            // For a name that already ends in one of these extensions, the replacement equals the
            // name and is not queued again. "app/common/clock.h" queues clock.cpp, clock.cc and
            // clock.cxx; the ones that do not exist are dropped by the regular-file check.
            if (source != name) work.push_back(source.generic_string());
        }
    }
    return {counted.begin(), counted.end()};
}

int CatalogueTool::audit() {
    // English entries count even with an empty msgstr. Fragment entries count only when
    // translated, and they override the English value.
    CatalogueMap map = parse_po(english_catalogue());
    for (const fs::path& fragment : fragments()) {
        for (po::Entry& e : po::parse_po_entries(read_or_throw(fragment))) {
            if (!e.msgid.empty() && !e.fuzzy && !e.msgstr.empty()) map.set(std::move(e.msgid), std::move(e.msgstr));
        }
    }
    std::vector<fs::path> files = source_files(root_ / "app_qt");
    for (const std::string& module : qt_used_app_modules()) files.push_back(root_ / module);

    int missing = 0;
    for (const fs::path& file : files) {
        const fs::path rel = file.lexically_relative(root_);
        if (has_folder(rel, "_specs") || file.stem() == "home_demo") continue;
        std::vector<KeyUse> keys;
        try {
            // Read failures and parse errors are printed as PARSE lines, and the file is skipped
            // without counting toward the total.
            keys = translation_keys(read_or_throw(file));
        } catch (const std::exception& e) {
            out_ << "PARSE " << file.string() << ' ' << e.what() << '\n';
            continue;
        }
        for (const KeyUse& key : keys) {
            if (map.contains(key.text)) continue;
            ++missing;
            out_ << relative(file) << ':' << key.line << ": " << pyjson::repr(key.text) << '\n';
        }
    }
    // run returns 0 whatever this total is.
    out_ << "EN karşılığı olmayan: " << missing << '\n';
    return missing;
}

int CatalogueTool::plain(const std::vector<std::string>& paths) {
    std::vector<fs::path> roots;
    if (paths.empty()) {
        roots.push_back(root_ / "app_qt");
        for (const std::string& module : qt_used_app_modules()) roots.push_back(root_ / module);
    } else {
        // Given paths are relative to the root. Paths that are neither a file nor a folder are
        // ignored silently.
        for (const std::string& p : paths) roots.push_back(root_ / p);
    }
    std::vector<fs::path> files;
    for (const fs::path& r : roots) {
        std::error_code ec;
        if (fs::is_regular_file(r, ec)) {
            files.push_back(r);
        } else if (fs::is_directory(r, ec)) {
            for (fs::path& f : source_files(r)) files.push_back(std::move(f));
        }
    }
    int count = 0;
    for (const fs::path& file : files) {
        const fs::path rel = file.lexically_relative(root_);
        if (has_folder(rel, "_specs") || has_folder(rel, "tests") || file.stem() == "home_demo" || file.stem() == "tools_i18n")
            continue;
        std::vector<Finding> findings;
        try {
            findings = plain_findings(read_or_throw(file));
        } catch (const std::exception&) {
            continue;
        }
        for (const Finding& f : findings) {
            ++count;
            out_ << relative(file) << ':' << f.line << ": [" << f.kind << "] " << pyjson::repr(pytext::left(f.text, kPlainCut)) << '\n';
        }
    }
    out_ << "tr()'siz / ASCII-Türkçe UI metni: " << count << '\n';
    return count;
}

int run(const std::vector<std::string>& args, const fs::path& root, std::ostream& out, std::ostream& err) {
    CatalogueTool tool(root, out);
    // An empty or unknown command runs audit.
    const std::string command = args.empty() ? std::string() : args.front();
    try {
        if (command == "merge") {
            tool.merge();
            return 0;
        }
        if (command == "plain") {
            // Exit code 1 when plain finds anything, otherwise 0.
            return tool.plain(std::vector<std::string>(args.begin() + 1, args.end())) > 0 ? 1 : 0;
        }
        tool.audit();
        return 0;
    } catch (const std::exception& e) {
        // Flushing first keeps the report written so far ahead of the error line.
        out.flush();
        err << "tools_i18n: " << e.what() << '\n';
        return 2;
    }
}

}  // namespace qv::tools_i18n
