#pragma once
// What to do next with a recipient after one send request, judged from the gateway's reply alone.
#include <iosfwd>
#include <string>
#include <string_view>

#include "client/response.h"

namespace qv::client {

enum class Action {
    sent,           // accepted
    wait_retry,     // throttled or still in progress: wait `wait` seconds, send again under the same key
    retry_network,  // no connection was made, so nothing was sent: send again under the same key
    ambiguous,      // may have been accepted: send again only under the same key
    retry_backoff,  // refused, but marked retryable: retry later
    unknown,        // cannot be known now: do not send again
    failed,         // refused for this recipient only
    pause_quota,    // sending quota used up
    pause_credit,   // no credit left
    abort,          // every further recipient would meet the same fault
};

// The action's word: "sent", "wait_retry", ...
std::string_view action_name(Action action);

struct Verdict {
    Action action = Action::failed;
    std::string reason;  // the gateway's error code or a fixed reason word
    double wait = 0.0;   // seconds; only for wait_retry

    bool operator==(const Verdict&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Verdict& verdict);

// The verdict for the reply to POST /messages. Pure; the first matching rule decides.
Verdict classify(const ApiResponse& response);

}  // namespace qv::client
