// Several slots, each a real stand-in companion, run through the multi-phone manager. Bulk pauses are
// taken on a manual clock, so long simulated runs end at once.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <map>
#include <set>

#include "app/common/paths.h"
#include "app/db_manager/campaigns.h"
#include "app/db_manager/schema.h"
#include "app/whatsapp_multi_manager/whatsapp_multi_manager.h"
#include "support/text.h"
#include "tests/app/whatsapp_manager/bridge_support.h"

namespace qv::whatsapp_multi_manager {
namespace {

namespace fs = std::filesystem;
namespace db = qv::db_manager;
using qv::test::eventually;
using qv::test::TempDir;
using namespace std::chrono_literals;

// The exact refusal text connect_slot returns, and reports in slot_error, when a slot has no proxy
// assigned.
constexpr std::string_view NO_PROXY =
    "Bu slot icin proxy atanmamis. Coklu cihaz modunda her slot ayri bir proxy kullanmalidir. Once Proxy "
    "Yonetimi'nden proxy ekleyin ve slot'a atayin.";

// Phone of contact n (from 1) and its normalised form.
std::string phone(int n) { return "53200000" + std::to_string(10 + n); }
// The form the companion sees after normalize_phone with code 90. For example, contact 1 is
// "5320000011" and becomes "+905320000011".
std::string jid(int n) { return "+90" + phone(n); }

// Contacts 1..count, each with a phone and a title; the title fills "{title}" in templates.
std::vector<Json> contacts(int count) {
    std::vector<Json> out;
    for (int n = 1; n <= count; ++n) out.push_back(Json{{"phone", phone(n)}, {"title", "Firma " + std::to_string(n)}});
    return out;
}

// Collects the manager's events.
class Log {
public:
    explicit Log(EventQueue& queue) : queue_(queue) {}
    // Takes events in 20 ms slices and keeps all of them, not only the named ones. It returns
    // false once the limit passes before count events named name have arrived.
    bool wait_for(const std::string& name, std::size_t count = 1, std::chrono::seconds limit = 30s) {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (this->count(name) < count) {
            if (auto e = queue_.take(20ms)) events_.push_back(std::move(*e));
            if (std::chrono::steady_clock::now() > end) return false;
        }
        return true;
    }
    // Keeps collecting for the whole span, even after the wanted event, so late duplicates such as
    // a second "done" get counted.
    void settle(std::chrono::milliseconds span = 400ms) {
        const auto end = std::chrono::steady_clock::now() + span;
        while (std::chrono::steady_clock::now() < end)
            if (auto e = queue_.take(20ms)) events_.push_back(std::move(*e));
    }
    std::size_t count(const std::string& name) { return named(name).size(); }
    // Drains anything still queued first, so count and named also see events that arrived after
    // the last wait.
    std::vector<Json> named(const std::string& name) {
        for (auto& e : queue_.take_all()) events_.push_back(std::move(e));
        std::vector<Json> out;
        for (const auto& e : events_)
            if (e.name == name) out.push_back(e.data);
        return out;
    }
    // Drops both queued and stored events, so the next case sees only its own.
    void clear() {
        queue_.take_all();
        events_.clear();
    }

private:
    EventQueue& queue_;
    std::vector<Event> events_;
};

class MultiPhone : public ::testing::Test {
protected:
    void SetUp() override { db::init_db(true); }

