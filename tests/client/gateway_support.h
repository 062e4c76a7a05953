/*
 * Wires a client test to a fake gateway and a manual clock that starts at kStart, and collects the
 * client's warning lines. The gateway and each client made by client() read time from the same
 * clock, so advancing it moves both rate windows at once.
 */
#pragma once
// A client wired to the fake gateway, with a manual clock and captured warning lines.
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/common/clock.h"
#include "client/api.h"
#include "fakes/fake_gateway.h"

namespace qv::client::test {

// A plausible "now" for rate windows: 2023-11-14 22:13:20 UTC.
inline constexpr std::chrono::seconds kStart{1'700'000'000};

class Warnings {
public:
    // The sink captures this, so the Warnings object must outlive every client that was given it.
    WarningSink sink() {
        return [this](const std::string& line) {
            std::lock_guard lock(mutex_);
            lines_.push_back(line);
        };
    }
    std::vector<std::string> lines() const {
        std::lock_guard lock(mutex_);
        return lines_;
    }

private:
    // Mutable so that the const lines() can still lock before copying.
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
};

struct GatewayFixture {
    ManualClock clock{std::chrono::system_clock::time_point(kStart)};
    // Declared after clock because members initialise in declaration order, and the gateway takes
    // the clock's address.
    fakes::FakeGateway gateway{fakes::FakeGateway::Options{.clock = &clock}};
    Warnings warnings;

    std::unique_ptr<QVApi> client(const std::string& key = fakes::GATEWAY_LIVE_KEY, double timeout = 30.0) {
        return std::make_unique<QVApi>(key, gateway.base_url(), timeout, nullptr, &clock, warnings.sink());
    }
    // Returns the clock's time as seconds since the epoch, which is 1.7e9 before any advance.
    double seconds() const { return std::chrono::duration<double>(clock.now().time_since_epoch()).count(); }
};

}  // namespace qv::client::test
