#pragma once
// The browser components of each engine version: what they are called, where they go and which files
// prove an installation. Plain constant data, shared by the installer and by the build tool that makes
// the packages shipped beside the program (so the digests the installer accepts are fixed at build time).
#include <array>
#include <cstdint>
#include <string_view>

namespace qv::browser_setup::layout {

enum class Root { go, br };  // the driver root, the browser root

struct ComponentSpec {
    std::string_view name;        // also the package name without ".zip"
    Root root;
    std::string_view folder;      // the install target under the root
    std::uint64_t size;           // package size in bytes (estimates and the free-space check)
    std::array<std::string_view, 2> keys;  // key files relative to the target; a second may be empty
    int digest_count;             // how many package digests are accepted (1 or 2)
    bool bundled;                 // shipped in the program's browser folder
};

inline constexpr ComponentSpec COMPONENT_SPECS[] = {
    {"pw-driver-1.61.1", Root::go, "1.61.1", 37479401, {"package/cli.js", "node.exe"}, 1, true},
    {"chromium_headless_shell-1228", Root::br, "chromium_headless_shell-1228", 119116115,
     {"chrome-headless-shell-win64/chrome-headless-shell.exe", ""}, 1, true},
    {"ffmpeg-1011", Root::br, "ffmpeg-1011", 1527344, {"ffmpeg-win64.exe", ""}, 2, true},
    {"winldd-1007", Root::br, "winldd-1007", 139895, {"PrintDeps.exe", ""}, 2, true},
    {"pw-driver-1.52.0", Root::go, "1.52.0", 37928928, {"package/cli.js", "node.exe"}, 2, false},
    {"chromium-1169", Root::br, "chromium-1169", 169873023, {"chrome-win/chrome.exe", ""}, 2, false},
    {"chromium_headless_shell-1169", Root::br, "chromium_headless_shell-1169", 103848580,
     {"chrome-win/headless_shell.exe", ""}, 2, false},
};

struct SetSpec {
    std::string_view name;
    std::string_view engine_tag;
    std::string_view engine_file;
    std::string_view driver_version;
    std::array<std::string_view, 5> components;  // in install order; unused slots empty
};

inline constexpr SetSpec SET_SPECS[] = {
    {"current", "v1.18.1-qv7.3", "mapsvc.dat", "1.61.1",
     {"pw-driver-1.61.1", "chromium_headless_shell-1228", "ffmpeg-1011", "winldd-1007", ""}},
    {"fallback", "v1.11.0", "mapsvc_v111.dat", "1.52.0",
     {"pw-driver-1.52.0", "chromium-1169", "chromium_headless_shell-1169", "ffmpeg-1011", "winldd-1007"}},
};

// The two markers at the top of a browser-root install.
inline constexpr std::string_view MARKER_COMPLETE = "INSTALLATION_COMPLETE";
inline constexpr std::string_view MARKER_VALIDATED = "DEPENDENCIES_VALIDATED";

}  // namespace qv::browser_setup::layout
