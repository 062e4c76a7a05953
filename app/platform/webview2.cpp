/*
 * Answers the runtime questions of webview2.h on this platform through a registry reader whose
 * every key yields the web engine library's version. installed_version asks that reader for each
 * key in order and takes the first usable version. run_bootstrapper starts the installer through
 * run_captured and then judges success only by asking the registry again. SystemService passes
 * each call to these free functions; since bootstrapper_path always gives none here, its
 * run_bootstrapper always ends with bootstrapper_missing.
 */
#include "app/platform/webview2.h"

#include <cstdlib>
#include <system_error>

#include "app/common/clock.h"
#include "app/common/logs.h"
#include "app/common/paths.h"
#include "app/common/pytext.h"
#include "app/db_manager/contacts.h"
#include "app/platform/process.h"

#ifndef QV_WEBENGINE_LIBDIR
// An empty default means no built-in folder, so read_string answers none unless the environment
// variable names one.
#define QV_WEBENGINE_LIBDIR ""
#endif

namespace qv::platform::webview2 {

namespace fs = std::filesystem;

namespace {

// The engine library's link name; its target carries the full version.
constexpr std::string_view ENGINE_LIBRARY = "libQt6WebEngineCore.so.6";
// The version that counts as absent: read_string returns it for a target name with no version
// part, and installed_version skips it.
constexpr std::string_view EMPTY_VERSION = "0.0.0.0";

// Each base path ends in a backslash, so appending the identifier yields the client key under that
// folder.
std::string client_key(std::string_view base) { return std::string(base) + std::string(GUID); }

// Here the web engine's version stands for the value `pv` of every key.
class EngineRegistry final : public RegistryReader {
public:
    // The key is ignored, so all three keys of version_keys get the same answer and
    // installed_version settles on the first one.
    std::optional<std::string> read_string(const RegistryKey&, std::string_view value) const noexcept override {
        if (value != "pv") return std::nullopt;
        try {
            const char* override_dir = std::getenv("QV_WEBENGINE_LIBDIR");
            // A non-empty environment variable wins over the build-time folder; an empty one
            // counts as unset.
            const fs::path dir = override_dir && *override_dir ? fs::path(override_dir) : fs::path(QV_WEBENGINE_LIBDIR);
            if (dir.empty()) return std::nullopt;
            std::error_code ec;
            const fs::path link = dir / ENGINE_LIBRARY;
            // is_regular_file follows the link, so a dangling link or a missing file gives none.
            if (!fs::is_regular_file(link, ec)) return std::nullopt;
            const fs::path target = fs::canonical(link, ec);
            if (ec) return std::nullopt;
            // libQt6WebEngineCore.so.6.4.2 -> 6.4.2
            const std::string name = target.filename().string();
            const std::string prefix = "libQt6WebEngineCore.so.";
            // A target named exactly the 23-character prefix, or under any other name, yields
            // EMPTY_VERSION, which installed_version treats as not installed.
            if (!name.starts_with(prefix) || name.size() == prefix.size()) return std::string(EMPTY_VERSION);
            return name.substr(prefix.size());
        } catch (...) {
            // Every failure, a thrown filesystem or allocation error included, becomes none so the
            // noexcept promise holds.
            return std::nullopt;
        }
    }
};

}  // namespace

const std::array<RegistryKey, 3>& version_keys() {
    static const std::array<RegistryKey, 3> keys{{
        {Hive::local_machine, client_key(R"(SOFTWARE\WOW6432Node\Microsoft\EdgeUpdate\Clients\)")},
        {Hive::local_machine, client_key(R"(SOFTWARE\Microsoft\EdgeUpdate\Clients\)")},
        {Hive::current_user, client_key(R"(SOFTWARE\Microsoft\EdgeUpdate\Clients\)")},
    }};
    return keys;
}

std::optional<std::string> MapRegistry::read_string(const RegistryKey& key, std::string_view value) const noexcept {
    if (value != "pv") return std::nullopt;
    const auto it = pv.find(key);
    if (it == pv.end()) return std::nullopt;
    return it->second;
}

const RegistryReader& system_registry() {
    static const EngineRegistry registry;
    return registry;
}

std::optional<std::string> installed_version(const RegistryReader& registry) {
    for (const RegistryKey& key : version_keys()) {
        const std::optional<std::string> value = registry.read_string(key, "pv");
        if (!value) continue;
        // Whitespace is trimmed before the check, so a value of spaces counts as empty and the
        // next key is tried.
        std::string version = pytext::strip(*value);
        if (!version.empty() && version != EMPTY_VERSION) return version;
    }
    return std::nullopt;
}

std::optional<fs::path> bootstrapper_in(const fs::path& folder) {
    std::error_code ec;
    const fs::path file = folder / BOOTSTRAPPER_NAME;
    // A missing file or unreadable folder reports through ec and gives none rather than throwing.
    if (!fs::is_regular_file(file, ec) || ec) return std::nullopt;
    const auto size = fs::file_size(file, ec);
    // The limit is exclusive: a file of exactly BOOTSTRAPPER_MIN_BYTES bytes is refused.
    if (ec || size <= BOOTSTRAPPER_MIN_BYTES) return std::nullopt;
    return file;
}

std::optional<fs::path> bootstrapper_path() {
    // The Windows layer looks in `redist` beside the executable, then in the data files, and accepts only a
    // file with a valid Microsoft signature.
    return std::nullopt;
}

BootstrapResult run_bootstrapper(const std::optional<fs::path>& bootstrapper, const RegistryReader& registry,
                                 std::chrono::milliseconds timeout) {
    if (!bootstrapper) return {false, "bootstrapper_missing"};
    CapturedRun run;
    try {
        ProcessOptions options;
        options.argv = {bootstrapper->string(), "/silent", "/install"};
        // run_captured kills the process tree when the timeout passes; a start failure throws and
        // becomes an error detail below.
        run = run_captured(options, timeout);
    } catch (const std::exception& e) {
        return {false, std::string("error: ") + e.what()};
    }
    if (run.timed_out) return {false, "timeout"};
    if (!run.exit_code) return {false, "error: no exit code"};
    const std::string rc = "rc=" + std::to_string(*run.exit_code);
    // The exit code only goes into the detail: a nonzero code with a version found still counts as
    // ok, and a zero code without one does not.
    if (const auto version = installed_version(registry)) return {true, rc + " pv=" + *version};
    return {false, rc + " (kurulum sonrası pv yok)"};
}

void log_diag(std::string_view text) noexcept {
    try {
        // Any exception from the timestamp, the string building or the append is swallowed to keep
        // the noexcept promise.
        logs::diag_append("\n[WEBVIEW2] " + local_timestamp() + " " + std::string(text) + "\n");
    } catch (...) {
    }
}

std::string download_page() {
    const std::optional<std::string> page =
        db_manager::get_setting(DOWNLOAD_PAGE_SETTING, std::string(DOWNLOAD_PAGE));
    // A setting that is missing, empty or only whitespace falls back to DOWNLOAD_PAGE; otherwise
    // the trimmed value is returned.
    if (!page || pytext::strip(*page).empty()) return std::string(DOWNLOAD_PAGE);
    return pytext::strip(*page);
}

bool SystemService::is_installed() { return webview2::is_installed(); }

std::optional<fs::path> SystemService::bootstrapper_path() { return webview2::bootstrapper_path(); }

BootstrapResult SystemService::run_bootstrapper() {
    return webview2::run_bootstrapper(webview2::bootstrapper_path(), system_registry());
}

void SystemService::log_diag(std::string_view line) noexcept { webview2::log_diag(line); }

std::string SystemService::download_page() const { return webview2::download_page(); }

// Each call makes a new instance; SystemService has no fields, so instances are interchangeable.
std::shared_ptr<Service> system_service() { return std::make_shared<SystemService>(); }

}  // namespace qv::platform::webview2
