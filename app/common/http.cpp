/*
 * Sends HTTP exchanges through libcurl with per-exchange state held in a Transfer. run configures
 * a fresh easy handle whose write, header, progress and open-socket callbacks all forward to that
 * Transfer, then drive pumps it through a private multi handle in 50 ms steps. The callbacks
 * record why they stopped a transfer in flags, and run turns those flags into the result's error
 * kind and message in a fixed priority before falling back to libcurl's own code. download adds a
 * Range header and a target path, so the body is written to a file opened on the first byte of a
 * 200 or 206 response.
 */
#include "app/common/http.h"

#include <curl/curl.h>

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#endif

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <system_error>

namespace qv::http {

namespace {

// The most of a download's error page that is kept in memory: 64 KiB.
constexpr std::size_t kErrorBodyCap = 64 * 1024;

struct EasyDeleter {
    void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
struct ListDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};
using Easy = std::unique_ptr<CURL, EasyDeleter>;
using HeaderList = std::unique_ptr<curl_slist, ListDeleter>;
using File = std::unique_ptr<std::FILE, FileCloser>;

// Only A to Z change, whatever the locale; stored header names are lower-cased this way, so
// Result::header must be asked in lower case.
std::string lower_ascii(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c); });
    return out;
}

// Header lines arrive from libcurl with their CRLF, so "  text/html\r\n" becomes "text/html"; an
// all-blank input gives an empty view.
std::string_view trim(std::string_view text) {
    constexpr std::string_view blanks = " \t\r\n";
    const auto first = text.find_first_not_of(blanks);
    if (first == std::string_view::npos) return {};
    const auto last = text.find_last_not_of(blanks);
    return text.substr(first, last - first + 1);
}

// Where the body goes: memory, or a file for downloads (with the resume rules).
struct Transfer {
    // Keeps a reference, so the request must outlive the transfer; download passes its local copy,
    // which does.
    explicit Transfer(const Request& r) : request(r) {}

    const Request& request;
    CURL* handle = nullptr;

    std::map<std::string, std::string> headers;
    std::string body;

    // Downloads only.
    const std::filesystem::path* target = nullptr;
    // The number of bytes of the target to keep, already limited by download to the file's current
    // size.
    std::uint64_t resume_from = 0;
    File file;
    // prepare_file runs its body once; later calls only report whether the file is open.
    bool file_ready = false;
    bool resumed = false;

    // Body bytes handed to write so far, checked against max_body_bytes.
    std::uint64_t received = 0;
    bool too_large = false;
    bool cancelled = false;
    bool stalled = false;
    bool sink_stopped = false;
    std::string refused_peer;
    std::string write_error;

    // The idle clock only starts once progress sees that the connection is ready.
    std::chrono::steady_clock::time_point last_activity{};
    bool connected = false;
    // Starting at -1 makes the first progress call count as activity and report progress.
    curl_off_t last_down = -1;
    curl_off_t last_up = -1;

