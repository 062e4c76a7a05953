// The clocks' stoppable wait and the scripted actions of the manual clock.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "app/common/clock.h"

using namespace std::chrono_literals;

namespace {

const auto kStart = std::chrono::system_clock::time_point(1'700'000'000s);

std::chrono::nanoseconds since_start(const qv::Clock& clock) { return clock.now() - kStart; }

TEST(ManualClock, ActionsRunInTheirOrderAsTimeReachesThem) {
    qv::ManualClock clock(kStart);
    std::vector<std::string> log;
    auto note = [&](std::string name) {
        return [&, name] { log.push_back(name + "@" + std::to_string(since_start(clock) / 1s)); };
    };
    clock.at(kStart + 5s, note("b"));
    clock.at(kStart + 2s, note("a"));
    clock.at(kStart + 5s, note("c"));  // same moment: after b
    clock.after(20s, note("late"));

    clock.advance(1s);
    EXPECT_TRUE(log.empty());
    clock.sleep_for(9s);
    EXPECT_EQ(log, (std::vector<std::string>{"a@2", "b@5", "c@5"}));
    EXPECT_EQ(since_start(clock), 10s);  // the clock ends where the move ends

    clock.at(kStart + 3s, note("past"));  // already passed: runs at the next move, at the current time
    clock.advance(0s);
    EXPECT_EQ(log.back(), "past@10");
    clock.advance(15s);
    EXPECT_EQ(log.back(), "late@20");
    EXPECT_EQ(since_start(clock), 25s);
}

TEST(ManualClock, WaitAdvancesAtOnceOrUpToTheActionThatStopsIt) {
    qv::ManualClock clock(kStart);
    std::stop_source source;
    int ran = 0;
    EXPECT_TRUE(clock.wait_for(30s, source.get_token()));
    EXPECT_EQ(since_start(clock), 30s);

    clock.after(4s, [&] { ++ran; });
    clock.after(7s, [&] { source.request_stop(); });
    clock.after(9s, [&] { ++ran; });
    EXPECT_FALSE(clock.wait_for(1h, source.get_token()));
    EXPECT_EQ(since_start(clock), 37s);
    EXPECT_EQ(ran, 1);  // the action after the stop has not run

    EXPECT_FALSE(clock.wait_for(1h, source.get_token()));  // stopped before the call: no time passes
    EXPECT_EQ(since_start(clock), 37s);
    EXPECT_EQ(ran, 1);
    clock.advance(2s);
    EXPECT_EQ(ran, 2);
}

TEST(ManualClock, ActionsMayUseTheClock) {
    qv::ManualClock clock(kStart);
    std::vector<std::chrono::nanoseconds> seen;
    clock.after(1s, [&] {
        seen.push_back(since_start(clock));
        clock.after(1s, [&] { seen.push_back(since_start(clock)); });  // chained, reached by the same move
    });
    clock.advance(5s);
    EXPECT_EQ(seen, (std::vector<std::chrono::nanoseconds>{1s, 2s}));
}

TEST(SystemClock, StaysUsableWhileTheProgramEnds) {
    // An object destroyed at exit after the clock was first used still reads it, as a worker that is still
    // running then does.
    EXPECT_EXIT(
        {
            struct ReadsAtExit {
                ~ReadsAtExit() { (void)qv::system_clock().now(); }
            };
            static ReadsAtExit reader;
            (void)qv::system_clock().now();
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(SystemClock, WaitEndsWhenTheTokenIsStopped) {
    qv::Clock& clock = qv::system_clock();
    std::stop_source source;
    EXPECT_TRUE(clock.wait_for(1ms, source.get_token()));

    std::jthread stopper([&] {
        std::this_thread::sleep_for(20ms);
        source.request_stop();
    });
    EXPECT_FALSE(clock.wait_for(1h, source.get_token()));  // would hang for an hour without the wake-up
    EXPECT_FALSE(clock.wait_for(1h, source.get_token()));
}

}  // namespace
