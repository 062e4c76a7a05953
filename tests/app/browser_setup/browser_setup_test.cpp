/*
 * Tests the browser component installer end to end: sets and components from the build-time table,
 * installing from local zip packages or a loopback HTTP server, digest checks, resumed and stalled
 * downloads, refused zip entries, unpack and disk-space caps, repair, signatures, cleanup and
 * reading of the state file. The fixture's vendor_host callback reads host_ when called, so a test
 * may start the server or change host_ after the fixture is built, and installer() makes a new
 * Installer from config_ as it stands. Packages are written with libzip and accepted by adding
 * their uppercase SHA-256 to digest_override; outcomes are read back from browser_setup.log by
 * code.
 */
#include <gtest/gtest.h>
#include <zip.h>

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <sstream>
#include <thread>

#include "app/browser_setup/browser_setup.h"
#include "app/common/crypto.h"
#include "app/common/paths.h"
#include "browser_setup/package_digests.h"
#include "fakes/loopback_server.h"
#include "support/temp_dir.h"

namespace bs = qv::browser_setup;
namespace fs = std::filesystem;
using qv::Json;

namespace {

// One archive entry; with symlink set, content is the link target and write_zip marks the entry as
// a Unix symbolic link.
struct ZipEntry {
    std::string name;
    std::string content;
    bool symlink = false;
};

// The ASSERT macros here return only from this helper on failure, not from the calling test.
void write_zip(const fs::path& path, const std::vector<ZipEntry>& entries) {
    fs::create_directories(path.parent_path());
    int error = 0;
    zip_t* archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    ASSERT_NE(archive, nullptr);
    for (const ZipEntry& e : entries) {
        // With freep 0 libzip neither copies nor frees the buffer and reads it at zip_close, so
        // entries must outlive the close at the end of this function.
        zip_source_t* source = zip_source_buffer(archive, e.content.data(), e.content.size(), 0);
        // ZIP_FL_ENC_RAW stores the name without encoding conversion, so names such as "..\\"
        // paths and "C:/" reach the archive as given.
        const zip_int64_t index = zip_file_add(archive, e.name.c_str(), source, ZIP_FL_ENC_RAW);
        ASSERT_GE(index, 0) << zip_strerror(archive);
        if (e.symlink) {
            // Unix mode bits live in the high 16 bits of the external attributes, so S_IFLNK |
            // 0777 shifted by 16 makes readers treat the entry as a link.
            zip_file_set_external_attributes(archive, static_cast<zip_uint64_t>(index), 0, ZIP_OPSYS_UNIX,
                                             static_cast<zip_uint32_t>(S_IFLNK | 0777) << 16);
        }
    }
    ASSERT_EQ(zip_close(archive), 0);
}

// Uppercase hex SHA-256 of the file, the form digest_override accepts and the log lines print.
std::string upper_digest(const fs::path& path) {
    std::string hex = qv::crypto::sha256_file_hex(path);
    std::transform(hex.begin(), hex.end(), hex.begin(), [](unsigned char c) { return std::toupper(c); });
    return hex;
}

// A package with the component's key files.
std::vector<ZipEntry> good_entries(const bs::Component& c) {
    // One entry per key file, each holding "content of <key>".
    std::vector<ZipEntry> entries;
    for (const std::string& key : c.keys) entries.push_back({key, "content of " + key});
    return entries;
}

struct LogLine {
    std::string code;
    std::string msg;
};

// Each line's code is the text after the first "] " up to the next double space, and the message
// is what follows; for "[t] OK_LOCAL  ffmpeg-1011.zip" that gives OK_LOCAL and ffmpeg-1011.zip. A
// line without a double space gets its whole remainder as code and an empty message; no log file
// gives an empty list.
std::vector<LogLine> log_lines() {
    std::vector<LogLine> out;
    const auto path = qv::paths::qv_appdata() / "browser_setup.log";
    if (!fs::exists(path)) return out;
    std::istringstream in(qv::test::read_file(path));
    std::string line;
    while (std::getline(in, line)) {
        const auto close = line.find("] ");
        const auto gap = line.find("  ", close + 2);
        out.push_back({line.substr(close + 2, gap - close - 2), gap == std::string::npos ? "" : line.substr(gap + 2)});
    }
    return out;
}

// Messages for one code, in the order they were logged.
std::vector<std::string> messages(std::string_view code) {
    std::vector<std::string> out;
    for (const auto& l : log_lines()) {
        if (l.code == code) out.push_back(l.msg);
    }
    return out;
}

class BrowserSetup : public testing::Test {
protected:
    BrowserSetup() {
        config_.local_appdata = qv::paths::local_appdata();
        config_.local_zip_dir = packages_.path();
        // Captures this rather than host_'s value, so each call sees host_ as last set by
        // start_server or a test case.
        config_.vendor_host = [this] { return host_; };
        config_.timeout = std::chrono::milliseconds(5000);
    }