    long status() const {
        long code = 0;
        curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &code);
        return code;
    }

    // Only a 200 or 206 answer to a download goes to the file; any other status goes to the capped
    // body.
    bool to_file() const { return target != nullptr && (status() == 200 || status() == 206); }

    // Opens the target for this response: 206 appends after the kept part, anything else starts over.
    bool prepare_file() {
        if (file_ready) return file != nullptr;
        file_ready = true;
        // Example: with resume_from 1000, "Content-Range: bytes 1000-1999/2000" matches and the
        // file is cut to 1000 bytes and appended to, while a range starting at 0 fails with
        // write_error, so write returns 0 and libcurl aborts.
        if (status() == 206) {
            // Only the part we asked for may be appended; anything else would corrupt the file.
            const std::uint64_t start = range_start();
            if (start != resume_from) {
                write_error = "server sent a range starting at " + std::to_string(start) + ", not " +
                              std::to_string(resume_from);
                return false;
            }
        }
        // A 206 with resume_from 0 must start at 0, so it is written like a 200, truncating the
        // file.
        resumed = status() == 206 && resume_from > 0;
        std::error_code ec;
        if (resumed) {
            // Cutting the file first means exactly resume_from bytes stay before the appended
            // range, even if the file grew meanwhile.
            std::filesystem::resize_file(*target, resume_from, ec);
            if (!ec) file.reset(std::fopen(target->c_str(), "ab"));
        } else {
            file.reset(std::fopen(target->c_str(), "wb"));
        }
        if (ec || !file) {
            write_error = "cannot open " + target->string() + ": " +
                          (ec ? ec.message() : std::string(std::strerror(errno)));
            return false;
        }
        return true;
    }

    // The first byte position of "Content-Range: bytes first-last/total"; max when absent or malformed.
    std::uint64_t range_start() const {
        constexpr std::uint64_t none = UINT64_MAX;
        const auto it = headers.find("content-range");
        if (it == headers.end()) return none;
        std::string_view value = it->second;
        if (!value.starts_with("bytes ")) return none;
        value.remove_prefix(6);
        std::uint64_t start = 0;
        const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), start);
        // At least one digit, followed directly by '-', is required.
        return ec == std::errc() && end != value.data() && end < value.data() + value.size() && *end == '-' ? start
                                                                                                             : none;
    }

    // Returning anything other than size makes libcurl stop with a write error. The cap is checked
    // before counting: with max_body_bytes 100, received 90 and a 20-byte piece, 110 > 100 sets
    // too_large. A set on_body takes every piece, even for a download.
    std::size_t write(const char* data, std::size_t size) {
        if (request.max_body_bytes != 0 && received + size > request.max_body_bytes) {
            too_large = true;
            return 0;
        }
        received += size;
        if (request.on_body) {
            if (!request.on_body(status(), std::string_view(data, size))) {
                sink_stopped = true;
                return 0;
            }
            return size;
        }
        if (to_file()) {
            if (!file && !prepare_file()) return 0;
            if (std::fwrite(data, 1, size, file.get()) != size) {
                write_error = "cannot write " + target->string() + ": " + std::strerror(errno);
                return 0;
            }
            return size;
        }
        if (target != nullptr) {
            // An error page of a download: keep its start for the caller, drop the rest.
            body.append(data, std::min(size, kErrorBodyCap - std::min(kErrorBodyCap, body.size())));
            return size;
        }
        body.append(data, size);
        return size;
    }

    // The blank line ending a header block has no colon and is skipped. A repeated name such as
    // two Set-Cookie lines becomes "a, b".
    void header_line(std::string_view line) {
        if (line.starts_with("HTTP/")) {
            headers.clear();  // a new response (redirect, 100 Continue): only the final one counts
            return;
        }
        const auto colon = line.find(':');
        if (colon == std::string_view::npos) return;
        std::string name = lower_ascii(trim(line.substr(0, colon)));
        const std::string_view value = trim(line.substr(colon + 1));
        auto [it, inserted] = headers.try_emplace(std::move(name), value);
        if (!inserted) it->second.append(", ").append(value);
    }

    // A nonzero return aborts the transfer with CURLE_ABORTED_BY_CALLBACK; the flags set here tell
    // run which cause it was.
    int progress(curl_off_t down_total, curl_off_t down_now, curl_off_t up_now) {
        if (request.cancelled && request.cancelled()) {
            cancelled = true;
            return 1;
        }
        const auto now = std::chrono::steady_clock::now();
        if (!connected) {
            curl_off_t pretransfer = 0;
            curl_easy_getinfo(handle, CURLINFO_PRETRANSFER_TIME_T, &pretransfer);
            // A nonzero pre-transfer time marks the connection as ready, so name resolution and
            // connecting are left to the connect time-out.
            if (pretransfer > 0) {
                connected = true;
                last_activity = now;
            }
        }
        if (down_now != last_down || up_now != last_up) {
            if (request.progress && down_now != last_down) {
                // For a resumed download the kept part is added: resume_from 1000, 500 of 1000
                // bytes received, reports 1500 of 2000.
                const std::uint64_t base = target != nullptr && status() == 206 ? resume_from : 0;
                request.progress(base + static_cast<std::uint64_t>(down_now),
                                 down_total > 0 ? base + static_cast<std::uint64_t>(down_total) : 0);
            }
            last_down = down_now;
            last_up = up_now;
            last_activity = now;
        }
        // Any change in bytes sent or received counts as activity and resets the idle clock.
        if (connected && request.idle_timeout.count() > 0 && now - last_activity > request.idle_timeout) {
            stalled = true;
            return 1;
        }
        return 0;
    }
};

