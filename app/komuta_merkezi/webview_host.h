#pragma once
// The command center's window: a page shown by a web view, an object whose methods the page calls, and
// scripts run in the page. The real host is the web-view library, loaded by name; tests use a fake.
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace qv::komuta_merkezi {

// The page could not be shown on the web engine (exit 5).
class WebViewStartError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct WindowOptions {
    std::string title;
    std::string url;
    std::string allowed_origin;
    std::string background = "#03060C";
    std::filesystem::path icon;  // empty: none
    int width = 1600, height = 900, min_width = 1100, min_height = 700;
    bool maximized = false;
    bool devtools = false;
    // Shown over the page until end_loading: the first line as the title, the rest below. Empty: none.
    std::string loading_text;
};

// The object the page calls: method name and its one text argument, on the GUI thread.
struct Bridge {
    std::vector<std::string> methods;
    std::function<void(const std::string& method, const std::string& argument)> call;
    // Lines of the web view itself for the log (level, text).
    std::function<void(const std::string& level, const std::string& text)> notice;
};

class WebViewHost {
public:
    virtual ~WebViewHost() = default;
    // Creates the window (not shown yet) with the bridge exposed to the page. Throws on failure.
    virtual void create(const WindowOptions& options, Bridge bridge) = 0;
    // Shows the window and runs it until it closes. Throws WebViewStartError when the page cannot start.
    virtual void run() = 0;
    // Runs a script in the page from another thread and returns its value as JSON text; throws
    // std::runtime_error on a failure or when `timeout` passes first.
    virtual std::string run_script(const std::string& script, std::chrono::milliseconds timeout) = 0;
    // Closes the window; safe from any thread.
    virtual void close() = 0;
    // Takes the loading cover away (the page is ready); safe from any thread.
    virtual void end_loading() = 0;
};

// The web-view library beside the program.
std::filesystem::path webview_library_file();
// True when the library file is there (without loading it).
bool webview_library_present();
// Loads the library; throws std::runtime_error with the loader's reason when it is missing or unusable.
std::unique_ptr<WebViewHost> load_webview_host(const std::filesystem::path& file = webview_library_file());

}  // namespace qv::komuta_merkezi
