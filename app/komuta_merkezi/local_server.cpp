/*
 * Serves the globe folder over HTTP on 127.0.0.1. resolve_request splits the decoded path into
 * segments, and regular_file_in and inside then admit only a canonical regular file under its root
 * folder. start checks for globe.html and installs one pre-routing handler that answers every
 * request with 405, 404 or the file and its content_type. It then binds a free port and runs the
 * listener on its own thread until that listener reports running. The Impl holding server and
 * thread exists only between a successful start and stop.
 */
#include "app/komuta_merkezi/local_server.h"

#include <httplib.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <utility>

#include "app/common/fileio.h"
#include "app/common/paths.h"
#include "app/common/pytext.h"
#include "app/common/threads.h"

namespace qv::komuta_merkezi {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view PAGE = "globe.html";
constexpr std::string_view LOGO = "logo-white.png";
constexpr auto START_WAIT = std::chrono::seconds(5);

// True when each component of root equals the file's component at the same position, compared
// whole. Root /a/globe holds /a/globe/x.js but not /a/globe2/x.js, which a plain string-prefix
// test would accept. A file with fewer components than root is outside.
bool inside(const fs::path& root, const fs::path& file) {
    auto r = root.begin();
    auto f = file.begin();
    for (; r != root.end(); ++r, ++f)
        if (f == file.end() || *r != *f) return false;
    return true;
}

// Both paths are canonicalised, so links are followed before the test: a link inside root that
// resolves elsewhere is refused. A missing root or file makes canonical fail and gives none, and a
// folder fails the regular-file check.
std::optional<fs::path> regular_file_in(const fs::path& root, const fs::path& relative) {
    std::error_code ec;
    const fs::path base = fs::canonical(root, ec);
    if (ec) return std::nullopt;
    const fs::path file = fs::canonical(base / relative, ec);
    if (ec || !inside(base, file) || !fs::is_regular_file(file, ec) || ec) return std::nullopt;
    return file;
}

}  // namespace

ServerFiles default_server_files() {
    const fs::path bundle = paths::bundle_dir();
    return {paths::assets_dir() / "globe",
            {bundle / "app_qt" / "assets" / std::string(LOGO), paths::assets_dir() / std::string(LOGO)}};
}

std::string content_type(const fs::path& file) {
    static const std::pair<std::string_view, std::string_view> types[] = {
        {".js", "text/javascript"},   {".mjs", "text/javascript"},   {".wasm", "application/wasm"},
        {".json", "application/json"}, {".css", "text/css"},         {".html", "text/html"},
        {".jpg", "image/jpeg"},        {".webp", "image/webp"},      {".png", "image/png"},
        {".ttf", "font/ttf"},          {".glb", "model/gltf-binary"}, {".ktx2", "image/ktx2"},
        // the usual types of the rest
        {".htm", "text/html"},         {".jpeg", "image/jpeg"},      {".gif", "image/gif"},
        {".svg", "image/svg+xml"},     {".ico", "image/vnd.microsoft.icon"}, {".txt", "text/plain"},
        {".xml", "text/xml"},          {".woff", "font/woff"},       {".woff2", "font/woff2"},
        {".otf", "font/otf"},          {".gltf", "model/gltf+json"}, {".bin", "application/octet-stream"},
        {".md", "text/markdown"},      {".csv", "text/csv"},
    };
    // Lower-cased first, so .PNG maps like .png; an unknown or absent extension falls to
    // application/octet-stream.
    const std::string ext = pytext::lower(file.extension().string());
    for (const auto& [suffix, type] : types)
        if (ext == suffix) return std::string(type);
    return "application/octet-stream";
}

