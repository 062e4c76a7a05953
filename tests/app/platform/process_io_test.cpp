// A child with a writable standard input and its standard error read apart.
#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>

#include "app/platform/process.h"
#include "tests/app/support/standin_engine.h"

namespace qv::platform {
namespace {

using namespace std::chrono_literals;
using qv::test::LineSink;

// Starts a shell script with a writable standard input and with standard error delivered to its
// own handler instead of merged into the output.
ProcessOptions piped(std::string script) {
    ProcessOptions opts;
    opts.argv = {"/bin/sh", "-c", std::move(script)};
    opts.writable_input = true;
    opts.separate_error = true;
    return opts;
}

TEST(ProcessIo, InputLinesReachTheChildAndErrorLinesStayApart) {
    LineSink out, err;
    std::atomic<int> ends{0};
    // The third handler counts how often the end of output is reported, and the test expects
    // exactly one report.
    ProcessHandlers h{out.handler(), err.handler(), [&] { ++ends; }};
    auto p = Process::start_with(piped("while read -r l; do echo \"out:$l\"; echo \"err:$l\" >&2; done"), h);
    EXPECT_TRUE(p->write_line("eins"));
    EXPECT_TRUE(p->write_line("zwei \xc3\xbc"));
    // Closing input ends the child's read loop so it exits 0, and any later write returns false.
    p->close_input();
    EXPECT_FALSE(p->write_line("after close"));
    EXPECT_EQ(p->wait(), 0);
    p->wait_output();
    // Both sinks are read only after this point, so no line can still be on its way to them.
    p.reset();  // joins both readers
    EXPECT_EQ(out.lines(), (std::vector<std::string>{"out:eins", "out:zwei \xc3\xbc"}));
    EXPECT_EQ(err.lines(), (std::vector<std::string>{"err:eins", "err:zwei \xc3\xbc"}));
    EXPECT_EQ(ends.load(), 1);
}

// Lines from several threads arrive whole, each exactly once.
TEST(ProcessIo, ConcurrentWritersNeverInterleave) {
    LineSink out;
    auto p = Process::start_with(piped("exec cat"), ProcessHandlers{out.handler(), {}, {}});
    constexpr int threads = 4, per_thread = 150;
    std::vector<std::thread> writers;
    std::set<std::string> sent;
    for (int t = 0; t < threads; ++t)
        for (int i = 0; i < per_thread; ++i) sent.insert(std::to_string(t) + ":" + std::to_string(i) + std::string(5000, 'a' + t));
    for (int t = 0; t < threads; ++t)
        writers.emplace_back([&, t] {
            for (int i = 0; i < per_thread; ++i)
                EXPECT_TRUE(p->write_line(std::to_string(t) + ":" + std::to_string(i) + std::string(5000, 'a' + t)));
        });
    for (auto& w : writers) w.join();
    p->close_input();
    p->wait();
    p->wait_output();
    const auto lines = out.lines();
    EXPECT_EQ(std::set<std::string>(lines.begin(), lines.end()), sent);
    // The size check catches duplicates that the set comparison alone would hide.
    EXPECT_EQ(lines.size(), sent.size());
}

// A write to a child that is gone, or that closed its input, fails instead of raising SIGPIPE.
TEST(ProcessIo, WriteToAGoneReaderFailsQuietly) {
    auto ended = Process::start_with(piped("exit 0"), ProcessHandlers{});
    ended->wait();
    EXPECT_FALSE(ended->write_line("x"));

    LineSink out;
    // The script closes its own input, reports that, then sleeps, so writes meet a pipe with no
    // reader while the process still runs.
    auto deaf = Process::start_with(piped("exec 0<&-; echo closed; exec sleep 600"), ProcessHandlers{out.handler(), {}, {}});
    ASSERT_TRUE(out.wait_for("closed"));
    bool failed = false;
    // Writes of 4,096 bytes are bounded at 1,000 tries, and the loop stops at the first failure.
    for (int i = 0; i < 1000 && !failed; ++i) failed = !deaf->write_line(std::string(4096, 'x'));
    EXPECT_TRUE(failed);
    EXPECT_TRUE(deaf->running());
    deaf->kill_tree();

    ProcessOptions plain;
    plain.argv = {"/bin/true"};
    auto no_input = Process::start_with(plain, ProcessHandlers{});
    EXPECT_FALSE(no_input->write_line("x"));  // no input channel was asked for
}

TEST(ProcessIo, OverlongLinesAreDroppedWhole) {
    LineSink out, err;
    auto opts = piped("head -c 3000 /dev/zero | tr '\\0' x; echo; echo after; head -c 2000 /dev/zero | tr '\\0' y >&2;"
                      " echo >&2; echo tail >&2");
    // With drop_long_lines, a line over 1,000 bytes is discarded entirely instead of being cut at
    // the cap, on both the output and the error stream.
    opts.max_line_bytes = 1000;
    opts.drop_long_lines = true;
    auto p = Process::start_with(opts, ProcessHandlers{out.handler(), err.handler(), {}});
    p->wait();
    p.reset();
    EXPECT_EQ(out.lines(), (std::vector<std::string>{"after"}));
    EXPECT_EQ(err.lines(), (std::vector<std::string>{"tail"}));
}

}  // namespace
}  // namespace qv::platform
