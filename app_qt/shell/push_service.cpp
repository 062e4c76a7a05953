#include "app_qt/shell/push_service.h"

#include <stdexcept>

namespace qv::shell {

std::string NoPushService::wait_for_background(QWidget*, const std::function<BusyState()>& busy_fn, double) {
    bool busy = false;
    try {
        busy = busy_fn().busy;
    } catch (...) {
        busy = false;  // a failing check counts as not busy
    }
    if (!busy) return "done";
    throw std::runtime_error("no wait dialog without the push service");
}

}  // namespace qv::shell