std::optional<fs::path> resolve_request(const ServerFiles& files, std::string_view decoded_path) {
    if (!decoded_path.starts_with('/')) return std::nullopt;
    fs::path relative;
    // Empty segments from doubled or trailing slashes are dropped: "//js//app.js" becomes
    // js/app.js, and a path of slashes alone yields an empty relative path.
    for (const std::string& segment : pytext::split(decoded_path.substr(1), "/")) {
        if (segment.empty()) continue;
        if (segment == "." || segment == ".." || segment.find('\\') != std::string::npos ||
            segment.find('\0') != std::string::npos)
            return std::nullopt;
        relative /= segment;
    }
    if (relative.empty()) return std::nullopt;
    // Only the exact path /logo-white.png takes this route. Each source is checked inside its own
    // folder, and when none is a regular file the globe folder's copy is looked up below.
    if (relative == fs::path(LOGO)) {
        // Served where it lies: the interface's own logo first, then the globe folder's copy.
        for (const fs::path& source : files.logo_sources)
            if (auto file = regular_file_in(source.parent_path(), source.filename())) return file;
    }
    return regular_file_in(files.globe_dir, relative);
}

struct LocalServer::Impl {
    httplib::Server server;
    std::thread thread;
};

LocalServer::LocalServer(ServerFiles files, Log& log) : files_(std::move(files)), log_(log) {}

LocalServer::~LocalServer() { stop(); }

std::string LocalServer::origin() const { return "http://127.0.0.1:" + std::to_string(port_); }

std::string LocalServer::start() {
    std::error_code ec;
    if (!fs::is_regular_file(files_.globe_dir / PAGE, ec))
        throw std::runtime_error("Globe assets bulunamadı: " + files_.globe_dir.string());
    impl_ = std::make_unique<Impl>();
    httplib::Server& server = impl_->server;
    // Everything is answered before routing: only files, only GET and HEAD.
    server.set_pre_routing_handler([files = files_](const httplib::Request& req, httplib::Response& res) {
        // The library compresses on the fly when the client asks for it, which makes the large scripts
        // slow to serve on loopback. The request object is the server's own, not a constant.
        const_cast<httplib::Request&>(req).headers.erase("Accept-Encoding");
        if (req.method != "GET" && req.method != "HEAD") {
            res.status = 405;
            res.set_header("Allow", "GET, HEAD");
            return httplib::Server::HandlerResponse::Handled;
        }
        // files is a copy held by the handler, so requests on the server's threads do not read
        // this object's members.
        const std::optional<fs::path> file = resolve_request(files, req.path);
        std::optional<std::string> body = file ? fileio::read_file(*file) : std::nullopt;
        // A path that names no file and a file that cannot be read both answer 404.
        if (!body) {
            res.status = 404;
            res.set_content("Not found", "text/plain");
            return httplib::Server::HandlerResponse::Handled;
        }
        res.status = 200;
        res.set_content(std::move(*body), content_type(*file));
        // no-store makes the web view fetch each file again instead of reusing a cached copy.
        res.set_header("Cache-Control", "no-store");
        return httplib::Server::HandlerResponse::Handled;
    });
    // Binding before listening yields the chosen port; zero or less means nothing was bound, and
    // the half-built Impl is dropped.
    port_ = server.bind_to_any_port("127.0.0.1");
    if (port_ <= 0) {
        impl_.reset();
        throw std::runtime_error("127.0.0.1 üzerinde boş port bulunamadı");
    }
    // The lambda refers into impl_, which stays alive until stop joins this thread.
    impl_->thread = spawn_thread("globe-http", [&server] { server.listen_after_bind(); });
    // Polls every 5 ms for up to five seconds until the listener reports running.
    const auto until = std::chrono::steady_clock::now() + START_WAIT;
    while (!server.is_running() && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    if (!server.is_running()) {
        // listen_after_bind returned at once: the thread has ended.
        if (impl_->thread.joinable()) impl_->thread.join();
        impl_.reset();
        throw std::runtime_error("local server did not start");
    }
    const std::string url = origin() + "/" + std::string(PAGE);
    log_("Local server: " + url);
    return url;
}

// A second call, or one after a failed start, returns at once because impl_ is then empty.
void LocalServer::stop() noexcept {
    if (!impl_) return;
    // stop() before the server runs does nothing, and a join would then hang.
    if (impl_->server.is_running()) impl_->server.stop();
    if (impl_->thread.joinable()) impl_->thread.join();
    impl_.reset();
}

}  // namespace qv::komuta_merkezi
