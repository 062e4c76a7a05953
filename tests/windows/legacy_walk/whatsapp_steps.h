#pragma once
// The walk's steps over the earlier-generation WhatsApp-side dialogs: a proxy typed, tested on a SOCKS5
// stand-in, added and tested again from its row; a message given a placeholder chip and an attachment and
// handed to the harness.
#include <QString>

#include <vector>

#include "app_qt/legacy/harness.h"
#include "tests/windows/walk_support/step_walk.h"

namespace qv::legacy_walk {

// `steps` followed by these; `attachment` is the file the kit's chooser hook answers with.
std::vector<walk::Step> with_whatsapp_steps(std::vector<walk::Step> steps, legacy::HarnessWindow& harness,
                                            const QString& attachment);

}  // namespace qv::legacy_walk