// Static trampolines for libcurl's C callbacks; user is the Transfer registered with the matching
// DATA option.
size_t on_write(char* data, size_t size, size_t count, void* user) {
    return static_cast<Transfer*>(user)->write(data, size * count);
}

size_t on_header(char* data, size_t size, size_t count, void* user) {
    static_cast<Transfer*>(user)->header_line(std::string_view(data, size * count));
    return size * count;
}

int on_progress(void* user, curl_off_t down_total, curl_off_t down_now, curl_off_t, curl_off_t up_now) {
    return static_cast<Transfer*>(user)->progress(down_total, down_now, up_now);
}

// Opens the socket for a connection only when the peer check allows its address.
curl_socket_t on_open_socket(void* user, curlsocktype purpose, curl_sockaddr* address) {
    auto* transfer = static_cast<Transfer*>(user);
    // Only sockets for connections are checked, and only when a peer check is set.
    if (purpose == CURLSOCKTYPE_IPCXN && transfer->request.allow_peer) {
        char text[INET6_ADDRSTRLEN] = {};
        int port = 0;
        const void* raw = nullptr;
        if (address->family == AF_INET) {
            const auto* in = reinterpret_cast<const sockaddr_in*>(&address->addr);
            raw = &in->sin_addr;
            port = ntohs(in->sin_port);
        } else if (address->family == AF_INET6) {
            const auto* in6 = reinterpret_cast<const sockaddr_in6*>(&address->addr);
            raw = &in6->sin6_addr;
            port = ntohs(in6->sin6_port);
        }
        // Returning CURL_SOCKET_BAD refuses this address; refused_peer keeps the last refused one
        // for the message.
        if (raw == nullptr || inet_ntop(address->family, raw, text, sizeof text) == nullptr ||
            !transfer->request.allow_peer(text, port)) {
            transfer->refused_peer = raw == nullptr ? std::string("a non-IP address") : std::string(text);
            return CURL_SOCKET_BAD;
        }
    }
    // SOCK_CLOEXEC, where available, keeps the socket out of child processes started with exec.
    int type = address->socktype;
#ifdef SOCK_CLOEXEC
    type |= SOCK_CLOEXEC;
#endif
    return ::socket(address->family, type, address->protocol);
}

// Used only when no callback flag explains the failure.
ErrorKind classify(CURLcode code) {
    switch (code) {
    case CURLE_OK: return ErrorKind::none;
    case CURLE_OPERATION_TIMEDOUT: return ErrorKind::timeout;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY: return ErrorKind::dns;
    case CURLE_COULDNT_CONNECT:
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_GOT_NOTHING:
    case CURLE_PARTIAL_FILE:
    case CURLE_PROXY: return ErrorKind::connect;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_SHUTDOWN_FAILED:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_SSL_ENGINE_INITFAILED: return ErrorKind::tls;
    case CURLE_FILESIZE_EXCEEDED: return ErrorKind::too_large;
    case CURLE_ABORTED_BY_CALLBACK: return ErrorKind::aborted;
    default: return ErrorKind::other;
    }
}

