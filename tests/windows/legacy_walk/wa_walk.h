#pragma once
// The WhatsApp part of the legacy walk: two slots get their proxies through the drop-downs, link through
// their login-code pop-ups, "round_robin" is saved to the harness, then a test message goes out through the
// harness's single phone. The stand-in companion plays every phone.
#include <QString>

#include <vector>

#include "app/whatsapp_manager/whatsapp_manager.h"
#include "app/whatsapp_multi_manager/whatsapp_multi_manager.h"
#include "app_qt/legacy/harness.h"
#include "tests/windows/walk_support/step_walk.h"

namespace qv::legacy_walk {

// Bridge options running the stand-in with a scenario written into `dir`: each phone shows its code and,
// for the slots, waits with its login until the walk has seen the code.
whatsapp_manager::WhatsAppManagerOptions wa_walk_options(const QString& dir);

// `steps` with the WhatsApp steps after them; `dir` is the folder given to wa_walk_options.
std::vector<walk::Step> with_multi_phone_steps(std::vector<walk::Step> steps, legacy::HarnessWindow& harness,
                                               const QString& dir);

}  // namespace qv::legacy_walk
