// Stand-in for the map engine. It speaks the engine's command line (strict flag parsing), reads the query
// file, appends JSON-lines results, prints console and log lines, and with -resume keeps the side file
// <results>.resume.json whose completed_inputs lists the finished queries.
//
// Behaviour comes from a scenario: a JSON file named by QV_MAPSVC_SCENARIO (keys below). Without one it
// is a quick demo of a few places per query.
//
//   help               "full" | "no_layout" | "no_pool" | "no_resume" | "legacy": the flags -h shows and
//                      the parser accepts (default "full"; "legacy" in the fallback build)
//   help_delay_ms      wait before answering -h
//   places_per_query   places per query (default 3), never more than -depth
//   queries            {"<query>": {"places": n}} per-query place counts
//   delay_ms           wait after every record
//   split_lines        write every record line in two pieces, split_delay_ms apart
//   name_only          write every place with its "name" only (no title, no place id)
//   log_lines          write engine log objects ({"level","message"}) into the results file
//   console, console_stderr   extra lines printed after the banner
//   errors             {"network": n, "engine": n, "job": n}: typical error lines of each class
//   silence_ms         silence before the first query
//   stop_after_queries end after this many queries of this run (an interrupted run)
//   crash_after_records  print a panic and die after this many records
//   spawn_children     start a child and a grandchild that hold the console pipe; their pids go to
//                      pid_file, then the console says "children ready"
//   side_file          false: no side file even with -resume
//   hang_after         stay alive after the last query instead of exiting
//   ignore_sigpipe     go on when the console has no reader any more (the program that read it died)
//   exit_code          exit code at the end (default 0)
//   state, postal_prefix, country, website_base   address and website of the places
//   query_states       {"<province>": "<postal prefix>"}: the places of a query that names the province
//                      (a word of its own) lie there, whatever "state" says
//   loose_values       titles as booleans, ids as empty objects, a ten-digit phone on every place
//   invocation_log     append {"argv","cwd","env"} of every start to this file
//   gate_file          a file holding a number of queries that may still start: before each query one is
//                      taken; with none left the engine waits until the file holds more or is gone (a walk
//                      holds the scan at a known point while it clicks). No file: no gate
//   end_hold_file      after its last line the engine writes {"results": <results path>, "size": <its size>}
//                      to this file and waits until the file is gone before it exits (a walk looks at the
//                      chunk's end meanwhile). No key: no hold
//   fallback           an object of keys that replace the above in the fallback build
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/scraper_manager/engine_names.h"
#include "places.h"

namespace fs = std::filesystem;
using mapsvc::Json;

#if QV_MAPSVC_LEGACY
constexpr const char* ENGINE_VERSION = "v1.11.0";
constexpr const char* DEFAULT_HELP = "legacy";
#else
constexpr const char* ENGINE_VERSION = "v1.18.1-qv7.3";
constexpr const char* DEFAULT_HELP = "full";
#endif

// The program file must look like a real engine build: above the minimum size the start-up check asks
// for. This block keeps the file large enough whatever the compiler makes of the code.
__attribute__((used, retain, section(".mapsvc_pad"))) static const unsigned char kPad[1 << 20] = {1};

