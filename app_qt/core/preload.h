#pragma once
// First-time loading and one-time set-up of everything that workers use, on the main thread only.
//
// Two groups, "background" and "export", each a fixed, ordered list of named items. An item is a
// built-in warm-up step, or a slot that a module fills with set_preload_step (modules that need no set-up
// leave their slot empty and it is passed over). A required item without a step, or a step that throws,
// is a failed item: written to diag.log and skipped. Each group runs at most once per process.
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace qv::ui_kit {

inline constexpr std::string_view BACKGROUND = "background";
inline constexpr std::string_view EXPORT = "export";

struct PreloadItem {
    std::string name;
    std::function<void()> step;  // empty: nothing to set up, unless required
    bool required = false;       // a missing step is then a failure ("not available")
};

// Groups of items, run on the main thread. The process-wide one is preloader(); tests make their own.
class Preloader {
public:
    void add_group(std::string key, std::vector<PreloadItem> items);
    // Sets the step of the named item in whichever group holds it; false when no group has the name or
    // the group has already run.
    bool set_step(std::string_view item, std::function<void()> step);

    // Runs the group once. True when it has run (now or before); false off the main thread or for an
    // unknown group, leaving it pending.
    bool run(std::string_view group);
    bool done(std::string_view group) const;
    // Names of the items that failed so far, "group/item", in the order they failed.
    std::vector<std::string> failures() const;

private:
    struct Group {
        std::string key;
        std::vector<PreloadItem> items;
        std::atomic<bool> done{false};  // read without the lock for the quick repeat
    };
    Group* find(std::string_view key) const;
    void fail(const Group& group, const PreloadItem& item, const std::string& cause);

    mutable std::mutex lock_;
    std::vector<std::unique_ptr<Group>> groups_;  // fixed once the groups are added
    std::vector<std::string> failures_;
};

// The program's preloader with both groups and their built-in steps.
Preloader& preloader();
// Fills a slot of the program's preloader (a module's own set-up); see Preloader::set_step.
bool set_preload_step(std::string_view item, std::function<void()> step);

bool preload_background();
bool preload_export();
// Both groups; true only when both have run.
bool preload_all();
// Set-up that nothing before the main window needs, started on a worker once the window shows: the
// custom export's location tables. Only the first call starts it.
void preload_after_show();

}  // namespace qv::ui_kit