// curl_easy_setopt is variadic, so each value is passed with the type it has at the call; callers
// therefore write long literals and explicit casts.
template <typename T>
void set(CURL* handle, CURLoption option, T value) {
    curl_easy_setopt(handle, option, value);
}

// Runs the transfer through a multi handle so that the progress callback, which checks the idle time-out
// and the cancel test, runs at least every kPollStep instead of about once a second.
constexpr int kPollStepMs = 50;

// Returns CURLE_OUT_OF_MEMORY when no multi handle can be set up and CURLE_FAILED_INIT on a multi
// error or a missing completion message. Detach is declared after multi, so it is destroyed first
// and removes the easy handle before the multi handle is cleaned up.
CURLcode drive(CURL* easy) {
    struct MultiDeleter {
        void operator()(CURLM* multi) const { curl_multi_cleanup(multi); }
    };
    std::unique_ptr<CURLM, MultiDeleter> multi(curl_multi_init());
    if (!multi || curl_multi_add_handle(multi.get(), easy) != CURLM_OK) return CURLE_OUT_OF_MEMORY;
    struct Detach {
        CURLM* multi;
        CURL* easy;
        ~Detach() { curl_multi_remove_handle(multi, easy); }
    } detach{multi.get(), easy};

    int running = 1;
    while (running != 0) {
        if (curl_multi_perform(multi.get(), &running) != CURLM_OK) return CURLE_FAILED_INIT;
        // The wait ends after kPollStepMs at the latest, so perform runs the progress callback
        // often.
        if (running != 0 && curl_multi_poll(multi.get(), nullptr, 0, kPollStepMs, nullptr) != CURLM_OK) {
            return CURLE_FAILED_INIT;
        }
    }
    int queued = 0;
    while (CURLMsg* message = curl_multi_info_read(multi.get(), &queued)) {
        if (message->msg == CURLMSG_DONE && message->easy_handle == easy) return message->data.result;
    }
    return CURLE_FAILED_INIT;
}