namespace {

enum class Kind { Text, Int, Bool };

struct Flag {
    const char* name;
    Kind kind;
    const char* def;
    const char* usage;
    const char* group;  // "" always present; else the help sets that may drop it
};

constexpr Flag kFlags[] = {
    {"input", Kind::Text, "", "path to the input file with queries, one per line", ""},
    {"results", Kind::Text, "stdout", "path to the results file", ""},
    {"json", Kind::Bool, "false", "write results as JSON lines", ""},
    {"c", Kind::Int, "4", "sets the concurrency", ""},
    {"depth", Kind::Int, "10", "maximum scroll depth in search results", ""},
    {"lang", Kind::Text, "en", "language code for the search", ""},
    {"pages-per-browser", Kind::Int, "1", "pages opened in each browser", "layout"},
    {"browser-pool-size", Kind::Int, "1", "number of browsers in the pool", "pool"},
    {"resume", Kind::Bool, "false", "continue after the inputs finished by an earlier run", "resume"},
    {"proxies", Kind::Text, "", "comma separated list of proxies", ""},
    {"geo", Kind::Text, "", "latitude,longitude to anchor the search", ""},
    {"grid-bbox", Kind::Text, "", "minLat,minLon,maxLat,maxLon of a grid search", ""},
    {"grid-cell", Kind::Text, "", "grid cell size in km", ""},
    {"email", Kind::Bool, "false", "extract emails from websites", ""},
    {"exit-on-inactivity", Kind::Text, "", "exit after this long without activity", ""},
    {"version", Kind::Bool, "false", "print the version and exit", "version"},
};

bool flag_enabled(const Flag& f, const std::string& help) {
    std::string g = f.group;
    if (g.empty()) return true;
    if (help == "legacy") return false;
    if (help == "no_layout") return g != "layout" && g != "pool";
    if (help == "no_pool") return g != "pool";
    if (help == "no_resume") return g != "resume";
    return true;
}

std::string program_name(const char* argv0) { return fs::path(argv0).filename().string(); }

void print_usage(const std::string& prog, const std::string& help) {
    std::string out = "Usage of " + prog + ":\n";
    for (const auto& f : kFlags) {
        if (!flag_enabled(f, help)) continue;
        out += std::string("  -") + f.name;
        if (f.kind == Kind::Int) out += " int";
        if (f.kind == Kind::Text) out += " string";
        out += std::string("\n    \t") + f.usage;
        if (f.kind != Kind::Bool && *f.def) out += std::string(" (default ") + (f.kind == Kind::Text ? "\"" : "") + f.def + (f.kind == Kind::Text ? "\"" : "") + ")";
        out += "\n";
    }
    std::fputs(out.c_str(), stderr);
}

[[noreturn]] void fail_usage(const std::string& msg, const std::string& prog, const std::string& help) {
    std::fprintf(stderr, "%s\n", msg.c_str());
    print_usage(prog, help);
    std::exit(2);
}

struct Args {
    std::map<std::string, std::string> values;
    bool has(const std::string& k) const { return values.count(k) > 0; }
    std::string text(const std::string& k) const {
        auto it = values.find(k);
        return it == values.end() ? std::string() : it->second;
    }
    bool on(const std::string& k) const { return text(k) == "true"; }
    long num(const std::string& k, long def) const { return has(k) ? std::stol(text(k)) : def; }
};

// The engine's parser: "-flag value", "-flag=value", one or two dashes, stop at the first non-flag.
Args parse_args(int argc, char** argv, const std::string& help, bool& want_help) {
    const std::string prog = program_name(argv[0]);
    Args a;
    for (int i = 1; i < argc; ++i) {
        std::string s = argv[i];
        if (s.size() < 2 || s[0] != '-') break;
        int dashes = s[1] == '-' ? 2 : 1;
        if (dashes == 2 && s.size() == 2) break;  // "--"
        std::string name = s.substr(dashes);
        if (name.empty() || name[0] == '-' || name[0] == '=') fail_usage("bad flag syntax: " + s, prog, help);
        std::optional<std::string> value;
        if (auto eq = name.find('='); eq != std::string::npos) {
            value = name.substr(eq + 1);
            name = name.substr(0, eq);
        }
        const Flag* flag = nullptr;
        for (const auto& f : kFlags)
            if (name == f.name && flag_enabled(f, help)) flag = &f;
        if (!flag) {
            if (name == "h" || name == "help") {
                want_help = true;
                return a;
            }
            fail_usage("flag provided but not defined: -" + name, prog, help);
        }
        if (flag->kind == Kind::Bool) {
            std::string v = value.value_or("true");
            if (v == "1" || v == "t" || v == "T" || v == "TRUE" || v == "true" || v == "True") v = "true";
            else if (v == "0" || v == "f" || v == "F" || v == "FALSE" || v == "false" || v == "False") v = "false";
            else fail_usage("invalid boolean value \"" + v + "\" for -" + name + ": parse error", prog, help);
            a.values[name] = v;
            continue;
        }
        if (!value) {
            if (i + 1 >= argc) fail_usage("flag needs an argument: -" + name, prog, help);
            value = argv[++i];
        }
        if (flag->kind == Kind::Int) {
            char* end = nullptr;
            std::strtol(value->c_str(), &end, 10);
            if (value->empty() || *end) fail_usage("invalid value \"" + *value + "\" for flag -" + name + ": parse error", prog, help);
        }
        a.values[name] = *value;
    }
    return a;
}

std::string now_text() {
    std::time_t t = std::time(nullptr);
    std::tm tm{};
    localtime_r(&t, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &tm);
    return buf;
}

void say(const std::string& line) {
    std::fputs((line + "\n").c_str(), stdout);
    std::fflush(stdout);
}

void log_kv(const std::string& level, const std::string& msg) {
    say("time=" + now_text() + " level=" + level + " msg=\"" + msg + "\"");
}

void sleep_ms(long ms) {
    if (ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

// The places' style for one query: the province the query names, when the scenario lists it.
mapsvc::PlaceStyle style_of_query(const std::string& query, const mapsvc::PlaceStyle& base, const Json& s) {
    mapsvc::PlaceStyle style = base;
    if (!s.contains("query_states") || !s["query_states"].is_object()) return style;
    std::istringstream words(query);
    for (std::string word; words >> word;) {
        const auto it = s["query_states"].find(word);
        if (it == s["query_states"].end() || !it->is_string()) continue;
        style.state = word;
        style.postal_prefix = it->get<std::string>();
        break;
    }
    return style;
}

// Takes one query ticket from the gate file, waiting while it holds none. Engine runs follow one another,
// so no two processes share the file at once.
void pass_gate(const std::string& path) {
    if (path.empty()) return;
    for (;;) {
        std::ifstream in(path);
        if (!in) return;
        long tickets = 0;
        in >> tickets;
        in.close();
        if (tickets > 0) {
            std::ofstream(path, std::ios::trunc) << (tickets - 1);
            return;
        }
        sleep_ms(20);
    }
}

// Announces the end of this run in `path` (written whole, then moved into place) and waits until the file
// is gone.
void hold_end(const std::string& path, const std::string& results) {
    if (path.empty()) return;
    std::error_code ec;
    const fs::path full = fs::absolute(results, ec);
    const std::uintmax_t size = fs::file_size(results, ec);
    const std::string tmp = path + ".tmp";
    std::ofstream(tmp, std::ios::trunc) << Json{{"results", full.string()}, {"size", ec ? 0 : size}}.dump();
    fs::rename(tmp, path, ec);
    if (ec) return;
    while (fs::exists(path, ec)) sleep_ms(20);
}

Json load_scenario() {
    const char* path = std::getenv("QV_MAPSVC_SCENARIO");
    if (!path || !*path) return Json::object();
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "error: cannot read scenario %s\n", path);
        std::exit(2);
    }
    Json s = Json::parse(in, nullptr, false);
    if (!s.is_object()) {
        std::fprintf(stderr, "error: scenario %s is not a JSON object\n", path);
        std::exit(2);
    }
#if QV_MAPSVC_LEGACY
    if (s.contains("fallback") && s["fallback"].is_object())
        for (auto& [k, v] : s["fallback"].items()) s[k] = v;
#endif
    return s;
}

template <class T>
T get(const Json& s, const char* key, T def) {
    auto it = s.find(key);
    if (it == s.end() || it->is_null()) return def;
    try {
        return it->get<T>();
    } catch (...) {
        return def;
    }
}

void log_invocation(const Json& s, int argc, char** argv) {
    std::string path = get<std::string>(s, "invocation_log", "");
    if (path.empty()) return;
    Json rec = Json::object();
    rec["argv"] = Json::array();
    for (int i = 0; i < argc; ++i) rec["argv"].push_back(argv[i]);
    std::error_code ec;
    rec["cwd"] = fs::current_path(ec).string();
    rec["env"] = Json::object();
    for (const char* k : {"PLAYWRIGHT_DRIVER_PATH", "PLAYWRIGHT_BROWSERS_PATH", "DISABLE_TELEMETRY"}) {
        const char* v = std::getenv(k);
        rec["env"][k] = v ? Json(v) : Json(nullptr);
    }
    std::string line = rec.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n";
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) return;
    [[maybe_unused]] auto n = ::write(fd, line.data(), line.size());
    ::close(fd);
}

