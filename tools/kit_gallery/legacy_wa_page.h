#pragma once
// The earlier-generation WhatsApp dialogs for the legacy page: the test-message dialog after a successful
// test, and the multi-phone dialog with two slots linked through stand-in companions and a third slot's
// login-code pop-up open.
#include <vector>

#include "dialogs_page.h"

namespace qv::kit_gallery {

void add_legacy_whatsapp_shots(std::vector<Shot>& shots);

}  // namespace qv::kit_gallery
