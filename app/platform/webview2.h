#pragma once
// The web-view runtime that the command-center process needs. On Windows this is the Microsoft Edge
// WebView2 runtime with Microsoft's bootstrapper in `redist`; here the web engine library stands for it
// and no bootstrapper is shipped.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace qv::platform::webview2 {

// Microsoft's official WebView2 download page.
inline constexpr std::string_view DOWNLOAD_PAGE = "https://developer.microsoft.com/en-us/microsoft-edge/webview2/";
// Smaller files are no bootstrapper (a stub or a broken copy).
inline constexpr std::uintmax_t BOOTSTRAPPER_MIN_BYTES = 100'000;

struct BootstrapResult {
    bool ok = false;
    std::string detail;  // "bootstrapper_missing", "timeout", or a short text with the exit code
};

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

// The bootstrapper file in `folder` when it is a file above BOOTSTRAPPER_MIN_BYTES; none otherwise.
std::optional<std::filesystem::path> bootstrapper_in(const std::filesystem::path& folder);

// This machine's runtime.
class SystemService final : public Service {
public:
    bool is_installed() override;
    std::optional<std::filesystem::path> bootstrapper_path() override;
    BootstrapResult run_bootstrapper() override;
    void log_diag(std::string_view line) noexcept override;
};

std::shared_ptr<Service> system_service();

}  // namespace qv::platform::webview2
