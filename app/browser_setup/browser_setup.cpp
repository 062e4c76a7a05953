/*
 * Installs and checks browser engine components (driver folders under one root, browser folders
 * under another) below a local app-data folder, taking each package from a local folder or a
 * vendor server and accepting it only when its SHA-256 digest is listed. A static table, built
 * once from the layout specs and the built-in digest list, defines components and the named sets
 * that group them. An Installer works out target paths, judges each component intact by its key
 * files and completion marker, and installs what is missing through install_list, install_one,
 * install_package and extract, recording each success in a JSON state file. ensure_ready,
 * repair_check and cleanup hold one process-wide recursive lock, and ensure_ready calls cleanup
 * while holding it. The module-level functions each build a fresh Installer from default_config,
 * which reads the paths last passed to configure_paths.
 */
#include "app/browser_setup/browser_setup.h"

#include <algorithm>
#include <cctype>
#include <mutex>
#include <set>
#include <stdexcept>
#include <system_error>

#include "app/common/clock.h"
#include "app/common/crypto.h"
#include "app/common/fileio.h"
#include "app/common/http.h"
#include "app/common/i18n.h"
#include "app/common/logs.h"
#include "app/common/paths.h"
#include "app/db_manager/contacts.h"
#include "app/zip_archive/zip_archive.h"
#include "browser_setup/package_digests.h"

// The whole process environment, read by process_environment when engine_env is given no base
// environment.
extern char** environ;

namespace qv::browser_setup {

namespace fs = std::filesystem;

namespace {

// Serialises ensure_ready, repair_check and cleanup across every Installer of the process.
std::recursive_mutex& module_lock() {
    // Recursive because ensure_ready calls cleanup, which takes the lock again on the same thread;
    // a plain mutex would deadlock there.
    static std::recursive_mutex lock;
    return lock;
}

// What configure_paths set.
struct Configured {
    std::mutex lock;
    // Empty means default_config falls back to paths::local_appdata().
    std::optional<fs::path> local_appdata;
    // Two levels: an empty outer value means never configured, so local_package_dir searches its
    // usual folders; an outer value holding an empty inner one becomes an empty path, which
    // local_package_dir turns into no local folder at all.
    std::optional<std::optional<fs::path>> local_zip_dir;
};
Configured& configured() {
    static Configured c;
    return c;
}

// Written into browser-root component folders after unpacking and by repair_check; intact checks
// only MARKER_COMPLETE.
constexpr std::string_view kMarkers[] = {layout::MARKER_COMPLETE, layout::MARKER_VALIDATED};
constexpr std::uint64_t kMiB = 1'048'576;

// For example {"a", "b"} gives "a, b"; an empty list gives "".
std::string join(const std::vector<std::string>& items, std::string_view sep = ", ") {
    std::string out;
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i > 0) out += sep;
        out += items[i];
    }
    return out;
}

std::vector<std::string> zip_names(const std::vector<const Component*>& list) {
    std::vector<std::string> names;
    for (const Component* c : list) names.push_back(c->zip);
    return names;
}

// accepts compares digests as exact strings, so computed file digests are brought to upper case
// before any comparison.
std::string upper(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::toupper(c); });
    return text;
}

std::string file_digest(const fs::path& path) { return upper(crypto::sha256_file_hex(path)); }

// A null callback is allowed everywhere a StatusFn is taken; this drops the message.
void send(const StatusFn& status, const std::string& text) {
    if (status) status(text);
}

struct Table {
    std::vector<Component> components;
    std::vector<ComponentSet> sets;
};

const Table& table() {
    // Built once, on first use. Sets hold pointers into out.components that are taken only after
    // every component is added, and returning out moves the vector's buffer, so those pointers
    // stay valid inside the static table.
    static const Table t = [] {
        Table out;
        out.components.reserve(std::size(layout::COMPONENT_SPECS));
        for (const auto& row : layout::COMPONENT_SPECS) {
            Component c;
            c.name = row.name;
            c.zip = c.name + ".zip";
            // Any root other than go is stored as "br"; target and engine_env rely on these two
            // spellings.
            c.root = row.root == layout::Root::go ? "go" : "br";
            c.folder = row.folder;
            c.size = row.size;
            // Empty key entries in the spec row are skipped, so keys holds only real file names.
            for (const auto key : row.keys) {
                if (!key.empty()) c.keys.emplace_back(key);
            }
            c.bundled = row.bundled;
            // Digests come from the built digest list, matched by zip name; the first one is the
            // primary digest shown in summaries and in the manifest, and the others are also
            // accepted.
            for (const auto& built : built::PACKAGE_DIGESTS) {
                if (built.zip != c.zip) continue;
                for (int i = 0; i < row.digest_count; ++i) c.sha256.emplace_back(built.sha256[i]);
            }
            out.components.push_back(std::move(c));
        }
        for (const auto& row : layout::SET_SPECS) {
            ComponentSet set{std::string(row.name), std::string(row.engine_tag), std::string(row.engine_file),
                             std::string(row.driver_version), {}};
            // Names are resolved against the components built above; a name with no matching
            // component adds nothing.
            for (const auto name : row.components) {
                if (name.empty()) continue;
                for (const Component& c : out.components) {
                    if (c.name == name) set.components.push_back(&c);
                }
            }
            out.sets.push_back(std::move(set));
        }
        return out;
    }();
    return t;
}

