#include "app/platform/named_mutex.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

#include "app/common/paths.h"

namespace qv::platform {
namespace {

// Sets or unsets an environment variable for one scope and puts the earlier value back when it
// ends.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const char* value) : name_(name) {
        if (const char* old = std::getenv(name)) previous_ = old;
        // A null value unsets the variable instead of setting it.
        value ? ::setenv(name, value, 1) : ::unsetenv(name);
    }
    ~ScopedEnv() { previous_ ? ::setenv(name_, previous_->c_str(), 1) : ::unsetenv(name_); }

private:
    const char* name_;
    std::optional<std::string> previous_;
};

TEST(NamedMutex, NameComesFromTheEnvironment) {
    const std::pair<const char*, std::string> cases[] = {
        {nullptr, "QuorvaneMutex"}, {"", "QuorvaneMutex"}, {"OtherCopy", "OtherCopy"}};
    for (const auto& [value, expected] : cases) {
        ScopedEnv env("QV_MUTEX_NAME", value);
        EXPECT_EQ(mutex_name(), expected) << (value ? value : "(unset)");
    }
}

TEST(NamedMutex, NameBecomesOnePlainFileInThePerUserFolder) {
    // Backslashes, slashes and spaces become underscores, a non-ASCII letter becomes one
    // underscore per byte, and an empty name or one starting with a dot gets a leading underscore,
    // so every name stays a single file in the per-user folder.
    const std::pair<std::string, std::string> cases[] = {
        {"QuorvaneMutex", "QuorvaneMutex.lock"},
        {"Local\\Quorvane Mutex", "Local_Quorvane_Mutex.lock"},
        {"../../etc/passwd", "_.._.._etc_passwd.lock"},
        {"..", "_...lock"},
        {"", "_.lock"},
        {"Kilit-ğ", "Kilit-__.lock"},
    };
    for (const auto& [name, file] : cases) {
        const auto path = mutex_lock_path(name);
        EXPECT_EQ(path.parent_path(), paths::qv_appdata()) << name;
        EXPECT_EQ(path.filename().string(), file) << name;
    }
}

TEST(NamedMutex, OnlyOneHolderOwnsItUntilItIsReleased) {
    auto first = std::make_unique<NamedMutex>("QuorvaneMutex");
    EXPECT_TRUE(first->owns()) << first->error();
    NamedMutex second("QuorvaneMutex");
    EXPECT_FALSE(second.owns());
    EXPECT_FALSE(second.error().empty());
    NamedMutex other_name("AnotherMutex");
    EXPECT_TRUE(other_name.owns());

    // After the move only moved owns the lock; destroying first must leave it held, which the next
    // check confirms.
    NamedMutex moved(std::move(*first));
    EXPECT_TRUE(moved.owns());
    first.reset();
    EXPECT_FALSE(NamedMutex("QuorvaneMutex").owns()) << "a moved-from holder must not release the lock";
    // Assigning a new mutex releases the lock moved held, so the name becomes free again.
    moved = NamedMutex("Unrelated");
    EXPECT_TRUE(NamedMutex("QuorvaneMutex").owns());
}

TEST(NamedMutex, AnotherProcessDoesNotOwnItWhileThisOneHoldsIt) {
    NamedMutex held;
    ASSERT_TRUE(held.owns());
    // The child tries the default name and answers through its exit status, where 0 means it did
    // not own the mutex. _exit skips the test framework's teardown in the forked copy.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        NamedMutex in_child;
        ::_exit(in_child.owns() ? 1 : 0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the second process must not own the mutex";
}

TEST(NamedMutex, FirstCopyHoldsTheMutexForTheWholeProcess) {
    // first_copy takes the default mutex once and keeps it, so a repeated call still reports true
    // while a new holder of that name cannot own it.
    EXPECT_TRUE(first_copy());
    EXPECT_TRUE(first_copy());
    EXPECT_FALSE(NamedMutex().owns());
}

}  // namespace
}  // namespace qv::platform
