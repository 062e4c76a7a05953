#pragma once
// Where the program's files are. Depends on no other module.
//
// Layouts: packaged (data folders beside the executable) or source tree (the executable lies in a build
// folder of the tree; data folders at the root of the tree). Values follow LOCALAPPDATA at the time of
// the call; only make_private_dir and secure_user_folders create folders.
#include <filesystem>
#include <string>
#include <string_view>

namespace qv::paths {

inline constexpr std::string_view APP_VERSION = "7.0.4";
inline constexpr std::string_view APP_FOLDER = "Quorvane";

// LOCALAPPDATA when set and not empty, else $XDG_DATA_HOME, else ~/.local/share (the home folder from
// HOME, else from the user database).
std::filesystem::path local_appdata();
std::filesystem::path qv_appdata();   // local_appdata() / "Quorvane"
std::filesystem::path data_dir();     // qv_appdata() / "data"
std::filesystem::path error_log();    // qv_appdata() / "diag.log"

// The folder for this user only: made with mode 0700 (its parents as usual), or an existing folder
// narrowed to 0700 with its contents left as they are. False when it cannot be made or is no folder.
bool make_private_dir(const std::filesystem::path& dir) noexcept;
// The per-user folder, data/ and the messenger session folders made private; run once at start, before
// anything is written there.
void secure_user_folders() noexcept;

bool is_source_tree();
std::filesystem::path base_dir();     // the executable's folder, or the root of the source tree
std::filesystem::path bundle_dir();   // where the data folders lie (equal to base_dir here: nothing unpacks)
std::filesystem::path binary_path();  // bundle_dir() / "bin" / "mapsvc.dat"
// Where programs built with this one lie: the build folder in a source tree, else bundle_dir().
std::filesystem::path build_products_dir();
std::filesystem::path assets_dir();   // bundle_dir() / "assets"
std::filesystem::path executable_path();

// The default resolver for check_internet; callers pass the `dns_probe_host` setting when it is set.
inline constexpr std::string_view DEFAULT_PROBE_HOST = "1.1.1.1";

// True when a TCP connection to host:port (numeric address, no name lookup) opens within `timeout_s`.
// Never throws, never logs.
bool check_internet(double timeout_s = 4.0, std::string_view host = DEFAULT_PROBE_HOST, int port = 53) noexcept;

}  // namespace qv::paths
