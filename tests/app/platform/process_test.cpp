#include "app/platform/process.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <thread>

#include "support/temp_dir.h"
#include "tests/app/support/standin_engine.h"

namespace qv::platform {
namespace {

using namespace std::chrono_literals;
using qv::test::LineSink;

ProcessOptions command(std::vector<std::string> argv) {
    ProcessOptions opts;
    opts.argv = std::move(argv);
    return opts;
}

std::vector<std::string> run_lines(const ProcessOptions& opts) {
    LineSink sink;
    auto p = Process::start(opts, sink.handler());
    p->wait();
    p->wait_output();
    return sink.lines();
}

TEST(Process, LinesAreDecodedWithReplacementAndUniversalNewlines) {
    // \n, \r\n and a lone \r all end a line; an invalid byte becomes U+FFFD; a last line without an end counts.
    auto lines = run_lines(command({"/usr/bin/printf", "a\\r\\nb\\rc\\nd\\377e\\n\\r\\nt\xc3\xbcr\\n tail"}));
    EXPECT_EQ(lines, (std::vector<std::string>{"a", "b", "c", "d\xef\xbf\xbd" "e", "", "t\xc3\xbcr", " tail"}));
}

TEST(Process, MergesErrorOutputAndAppliesFolderAndEnvironment) {
    qv::test::TempDir dir;
    auto opts = command({"/bin/sh", "-c", "pwd; echo \"$QV_PROC_X\" >&2; echo \"${HOME:+home}\""});
    opts.working_dir = dir.path();
    opts.environment = Environment{{"PATH", "/usr/bin:/bin"}};
    opts.extra_env = {{"QV_PROC_X", "a b;c"}};
    auto lines = run_lines(opts);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(std::filesystem::canonical(lines[0]), std::filesystem::canonical(dir.path()));
    EXPECT_EQ(lines[1], "a b;c");
    EXPECT_EQ(lines[2], "");  // HOME was not passed on
}

// An endless line cannot fill memory: it is cut at the cap and the rest of it is read and dropped.
TEST(Process, LongConsoleLinesAreCutAtTheCap) {
    auto opts = command({"/bin/sh", "-c", "head -c 3000000 /dev/zero | tr '\\0' x; echo; echo after; printf 'yyyy'"});
    opts.max_line_bytes = 1000;
    auto lines = run_lines(opts);
    EXPECT_EQ(lines, (std::vector<std::string>{std::string(1000, 'x'), "after", "yyyy"}));
}

// Descriptors handed to the child keep their open file; nothing else of this process leaks into it.
TEST(Process, HandedDescriptorsArriveAsThreeOnwards) {
    qv::test::TempDir dir;
    const auto file = dir / "passed.txt";
    qv::test::write_file(file, "passed\n");
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    // The shell lists its descriptors; one above 3 may be the listing's own folder.
    auto opts = command({"/bin/sh", "-c",
                         "cat <&3; for f in /proc/$$/fd/*; do n=${f##*/}; "
                         "if [ \"$n\" -gt 3 ]; then readlink \"$f\"; else echo \"$n\"; fi; done"});
    opts.pass_fds = {fd};
    auto lines = run_lines(opts);
    ::close(fd);
    ASSERT_GE(lines.size(), 5u);
    EXPECT_EQ(lines[0], "passed");
    EXPECT_EQ(std::vector<std::string>(lines.begin() + 1, lines.begin() + 5), (std::vector<std::string>{"0", "1", "2", "3"}));
    for (std::size_t i = 5; i < lines.size(); ++i) EXPECT_NE(lines[i].find("/fd"), std::string::npos) << lines[i];
}

TEST(Process, ArgumentsReachTheProgramUnchanged) {
    auto lines = run_lines(command({"/usr/bin/printf", "%s|%s\\n", "$(id) `x`", "a\"b' *"}));
    EXPECT_EQ(lines, (std::vector<std::string>{"$(id) `x`|a\"b' *"}));
}

TEST(Process, ReportsExitCodesAndSignals) {
    struct Case {
        const char* script;
        int code;
    };
    for (auto c : {Case{"exit 0", 0}, Case{"exit 3", 3}, Case{"kill -TERM $$", -SIGTERM}}) {
        auto p = Process::start(command({"/bin/sh", "-c", c.script}), nullptr);
        EXPECT_EQ(p->wait(), c.code) << c.script;
        EXPECT_FALSE(p->running());
        EXPECT_EQ(p->exit_code(), c.code);
    }
}

TEST(Process, StartFailureNamesTheProgram) {
    qv::test::TempDir dir;
    for (auto prog : {dir.path() / "missing.dat", dir.path()}) {
        try {
            Process::start(command({prog.string()}), nullptr);
            ADD_FAILURE() << "started " << prog;
        } catch (const std::system_error& e) {
            EXPECT_NE(std::string(e.what()).find(prog.string()), std::string::npos) << e.what();
        }
    }
}

TEST(Process, CapturedRunEndsASlowProgramAtItsLimit) {
    auto run = run_captured(command({"/bin/sh", "-c", "echo early; exec sleep 600"}), 300ms);
    EXPECT_TRUE(run.timed_out);
    EXPECT_FALSE(run.exit_code);
    EXPECT_EQ(run.output, "early");

    auto quick = run_captured(command({"/bin/sh", "-c", "echo one; echo two >&2; exit 4"}), 30s);
    EXPECT_FALSE(quick.timed_out);
    EXPECT_EQ(quick.exit_code, 4);
    EXPECT_EQ(quick.output, "one\ntwo");
}

// Processes whose group is `pgid` and that are not zombies.
std::vector<int> live_group_members(int pgid) {
    std::vector<int> out;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        // A process may end between the listing and the read: its stat then reads as nothing (getline
        // takes the read error as a failed read; a stream-buffer iterator would throw it).
        std::ifstream in(entry.path() / "stat");
        std::string stat;
        if (!std::getline(in, stat)) continue;
        auto close = stat.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream rest(stat.substr(close + 2));
        char state;
        int ppid, pgrp;
        if (!(rest >> state >> ppid >> pgrp)) continue;
        if (pgrp == pgid && state != 'Z' && state != 'X') out.push_back(std::stoi(name));
    }
    return out;
}

// Waits (bounded) until the group has no live member; killed processes need a moment to go.
bool group_gone(int pgid) {
    for (int i = 0; i < 500; ++i) {
        if (live_group_members(pgid).empty()) return true;
        std::this_thread::sleep_for(10ms);
    }
    return false;
}

TEST(Process, TreeKillEndsChildAndGrandchildHoldingThePipe) {
    // The leader either still runs or has already exited while its descendants keep the pipe open.
    for (bool leader_hangs : {true, false}) {
        SCOPED_TRACE(leader_hangs ? "leader running" : "leader exited");
        qv::test::TempDir dir;
        auto pid_file = dir / "pids.txt";
        auto scenario = qv::test::write_scenario(
            dir, {{"spawn_children", true}, {"pid_file", pid_file.string()}, {"hang_after", leader_hangs}});
        qv::test::write_file(dir / "q.txt", "eczane Konya\r\n");
        LineSink sink;
        auto opts = command({qv::test::standin_engine().string(), "-input", (dir / "q.txt").string(), "-results",
                             (dir / "out.jsonl").string(), "-json"});
        opts.extra_env = {{qv::test::SCENARIO_ENV, scenario.string()}};
        auto p = Process::start(opts, sink.handler());
        ASSERT_TRUE(sink.wait_for("children ready"));
        if (!leader_hangs) {
            ASSERT_TRUE(p->wait_for(30s));
        }
        std::ifstream pids(pid_file);
        int child = 0, grandchild = 0;
        pids >> child >> grandchild;
        ASSERT_GT(child, 0);
        ASSERT_GT(grandchild, 0);
        auto members = live_group_members(p->pid());
        EXPECT_NE(std::find(members.begin(), members.end(), grandchild), members.end());
        EXPECT_FALSE(p->wait_output_for(0ms));  // the descendants still hold the pipe

        p->kill_tree();

        EXPECT_TRUE(p->wait_output_for(30s));
        EXPECT_TRUE(group_gone(p->pid()));
        EXPECT_FALSE(p->running());
        p->kill_tree();  // a second call on a reaped leader does nothing
    }
}

}  // namespace
}  // namespace qv::platform