    // Writes a package into the local folder (or the server folder) and accepts its digest.
    fs::path add_package(const bs::Component& c, const std::vector<ZipEntry>& entries, bool on_server = false) {
        const fs::path path = (on_server ? server_files_.path() : packages_.path()) / c.zip;
        write_zip(path, entries);
        // The digest is appended, so a local and a server package of the same name can both be
        // accepted.
        config_.digest_override[c.zip].push_back(upper_digest(path));
        return path;
    }
    void add_set_packages(std::string_view set, bool on_server = false) {
        for (const bs::Component* c : bs::get_set(set).components) add_package(*c, good_entries(*c), on_server);
    }

    void serve_files() {
        // Handlers run on server threads, so the recorded path and User-Agent are pushed under
        // lock_; a name with no file in server_files_ gets 404.
        server_.server().Get(R"(/tarayici/(.+))", [this](const httplib::Request& req, httplib::Response& res) {
            {
                std::lock_guard guard(lock_);
                requests_.push_back(req.path);
                user_agents_.push_back(req.get_header_value("User-Agent"));
            }
            const fs::path file = server_files_.path() / req.matches[1].str();
            if (!fs::exists(file)) {
                res.status = 404;
                return;
            }
            res.set_content(qv::test::read_file(file), "application/zip");
        });
        start_server();
    }
    void start_server() {
        server_.start();
        // host_ is taken only after start, when the server's URL is known.
        host_ = server_.url();
    }

    bs::Installer installer() { return bs::Installer(config_); }

    qv::test::TempDir packages_;
    qv::test::TempDir server_files_;
    qv::fakes::LoopbackServer server_;
    // Guards requests_ and user_agents_, written by server handlers and read by the test.
    std::mutex lock_;
    std::vector<std::string> requests_;
    std::vector<std::string> user_agents_;
    std::string host_;
    bs::Config config_;
};

}  // namespace

TEST(BrowserSetupTable, SetsAndDerivedValues) {
    EXPECT_EQ(bs::get_set().name, "current");
    EXPECT_EQ(bs::get_set("fallback").components.size(), 5u);
    // The inner catch checks the message and rethrows, so EXPECT_THROW still sees the
    // std::invalid_argument.
    EXPECT_THROW(
        try { bs::get_set("beta"); } catch (const std::invalid_argument& e) {
            EXPECT_STREQ(e.what(), "bilinmeyen set: beta");
            throw;
        },
        std::invalid_argument);
    // The shared components are one record each.
    EXPECT_EQ(bs::get_set("current").components[2], bs::get_set("fallback").components[3]);
    const bs::Component* winldd = bs::find_component("winldd-1007.zip");
    ASSERT_NE(winldd, nullptr);
    // The 476464460 bytes required for the headless shell are reused by the full-disk test, which
    // offers one byte less.
    EXPECT_EQ(bs::size_mb(*winldd), 1u);
    EXPECT_EQ(winldd->state_key(), "br/winldd-1007");
    EXPECT_EQ(bs::space_needed(*bs::find_component("chromium_headless_shell-1228.zip")), 476464460u);
    EXPECT_EQ(bs::find_component("nothing.zip"), nullptr);
    // Every component carries as many build-time digests as it accepts.
    for (const auto& row : bs::layout::COMPONENT_SPECS) {
        const bs::Component* c = bs::find_component(std::string(row.name) + ".zip");
        ASSERT_NE(c, nullptr);
        EXPECT_EQ(c->sha256.size(), static_cast<std::size_t>(row.digest_count)) << c->name;
        for (const auto& d : c->sha256) EXPECT_EQ(d.size(), 64u);
    }
}