// Walks up from start to the nearest existing folder, because the target folder may not exist
// before its first install; nullopt means no size could be read, and install_one then skips its
// space check.
std::optional<std::uint64_t> volume_free_bytes(const fs::path& start) {
    std::error_code ec;
    for (fs::path p = start; !p.empty(); p = p.parent_path()) {
        if (fs::is_directory(p, ec)) {
            const auto info = fs::space(p, ec);
            if (!ec) return info.available;
        }
        // A root path is its own parent, so this stops the walk there instead of looping.
        if (p == p.parent_path()) break;
    }
    return std::nullopt;
}

// Errors are swallowed; callers that care check afterwards whether the path still exists.
void remove_tree_quietly(const fs::path& path) {
    std::error_code ec;
    fs::remove_all(path, ec);
}

// Removes a file or folder when the scope ends, unless released.
class RemoveOnExit {
public:
    // A default-built guard holds an empty path and removes nothing.
    explicit RemoveOnExit(fs::path path = {}) : path_(std::move(path)) {}
    ~RemoveOnExit() {
        if (!path_.empty()) remove_tree_quietly(path_);
    }
    RemoveOnExit(const RemoveOnExit&) = delete;
    RemoveOnExit& operator=(const RemoveOnExit&) = delete;
    // Replaces the guarded path without removing the earlier one.
    void reset(fs::path path) { path_ = std::move(path); }
    void release() { path_.clear(); }

private:
    fs::path path_;
};

// Why an entry name may not be unpacked, or "" when it may. A name is resolved against the staging
// folder and must stay in it; absolute names, drive letters, backslashes and links are refused too,
// because another system would resolve them differently.
bool entry_escapes(const zip_archive::Entry& entry, const fs::path& staging) {
    // Returns true to refuse the entry; a single refused entry makes extract give up on the whole
    // package.
    const std::string& name = entry.name;
    if (name.empty() || entry.symlink) return true;
    if (name.find('\\') != std::string::npos || name.front() == '/') return true;
    // Refuses drive-relative names such as "C:x" as well as absolute ones.
    if (name.size() >= 2 && std::isalpha(static_cast<unsigned char>(name[0])) && name[1] == ':') return true;
    // The name is normalised lexically, without touching the disk; for example "a/../../x" becomes
    // "../x" relative to staging and is refused. An empty result means no relative path exists, as
    // with a different root.
    const fs::path rel = (staging / name).lexically_normal().lexically_relative(staging);
    if (rel.empty()) return true;
    return *rel.begin() == "..";
}

// Used by set_signature, so rewriting a key file changes the signature even when its size stays
// the same.
std::uint64_t mtime_ns(const fs::path& path) {
    const auto when = std::chrono::file_clock::to_sys(fs::last_write_time(path));
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(when.time_since_epoch()).count());
}

// The host part of the vendor host text, for the user's message.
std::string host_name(std::string text) {
    if (const auto scheme = text.find("://"); scheme != std::string::npos) text.erase(0, scheme + 3);
    if (const auto slash = text.find('/'); slash != std::string::npos) text.erase(slash);
    if (const auto at = text.rfind('@'); at != std::string::npos) text.erase(0, at + 1);
    if (!text.empty() && text.front() == '[') {
        if (const auto close = text.find(']'); close != std::string::npos) return text.substr(1, close - 1);
    }
    if (const auto colon = text.find(':'); colon != std::string::npos) text.erase(colon);
    return text;
}

}  // namespace

// --- the table ---------------------------------------------------------------------------------------

const std::vector<ComponentSet>& component_sets() { return table().sets; }

// Unknown set names throw, so every Installer method that takes a set name throws for one.
const ComponentSet& get_set(std::string_view set_name) {
    for (const ComponentSet& set : table().sets) {
        if (set.name == set_name) return set;
    }
    throw std::invalid_argument("bilinmeyen set: " + std::string(set_name));
}

// Looks only at components reachable through some set and returns the first match.
const Component* find_component(std::string_view zip_name) {
    for (const ComponentSet& set : table().sets) {
        for (const Component* c : set.components) {
            if (c->zip == zip_name) return c;
        }
    }
    return nullptr;
}

// Whole MiB rounded down, never below 1: a 500 KiB package reports 1 and a 150 MiB package 150.
std::uint64_t size_mb(const Component& component) { return std::max<std::uint64_t>(1, component.size / kMiB); }
// Free space asked for before an install: four times the package size, so a 100 MiB package needs
// 400 MiB free.
std::uint64_t space_needed(const Component& component) { return component.size * 4; }

// --- configuration -----------------------------------------------------------------------------------

void configure_paths(std::optional<fs::path> local_appdata, std::optional<std::optional<fs::path>> local_zip_dir) {
    // Affects only later default_config calls; an Installer already built keeps the Config it was
    // given.
    Configured& c = configured();
    std::lock_guard guard(c.lock);
    c.local_appdata = std::move(local_appdata);
    c.local_zip_dir = std::move(local_zip_dir);
}