    // A manager whose slots run the stand-in with `entry` for every session (`per_session` by slot index
    // overrides it).
    std::unique_ptr<MultiPhoneManager> make(Json entry = Json::object(), std::map<int, Json> per_session = {}) {
        // The "*" entry applies to every session. Per-slot entries are keyed by the profile folder
        // of index + 1, so slot 0 uses folder 1, matching the profile_dir check in
        // SlotLifecycleMirrorsTheRow.
        Json sessions{{"*", entry}};
        for (auto& [index, e] : per_session) sessions[whatsapp_manager::slot_profile_dir(index + 1).string()] = e;
        // The scenario must be written before the manager exists. It also names the transcript
        // file, where the companion records the commands it receives.
        qv::test::write_file(scenario_, Json{{"sessions", sessions}, {"transcript", transcript_.string()}}.dump());
        MultiPhoneOptions o;
        // Slot options are tied to clock_, so bulk pauses advance the manual clock instead of wall
        // time.
        o.slot = qv::test::standin_options(scenario_, &clock_);
        o.poll = 50ms;
        // tune_ is read here, so a test must set it before calling make or connected.
        if (tune_) tune_(o);
        return std::make_unique<MultiPhoneManager>(o);
    }
    // Gives slot `index` a proxy of its own.
    static void assign_proxy(int index, std::string_view user = "", std::string_view password = "") {
        const auto id = db::create_proxy(qv::test::numbered("p", index), "http", "127.0.0.1", 18000 + index, user, password);
        db::update_phone_slot_proxy(index, id);
    }
    // Creates `count` slots with proxies and connects those in `connect`.
    std::unique_ptr<MultiPhoneManager> connected(int count, const std::vector<int>& connect, Json entry = Json::object(),
                                                 std::map<int, Json> per_session = {}) {
        auto m = make(std::move(entry), std::move(per_session));
        m->create_slots(count);
        Log log(m->event_queue());
        for (int i : connect) {
            // A proxy must be assigned before connect_slot, or the slot is refused with NO_PROXY.
            assign_proxy(i);
            EXPECT_EQ(m->connect_slot(i), (ConnectResult{true, "Baglaniyor"}));
        }
        EXPECT_TRUE(log.wait_for("slot_connected", connect.size()));
        // The connected count is polled after the events, because it can lag behind
        // slot_connected.
        EXPECT_TRUE(eventually([&] { return m->get_connected_count() == static_cast<int>(connect.size()); }));
        return m;
    }
    // Returns a null Json when no recorded slot has that index.
    static Json row(int index) {
        for (const Json& r : db::get_phone_slots())
            if (r["slot_index"] == index) return r;
        return nullptr;
    }