// The packages the build makes beside the program install on a fresh start with the digests compiled in.
TEST_F(BrowserSetup, FreshStartInstallsTheBuiltPackages) {
    // No digest_override is set here, so only the digests compiled in can accept these packages.
    config_.local_zip_dir = fs::path(bs::built::SHIPPED_DIR);
    bs::Installer inst = installer();
    ASSERT_FALSE(inst.is_ready());
    std::vector<std::string> texts;
    const auto result = inst.ensure_ready([&](const std::string& t) { texts.push_back(t); });
    EXPECT_TRUE(result.ok) << result.message;
    EXPECT_EQ(result.message, "Tarayıcı bileşenleri kuruldu.");
    EXPECT_TRUE(inst.is_ready());
    EXPECT_EQ(messages("OK_LOCAL").size(), 4u);
    // All four components of the current set are missing at the start, listed in set order.
    EXPECT_EQ(messages("START"), std::vector<std::string>{"[current] 4 eksik: pw-driver-1.61.1.zip, "
                                                          "chromium_headless_shell-1228.zip, ffmpeg-1011.zip, "
                                                          "winldd-1007.zip"});
    EXPECT_EQ(messages("START_SRC"), std::vector<std::string>{"~150 MB, yerel paket"});
    EXPECT_EQ(texts.front(), "🌐  Tarayıcı bileşenleri hazırlanıyor (bir kereye mahsus)…");
    EXPECT_EQ(texts.back(), "✅  Tarayıcı kurulumu tamamlandı.");

    // The engine's environment points at real folders.
    const bs::Environment env = inst.engine_env("current", bs::Environment{{"PATH", "/bin"}});
    EXPECT_EQ(env.at("PATH"), "/bin");
    EXPECT_EQ(env.at("DISABLE_TELEMETRY"), "1");
    EXPECT_TRUE(fs::is_regular_file(fs::path(env.at("PLAYWRIGHT_DRIVER_PATH")) / "package" / "cli.js"));
    EXPECT_TRUE(fs::is_regular_file(fs::path(env.at("PLAYWRIGHT_BROWSERS_PATH")) / "chromium_headless_shell-1228" /
                                    "INSTALLATION_COMPLETE"));

    const Json state = inst.installed_state();
    EXPECT_EQ(state["schema"], 1);
    const Json& entry = state["installed"]["go/1.61.1"];
    EXPECT_EQ(entry["source"], "local");
    EXPECT_EQ(entry["set"], "current");
    EXPECT_EQ(entry["sha256"], bs::find_component("pw-driver-1.61.1.zip")->sha256.front());
    // The driver's link file names its package folder.
    const fs::path package = inst.driver_root() / "1.61.1" / "package";
    // The link file is named by the SHA-1 hex of the package folder's path and holds that path.
    EXPECT_EQ(qv::test::read_file(inst.browser_root() / ".links" / qv::crypto::sha1_hex(package.string())),
              package.string());

    // A second call finds everything in place: nothing logged, nothing rewritten.
    const auto log_before = log_lines().size();
    const std::string state_before = qv::test::read_file(inst.state_file());
    const auto again = inst.ensure_ready();
    EXPECT_TRUE(again.ok);
    EXPECT_EQ(again.message, "Tarayıcı bileşenleri hazır.");
    EXPECT_EQ(log_lines().size(), log_before);
    EXPECT_EQ(qv::test::read_file(inst.state_file()), state_before);
}

TEST_F(BrowserSetup, DownloadsFromTheServerWithEvenProgressSteps) {
    // An empty local folder forces every component through the server.
    config_.local_zip_dir = fs::path();  // no local packages
    add_set_packages("current", /*on_server=*/true);
    serve_files();
    std::vector<std::string> texts;
    const auto result = installer().ensure_ready([&](const std::string& t) { texts.push_back(t); });
    ASSERT_TRUE(result.ok) << result.message;
    EXPECT_EQ(messages("OK_DOWNLOAD").size(), 4u);
    EXPECT_EQ(messages("START_SRC"), std::vector<std::string>{"~150 MB, sunucu (internet)"});
    EXPECT_EQ(requests_.front(), "/tarayici/pw-driver-1.61.1.zip");
    EXPECT_EQ(user_agents_.front(), "Quorvane/" + std::string(qv::paths::APP_VERSION) + " (browser-setup)");
    EXPECT_EQ(installer().installed_state()["installed"]["br/winldd-1007"]["source"], "server");
    // Progress goes out only at even percentages, each at most once per download, ending at 100.
    std::vector<int> pcts;
    for (const auto& t : texts) {
        const std::string mark = "… %";
        if (const auto p = t.find(mark); p != std::string::npos) pcts.push_back(std::stoi(t.substr(p + mark.size())));
    }
    ASSERT_FALSE(pcts.empty());
    for (int p : pcts) EXPECT_EQ(p % 2, 0);
    // Four 100s mean exactly one final step for each of the four downloads.
    EXPECT_EQ(std::count(pcts.begin(), pcts.end(), 100), 4);
    // The download folder is left empty, so no partial files remain after success.
    EXPECT_TRUE(fs::is_empty(qv::paths::qv_appdata() / "dl"));
}