Config default_config() {
    Config config;
    {
        Configured& c = configured();
        std::lock_guard guard(c.lock);
        config.local_appdata = c.local_appdata.value_or(paths::local_appdata());
        if (c.local_zip_dir) config.local_zip_dir = c.local_zip_dir->value_or(fs::path());
    }
    // A callback rather than a value, so the vendor_host setting is read each time a URL is built;
    // a missing setting gives "".
    config.vendor_host = [] { return db_manager::get_setting("vendor_host").value_or(""); };
    return config;
}

// noexcept, so logging cannot turn a caught failure into a new exception.
void log(std::string_view code, std::string_view msg) noexcept { logs::setup_log(code, msg); }

Environment process_environment() {
    Environment env;
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
        const std::string_view text(*entry);
        const auto eq = text.find('=');
        // Entries without '=' and entries whose name would be empty are skipped.
        if (eq == std::string_view::npos || eq == 0) continue;
        // emplace keeps the first value when a name appears twice.
        env.emplace(std::string(text.substr(0, eq)), std::string(text.substr(eq + 1)));
    }
    return env;
}

// --- Installer: places and checks --------------------------------------------------------------------

Installer::Installer(Config config) : config_(std::move(config)) {
    // Fills the two injectable operations with their real versions when the caller left them
    // empty.
    if (!config_.free_space) config_.free_space = volume_free_bytes;
    if (!config_.remove_tree) config_.remove_tree = remove_tree_quietly;
#ifndef QV_TEST_HOOKS
    // Without QV_TEST_HOOKS any digest override passed in is dropped, so only the table's digests
    // are ever accepted.
    config_.digest_override.clear();
#endif
}

fs::path Installer::driver_root() const { return config_.local_appdata / "ms-playwright-go"; }
fs::path Installer::browser_root() const { return config_.local_appdata / "ms-playwright"; }
fs::path Installer::qv_folder() const { return config_.local_appdata / std::string(paths::APP_FOLDER); }
fs::path Installer::state_file() const { return qv_folder() / "browser_installed.json"; }

// Go components go under the driver root, all others under the browser root, each in its own
// folder.
fs::path Installer::target(const Component& component) const {
    return (component.root == "go" ? driver_root() : browser_root()) / component.folder;
}

std::optional<fs::path> Installer::local_package_dir() const {
    std::error_code ec;
    // An explicitly configured folder wins: when it is empty or not a directory there is no local
    // folder, and no other place is searched.
    if (config_.local_zip_dir) {
        const fs::path& dir = *config_.local_zip_dir;
        if (!dir.empty() && fs::is_directory(dir, ec)) return dir;
        return std::nullopt;
    }
    std::vector<fs::path> candidates;
    if (paths::is_source_tree()) {
        // The packages are build products: they lie in the build folder.
        candidates.emplace_back(fs::path(built::SHIPPED_DIR));
    } else if (const fs::path exe = paths::executable_path(); !exe.empty()) {
        // Outside the source tree the first place looked at is a "browser" folder next to the
        // executable; the bundle folder below is tried last.
        candidates.push_back(exe.parent_path() / "browser");
    }
    candidates.push_back(paths::bundle_dir() / "browser");
    for (const fs::path& dir : candidates) {
        if (fs::is_directory(dir, ec)) return dir;
    }
    return std::nullopt;
}

// An override for a zip replaces its table digests entirely rather than adding to them.
const std::vector<std::string>& Installer::accepted_digests(const Component& component) const {
    if (const auto it = config_.digest_override.find(component.zip); it != config_.digest_override.end()) {
        return it->second;
    }
    return component.sha256;
}

// Intact means the folder exists, every key file is a regular non-empty file and, for browser-root
// components, the completion marker is present; any filesystem exception counts as not intact.
bool Installer::intact(const Component& component) const {
    try {
        const fs::path dir = target(component);
        if (!fs::is_directory(dir)) return false;
        for (const std::string& key : component.keys) {
            const fs::path file = dir / key;
            if (!fs::is_regular_file(file) || fs::file_size(file) == 0) return false;
        }
        return !component.browser_root() || fs::exists(dir / std::string(layout::MARKER_COMPLETE));
    } catch (...) {
        return false;
    }
}

// Keeps the set's order, which install_list then follows.
std::vector<const Component*> Installer::missing(std::string_view set_name) const {
    std::vector<const Component*> out;
    for (const Component* c : get_set(set_name).components) {
        if (!intact(*c)) out.push_back(c);
    }
    return out;
}

bool Installer::is_ready(std::string_view set_name) const { return missing(set_name).empty(); }

// Starts from the given environment or the process one, then points the driver path at the first
// go component of the set; when a set has none, that variable keeps whatever value the base
// environment held.
Environment Installer::engine_env(std::string_view set_name, const std::optional<Environment>& base_env) const {
    const ComponentSet& set = get_set(set_name);
    Environment env = base_env ? *base_env : process_environment();
    for (const Component* c : set.components) {
        if (c->root == "go") {
            env["PLAYWRIGHT_DRIVER_PATH"] = target(*c).string();
            break;
        }
    }
    env["PLAYWRIGHT_BROWSERS_PATH"] = browser_root().string();
    env["DISABLE_TELEMETRY"] = "1";
    return env;
}