// Runs one exchange on a fresh handle and fills the common part of the result.
void run(Transfer& transfer, Result& result) {
    const Request& request = transfer.request;
    // Makes sure libcurl is initialised even when the caller never called global_init.
    global_init();
    Easy easy(curl_easy_init());
    if (!easy) {
        result.error = ErrorKind::other;
        result.message = "libcurl could not make a handle";
        return;
    }
    CURL* h = easy.get();
    transfer.handle = h;
    char error_buffer[CURL_ERROR_SIZE] = {};

    set(h, CURLOPT_ERRORBUFFER, error_buffer);
    set(h, CURLOPT_NOSIGNAL, 1L);
    set(h, CURLOPT_URL, request.url.c_str());
    set(h, CURLOPT_PROTOCOLS_STR, "http,https");
    set(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    set(h, CURLOPT_PROXY, request.proxy.c_str());
    // Options are given as the header describes for proxies: NO_PROXY cleared, credentials only as
    // a pair.
    if (!request.proxy.empty()) {
        set(h, CURLOPT_NOPROXY, "");  // NO_PROXY in the environment must not route around the proxy
        if (!request.proxy_username.empty() && !request.proxy_password.empty()) {
            set(h, CURLOPT_PROXYUSERNAME, request.proxy_username.c_str());
            set(h, CURLOPT_PROXYPASSWORD, request.proxy_password.c_str());
            set(h, CURLOPT_PROXYAUTH, static_cast<unsigned long>(CURLAUTH_BASIC));
        }
    }
    set(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(request.connect_timeout.count()));
    set(h, CURLOPT_TIMEOUT_MS, static_cast<long>(request.total_timeout.count()));
    set(h, CURLOPT_FOLLOWLOCATION, request.follow_redirects ? 1L : 0L);
    set(h, CURLOPT_MAXREDIRS, static_cast<long>(request.max_redirects));
    // The option lets libcurl refuse a body whose announced size is already too big; write
    // enforces the cap on what actually arrives.
    if (request.max_body_bytes != 0) {
        set(h, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(request.max_body_bytes));
    }
    if (request.decode_content) set(h, CURLOPT_ACCEPT_ENCODING, request.accept_encoding.c_str());
    if (!request.ca_file.empty()) set(h, CURLOPT_CAINFO, request.ca_file.c_str());

    // Upper-cased so "get" and "GET" choose the same branch.
    const std::string method = [&] {
        std::string m = request.method;
        std::transform(m.begin(), m.end(), m.begin(),
                       [](unsigned char c) { return static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c); });
        return m;
    }();
    if (method == "GET") {
        set(h, CURLOPT_HTTPGET, 1L);
    } else if (method == "HEAD") {
        set(h, CURLOPT_NOBODY, 1L);
    } else {
        if (method != "POST") set(h, CURLOPT_CUSTOMREQUEST, method.c_str());
        // A POST always sends its body, even an empty one; other custom methods send one only when
        // it is non-empty.
        if (method == "POST" || !request.body.empty()) {
            set(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
            set(h, CURLOPT_POSTFIELDS, request.body.data());
        }
    }

    HeaderList headers;
    bool has_expect = false;
    // When curl_slist_append fails the line is dropped and the list kept. After the first append
    // it returns the same head, so the pointer is released before reset to avoid freeing the list
    // twice.
    auto append = [&](const std::string& line) {
        curl_slist* grown = curl_slist_append(headers.get(), line.c_str());
        if (grown != nullptr) {
            (void)headers.release();
            headers.reset(grown);
        }
    };
    for (const auto& [name, value] : request.headers) {
        has_expect = has_expect || lower_ascii(name) == "expect";
        // An empty value is sent as "Name;", libcurl's form for a header with no value.
        append(value.empty() ? name + ";" : name + ": " + value);
    }
    // A caller-supplied Expect header replaces this one.
    if (!has_expect) append("Expect:");  // no 100-continue round trip before a body
    set(h, CURLOPT_HTTPHEADER, headers.get());

    set(h, CURLOPT_WRITEFUNCTION, on_write);
    set(h, CURLOPT_WRITEDATA, &transfer);
    set(h, CURLOPT_HEADERFUNCTION, on_header);
    set(h, CURLOPT_HEADERDATA, &transfer);
    set(h, CURLOPT_XFERINFOFUNCTION, on_progress);
    set(h, CURLOPT_XFERINFODATA, &transfer);
    set(h, CURLOPT_NOPROGRESS, 0L);
    if (request.allow_peer) {
        set(h, CURLOPT_OPENSOCKETFUNCTION, on_open_socket);
        set(h, CURLOPT_OPENSOCKETDATA, &transfer);
    }

    const CURLcode code = drive(h);

    // Status, URL and headers are read even after a failure, so a partly received response still
    // reports them.
    result.status = transfer.status();
    char* effective = nullptr;
    if (curl_easy_getinfo(h, CURLINFO_EFFECTIVE_URL, &effective) == CURLE_OK && effective != nullptr) {
        result.effective_url = effective;
    }
    result.headers = std::move(transfer.headers);
    curl_off_t connect_time = 0;
    result.connected = result.status > 0 ||
                       (curl_easy_getinfo(h, CURLINFO_CONNECT_TIME_T, &connect_time) == CURLE_OK && connect_time > 0);

    if (code == CURLE_OK) {
        result.ok = true;
        return;
    }
    // The order matters: stopping in write also shows up as a write error, so the flags are tested
    // first. A refused address counts only when no connection was made at all.
    if (transfer.too_large || code == CURLE_FILESIZE_EXCEEDED) {
        result.error = ErrorKind::too_large;
        result.message = "response body exceeds " + std::to_string(request.max_body_bytes) + " bytes";
    } else if (transfer.stalled) {
        result.error = ErrorKind::timeout;
        result.message = "no data for " + std::to_string(request.idle_timeout.count()) + " ms";
    } else if (transfer.sink_stopped) {
        result.error = ErrorKind::aborted;
        result.message = "stopped by the body receiver";
    } else if (!transfer.refused_peer.empty() && !result.connected) {
        result.error = ErrorKind::connect;
        result.message = "connection to " + transfer.refused_peer + " refused: address not allowed";
    } else if (transfer.cancelled) {
        result.error = ErrorKind::aborted;
        result.message = "cancelled";
    } else if (!transfer.write_error.empty()) {
        result.error = ErrorKind::other;
        result.message = transfer.write_error;
    } else {
        result.error = classify(code);
        // libcurl's detailed text is preferred and its generic text used when the buffer stayed
        // empty.
        result.message = error_buffer[0] != '\0' ? std::string(error_buffer) : curl_easy_strerror(code);
    }
}

}  // namespace