// A transfer cut off halfway continues with a range request within the same attempt.
TEST_F(BrowserSetup, ResumesADownloadCutOffHalfway) {
    config_.local_zip_dir = fs::path();
    const bs::Component& ffmpeg = *bs::find_component("ffmpeg-1011.zip");
    std::vector<ZipEntry> entries = good_entries(ffmpeg);
    entries.push_back({"payload.bin", std::string(200000, 'x')});
    const std::string body = qv::test::read_file(add_package(ffmpeg, entries, true));
    std::atomic<int> calls{0};
    std::string range;
    server_.server().Get("/tarayici/ffmpeg-1011.zip", [&](const httplib::Request& req, httplib::Response& res) {
        // Only the first request is cut off; every later one gets the whole body.
        if (calls++ == 0) {
            // Announce the whole length, send half, then drop the connection.
            res.set_content_provider(body.size(), "application/zip",
                                     [&](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                         // The provider writes the first half once, then refuses
                                         // at the half offset, so the client sees fewer bytes than
                                         // announced; for a 200-byte body the retry would ask
                                         // "bytes=100-".
                                         if (offset >= body.size() / 2) return false;
                                         sink.write(body.data(), body.size() / 2);
                                         return true;
                                     });
            return;
        }
        range = req.get_header_value("Range");
        res.set_content(body, "application/zip");  // the server library answers the range with 206
    });
    start_server();
    bs::Installer inst = installer();
    // Arguments are no progress callback, no forced reinstall and the current set; only ffmpeg is
    // served, so the overall result fails while ffmpeg must install.
    ASSERT_TRUE(inst.ensure_ready({}, false, "current").ok == false);  // the other packages are not served
    EXPECT_TRUE(inst.intact(ffmpeg));
    // Two calls prove the resume happened within one attempt and not by a fresh attempt.
    EXPECT_EQ(calls.load(), 2);
    EXPECT_EQ(range, "bytes=" + std::to_string(body.size() / 2) + "-");
    EXPECT_EQ(inst.installed_state()["installed"]["br/ffmpeg-1011"]["sha256"], upper_digest(server_files_ / "ffmpeg-1011.zip"));
}

TEST_F(BrowserSetup, RefusesAndRemovesADownloadWithAWrongDigest) {
    config_.local_zip_dir = fs::path();
    const bs::Component& winldd = *bs::find_component("winldd-1007.zip");
    add_set_packages("current", true);
    // The server copy is rewritten after its digest was accepted, so the download no longer
    // matches.
    write_zip(server_files_ / winldd.zip, {{"PrintDeps.exe", "tampered"}});  // no longer the accepted digest
    serve_files();
    std::vector<std::string> texts;
    const auto result = installer().ensure_ready([&](const std::string& t) { texts.push_back(t); });
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.message, "ERR_BROWSER_MISSING — Tarayıcı bileşenleri kurulamadı. İnternet/güvenlik duvarı "
                              "127.0.0.1 erişimini engelliyor olabilir.");
    const auto sha = messages("ERR_DOWNLOAD_SHA");
    // Three entries, one per attempt, each naming the zip and the digest actually received.
    ASSERT_EQ(sha.size(), 3u);
    EXPECT_EQ(sha[0], "winldd-1007.zip " + upper_digest(server_files_ / winldd.zip));
    EXPECT_EQ(messages("ERR_BROWSER_MISSING"), std::vector<std::string>{"[current] kurulamadı: winldd-1007.zip"});
    EXPECT_FALSE(fs::exists(installer().target(winldd)));
    // Both the installed folder and the ".part" download file are gone after the refusal.
    EXPECT_FALSE(fs::exists(qv::paths::qv_appdata() / "dl" / "winldd-1007.zip.part"));
    // The retry text goes out only when another attempt follows.
    EXPECT_EQ(std::count(texts.begin(), texts.end(), "🔄  Yeniden deneniyor…"), 2);
    // The intact components stay.
    EXPECT_TRUE(installer().intact(*bs::find_component("ffmpeg-1011.zip")));
}