// Builds a short fingerprint of what is installed for a set: set fields, each zip with its
// recorded digest, and each key file's size and modification time, joined with "|", hashed, and
// cut to 16 hex characters. Any change to a key file or to the recorded digest gives a new value.
std::string Installer::set_signature(std::string_view set_name) const {
    const ComponentSet& set = get_set(set_name);
    const Json state = installed_state();
    const Json& installed = state["installed"];
    std::vector<std::string> parts{set.name, set.engine_tag, set.driver_version};
    bool incomplete = false;
    for (const Component* c : set.components) {
        parts.push_back(c->zip);
        std::string digest;
        if (const auto it = installed.find(c->state_key()); it != installed.end() && it->is_object()) {
            if (const auto d = it->find("sha256"); d != it->end() && d->is_string()) digest = d->get<std::string>();
        }
        parts.push_back(digest);
        const fs::path dir = target(*c);
        for (const std::string& key : c->keys) {
            try {
                const fs::path file = dir / key;
                const std::uint64_t size = fs::file_size(file);
                parts.push_back(key + ":" + std::to_string(size) + ":" + std::to_string(mtime_ns(file)));
            } catch (...) {
                parts.push_back(key + ":-");
                incomplete = true;
            }
        }
        std::error_code ec;
        if (c->browser_root() && !fs::exists(dir / std::string(layout::MARKER_COMPLETE), ec)) {
            parts.push_back("nomarker");
            incomplete = true;
        }
    }
    const std::string digest = crypto::sha256_hex(join(parts, "|")).substr(0, 16);
    // The "missing:" prefix lets callers tell an incomplete installation apart without reading the
    // digest part.
    return incomplete ? "missing:" + digest : digest;
}

// Each summary carries the primary digest, or "" when none is listed, and the first key file of
// the component.
std::vector<ComponentSummary> Installer::missing_components(std::string_view set_name) const {
    std::vector<ComponentSummary> out;
    for (const Component* c : missing(set_name)) {
        out.push_back({c->zip, target(*c), c->sha256.empty() ? "" : c->sha256.front(), size_mb(*c), c->keys.front()});
    }
    return out;
}

// Always describes the "current" set; get_set throws when the table has no such set.
std::vector<ComponentSummary> Installer::components() const {
    std::vector<ComponentSummary> out;
    for (const Component* c : get_set("current").components) {
        out.push_back({c->zip, target(*c), c->sha256.empty() ? "" : c->sha256.front(), size_mb(*c), c->keys.front()});
    }
    return out;
}

// --- state file --------------------------------------------------------------------------------------

Json Installer::installed_state() const {
    // A missing, unreadable or non-object file gives a fresh state. When "installed" is absent or
    // not a map, the fresh state keeps other top-level keys but resets schema and installed:
    // {"installed":[],"x":2} becomes {"schema":1,"installed":{},"x":2}.
    Json state;
    if (const auto text = fileio::read_file(state_file())) {
        if (auto parsed = pyjson::try_loads(*text); parsed && parsed->is_object()) state = std::move(*parsed);
    }
    if (!state.is_object() || !state.contains("installed") || !state["installed"].is_object()) {
        Json fresh = {{"schema", 1}, {"installed", Json::object()}};
        if (state.is_object()) {
            for (auto it = state.begin(); it != state.end(); ++it) {
                if (it.key() != "schema" && it.key() != "installed") fresh[it.key()] = it.value();
            }
        }
        return fresh;
    }
    return state;
}

// Write failures are logged, not thrown, so a component that unpacked correctly is still reported
// installed when its record cannot be saved.
void Installer::write_state(const Json& state) {
    try {
        fileio::atomic_write(state_file(), pyjson::dumps_indented(state));
    } catch (const std::exception& e) {
        log("ERR_STATE_WRITE", e.what());
    }
}

// Reads the whole state, replaces this component's entry under its state key and writes everything
// back; a second install of the same component overwrites the first record.
void Installer::record(const Component& component, std::string_view set_name, std::string_view digest,
                       std::string_view source) {
    Json state = installed_state();
    state["installed"][component.state_key()] = {
        {"path", target(component).string()}, {"zip", component.zip},          {"sha256", std::string(digest)},
        {"set", std::string(set_name)},       {"source", std::string(source)}, {"installed_at", local_timestamp()},
    };
    write_state(state);
}

// --- link files --------------------------------------------------------------------------------------

fs::path Installer::link_file(const fs::path& package_folder) const {
    // Named by the SHA-1 of the package folder's path, so the same folder always maps to the same
    // file and cleanup can delete it again.
    return browser_root() / ".links" / crypto::sha1_hex(package_folder.string());
}

void Installer::write_links() {
    for (const ComponentSet& set : component_sets()) {
        for (const Component* c : set.components) {
            // Only intact driver components get a link file.
            if (c->root != "go" || !intact(*c)) continue;
            const fs::path package = target(*c) / "package";
            const std::string text = package.string();
            try {
                const fs::path file = link_file(package);
                // Leaves a file alone when it already holds this text, so repeated calls do not
                // rewrite anything.
                if (fileio::read_file(file) == text) continue;
                fs::create_directories(file.parent_path());
                fileio::atomic_write(file, text);
                log("LINK_WRITTEN", "[" + set.name + "] " + text);
            } catch (const std::exception& e) {
                log("ERR_LINK", text + " :: " + e.what());
            }
        }
    }
}