std::vector<std::string> read_queries(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "error: cannot open input file %s\n", path.c_str());
        std::exit(1);
    }
    std::vector<std::string> out;
    std::string line;
    while (std::getline(in, line)) {
        while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
        if (!line.empty()) out.push_back(line);
    }
    return out;
}

std::vector<std::string> read_completed(const fs::path& side) {
    std::ifstream in(side, std::ios::binary);
    if (!in) return {};
    Json j = Json::parse(in, nullptr, false);
    std::vector<std::string> out;
    if (j.is_object() && j.contains("completed_inputs") && j["completed_inputs"].is_array())
        for (const auto& v : j["completed_inputs"])
            if (v.is_string()) out.push_back(v.get<std::string>());
    return out;
}

void write_side_file(const fs::path& side, const std::vector<std::string>& done, const std::string& results) {
    Json j = Json::object();
    j["version"] = 1;
    j["results"] = results;
    j["completed_inputs"] = done;
    j["updated_at"] = now_text();
    fs::path tmp = side;
    tmp += ".tmp";
    {
        std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
        out << j.dump(-1, ' ', false, Json::error_handler_t::replace);
    }
    std::error_code ec;
    fs::rename(tmp, side, ec);
}

// A child and a grandchild that keep the console pipe open until they are killed (or 10 minutes pass).
void spawn_children(const std::string& pid_file) {
    int sync[2];
    if (::pipe(sync) != 0) return;
    pid_t child = ::fork();
    if (child == 0) {
        ::close(sync[0]);
        pid_t grandchild = ::fork();
        if (grandchild == 0) {
            ::close(sync[1]);
            ::alarm(600);
            for (;;) ::pause();
        }
        if (!pid_file.empty()) {
            std::ofstream out(pid_file, std::ios::trunc);
            out << ::getpid() << "\n" << grandchild << "\n";
        }
        [[maybe_unused]] auto n = ::write(sync[1], "k", 1);
        ::close(sync[1]);
        ::alarm(600);
        for (;;) ::pause();
    }
    ::close(sync[1]);
    char c;
    if (child > 0) [[maybe_unused]] auto n = ::read(sync[0], &c, 1);
    ::close(sync[0]);
    say("children ready");
}