TEST_F(BrowserSetup, ReportsAnUnreachableServer) {
    // Gives a URL whose port refuses connections.
    const qv::fakes::RefusedPort refused;
    struct Case {
        std::string name;
        std::string host;
        std::string error_part;
    };
    const Case cases[] = {
        {"refused", refused.url(), "onnect"},
        {"no host", "", "no vendor host is set"},
        {"missing file", "", "HTTP 404"},
    };
    // server_files_ is empty, so the "missing file" case gets 404 for every component.
    serve_files();  // serves nothing
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(qv::paths::qv_appdata() / "browser_setup.log");
        config_.local_zip_dir = fs::path();
        // Only the "missing file" case points at the running server; the others use their own
        // host, empty for "no host".
        host_ = c.name == "missing file" ? server_.url() : c.host;
        std::vector<std::string> texts;
        const auto result = installer().ensure_ready([&](const std::string& t) { texts.push_back(t); });
        EXPECT_FALSE(result.ok);
        const auto errors = messages("ERR_DOWNLOAD");
        // Each error starts with the first component's zip name followed by " :: " and the reason.
        ASSERT_EQ(errors.size(), 12u);  // four components, three attempts each
        EXPECT_TRUE(errors[0].starts_with("pw-driver-1.61.1.zip :: ")) << errors[0];
        EXPECT_NE(errors[0].find(c.error_part), std::string::npos) << errors[0];
        EXPECT_EQ(std::count(texts.begin(), texts.end(), "⚠️  Bileşen indirilemedi; yeniden denenecek."), 12);
    }
}

TEST_F(BrowserSetup, SlowAndStalledServers) {
    config_.local_zip_dir = fs::path();
    // resume_pieces is zeroed for both runs, so the stalled run cannot be rescued by the resume
    // path this setting governs.
    config_.resume_pieces = 0;
    const bs::Component& winldd = *bs::find_component("winldd-1007.zip");
    std::vector<ZipEntry> entries = good_entries(winldd);
    entries.push_back({"payload.bin", std::string(64 * 1024, 'y')});
    const std::string body = qv::test::read_file(add_package(winldd, entries, true));
    std::atomic<bool> stall{false};
    server_.server().Get("/tarayici/winldd-1007.zip", [&](const httplib::Request&, httplib::Response& res) {
        res.set_content_provider(body.size(), "application/zip",
                                 [&](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                     // Stalled mode sleeps 400 ms before dropping the connection,
                                     // longer than the 150 ms time-out set below, so every attempt
                                     // times out.
                                     if (stall) {
                                         std::this_thread::sleep_for(std::chrono::milliseconds(400));
                                         return false;
                                     }
                                     // Trickles in small pieces with pauses well inside the time-out.
                                     std::this_thread::sleep_for(std::chrono::milliseconds(5));
                                     // Writes from the offset asked for, at most 4096 bytes, so a
                                     // body of about 70 KB arrives in roughly 17 pieces 5 ms
                                     // apart.
                                     sink.write(body.data() + offset, std::min<std::size_t>(4096, body.size() - offset));
                                     return true;
                                 });
    });
    start_server();
    bs::Installer slow = installer();
    slow.ensure_ready({}, false, "current");
    EXPECT_TRUE(slow.intact(winldd));
    EXPECT_EQ(messages("OK_DOWNLOAD"), std::vector<std::string>{"winldd-1007.zip"});

    fs::remove(qv::paths::qv_appdata() / "browser_setup.log");
    stall = true;
    config_.timeout = std::chrono::milliseconds(150);
    bs::Installer stalled = installer();
    // force makes the installed component reinstall, so the stall is actually met three times.
    stalled.ensure_ready({}, /*force=*/true, "current");
    const auto errors = messages("ERR_DOWNLOAD");
    const auto winldd_errors = std::count_if(errors.begin(), errors.end(),
                                             [](const std::string& m) { return m.starts_with("winldd-1007.zip :: "); });
    EXPECT_EQ(winldd_errors, 3);
    EXPECT_TRUE(stalled.intact(winldd));  // a failed reinstall leaves the installed component in place
}

