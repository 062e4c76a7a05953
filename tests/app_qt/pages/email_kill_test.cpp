// A copy of the e-mail tab is killed at random moments while it sends a campaign to a loopback SMTP server,
// and started again (taking the offer to continue) until the campaign completes. No recipient may be lost.
// A recipient may get a second copy only when a kill fell after the server had taken its message and before
// the sending thread recorded that in the checkpoint: the checkpoint read right after that kill must not cover
// it, and it must be the last message that run had sent.
#include <signal.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <random>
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

struct CopyRun {
    bool killed = false;
    int first_connection = 0;
    std::int64_t last_after = -1;  // the checkpoint's position read right after the kill
};

TEST(EmailKill, NoRecipientLostAndASecondCopyOnlyBetweenTheAnswerAndTheCheckpoint) {
    db::init_db();
    fakes::TestAuthority authority;
    fakes::FakeSmtpServer server(fakes::SmtpScenario{}, &authority);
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
    std::vector<std::string> console;
    int kills = 0;
    for (int round = 0;; ++round) {
        ASSERT_LT(round, wanted + 5) << "the campaign never completed";
        const std::optional<Json> cp = newest_checkpoint();
        if (cp && (*cp)["status"] == "completed") break;
        SCOPED_TRACE("round " + std::to_string(round));
        CopyRun run;
        run.first_connection = server.connections();
        const std::size_t messages_before = server.messages().size();
        platform::ProcessOptions po;
        po.argv = {QV_EMAIL_KILL_CHILD, cp ? "resume" : "start", std::to_string(account), std::to_string(sid),
                   pem.string()};
        auto child = platform::Process::start(po, [&console](std::string line) { console.push_back(std::move(line)); });
        if (kills < wanted) {
            // Once this copy has sent something, a random moment of the next few mails.
            const auto deadline = std::chrono::steady_clock::now() + 60s;
            while (child->running() && server.messages().size() == messages_before &&
                   std::chrono::steady_clock::now() < deadline)
                std::this_thread::sleep_for(2ms);
            child->wait_for(std::chrono::milliseconds(kill_after_ms(rng)));
        }
        if (kills < wanted && child->running()) {
            ::kill(child->pid(), SIGKILL);
            child->wait();
            ++kills;
            run.killed = true;
            const std::optional<Json> after = newest_checkpoint();
            run.last_after = after ? (*after)["last_sent_index"].get<std::int64_t>() : -1;
            runs.push_back(run);
            continue;
        }
        ASSERT_EQ(child->wait(), 0) << testing::PrintToString(console);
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
    std::printf("[EmailKill] %d kills, %d recipients sent twice (%.1f per 100 kills)\n", kills, doubles,
                kills ? 100.0 * doubles / kills : 0.0);
}

}  // namespace
}  // namespace qv::email_page