void print_errors(const Json& s) {
    auto errors = s.find("errors");
    if (errors == s.end() || !errors->is_object()) return;
    for (int i = 0; i < get<int>(*errors, "network", 0); ++i)
        say("error: job " + std::to_string(i) + ": dial tcp: lookup www.google.com: no such host");
    for (int i = 0; i < get<int>(*errors, "engine", 0); ++i)
        say("panic: browser has disconnected (" + std::to_string(i) + ")");
    for (int i = 0; i < get<int>(*errors, "job", 0); ++i)
        say("error: job " + std::to_string(i) + " failed: no results container");
}

class Results {
public:
    explicit Results(const std::string& path) {
        fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
        if (fd_ < 0) {
            std::fprintf(stderr, "error: cannot open results file %s\n", path.c_str());
            std::exit(1);
        }
    }
    ~Results() { ::close(fd_); }
    void write(const std::string& bytes) {
        std::size_t off = 0;
        while (off < bytes.size()) {
            ssize_t n = ::write(fd_, bytes.data() + off, bytes.size() - off);
            if (n <= 0) return;
            off += static_cast<std::size_t>(n);
        }
    }
    void line(const Json& j, bool split, long split_delay) {
        std::string text = j.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n";
        if (split) {
            std::size_t half = text.size() / 2;
            write(text.substr(0, half));
            sleep_ms(split_delay);
            write(text.substr(half));
        } else {
            write(text);
        }
    }

private:
    int fd_ = -1;
};

}  // namespace