// Only the server copy of ffmpeg is added through add_package; the local one is written directly,
// so its digest is never accepted.
TEST_F(BrowserSetup, LocalPackageWithAWrongDigestIsLeftAndDownloaded) {
    const bs::Component& ffmpeg = *bs::find_component("ffmpeg-1011.zip");
    add_set_packages("current", true);
    write_zip(packages_ / ffmpeg.zip, {{"ffmpeg-win64.exe", "other build"}});
    const std::string local_bytes = qv::test::read_file(packages_ / ffmpeg.zip);
    for (const bs::Component* c : bs::get_set().components) {
        // The other components are copied from the server folder, so their local digests match and
        // they install without a request.
        if (c != &ffmpeg) fs::copy_file(server_files_ / c->zip, packages_ / c->zip);
    }
    serve_files();
    ASSERT_TRUE(installer().ensure_ready().ok);
    EXPECT_EQ(messages("ERR_LOCAL_SHA"), std::vector<std::string>{"ffmpeg-1011.zip " + upper_digest(packages_ / ffmpeg.zip)});
    EXPECT_EQ(messages("OK_DOWNLOAD"), std::vector<std::string>{"ffmpeg-1011.zip"});
    // The refused local package is left byte for byte as it was.
    EXPECT_EQ(qv::test::read_file(packages_ / ffmpeg.zip), local_bytes);
    // Exactly one request, for ffmpeg, proves the other components came from the local folder.
    EXPECT_EQ(requests_, std::vector<std::string>{"/tarayici/ffmpeg-1011.zip"});
}

// Entries that would land outside the staging folder, or links, refuse the whole package before anything
// is written; the installed folder stays as it was.
TEST_F(BrowserSetup, RefusesUnsafeZipEntries) {
    const bs::Component& ffmpeg = *bs::find_component("ffmpeg-1011.zip");
    struct Case {
        ZipEntry bad;
        std::string code;
    };
    const Case cases[] = {
        {{"../evil.txt", "x"}, "ERR_ZIP_SLIP"},
        {{"sub/../../evil.txt", "x"}, "ERR_ZIP_SLIP"},
        {{"/tmp/evil.txt", "x"}, "ERR_ZIP_SLIP"},
        {{"C:/evil.txt", "x"}, "ERR_ZIP_SLIP"},
        {{"sub\\..\\..\\evil.txt", "x"}, "ERR_ZIP_SLIP"},
        {{"link", "/etc/passwd", true}, "ERR_ZIP_SLIP"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bad.name);
        fs::remove(qv::paths::qv_appdata() / "browser_setup.log");
        const fs::path target = installer().target(ffmpeg);
        fs::remove_all(target);
        qv::test::write_file(target / "ffmpeg-win64.exe", "old");
        qv::test::write_file(target / "INSTALLATION_COMPLETE", "");
        // Cleared per case, so only this case's package digest is accepted.
        config_.digest_override.clear();
        std::vector<ZipEntry> entries = good_entries(ffmpeg);
        // The bad entry goes after the first good one, so refusal must happen although a valid
        // entry came before it.
        entries.insert(entries.begin() + 1, c.bad);
        add_package(ffmpeg, entries);
        // No host, so nothing can be downloaded in place of the refused package.
        host_.clear();

        bs::Installer inst = installer();
        EXPECT_FALSE(inst.ensure_ready({}, true, "current").ok);
        const auto refused = messages(c.code);
        // Three refusals, one per attempt, each naming the zip and the offending entry.
        ASSERT_EQ(refused.size(), 3u);
        EXPECT_EQ(refused[0], "ffmpeg-1011.zip: " + c.bad.name);
        EXPECT_EQ(messages("ERR_LOCAL_EXTRACT").size(), 3u);
        EXPECT_EQ(qv::test::read_file(target / "ffmpeg-win64.exe"), "old");
        EXPECT_FALSE(fs::exists(inst.browser_root() / "evil.txt"));
        EXPECT_FALSE(fs::exists(target / "link"));
        for (const auto& e : fs::directory_iterator(inst.browser_root())) {
            // No staging folder is left behind after the refusal.
            EXPECT_FALSE(e.path().filename().string().starts_with(".qv_stage_")) << e.path();
        }
    }
}

TEST_F(BrowserSetup, CapsWhatAPackageUnpacksTo) {
    const bs::Component& ffmpeg = *bs::find_component("ffmpeg-1011.zip");
    std::vector<ZipEntry> entries = good_entries(ffmpeg);
    entries.push_back({"big.bin", std::string(10000, 'z')});
    add_package(ffmpeg, entries);
    // 5000 bytes is below the 10000-byte big.bin alone, so unpacking must stop at the cap.
    config_.max_unpacked_bytes = 5000;
    EXPECT_FALSE(installer().ensure_ready({}, false, "current").ok);
    const auto errors = messages("ERR_EXTRACT");
    ASSERT_FALSE(errors.empty());
    EXPECT_TRUE(errors[0].starts_with("ffmpeg-1011.zip :: unpacks to ")) << errors[0];
    EXPECT_FALSE(installer().intact(ffmpeg));
}