// --- one installation --------------------------------------------------------------------------------

std::string Installer::vendor_base_url() const {
    std::string url = config_.vendor_host ? config_.vendor_host() : std::string();
    while (!url.empty() && (url.back() == '/' || std::isspace(static_cast<unsigned char>(url.back())))) url.pop_back();
    while (!url.empty() && std::isspace(static_cast<unsigned char>(url.front()))) url.erase(0, 1);
    if (url.empty()) return url;
    if (url.find("://") == std::string::npos) url = "https://" + url;
    return url;
}

// Checks every entry before writing anything, unpacks into a staging folder next to the target,
// writes the markers there, removes the old target, and renames staging into place. The staging
// guard deletes the staging folder on every early return or exception.
bool Installer::extract(const fs::path& zip_path, const Component& component) {
    const std::string zip_name = zip_path.filename().string();
    const fs::path dest = target(component);
    RemoveOnExit staging_guard;
    try {
        fs::create_directories(dest.parent_path());
        // Four random bytes give the name a new 8-hex-character suffix each run; being a sibling
        // of the target keeps the final rename on one volume.
        const fs::path staging =
            dest.parent_path() / (".qv_stage_" + component.folder + "_" + crypto::to_hex(crypto::random_bytes(4)));

        zip_archive::Archive archive(zip_path);
        std::vector<zip_archive::Entry> entries;
        std::uint64_t declared = 0;
        for (std::uint64_t i = 0; i < archive.size(); ++i) {
            zip_archive::Entry entry = archive.entry(i);
            if (entry_escapes(entry, staging)) {
                log("ERR_ZIP_SLIP", zip_name + ": " + entry.name);
                return false;
            }
            declared += entry.size;
            entries.push_back(std::move(entry));
        }
        // Declared sizes come from the archive's own entries; extract_to below is also given the
        // remaining budget, so actual bytes are limited as well.
        if (declared > config_.max_unpacked_bytes) {
            throw std::runtime_error("unpacks to " + std::to_string(declared) + " bytes, more than the " +
                                     std::to_string(config_.max_unpacked_bytes) + " allowed");
        }

        fs::create_directories(staging);
        // Guarded only once the folder exists, so a refused archive leaves nothing to remove.
        staging_guard.reset(staging);
        std::uint64_t written = 0;
        for (std::uint64_t i = 0; i < entries.size(); ++i) {
            const zip_archive::Entry& entry = entries[i];
            const fs::path out = (staging / entry.name).lexically_normal();
            if (entry.directory) {
                fs::create_directories(out);
                continue;
            }
            fs::create_directories(out.parent_path());
            // Each entry may write at most what is left of the budget: with a limit of 1000 bytes
            // and 600 already written, the next entry gets 400.
            written += archive.extract_to(i, out, config_.max_unpacked_bytes - written);
            // Any execute bit in the stored Unix mode adds execute for owner, group and others.
            if ((entry.unix_mode & 0111) != 0) {
                fs::permissions(out, fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec,
                                fs::perm_options::add);
            }
        }

        // Markers are written inside staging, so they arrive together with the files in the single
        // rename.
        if (component.browser_root()) {
            for (const std::string_view marker : kMarkers) {
                const fs::path file = staging / std::string(marker);
                if (fs::exists(file)) continue;
                fileio::atomic_write(file, "");
                log("MARKER_WRITTEN", component.folder + "/" + std::string(marker));
            }
        }

        if (fs::exists(dest)) {
            config_.remove_tree(dest);
            std::error_code ec;
            // The removal hook reports nothing, so success is judged by the folder being gone; a
            // locked folder keeps the old installation and the staging folder is discarded.
            if (fs::exists(dest, ec) || ec) {
                log("ERR_TARGET_LOCKED", dest.string());
                return false;
            }
        }
        fs::rename(staging, dest);
        // From here the staging path is the target itself and must not be removed.
        staging_guard.release();
        return true;
    } catch (const std::exception& e) {
        log("ERR_EXTRACT", zip_name + " :: " + e.what());
        return false;
    }
}

