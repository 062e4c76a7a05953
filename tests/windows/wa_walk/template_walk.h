#pragma once
// The template half of wa_walk: steps that open "Şablon & Parametre Eşleme" by a click, pick a template with
// an image header, two body placeholders and a URL button, map them, choose a header file and save.
#include <filesystem>
#include <vector>

#include "tests/windows/walk_support/step_walk.h"

namespace qv::fakes {
class FakeGateway;
}
namespace qv::whatsapp_page {
class WhatsAppPage;
}

namespace qv::wa_walk {

// Adds the template's records to the gateway and the template steps after the last step of `steps`, whose
// action moves to the end. Open choosers answer with a picture written into `dir`; other chooser requests
// go to the hook installed before.
void add_template_steps(std::vector<walk::Step>& steps, whatsapp_page::WhatsAppPage& page,
                        fakes::FakeGateway& gateway, const std::filesystem::path& dir);

}  // namespace qv::wa_walk