TEST_F(BrowserSetup, RepairsMarkersWithoutDownloading) {
    add_set_packages("current");
    bs::Installer inst = installer();
    ASSERT_TRUE(inst.ensure_ready().ok);
    const fs::path ffmpeg = inst.browser_root() / "ffmpeg-1011";
    fs::remove(ffmpeg / "INSTALLATION_COMPLETE");
    fs::remove(ffmpeg / "DEPENDENCIES_VALIDATED");
    // With the packages gone, only marker repair can make this check pass.
    fs::remove_all(packages_.path());  // nothing to install from
    const auto result = inst.repair_check();
    EXPECT_TRUE(result.ok);
    EXPECT_EQ(result.message, "Tarayıcı bileşenleri sağlam.");
    // Both removed markers are recreated and listed in the order they are checked.
    EXPECT_EQ(result.fixed,
              (std::vector<std::string>{"ffmpeg-1011/INSTALLATION_COMPLETE", "ffmpeg-1011/DEPENDENCIES_VALIDATED"}));
    EXPECT_EQ(messages("REPAIR_OK"), std::vector<std::string>{"[current] sağlam (işaret: 2)"});
}

TEST_F(BrowserSetup, RepairsADamagedInstall) {
    add_set_packages("current");
    bs::Installer inst = installer();
    ASSERT_TRUE(inst.ensure_ready().ok);
    const bs::Component& shell = *bs::find_component("chromium_headless_shell-1228.zip");
    const std::string before = inst.set_signature();
    // Removing a key file makes the signature report the set as missing, which is what triggers
    // repair.
    fs::remove(inst.target(shell) / shell.keys[0]);
    EXPECT_TRUE(inst.set_signature().starts_with("missing:"));
    std::vector<std::string> texts;
    const auto result = inst.repair_check([&](const std::string& t) { texts.push_back(t); });
    EXPECT_TRUE(result.ok);
    EXPECT_EQ(result.message, "Tarayıcı bileşenleri onarıldı.");
    EXPECT_EQ(result.fixed, std::vector<std::string>{"chromium_headless_shell-1228.zip"});
    EXPECT_EQ(messages("REPAIR_START"), std::vector<std::string>{"[current] bozuk: chromium_headless_shell-1228.zip"});
    EXPECT_EQ(messages("REPAIR_DONE"), std::vector<std::string>{"[current] onarıldı: chromium_headless_shell-1228.zip"});
    EXPECT_EQ(texts.front(), "🛠  Tarayıcı bileşenleri onarılıyor…");
    EXPECT_EQ(texts.back(), "✅  Tarayıcı onarıldı.");
    EXPECT_TRUE(inst.is_ready());
    EXPECT_FALSE(inst.set_signature().starts_with("missing:"));
}

TEST_F(BrowserSetup, SignatureFollowsKeyFiles) {
    add_set_packages("current");
    bs::Installer inst = installer();
    ASSERT_TRUE(inst.ensure_ready().ok);
    const std::string first = inst.set_signature();
    // The signature is 16 characters and stable across calls while nothing on disk changes.
    EXPECT_EQ(first.size(), 16u);
    EXPECT_EQ(inst.set_signature(), first);
    const fs::path key = inst.driver_root() / "1.61.1" / "node.exe";
    // Moving one key file's modification time back an hour must change the signature.
    fs::last_write_time(key, fs::last_write_time(key) - std::chrono::hours(1));
    EXPECT_NE(inst.set_signature(), first);
    // The fallback set was never installed, so its signature reports it missing.
    EXPECT_TRUE(inst.set_signature("fallback").starts_with("missing:"));
}

