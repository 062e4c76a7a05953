/*
 * Loads the web view library from beside the executable, checks its entry point and interface
 * version, and wraps its C function table in LibraryHost. create hands the library the window
 * options and the bridge's method list. It passes this host as context, so the library's call and
 * notice callbacks reach the bridge. The view handle is guarded by a mutex, and run_script, close
 * and end_loading read it there.
 */
#include "app/komuta_merkezi/webview_host.h"

#include <mutex>
#include <system_error>
#include <utility>

#include "app/common/paths.h"
#include "app/common/pytext.h"
#include "app/platform/shared_library.h"
#include "webview/webview_api.h"

namespace qv::komuta_merkezi {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view LIBRARY_BASE = "qv_webview";

// The host over the library's C table.
class LibraryHost final : public WebViewHost {
public:
    // library_ is declared first, so it is destroyed last and the table behind api_ stays loaded
    // while the other members go.
    LibraryHost(platform::SharedLibrary library, const QvWebViewApi* api) : library_(std::move(library)), api_(api) {}

    void create(const WindowOptions& options, Bridge bridge) override {
        options_ = options;
        bridge_ = std::move(bridge);
        // options_ and methods_ are members, so the strings they give to config remain owned by
        // this host after create returns.
        methods_ = pytext::join(bridge_.methods, ",");
        const std::string icon = options_.icon.string();
        QvWebViewConfig config{};
        config.loading_text = options_.loading_text.c_str();
        config.title = options_.title.c_str();
        config.url = options_.url.c_str();
        config.allowed_origin = options_.allowed_origin.c_str();
        config.background = options_.background.c_str();
        config.icon_path = icon.c_str();
        config.bridge_methods = methods_.c_str();
        config.width = options_.width;
        config.height = options_.height;
        config.min_width = options_.min_width;
        config.min_height = options_.min_height;
        config.maximized = options_.maximized ? 1 : 0;
        config.devtools = options_.devtools ? 1 : 0;
        config.context = this;
        // Null strings from the library become empty, a null level becomes INFO, and a bridge
        // without a handler ignores the call.
        config.on_call = [](void* context, const char* method, const char* argument) {
            auto* self = static_cast<LibraryHost*>(context);
            if (self->bridge_.call) self->bridge_.call(method ? method : "", argument ? argument : "");
        };
        config.on_notice = [](void* context, const char* level, const char* text) {
            auto* self = static_cast<LibraryHost*>(context);
            if (self->bridge_.notice) self->bridge_.notice(level ? level : "INFO", text ? text : "");
        };
        char* error = nullptr;
        void* view = api_->create(&config, &error);
        if (view == nullptr) throw std::runtime_error(take(error, "web view could not be created"));
        const std::lock_guard lock(mu_);
        // The handle is published only after a successful create; before that, close and
        // end_loading do nothing and the other calls throw "no window".
        view_ = view;
    }

    void run() override {
        char* error = nullptr;
        if (api_->run(view(), &error) != 0) throw WebViewStartError(take(error, "web view failed"));
    }

    std::string run_script(const std::string& script, std::chrono::milliseconds timeout) override {
        char* result = nullptr;
        char* error = nullptr;
        const int rc = api_->run_script(view(), script.c_str(), static_cast<int>(timeout.count()), &result, &error);
        // The result is taken before rc is checked, so the library's text is released even when
        // the script failed.
        std::string value = take(result, "");
        if (rc != 0) throw std::runtime_error(take(error, "script failed"));
        return value;
    }

    void close() override {
        if (void* v = view_or_null()) api_->close(v);
    }

    void end_loading() override {
        if (void* v = view_or_null()) api_->end_loading(v);
    }

private:
    void* view_or_null() {
        const std::lock_guard lock(mu_);
        return view_;
    }
    void* view() {
        void* v = view_or_null();
        if (v == nullptr) throw std::runtime_error("no window");
        return v;
    }
    // Copies the library's text and returns the original to the library's own free_text; null
    // gives the fallback.
    std::string take(char* text, std::string_view fallback) {
        if (text == nullptr) return std::string(fallback);
        std::string owned(text);
        api_->free_text(text);
        return owned;
    }

    platform::SharedLibrary library_;
    const QvWebViewApi* api_;
    WindowOptions options_;
    Bridge bridge_;
    std::string methods_;
    std::mutex mu_;
    void* view_ = nullptr;  // the library's window; lives until the process ends
};

}  // namespace

fs::path webview_library_file() {
    return paths::executable_path().parent_path() / platform::SharedLibrary::file_name(LIBRARY_BASE);
}

bool webview_library_present() {
    std::error_code ec;
    return fs::is_regular_file(webview_library_file(), ec);
}

std::unique_ptr<WebViewHost> load_webview_host(const fs::path& file) {
    platform::SharedLibrary library(file);
    auto entry = reinterpret_cast<QvWebViewEntry>(library.symbol(QV_WEBVIEW_ENTRY));
    if (entry == nullptr) throw std::runtime_error(file.string() + ": no entry point " QV_WEBVIEW_ENTRY);
    const QvWebViewApi* api = entry();
    // A null table or a different ABI number is refused before any function in it is used.
    if (api == nullptr || api->abi != QV_WEBVIEW_ABI)
        throw std::runtime_error(file.string() + ": unsupported interface version");
    return std::make_unique<LibraryHost>(std::move(library), api);
}

}  // namespace qv::komuta_merkezi
