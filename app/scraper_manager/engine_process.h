#pragma once
// How the map engine is started and read: its environment, the command line of a chunk, the probe of its
// help text for optional flags, the error classes of its console lines and the end of its process tree.
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "app/common/pyjson.h"
#include "app/platform/process.h"

namespace qv::scraper_manager {

// Receives a coded diagnostic line (browser_setup.log by default).
using DiagSink = std::function<void(std::string_view code, std::string_view message)>;
const DiagSink& setup_log_sink();

inline constexpr std::string_view FLAG_PAGES_PER_BROWSER = "-pages-per-browser";
inline constexpr std::string_view FLAG_BROWSER_POOL_SIZE = "-browser-pool-size";
inline constexpr std::string_view FLAG_RESUME = "-resume";
inline constexpr std::string_view FLAG_VERSION = "-version";

inline constexpr std::chrono::milliseconds HELP_PROBE_LIMIT{15'000};
// Engine console lines are kept up to this many bytes: what tells an error class or a message stands at
// their start, and a ring of hundreds of lines must stay small.
inline constexpr std::size_t CONSOLE_LINE_BYTES = 8192;

// --- environment -------------------------------------------------------------------------------------

// The browser installer's environment for a component set: `base` with PLAYWRIGHT_DRIVER_PATH,
// PLAYWRIGHT_BROWSERS_PATH and DISABLE_TELEMETRY set. May throw.
using InstallerEnv =
    std::function<platform::Environment(std::string_view set_name, const platform::Environment& base)>;

// This program's environment with the installer's variables for engine `name`; unchanged when the
// installer is missing or fails.
platform::Environment engine_env(std::string_view name, const InstallerEnv& installer);
platform::Environment engine_env(std::string_view name, const InstallerEnv& installer,
                                 const platform::Environment& base);

// --- command line ------------------------------------------------------------------------------------

struct EngineRun {
    std::filesystem::path engine_file;
    std::string engine = "current";      // "current" or "fallback"
    std::filesystem::path query_file;
    std::filesystem::path results_file;
    int concurrency = 4;                 // the worker count in force
    int depth = 10;
    std::string lang = "tr";
    std::set<std::string> flags;         // what engine_flags found for the engine file
    bool chunk_file_prepared = false;    // the results file is a prepared persistent chunk file
    std::string proxies;
    std::string geo;
    std::string grid_bbox;
    std::string grid_cell;
};

struct EngineCommand {
    std::vector<std::string> argv;
    bool layout_flags = false;  // "-pages-per-browser" and "-browser-pool-size" given
    bool resume = false;        // "-resume" given
};

// The argument list of a chunk run. For the current engine without both layout flags in its help text it
// writes ENGINE_NO_NEW_FLAGS with the file name and the sorted flags found.
EngineCommand engine_command(const EngineRun& run, const DiagSink& diag = setup_log_sink());

// --- help probe --------------------------------------------------------------------------------------

struct HelpProbe {
    std::chrono::milliseconds limit = HELP_PROBE_LIMIT;
    std::filesystem::path working_dir;    // empty: the program's base folder
    platform::Environment extra_env;      // set on top of this program's environment
    DiagSink diag = setup_log_sink();
};

// The optional flags that `<engine> -h` names, cached per engine file content (its SHA-256; its path when
// it cannot be read). A failing or slow probe writes ENGINE_FLAGS_ERR and caches an empty set.
class EngineFlagCache {
public:
    std::set<std::string> flags(const std::filesystem::path& engine_file, const HelpProbe& probe = {});

private:
    std::mutex mu_;  // held through a probe, so one engine file is probed once
    std::map<std::string, std::set<std::string>> cache_;
};

// The cache shared by every runner of the process.
EngineFlagCache& shared_flag_cache();
std::set<std::string> engine_flags(const std::filesystem::path& engine_file, const HelpProbe& probe = {});

// The flags of interest that occur anywhere in a help text.
std::set<std::string> flags_in_help_text(std::string_view text);

// --- error classes -----------------------------------------------------------------------------------

inline constexpr std::size_t MAX_ERROR_SAMPLES = 5;
inline constexpr std::size_t ERROR_SAMPLE_CHARS = 200;

struct ErrorClasses {
    int engine = 0;
    int network = 0;
    int job = 0;
    std::vector<std::string> samples;  // at most 5, each at most 200 characters

    bool any() const { return engine + network + job > 0; }
    Json to_json() const;  // {"engine", "network", "job", "samples"}
};

// Hides the user part of URLs ("//user:pass@host" -> "//***@host"): engine lines may quote a proxy.
std::string mask_credentials(std::string_view text);

// Adds one console line to the classes. Samples are stripped, cut and have credentials masked.
void classify_engine_line(std::string_view line, ErrorClasses& classes);
ErrorClasses classify_engine_lines(const std::vector<std::string>& lines);

// --- process tree ------------------------------------------------------------------------------------

// Ends an engine process and all its descendants; nothing for none or an already ended process.
void kill_tree(platform::Process* process) noexcept;

}  // namespace qv::scraper_manager
