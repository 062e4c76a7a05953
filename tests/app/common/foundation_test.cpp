// Time stamps, atomic writes, paths, the two shared logs and worker threads.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <sys/socket.h>
#include <netinet/in.h>
#include <arpa/inet.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <re2/re2.h>

#include "app/common/clock.h"
#include "app/common/fileio.h"
#include "app/common/logs.h"
#include "app/common/paths.h"
#include "app/common/threads.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Sets an environment variable for one scope.
class ScopedEnv {
public:
    // Saves the current value before changing it so the destructor can put it back; a null value
    // unsets the variable instead of setting it.
    ScopedEnv(const char* name, const char* value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        if (value) setenv(name, value, 1); else unsetenv(name);
    }
    ~ScopedEnv() {
        if (old_) setenv(name_, old_->c_str(), 1); else unsetenv(name_);
    }
private:
    // Points at the caller's string, not a copy, so that string must outlive this object.
    const char* name_;
    // Empty means the variable was absent, which the destructor restores by unsetting, unlike a
    // variable set to the empty string.
    std::optional<std::string> old_;
};

// Builds a time point from local calendar fields through mktime; tm_isdst = -1 lets mktime decide
// daylight saving, so the stamps read back as the same wall-clock time in any zone.
std::chrono::system_clock::time_point local_time(int y, int mo, int d, int h, int mi, int s) {
    std::tm tm{};
    tm.tm_year = y - 1900; tm.tm_mon = mo - 1; tm.tm_mday = d;
    tm.tm_hour = h; tm.tm_min = mi; tm.tm_sec = s; tm.tm_isdst = -1;
    return std::chrono::system_clock::from_time_t(std::mktime(&tm));
}

}  // namespace

TEST(Clock, LocalStampsHaveTheStoreAndDiagForms) {
    // The added 123,456 µs shows up as six fractional digits in the ISO form and is dropped by the
    // plain stamp.
    const auto t = local_time(2025, 3, 1, 14, 5, 9) + 123456us;
    EXPECT_EQ(qv::local_timestamp(t), "2025-03-01 14:05:09");
    EXPECT_EQ(qv::local_iso_micro(t), "2025-03-01T14:05:09.123456");
    // A whole second still prints six zero digits.
    EXPECT_EQ(qv::local_iso_micro(local_time(2025, 12, 31, 23, 59, 59)), "2025-12-31T23:59:59.000000");
}

TEST(Clock, ManualClockMovesOnlyWhenAsked) {
    qv::ManualClock clock;
    const auto m0 = clock.monotonic();
    const auto w0 = clock.now();
    clock.sleep_for(1500ms);
    // With a negative step neither reading moves, so both differences equal only the 1.5 s sleep.
    clock.advance(-5s);  // time never runs backwards
    EXPECT_EQ(clock.monotonic() - m0, 1500ms);
    EXPECT_EQ(clock.now() - w0, 1500ms);
}

TEST(FileIo, AtomicWriteReplacesWholeAndLeavesNoTemporary) {
    qv::test::TempDir dir;
    // The "sub" folder does not exist yet, so atomic_write has to create the parent itself.
    const fs::path target = dir / "sub/state.json";
    qv::fileio::atomic_write(target, "{\"a\": 1}");
    qv::fileio::atomic_write(target, "{}");
    EXPECT_EQ(qv::fileio::read_file(target).value(), "{}");
    int entries = 0;
    // Exactly one entry means whatever temporary the write used was renamed or removed.
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(target.parent_path())) ++entries;
    EXPECT_EQ(entries, 1);
}

TEST(FileIo, AtomicWriteFailureCarriesThePath) {
    qv::test::TempDir dir;
    qv::test::write_file(dir / "blocker", "x");  // a file where a folder is needed
    try {
        // The parent is a regular file, so the write must fail, and the error text must name the
        // path.
        qv::fileio::atomic_write(dir / "blocker/state.json", "{}");
        FAIL() << "expected an error";
    } catch (const std::system_error& e) {
        EXPECT_NE(std::string(e.what()).find("blocker"), std::string::npos) << e.what();
    }
    // A missing file gives an empty optional instead of throwing.
    EXPECT_FALSE(qv::fileio::read_file(dir / "missing").has_value());
}

