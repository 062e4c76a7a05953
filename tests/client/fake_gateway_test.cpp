// The gateway fake's held sends, which walks step through one at a time: turns go in arrival order, the hold
// stays in between them, and release() ends it with every turn still unused.
#include <gtest/gtest.h>

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "app/common/pyjson.h"
#include "fakes/fake_gateway.h"

namespace qv::fakes {
namespace {

// One send to `to`, as a plain HTTP client gives it, on a thread of its own.
class Send {
public:
    Send(const FakeGateway& gateway, std::string to)
        : thread_([this, port = gateway.port(), to = std::move(to)] {
              httplib::Client http("127.0.0.1", port);
              http.set_read_timeout(std::chrono::minutes(10));  // a held send waits for the test, not for a clock
              const Json body = {{"phone_number_id", "1001"}, {"to", to}, {"type", "text"},
                                 {"text", {{"body", "Merhaba"}}}};
              const httplib::Result r =
                  http.Post("/wa/messages", {{"Authorization", std::string("Bearer ") + GATEWAY_LIVE_KEY}},
                            pyjson::dumps(body), "application/json");
              status_ = r ? r->status : -1;
              answered_ = true;
          }) {}
    ~Send() { join(); }
    Send(const Send&) = delete;
    Send& operator=(const Send&) = delete;

    bool answered() const { return answered_; }
    // The HTTP status, or -1 when no answer came.
    int status() {
        join();
        return status_;
    }

private:
    void join() {
        if (thread_.joinable()) thread_.join();
    }
    std::atomic<int> status_{0};
    std::atomic<bool> answered_{false};
    std::thread thread_;
};

template <class Pred>
void wait_until(Pred done) {
    while (!done()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

std::vector<std::string> logged_to(const FakeGateway& gateway) {
    const Json state = gateway.state();
    std::vector<std::string> out;
    for (const Json& m : state["messages"]) out.push_back(m.value("to", ""));
    return out;
}

TEST(FakeGatewayHold, HeldSendsGoOneTurnAtATimeInArrivalOrderWhileTheHoldStays) {
    FakeGateway gateway;
    gateway.hold("POST", "/messages");
    Send first(gateway, "905320000001");
    gateway.wait_until_held(1);
    Send second(gateway, "905320000002");
    gateway.wait_until_held(2);
    EXPECT_EQ(gateway.passed(), 0u);
    EXPECT_TRUE(logged_to(gateway).empty());

    gateway.let_through(1);
    wait_until([&] { return first.answered() || second.answered(); });
    if (!first.answered() || second.answered()) {
        ADD_FAILURE() << "the later send did not wait for its turn";
        return gateway.release();  // ends the wait of the one left behind
    }
    EXPECT_EQ(first.status(), 200);
    EXPECT_EQ(logged_to(gateway), std::vector<std::string>{"905320000001"});
    EXPECT_EQ(gateway.held(), 1u);  // the later send still waits
    EXPECT_EQ(gateway.passed(), 1u);

    gateway.let_through(1);
    EXPECT_EQ(second.status(), 200);
    EXPECT_EQ(logged_to(gateway), (std::vector<std::string>{"905320000001", "905320000002"}));
    EXPECT_EQ(gateway.held(), 0u);

    // The hold is still in: the next send waits until release() lets it go.
    Send third(gateway, "905320000003");
    wait_until([&] { return third.answered() || gateway.held() == 1; });
    EXPECT_FALSE(third.answered());
    EXPECT_EQ(logged_to(gateway).size(), 2u);
    gateway.release();
    EXPECT_EQ(third.status(), 200);
    EXPECT_EQ(gateway.passed(), 3u);

    // Released: sends go straight on and meet no hold.
    Send fourth(gateway, "905320000004");
    EXPECT_EQ(fourth.status(), 200);
    EXPECT_EQ(gateway.passed(), 3u);
    EXPECT_EQ(logged_to(gateway).size(), 4u);
}

TEST(FakeGatewayHold, ATurnGivenAheadGoesToTheNextSendAndReleaseDropsTheUnusedOnes) {
    FakeGateway gateway;
    gateway.hold("POST", "/messages");
    gateway.let_through(2);
    {
        Send early(gateway, "905320000001");
        wait_until([&] { return early.answered() || gateway.held() == 1; });
        EXPECT_TRUE(early.answered());  // its turn was given before it came
        gateway.release();              // ends the test's wait when it did not go on
        EXPECT_EQ(early.status(), 200);
    }
    EXPECT_EQ(gateway.passed(), 1u);
    EXPECT_EQ(gateway.held(), 0u);

    // The second turn went with the release, so a new hold holds the very next send.
    gateway.hold("POST", "/messages");
    Send late(gateway, "905320000002");
    wait_until([&] { return late.answered() || gateway.held() == 1; });
    EXPECT_FALSE(late.answered());
    EXPECT_EQ(gateway.held(), 1u);
    gateway.release();
    EXPECT_EQ(late.status(), 200);
    EXPECT_EQ(gateway.passed(), 2u);
}

TEST(FakeGatewayHold, OtherRequestsPassAHeldPathUncounted) {
    FakeGateway gateway;
    gateway.hold("POST", "/messages");
    Send held(gateway, "905320000001");
    gateway.wait_until_held(1);
    httplib::Client http("127.0.0.1", gateway.port());
    const httplib::Result me = http.Get("/wa/me", {{"Authorization", std::string("Bearer ") + GATEWAY_LIVE_KEY}});
    EXPECT_EQ(me ? me->status : -1, 200);
    EXPECT_EQ(gateway.held(), 1u);
    EXPECT_EQ(gateway.passed(), 0u);
    gateway.release();
    EXPECT_EQ(held.status(), 200);
}

}  // namespace
}  // namespace qv::fakes
