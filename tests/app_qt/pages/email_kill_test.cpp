// A copy of the e-mail tab is killed at random moments while it sends a campaign to a loopback SMTP server,
// and started again (taking the offer to continue) until the campaign completes. No recipient may be lost.
// A recipient may get a second copy only when a kill fell after the server had taken its message and before
// the sending thread recorded that in the checkpoint: the checkpoint read right after that kill must not cover
// it, and it must be the last message that run had sent. The first copy's kill is placed in that window on
// purpose: the store's write lock is held from just before the server answers a message until after the kill,
// and the kill comes once the copy has read the answer. A resumed copy whose connection does not come up within
// the program's own wait (a machine slow enough) gives up with "Devam Hatası" and leaves the campaign as it was,
// to be offered again at the next start: a round without progress, as the user would meet it.
#include <signal.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>
#include <random>
#include <sstream>
#include <thread>

#include "app/db_manager/campaigns.h"
#include "app/db_manager/connection.h"
#include "app/db_manager/schema.h"
#include "app/db_manager/sessions.h"
#include "app/platform/process.h"
#include "fakes/fake_smtp.h"
#include "qv_test_paths.h"
#include "support/temp_dir.h"

namespace qv::email_page {
namespace {

using namespace std::chrono_literals;
namespace db = qv::db_manager;

// QV_EMAIL_KILLS asks for more kills than the default (a longer campaign to match).
int kills_wanted() {
    const char* env = std::getenv("QV_EMAIL_KILLS");
    return env && std::atoi(env) > 0 ? std::atoi(env) : 12;
}

std::optional<Json> newest_checkpoint() {
    SQLite::Database conn = db::get_connection();
    return db::query_one(conn,
                         "SELECT id, status, last_sent_index, sent_count, failed_count FROM email_send_checkpoints "
                         "ORDER BY id DESC LIMIT 1",
                         {});
}

// The recipient of a received message, from its To header: "r<position>@firma.com".
int position_of(const std::string& raw) {
    const std::size_t at = raw.find("\r\nTo: r");
    if (at == std::string::npos) return -1;
    return std::atoi(raw.c_str() + at + 7);
}

// The copies' console lines, each behind its round. A copy's reader thread adds them while the test reads.
class Console {
public:
    void add(int round, std::string line) {
        std::lock_guard lock(mutex_);
        lines_.push_back("round " + std::to_string(round) + ": " + std::move(line));
    }
    // The titles of the message boxes that round's copy showed, in order.
    std::vector<std::string> boxes(int round) const {
        const std::string prefix = "round " + std::to_string(round) + ": ";
        const std::string box = " ms: box ";
        std::vector<std::string> out;
        std::lock_guard lock(mutex_);
        for (const std::string& line : lines_) {
            if (line.rfind(prefix, 0) != 0) continue;
            if (const std::size_t at = line.find(box, prefix.size()); at != std::string::npos)
                out.push_back(line.substr(at + box.size()));
        }
        return out;
    }
    // Every line so far, one a line, for a failure's message.
    std::string text() const {
        std::lock_guard lock(mutex_);
        std::string out;
        for (const std::string& line : lines_) out += "\n" + line;
        return out;
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
};

// The session commands the server logged on the connections from `first` on, in milliseconds since `since`:
// beside the copy's own times they show where a slow connection spent them.
std::string server_story(const fakes::FakeSmtpServer& server, int first, std::chrono::steady_clock::time_point since) {
    std::string out;
    for (const fakes::SmtpLogLine& l : server.log()) {
        if (l.connection < first) continue;
        const std::string verb = l.line.substr(0, l.line.find(' '));
        if (verb != "EHLO" && verb != "STARTTLS" && verb != "AUTH" && verb != "QUIT") continue;
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(l.at - since).count();
        out += "\nserver " + std::to_string(ms) + " ms: connection " + std::to_string(l.connection) + ": " + l.line;
    }
    return out;
}

struct CopyRun {
    bool killed = false;
    bool held = false;  // killed while the server's answer was read and its checkpoint held back
    int first_connection = 0;
    std::int64_t last_after = -1;  // the checkpoint's position read right after the kill
};

// The queues of the established loopback connections to `server_port` (Linux /proc/net/tcp): bytes the server
// sent that the client's end has not acknowledged, and bytes that reached the client's end unread. None when
// the table cannot be read or holds no such connection.
struct LoopbackQueues {
    long server_unacknowledged = 0;
    long client_unread = 0;
};
std::optional<LoopbackQueues> loopback_queues(int server_port) {
    std::ifstream table("/proc/net/tcp");
    std::string line;
    if (!std::getline(table, line)) return std::nullopt;  // the heading
    LoopbackQueues q;
    bool client_seen = false;
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string slot, local, remote, state, queues;
        if (!(fields >> slot >> local >> remote >> state >> queues) || state != "01") continue;  // established
        const auto port_of = [](const std::string& address) {
            const std::size_t colon = address.find(':');
            return colon == std::string::npos ? -1 : static_cast<int>(std::strtol(address.c_str() + colon + 1, nullptr, 16));
        };
        const std::size_t colon = queues.find(':');
        if (colon == std::string::npos) continue;
        const long tx = std::strtol(queues.substr(0, colon).c_str(), nullptr, 16);
        const long rx = std::strtol(queues.c_str() + colon + 1, nullptr, 16);
        if (port_of(local) == server_port) q.server_unacknowledged += tx;
        if (port_of(remote) == server_port) {
            q.client_unread += rx;
            client_seen = true;
        }
    }
    if (!client_seen) return std::nullopt;
    return q;
}

// The store's write lock, taken on the server's thread just before it answers the first message after
// `arm()`, and released by the test after its kill: the copy cannot record that message meanwhile.
class HeldAnswer {
public:
    void arm() {
        std::lock_guard lock(mutex_);
        armed_ = true;
    }
    // Script of the server: called before each answer.
    void before_answer(const fakes::SmtpStage& stage) {
        if (stage.verb != "DOT") return;
        std::lock_guard lock(mutex_);
        if (!armed_) return;
        armed_ = false;
        message_ = stage.message;
        store_.emplace(db::get_connection());
        store_->exec("BEGIN IMMEDIATE");
    }
    void after_answer(const fakes::SmtpStage& stage) {
        std::lock_guard lock(mutex_);
        if (stage.verb == "DOT" && stage.message == message_ && store_) {
            answered_ = true;
            changed_.notify_all();
        }
    }
    bool wait_answered(std::chrono::seconds bound) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, bound, [this] { return answered_; });
    }
    void release() {
        std::lock_guard lock(mutex_);
        if (store_) store_->exec("ROLLBACK");
        store_.reset();
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool armed_ = false;
    bool answered_ = false;
    int message_ = -1;
    std::optional<SQLite::Database> store_;
};

TEST(EmailKill, NoRecipientLostAndASecondCopyOnlyBetweenTheAnswerAndTheCheckpoint) {
    db::init_db();
    fakes::TestAuthority authority;
    HeldAnswer held;
    fakes::SmtpScenario scenario;
    scenario.script = [&held](const fakes::SmtpStage& stage) -> std::optional<fakes::SmtpStep> {
        held.before_answer(stage);
        return std::nullopt;
    };
    scenario.replied = [&held](const fakes::SmtpStage& stage) { held.after_answer(stage); };
    fakes::FakeSmtpServer server(scenario, &authority);
    qv::test::TempDir dir;
    const auto pem = dir / "root.pem";
    qv::test::write_file(pem, authority.ca_pem());

    const int wanted = kills_wanted();
    const int recipients = std::max(40, 4 * wanted);  // each copy sends at least one mail before its kill
    const std::int64_t sid = db::create_session("Kill", 0, Json::array(), Json::array(), Json::array());
    {
        SQLite::Database conn = db::get_connection();
        for (int i = 0; i < recipients; ++i)
            db::execute(conn, "INSERT INTO businesses (session_id, title, email) VALUES (?, ?, ?)",
                        {sid, "Firma " + std::to_string(i), "r" + std::to_string(i) + "@firma.com"});
    }
    const std::int64_t account = db::create_smtp_account("satis@ornek.com.tr", "custom", "127.0.0.1",
                                                         server.plain_port(), true, false, "satis@ornek.com.tr",
                                                         "Gizli-Parola-42");

    std::mt19937 rng(20261215);
    std::uniform_int_distribution<int> kill_after_ms(0, 120);
    std::vector<CopyRun> runs;
    Console console;
    int kills = 0;
    int gave_up = 0;  // resumed copies that gave up waiting for their connection
    int gave_up_in_a_row = 0;
    for (int round = 0;; ++round) {
        ASSERT_LT(round - gave_up, wanted + 5) << "the campaign never completed";
        const std::optional<Json> cp = newest_checkpoint();
        if (cp && (*cp)["status"] == "completed") break;
        SCOPED_TRACE("round " + std::to_string(round));
        CopyRun run;
        run.first_connection = server.connections();
        const std::size_t messages_before = server.messages().size();
        platform::ProcessOptions po;
        po.argv = {QV_EMAIL_KILL_CHILD, cp ? "resume" : "start", std::to_string(account), std::to_string(sid),
                   pem.string()};
        const bool hold = round == 0;
        if (hold) held.arm();
        const auto round_start = std::chrono::steady_clock::now();
        auto child =
            platform::Process::start(po, [&console, round](std::string line) { console.add(round, std::move(line)); });
        // For a failure's message: the copies' consoles, and this round's connections as the server saw them.
        const auto story = [&] { return console.text() + server_story(server, run.first_connection, round_start); };
        if (hold) {
            // The server has answered the copy's first message and the copy cannot record it; the kill comes
            // once that answer is acknowledged and read by the copy. The bounds only keep a broken run from
            // hanging: a loaded machine can be slow by tens of seconds.
            ASSERT_TRUE(held.wait_answered(120s)) << story();
            std::optional<LoopbackQueues> queues;
            for (int i = 0; i < 6000; ++i) {
                queues = loopback_queues(server.plain_port());
                if (queues && queues->server_unacknowledged == 0 && queues->client_unread == 0) break;
                std::this_thread::sleep_for(10ms);
            }
            ASSERT_TRUE(queues) << "no connection of the copy in /proc/net/tcp";
            ASSERT_EQ(queues->server_unacknowledged, 0);
            ASSERT_EQ(queues->client_unread, 0) << "the copy never read the answer";
            ASSERT_TRUE(child->running()) << "the copy went on although its checkpoint was held";
            run.held = true;
        } else if (kills < wanted) {
            // Once this copy has sent something, a random moment of the next few mails.
            const auto deadline = std::chrono::steady_clock::now() + 60s;
            while (child->running() && server.messages().size() == messages_before &&
                   std::chrono::steady_clock::now() < deadline)
                std::this_thread::sleep_for(2ms);
            child->wait_for(std::chrono::milliseconds(kill_after_ms(rng)));
        }
        if (hold || (kills < wanted && child->running())) {
            ::kill(child->pid(), SIGKILL);
            child->wait();
            held.release();
            ++kills;
            run.killed = true;
            const std::optional<Json> after = newest_checkpoint();
            run.last_after = after ? (*after)["last_sent_index"].get<std::int64_t>() : -1;
            if (server.messages().size() > messages_before) gave_up_in_a_row = 0;
            runs.push_back(run);
            continue;
        }
        const int code = child->wait();
        child->wait_output_for(30s);  // its last lines
        if (cp && code == 4 && console.boxes(round) == std::vector<std::string>{"Devam", "Devam Hatası"} &&
            server.messages().size() == messages_before) {
            // Its connection did not come up within the resume's wait, the program's own limit (15 s in the copy,
            // whose one timer scale also halves the event pump and the offer): on a loaded machine the sender's
            // loading of the trusted roots alone took that long. Nothing was sent and no error reported; the
            // campaign stays as it was, offered again at the next start. Fifteen copies to a core gave up more
            // often than not; a sender that never connects ends the test here.
            ++gave_up;
            EXPECT_EQ(newest_checkpoint(), cp) << "a resume that gave up changed the campaign";
            ASSERT_LT(++gave_up_in_a_row, 20) << "twenty resumed copies in a row gave up on their connection"
                                              << story();
            std::printf("[EmailKill] round %d: the resumed copy gave up waiting for its connection\n", round);
            runs.push_back(run);
            continue;
        }
        ASSERT_EQ(code, 0) << story();
        runs.push_back(run);
    }

    // Which run sent each copy: runs take their connections in turn.
    auto run_of = [&](int connection) {
        int found = 0;
        for (std::size_t r = 0; r < runs.size(); ++r)
            if (runs[r].first_connection <= connection) found = static_cast<int>(r);
        return found;
    };
    std::map<int, std::vector<int>> copies;  // position -> runs that sent it
    std::map<int, int> last_of_run;          // run -> position of its last taken message
    for (const auto& m : server.messages()) {
        if (!m.accepted) continue;
        const int pos = position_of(m.raw);
        ASSERT_GE(pos, 0) << m.raw.substr(0, 300);
        const int r = run_of(m.connection);
        copies[pos].push_back(r);
        last_of_run[r] = pos;
    }
    // A kill inside the window: the server took the run's last message, and the checkpoint does not cover it.
    int window_kills = 0;
    for (std::size_t r = 0; r < runs.size(); ++r) {
        const auto last = last_of_run.find(static_cast<int>(r));
        const bool in_window = runs[r].killed && last != last_of_run.end() && runs[r].last_after < last->second;
        window_kills += in_window;
        if (runs[r].held) {
            EXPECT_TRUE(in_window) << "the held kill of run " << r << " fell outside the window";
        }
    }
    EXPECT_GE(window_kills, 1);
    int doubles = 0;
    for (int pos = 0; pos < recipients; ++pos) {
        SCOPED_TRACE("recipient " + std::to_string(pos));
        ASSERT_FALSE(copies[pos].empty()) << "lost";
        for (std::size_t k = 0; k + 1 < copies[pos].size(); ++k) {
            ++doubles;
            const int r = copies[pos][k];
            EXPECT_TRUE(runs[static_cast<std::size_t>(r)].killed);
            EXPECT_EQ(last_of_run[r], pos) << "a copy that was not the killed run's last";
            EXPECT_LT(runs[static_cast<std::size_t>(r)].last_after, pos) << "sent again although recorded";
        }
    }
    const Json done = newest_checkpoint().value();
    EXPECT_EQ(done["last_sent_index"], recipients - 1);
    EXPECT_EQ(done["sent_count"], recipients);
    EXPECT_EQ(done["failed_count"], 0);
    std::printf("[EmailKill] %d kills (%d inside the answer-to-checkpoint window), %d recipients sent twice "
                "(%.1f per 100 kills), %d resumes gave up waiting for their connection\n",
                kills, window_kills, doubles, kills ? 100.0 * doubles / kills : 0.0, gave_up);
}

}  // namespace
}  // namespace qv::email_page