// Fetches base + "/tarayici/" + zip into part. The body is capped at twice the announced size plus
// 1 MiB, so a 100 MiB component allows 201 MiB. Status gets even percentages only, each once: 37 %
// is skipped, 38 % is sent.
bool Installer::download(const Component& component, const fs::path& part, const StatusFn& status,
                         std::string& error) {
    const std::string base = vendor_base_url();
    if (base.empty()) {
        error = "no vendor host is set";
        return false;
    }
    http::Request request;
    request.url = base + "/tarayici/" + component.zip;
    request.headers.emplace_back("User-Agent", "Quorvane/" + std::string(paths::APP_VERSION) + " (browser-setup)");
    request.connect_timeout = config_.timeout;
    request.idle_timeout = config_.timeout;
    request.follow_redirects = true;
    // Room for a package somewhat larger than announced, but no endless body.
    request.max_body_bytes = component.size * 2 + kMiB;
    request.ca_file = config_.ca_file;
    int last_pct = -1;
    if (status) {
        request.progress = [&](std::uint64_t done, std::uint64_t total) {
            if (total == 0) return;
            const int pct = static_cast<int>(std::min<std::uint64_t>(100, done * 100 / total));
            if (pct == last_pct || pct % 2 != 0) return;
            last_pct = pct;
            status(tr("⬇️  Bileşenler indiriliyor… %{pct}", {{"pct", std::to_string(pct)}}));
        };
    }

    std::error_code ec;
    // Each download starts from an empty file.
    fs::remove(part, ec);  // a piece left by an earlier run is not trusted
    std::uint64_t resume_from = 0;
    // A result that is not ok means the transfer broke off. When the part file grew past the last
    // resume point, the error is neither too_large nor aborted, and pieces is still below
    // resume_pieces, the rest is asked for from the current size; with resume_pieces 3 that allows
    // up to four requests.
    for (int pieces = 0;; ++pieces) {
        const http::DownloadResult result = http::download(request, part, resume_from);
        if (result.ok) {
            // A completed response with a failing status gives up at once, without resuming.
            if (result.success()) return true;
            error = "HTTP " + std::to_string(result.status);
            return false;
        }
        // Cut off after some progress: ask for the rest.
        const std::uint64_t have = fs::exists(part, ec) ? fs::file_size(part, ec) : 0;
        const bool retryable = result.error != http::ErrorKind::too_large && result.error != http::ErrorKind::aborted;
        if (retryable && !ec && have > resume_from && pieces < config_.resume_pieces) {
            resume_from = have;
            continue;
        }
        // Uses the transport's message when it has one, else the name of the error kind.
        error = result.message.empty() ? std::string(http::kind_name(result.error)) : result.message;
        return false;
    }
}

// An exact, case-sensitive match against the override or the table digests.
bool Installer::accepts(const Component& component, const std::string& digest) const {
    const auto& accepted = accepted_digests(component);
    return std::find(accepted.begin(), accepted.end(), digest) != accepted.end();
}

// Unpacks a package whose digest was accepted and records the component when it is then intact.
bool Installer::install_package(const fs::path& zip, const Component& component, std::string_view set_name,
                                const std::string& digest, std::string_view source, const StatusFn& status) {
    // The source string only picks the log codes here; it is also stored in the state record.
    const bool local = source == "local";
    send(status, tr("📦  Bileşenler hazırlanıyor…"));
    if (extract(zip, component) && intact(component)) {
        record(component, set_name, digest, source);
        log(local ? "OK_LOCAL" : "OK_DOWNLOAD", component.zip);
        return true;
    }
    log(local ? "ERR_LOCAL_EXTRACT" : "ERR_DOWNLOAD_EXTRACT", component.zip);
    return false;
}

// The part file sits under the app folder's dl subfolder and is deleted when this returns, whether
// the install worked or not. A rejected digest is logged and returns false without a status
// message.
bool Installer::install_from_server(const Component& component, std::string_view set_name, const StatusFn& status) {
    send(status, tr("⬇️  Bileşenler indiriliyor…"));
    const fs::path part = qv_folder() / "dl" / (component.zip + ".part");
    RemoveOnExit part_guard(part);
    std::string digest;
    try {
        fs::create_directories(part.parent_path());
        std::string error;
        if (!download(component, part, status, error)) throw std::runtime_error(error);
        digest = file_digest(part);
    } catch (const std::exception& e) {
        log("ERR_DOWNLOAD", component.zip + " :: " + e.what());
        send(status, tr("⚠️  Bileşen indirilemedi; yeniden denenecek."));
        return false;
    }
    if (!accepts(component, digest)) {
        log("ERR_DOWNLOAD_SHA", component.zip + " " + digest);
        return false;
    }
    return install_package(part, component, set_name, digest, "server", status);
}

// The space check applies to both sources; when free space cannot be read it is skipped. A local
// package is tried first, and the server is used when there is none, its digest is rejected or its
// install fails.
bool Installer::install_one(const Component& component, std::string_view set_name, const StatusFn& status) {
    if (const auto free = config_.free_space(target(component).parent_path()); free && *free < space_needed(component)) {
        const std::uint64_t free_mb = *free / kMiB;
        log("ERR_DISK_SPACE", component.zip + ": boş " + std::to_string(free_mb) + " MB < gerekli ~" +
                                  std::to_string(space_needed(component) / kMiB) + " MB");
        send(status, tr("⚠️  Disk alanı yetersiz ({mb} MB boş).", {{"mb", std::to_string(free_mb)}}));
        return false;
    }

    if (const auto dir = local_package_dir()) {
        const fs::path zip = *dir / component.zip;
        std::error_code ec;
        if (fs::is_regular_file(zip, ec)) {
            std::string digest;
            try {
                digest = file_digest(zip);
            } catch (const std::exception& e) {
                // When hashing fails, the error text goes through accepts in place of a digest
                // and, when rejected, into the ERR_LOCAL_SHA log line.
                digest = e.what();
            }
            if (!accepts(component, digest)) {
                log("ERR_LOCAL_SHA", component.zip + " " + digest);
            } else if (install_package(zip, component, set_name, digest, "local", status)) {
                return true;
            }
        }
    }
    return install_from_server(component, set_name, status);
}

