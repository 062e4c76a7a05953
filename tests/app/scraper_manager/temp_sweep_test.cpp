/*
 * Checks sweep_temp_leftovers on a folder of entries with chosen names, kinds and ages, plus a
 * symlink. Only runner-named files and selftest folders older than a day are removed, and the
 * return value counts those removals.
 */
#include "app/scraper_manager/temp_sweep.h"

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace qv::scraper_manager {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

TEST(TempSweep, RemovesOnlyThisProgramsLeftoversOlderThanADay) {
    qv::test::TempDir dir;
    const auto now = std::chrono::system_clock::now();
    // Backdates a path's modification time on the file clock, while the sweep is given
    // system_clock time. Ages sit hours away from the 24-hour line, so the two clocks need not
    // match exactly.
    const auto aged = [&](const fs::path& p, std::chrono::hours age) {
        fs::last_write_time(p, fs::file_time_type::clock::now() - age);
    };
    struct Entry {
        const char* name;
        bool folder;
        std::chrono::hours age;
        bool swept;
    };
    // Three entries are swept: two runner-named files over a day old and one old selftest folder.
    // The rest are too young, the wrong kind, the wrong extension or an unrelated name.
    const Entry entries[] = {
        {"pelx_queries_a1.txt", false, 30h, true},
        {"pelx_out_b2.jsonl", false, 25h, true},
        {"qv_selftest_c3", true, 48h, true},
        {"pelx_queries_d4.txt", false, 2h, false},   // a run may still use it
        {"qv_selftest_e5", true, 1h, false},
        {"qv_selftest_f6", false, 48h, false},        // a file where a folder is expected
        {"pelx_queries_g7.jsonl", false, 48h, false},  // not a name the runner makes
        {"notes.txt", false, 48h, false},
    };
    for (const Entry& e : entries) {
        const fs::path p = dir / e.name;
        if (e.folder) {
            // The folder gets a nested file, so removing it has to remove its contents too.
            fs::create_directories(p / "sub");
            qv::test::write_file(p / "sub" / "out.jsonl", "{}\n");
        } else {
            qv::test::write_file(p, "x");
        }
        aged(p, e.age);
    }
    // A link is never followed nor removed, whatever it points at.
    qv::test::TempDir elsewhere;
    qv::test::write_file(elsewhere / "keep.txt", "keep");
    fs::create_symlink(elsewhere / "keep.txt", dir / "pelx_out_h8.jsonl");

    // Three counts only removed entries; the link is not among them.
    EXPECT_EQ(sweep_temp_leftovers(dir.path(), now), 3u);
    for (const Entry& e : entries) EXPECT_EQ(fs::exists(dir / e.name), !e.swept) << e.name;
    EXPECT_TRUE(fs::is_symlink(dir / "pelx_out_h8.jsonl"));
    EXPECT_TRUE(fs::exists(elsewhere / "keep.txt"));
}

}  // namespace
}  // namespace qv::scraper_manager