    std::function<void(MultiPhoneOptions&)> tune_;
    TempDir dir_;
    fs::path scenario_ = dir_ / "scenario.json";
    fs::path transcript_ = dir_ / "transcript.jsonl";
    qv::ManualClock clock_;
};

// Child processes of this test program that have not ended (zombies excluded).
int live_children() {
    int n = 0;
    const std::string me = std::to_string(::getpid());
    for (const auto& entry : fs::directory_iterator("/proc")) {
        std::ifstream in(entry.path() / "stat");
        std::string line;
        if (!std::getline(in, line)) continue;
        // pid (comm) state ppid ...: the name may hold blanks, so read after its closing parenthesis.
        const auto close = line.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream rest(line.substr(close + 1));
        std::string state, ppid;
        rest >> state >> ppid;
        // Counts 1 only when the parent pid is this program and the state is not zombie.
        n += ppid == me && state != "Z";
    }
    return n;
}

// Slot of each sent contact (by its number), and that every result came once.
std::map<std::string, int> slots_of(const std::vector<Json>& results) {
    std::map<std::string, int> out;
    std::set<std::pair<int, long long>> seen;
    for (const Json& r : results) {
        EXPECT_TRUE(seen.emplace(r["slot"].get<int>(), r["index"].get<long long>()).second) << r.dump();
        out[r["phone"].get<std::string>()] = r["slot"].get<int>();
    }
    return out;
}

// Even gives the leftover contacts to the first shares: 7 over 3 is 3, 2, 2. Round robin deals
// contact i to slot i mod 3. Custom takes counts in slot order, each cut to what remains. It
// ignores counts beyond the slot count, treats missing or negative counts as 0, and leaves
// contacts past the counts unsent. Custom with no counts falls back to even.
TEST(MultiPhoneShares, SplitTable) {
    using V = std::vector<std::vector<std::size_t>>;
    struct Case {
        const char* name;
        std::size_t contacts, slots;
        ShareStrategy strategy;
        std::vector<int> counts;
        V shares;
    };
    const std::vector<Case> cases = {
        {"even", 7, 3, ShareStrategy::even, {}, {{0, 1, 2}, {3, 4}, {5, 6}}},
        {"round robin", 7, 3, ShareStrategy::round_robin, {}, {{0, 3, 6}, {1, 4}, {2, 5}}},
        {"custom, fourth count ignored, seventh unsent", 7, 3, ShareStrategy::custom, {2, 0, 4, 5}, {{0, 1}, {}, {2, 3, 4, 5}}},
        {"custom without counts is even", 7, 3, ShareStrategy::custom, {}, {{0, 1, 2}, {3, 4}, {5, 6}}},
        {"custom past the end, missing count empty", 4, 3, ShareStrategy::custom, {3, 5}, {{0, 1, 2}, {3}, {}}},
        {"negative count is 0", 4, 2, ShareStrategy::custom, {-2, 3}, {{}, {0, 1, 2}}},
        {"fewer contacts than slots", 2, 3, ShareStrategy::even, {}, {{0}, {1}, {}}},
        {"no contacts", 0, 2, ShareStrategy::round_robin, {}, {{}, {}}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(detail::split_shares(c.contacts, c.slots, c.strategy, c.counts), c.shares) << c.name;
    EXPECT_EQ(parse_share_strategy("round_robin"), ShareStrategy::round_robin);
    EXPECT_EQ(parse_share_strategy("custom"), ShareStrategy::custom);
    // Any unknown name, including a wrongly cased one, parses as even.
    EXPECT_EQ(parse_share_strategy("RANDOM"), ShareStrategy::even);
}

TEST_F(MultiPhone, SharesOverThreeCompanions) {
    struct Case {
        const char* name;
        int contacts;
        ShareStrategy strategy;
        std::vector<int> counts;
        std::map<std::string, int> slot_of;  // contact number → slot
    };
    auto by = [](std::initializer_list<std::pair<int, int>> l) {
        std::map<std::string, int> m;
        for (auto [n, slot] : l) m[phone(n)] = slot;
        return m;
    };
    const std::vector<Case> cases = {
        {"even", 7, ShareStrategy::even, {}, by({{1, 0}, {2, 0}, {3, 0}, {4, 1}, {5, 1}, {6, 2}, {7, 2}})},
        {"round robin", 7, ShareStrategy::round_robin, {}, by({{1, 0}, {4, 0}, {7, 0}, {2, 1}, {5, 1}, {3, 2}, {6, 2}})},
        {"custom 2,0,4,5", 7, ShareStrategy::custom, {2, 0, 4, 5}, by({{1, 0}, {2, 0}, {3, 2}, {4, 2}, {5, 2}, {6, 2}})},
    };
    // One manager with three connected slots serves every case, so each case also checks that the
    // slots stay connected.
    auto m = connected(3, {0, 1, 2});
    Log log(m->event_queue());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        log.clear();
        DistributedSend send;
        send.contacts = contacts(c.contacts);
        send.template_text = "Merhaba {title}";
        // An 8 second pause with no random part; the manual clock makes it pass at once.
        send.delay_base = 8;
        send.delay_random = 0;
        send.strategy = c.strategy;
        send.per_slot_counts = c.counts;
        m->send_distributed(send);
        ASSERT_TRUE(log.wait_for("done"));
        log.settle();
        EXPECT_EQ(log.count("done"), 1u);
        const auto results = log.named("result");
        EXPECT_EQ(slots_of(results), c.slot_of);
        for (const Json& r : results) EXPECT_EQ(r["reason"], "Gonderildi");
        const Json done = log.named("done").front();
        // The last share to end gives its own counts.
        const int last = done["slot"].get<int>();
        const auto share = std::count_if(c.slot_of.begin(), c.slot_of.end(), [&](auto& p) { return p.second == last; });
        EXPECT_EQ(done["sent"], share);
        EXPECT_EQ(done["total"], share);
        EXPECT_EQ(log.count("slot_error"), 0u);
        ASSERT_TRUE(eventually([&] { return m->get_connected_count() == 3; }));
    }

    // Nothing to send: the whole send is done at once, no companion is asked.
    log.clear();
    // A default DistributedSend has no contacts. It gives a single "done" with slot -1 and no
    // results.
    m->send_distributed(DistributedSend{});
    ASSERT_TRUE(log.wait_for("done"));
    log.settle(200ms);
    EXPECT_EQ(log.named("done"), (std::vector<Json>{Json{{"sent", 0}, {"failed", 0}, {"total", 0}, {"slot", -1}}}));
    EXPECT_EQ(log.count("result"), 0u);
}

TEST_F(MultiPhone, SlotWithoutConnectionGetsNoShare) {
    // Slot 1 never connects and stays IDLE. The even split runs over the connected slots 0 and 2
    // only, so 7 contacts become 4 and 3.
    auto m = connected(3, {0, 2});
    EXPECT_EQ(m->get_slot_states(), (std::vector<WAState>{WAState::CONNECTED, WAState::IDLE, WAState::CONNECTED}));
    Log log(m->event_queue());
    DistributedSend send;
    send.contacts = contacts(7);
    send.template_text = "Merhaba";
    m->send_distributed(send);
    ASSERT_TRUE(log.wait_for("done"));
    log.settle();
    EXPECT_EQ(log.count("done"), 1u);
    const auto by_slot = slots_of(log.named("result"));
    std::map<std::string, int> expected;
    for (int n = 1; n <= 7; ++n) expected[phone(n)] = n <= 4 ? 0 : 2;
    EXPECT_EQ(by_slot, expected);
}

TEST_F(MultiPhone, FailuresAndErrorsStayWithTheirSlot) {
    // Slot 1's companion fails one number; slot 2's dies on its second contact.
    Json failing{{"results", {{jid(3), {{"error", "no_whatsapp_account"}}}}}};
    Json dying{{"results", {{jid(6), {{"exit", 3}}}}}};
    // Per-session keys 1 and 2 map to the companions of slots 1 and 2.
    auto m = connected(3, {0, 1, 2}, Json::object(), {{1, failing}, {2, dying}});
    Log log(m->event_queue());
    DistributedSend send;
    send.contacts = contacts(6);
    send.template_text = "x";
    send.strategy = ShareStrategy::even;  // 1-2, 3-4, 5-6
    m->send_distributed(send);
    ASSERT_TRUE(log.wait_for("done"));
    log.settle();
    EXPECT_EQ(log.count("done"), 1u);
    std::map<std::string, std::pair<int, std::string>> got;
    for (const Json& r : log.named("result")) got[r["phone"]] = {r["slot"].get<int>(), r["reason"].get<std::string>()};
    const std::map<std::string, std::pair<int, std::string>> expected = {
        {phone(1), {0, "Gonderildi"}},
        {phone(2), {0, "Gonderildi"}},
        {phone(3), {1, "Bu numaranin WhatsApp hesabi yok"}},
        {phone(4), {1, "Gonderildi"}},
        {phone(5), {2, "Gonderildi"}},
        {phone(6), {2, "connection_lost"}},
    };
    EXPECT_EQ(got, expected);
    EXPECT_EQ(log.named("result").size(), 6u);
    // The dead companion's slot is reported and marked; the others stay connected.
    ASSERT_TRUE(log.wait_for("slot_disconnected"));
    // The slot_disconnected payload is the slot index alone.
    EXPECT_EQ(log.named("slot_disconnected"), std::vector<Json>{2});
    EXPECT_TRUE(eventually([&] { return row(2)["status"] == "disconnected"; }));
    EXPECT_EQ(row(0)["status"], "connected");
    EXPECT_EQ(m->get_connected_count(), 2);
}

TEST_F(MultiPhone, LongShareEndsAndSlotLossEndsItsShare) {
    // Pauses of 200 s: the share runs past 300 simulated seconds and still ends with its "done".
    {
        auto m = connected(1, {0});
        Log log(m->event_queue());
        DistributedSend send;
        send.contacts = contacts(3);
        send.template_text = "x";
        // Three contacts with 200 s pauses give at least two pauses, so the manual clock advances
        // by 400 s or more while the test ends quickly.
        send.delay_base = 200;
        send.delay_random = 0;
        const auto start = clock_.now();
        m->send_distributed(send);
        ASSERT_TRUE(log.wait_for("done"));
        EXPECT_GE(clock_.now() - start, 400s);
        EXPECT_EQ(log.named("done"), (std::vector<Json>{Json{{"sent", 3}, {"failed", 0}, {"total", 3}, {"slot", 0}}}));
    }
    // A slot cut off while its send waits for an answer (a companion that ignores "quit" and never
    // answers): the share ends with what it reported, and the whole send ends once.
    {
        // Set before connected, so make applies a 100 ms share grace, a 1.5 s kill and a 10 s
        // answer limit.
        tune_ = [](MultiPhoneOptions& o) {
            o.share_grace = 100ms;
            o.slot.timing.kill_after = 1500ms;
            o.slot.timing.answer_limit = 10s;
        };
        // Slot 1's companion ignores "quit" and never answers contact 2, the first contact of its
        // share, so that share hangs.
        Json silent{{"ignore_quit", true}, {"results", {{jid(2), {{"none", true}}}}}};
        auto m = connected(2, {0, 1}, Json::object(), {{1, silent}});
        Log log(m->event_queue());
        DistributedSend send;
        send.contacts = contacts(4);
        send.template_text = "x";
        send.strategy = ShareStrategy::round_robin;  // 1, 3 on slot 0; 2, 4 on slot 1
        m->send_distributed(send);
        // The two results come from slot 0's contacts 1 and 3, since slot 1 never answers.
        ASSERT_TRUE(log.wait_for("result", 2));
        m->disconnect_slot(1);
        ASSERT_TRUE(log.wait_for("done"));
        // The run's own late answer ("connection_lost" after the kill) and "done" are not reported again.
        log.settle(2500ms);
        // Slot 1's share ends last, having sent nothing; its total is still its share size of 2.
        EXPECT_EQ(log.named("done"), (std::vector<Json>{Json{{"sent", 0}, {"failed", 0}, {"total", 2}, {"slot", 1}}}));
        EXPECT_EQ(log.named("slot_disconnected"), std::vector<Json>{1});
        EXPECT_EQ(log.count("result"), 2u);
        std::set<std::pair<int, long long>> seen;
        for (const Json& r : log.named("result"))
            EXPECT_TRUE(seen.emplace(r["slot"].get<int>(), r["index"].get<long long>()).second) << r.dump();
        // The disconnected slot returns to IDLE while slot 0 stays CONNECTED.
        EXPECT_EQ(m->get_slot_states(), (std::vector<WAState>{WAState::CONNECTED, WAState::IDLE}));
    }
}

TEST_F(MultiPhone, NoConnectedSlot) {
    auto m = make();
    m->create_slots(2);
    Log log(m->event_queue());
    DistributedSend send;
    send.contacts = contacts(3);
    m->send_distributed(send);
    log.settle(200ms);
    // With no connected slot, one slot_error [-1, text] is emitted for the whole send, and no
    // "done" follows.
    EXPECT_EQ(log.named("slot_error"), (std::vector<Json>{Json::array({-1, "Bağlı telefon yok"})}));
    EXPECT_EQ(log.count("done"), 0u);
}

TEST_F(MultiPhone, ConnectRefusals) {
    auto m = make();
    m->create_slots(3);
    // A proxy id that no longer has a row, for the "proxy deleted" case.
    const auto gone = db::create_proxy("silinen", "http", "127.0.0.1", 18001);
    db::delete_proxy(gone);
    struct Case {
        const char* name;
        int index;
        std::function<void()> arrange;
        std::string message;
        bool event;
    };
    // Each case arranges its own slot. Refusals for an existing slot also emit slot_error [index,
    // message]. An index outside the slots only returns the result, with no event.
    const std::vector<Case> cases = {
        {"no proxy assigned", 0, [] {}, std::string(NO_PROXY), true},
        {"proxy deleted", 0, [&] { db::update_phone_slot_proxy(0, gone); }, "Atanmis proxy bulunamadi (silinmis olabilir).", true},
        {"host outside the allowed letters", 1,
         [] { db::update_phone_slot_proxy(1, db::create_proxy("k", "http", "evil.example/x?", 8080)); },
         "Proxy yuklenemedi: gecersiz sunucu adresi (yalnizca harf, rakam, '.' ve '-')", true},
        {"type other than http/socks5", 1,
         [] { db::update_phone_slot_proxy(1, db::create_proxy("k", "https", "127.0.0.1", 8080)); },
         "Proxy yuklenemedi: desteklenmeyen proxy turu (http veya socks5 olmali)", true},
        {"port out of range", 2, [] { db::update_phone_slot_proxy(2, db::create_proxy("k", "socks5", "127.0.0.1", 70000)); },
         "Proxy yuklenemedi: gecersiz port (1-65535 olmali): 70000", true},
        {"index past the slots", 5, [] {}, "Slot bulunamadi", false},
        {"negative index", -1, [] {}, "Slot bulunamadi", false},
    };
    Log log(m->event_queue());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        log.clear();
        c.arrange();
        EXPECT_EQ(m->connect_slot(c.index), (ConnectResult{false, c.message}));
        if (c.event) EXPECT_EQ(log.named("slot_error"), (std::vector<Json>{Json::array({c.index, c.message})}));
        else EXPECT_EQ(log.count("slot_error"), 0u);
    }
    // Every refused slot stays IDLE, and no transcript means no companion ever started.
    EXPECT_EQ(m->get_slot_states(), std::vector<WAState>(3, WAState::IDLE));
    EXPECT_FALSE(fs::exists(transcript_));  // no companion was started
}

TEST_F(MultiPhone, SlotLifecycleMirrorsTheRow) {
    const Json error_line{{"event", "error"}, {"scope", "send"}, {"reason", "kota"}};
    // The companion sends this error line after connecting. The manager reports it as "[scope]
    // reason" and sets the row's status to "error".
    auto m = make(Json{{"after_connect", {error_line}}});
    m->create_slots(2);
    EXPECT_EQ(row(1)["display_name"], "Telefon 2");
    EXPECT_EQ(row(1)["profile_dir"], whatsapp_manager::slot_profile_dir(2).string());
    EXPECT_EQ(row(1)["status"], "disconnected");
    // A password holding ':', '@' and '/' must reach the companion unchanged in the connect
    // command.
    assign_proxy(1, "ali", "p:@/w");
    Log log(m->event_queue());
    EXPECT_EQ(m->connect_slot(1), (ConnectResult{true, "Baglaniyor"}));
    ASSERT_TRUE(log.wait_for("slot_error"));

    const auto qr = log.named("slot_qr");
    ASSERT_EQ(qr.size(), 1u);
    EXPECT_EQ(qr[0][0], 1);
    // The QR event's payload is [slot index, binary data].
    EXPECT_TRUE(qr[0][1].is_binary());
    EXPECT_EQ(log.named("slot_connected"), std::vector<Json>{1});
    EXPECT_EQ(log.named("slot_error"), (std::vector<Json>{Json::array({1, "[send] kota"})}));
    EXPECT_TRUE(eventually([&] { return row(1)["status"] == "error"; }));
    EXPECT_FALSE(row(1)["last_connected"].is_null());
    EXPECT_EQ(row(0)["status"], "disconnected");

    // The companion got the slot's folder and the proxy with its credentials.
    const auto lines = qv::test::transcript_lines(transcript_, "connect");
    ASSERT_FALSE(lines.empty());
    const Json connect = Json::parse(lines.front());
    EXPECT_EQ(connect["sessionDir"], whatsapp_manager::slot_profile_dir(2).string());
    EXPECT_EQ(connect["proxy"], (Json{{"server", "http://127.0.0.1:18001"}, {"username", "ali"}, {"password", "p:@/w"}}));
    EXPECT_TRUE(fs::is_directory(whatsapp_manager::slot_profile_dir(2)));

    // One disconnect, one event; the companion is told to quit.
    log.clear();
    m->disconnect_slot(1);
    // An index with no slot is ignored, with no event and no error.
    m->disconnect_slot(7);  // no such slot: nothing
    log.settle(400ms);
    EXPECT_EQ(Json::parse(qv::test::transcript_lines(transcript_, "quit").back()), (Json{{"cmd", "quit"}}));
    // After "quit" the companion process ends, and the test waits until no child of this program
    // is alive.
    EXPECT_TRUE(eventually([] { return live_children() == 0; }));
    EXPECT_EQ(log.named("slot_disconnected"), std::vector<Json>{1});
    EXPECT_EQ(row(1)["status"], "disconnected");
    EXPECT_EQ(m->get_slot_states(), std::vector<WAState>(2, WAState::IDLE));

    // Connected again, then the manager is dropped: the companion is told to quit and the row follows.
    EXPECT_EQ(m->connect_slot(1).ok, true);
    ASSERT_TRUE(log.wait_for("slot_connected"));
    ASSERT_TRUE(log.wait_for("slot_error"));  // the companion's error line again
    EXPECT_TRUE(eventually([&] { return row(1)["status"] == "error"; }));
    // While connected, exactly one companion child runs.
    EXPECT_EQ(live_children(), 1);
    // Dropping the manager ends the child and writes "disconnected" before returning, since both
    // are checked at once without waiting.
    m.reset();
    EXPECT_EQ(row(1)["status"], "disconnected");
    EXPECT_EQ(live_children(), 0);
}

TEST_F(MultiPhone, NewSlotsWipeOnlyRecordedSlotFolders) {
    auto m = make();
    // Records rows for slots 0..3, whose folders are whatsapp_session_1..4 under qv_appdata.
    m->create_slots(4);
    const fs::path base = paths::qv_appdata();
    for (int n = 1; n <= 4; ++n) qv::test::write_file(base / ("whatsapp_session_" + std::to_string(n)) / "creds.json", "{}");
    // Slot 3's folder is a link to a folder elsewhere; slot 7 has a folder but no row; the single phone's
    // folder and a row that points outside the per-user folder.
    const fs::path elsewhere = dir_ / "elsewhere";
    qv::test::write_file(elsewhere / "keep.txt", "mine");
    fs::remove_all(base / "whatsapp_session_3");
    fs::create_directory_symlink(elsewhere, base / "whatsapp_session_3");
    qv::test::write_file(base / "whatsapp_session_7" / "creds.json", "{}");
    qv::test::write_file(base / "whatsapp_session" / "creds.json", "{}");
    const fs::path outside = dir_ / "whatsapp_session_9";
    qv::test::write_file(outside / "keep.txt", "x");
    db::upsert_phone_slot(8, outside.string(), "Telefon 9");

    // Making new slots removes only the folders of recorded rows that pass is_slot_session_dir.
    // The symlinked folder 3 and its target survive. Folder 7 has no row. The unnumbered folder
    // and the row pointing outside the base are kept as well.
    m->create_slots(2);
    for (int n : {1, 2, 4}) EXPECT_FALSE(fs::exists(base / ("whatsapp_session_" + std::to_string(n)))) << n;
    EXPECT_TRUE(fs::is_symlink(base / "whatsapp_session_3"));
    EXPECT_EQ(qv::test::read_file(elsewhere / "keep.txt"), "mine");
    EXPECT_TRUE(fs::exists(base / "whatsapp_session_7" / "creds.json"));
    EXPECT_TRUE(fs::exists(base / "whatsapp_session" / "creds.json"));
    EXPECT_TRUE(fs::exists(outside / "keep.txt"));

    // The new rows start fresh: disconnected, with no proxy, numbered from "Telefon 1".
    const auto rows = db::get_phone_slots();
    ASSERT_EQ(rows.size(), 2u);
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(rows[i]["slot_index"], i);
        EXPECT_EQ(rows[i]["display_name"], "Telefon " + std::to_string(i + 1));
        EXPECT_EQ(rows[i]["status"], "disconnected");
        EXPECT_TRUE(rows[i]["proxy_id"].is_null());
    }
    EXPECT_EQ(m->slot_count(), 2);

