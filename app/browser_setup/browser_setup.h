#pragma once
// Browser components of the map engine: installs, verifies and repairs the Playwright driver and browser
// builds for each engine version, from packages beside the program or from the vendor host, and removes
// only folders it installed itself that no engine version needs any longer.
//
// Roots lie under local_appdata() (not the per-user folder): ms-playwright-go/<driver version> and
// ms-playwright/<build> with ms-playwright/.links. The per-user folder holds browser_installed.json and
// the download folder dl/; the coded lines go to browser_setup.log.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/browser_setup/component_layout.h"
#include "app/common/pyjson.h"

namespace qv::browser_setup {

using Environment = std::map<std::string, std::string>;
// Receives short progress texts (translated, each beginning with a symbol and two blanks) on the
// installing thread, while the module lock is held.
using StatusFn = std::function<void(const std::string&)>;

struct Component {
    std::string name;
    std::string zip;                  // name + ".zip"
    std::string root;                 // "go" or "br"
    std::string folder;
    std::vector<std::string> sha256;  // accepted package digests, upper-case hex; the first is primary
    std::uint64_t size = 0;
    std::vector<std::string> keys;
    bool bundled = false;

    std::string state_key() const { return root + "/" + folder; }
    bool browser_root() const { return root == "br"; }
};

struct ComponentSet {
    std::string name;
    std::string engine_tag;
    std::string engine_file;
    std::string driver_version;
    std::vector<const Component*> components;  // install order
};

// COMPONENT_SETS: "current" then "fallback"; the shared components are one record each.
const std::vector<ComponentSet>& component_sets();
// Throws std::invalid_argument("bilinmeyen set: <name>") for a name not in the table.
const ComponentSet& get_set(std::string_view set_name = "current");
// The first component of any set (current first) with that package name, or null.
const Component* find_component(std::string_view zip_name);
// size / 1 MiB without the fraction, at least 1.
std::uint64_t size_mb(const Component& component);
// Free bytes an install needs: four times the package.
std::uint64_t space_needed(const Component& component);

struct Config {
    // Base of the two roots and of the per-user folder (local_appdata / "Quorvane").
    std::filesystem::path local_appdata;
    // A fixed local package folder; when set no other is tried, and an empty path means none.
    std::optional<std::filesystem::path> local_zip_dir;
    // The vendor web host ("host", "host:port" or a URL with its scheme); asked only when a download is
    // needed. Empty: the server is unreachable.
    std::function<std::string()> vendor_host;
    std::string ca_file;  // trust anchors instead of the system store (tests)

    std::chrono::milliseconds timeout{90'000};  // connecting, and each wait for data
    // How often a download cut off after some progress continues where it stopped, within one attempt.
    int resume_pieces = 5;
    // Cap on the bytes a package may unpack to.
    std::uint64_t max_unpacked_bytes = 4ull << 30;

    // Seams for what tests cannot provoke on a real disk (root deletes anything; disks are large).
    std::function<std::optional<std::uint64_t>(const std::filesystem::path&)> free_space;
    std::function<void(const std::filesystem::path&)> remove_tree;

    // Accepted digests by package name, replacing the built-in ones. Honoured only in builds with tests.
    std::map<std::string, std::vector<std::string>> digest_override;
};

// The program's configuration: LOCALAPPDATA at the time of the call, the local package folder search,
// the `vendor_host` setting; with whatever configure_paths set.
Config default_config();

// Points the roots, the per-user folder and the state file at another base folder (nullopt: back to
// local_appdata()), and sets a fixed local package folder (empty path: none; nullopt: search).
void configure_paths(std::optional<std::filesystem::path> local_appdata = std::nullopt,
                     std::optional<std::optional<std::filesystem::path>> local_zip_dir = std::nullopt);

struct EnsureResult {
    bool ok = false;
    std::string message;
};
struct RepairResult {
    bool ok = false;
    std::string message;
    std::vector<std::string> fixed;
};

// One tuple of COMPONENTS / missing_components.
struct ComponentSummary {
    std::string zip;
    std::filesystem::path target;
    std::string sha256;
    std::uint64_t size_mb = 0;
    std::string first_key;
};

class Installer {
public:
    explicit Installer(Config config);

    const Config& config() const { return config_; }
    std::filesystem::path driver_root() const;   // local_appdata / ms-playwright-go
    std::filesystem::path browser_root() const;  // local_appdata / ms-playwright
    std::filesystem::path qv_folder() const;     // local_appdata / Quorvane
    std::filesystem::path state_file() const;
    std::filesystem::path target(const Component& component) const;
    // The first existing local package folder, or none.
    std::optional<std::filesystem::path> local_package_dir() const;
    const std::vector<std::string>& accepted_digests(const Component& component) const;

    // Checks; they take no lock.
    bool intact(const Component& component) const;
    std::vector<const Component*> missing(std::string_view set_name = "current") const;
    bool is_ready(std::string_view set_name = "current") const;
    Environment engine_env(std::string_view set_name = "current",
                           const std::optional<Environment>& base_env = std::nullopt) const;
    std::string set_signature(std::string_view set_name = "current") const;
    std::vector<ComponentSummary> missing_components(std::string_view set_name = "current") const;
    std::vector<ComponentSummary> components() const;  // the current set

    EnsureResult ensure_ready(const StatusFn& status_cb = {}, bool force = false,
                              std::string_view set_name = "current");
    RepairResult repair_check(const StatusFn& status_cb = {}, std::string_view set_name = "current");
    std::vector<std::filesystem::path> cleanup();

    Json installed_state() const;
    Json build_manifest() const;

private:
    bool install_one(const Component& component, std::string_view set_name, const StatusFn& status);
    std::vector<std::string> install_list(const std::vector<const Component*>& list, std::string_view set_name,
                                          const StatusFn& status);
    bool accepts(const Component& component, const std::string& digest) const;
    bool install_package(const std::filesystem::path& zip, const Component& component, std::string_view set_name,
                         const std::string& digest, std::string_view source, const StatusFn& status);
    bool install_from_server(const Component& component, std::string_view set_name, const StatusFn& status);
    bool download(const Component& component, const std::filesystem::path& part, const StatusFn& status,
                  std::string& error);
    bool extract(const std::filesystem::path& zip, const Component& component);
    void record(const Component& component, std::string_view set_name, std::string_view digest,
                std::string_view source);
    void write_state(const Json& state);
    void write_links();
    std::filesystem::path link_file(const std::filesystem::path& package_folder) const;
    std::string vendor_base_url() const;

    Config config_;
};

// The module API over default_config().
std::vector<const Component*> missing(std::string_view set_name = "current");
bool is_ready(std::string_view set_name = "current");
Environment engine_env(std::string_view set_name = "current",
                       const std::optional<Environment>& base_env = std::nullopt);
std::string set_signature(std::string_view set_name = "current");
EnsureResult ensure_ready(const StatusFn& status_cb = {}, bool force = false, std::string_view set_name = "current");
RepairResult repair_check(const StatusFn& status_cb = {}, std::string_view set_name = "current");
std::vector<std::filesystem::path> cleanup();
Json installed_state();
Json build_manifest();

// The coded log writer shared with the engine runner, the splash and the weekly repair.
void log(std::string_view code, std::string_view msg = {}) noexcept;

// This process's environment.
Environment process_environment();

}  // namespace qv::browser_setup
