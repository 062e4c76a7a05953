// Worker names longer than the OS allows are cut for the OS only; the program keeps the full name.
#include <gtest/gtest.h>

#include <pthread.h>

#include <string>
#include <utility>
#include <vector>

#include "app/common/threads.h"

namespace qv {
namespace {

TEST(ThreadNames, LongNamesAreShortenedForTheOsOnly) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"qv-bg", "qv-bg"},
        {"komuta-monitor", "komuta-monitor"},
        {"qv-version-check", "qv-version-chec"},
        {"qv-weekly-repair", "qv-weekly-repai"},
        {"qv-webview2-setup", "qv-webview2-set"},
        // A cut never splits a character: "ı" would straddle byte 15.
        {"qv-işçi-çalışma", "qv-işçi-çal"},
    };
    for (const auto& [name, os_name] : cases) {
        std::string seen_os, seen_full;
        bool ran = false;
        spawn_thread(name, [&] {
            ran = true;
            char buf[32] = {};
            pthread_getname_np(pthread_self(), buf, sizeof buf);
            seen_os = buf;
            seen_full = current_thread_name();
        }).join();
        EXPECT_TRUE(ran) << name;
        EXPECT_EQ(seen_os, os_name) << name;
        EXPECT_EQ(seen_full, name);
    }
}

}  // namespace
}  // namespace qv