int main(int argc, char** argv) {
    (void)kPad;
    Json s = load_scenario();
    if (get<bool>(s, "ignore_sigpipe", false)) ::signal(SIGPIPE, SIG_IGN);
    log_invocation(s, argc, argv);
    const std::string help = get<std::string>(s, "help", DEFAULT_HELP);
    const std::string prog = program_name(argv[0]);

    bool want_help = false;
    Args args = parse_args(argc, argv, help, want_help);
    if (want_help) {
        sleep_ms(get<long>(s, "help_delay_ms", 0));
        print_usage(prog, help);
        return 0;
    }
    if (args.on("version")) {
        say(ENGINE_VERSION);
        return 0;
    }
    if (args.text("input").empty() || args.text("results").empty()) {
        std::fprintf(stderr, "error: -input and -results are required\n");
        return 2;
    }

    say("╔══════════════════════════════════════╗");
    say(std::string("║  ") + std::string(qv::scraper_manager::ENGINE_PRODUCT_NAME) + " " + ENGINE_VERSION);
    say("╚══════════════════════════════════════╝");
    log_kv("INFO", "starting " + std::string(qv::scraper_manager::ENGINE_FRAMEWORK_NAME));
    for (const auto& l : get<std::vector<std::string>>(s, "console", {})) say(l);
    for (const auto& l : get<std::vector<std::string>>(s, "console_stderr", {})) {
        std::fputs((l + "\n").c_str(), stderr);
        std::fflush(stderr);
    }
    print_errors(s);
    if (get<bool>(s, "spawn_children", false)) spawn_children(get<std::string>(s, "pid_file", ""));

    const std::string results_path = args.text("results");
    const std::vector<std::string> queries = read_queries(args.text("input"));
    const bool resume = args.on("resume");
    const bool side_enabled = resume && get<bool>(s, "side_file", true);
    const fs::path side = fs::path(results_path + ".resume.json");
    std::vector<std::string> done = resume ? read_completed(side) : std::vector<std::string>{};
    std::set<std::string> done_set(done.begin(), done.end());
    Results out(results_path);

    mapsvc::PlaceStyle style;
    style.state = get<std::string>(s, "state", style.state);
    style.postal_prefix = get<std::string>(s, "postal_prefix", style.postal_prefix);
    style.country = get<std::string>(s, "country", style.country);
    style.website_base = get<std::string>(s, "website_base", style.website_base);
    style.loose_values = get<bool>(s, "loose_values", false);

    const long depth = std::max(1L, args.num("depth", 10));
    const int per_query = get<int>(s, "places_per_query", 3);
    const long delay = get<long>(s, "delay_ms", 0);
    const bool split = get<bool>(s, "split_lines", false);
    const long split_delay = get<long>(s, "split_delay_ms", 20);
    const bool log_lines = get<bool>(s, "log_lines", true);
    const long crash_after = get<long>(s, "crash_after_records", -1);
    const long stop_after = get<long>(s, "stop_after_queries", -1);
    const bool name_only = get<bool>(s, "name_only", false);
    const Json per_query_override = s.contains("queries") ? s["queries"] : Json::object();
    const std::string gate = get<std::string>(s, "gate_file", "");

    sleep_ms(get<long>(s, "silence_ms", 0));
    long records = 0;
    long ran = 0;
    for (const auto& q : queries) {
        if (done_set.count(q)) continue;
        if (stop_after >= 0 && ran >= stop_after) {
            log_kv("ERROR", "job interrupted");
            return get<int>(s, "exit_code", 1);
        }
        pass_gate(gate);
        const mapsvc::PlaceStyle query_style = style_of_query(q, style, s);
        int n = per_query;
        if (per_query_override.is_object() && per_query_override.contains(q))
            n = get<int>(per_query_override[q], "places", n);
        n = static_cast<int>(std::min<long>(n, depth));
        for (int i = 0; i < n; ++i) {
            Json place = mapsvc::make_place(q, i, query_style);
            if (name_only) place = Json{{"name", place.contains("title") ? place["title"] : place["name"]}};
            out.line(place, split, split_delay);
            ++records;
            if (crash_after >= 0 && records >= crash_after) {
                say("panic: runtime error: invalid memory address or nil pointer dereference");
                say("goroutine 1 [running]:");
                std::_Exit(2);
            }
            sleep_ms(delay);
        }
        ++ran;
        done.push_back(q);
        done_set.insert(q);
        if (side_enabled) write_side_file(side, done, results_path);
        if (log_lines) out.line(Json{{"level", "info"}, {"message", "job finished"}, {"query", q}}, false, 0);
        log_kv("INFO", "job finished");
    }
    if (log_lines) out.line(Json{{"level", "info"}, {"message", "all jobs are finished."}}, false, 0);
    log_kv("INFO", "all jobs are finished.");
    hold_end(get<std::string>(s, "end_hold_file", ""), results_path);
    if (get<bool>(s, "hang_after", false)) {
        for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
    }
    return get<int>(s, "exit_code", 0);
}
