#pragma once
// The globe page's static HTTP server on 127.0.0.1: serves the regular files of the globe folder and
// nothing else, GET and HEAD only.
#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>
#include <string>
#include <vector>

#include "app/komuta_merkezi/log.h"

namespace qv::komuta_merkezi {

struct ServerFiles {
    std::filesystem::path globe_dir;  // must hold globe.html
    // Where "/logo-white.png" is read from, in order, before the globe folder's own copy.
    std::vector<std::filesystem::path> logo_sources;
};

// The globe folder, the assets folder and the logo files of this installation.
ServerFiles default_server_files();

// The content type of a served file by its extension.
std::string content_type(const std::filesystem::path& file);

// The file that a request path names, or none: decoded path segments only, no "." or "..", no
// back-slashes, and after resolving links a regular file inside the globe folder.
std::optional<std::filesystem::path> resolve_request(const ServerFiles& files, std::string_view decoded_path);

class LocalServer {
public:
    LocalServer(ServerFiles files, Log& log);
    // Stops a running server and joins its thread.
    ~LocalServer();
    LocalServer(const LocalServer&) = delete;
    LocalServer& operator=(const LocalServer&) = delete;

    // Starts serving on a free port on the thread "globe-http" and returns the page's address
    // ("http://127.0.0.1:<port>/globe.html"). Throws std::runtime_error when globe.html is missing or the
    // server cannot start.
    std::string start();
    void stop() noexcept;
    int port() const { return port_; }
    // "http://127.0.0.1:<port>"
    std::string origin() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
    ServerFiles files_;
    Log& log_;
    int port_ = 0;
};

}  // namespace qv::komuta_merkezi
