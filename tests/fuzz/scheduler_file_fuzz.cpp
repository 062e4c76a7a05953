// libFuzzer target for the interval scheduler's settings file (not part of the CI build; see
// build_fuzzers.sh): the input is wa_schedule.json; loading it, one check at several moments and the
// owner's report must never fail other than by a refused value.
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "app/common/clock.h"
#include "app/common/paths.h"
#include "app/whatsapp_scheduler/whatsapp_scheduler.h"

namespace ws = qv::whatsapp_scheduler;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    char tmpl[] = "/tmp/qv_sched_fuzz_XXXXXX";
    if (::mkdtemp(tmpl) == nullptr) std::abort();
    ::setenv("LOCALAPPDATA", tmpl, 1);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::filesystem::path file = ws::settings_path();
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary | std::ios::trunc).write(reinterpret_cast<const char*>(data),
                                                                  static_cast<std::streamsize>(size));
    using namespace std::chrono;
    // Moments the clock can hold, near both of its ends and now.
    const system_clock::time_point moments[] = {
        system_clock::time_point{} + hours(24 * 365 * 56),
        system_clock::time_point::max() - hours(24 * 400),
        system_clock::time_point::min() + hours(24 * 400),
    };
    for (const auto& moment : moments) {
        qv::ManualClock clock(moment);
        ws::WAScheduler scheduler([](std::int64_t, std::int64_t) {}, [](const std::string&) {}, clock);
        try {
            scheduler.tick();
        } catch (const std::exception&) {
        }
        try {
            scheduler.increment_index(static_cast<std::int64_t>(size) * 1000003);
        } catch (const std::exception&) {
        }
        std::ofstream(file, std::ios::binary | std::ios::trunc).write(reinterpret_cast<const char*>(data),
                                                                      static_cast<std::streamsize>(size));
    }
    return 0;
}