TEST(Paths, PerUserFolderFollowsLocalAppData) {
    struct Case { const char* local; const char* xdg; std::string expected; };
    const std::string home = std::getenv("HOME") ? std::getenv("HOME") : "";
    // Precedence: LOCALAPPDATA, then XDG_DATA_HOME when the first is empty, then HOME/.local/share
    // when both are unset.
    const Case cases[] = {
        {"/x/appdata", "/x/xdg", "/x/appdata/Quorvane"},
        {"", "/x/xdg", "/x/xdg/Quorvane"},
        {nullptr, nullptr, home + "/.local/share/Quorvane"},
    };
    for (const auto& c : cases) {
        // Both variables are set inside the loop body, so each case restores them before the next
        // one.
        ScopedEnv a("LOCALAPPDATA", c.local), b("XDG_DATA_HOME", c.xdg);
        EXPECT_EQ(qv::paths::qv_appdata().string(), c.expected);
        EXPECT_EQ(qv::paths::data_dir(), fs::path(c.expected) / "data");
        EXPECT_EQ(qv::paths::error_log(), fs::path(c.expected) / "diag.log");
    }
}

// Without HOME the home folder comes from the user database, never from a folder all users share.
TEST(Paths, WithoutHomeTheUserDatabaseGivesTheHomeFolder) {
    // The expected home folder is taken from the user database for the real user id.
    const passwd* entry = ::getpwuid(::getuid());
    ASSERT_NE(entry, nullptr);
    const fs::path home = entry->pw_dir;
    // Both an unset and an empty HOME must fall back to the database entry.
    for (const char* value : {static_cast<const char*>(nullptr), ""}) {
        ScopedEnv a("LOCALAPPDATA", nullptr), b("XDG_DATA_HOME", nullptr), c("HOME", value);
        EXPECT_EQ(qv::paths::qv_appdata(), home / ".local" / "share" / "Quorvane");
        EXPECT_FALSE(qv::paths::qv_appdata().string().starts_with("/tmp/")) << qv::paths::qv_appdata();
    }
}

namespace {
// Keeps the permission, setuid, setgid and sticky bits; a failed stat gives 0, which matches none
// of the expected modes.
unsigned mode_of(const fs::path& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}
}  // namespace

// The per-user folder and data/ are for this user only: made 0700, or narrowed to it at start with their
// contents left alone; logs are made 0600.
TEST(Paths, UserFoldersAndLogsAreForThisUserOnly) {
    const qv::test::ScopedAppData appdata;
    std::error_code ec;
    // The per-user folder is removed first so secure_user_folders has to create it rather than
    // narrow it.
    fs::remove_all(appdata.qv_appdata(), ec);
    qv::paths::secure_user_folders();
    EXPECT_EQ(mode_of(qv::paths::qv_appdata()), 0700u);
    EXPECT_EQ(mode_of(qv::paths::data_dir()), 0700u);

    // Folders made open by an earlier version are narrowed; what they hold keeps its mode.
    qv::test::write_file(qv::paths::data_dir() / "inner" / "note.txt", "x");
    // The four chmod calls loosen the folders and the inner file so the second secure_user_folders
    // call has something to narrow.
    ASSERT_EQ(::chmod((qv::paths::data_dir() / "inner").c_str(), 0755), 0);
    ASSERT_EQ(::chmod((qv::paths::data_dir() / "inner" / "note.txt").c_str(), 0644), 0);
    ASSERT_EQ(::chmod(qv::paths::qv_appdata().c_str(), 0755), 0);
    ASSERT_EQ(::chmod(qv::paths::data_dir().c_str(), 0775), 0);
    fs::create_directories(qv::paths::qv_appdata() / "whatsapp_session_2" / "Default");
    ASSERT_EQ(::chmod((qv::paths::qv_appdata() / "whatsapp_session_2").c_str(), 0755), 0);
    fs::create_directories(qv::paths::qv_appdata() / "exports");
    ASSERT_EQ(::chmod((qv::paths::qv_appdata() / "exports").c_str(), 0755), 0);
    // The second call narrows the per-user folder, data/ and the session folder to 0700, and
    // leaves nested folders, files and exports at their loosened modes.
    qv::paths::secure_user_folders();
    EXPECT_EQ(mode_of(qv::paths::qv_appdata() / "whatsapp_session_2"), 0700u) << "a messenger login";
    EXPECT_EQ(mode_of(qv::paths::qv_appdata() / "whatsapp_session_2" / "Default"), 0755u);
    EXPECT_EQ(mode_of(qv::paths::qv_appdata() / "exports"), 0755u) << "inside a private folder already";
    EXPECT_EQ(mode_of(qv::paths::qv_appdata()), 0700u);
    EXPECT_EQ(mode_of(qv::paths::data_dir()), 0700u);
    EXPECT_EQ(mode_of(qv::paths::data_dir() / "inner"), 0755u);
    EXPECT_EQ(mode_of(qv::paths::data_dir() / "inner" / "note.txt"), 0644u);

    // A file in a folder's place is no folder.
    qv::test::write_file(appdata.local_appdata() / "plain", "x");
    // make_private_dir reports false when a regular file already occupies the path.
    EXPECT_FALSE(qv::paths::make_private_dir(appdata.local_appdata() / "plain"));

    // The first writes create both logs, and they must come out 0600.
    qv::logs::diag_append("line\n");
    qv::logs::setup_log("TEST", "line");
    EXPECT_EQ(mode_of(qv::paths::error_log()), 0600u);
    EXPECT_EQ(mode_of(qv::paths::qv_appdata() / "browser_setup.log"), 0600u);
}

