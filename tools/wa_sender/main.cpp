// Stand-in messenger companion. Reads one JSON request per line on standard input and answers with
// JSON events on standard output, as the real companion does, driven by a scenario file named by
// QV_WA_SCENARIO. Without a scenario: a login code, then connected.
//
// Scenario (every field optional):
//   "transcript": file that gets every request line as received
//   "sessions": {"<sessionDir>" or "*": entry}; without a match the scenario itself is the entry
// Entry:
//   "qr": login codes before connecting (1); "qr_bytes": size of each code's PNG (a 1x1 PNG otherwise);
//   "qr_data": the `data` text sent as it is (for undecodable codes);
//   "connect": false: never log in; "connect_delay_ms": wait before "connected";
//   "connect_when_file": after the login codes, wait until this file exists before going on (a test
//     holds the login while it looks at the code);
//   "me": the account number ("905320000000"); "no_me": true leaves the field out;
//   a session folder holding "standin.marker" connects at once, without a code; logging in writes it;
//   "results": {"<jid>": result or [result per attempt, the last repeats]}; "default_result": result;
//     result: {"ok": true} | {"error": "<words>"} | {"delay_ms": n, ...} | {"none": true} | {"exit": code}
//   "profile": the profileResult's {"ok", "data"};
//   "after_connect": lines written after "connected": a text is written as it is, anything else as JSON;
//   "stderr": lines written to standard error at the start;
//   "exit_after_connect": exit code right after "connected";
//   "ignore_quit": true keeps running after "quit".
#include <nlohmann/json.hpp>

#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using Json = nlohmann::ordered_json;
namespace fs = std::filesystem;

std::mutex out_mu;