TEST_F(BrowserSetup, CleanupRemovesOnlyRecordedUnneededFolders) {
    bs::Installer inst = installer();
    const fs::path br = inst.browser_root();
    const fs::path go = inst.driver_root();
    for (const fs::path& dir : {br / "chromium-1000", br / "chromium-1228", br / "other-program", go / "0.9.0",
                                br / "chromium-1169"}) {
        qv::test::write_file(dir / "file", "x");
    }
    const fs::path old_link = inst.browser_root() / ".links" / qv::crypto::sha1_hex((go / "0.9.0" / "package").string());
    qv::test::write_file(old_link, (go / "0.9.0" / "package").string());
    Json installed = Json::object();
    // Besides real names, the state records keys with odd forms ("br/..", "xx/foo", "br/a/b",
    // "br/") and one whose folder was never created.
    for (const char* key : {"br/chromium-1000", "br/chromium-1228", "br/..", "go/0.9.0", "xx/foo", "br/a/b", "br/",
                            "br/chromium-1169", "br/gone-already"}) {
        installed[key] = {{"path", "somewhere"}};
    }
    qv::test::write_file(inst.state_file(), qv::pyjson::dumps_indented({{"schema", 1}, {"extra", true}, {"installed", installed}}));

    const auto removed = inst.cleanup();
    // Removed are the recorded folders not needed, including "gone-already", which is reported
    // although its folder does not exist.
    EXPECT_EQ(removed, (std::vector<fs::path>{br / "chromium-1000", go / "0.9.0", br / "gone-already"}));
    EXPECT_FALSE(fs::exists(br / "chromium-1000"));
    EXPECT_FALSE(fs::exists(go / "0.9.0"));
    // The old driver's link file goes with its folder.
    EXPECT_FALSE(fs::exists(old_link));
    EXPECT_TRUE(fs::exists(br / "chromium-1228"));  // protected
    EXPECT_TRUE(fs::exists(br / "chromium-1169"));  // needed by the fallback set
    EXPECT_TRUE(fs::exists(br / "other-program"));  // never recorded
    const Json state = inst.installed_state();
    EXPECT_EQ(state["extra"], true);
    std::vector<std::string> kept;
    for (auto it = state["installed"].begin(); it != state["installed"].end(); ++it) kept.push_back(it.key());
    // The kept keys are expected in the order they were written, and the odd-form keys stay in the
    // state untouched.
    EXPECT_EQ(kept, (std::vector<std::string>{"br/chromium-1228", "br/..", "xx/foo", "br/a/b", "br/", "br/chromium-1169"}));
    EXPECT_EQ(messages("CLEAN_OURS").size(), 3u);
}

TEST_F(BrowserSetup, LockedTargetAndFullDisk) {
    const bs::Component& winldd = *bs::find_component("winldd-1007.zip");
    add_package(winldd, good_entries(winldd));
    qv::test::write_file(installer().target(winldd) / "in-use", "x");
    // A no-op remove_tree leaves the existing target in place, so each of the three attempts
    // reports it locked.
    config_.remove_tree = [](const fs::path&) {};  // a running browser holds the folder
    EXPECT_FALSE(installer().ensure_ready({}, true, "current").ok);
    EXPECT_EQ(messages("ERR_TARGET_LOCKED"),
              std::vector<std::string>(3, installer().target(winldd).string()));

    fs::remove(qv::paths::qv_appdata() / "browser_setup.log");
    // 476464459 is one byte below the headless shell's 476464460, so only that component fails the
    // space check; both values print as 454 MB.
    config_.free_space = [](const fs::path&) { return std::optional<std::uint64_t>(476464459); };
    std::vector<std::string> texts;
    EXPECT_FALSE(installer().ensure_ready([&](const std::string& t) { texts.push_back(t); }, true, "current").ok);
    const auto disk = messages("ERR_DISK_SPACE");
    ASSERT_EQ(disk.size(), 3u);  // only the headless shell needs more than that
    EXPECT_EQ(disk[0], "chromium_headless_shell-1228.zip: boş 454 MB < gerekli ~454 MB");
    EXPECT_NE(std::find(texts.begin(), texts.end(), "⚠️  Disk alanı yetersiz (454 MB boş)."), texts.end());
}

TEST_F(BrowserSetup, UnreadableStateReadsAsEmpty) {
    bs::Installer inst = installer();
    // Each text is copied into a std::string; an empty file, non-JSON text, an array and a wrong
    // schema with a non-object installed all read as schema 1 with no installed entries.
    for (const std::string text : {"", "not json", "[1, 2]", R"({"schema": 3, "installed": 5, "keep": "me"})"}) {
        qv::test::write_file(inst.state_file(), text);
        const Json state = inst.installed_state();
        EXPECT_EQ(state["schema"], 1) << text;
        EXPECT_EQ(state["installed"], Json::object()) << text;
    }
    // The last text's unknown "keep" field survives that reset.
    EXPECT_EQ(inst.installed_state()["keep"], "me");
}