void global_init() {
    static std::once_flag once;
    // call_once makes the initialisation run once, even when calls race.
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

std::string_view kind_name(ErrorKind kind) {
    switch (kind) {
    case ErrorKind::none: return "none";
    case ErrorKind::timeout: return "timeout";
    case ErrorKind::connect: return "connect";
    case ErrorKind::dns: return "dns";
    case ErrorKind::tls: return "tls";
    case ErrorKind::too_large: return "too_large";
    case ErrorKind::aborted: return "aborted";
    case ErrorKind::other: return "other";
    }
    // Reached only for a value outside the enumerators.
    return "other";
}

// Exact key lookup, so name must already be lower-cased.
std::string Result::header(std::string_view name) const {
    const auto it = headers.find(std::string(name));
    return it == headers.end() ? std::string() : it->second;
}

Result perform(const Request& request) {
    Transfer transfer(request);
    Result result;
    run(transfer, result);
    result.body = std::move(transfer.body);
    // A failed exchange never returns a partial body.
    if (!result.ok) result.body.clear();
    return result;
}

DownloadResult download(const Request& request, const std::filesystem::path& target, std::uint64_t resume_from) {
    std::error_code ec;
    const auto existing = std::filesystem::file_size(target, ec);
    // A missing file resumes from 0; with a 700-byte file and resume_from 1000, it asks for
    // "bytes=700-".
    resume_from = ec ? 0 : std::min<std::uint64_t>(resume_from, existing);

    Request ranged = request;
    ranged.method = "GET";
    ranged.body.clear();
    if (resume_from > 0) ranged.headers.emplace_back("Range", "bytes=" + std::to_string(resume_from) + "-");

    Transfer transfer(ranged);
    transfer.target = &target;
    transfer.resume_from = resume_from;
    DownloadResult result;
    run(transfer, result);

    // A 2xx response with an empty body still makes (or resets) the file.
    if (result.ok && transfer.to_file() && !transfer.file_ready && !transfer.prepare_file()) {
        result.ok = false;
        result.error = ErrorKind::other;
        result.message = transfer.write_error;
    }
    // Flushing before close surfaces buffered write errors; an earlier failure keeps its own
    // message.
    if (transfer.file && std::fflush(transfer.file.get()) != 0 && result.ok) {
        result.ok = false;
        result.error = ErrorKind::other;
        result.message = "cannot write " + target.string() + ": " + std::strerror(errno);
    }
    transfer.file.reset();
    result.resumed = transfer.resumed;
    // Unlike perform, the body is kept on failure, so a non-2xx page reaches the caller.
    result.body = std::move(transfer.body);
    // Measured after the file is closed; 0 when the target does not exist.
    result.file_size = std::filesystem::file_size(target, ec);
    if (ec) result.file_size = 0;
    return result;
}

}  // namespace qv::http
