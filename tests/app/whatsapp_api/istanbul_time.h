#pragma once
// Campaign tests run in Istanbul time (+03:00 all year, no daylight saving), so local dates and offsets are fixed.
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

namespace qv::whatsapp_api::test {

class ScopedIstanbulTime {
public:
    ScopedIstanbulTime() {
        if (const char* old = std::getenv("TZ")) previous_ = old;
        setenv("TZ", "Europe/Istanbul", 1);
        tzset();
    }
    ~ScopedIstanbulTime() {
        if (previous_) setenv("TZ", previous_->c_str(), 1); else unsetenv("TZ");
        tzset();
    }
    ScopedIstanbulTime(const ScopedIstanbulTime&) = delete;
    ScopedIstanbulTime& operator=(const ScopedIstanbulTime&) = delete;

private:
    std::optional<std::string> previous_;
};

// The moment of an Istanbul wall-clock time.
inline std::chrono::system_clock::time_point istanbul(int y, int mo, int d, int h = 0, int mi = 0, int s = 0) {
    using namespace std::chrono;
    const sys_days date{year{y} / month{static_cast<unsigned>(mo)} / day{static_cast<unsigned>(d)}};
    return time_point_cast<system_clock::duration>(date + hours{h - 3} + minutes{mi} + seconds{s});
}

}  // namespace qv::whatsapp_api::test