void emit_line(const std::string& line) {
    std::lock_guard lock(out_mu);
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

void emit(const Json& event) { emit_line(event.dump()); }

std::string base64(const std::string& bytes) {
    static const char* abc = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    std::size_t i = 0;
    for (; i + 2 < bytes.size(); i += 3) {
        const unsigned v = (static_cast<unsigned char>(bytes[i]) << 16) | (static_cast<unsigned char>(bytes[i + 1]) << 8) |
                           static_cast<unsigned char>(bytes[i + 2]);
        out += {abc[v >> 18], abc[(v >> 12) & 63], abc[(v >> 6) & 63], abc[v & 63]};
    }
    if (i + 1 == bytes.size()) {
        const unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
        out += {abc[v >> 18], abc[(v >> 12) & 63], '=', '='};
    } else if (i + 2 == bytes.size()) {
        const unsigned v = (static_cast<unsigned char>(bytes[i]) << 16) | (static_cast<unsigned char>(bytes[i + 1]) << 8);
        out += {abc[v >> 18], abc[(v >> 12) & 63], abc[(v >> 6) & 63], '='};
    }
    return out;
}

// A 1x1 grey PNG (67 bytes); a larger code is padded after its end chunk, which readers ignore.
std::string png(std::size_t size) {
    static const unsigned char tiny[] = {
        0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0x00, 0x00, 0x00, 0x0d, 0x49, 0x48, 0x44, 0x52, 0x00,
        0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x08, 0x00, 0x00, 0x00, 0x00, 0x3a, 0x7e, 0x9b, 0x55, 0x00,
        0x00, 0x00, 0x0a, 0x49, 0x44, 0x41, 0x54, 0x78, 0x9c, 0x63, 0x68, 0x00, 0x00, 0x00, 0x82, 0x00, 0x81,
        0x77, 0xcd, 0x72, 0xb6, 0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4e, 0x44, 0xae, 0x42, 0x60, 0x82};
    std::string out(reinterpret_cast<const char*>(tiny), sizeof tiny);
    if (size > out.size()) out.append(size - out.size(), '\0');
    return out;
}

// "http://host:port" or "socks5://host:port", the host of letters, digits, dots and dashes.
bool server_ok(const std::string& s) {
    std::string rest;
    for (const char* scheme : {"http://", "socks5://"})
        if (s.rfind(scheme, 0) == 0) rest = s.substr(std::string(scheme).size());
    const auto colon = rest.rfind(':');
    if (colon == std::string::npos || colon == 0 || colon + 1 == rest.size() || rest.size() - colon - 1 > 5) return false;
    for (std::size_t i = 0; i < rest.size(); ++i) {
        if (i == colon) continue;
        const char c = rest[i];
        const bool digit = c >= '0' && c <= '9';
        if (i > colon ? !digit : !(digit || std::isalpha(static_cast<unsigned char>(c)) || c == '.' || c == '-')) return false;
    }
    return true;
}

Json load_scenario() {
    const char* path = std::getenv("QV_WA_SCENARIO");
    if (!path || !*path) return Json::object();
    std::ifstream in(path);
    if (!in) {
        std::cerr << "scenario not readable: " << path << "\n";
        return Json::object();
    }
    try {
        return Json::parse(in);
    } catch (const std::exception& e) {
        std::cerr << "scenario not valid: " << e.what() << "\n";
        return Json::object();
    }
}

class Companion {
public:
    explicit Companion(Json scenario) : scenario_(std::move(scenario)) {
        if (scenario_.contains("transcript")) transcript_.open(scenario_["transcript"].get<std::string>(), std::ios::app);
        entry_ = scenario_;
    }

    // False when the companion should end.
    bool handle(const std::string& line) {
        if (transcript_.is_open()) {
            transcript_ << line << '\n';
            transcript_.flush();
        }
        Json req;
        try {
            req = Json::parse(line);
        } catch (...) {
            std::cerr << "bad request line\n";
            return true;
        }
        const std::string cmd = req.value("cmd", "");
        if (cmd == "connect") return connect(req);
        if (cmd == "quit") return entry_.value("ignore_quit", false);
        if (cmd == "sendText" || cmd == "sendMedia") return send(req);
        if (cmd == "getBusinessProfile" || cmd == "getProfilePicture") {
            Json answer = entry_.value("profile", Json{{"ok", true}, {"data", {{"name", "Stand-in"}}}});
            emit({{"event", "profileResult"}, {"reqId", req.value("reqId", "")}, {"ok", answer.value("ok", true)},
                  {"data", answer.value("data", Json())}});
        }
        return true;
    }

private:
    bool connect(const Json& req) {
        const std::string dir = req.value("sessionDir", "");
        if (scenario_.contains("sessions")) {
            const Json& sessions = scenario_["sessions"];
            if (sessions.contains(dir)) entry_ = sessions[dir];
            else if (sessions.contains("*")) entry_ = sessions["*"];
        }
        emit({{"event", "ready"}});
        if (req.contains("proxy")) {
            const std::string s = req["proxy"].is_object() ? req["proxy"].value("server", "") : "";
            if (!server_ok(s)) {
                emit({{"event", "disconnected"}, {"reason", "proxy_build_failed"}, {"logout", false}});
                return true;
            }
        }
        const fs::path marker = fs::path(dir) / "standin.marker";
        std::error_code ec;
        const bool known = !dir.empty() && fs::exists(marker, ec);
        if (!known) {
            const int codes = entry_.value("qr", 1);
            for (int i = 0; i < codes; ++i) {
                if (entry_.contains("qr_data")) emit({{"event", "qr"}, {"data", entry_["qr_data"]}});
                else emit({{"event", "qr"}, {"data", base64(png(entry_.value("qr_bytes", 0)))}});
            }
            if (!entry_.value("connect", true)) return true;
            const std::string held_until = entry_.value("connect_when_file", "");
            while (!held_until.empty() && !fs::exists(held_until, ec))
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            const int delay = entry_.value("connect_delay_ms", 0);
            if (delay > 0) std::this_thread::sleep_for(std::chrono::milliseconds(delay));
            emit({{"event", "connecting"}});
        }
        if (!dir.empty()) std::ofstream(marker) << "linked\n";
        Json connected{{"event", "connected"}};
        if (!entry_.value("no_me", false)) connected["me"] = entry_.value("me", "905320000000");
        emit(connected);
        if (entry_.contains("after_connect"))
            for (const Json& l : entry_["after_connect"]) emit_line(l.is_string() ? l.get<std::string>() : l.dump());
        if (entry_.contains("exit_after_connect")) {
            std::fflush(stdout);
            std::_Exit(entry_["exit_after_connect"].get<int>());
        }
        return true;
    }

    bool send(const Json& req) {
        const std::string jid = req.value("jid", "");
        Json result = entry_.value("default_result", Json{{"ok", true}});
        if (entry_.contains("results") && entry_["results"].contains(jid)) {
            const Json& r = entry_["results"][jid];
            if (r.is_array()) {
                std::size_t& n = attempts_[jid];
                result = r.empty() ? result : r[std::min(n, r.size() - 1)];
                ++n;
            } else {
                result = r;
            }
        }
        if (result.value("none", false)) return true;
        if (result.contains("exit")) {
            std::fflush(stdout);
            std::_Exit(result["exit"].get<int>());
        }
        Json answer{{"event", "sendResult"}, {"reqId", req.value("reqId", "")}};
        if (result.contains("error")) {
            answer["ok"] = false;
            answer["error"] = result["error"];
        } else {
            answer["ok"] = result.value("ok", true);
        }
        const int delay = result.value("delay_ms", 0);
        if (delay > 0) {
            std::thread([answer, delay] {
                std::this_thread::sleep_for(std::chrono::milliseconds(delay));
                emit(answer);
            }).detach();
        } else {
            emit(answer);
        }
        return true;
    }

    Json scenario_;
    Json entry_;
    std::ofstream transcript_;
    std::map<std::string, std::size_t> attempts_;
};

}  // namespace

int main() {
    Json scenario = load_scenario();
    if (scenario.contains("stderr"))
        for (const Json& l : scenario["stderr"]) std::cerr << (l.is_string() ? l.get<std::string>() : l.dump()) << std::endl;
    Companion companion(std::move(scenario));
    std::string line;
    while (std::getline(std::cin, line)) {
        if (!companion.handle(line)) break;
    }
    std::fflush(stdout);
    std::_Exit(0);
}
