#include "app/platform/webview2.h"

#include <dlfcn.h>

#include <system_error>

#include "app/common/clock.h"
#include "app/common/logs.h"
#include "app/common/paths.h"
#include "app/platform/process.h"

namespace qv::platform::webview2 {

namespace fs = std::filesystem;

namespace {
constexpr std::string_view BOOTSTRAPPER_NAME = "MicrosoftEdgeWebview2Setup.exe";
constexpr std::chrono::seconds BOOTSTRAP_LIMIT{900};
// The engine library the command-center window runs on.
constexpr const char* ENGINE_LIBRARY = "libQt6WebEngineCore.so.6";
}  // namespace

std::optional<fs::path> bootstrapper_in(const fs::path& folder) {
    std::error_code ec;
    const fs::path file = folder / BOOTSTRAPPER_NAME;
    if (!fs::is_regular_file(file, ec) || ec) return std::nullopt;
    const auto size = fs::file_size(file, ec);
    if (ec || size <= BOOTSTRAPPER_MIN_BYTES) return std::nullopt;
    return file;
}

bool SystemService::is_installed() {
    // "Installed" means the engine library loads; it stays mapped, as the globe would map it anyway.
    void* handle = ::dlopen(ENGINE_LIBRARY, RTLD_LAZY | RTLD_LOCAL | RTLD_NODELETE);
    if (handle == nullptr) return false;
    ::dlclose(handle);
    return true;
}

std::optional<fs::path> SystemService::bootstrapper_path() {
#ifdef _WIN32
    return bootstrapper_in(paths::executable_path().parent_path() / "redist");
#else
    return std::nullopt;  // Microsoft's bootstrapper exists only for Windows
#endif
}

BootstrapResult SystemService::run_bootstrapper() {
    const auto bootstrapper = bootstrapper_path();
    if (!bootstrapper) return {false, "bootstrapper_missing"};
    CapturedRun run;
    try {
        ProcessOptions options;
        options.argv = {bootstrapper->string(), "/silent", "/install"};
        run = run_captured(options, BOOTSTRAP_LIMIT);
    } catch (const std::exception& e) {
        return {false, e.what()};
    }
    if (run.timed_out) return {false, "timeout"};
    const bool ok = is_installed();
    return {ok, "exit code " + std::to_string(run.exit_code.value_or(-1))};
}

void SystemService::log_diag(std::string_view line) noexcept {
    try {
        logs::diag_append("[WEBVIEW2] " + local_timestamp() + " " + std::string(line) + "\n");
    } catch (...) {
    }
}

std::shared_ptr<Service> system_service() { return std::make_shared<SystemService>(); }

}  // namespace qv::platform::webview2