TEST(Paths, TestsRunFromTheSourceTree) {
    EXPECT_TRUE(qv::paths::is_source_tree());
    EXPECT_TRUE(fs::exists(qv::paths::base_dir() / "CMakeLists.txt"));
    // The expected file name is fixed, independent of the test binary's own name.
    EXPECT_EQ(qv::paths::binary_path().filename(), "mapsvc.dat");
}

TEST(Paths, CheckInternetSeesAListenerAndNothingElse) {
    // Binding to port 0 lets the kernel pick a free loopback port, read back afterwards through
    // getsockname.
    const int srv = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(srv, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(srv, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(::listen(srv, 1), 0);
    socklen_t len = sizeof addr;
    ::getsockname(srv, reinterpret_cast<sockaddr*>(&addr), &len);
    const int port = ntohs(addr.sin_port);
    // The listener accepts, so the check succeeds; after close the same port refuses.
    EXPECT_TRUE(qv::paths::check_internet(2.0, "127.0.0.1", port));
    ::close(srv);
    EXPECT_FALSE(qv::paths::check_internet(2.0, "127.0.0.1", port));  // refused
    EXPECT_FALSE(qv::paths::check_internet(2.0, "localhost", port));  // names are not looked up
}

TEST(Logs, DiagBlocksHaveTheirExactLayout) {
    // Three blocks: one without a header argument, one with a header, and one with an empty header
    // string.
    qv::logs::diag_block("PAGE_BUILD", "Traceback\n  line");
    qv::logs::diag_block("THREAD_EXCEPTION", "boom", "thread: w");
    qv::logs::diag_block("QT_CALLBACK_EXC", "x", "");
    const std::string log = qv::fileio::read_file(qv::paths::error_log()).value();
    // Rules are 60 '=' and 60 '-' characters; ts matches a local ISO stamp with exactly six
    // fractional digits.
    const std::string eq(60, '='), dash(60, '-'), ts = R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{6})";
    // Each block is a blank line, the '=' rule, "[TAG] stamp", a header line when a header
    // argument is given (even an empty one gives an empty line), the '-' rule, then the text with
    // a newline added.
    const std::string expected("\n" + eq + "\n\\[PAGE_BUILD\\] " + ts + "\n" + dash + "\nTraceback\n  line\n" +
                              "\n" + eq + "\n\\[THREAD_EXCEPTION\\] " + ts + "\nthread: w\n" + dash + "\nboom\n" +
                              "\n" + eq + "\n\\[QT_CALLBACK_EXC\\] " + ts + "\n\n" + dash + "\nx\n");
    EXPECT_TRUE(RE2::FullMatch(log, expected)) << log;
}

TEST(Logs, SetupLogLines) {
    qv::logs::setup_log("ENGINE_START", "chunk 1/3");
    qv::logs::setup_log("OK");
    const std::string log = qv::fileio::read_file(qv::paths::qv_appdata() / "browser_setup.log").value();
    // The tag and detail are joined by two spaces even when the detail is empty, so the OK line
    // ends in two spaces.
    const std::string expected(R"(\[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\] ENGINE_START  chunk 1/3
\[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\] OK  
)");
    EXPECT_TRUE(RE2::FullMatch(log, expected)) << log;
}

TEST(Threads, AnEscapingExceptionIsLoggedWithTheThreadName) {
    std::string seen_name;
    // join waits for the thread, so the exception's log entry is written before the log is read.
    qv::spawn_thread("qv-version-check", [&] {
        seen_name = qv::current_thread_name();
        throw std::runtime_error("no route");
    }).join();
    // A nameless thread throwing a non-standard exception still gets logged, with "?" for its
    // name.
    qv::spawn_thread("", [] { throw 42; }).join();
    EXPECT_EQ(seen_name, "qv-version-check");
    const std::string log = qv::fileio::read_file(qv::paths::error_log()).value();
    EXPECT_NE(log.find("[THREAD_EXCEPTION]"), std::string::npos);
    EXPECT_NE(log.find("thread: qv-version-check\n"), std::string::npos);
    // A standard exception is logged as its type name, a colon, then its message.
    EXPECT_NE(log.find("\nstd::runtime_error: no route\n"), std::string::npos) << log;
    EXPECT_NE(log.find("thread: ?\n"), std::string::npos);
}
