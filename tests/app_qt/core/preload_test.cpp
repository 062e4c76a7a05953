#include "app_qt/core/preload.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>

#include "app/common/paths.h"
#include "support/temp_dir.h"

namespace qv::ui_kit {
namespace {

// A group of five items: two that work, one that throws, one empty slot and one required slot left empty.
struct Fixture {
    Preloader preloader;
    std::vector<std::string> ran;

    Fixture() {
        preloader.add_group("g", {
            {"first", [this] { ran.push_back("first"); }},
            {"broken", [this] { ran.push_back("broken"); throw std::runtime_error("cannot load broken"); }},
            {"optional_slot", {}},
            {"required_slot", {}, true},
            {"last", [this] { ran.push_back("last"); }},
        });
        preloader.add_group("h", {{"other", [this] { ran.push_back("other"); }}});
    }
};

std::string diag_log() {
    const auto path = paths::error_log();
    return std::filesystem::exists(path) ? qv::test::read_file(path) : std::string();
}

TEST(Preload, RunsItemsInOrderSkipsFailuresAndLogsThem) {
    Fixture f;
    EXPECT_TRUE(f.preloader.run("g"));
    EXPECT_EQ(f.ran, (std::vector<std::string>{"first", "broken", "last"}));
    EXPECT_EQ(f.preloader.failures(), (std::vector<std::string>{"g/broken", "g/required_slot"}));
    EXPECT_TRUE(f.preloader.done("g"));
    EXPECT_FALSE(f.preloader.done("h"));

    const std::string log = diag_log();
    EXPECT_NE(log.find("[PRELOAD] "), std::string::npos);
    EXPECT_NE(log.find("g/broken: "), std::string::npos);
    EXPECT_NE(log.find("cannot load broken"), std::string::npos);
    EXPECT_NE(log.find("g/required_slot: not available"), std::string::npos);
    EXPECT_EQ(log.find("optional_slot"), std::string::npos);

    // A group runs once: a failed item is not retried.
    EXPECT_TRUE(f.preloader.run("g"));
    EXPECT_EQ(f.ran.size(), 3u);
    EXPECT_EQ(f.preloader.failures().size(), 2u);
}

TEST(Preload, OffTheMainThreadNothingRunsAndTheGroupStaysPending) {
    Fixture f;
    bool result = true;
    std::thread worker([&] { result = f.preloader.run("g"); });
    worker.join();
    EXPECT_FALSE(result);
    EXPECT_TRUE(f.ran.empty());
    EXPECT_FALSE(f.preloader.done("g"));

    EXPECT_TRUE(f.preloader.run("g"));
    EXPECT_EQ(f.ran.size(), 3u);
    // Once done, a worker's call is a lookup that answers true and loads nothing.
    std::thread again([&] { result = f.preloader.run("g"); });
    again.join();
    EXPECT_TRUE(result);
    EXPECT_EQ(f.ran.size(), 3u);
}

TEST(Preload, ModulesFillTheirSlotsInPlace) {
    Fixture f;
    EXPECT_TRUE(f.preloader.set_step("required_slot", [&] { f.ran.push_back("required_slot"); }));
    EXPECT_TRUE(f.preloader.set_step("optional_slot", [&] { f.ran.push_back("optional_slot"); }));
    EXPECT_FALSE(f.preloader.set_step("no_such_item", [] {}));
    EXPECT_TRUE(f.preloader.run("g"));
    EXPECT_EQ(f.ran, (std::vector<std::string>{"first", "broken", "optional_slot", "required_slot", "last"}));
    EXPECT_EQ(f.preloader.failures(), (std::vector<std::string>{"g/broken"}));
    EXPECT_FALSE(f.preloader.set_step("last", [] {}));  // too late: the group has run
    EXPECT_FALSE(f.preloader.run("unknown group"));
}

TEST(Preload, TheProgramGroupsRunOnceOnTheMainThread) {
    bool from_worker = true;
    std::thread worker([&] { from_worker = preload_export(); });
    worker.join();
    EXPECT_FALSE(from_worker);
    EXPECT_FALSE(preloader().done(EXPORT));

    EXPECT_TRUE(preload_all());
    EXPECT_TRUE(preloader().done(BACKGROUND));
    EXPECT_TRUE(preloader().done(EXPORT));
    // Built-in steps of the platform's libraries work here; only the shared libraries of the system are
    // missing beside a test program.
    for (const std::string& failed : preloader().failures())
        EXPECT_TRUE(failed == "background/client" || failed == "background/tessavo") << failed;
    EXPECT_TRUE(preload_all());
}

}  // namespace
}  // namespace qv::ui_kit
