/*
 * Tests DetachedChild by starting /bin/sh scripts built by the shell helper, checking the exit
 * code, the child's own process group and working folder, that it outlives its handle, repeated
 * kill and a failed start. Since the child outlives its handle, that test kills and reaps the
 * child itself.
 */
#include <signal.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "app/platform/process.h"
#include "support/temp_dir.h"

namespace qv::platform {
namespace {

using namespace std::chrono_literals;

ProcessOptions shell(const std::string& script) {
    ProcessOptions options;
    options.argv = {"/bin/sh", "-c", script};
    return options;
}

// Signal 0 delivers nothing, so kill returns 0 only while the pid exists; a zombie not yet reaped
// also counts as alive.
bool alive(int pid) { return ::kill(pid, 0) == 0; }

TEST(DetachedChild, ReportsItsExitCode) {
    auto child = DetachedChild::start(shell("exit 4"));
    EXPECT_EQ(child->wait_for(60s), 4);
    EXPECT_FALSE(child->running());
    EXPECT_EQ(child->exit_code(), 4);
}

TEST(DetachedChild, RunsInItsOwnGroupInTheGivenFolder) {
    qv::test::TempDir dir;
    // The shell writes its folder and then its process group with spaces stripped. $$ is the shell
    // itself, so the group equals the child's pid only when the child leads its own group.
    ProcessOptions options = shell("pwd > out.txt; ps -o pgid= -p $$ | tr -d ' ' >> out.txt");
    options.working_dir = dir.path();
    auto child = DetachedChild::start(options);
    ASSERT_EQ(child->wait_for(60s), 0);
    std::ifstream in(dir / "out.txt");
    std::string folder, group;
    std::getline(in, folder);
    std::getline(in, group);
    EXPECT_EQ(std::filesystem::path(folder), dir.path());
    EXPECT_EQ(group, std::to_string(child->pid()));
}

TEST(DetachedChild, OutlivesItsHandle) {
    int pid = 0;
    {
        auto child = DetachedChild::start(shell("sleep 30"));
        pid = child->pid();
    }
    std::this_thread::sleep_for(50ms);
    EXPECT_TRUE(alive(pid));
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
}

TEST(DetachedChild, KillEndsItOnceAndIsSafeToRepeat) {
    auto child = DetachedChild::start(shell("sleep 30"));
    // A 50 ms wait on a 30 s sleep returns no value rather than blocking.
    EXPECT_FALSE(child->wait_for(50ms).has_value());
    EXPECT_TRUE(child->running());
    child->kill();
    EXPECT_FALSE(child->running());
    // A death by signal reads as the negated signal number, so SIGKILL gives -9.
    EXPECT_EQ(child->exit_code(), -SIGKILL);
    child->kill();
    EXPECT_EQ(child->exit_code(), -SIGKILL);
}

TEST(DetachedChild, AMissingProgramFailsToStart) {
    ProcessOptions options;
    options.argv = {"/nonexistent/globe"};
    EXPECT_THROW(DetachedChild::start(options), std::system_error);
}

}  // namespace
}  // namespace qv::platform