    // destroy_all removes every recorded slot and row.
    m->destroy_all();
    EXPECT_TRUE(db::get_phone_slots().empty());
    EXPECT_EQ(m->slot_count(), 0);
}

// Accepts only a real folder directly inside base, named whatsapp_session_ plus a number above 0
// with no leading zero. A trailing slash or ".." still resolves to base. Symlinks, plain files,
// missing folders, nested folders, relative paths and an empty path are all rejected.
TEST(MultiPhoneFolders, WhichRecordedFoldersMayGo) {
    TempDir dir;
    const fs::path base = dir.path() / "Quorvane";
    fs::create_directories(base / "whatsapp_session_12");
    fs::create_directories(base / "whatsapp_session_0");
    fs::create_directories(base / "whatsapp_session_01");
    fs::create_directories(base / "whatsapp_session_x");
    fs::create_directories(base / "whatsapp_session");
    fs::create_directories(base / "sub" / "whatsapp_session_1");
    fs::create_directory_symlink(base / "whatsapp_session_12", base / "whatsapp_session_5");
    qv::test::write_file(base / "whatsapp_session_6", "a file");
    struct Case {
        fs::path dir;
        bool ok;
    };
    const std::vector<Case> cases = {
        {base / "whatsapp_session_12", true},
        {base / "whatsapp_session_12/", true},
        {base / "sub" / ".." / "whatsapp_session_12", true},
        {base / "whatsapp_session_0", false},
        {base / "whatsapp_session_01", false},
        {base / "whatsapp_session_x", false},
        {base / "whatsapp_session", false},
        {base / "sub" / "whatsapp_session_1", false},
        {base / "whatsapp_session_5", false},
        {base / "whatsapp_session_5/", false},
        {base / "whatsapp_session_6", false},
        {base / "whatsapp_session_404", false},
        {fs::path("whatsapp_session_12"), false},
        {fs::path(), false},
    };
    for (const auto& c : cases) EXPECT_EQ(detail::is_slot_session_dir(c.dir, base), c.ok) << c.dir;
}

}  // namespace
}  // namespace qv::whatsapp_multi_manager
