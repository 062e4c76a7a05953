#pragma once
// The web-view runtime that the command-center process needs. On Windows this is the Microsoft Edge
// WebView2 runtime, found through Microsoft's EdgeUpdate registry keys, with Microsoft's bootstrapper in
// `redist`. Here the web engine library stands for it: the registry layer answers with the engine's
// version, read from the library's file name without loading it, and no bootstrapper is shipped.
#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace qv::platform::webview2 {

// Microsoft's official WebView2 download page: the default of the setting below.
inline constexpr std::string_view DOWNLOAD_PAGE = "https://developer.microsoft.com/en-us/microsoft-edge/webview2/";
// The app_settings key that holds the download page.
inline constexpr std::string_view DOWNLOAD_PAGE_SETTING = "webview2_download_page";
// The client identifier of the WebView2 Runtime under EdgeUpdate.
inline constexpr std::string_view GUID = "{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}";
inline constexpr std::string_view BOOTSTRAPPER_NAME = "MicrosoftEdgeWebview2Setup.exe";
// Smaller files are no bootstrapper (a stub or a broken copy).
inline constexpr std::uintmax_t BOOTSTRAPPER_MIN_BYTES = 100'000;
inline constexpr std::chrono::seconds BOOTSTRAP_TIMEOUT{900};

enum class Hive { local_machine, current_user };

struct RegistryKey {
    Hive hive;
    std::string path;
    auto operator<=>(const RegistryKey&) const = default;
};

// The three keys that hold the runtime's version in the value `pv`, in the order they are read.
const std::array<RegistryKey, 3>& version_keys();

// Reads one string value; none when the key or value is missing or cannot be read. Never throws.
class RegistryReader {
public:
    virtual ~RegistryReader() = default;
    virtual std::optional<std::string> read_string(const RegistryKey& key, std::string_view value) const noexcept = 0;
};

// A reader over a fixed map, for tests: key -> value of `pv`.
class MapRegistry final : public RegistryReader {
public:
    std::map<RegistryKey, std::string> pv;
    std::optional<std::string> read_string(const RegistryKey& key, std::string_view value) const noexcept override;
};

// This machine's reader. Here every key answers with the web engine's version: the version in the file
// name that the engine library's link resolves to, in the Qt library folder (the variable
// QV_WEBENGINE_LIBDIR names another folder; tests point it at an empty one).
const RegistryReader& system_registry();

// The first `pv` of the keys, trimmed, that is neither empty nor "0.0.0.0"; none when no key has one.
std::optional<std::string> installed_version(const RegistryReader& registry = system_registry());
inline bool is_installed(const RegistryReader& registry = system_registry()) {
    return installed_version(registry).has_value();
}

// The bootstrapper file in `folder` when it is a regular file above BOOTSTRAPPER_MIN_BYTES; none otherwise.
std::optional<std::filesystem::path> bootstrapper_in(const std::filesystem::path& folder);
// The shipped bootstrapper, or none. Here none: Microsoft's bootstrapper exists only for Windows, and
// there it runs only with a valid Microsoft signature.
std::optional<std::filesystem::path> bootstrapper_path();

struct BootstrapResult {
    bool ok = false;
    std::string detail;  // "bootstrapper_missing", "timeout", "error: …", "rc=0 pv=…", "rc=1 (kurulum sonrası pv yok)"
};

// Runs `bootstrapper` with "/silent /install" and waits at most `timeout` (then stops it); afterwards reads
// the registry again whatever the exit code. Blocks: never on the GUI thread.
BootstrapResult run_bootstrapper(const std::optional<std::filesystem::path>& bootstrapper,
                                 const RegistryReader& registry,
                                 std::chrono::milliseconds timeout = BOOTSTRAP_TIMEOUT);

// Appends "\n[WEBVIEW2] <local time> <text>\n" to diag.log. Never fails.
void log_diag(std::string_view text) noexcept;

// The download page: the setting when it is set and not empty, else DOWNLOAD_PAGE.
std::string download_page();

// The runtime as the launcher uses it; tests put a fake in its place.
class Service {
public:
    virtual ~Service() = default;
    virtual bool is_installed() = 0;
    virtual std::optional<std::filesystem::path> bootstrapper_path() = 0;
    // Runs the bootstrapper silently and waits for it (up to 900 s), then checks again.
    virtual BootstrapResult run_bootstrapper() = 0;
    // A "[WEBVIEW2]" line with the local time in diag.log; failures are ignored.
    virtual void log_diag(std::string_view line) noexcept = 0;
    virtual std::string download_page() const { return std::string(DOWNLOAD_PAGE); }
};

// This machine's runtime.
class SystemService final : public Service {
public:
    bool is_installed() override;
    std::optional<std::filesystem::path> bootstrapper_path() override;
    BootstrapResult run_bootstrapper() override;
    void log_diag(std::string_view line) noexcept override;
    std::string download_page() const override;
};

std::shared_ptr<Service> system_service();

}  // namespace qv::platform::webview2