// Gives each component up to three tries and goes on to the next one after a failure, so one
// broken package does not stop the rest; returns the zip names that never succeeded, in list
// order.
std::vector<std::string> Installer::install_list(const std::vector<const Component*>& list, std::string_view set_name,
                                                 const StatusFn& status) {
    constexpr int kAttempts = 3;
    std::vector<std::string> failed;
    for (const Component* c : list) {
        bool ok = false;
        for (int attempt = 1; attempt <= kAttempts && !ok; ++attempt) {
            ok = install_one(*c, set_name, status);
            if (!ok && attempt < kAttempts) send(status, tr("🔄  Yeniden deneniyor…"));
        }
        if (!ok) failed.push_back(c->zip);
    }
    return failed;
}

// --- the operations ----------------------------------------------------------------------------------

EnsureResult Installer::ensure_ready(const StatusFn& status_cb, bool force, std::string_view set_name) {
    // With force every component of the set is reinstalled; otherwise only missing ones. Nothing
    // to do still refreshes link files. On success, outdated installations are removed by cleanup
    // before links are written.
    std::lock_guard guard(module_lock());
    const ComponentSet& set = get_set(set_name);
    const std::vector<const Component*> work = force ? set.components : missing(set_name);
    if (work.empty()) {
        write_links();
        return {true, tr("Tarayıcı bileşenleri hazır.")};
    }
    log("START", "[" + set.name + "] " + std::to_string(work.size()) + " eksik: " + join(zip_names(work)));
    if (status_cb) {
        std::uint64_t total = 0;
        for (const Component* c : work) total += size_mb(*c);
        // Names the source tried first; the server is still used when a local package fails.
        const std::string source = local_package_dir() ? tr("yerel paket") : tr("sunucu (internet)");
        log("START_SRC", "~" + std::to_string(total) + " MB, " + source);
        send(status_cb, tr("🌐  Tarayıcı bileşenleri hazırlanıyor (bir kereye mahsus)…"));
    }
    const std::vector<std::string> failed = install_list(work, set.name, status_cb);
    if (!failed.empty()) {
        log("ERR_BROWSER_MISSING", "[" + set.name + "] kurulamadı: " + join(failed));
        // The failure message names the host from the vendor setting, as found by host_name.
        return {false, tr("ERR_BROWSER_MISSING — Tarayıcı bileşenleri kurulamadı.") + " " +
                           tr("İnternet/güvenlik duvarı") + " " + host_name(vendor_base_url()) + " " +
                           tr("erişimini engelliyor olabilir.")};
    }
    cleanup();
    write_links();
    log("OK_ALL", "[" + set.name + "] tüm bileşenler hazır");
    send(status_cb, tr("✅  Tarayıcı kurulumu tamamlandı."));
    return {true, tr("Tarayıcı bileşenleri kuruldu.")};
}

// First restores missing markers in browser-root folders whose key files are all present and
// non-empty, so such folders become intact without a reinstall; then reinstalls whatever is still
// missing. fixed lists marker labels and reinstalled zip names.
RepairResult Installer::repair_check(const StatusFn& status_cb, std::string_view set_name) {
    std::lock_guard guard(module_lock());
    const ComponentSet& set = get_set(set_name);
    RepairResult result;
    int markers = 0;
    for (const Component* c : set.components) {
        if (!c->browser_root()) continue;
        const fs::path dir = target(*c);
        const bool keys_present = std::all_of(c->keys.begin(), c->keys.end(), [&](const std::string& key) {
            std::error_code ec;
            // Both calls share ec; a failed size read sets it, so the trailing check rejects the
            // file.
            return fs::is_regular_file(dir / key, ec) && fs::file_size(dir / key, ec) > 0 && !ec;
        });
        if (!keys_present) continue;
        for (const std::string_view marker : kMarkers) {
            const std::string label = c->folder + "/" + std::string(marker);
            std::error_code ec;
            if (fs::exists(dir / std::string(marker), ec)) continue;
            try {
                fileio::atomic_write(dir / std::string(marker), "");
                result.fixed.push_back(label);
                ++markers;
                log("REPAIR_MARKER", label);
            } catch (const std::exception& e) {
                log("ERR_REPAIR_MARKER", label + " :: " + e.what());
            }
        }
    }
    const std::vector<const Component*> broken = missing(set_name);
    // Links are written before any reinstall, so intact driver components get theirs even when the
    // repair later fails.
    write_links();
    if (broken.empty()) {
        log("REPAIR_OK", "[" + set.name + "] sağlam" + (markers > 0 ? " (işaret: " + std::to_string(markers) + ")" : ""));
        result.ok = true;
        result.message = tr("Tarayıcı bileşenleri sağlam.");
        return result;
    }
    log("REPAIR_START", "[" + set.name + "] bozuk: " + join(zip_names(broken)));
    send(status_cb, tr("🛠  Tarayıcı bileşenleri onarılıyor…"));
    const std::vector<std::string> failed = install_list(broken, set.name, status_cb);
    for (const Component* c : broken) {
        if (std::find(failed.begin(), failed.end(), c->zip) == failed.end()) result.fixed.push_back(c->zip);
    }
    if (!failed.empty()) {
        log("ERR_REPAIR", "[" + set.name + "] onarılamadı: " + join(failed));
        result.message = tr("ERR_BROWSER_MISSING — tarayıcı bileşenleri onarılamadı.");
        return result;
    }
    write_links();
    log("REPAIR_DONE", "[" + set.name + "] onarıldı: " + join(result.fixed));
    send(status_cb, tr("✅  Tarayıcı onarıldı."));
    result.ok = true;
    result.message = tr("Tarayıcı bileşenleri onarıldı.");
    return result;
}

// Removes installations recorded in the state file that no current set uses. Keys must read
// "go/<folder>" or "br/<folder>" with a single plain folder name that resolves directly under its
// root. An entry is dropped from the state only once its folder is gone, so a locked folder is
// retried on a later call.
std::vector<fs::path> Installer::cleanup() {
    std::lock_guard guard(module_lock());
    Json state = installed_state();
    // Every component of every set is protected, plus this one fixed key.
    std::set<std::string> protected_keys{"br/chromium-1228"};
    for (const ComponentSet& set : component_sets()) {
        for (const Component* c : set.components) protected_keys.insert(c->state_key());
    }
    std::vector<std::string> keys;
    // Keys are copied first because the loop erases entries from the same map.
    for (auto it = state["installed"].begin(); it != state["installed"].end(); ++it) keys.push_back(it.key());

    std::vector<fs::path> removed;
    for (const std::string& key : keys) {
        if (protected_keys.contains(key)) continue;
        const auto slash = key.find('/');
        if (slash == std::string::npos) continue;
        const std::string root = key.substr(0, slash);
        const std::string folder = key.substr(slash + 1);
        if (root != "go" && root != "br") continue;
        if (folder.empty() || folder == "." || folder == ".." || folder.find_first_of("/\\") != std::string::npos) {
            continue;
        }
        const fs::path root_dir = root == "go" ? driver_root() : browser_root();
        const fs::path dir = root_dir / folder;
        std::error_code ec;
        const fs::path resolved = fs::weakly_canonical(dir, ec);
        if (ec) continue;
        const fs::path resolved_root = fs::weakly_canonical(root_dir, ec);
        // Skips a folder that, after resolving links, does not sit directly inside its root.
        if (ec || resolved.parent_path() != resolved_root) continue;

        if (fs::exists(dir, ec)) config_.remove_tree(dir);
        if (fs::exists(dir, ec) || ec) continue;
        // A removed driver folder also loses the link file that write_links made for it.
        if (root == "go") fs::remove(link_file(dir / "package"), ec);
        state["installed"].erase(key);
        log("CLEAN_OURS", dir.string());
        removed.push_back(dir);
    }
    // The state file is written back only when something was removed.
    if (!removed.empty()) write_state(state);
    return removed;
}

// Describes every set for publishing: each file's primary digest, any further accepted digests,
// size, key files and a target written with %LOCALAPPDATA% and backslashes whatever local_appdata
// is configured. base_url is "" when no vendor host is set.
Json Installer::build_manifest() const {
    const std::string base = vendor_base_url();
    Json sets = Json::object();
    for (const ComponentSet& set : component_sets()) {
        Json files = Json::array();
        for (const Component* c : set.components) {
            Json also = Json::array();
            for (std::size_t i = 1; i < c->sha256.size(); ++i) also.push_back(c->sha256[i]);
            files.push_back({
                {"file", c->zip},
                {"sha256", c->sha256.empty() ? "" : c->sha256.front()},
                {"sha256_also_accepted", also},
                {"size", c->size},
                {"target", std::string("%LOCALAPPDATA%") + (c->root == "go" ? "\\ms-playwright-go\\" : "\\ms-playwright\\") +
                               c->folder},
                {"key_files", c->keys},
                {"bundled_in_installer", c->bundled},
            });
        }
        sets[set.name] = {{"engine", set.engine_tag},
                          {"engine_file", set.engine_file},
                          {"driver_version", set.driver_version},
                          {"files", files}};
    }
    return {{"schema", 1}, {"base_url", base.empty() ? base : base + "/tarayici/"}, {"sets", sets}};
}

// --- the module API ----------------------------------------------------------------------------------

std::vector<const Component*> missing(std::string_view set_name) { return Installer(default_config()).missing(set_name); }
// Each module function builds a fresh Installer from default_config, so the latest configure_paths
// values and the vendor_host setting apply to every call; the operations that change files still
// go through the shared module lock.
bool is_ready(std::string_view set_name) { return Installer(default_config()).is_ready(set_name); }
Environment engine_env(std::string_view set_name, const std::optional<Environment>& base_env) {
    return Installer(default_config()).engine_env(set_name, base_env);
}
std::string set_signature(std::string_view set_name) { return Installer(default_config()).set_signature(set_name); }
EnsureResult ensure_ready(const StatusFn& status_cb, bool force, std::string_view set_name) {
    return Installer(default_config()).ensure_ready(status_cb, force, set_name);
}
RepairResult repair_check(const StatusFn& status_cb, std::string_view set_name) {
    return Installer(default_config()).repair_check(status_cb, set_name);
}
std::vector<fs::path> cleanup() { return Installer(default_config()).cleanup(); }
Json installed_state() { return Installer(default_config()).installed_state(); }
Json build_manifest() { return Installer(default_config()).build_manifest(); }

}  // namespace qv::browser_setup
